// The host layer's gathered writes: a file made anew is written in blocks whose space is
// reserved first. Whatever the disk has free, the program must see the very results that
// writing straight through gives: the same console, return code and files. A disk of limited
// size stands in for the host's write calls; the file size limit and the real file system
// check the rest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "decoders/decode_step.h"
#include "platform/posix/posix_host.h"
#include "startup/entry.h"
#include "support/archive_builder.h"
#include "support/fake_program.h"
#include "support/process.h"

namespace zeb {
namespace {

namespace fs = std::filesystem;
using test::ArchiveBuilder;
using test::Bytes;
using test::PatternBytes;
using test::RunInChild;

constexpr uint32_t kBlock = HostDos::kWriteBlockBytes;
// The largest buffer the program writes from at a time.
constexpr uint16_t kBufferBytes = kMaxStepInput;

char gProgramName[] = "zeb";
char* gNoArguments[] = {gProgramName, nullptr};

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A disk with `free` bytes left, counted byte by byte over the files' real contents. Space is
// taken by writes past what a file holds and by reservations; a reservation that does not fit
// takes what is left and fails, as a real one may. `reserveRefused` makes it a file system
// without reservations, which writes everything straight through.
struct LimitedDisk {
    uint64_t free = UINT64_MAX;
    bool reserveRefused = false;
    uint64_t failFrom = UINT64_MAX;  // writes reaching past this position fail, with failWith
    int failWith = EIO;
    uint32_t writes = 0;                  // calls of the write
    std::map<ino_t, uint64_t> allocated;  // by file: the bytes it holds space for
};
LimitedDisk gDisk;

uint64_t& Held(int fd) {
    struct stat info;
    fstat(fd, &info);
    return gDisk.allocated[info.st_ino];
}

uint64_t Take(int fd, uint64_t end) {
    uint64_t& held = Held(fd);
    if (end <= held) return end;
    const uint64_t got = std::min(end - held, gDisk.free);
    gDisk.free -= got;
    held += got;
    return held;
}

int64_t DiskWrite(int fd, const void* bytes, uint32_t count, uint64_t position) {
    ++gDisk.writes;
    if (position + count > gDisk.failFrom) {
        errno = gDisk.failWith;
        return -1;
    }
    const uint64_t reach = Take(fd, position + count);
    if (reach <= position) {
        errno = ENOSPC;
        return -1;
    }
    const auto fits = static_cast<uint32_t>(std::min<uint64_t>(count, reach - position));
    return pwrite(fd, bytes, fits, static_cast<off_t>(position));
}

int DiskReserve(int fd, uint64_t position, uint32_t length) {
    if (gDisk.reserveRefused) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (Take(fd, position + length) < position + length) {
        errno = ENOSPC;
        return -1;
    }
    return 0;
}

int DiskTruncate(int fd, uint64_t length) {
    uint64_t& held = Held(fd);
    if (length < held) {
        gDisk.free += held - length;
        held = length;
    } else {
        Take(fd, length);
    }
    return ftruncate(fd, static_cast<off_t>(length));
}

constexpr HostDiskCalls kLimitedDisk = {DiskWrite, DiskReserve, DiskTruncate};

class HostWritesTest : public ::testing::Test {
  protected:
    void SetUp() override { gDisk = LimitedDisk{}; }

    zeb::test::CurrentTempDirectory scratch_;
    std::string directory_ = scratch_.path();
};

// --- The whole program on a nearly full disk --------------------------------------------------

struct Outcome {
    uint8_t status = 0;
    std::string console;
    std::map<std::string, std::string> files;  // what the run left, but the program itself
    uint64_t spaceUsed = 0;
};

// Runs the self-extractor on `archive` in a fresh directory, on a disk with `free` bytes.
Outcome RunOnDisk(const std::string& name, const Bytes& archive, uint64_t free, bool reserveRefused,
                  uint64_t failFrom = UINT64_MAX, int failWith = EIO) {
    fs::create_directory(name);
    const std::string ownPath = name + "/" + test::kOwnName;
    {
        std::ofstream image(ownPath, std::ios::binary);
        const std::string filler(test::kShippedArchiveOffset, '\xCC');
        image << filler;
        image.write(reinterpret_cast<const char*>(archive.data()),
                    static_cast<std::streamsize>(archive.size()));
    }
    gDisk = LimitedDisk{};
    gDisk.free = free;
    gDisk.reserveRefused = reserveRefused;
    gDisk.failFrom = failFrom;
    gDisk.failWith = failWith;
    Outcome outcome;
    const std::string consolePath = name + ".console";
    {
        const int console = open(consolePath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        std::fflush(stdout);
        const int savedOut = dup(STDOUT_FILENO);
        dup2(console, STDOUT_FILENO);
        close(console);
        const fs::path previous = fs::current_path();
        fs::current_path(name);
        {
            HostDos dos(1, gNoArguments, kConventionalParagraphs, test::kOwnName, &kLimitedDisk);
            outcome.status = RunSelfExtractor(dos);
        }
        fs::current_path(previous);
        dup2(savedOut, STDOUT_FILENO);
        close(savedOut);
    }
    outcome.console = ReadBytes(consolePath);
    for (const auto& entry : fs::directory_iterator(name)) {
        const std::string file = entry.path().filename().string();
        if (file != test::kOwnName) outcome.files[file] = ReadBytes(entry.path().string());
    }
    outcome.spaceUsed = free - gDisk.free;
    return outcome;
}

// A member of every size about the block, on a disk with every free size about the block and
// the buffer: gathered or written straight through, the program reports the same, leaves the
// same files, and a file that was written takes exactly its own size on the disk.
TEST_F(HostWritesTest, AFullDiskShowsAtTheSameWriteAsWritingStraightThrough) {
    const uint64_t sizes[] = {kBlock - 1, kBlock, kBlock + 1, 2 * kBlock + 12345, 3 * kBlock + 777};
    const uint64_t frees[] = {
        1,          kBufferBytes,     kBlock - kBufferBytes,     kBlock - 1,
        kBlock,     kBlock + 1,       kBlock + kBufferBytes + 1, 2 * kBlock - 1,
        2 * kBlock, 2 * kBlock + 1,   2 * kBlock + 12345,        2 * kBlock + 12346,
        3 * kBlock, 3 * kBlock + 777, 3 * kBlock + 778,          UINT32_MAX,
    };
    int run = 0;
    for (const uint64_t size : sizes) {
        const Bytes data = PatternBytes(size, static_cast<uint32_t>(size));
        const Bytes archive =
            ArchiveBuilder().Stored("BIG.BIN", data).Stored("NEXT", {'x'}).End().bytes();
        const std::string expected(data.begin(), data.end());
        for (const uint64_t free : frees) {
            SCOPED_TRACE("member of " + std::to_string(size) + " bytes, " + std::to_string(free) +
                         " bytes free");
            const Outcome straight =
                RunOnDisk("straight" + std::to_string(run), archive, free, true);
            const Outcome gathered =
                RunOnDisk("gathered" + std::to_string(run), archive, free, false);
            ++run;
            EXPECT_EQ(gathered.status, straight.status);
            EXPECT_EQ(gathered.console, straight.console);
            EXPECT_TRUE(gathered.files == straight.files);
            const bool bigFits = free >= size;
            EXPECT_EQ(gathered.status, free > size ? 0 : 7);
            EXPECT_EQ(gathered.files.count("BIG.BIN"), bigFits ? 1u : 0u)
                << "no file of a failed member remains";
            if (bigFits) {
                EXPECT_TRUE(gathered.files.at("BIG.BIN") == expected);
            }
            if (free > size) {
                EXPECT_EQ(gathered.spaceUsed, size + 1) << "every reservation given back";
            } else {
                EXPECT_NE(gathered.console.find("Disk full or write error"), std::string::npos)
                    << gathered.console;
            }
        }
    }
}

// A block the disk refuses although its space was reserved fails the write that sent it out,
// and every later one; the last block goes out when the file is committed, after the last
// write, and a refusal there fails the member too: reported, removed, the walk ended.
TEST_F(HostWritesTest, ABlockRefusedAfterItsReservationFailsTheMember) {
    const Bytes data = PatternBytes(3 * kBlock + 100);
    const Bytes archive =
        ArchiveBuilder().Stored("BIG.BIN", data).Stored("NEXT", {'x'}).End().bytes();
    struct Refusal {
        uint64_t failFrom;
        int failWith;
        const char* report;
    };
    const Refusal refusals[] = {
        {0, EIO, "Disk Error\r\n"},
        {kBlock, EIO, "Disk Error\r\n"},
        {2 * uint64_t{kBlock} + 1, EIO, "Disk Error\r\n"},
        {3 * uint64_t{kBlock}, EIO, "Disk Error\r\n"},  // the last block
        {3 * uint64_t{kBlock} + 99, ENOSPC, "Disk full or write error\r\n"},
    };
    int run = 0;
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.failFrom);
        const Outcome outcome = RunOnDisk("bad" + std::to_string(run++), archive, UINT32_MAX, false,
                                          refusal.failFrom, refusal.failWith);
        EXPECT_EQ(outcome.status, 7);
        EXPECT_TRUE(outcome.files.empty());
        EXPECT_EQ(outcome.console.find("Finished"), std::string::npos) << outcome.console;
        const std::string report = refusal.report;
        EXPECT_EQ(outcome.console.substr(outcome.console.size() - report.size()), report)
            << outcome.console;
    }
}

// A commit sends out the block a file's last writes wait in, so that its bytes are in the file
// before it is stamped or closed; a file written straight through has nothing waiting, and its
// commit costs no write.
TEST_F(HostWritesTest, ACommitSendsOutOnlyAGatheredBlock) {
    for (const uint32_t size : {100u, kBlock, kBlock + kBufferBytes, 2 * kBlock + 5000}) {
        SCOPED_TRACE(size);
        const Bytes data = PatternBytes(size);
        HostDos dos(1, gNoArguments, kConventionalParagraphs, nullptr, &kLimitedDisk);
        const DosHandle handle = dos.CreateFile("committed.bin", 0).value;
        uint32_t waiting = 0;  // a block waits once a write begins in the second block
        for (uint32_t at = 0; at < size; at += kBufferBytes) {
            const auto count = static_cast<uint16_t>(std::min<uint32_t>(kBufferBytes, size - at));
            ASSERT_EQ(dos.WriteFile(handle, data.data() + at, count).value, count);
            if (at >= kBlock) waiting = 1;
        }
        const uint32_t writesBefore = gDisk.writes;
        EXPECT_EQ(dos.CommitFile(handle), 0);
        EXPECT_EQ(gDisk.writes - writesBefore, waiting);
        EXPECT_EQ(ReadBytes("committed.bin"), std::string(data.begin(), data.end()));
        EXPECT_EQ(dos.CommitFile(handle), 0);
        EXPECT_EQ(gDisk.writes - writesBefore, waiting) << "nothing waits any more";
        EXPECT_EQ(dos.CloseFile(handle), 0);
        EXPECT_EQ(dos.CommitFile(handle), kDosInvalidHandle);
        fs::remove("committed.bin");
    }
}

// --- One handle, driven against a plain model ---------------------------------------------

// A file made anew, written in pieces of every size across several blocks, with seeks, reads,
// cuts (a write of nothing), existence tests and a second handle opened on it midway: every
// read and every size shown matches the model at once, and the file matches it at the end.
TEST_F(HostWritesTest, AFileMadeAnewReadsBackAsWrittenAcrossSeeksAndCuts) {
    std::string model;
    uint32_t seed = 99;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    HostDos dos(1, gNoArguments, kConventionalParagraphs);
    const DosHandle handle = dos.CreateFile("made.bin", 0).value;
    uint32_t position = 0;
    static uint8_t buffer[kBufferBytes];
    DosHandle reader = 0;
    for (int step = 0; step < 1000; ++step) {
        SCOPED_TRACE(step);
        const uint32_t action = next(20);
        if (action < 12) {  // mostly writes, large ones most often
            const uint16_t count = static_cast<uint16_t>(
                next(3) == 0 ? 1 + next(300) : kBufferBytes - next(2) * next(kBufferBytes));
            for (uint16_t i = 0; i < count; ++i) buffer[i] = static_cast<uint8_t>(next(256));
            ASSERT_EQ(dos.WriteFile(handle, buffer, count).value, count);
            if (model.size() < position + count) model.resize(position + count, '\0');
            model.replace(position, count, reinterpret_cast<const char*>(buffer), count);
            position += count;
        } else if (action < 14) {  // seek somewhere in the file or a little past it
            const auto size = static_cast<uint32_t>(model.size());
            position = next(2) == 0 ? next(size + 5000) : size - std::min(size, next(200000));
            ASSERT_EQ(dos.MoveFilePointer(handle, kDosSeekFromStart, static_cast<int32_t>(position))
                          .position,
                      position);
        } else if (action < 16) {  // read
            const uint16_t count = static_cast<uint16_t>(1 + next(kBufferBytes));
            const DosResult result = dos.ReadFile(handle, buffer, count);
            ASSERT_EQ(result.error, 0);
            const uint32_t expected =
                position >= model.size()
                    ? 0
                    : std::min<uint32_t>(count, static_cast<uint32_t>(model.size()) - position);
            ASSERT_EQ(result.value, expected);
            ASSERT_EQ(std::memcmp(buffer, model.data() + position, expected), 0);
            position += expected;
        } else if (action == 16) {  // the size from an existence test and from the end
            ASSERT_EQ(dos.FindFirstFile("made.bin", 7), 0);
            const uint8_t* area = dos.GetDiskTransferAddress();
            const uint32_t shown =
                static_cast<uint32_t>(area[26] | area[27] << 8 | area[28] << 16 | area[29] << 24);
            ASSERT_EQ(shown, model.size());
            ASSERT_EQ(dos.MoveFilePointer(handle, kDosSeekFromEnd, 0).position, model.size());
            dos.MoveFilePointer(handle, kDosSeekFromStart, static_cast<int32_t>(position));
        } else if (action == 17 && position + 100000 > model.size()) {  // cut it there
            ASSERT_EQ(dos.WriteFile(handle, buffer, 0).error, 0);
            model.resize(position, '\0');
        } else if (action == 18 && reader == 0 && step > 300) {  // a second handle on it
            reader = dos.OpenFile("made.bin", kDosAccessRead).value;
            ASSERT_NE(reader, 0);
        } else if (action == 19 && reader != 0) {  // which sees every write at once
            const uint32_t at = next(static_cast<uint32_t>(model.size()) + 1);
            dos.MoveFilePointer(reader, kDosSeekFromStart, static_cast<int32_t>(at));
            const DosResult result = dos.ReadFile(reader, buffer, kBufferBytes);
            const uint32_t expected =
                std::min<uint32_t>(kBufferBytes, static_cast<uint32_t>(model.size()) - at);
            ASSERT_EQ(result.value, expected);
            ASSERT_EQ(std::memcmp(buffer, model.data() + at, expected), 0);
        }
    }
    ASSERT_GT(model.size(), 2 * kBlock) << "the script reaches past two blocks";
    EXPECT_EQ(dos.CloseFile(handle), 0);
    EXPECT_TRUE(ReadBytes("made.bin") == model);
}

// --- The real host ----------------------------------------------------------------------------

// A file size limit fails writes that a reservation does not protect: nothing is gathered past
// it, and the short count comes at the write that reaches it.
TEST_F(HostWritesTest, AFileSizeLimitAboutTheBlockGivesTheShortCountWhereItLies) {
    for (const uint64_t limit : {uint64_t{kBlock} - 1, uint64_t{kBlock}, uint64_t{kBlock} + 1,
                                 2 * uint64_t{kBlock} + 100}) {
        SCOPED_TRACE(limit);
        constexpr int kWrites = 40;
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const int status = RunInChild([&] {
            const struct rlimit sizeLimit = {limit, limit};
            setrlimit(RLIMIT_FSIZE, &sizeLimit);
            HostDos dos(1, gNoArguments, kConventionalParagraphs);
            const DosHandle handle = dos.CreateFile("limited.bin", 0).value;
            static uint8_t bytes[kBufferBytes];
            uint16_t counts[kWrites];
            for (uint16_t& count : counts) count = dos.WriteFile(handle, bytes, kBufferBytes).value;
            dos.CloseFile(handle);
            (void)!write(pipeEnds[1], counts, sizeof counts);
        });
        close(pipeEnds[1]);
        ASSERT_TRUE(WIFEXITED(status)) << "the file size limit killed the child";
        uint16_t counts[kWrites] = {};
        ASSERT_EQ(read(pipeEnds[0], counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
        close(pipeEnds[0]);
        uint64_t written = 0;
        for (int i = 0; i < kWrites; ++i) {
            const uint64_t expected = std::min<uint64_t>(kBufferBytes, limit - written);
            ASSERT_EQ(counts[i], expected) << "write " << i;
            written += expected;
        }
        EXPECT_EQ(fs::file_size("limited.bin"), limit);
        fs::remove("limited.bin");
    }
}

// On the real file system a gathered file holds no more disk blocks than the same bytes
// written plainly, and its stamp is the one set last, whatever the trim did before.
TEST_F(HostWritesTest, AGatheredFileTakesTheBlocksOfAPlainOneAndKeepsItsStamp) {
    for (const uint32_t size : {1u, 4097u, kBlock - 1, kBlock + 1, 2 * kBlock + 5000}) {
        SCOPED_TRACE(size);
        const Bytes data = PatternBytes(size);
        {
            std::ofstream plain("plain.bin", std::ios::binary | std::ios::trunc);
            plain.write(reinterpret_cast<const char*>(data.data()), size);
        }
        HostDos dos(1, gNoArguments, kConventionalParagraphs);
        const DosHandle handle = dos.CreateFile("gathered.bin", 0).value;
        for (uint32_t at = 0; at < size; at += kBufferBytes) {
            const auto count = static_cast<uint16_t>(std::min<uint32_t>(kBufferBytes, size - at));
            ASSERT_EQ(dos.WriteFile(handle, data.data() + at, count).value, count);
        }
        // 1 January 2000, 12:00:00.
        const uint16_t date = (20 << 9) | (1 << 5) | 1;
        const uint16_t time = 12 << 11;
        EXPECT_EQ(dos.SetFileDateTime(handle, time, date), 0);
        EXPECT_EQ(dos.CloseFile(handle), 0);
        struct stat gathered;
        struct stat plain;
        ASSERT_EQ(stat("gathered.bin", &gathered), 0);
        ASSERT_EQ(stat("plain.bin", &plain), 0);
        EXPECT_EQ(gathered.st_size, plain.st_size);
        EXPECT_EQ(gathered.st_blocks, plain.st_blocks);
        EXPECT_EQ(ReadBytes("gathered.bin"), std::string(data.begin(), data.end()));
        ASSERT_EQ(dos.FindFirstFile("gathered.bin", 7), 0);
        const uint8_t* area = dos.GetDiskTransferAddress();
        EXPECT_EQ(area[22] | area[23] << 8, time);
        EXPECT_EQ(area[24] | area[25] << 8, date);
        fs::remove("gathered.bin");
    }
}

}  // namespace
}  // namespace zeb
