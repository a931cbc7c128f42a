// Building archives byte by byte for tests: well-formed members, and the damage the walk must
// survive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pack/archive_writer.h"

namespace zeb::test {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(std::string_view text);

// 2026-12-20 12:34:56 in DOS form, a stamp no test run happens to share.
inline constexpr uint16_t kTestDate = ((2026 - 1980) << 9) | (12 << 5) | 20;
inline constexpr uint16_t kTestTime = (12 << 11) | (34 << 5) | (56 / 2);

// A stored member of `content`, with its CRC and size filled in.
pack::MemberRecord StoredMember(std::string name, const Bytes& content);
// A member of any method whose packed data is given as it stands.
pack::MemberRecord PackedMember(std::string name, uint8_t method, Bytes packed,
                                const Bytes& content);

class ArchiveBuilder {
  public:
    ArchiveBuilder& Member(const pack::MemberRecord& member);
    ArchiveBuilder& Stored(std::string name, const Bytes& content);
    ArchiveBuilder& Message(std::string_view text);
    ArchiveBuilder& Raw(const Bytes& bytes);
    ArchiveBuilder& End();
    const Bytes& bytes() const { return bytes_; }

  private:
    Bytes bytes_;
};

// Deterministic bytes of a given length, varied enough to catch misplaced blocks.
Bytes PatternBytes(std::size_t length, uint32_t seed = 1);

}  // namespace zeb::test
