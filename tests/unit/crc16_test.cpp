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
