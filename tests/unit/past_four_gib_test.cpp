// A self-extractor larger than 4 GiB, as a sparse file on the host's file system: DOS file
// positions end at 4 GiB, so the walk and the header search end there too, never going on from
// the start of the file.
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

char gProgramName[] = "zeb";
char* gNoArguments[] = {gProgramName, nullptr};

constexpr uint64_t kFourGiB = uint64_t{1} << 32;
constexpr uint32_t kArchiveOffset = 16;
constexpr uint32_t kHeaderSize = 29;

// A member of method 1, which is skipped without reading its data: the walk reaches far in a
// few steps.
Bytes SkippedMember(const char* name, uint32_t packedSize) {
    Bytes bytes = ArchiveBuilder().Member(test::PackedMember(name, 1, Bytes{}, Bytes{})).bytes();
    for (int i = 0; i < 4; ++i) bytes[15 + i] = static_cast<uint8_t>(packedSize >> (8 * i));
    return bytes;
}

struct FarCase {
    const char* label;
    Bytes atEnd;       // the bytes of the last record the walk reaches
    uint32_t at;       // where they lie
    int skippedCount;  // the members skipped as method 1, the last record among them
};

constexpr uint32_t kLastAt = static_cast<uint32_t>(kFourGiB - 16);

class PastFourGibTest : public ::testing::TestWithParam<FarCase> {
  protected:
    zeb::test::CurrentTempDirectory scratch_;
    std::string directory_ = scratch_.path();
};

TEST_P(PastFourGibTest, TheWalkEndsAt4GiB) {
    const FarCase& c = GetParam();
    const uint32_t last = c.at;
    const uint32_t second = kArchiveOffset + kHeaderSize + 0x7FFFFFFF;
    const uint32_t secondSize = last - second - kHeaderSize;
    // The file begins with what looks like an end-of-archive header, as an executable's own
    // header may hold one: a search that wraps to the start finds it.
    const int fd = open("FAR.EXE", O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    auto put = [&](uint64_t position, const Bytes& bytes) {
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(position)),
                  static_cast<ssize_t>(bytes.size()));
    };
    put(0, {0x1A, 0x00});
    put(kArchiveOffset, SkippedMember("FIRST", 0x7FFFFFFF));
    put(second, SkippedMember("SECOND", secondSize));
    put(last, c.atEnd);
    // Beyond 4 GiB: a valid member, which no DOS file position reaches.
    put(kFourGiB + 64, ArchiveBuilder().Stored("BEYOND", test::ToBytes("x")).End().bytes());
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kFourGiB + 8192)), 0);
    close(fd);

    const int status = test::RunInChild([] {
        alarm(30);  // a walk that went round the file again would never end
        const int out = open("console.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        close(out);
        uint8_t result;
        {
            HostDos dos(1, gNoArguments, kConventionalParagraphs, "FAR.EXE");
            result = RunSelfExtractor(dos, ArchiveLocator{kArchiveOffset, "FAR.EXE"});
        }
        _exit(result);
    });
    ASSERT_TRUE(WIFEXITED(status)) << c.label << ": ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.label;
    std::ifstream in("console.out", std::ios::binary);
    const std::string console((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    std::string expected;
    for (int i = 0; i < c.skippedCount; ++i) expected += "compression type 1 not supported.\r\n";
    expected += "Warning!  Encountered bad archive header!\r\n";
    EXPECT_EQ(console, expected) << c.label;
    EXPECT_FALSE(fs::exists("BEYOND")) << c.label;
}

INSTANTIATE_TEST_SUITE_P(HostDos, PastFourGibTest,
                         ::testing::Values(
                             // A bad record 16 bytes short of 4 GiB: the search runs into 4 GiB.
                             FarCase{"SearchReaches4GiB", {0x00}, kLastAt, 2},
                             // A header that would end past 4 GiB, whose packed size would lead
                             // from a wrapped position back to the first record.
                             FarCase{"HeaderCrosses4GiB",
                                     [] {
                                         Bytes header = SkippedMember("X", 0);
                                         const uint32_t wrappedBack =
                                             kArchiveOffset - (kHeaderSize - 16);
                                         for (int i = 0; i < 4; ++i)
                                             header[15 + i] =
                                                 static_cast<uint8_t>(wrappedBack >> (8 * i));
                                         return header;
                                     }(),
                                     kLastAt, 2},
                             // A member whose data ends at 4 GiB - 1, the last position: the
                             // bad record there has nothing behind it to search.
                             FarCase{"RecordAtLastPosition", SkippedMember("X", 0),
                                     static_cast<uint32_t>(kFourGiB - 1 - kHeaderSize), 3}),
                         [](const ::testing::TestParamInfo<FarCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace zeb
