// Two runs of the self-extractor in one directory, on the host's real file system, each in a
// process of its own. Run A is held inside its first write to a member's file while run B
// replaces that file; then A's member fails or A is interrupted. Whatever A does after that,
// B's finished file stays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/posix/posix_host.h"
#include "startup/archive_locator.h"
#include "startup/entry.h"
#include "support/archive_builder.h"
#include "support/process.h"

namespace zeb {
namespace {

namespace fs = std::filesystem;
using test::ArchiveBuilder;
using test::Bytes;
using test::ToBytes;

char gProgramName[] = "zeb";
char* gNoArguments[] = {gProgramName, nullptr};

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteProgram(const std::string& path, const Bytes& archive) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(archive.data()),
              static_cast<std::streamsize>(archive.size()));
}

// A run's first write tells the test through `gHeldWrite` that it has begun and waits for a
// byte on `gGoAhead` before it writes. With `gHoldAtTheName`, the run is held once more where
// it has found its own file at the name and is about to remove it.
int gHeldWrite = -1;
int gGoAhead = -1;
bool gHeld = false;
bool gHoldAtTheName = false;

void Hold(char mark) {
    (void)!write(gHeldWrite, &mark, 1);
    char go = 0;
    (void)!read(gGoAhead, &go, 1);
}

void HoldAtTheName() {
    Hold('n');
}

int64_t HeldWrite(int fd, const void* bytes, uint32_t count, uint64_t position) {
    if (!gHeld) {
        gHeld = true;
        Hold('h');
        if (gHoldAtTheName) gCriticalStepProbe = HoldAtTheName;
    }
    return pwrite(fd, bytes, count, static_cast<off_t>(position));
}

// A run held by HeldWrite, and the two ends through which the test waits for it and lets it go.
struct HeldRun {
    pid_t pid = -1;
    int held = -1;
    int go = -1;

    void Start(const std::string& program, const std::string& console, uint8_t answer);
    char WaitUntilHeld() const {
        char mark = 0;
        return read(held, &mark, 1) == 1 ? mark : 0;
    }
    void Release() const {
        const char goAhead = 'g';
        (void)!write(go, &goAhead, 1);
    }
};

int HostReserve(int fd, uint64_t position, uint32_t length) {
    return fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(position),
                     static_cast<off_t>(length));
}

int HostTruncate(int fd, uint64_t length) {
    return ftruncate(fd, static_cast<off_t>(length));
}

constexpr HostDiskCalls kHeldDisk = {HeldWrite, HostReserve, HostTruncate};

// Runs the self-extractor whose file is `program` in a child, its console into `console`.
// `disk` replaces the host's writes; `answer` answers the question. Gives the child's id.
pid_t StartRun(const std::string& program, const std::string& console, const HostDiskCalls* disk,
               uint8_t answer) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child != 0) return child;
    const int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    close(out);
    uint8_t status;
    {
        HostDos dos(1, gNoArguments, kConventionalParagraphs, program.c_str(), disk, answer);
        status = RunSelfExtractor(dos, ArchiveLocator{0, "ZEB.EXE"});
    }
    _exit(status);
}

void HeldRun::Start(const std::string& program, const std::string& console, uint8_t answer) {
    int heldEnds[2];
    int goEnds[2];
    if (pipe(heldEnds) != 0 || pipe(goEnds) != 0) return;
    gHeldWrite = heldEnds[1];
    gGoAhead = goEnds[0];
    pid = StartRun(program, console, &kHeldDisk, answer);
    close(heldEnds[1]);
    close(goEnds[0]);
    held = heldEnds[0];
    go = goEnds[1];
}

// True once `pid` waits for a lock of a file (a line "N: -> FLOCK ..." of its in /proc/locks).
bool WaitsForALock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    const std::string waiter = " " + std::to_string(pid) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos && line.find(waiter) != std::string::npos)
            return true;
    }
    return false;
}

int WaitFor(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

struct SecondRunCase {
    const char* label;
    int signalNumber;  // ends run A while it is held; 0: A goes on and its member fails
};

class TwoRunsTest : public ::testing::Test {
  protected:
    zeb::test::CurrentTempDirectory scratch_;
    std::string directory_ = scratch_.path();
};

class SecondRunTest : public TwoRunsTest, public ::testing::WithParamInterface<SecondRunCase> {};

TEST_P(SecondRunTest, AFailedRunLeavesTheFileThatAnotherRunPutInPlace) {
    const SecondRunCase& c = GetParam();
    // A's member is damaged: its CRC is that of other bytes.
    WriteProgram("A.EXE", ArchiveBuilder()
                              .Member(test::PackedMember("F.BIN", 2, ToBytes("damaged bytes"),
                                                         ToBytes("the bytes it had")))
                              .End()
                              .bytes());
    WriteProgram("B.EXE", ArchiveBuilder().Stored("F.BIN", ToBytes("B's file")).End().bytes());

    int held[2];
    int go[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(go), 0);
    gHeldWrite = held[1];
    gGoAhead = go[0];
    const pid_t runA = StartRun("A.EXE", "A.out", &kHeldDisk, 0);
    close(held[1]);
    close(go[0]);
    char mark = 0;
    ASSERT_EQ(read(held[0], &mark, 1), 1) << "run A never wrote its member";
    close(held[0]);

    // B finds A's F.BIN, is told yes, and puts its own in place.
    const int statusB = WaitFor(StartRun("B.EXE", "B.out", nullptr, 'y'));
    ASSERT_TRUE(WIFEXITED(statusB));
    EXPECT_EQ(WEXITSTATUS(statusB), 0) << ReadBytes("B.out");
    ASSERT_EQ(ReadBytes("F.BIN"), "B's file");

    if (c.signalNumber != 0) {
        kill(runA, c.signalNumber);
    } else {
        const char goAhead = 'g';
        (void)!write(go[1], &goAhead, 1);
    }
    close(go[1]);
    const int statusA = WaitFor(runA);
    if (c.signalNumber != 0) {
        ASSERT_TRUE(WIFSIGNALED(statusA)) << c.label;
        EXPECT_EQ(WTERMSIG(statusA), c.signalNumber);
    } else {
        ASSERT_TRUE(WIFEXITED(statusA));
        EXPECT_EQ(WEXITSTATUS(statusA), 1);
        EXPECT_NE(ReadBytes("A.out").find("CRC mismatch, file damaged."), std::string::npos);
    }
    EXPECT_EQ(ReadBytes("F.BIN"), "B's file") << c.label;
}

// The other run's file takes the name at the very moment the failed run has found its own file
// there and is about to remove it: the lock of the directory makes the other run wait until the
// name is free.
TEST_F(TwoRunsTest, AReplacementNeverLandsBetweenTheCheckAndTheRemoval) {
    WriteProgram("A.EXE", ArchiveBuilder()
                              .Member(test::PackedMember("F.BIN", 2, ToBytes("damaged bytes"),
                                                         ToBytes("the bytes it had")))
                              .End()
                              .bytes());
    WriteProgram("B.EXE", ArchiveBuilder().Stored("F.BIN", ToBytes("B's file")).End().bytes());

    gHoldAtTheName = true;
    HeldRun runA;
    runA.Start("A.EXE", "A.out", 0);
    gHoldAtTheName = false;
    ASSERT_EQ(runA.WaitUntilHeld(), 'h') << "run A never wrote its member";
    // B is told yes and writes its file under a name of its own.
    HeldRun runB;
    runB.Start("B.EXE", "B.out", 'y');
    ASSERT_EQ(runB.WaitUntilHeld(), 'h') << "run B never wrote its member";
    // A's member fails; A finds its own file at the name.
    runA.Release();
    ASSERT_EQ(runA.WaitUntilHeld(), 'n') << ReadBytes("A.out");
    // B goes on to put its file in place, and either does so or waits for the lock.
    runB.Release();
    int statusB = 0;
    bool endedB = false;
    for (int tries = 0; tries < 30000 && !endedB && !WaitsForALock(runB.pid); ++tries) {
        endedB = waitpid(runB.pid, &statusB, WNOHANG) == runB.pid;
        if (!endedB) usleep(1000);
    }
    runA.Release();
    const int statusA = WaitFor(runA.pid);
    if (!endedB) statusB = WaitFor(runB.pid);
    ASSERT_TRUE(WIFEXITED(statusA));
    EXPECT_EQ(WEXITSTATUS(statusA), 1) << ReadBytes("A.out");
    ASSERT_TRUE(WIFEXITED(statusB));
    EXPECT_EQ(WEXITSTATUS(statusB), 0) << ReadBytes("B.out");
    EXPECT_EQ(ReadBytes("F.BIN"), "B's file");
    EXPECT_FALSE(fs::exists("ZEB00000.TMP"));
    for (const HeldRun* run : {&runA, &runB}) {
        close(run->held);
        close(run->go);
    }
}

INSTANTIATE_TEST_SUITE_P(HostDos, SecondRunTest,
                         ::testing::Values(SecondRunCase{"TheMemberFails", 0},
                                           SecondRunCase{"Interrupted", SIGTERM},
                                           SecondRunCase{"HungUp", SIGHUP}),
                         [](const ::testing::TestParamInfo<SecondRunCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace zeb
