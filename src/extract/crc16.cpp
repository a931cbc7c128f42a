#include "extract/crc16.h"

#include <array>

namespace zeb {
namespace {

// Table[i] is the CRC of the single byte i, built once at compile time.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (uint16_t i = 0; i < 256; ++i) {
        uint16_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint16_t Crc16Update(uint16_t crc, uint16_t count, const uint8_t* bytes) {
    for (uint16_t i = 0; i < count; ++i) {
        crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ bytes[i]) & 0xFF]);
    }
    return crc;
}

}  // namespace zeb
