#include "extract/crc16.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zeb {
namespace {

TEST(Crc16, StandardCheckValue) {
    const char* text = "123456789";
    EXPECT_EQ(Crc16Update(0, 9, reinterpret_cast<const uint8_t*>(text)), 0xBB3D);
}

TEST(Crc16, ZeroCountGivesCrcBack) {
    EXPECT_EQ(Crc16Update(0x1234, 0, nullptr), 0x1234);
}

TEST(Crc16, FoldsInPieces) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint16_t whole = Crc16Update(0, 8, bytes);
    EXPECT_EQ(Crc16Update(Crc16Update(0, 3, bytes), 5, bytes + 3), whole);
}

}  // namespace
}  // namespace zeb

namespace zeb {
namespace {

// One bit at a time, straight from the polynomial.
uint16_t BitwiseCrc(const uint8_t* bytes, std::size_t count, uint16_t crc = 0) {
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

TEST(Crc16, EveryLengthAndStartAgreesWithTheBitwiseRule) {
    // Lengths below and above every step size of the table and carry-less paths.
    uint8_t bytes[4200];
    uint32_t state = 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    for (std::size_t length = 0; length <= 300; ++length) {
        const auto start = static_cast<uint16_t>(length * 40503u);
        ASSERT_EQ(Crc16Update(start, static_cast<uint16_t>(length), bytes + length % 7),
                  BitwiseCrc(bytes + length % 7, length, start))
            << length;
    }
    for (std::size_t length : {1023u, 1024u, 1025u, 4096u, 4100u}) {
        EXPECT_EQ(Crc16Update(0xFFFF, static_cast<uint16_t>(length), bytes),
                  BitwiseCrc(bytes, length, 0xFFFF))
            << length;
    }
}

}  // namespace
}  // namespace zeb

namespace zeb {
namespace {

// Every way the processor offers agrees with the tables on every length up to well past the
// widest step and its tail, from every start within a 64-byte line, whatever the CRC so far.
TEST(Crc16, EveryPathAgreesWithTheTablesOnEveryLengthAndAlignment) {
    static uint8_t bytes[4096 + 64];
    uint32_t state = 7;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    int tried = 0;
    for (const Crc16Path path : {Crc16Path::Carryless, Crc16Path::Wide}) {
        if (!Crc16PathAvailable(path)) continue;
        ++tried;
        for (uint16_t length = 0; length <= 1100; ++length) {
            for (uint16_t offset = 0; offset < 64; ++offset) {
                const auto start = static_cast<uint16_t>(length * 40503u + offset);
                ASSERT_EQ(Crc16UpdateWith(path, start, length, bytes + offset),
                          Crc16UpdateWith(Crc16Path::Tables, start, length, bytes + offset))
                    << "path " << static_cast<int>(path) << ", " << length << " bytes at "
                    << offset;
            }
        }
        for (const uint16_t length : {4095, 4096}) {
            EXPECT_EQ(Crc16UpdateWith(path, 0xFFFF, length, bytes + 3),
                      Crc16UpdateWith(Crc16Path::Tables, 0xFFFF, length, bytes + 3));
        }
    }
    EXPECT_TRUE(Crc16PathAvailable(Crc16FastestPath()));
    if (tried < 2) GTEST_SKIP() << "the processor offers " << tried << " of the two faster ways";
}

}  // namespace
}  // namespace zeb
