// zebpack with closed standard handles and with a reader of its output that goes away: no file
// it opens takes a standard handle's number, and a write nobody takes fails as one to a full
// disk does, with a message, a non-zero exit, and nothing left behind or said to be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/process.h"

namespace zeb::test {
namespace {

const std::string kZebpack = ZEBPACK_PATH;

std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct ClosedCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<int> closed;
    bool archiveOnInput;  // the archive comes on standard input
    int exitCode;
    const char* error;  // part of what standard error says
};

class ClosedHandleTest : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedHandleTest, NoFileTakesTheHandle) {
    const ClosedCase& c = GetParam();
    TempDirectory dir;
    const Bytes large = PatternBytes(200000, 5);
    const Bytes archive =
        ArchiveBuilder().Stored("A.TXT", ToBytes("alpha")).Stored("B.BIN", large).End().bytes();
    WriteWholeFile(dir / "a.txt", ToBytes("alpha"));
    WriteWholeFile(dir / "IN.ARC", archive);
    std::filesystem::create_directory(dir / "out");
    const auto before = Entries(dir.path());
    ProcessOptions options{dir.path(), "", -1};
    if (c.archiveOnInput) options.input.assign(archive.begin(), archive.end());
    options.closedHandles = c.closed;
    const ProcessResult run = RunProcess(kZebpack, c.arguments, options);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
    EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("bytes written"), std::string::npos) << run.errors;
    EXPECT_EQ(Entries(dir.path()), before);
    if (c.exitCode == 0) {
        // Extracted from the archive as it came, nothing of the console's in it.
        EXPECT_EQ(Entries(dir / "out"), (std::vector<std::string>{"A.TXT", "B.BIN"}));
        EXPECT_EQ(ReadWholeFile(dir / "out/A.TXT"), ToBytes("alpha"));
        EXPECT_EQ(ReadWholeFile(dir / "out/B.BIN"), large);
    } else {
        EXPECT_TRUE(Entries(dir / "out").empty());
    }
}

const char kOutputClosed[] = "standard output is closed, or nothing reads it any more";
const char kInputClosed[] = "standard input: is closed";

INSTANTIATE_TEST_SUITE_P(
    Zebpack, ClosedHandleTest,
    ::testing::Values(
        ClosedCase{
            "ArchiveToClosedOutput", {"archive", "-", "a.txt"}, {1}, false, 2, kOutputClosed},
        ClosedCase{"MakeReportToClosedOutput",
                   {"make", "out/OUT.EXE", "a.txt"},
                   {1},
                   false,
                   2,
                   kOutputClosed},
        ClosedCase{"ListToClosedOutput", {"list", "IN.ARC"}, {1}, false, 1, kOutputClosed},
        ClosedCase{"ExtractWithOutputClosed", {"x", "-", "out"}, {1}, true, 0, ""},
        ClosedCase{"ExtractWithInputClosed", {"x", "-", "out"}, {0}, false, 2, kInputClosed},
        ClosedCase{"ListWithInputClosed", {"list", "-"}, {0}, false, 2, kInputClosed},
        ClosedCase{"TestWithInputClosed", {"test", "-"}, {0}, false, 2, kInputClosed}),
    [](const ::testing::TestParamInfo<ClosedCase>& info) { return std::string(info.param.name); });

// A reader that takes the first line and goes, as `head -1` does: the report fails at the next
// write, the run stops, and the temporary output goes with it. The report is far longer than a
// pipe holds, so the tool is still writing when the reader goes, however fast either runs.
TEST(ReaderGoesAway, MakeStopsAndLeavesNothing) {
    TempDirectory dir;
    std::vector<std::string> arguments = {"make", "-m", "stored", "OUT.EXE"};
    for (int i = 0; i < 4000; ++i) {
        arguments.push_back("f" + std::to_string(i) + ".txt");
        WriteWholeFile(dir / arguments.back(), ToBytes("member " + std::to_string(i)));
    }
    const auto before = Entries(dir.path());
    int output[2], errors[2];
    ASSERT_EQ(pipe(output), 0);
    ASSERT_EQ(pipe(errors), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As a program started from a shell, whatever the test runner ignores.
        signal(SIGPIPE, SIG_DFL);
        dup2(output[1], 1);
        dup2(errors[1], 2);
        for (const int fd : {output[0], output[1], errors[0], errors[1]}) close(fd);
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        std::vector<char*> argv = {const_cast<char*>(kZebpack.c_str())};
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(kZebpack.c_str(), argv.data());
        _exit(127);
    }
    close(output[1]);
    close(errors[1]);
    std::string firstLine;
    char c = 0;
    while (firstLine.find('\n') == std::string::npos && read(output[0], &c, 1) == 1) firstLine += c;
    close(output[0]);
    std::string said;
    char buffer[4096];
    for (ssize_t got; (got = read(errors[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(got));
    }
    close(errors[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_NE(firstLine.find("F0.TXT"), std::string::npos) << firstLine;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 2) << said;
    EXPECT_NE(said.find(std::string(kOutputClosed) + "; nothing written"), std::string::npos)
        << said;
    EXPECT_EQ(Entries(dir.path()), before);
}

}  // namespace
}  // namespace zeb::test
