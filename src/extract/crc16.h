// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final XOR.
#pragma once

#include <cstdint>

namespace zeb {

// Folds `count` bytes at `bytes` into `crc`. A count of 0 gives `crc` back. Takes the fastest
// way the processor offers.
uint16_t Crc16Update(uint16_t crc, uint16_t count, const uint8_t* bytes);

// The ways of computing it, all giving the same CRC: tables, 16 bytes at a time by carry-less
// multiplication, 64 bytes at a time. A way the processor lacks must not be asked for.
enum class Crc16Path : uint8_t { Tables, Carryless, Wide };
uint16_t Crc16UpdateWith(Crc16Path path, uint16_t crc, uint16_t count, const uint8_t* bytes);
uint8_t Crc16PathAvailable(Crc16Path path);
Crc16Path Crc16FastestPath();

}  // namespace zeb
