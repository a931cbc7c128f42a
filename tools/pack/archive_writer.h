// Writing the records of an archive: member headers with their packed data, message records
// and the end-of-archive header.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/member_header.h"

namespace zeb::pack {

// The records' numbers are the self-extractor's own (context/member_header.h).
inline constexpr std::size_t kMaxMessageLength = 255;  // what the length byte can hold
inline constexpr std::size_t kMaxMemberNameLength = kMemberNameSize - 1;  // then the NUL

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
// The 29-byte header of `member` alone, for packed data written on its own.
void AppendMemberHeader(std::vector<uint8_t>& archive, const MemberRecord& member);
// A message record; `text` must not exceed kMaxMessageLength bytes.
void AppendMessage(std::vector<uint8_t>& archive, std::string_view text);
// The end-of-archive header: marker and method 0.
void AppendEnd(std::vector<uint8_t>& archive);

}  // namespace zeb::pack
