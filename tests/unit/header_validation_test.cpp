/*
 * Checks ValidateHeader and ResetHeader, which take no arguments and work on the header inside the
 * global `program`, so both tests first replace that context with a fresh one. The table-driven
 * test lays out a raw header from a HeaderCase and compares the verdict, 1 for accepted and 0 for
 * refused. The other test starts from the pattern ResetHeader leaves and changes only the method
 * byte between verdicts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/header_reader.h"
#include "context/program_context.h"

namespace zeb {
namespace {

struct HeaderCase {
    const char* label;
    uint8_t method;
    std::string name;  // the 13 name bytes; shorter is NUL-padded
    uint32_t packedSize;
    uint32_t originalSize;
    uint8_t valid;
};

class ValidateHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ValidateHeaderTest, AppliesTheRulesInOrder) {
    const HeaderCase& c = GetParam();
    program = ProgramContext{};
    MemberHeader& header = program.header;
    // The zeros also serve as the NUL padding of a short name; a name of 13 characters overwrites
    // them all and so has no terminator.
    std::memset(header.bytes, 0, sizeof header.bytes);
    header.bytes[0] = kHeaderMarker;
    header.bytes[1] = c.method;
    std::memcpy(header.bytes + 2, c.name.data(), std::min<std::size_t>(c.name.size(), 13));
    header.SetPackedSize(c.packedSize);
    // The size is stored low byte first: 30081023 is 0x01CAFFFF and goes into bytes 25 to 28 as FF
    // FF CA 01.
    for (int i = 0; i < 4; ++i)
        header.bytes[25 + i] = static_cast<uint8_t>(c.originalSize >> (8 * i));
    EXPECT_EQ(ValidateHeader(), c.valid) << c.label;
}

// Limits are tested from both sides, as with methods 10 and 11. The name with bytes after its NUL
// needs the explicit length 5, or std::string would stop at "AB".
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateHeaderTest,
    ::testing::ValuesIn(std::vector<HeaderCase>{
        {"plain name", 2, "README", 10, 10, 1},
        {"12 characters, no dot", 2, "ABCDEFGHIJKL", 0, 0, 1},
        {"one after the dot", 2, "ABCDEFGHIJ.K", 0, 0, 1},
        {"three after the dot", 2, "LETTER.TXT", 0, 0, 1},
        {"four after the dot", 2, "LETTER.TEXT", 0, 0, 0},
        {"second dot", 2, "A.B.C", 0, 0, 0},
        {"blank", 2, "NEW FILE", 0, 0, 0},
        {"13 characters, no NUL", 2, "ABCDEFGHIJKLM", 0, 0, 0},
        {"empty name", 2, "", 0, 0, 1},
        {"control character", 2, "A\tB", 0, 0, 0},
        {"code 127", 2, "A\x7F", 0, 0, 0},
        {"code 200", 2, "A\xC8", 0, 0, 0},
        {"dot first", 2, ".ABC", 0, 0, 1},
        {"lone dot", 2, ".", 0, 0, 1},
        {"two dots", 2, "..", 0, 0, 0},
        {"bytes after the NUL ignored", 2, std::string("AB\0\x01\x02", 5), 0, 0, 1},
        {"method 0 ignores the rest", 0, std::string(13, '\xFF'), 0xFFFFFFFF, 0xFFFFFFFF, 1},
        {"method 1 is a header", 1, "A", 0, 0, 1},
        {"method 7 is a header", 7, "A", 0, 0, 1},
        {"method 10", 10, "A", 0, 0, 1},
        {"method 11", 11, "A", 0, 0, 0},
        {"method 255", 255, "A", 0, 0, 0},
        {"largest packed size", 2, "A", 2147483647u, 0, 1},
        {"packed size 2^31", 2, "A", 2147483648u, 0, 0},
        {"largest original size", 2, "A", 0, 30081023u, 1},
        {"original size one more", 2, "A", 0, 30081024u, 0},
        {"rule order: method before name", 12, "NEW FILE", 0, 0, 0},
    }));

TEST(ResetHeader, FailsValidationUnlessMethodZero) {
    program = ProgramContext{};
    ResetHeader();
    EXPECT_EQ(program.header.Marker(), 0);
    EXPECT_EQ(program.header.Method(), 0xFF);
    for (int i = 2; i < kMemberHeaderSize; ++i) EXPECT_EQ(program.header.bytes[i], 0xFF);
    // A header cut after its method byte keeps the pattern in its sizes.
    program.header.bytes[1] = 2;
    EXPECT_EQ(ValidateHeader(), 0);
    program.header.bytes[1] = 0;
    // Method 0 passes although the name and sizes still hold 0xFF.
    EXPECT_EQ(ValidateHeader(), 1);
}

}  // namespace
}  // namespace zeb
