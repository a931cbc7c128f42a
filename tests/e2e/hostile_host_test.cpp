// The built self-extractor on hosts and archives that do not play along: archives past 2 GiB,
// closed standard descriptors, names the file system refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "context/member_header.h"
#include "pack/archive_writer.h"
#include "pack/self_extractor.h"
#include "support/archive_builder.h"
#include "support/process.h"
#include "support/stub_under_test.h"

namespace zeb::test {
namespace {

// --- Archives past 2 GiB ----------------------------------------------------------------------

// A member of method 1, which the program skips unread, with `packedSize` bytes of data whose
// start is `trap` (a whole member that must never be extracted); the rest is a hole.
Bytes SkippedMember(uint32_t packedSize, const Bytes& trap) {
    pack::MemberRecord member = PackedMember("SKIP", 1, {}, {});
    Bytes bytes;
    pack::AppendMember(bytes, member);
    for (int i = 0; i < 4; ++i) bytes[15 + i] = static_cast<uint8_t>(packedSize >> (8 * i));
    bytes.insert(bytes.end(), trap.begin(), trap.end());
    return bytes;
}

// Writes the self-extractor made of `stub` + `head`, with `tail` at `tailOffset` from the
// archive's start; the bytes between stay a hole, so the file takes little disk.
void WriteSparseSelfExtractor(const std::string& path, const Bytes& head, uint64_t tailOffset,
                              const Bytes& tail) {
    std::string error;
    const auto image = pack::JoinSelfExtractor(ReadWholeFile(kStubPath), head, "SETUP.EXE", error);
    ASSERT_TRUE(image.has_value()) << error;
    WriteWholeFile(path, *image, 0755);
    const uint64_t archiveOffset = image->size() - head.size();
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(archiveOffset + tailOffset)),
              static_cast<ssize_t>(tail.size()));
    close(fd);
}

const Bytes kTrap = ArchiveBuilder().Stored("TRAP.TXT", ToBytes("not a member")).bytes();

// DOSBox 0.74 takes a file position as signed: no seek of its reaches past 2 GiB.
constexpr const char* kNoSeekPast2GiB = "DOSBox 0.74 seeks no file past 2 GiB";

TEST(ArchivePast2GiB, TheRecordBehindASkippedMemberIsFound) {
    if (kStubUnderDosBox) GTEST_SKIP() << kNoSeekPast2GiB;
    TempDirectory dir;
    constexpr uint32_t kPackedSize = 0x7FFFFF00;  // the next record lies past 2 GiB
    const Bytes head = SkippedMember(kPackedSize, kTrap);
    const Bytes tail =
        ArchiveBuilder().Stored("LAST.TXT", ToBytes("the last member")).End().bytes();
    WriteSparseSelfExtractor(dir / "SETUP.EXE", head, kMemberHeaderSize + uint64_t{kPackedSize},
                             tail);
    const ProcessResult result = RunStub(dir / "SETUP.EXE", {}, {dir.path(), "", -1});
    EXPECT_EQ(result.exitCode, 1);  // the skipped method
    EXPECT_EQ(result.output.substr(0, 35), "compression type 1 not supported.\r\n");
    EXPECT_NE(result.output.find("Expanding LAST.TXT"), std::string::npos) << result.output;
    EXPECT_FALSE(PathExists(dir / "TRAP.TXT"));
    ASSERT_TRUE(PathExists(dir / "LAST.TXT"));
    EXPECT_EQ(ReadWholeFile(dir / "LAST.TXT"), ToBytes("the last member"));
}

TEST(ArchivePast2GiB, APackedSizeThatPointsPast4GiBEndsTheWalk) {
    if (kStubUnderDosBox) GTEST_SKIP() << kNoSeekPast2GiB;
    TempDirectory dir;
    constexpr uint32_t kPackedSize = 0x7FFFFFFF;  // the largest a header may give
    // The second member starts past 2 GiB; its packed size would carry the next position past
    // 4 GiB, which wraps to the first member again.
    const Bytes head = SkippedMember(kPackedSize, {});
    const uint64_t secondAt = kMemberHeaderSize + uint64_t{kPackedSize};
    const uint32_t wrapping =
        static_cast<uint32_t>((uint64_t{1} << 32) - secondAt) - kMemberHeaderSize;
    const Bytes tail = SkippedMember(wrapping, {});
    WriteSparseSelfExtractor(dir / "SETUP.EXE", head, secondAt, tail);
    ProcessOptions options{dir.path(), "", -1};
    options.cpuSecondsLimit = 5;
    const ProcessResult result = RunStub(dir / "SETUP.EXE", {}, options);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output.substr(0, 200),
              "compression type 1 not supported.\r\n"
              "compression type 1 not supported.\r\n"
              "Warning!  Encountered bad archive header!\r\n");
}

// --- Closed standard handles -----------------------------------------------------------------

struct ClosedRun {
    int exitCode = -1;
    std::string output;  // what reached standard output, when it was open
};

// Runs ./SETUP.EXE in `dir` with the standard handles of `closed` (0, 1, 2) closed; the others
// are the test's pipes, standard input at its end at once.
ClosedRun RunWithClosedHandles(const TempDirectory& dir, const std::vector<int>& closed) {
    int output[2];
    int input[2];
    if (pipe(output) != 0 || pipe(input) != 0) return {};
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(input[0], 0);
        dup2(output[1], 1);
        for (int fd : {input[0], input[1], output[0], output[1]}) close(fd);
        for (int fd : closed) close(fd);
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        if (kStubRunner.empty()) {
            execl("./SETUP.EXE", "./SETUP.EXE", static_cast<char*>(nullptr));
        } else {
            execl(kStubRunner.c_str(), kStubRunner.c_str(), "./SETUP.EXE",
                  static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    close(input[0]);
    close(input[1]);
    close(output[1]);
    ClosedRun run;
    char buffer[4096];
    ssize_t got;
    while ((got = read(output[0], buffer, sizeof buffer)) > 0) {
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(output[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

void WriteSelfExtractor(const TempDirectory& dir, const Bytes& archive) {
    std::string error;
    const auto image =
        pack::JoinSelfExtractor(ReadWholeFile(kStubPath), archive, "SETUP.EXE", error);
    ASSERT_TRUE(image.has_value()) << error;
    WriteWholeFile(dir / "SETUP.EXE", *image, 0755);
}

TEST(ClosedHandles, WithInputClosedNobodyAnswersYes) {
    TempDirectory dir;
    ArchiveBuilder builder;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "F" + std::to_string(i) + ".TXT";
        builder.Stored(name, ToBytes("new"));
        WriteWholeFile(dir / name, ToBytes("old"));
    }
    WriteSelfExtractor(dir, builder.End().bytes());
    const ClosedRun run = RunWithClosedHandles(dir, {0});
    EXPECT_EQ(run.exitCode, 0);
    for (int i = 0; i < 40; ++i) {
        const std::string name = "F" + std::to_string(i) + ".TXT";
        EXPECT_EQ(ReadWholeFile(dir / name), ToBytes("old")) << name << " was replaced";
        EXPECT_NE(run.output.find(name + " exists.  Overwrite it? [Y/N]:\r\n"), std::string::npos)
            << name;
    }
}

class ClosedOutputTest : public ::testing::TestWithParam<std::vector<int>> {};

TEST_P(ClosedOutputTest, NoConsoleTextReachesAMembersFile) {
    const std::vector<int>& closed = GetParam();
    const bool inputAndOutput = std::find(closed.begin(), closed.end(), 0) != closed.end() &&
                                std::find(closed.begin(), closed.end(), 1) != closed.end();
    if (kStubUnderWine && inputAndOutput)
        GTEST_SKIP() << "wine takes closed descriptors 0 and 1 for files of its own as it starts, "
                        "and its server then ends the program";
    TempDirectory dir;
    const Bytes large = PatternBytes(200000, 5);
    WriteSelfExtractor(
        dir,
        ArchiveBuilder().Stored("A.TXT", ToBytes("alpha")).Stored("B.BIN", large).End().bytes());
    const ClosedRun run = RunWithClosedHandles(dir, GetParam());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(ReadWholeFile(dir / "A.TXT"), ToBytes("alpha"));
    EXPECT_EQ(ReadWholeFile(dir / "B.BIN"), large);
}

INSTANTIATE_TEST_SUITE_P(Handles, ClosedOutputTest,
                         ::testing::Values(std::vector<int>{0, 1}, std::vector<int>{1, 2},
                                           std::vector<int>{0, 1, 2}),
                         [](const ::testing::TestParamInfo<std::vector<int>>& info) {
                             std::string name = "Closed";
                             for (int fd : info.param) name += std::to_string(fd);
                             return name;
                         });

// --- Replacing an existing file ---------------------------------------------------------------

TEST(Replace, AFailedReplacementKeepsTheOldFileAndALinkIsNeverWrittenThrough) {
    TempDirectory dir;
    pack::MemberRecord damaged = StoredMember("A.TXT", ToBytes("new a"));
    damaged.packed = ToBytes("new 4");
    WriteSelfExtractor(
        dir, ArchiveBuilder().Member(damaged).Stored("B.TXT", ToBytes("new b")).End().bytes());
    WriteWholeFile(dir / "A.TXT", ToBytes("old a"));
    WriteWholeFile(dir / "elsewhere", ToBytes("old b"));
    ASSERT_EQ(link((dir / "elsewhere").c_str(), (dir / "B.TXT").c_str()), 0);  // planted
    const ProcessResult result = RunStub(dir / "SETUP.EXE", {}, {dir.path(), "yy", -1});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("CRC mismatch, file damaged."), std::string::npos);
    EXPECT_EQ(ReadWholeFile(dir / "A.TXT"), ToBytes("old a"));
    EXPECT_EQ(ReadWholeFile(dir / "B.TXT"), ToBytes("new b"));
    EXPECT_EQ(ReadWholeFile(dir / "elsewhere"), ToBytes("old b"));
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 4);  // the program, A.TXT, B.TXT and elsewhere: no file of its own left
}

// --- The destination word ---------------------------------------------------------------------

TEST(DestinationWord, ABlankInsideTheWordIsRefusedNotCut) {
    if (kStubUnderDosBox) GTEST_SKIP() << "a DOS command line cannot carry a blank inside a word";
    TempDirectory dir;
    std::string error;
    const auto image = pack::JoinSelfExtractor(
        ReadWholeFile(kStubPath), ArchiveBuilder().Stored("A.TXT", ToBytes("a")).End().bytes(),
        "SETUP.EXE", error);
    ASSERT_TRUE(image.has_value()) << error;
    WriteWholeFile(dir / "SETUP.EXE", *image, 0755);
    std::filesystem::create_directory(dir / "my");
    std::filesystem::create_directory(dir / "my dir");
    const ProcessResult result = RunStub(dir / "SETUP.EXE", {"my dir"}, {dir.path(), "", -1});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output,
              "Destination not one word: no blank or control character inside it\r\n");
    EXPECT_FALSE(PathExists(dir / "my/A.TXT"));
    EXPECT_FALSE(PathExists(dir / "my dir/A.TXT"));
}

}  // namespace
}  // namespace zeb::test
