// A self-extractor interrupted in the middle of a member removes the member's file and ends as
// an interrupted program does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "pack/self_extractor.h"
#include "support/archive_builder.h"
#include "support/process.h"
#include "support/stub_under_test.h"

namespace zeb::test {
namespace {

class InterruptTest : public ::testing::TestWithParam<int> {};

TEST_P(InterruptTest, RemovesThePartlyWrittenMember) {
    if (kStubUnderDosBox)
        GTEST_SKIP() << "a signal ends DOSBox, not the DOS program in it, and a DOSBox without a "
                        "window has no break key to press";
    if (kStubUnderWine && GetParam() != SIGINT)
        GTEST_SKIP() << "wine ends a program at once on SIGTERM and SIGHUP, which no Windows "
                        "program hears of";
    TempDirectory dir;
    std::string error;
    const auto image = pack::JoinSelfExtractor(
        ReadWholeFile(kStubPath),
        ArchiveBuilder().Stored("BIG.BIN", PatternBytes(1 << 20)).End().bytes(), "SETUP.EXE",
        error);
    ASSERT_TRUE(image.has_value()) << error;
    WriteWholeFile(dir / "SETUP.EXE", *image, 0755);

    // Standard output is a pipe that is already full, so the program blocks at its first flush,
    // which comes after the member's file was created and before its data is all written.
    int console[2];
    ASSERT_EQ(pipe(console), 0);
    fcntl(console[1], F_SETPIPE_SZ, 4096);
    fcntl(console[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, 'x');
    while (write(console[1], filler.data(), filler.size()) > 0) {
    }
    fcntl(console[1], F_SETFL, 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(console[1], 1);
        close(console[0]);
        close(console[1]);
        // Input at its end: a pipe whose writing end is closed.
        int noInput[2];
        if (pipe(noInput) != 0) _exit(125);
        close(noInput[1]);
        dup2(noInput[0], 0);
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        if (kStubRunner.empty()) {
            execl("./SETUP.EXE", "./SETUP.EXE", static_cast<char*>(nullptr));
        } else {
            execl(kStubRunner.c_str(), kStubRunner.c_str(), "./SETUP.EXE",
                  static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    close(console[1]);

    const std::string member = dir / "BIG.BIN";
    for (int i = 0; i < 500 && !PathExists(member); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(PathExists(member)) << "the member's file was never created";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(child, GetParam());

    int status = 0;
    waitpid(child, &status, 0);
    close(console[0]);
    if (kStubUnderWine) {
        // wine passes SIGINT on as Ctrl-C, which ends a Windows program with the status
        // STATUS_CONTROL_C_EXIT; the exit status keeps its low byte.
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0xC000013A & 0xFF);
    } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), GetParam());
    }
    EXPECT_FALSE(PathExists(member));
}

#ifdef ZEB_DOS_BREAK_STUB_PATH
// The DOS program, built to press the break key at its first write into a file it made: the
// break handler removes that file, whether new or the replacement of an old one, and the
// program ends there.
TEST(DosBreak, RemovesThePartlyWrittenMemberAndEndsTheRun) {
    TempDirectory dir;
    std::string error;
    const auto image = pack::JoinSelfExtractor(ReadWholeFile(ZEB_DOS_BREAK_STUB_PATH),
                                               ArchiveBuilder()
                                                   .Stored("BIG.BIN", PatternBytes(100000))
                                                   .Stored("NEXT.TXT", ToBytes("next"))
                                                   .End()
                                                   .bytes(),
                                               "SETUP.EXE", error);
    ASSERT_TRUE(image.has_value()) << error;
    WriteWholeFile(dir / "SETUP.EXE", *image, 0755);

    const ProcessResult made = RunStub(dir / "SETUP.EXE", {}, {dir.path(), "", -1});
    EXPECT_EQ(made.output.find("Finished."), std::string::npos) << made.output;
    EXPECT_FALSE(PathExists(dir / "BIG.BIN"));
    EXPECT_FALSE(PathExists(dir / "NEXT.TXT"));

    WriteWholeFile(dir / "BIG.BIN", ToBytes("old"));
    const ProcessResult replaced = RunStub(dir / "SETUP.EXE", {}, {dir.path(), "y", -1});
    EXPECT_EQ(replaced.output.find("Finished."), std::string::npos) << replaced.output;
    EXPECT_EQ(ReadWholeFile(dir / "BIG.BIN"), ToBytes("old"));
    EXPECT_FALSE(PathExists(dir / "NEXT.TXT"));
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 2);  // the program and the old file: no temporary file left
}
#endif

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT    ? "Interrupt"
                                                : info.param == SIGTERM ? "Terminate"
                                                                        : "HangUp");
                         });

}  // namespace
}  // namespace zeb::test
