/*
 * Appends archive records to the end of a byte vector the caller owns, so the order of calls is
 * the order of the records. A member is its header with its packed bytes right behind it, and the
 * end-of-archive header is appended last.
 */
#include "pack/archive_writer.h"

#include <algorithm>

#include "extract/crc16.h"

namespace zeb::pack {
namespace {

void AppendLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

uint16_t Crc16(std::span<const uint8_t> data) {
    uint16_t crc = 0;
    while (!data.empty()) {
        // Crc16Update takes a 16-bit count, so 70,000 bytes go as 65,535 and 4,465, with the CRC
        // carried over.
        const auto chunk = static_cast<uint16_t>(std::min<std::size_t>(data.size(), 0xFFFF));
        crc = Crc16Update(crc, chunk, data.data());
        data = data.subspan(chunk);
    }
    return crc;
}

void AppendMember(std::vector<uint8_t>& archive, const MemberRecord& member) {
    AppendMemberHeader(archive, member);
    archive.insert(archive.end(), member.packed.begin(), member.packed.end());
}

void AppendMemberHeader(std::vector<uint8_t>& archive, const MemberRecord& member) {
    archive.push_back(kHeaderMarker);
    archive.push_back(member.method);
    // Zeroed first, and at most 12 characters are copied, so the field ends in a NUL even when the
    // name is cut.
    char name[13] = {};
    std::copy_n(member.name.begin(), std::min<std::size_t>(member.name.size(), 12), name);
    archive.insert(archive.end(), name, name + 13);
    AppendLittleEndian(archive, static_cast<uint32_t>(member.packed.size()), 4);
    AppendLittleEndian(archive, member.date, 2);
    AppendLittleEndian(archive, member.time, 2);
    AppendLittleEndian(archive, member.crc, 2);
    AppendLittleEndian(archive, member.originalSize, 4);
}

void AppendMessage(std::vector<uint8_t>& archive, std::string_view text) {
    // Cut here so that the length byte matches the bytes that follow.
    const std::size_t length = std::min(text.size(), kMaxMessageLength);
    archive.push_back(kMessageMarker);
    archive.push_back(static_cast<uint8_t>(length));
    archive.insert(archive.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
}

void AppendEnd(std::vector<uint8_t>& archive) {
    archive.push_back(kHeaderMarker);
    archive.push_back(kMethodEnd);
}

}  // namespace zeb::pack
