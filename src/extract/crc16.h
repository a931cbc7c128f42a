// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final XOR.
#pragma once

#include <cstdint>

namespace zeb {

// Folds `count` bytes at `bytes` into `crc`. A count of 0 gives `crc` back.
uint16_t Crc16Update(uint16_t crc, uint16_t count, const uint8_t* bytes);

}  // namespace zeb
