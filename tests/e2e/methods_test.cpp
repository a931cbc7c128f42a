// Self-extractors with members of every method, packed by the project's packers and expanded by
// the built program.
#include <gtest/gtest.h>

#include <string>

#include "pack/lzw_packer.h"
#include "pack/recycled_packer.h"
#include "pack/run_length_packer.h"
#include "pack/self_extractor.h"
#include "support/archive_builder.h"
#include "support/process.h"
#include "support/stub_under_test.h"
#include "support/test_data.h"

namespace zeb::test {
namespace {

// Checks that what the packers produce comes back unchanged when the built self-extractor expands
// it, and that spoiled packed data is reported and leaves no file. RunHeavy makes repeatable input
// full of runs from a fixed seed. The tests wrap packed bytes as members, collect them in an
// ArchiveBuilder and hand the archive to MakeAndRun, which runs the program inside the fixture's
// directory. Exit code, output and the files there are then compared.
Bytes RunHeavy(std::size_t length) {
    Bytes bytes;
    uint32_t state = 11;
    while (bytes.size() < length) {
        // Unsigned arithmetic wraps at 32 bits; from seed 11 the first state is 1032213998, which
        // gives 86 bytes of 0x3D.
        state = state * 1664525u + 1013904223u;
        // A top byte of 0x00 to 0x0F becomes 0x90, so seventeen of the 256 top bytes give that
        // value.
        const uint8_t value = (state >> 28) == 0 ? 0x90 : static_cast<uint8_t>(state >> 24);
        // A run has 1 to 300 bytes; the last is cut so that the result has exactly the asked
        // length.
        bytes.insert(bytes.end(),
                     std::min<std::size_t>(1 + (state >> 8) % 300, length - bytes.size()), value);
    }
    return bytes;
}

class MethodsTest : public ::testing::Test {
  protected:
    ProcessResult MakeAndRun(const Bytes& archive) {
        std::string error;
        const auto image =
            pack::JoinSelfExtractor(ReadWholeFile(kStubPath), archive, "SETUP.EXE", error);
        EXPECT_TRUE(image.has_value()) << error;
        WriteWholeFile(dir / "SETUP.EXE", *image, 0755);
        return RunStub(dir / "SETUP.EXE", {}, {dir.path(), "", -1});
    }
    // GoogleTest builds a new fixture for each test, so no member meets a file left by another
    // test.
    TempDirectory dir;
};

TEST_F(MethodsTest, EveryMethodMixedInOneArchive) {
    const Bytes text = TextLike(200000, 5);
    const Bytes runs = RunHeavy(300000);
    const Bytes binary = PatternBytes(70000, 21);
    struct Entry {
        std::string name;
        uint8_t method;
        Bytes content;
        Bytes packed;
    };
    std::vector<Entry> entries = {
        {"STORED.BIN", 2, binary, binary},
        {"PACKED.RUN", 3, runs, pack::PackRunLength(runs)},
        {"PACKED.TXT", 3, text, pack::PackRunLength(text)},
        {"SQUASH.TXT", 9, text, pack::PackSquashed(text)},
        {"SQUASH.BIN", 9, binary, pack::PackSquashed(binary)},
        {"RECYCLE.TXT", 10, text, pack::PackRecycled(text)},
        {"RECYCLE.RUN", 10, runs, pack::PackRecycled(runs)},
        {"RECYCLE.BIN", 10, binary, pack::PackRecycled(binary)},
        {"EMPTY.10", 10, {}, pack::PackRecycled({})},
        {"EMPTY.9", 9, {}, pack::PackSquashed({})},
        {"EMPTY.8", 8, {}, pack::PackCrunched({}, 13)},
    };
    // 13 is the widest code tried, as a width of 14 is refused in CrunchedWidthByteIsChecked.
    for (int bits = 9; bits <= 13; ++bits) {
        entries.push_back(
            {"CRUNCH" + std::to_string(bits) + ".TXT", 8, text, pack::PackCrunched(text, bits)});
    }
    entries.push_back({"CRUNCH.RUN", 8, runs, pack::PackCrunched(runs, 13)});

    ArchiveBuilder builder;
    std::string expected;
    // The expected text grows in member order and is compared whole, so a missing, extra or
    // misplaced line fails the test.
    for (const Entry& entry : entries) {
        ASSERT_TRUE(!entry.packed.empty() || entry.content.empty() || entry.method == 2)
            << entry.name;
        builder.Member(PackedMember(entry.name, entry.method, entry.packed, entry.content));
        expected += Finished(entry.name);
    }
    const ProcessResult result = MakeAndRun(builder.End().bytes());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, expected);
    for (const Entry& entry : entries) {
        EXPECT_EQ(ReadWholeFile(dir / entry.name), entry.content) << entry.name;
    }
}

TEST_F(MethodsTest, DamagedPackedDataFailsAtTheCrcAndLeavesNoFile) {
    const Bytes text = TextLike(20000, 5);
    std::vector<std::pair<std::string, pack::MemberRecord>> members;
    auto damaged = [&](std::string name, uint8_t method, Bytes packed) {
        // XOR with a nonzero value always changes the byte and keeps the size. The middle byte is
        // not the width byte at index 0 of crunched data, so the fault shows up at the CRC, which
        // belongs to the undamaged text. The packed data must not be empty.
        packed[packed.size() / 2] ^= 0x5A;
        return PackedMember(std::move(name), method, std::move(packed), text);
    };
    const ProcessResult result =
        MakeAndRun(ArchiveBuilder()
                       .Member(damaged("BAD.3", 3, pack::PackRunLength(text)))
                       .Member(damaged("BAD.8", 8, pack::PackCrunched(text, 12)))
                       .Member(damaged("BAD.9", 9, pack::PackSquashed(text)))
                       .Member(damaged("BAD.10", 10, pack::PackRecycled(text)))
                       .Stored("GOOD", text)
                       .End()
                       .bytes());
    EXPECT_EQ(result.exitCode, 1);
    for (const char* name : {"BAD.3", "BAD.8", "BAD.9", "BAD.10"}) {
        EXPECT_NE(result.output.find("Expanding " + std::string(name) + " "), std::string::npos);
        EXPECT_FALSE(PathExists(dir / name)) << name;
    }
    int mismatches = 0;
    // Stepping one past each match lets the next search find a later one; without it the loop
    // would never end.
    for (std::size_t at = 0;
         (at = result.output.find("CRC mismatch, file damaged.\r\n", at)) != std::string::npos;
         ++at) {
        ++mismatches;
    }
    EXPECT_EQ(mismatches, 4) << result.output;
    EXPECT_EQ(ReadWholeFile(dir / "GOOD"), text);
}

TEST_F(MethodsTest, CrunchedWidthByteIsChecked) {
    const Bytes text = TextLike(5000, 5);
    Bytes tooWide = pack::PackCrunched(text, 13);
    tooWide[0] = 14;
    const ProcessResult result = MakeAndRun(ArchiveBuilder()
                                                .Member(PackedMember("WIDE", 8, tooWide, text))
                                                .Stored("NEXT", text)
                                                .Member(PackedMember("LAST", 8, {}, text))
                                                .bytes());  // the last member has no byte left
    EXPECT_EQ(result.exitCode, 1);
    // WIDE gets the width message instead of a CRC line, and NEXT is still extracted. LAST has no
    // packed bytes but a record made from the full text, hence the mismatch; the final warning
    // comes because End() was not called.
    EXPECT_EQ(result.output, "Expanding WIDE " + kEmptyCells +
                                 "Packed with too many bits (14)\r\n" + Finished("NEXT") +
                                 "Expanding LAST " + kEmptyCells +
                                 "CRC mismatch, file damaged.\r\n"
                                 "Warning!  Encountered bad archive header!\r\n");
    EXPECT_FALSE(PathExists(dir / "WIDE"));
    EXPECT_FALSE(PathExists(dir / "LAST"));
}

}  // namespace
}  // namespace zeb::test
