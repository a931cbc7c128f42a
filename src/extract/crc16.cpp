#include "extract/crc16.h"

#include <array>

namespace zeb {
namespace {

using CrcTables = std::array<std::array<uint16_t, 256>, 16>;

// tables[0][i] is the CRC of the single byte i; tables[k][i] is the CRC of byte i followed by k
// zero bytes, so that sixteen bytes fold in one step.
constexpr CrcTables MakeCrcTables() {
    CrcTables tables{};
    for (uint16_t i = 0; i < 256; ++i) {
        uint16_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        tables[0][i] = crc;
    }
    for (int k = 1; k < 16; ++k) {
        for (int i = 0; i < 256; ++i) {
            const uint16_t previous = tables[k - 1][i];
            tables[k][i] = static_cast<uint16_t>((previous >> 8) ^ tables[0][previous & 0xFF]);
        }
    }
    return tables;
}

constexpr CrcTables kCrcTables = MakeCrcTables();

}  // namespace

uint16_t Crc16Update(uint16_t crc, uint16_t count, const uint8_t* bytes) {
    const auto& t = kCrcTables;
    for (; count >= 16; count = static_cast<uint16_t>(count - 16), bytes += 16) {
        const uint16_t low = static_cast<uint16_t>(crc ^ (bytes[0] | bytes[1] << 8));
        crc = static_cast<uint16_t>(
            t[15][low & 0xFF] ^ t[14][low >> 8] ^ t[13][bytes[2]] ^ t[12][bytes[3]] ^
            t[11][bytes[4]] ^ t[10][bytes[5]] ^ t[9][bytes[6]] ^ t[8][bytes[7]] ^ t[7][bytes[8]] ^
            t[6][bytes[9]] ^ t[5][bytes[10]] ^ t[4][bytes[11]] ^ t[3][bytes[12]] ^ t[2][bytes[13]] ^
            t[1][bytes[14]] ^ t[0][bytes[15]]);
    }
    for (; count > 0; --count, ++bytes) {
        crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ *bytes) & 0xFF]);
    }
    return crc;
}

}  // namespace zeb
