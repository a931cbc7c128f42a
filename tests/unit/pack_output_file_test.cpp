// The tool's output file: put in place only whole, and its temporary file removed when the
// program is interrupted while writing it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pack/host_files.h"
#include "support/archive_builder.h"
#include "support/process.h"

namespace zeb::pack {
namespace {

using test::TempDirectory;

std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

class PackOutputFileSignalTest : public ::testing::TestWithParam<int> {};

// A child holds its output half written, then gets the signal: it ends by that signal, and
// neither the temporary file nor the output remains.
TEST_P(PackOutputFileSignalTest, RemovesTheTemporaryFile) {
    TempDirectory dir;
    const std::string out = dir / "OUT.EXE";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        // As a program started normally: whoever runs the tests may ignore some of them.
        for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            signal(signalNumber, SIG_DFL);
        }
        // Ctrl-\ would leave a core file behind.
        const struct rlimit noCore { 0, 0 };
        setrlimit(RLIMIT_CORE, &noCore);
        OutputFile file;
        std::string error;
        const test::Bytes half = test::PatternBytes(100000);
        if (!file.Open(out, false, error) || !file.Write(half, error)) _exit(3);
        const char held = 'h';
        if (write(ready[1], &held, 1) != 1) _exit(4);
        for (;;) pause();
    }
    close(ready[1]);
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1) << "the child did not get to hold its output";
    close(ready[0]);
    const auto during = Entries(dir.path());
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].rfind(".zebpack-", 0), 0u) << during[0];

    ASSERT_EQ(kill(child, GetParam()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), GetParam());
    EXPECT_TRUE(Entries(dir.path()).empty()) << Entries(dir.path())[0];
}

INSTANTIATE_TEST_SUITE_P(Signals, PackOutputFileSignalTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT), [](const auto& info) {
                             return std::string(info.param == SIGINT    ? "Interrupt"
                                                : info.param == SIGTERM ? "Terminate"
                                                : info.param == SIGHUP  ? "HangUp"
                                                                        : "Quit");
                         });

TEST(PackOutputFileTest, PutsTheFileInPlaceWholeAndNoTemporaryStays) {
    TempDirectory dir;
    const std::string out = dir / "OUT.ARC";
    const test::Bytes bytes = test::PatternBytes(5000);
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(out, bytes, false, false, error)) << error;
    EXPECT_EQ(test::ReadWholeFile(out), bytes);
    EXPECT_FALSE(WriteFileAtomically(out, bytes, false, false, error));
    EXPECT_EQ(error, "exists already; use --force to replace it");
    ASSERT_TRUE(WriteFileAtomically(out, test::PatternBytes(10), true, false, error)) << error;
    EXPECT_EQ(test::ReadWholeFile(out), test::PatternBytes(10));
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"OUT.ARC"});

    // Dropped unfinished, nothing remains; the program's own handling of signals is back.
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &before), 0);
    {
        OutputFile file;
        ASSERT_TRUE(file.Open(dir / "NEW.ARC", false, error)) << error;
        EXPECT_EQ(Entries(dir.path()).size(), 2u);
    }
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"OUT.ARC"});
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace zeb::pack
