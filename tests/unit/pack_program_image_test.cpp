// Reading a program's ELF header: its processor, and whether it needs a program interpreter or
// shared libraries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/program_image.h"

namespace zeb::pack {
namespace {

// A 64-bit little-endian ELF header for `machine` with a segment table of `segments` (their
// types) right behind it.
std::vector<uint8_t> Elf(uint16_t machine, const std::vector<uint32_t>& segments) {
    std::vector<uint8_t> image(64 + 56 * segments.size(), 0);
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    std::copy(std::begin(ident), std::end(ident), image.begin());
    auto put = [&image](std::size_t at, uint64_t value, int width) {
        for (int i = 0; i < width; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(18, machine, 2);
    put(32, 64, 8);  // the segment table's offset
    put(54, 56, 2);
    put(56, segments.size(), 2);
    for (std::size_t i = 0; i < segments.size(); ++i) put(64 + 56 * i, segments[i], 4);
    return image;
}

constexpr uint32_t kLoad = 1, kDynamic = 2, kInterpreter = 3, kStack = 0x6474E551;

TEST(ProgramImage, NamesTheProcessorAndTellsAStaticProgram) {
    struct Case {
        const char* label;
        std::vector<uint8_t> image;
        std::string architecture;
        bool selfContained;
    };
    std::vector<uint8_t> thirtyTwoBit = Elf(62, {kLoad});
    thirtyTwoBit[4] = 1;
    std::vector<uint8_t> tableOutside = Elf(62, {kLoad});
    tableOutside[56] = 200;  // more segments than the file holds
    const Case cases[] = {
        {"static x86-64", Elf(62, {kLoad, kLoad, kStack}), "x86-64", true},
        {"static aarch64", Elf(183, {kLoad, kStack}), "aarch64", true},
        {"with an interpreter", Elf(62, {kInterpreter, kLoad, kDynamic}), "x86-64", false},
        {"with a dynamic section only", Elf(183, {kLoad, kDynamic}), "aarch64", false},
        {"another machine", Elf(3, {kLoad}), "ELF machine 3", true},
        {"32-bit", thirtyTwoBit, "", false},
        {"table outside the file", tableOutside, "x86-64", false},
        {"not ELF", std::vector<uint8_t>(100, 'M'), "", false},
        {"too short", {0x7F, 'E', 'L', 'F'}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ProgramArchitecture(c.image), c.architecture);
        EXPECT_EQ(IsSelfContained(c.image), c.selfContained);
    }
}

}  // namespace
}  // namespace zeb::pack
