// Archives at the format's limits: ten thousand members, and members of the largest size.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pack/run_length_packer.h"
#include "pack/self_extractor.h"
#include "support/archive_builder.h"
#include "support/process.h"
#include "support/stub_under_test.h"

namespace zeb::test {
namespace {

// ASSERT_TRUE works here because the function returns void, but it leaves only this function.
// After a failed join the calling test goes on with no SETUP.EXE in its directory.
void MakeSelfExtractor(const TempDirectory& dir, const Bytes& archive) {
    std::string error;
    const auto image =
        pack::JoinSelfExtractor(ReadWholeFile(kStubPath), archive, "SETUP.EXE", error);
    ASSERT_TRUE(image.has_value()) << error;
    WriteWholeFile(dir / "SETUP.EXE", *image, 0755);
}

TEST(LargeArchive, TenThousandMembers) {
    TempDirectory dir;
    ArchiveBuilder builder;
    // The names F0.TXT to F9999.TXT all differ, so no member meets a file already written, and
    // each content holds its own number, which would show a mix-up.
    for (int i = 0; i < 10000; ++i) {
        builder.Stored("F" + std::to_string(i) + ".TXT", ToBytes("member " + std::to_string(i)));
    }
    MakeSelfExtractor(dir, builder.End().bytes());
    // A directory of its own keeps SETUP.EXE out of the file count below.
    std::filesystem::create_directory(dir / "OUT");
    const ProcessResult result = RunStub(dir / "SETUP.EXE", {"OUT"}, {dir.path(), "", -1});
    EXPECT_EQ(result.exitCode, 0);
    int lines = 0;
    // Each member reports on one line, so exactly 10000 line feeds also rule out an extra warning
    // or question.
    for (char c : result.output) lines += c == '\n';
    EXPECT_EQ(lines, 10000);
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir / "OUT"))
        ++files;
    EXPECT_EQ(files, 10000);
    EXPECT_EQ(ReadWholeFile(dir / "OUT/F0.TXT"), ToBytes("member 0"));
    EXPECT_EQ(ReadWholeFile(dir / "OUT/F9999.TXT"), ToBytes("member 9999"));
}

TEST(LargeArchive, MembersOfTheLargestSize) {
    TempDirectory dir;
    const Bytes stored = PatternBytes(kMaxOriginalSize, 9);
    Bytes runs(kMaxOriginalSize);
    // Blocks of 1000 equal bytes, longer than a one-byte count can express. The cast wraps the
    // value: block 1 holds 7, block 37 holds 259 - 256 = 3.
    for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = static_cast<uint8_t>((i / 1000) * 7);
    MakeSelfExtractor(dir,
                      ArchiveBuilder()
                          .Stored("STORED.BIN", stored)
                          .Member(PackedMember("PACKED.BIN", 3, pack::PackRunLength(runs), runs))
                          .End()
                          .bytes());
    const ProcessResult result = RunStub(dir / "SETUP.EXE", {}, {dir.path(), "", -1});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(ReadWholeFile(dir / "STORED.BIN"), stored);
    EXPECT_EQ(ReadWholeFile(dir / "PACKED.BIN"), runs);
}

}  // namespace
}  // namespace zeb::test
