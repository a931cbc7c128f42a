/*
 * Builds archive images in memory by appending to one byte vector. Parts land in the order the
 * calls are made, and each appending call returns the builder so that calls chain. The builder
 * does not check that order, so a test can put raw bytes anywhere, even after the end mark.
 */
#include "support/archive_builder.h"

namespace zeb::test {

Bytes ToBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

pack::MemberRecord StoredMember(std::string name, const Bytes& content) {
    return PackedMember(std::move(name), kMethodStored, content, content);
}

pack::MemberRecord PackedMember(std::string name, uint8_t method, Bytes packed,
                                const Bytes& content) {
    pack::MemberRecord member;
    member.name = std::move(name);
    member.method = method;
    // Size and CRC describe the expanded `content`, never `packed`, so a record can pair packed
    // data with a deliberately different expansion.
    member.originalSize = static_cast<uint32_t>(content.size());
    member.crc = pack::Crc16(content);
    member.date = kTestDate;
    member.time = kTestTime;
    member.packed = std::move(packed);
    return member;
}

ArchiveBuilder& ArchiveBuilder::Member(const pack::MemberRecord& member) {
    pack::AppendMember(bytes_, member);
    return *this;
}

ArchiveBuilder& ArchiveBuilder::Stored(std::string name, const Bytes& content) {
    return Member(StoredMember(std::move(name), content));
}

ArchiveBuilder& ArchiveBuilder::Message(std::string_view text) {
    pack::AppendMessage(bytes_, text);
    return *this;
}

ArchiveBuilder& ArchiveBuilder::Raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

ArchiveBuilder& ArchiveBuilder::End() {
    pack::AppendEnd(bytes_);
    return *this;
}

Bytes PatternBytes(std::size_t length, uint32_t seed) {
    Bytes bytes(length);
    uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low byte of such a generator repeats within 256 steps.
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

}  // namespace zeb::test
