// The records of the archive as the program reads them.
//
// Member header, 29 bytes, little-endian:
//   0 marker 0x1A | 1 method | 2 name, 13 bytes NUL-terminated | 15 packed size, 4 |
//   19 date, 2 | 21 time, 2 | 23 CRC, 2 | 25 original size, 4
// Method 0 is the end-of-archive header. A message record is the marker 0xFE, a length byte
// and that many bytes of text.
#pragma once

#include <cstdint>

#include "decoders/format.h"

namespace zeb {

inline constexpr uint8_t kHeaderMarker = 0x1A;
inline constexpr uint8_t kMessageMarker = 0xFE;
inline constexpr uint16_t kMemberHeaderSize = 29;
inline constexpr uint16_t kMemberNameSize = 13;
inline constexpr uint8_t kHighestMethod = kMethodRecycled;
inline constexpr uint32_t kMaxOriginalSize = 30081023;  // high 16 bits at most 0x1CA

// The header exactly as it stands in the archive, read straight into `bytes`.
struct MemberHeader {
    uint8_t bytes[kMemberHeaderSize];

    uint8_t Marker() const { return bytes[0]; }
    uint8_t Method() const { return bytes[1]; }
    const char* Name() const { return reinterpret_cast<const char*>(bytes + 2); }
    uint32_t PackedSize() const { return Word32(15); }
    void SetPackedSize(uint32_t size) {
        for (int i = 0; i < 4; ++i) bytes[15 + i] = static_cast<uint8_t>(size >> (8 * i));
    }
    uint16_t Date() const { return Word16(19); }
    uint16_t Time() const { return Word16(21); }
    uint16_t Crc() const { return Word16(23); }
    uint32_t OriginalSize() const { return Word32(25); }

  private:
    uint16_t Word16(int at) const { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }
    uint32_t Word32(int at) const {
        return static_cast<uint32_t>(Word16(at)) | static_cast<uint32_t>(Word16(at + 2)) << 16;
    }
};

}  // namespace zeb
