// Writing the records of an archive: member headers with their packed data, message records
// and the end-of-archive header.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zeb::pack {

inline constexpr uint8_t kHeaderMarker = 0x1A;
inline constexpr uint8_t kMessageMarker = 0xFE;
inline constexpr uint8_t kMethodEnd = 0;
inline constexpr uint8_t kMethodStored = 2;
inline constexpr uint8_t kMethodPacked = 3;
inline constexpr uint8_t kMethodCrunched = 8;
inline constexpr uint8_t kMethodSquashed = 9;
inline constexpr uint8_t kMethodRecycled = 10;
inline constexpr uint32_t kMaxOriginalSize = 30081023;
inline constexpr std::size_t kMaxMessageLength = 255;
inline constexpr std::size_t kMaxMemberNameLength = 12;

struct MemberRecord {
    std::string name;  // at most 12 characters; written NUL-padded into 13 bytes
    uint8_t method = kMethodStored;
    uint32_t originalSize = 0;
    uint16_t crc = 0;
    uint16_t date = 0;  // DOS date word
    uint16_t time = 0;  // DOS time word
    std::vector<uint8_t> packed;
};

// CRC-16/ARC of any amount of data.
uint16_t Crc16(std::span<const uint8_t> data);

// The 29-byte header of `member`, followed by its packed data.
void AppendMember(std::vector<uint8_t>& archive, const MemberRecord& member);
// A message record; `text` must not exceed kMaxMessageLength bytes.
void AppendMessage(std::vector<uint8_t>& archive, std::string_view text);
// The end-of-archive header: marker and method 0.
void AppendEnd(std::vector<uint8_t>& archive);

}  // namespace zeb::pack
