// The built self-extractor on hosts and archives that do not play along: archives past 2 GiB,
// closed standard descriptors, names the file system refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "archive/member_header.h"
#include "pack/archive_writer.h"
#include "pack/self_extractor.h"
#include "support/archive_builder.h"
#include "support/process.h"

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
    const auto image =
        pack::JoinSelfExtractor(ReadWholeFile(ZEB_STUB_PATH), head, "SETUP.EXE", error);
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

TEST(ArchivePast2GiB, TheRecordBehindASkippedMemberIsFound) {
    TempDirectory dir;
    constexpr uint32_t kPackedSize = 0x7FFFFF00;  // the next record lies past 2 GiB
    const Bytes head = SkippedMember(kPackedSize, kTrap);
    const Bytes tail =
        ArchiveBuilder().Stored("LAST.TXT", ToBytes("the last member")).End().bytes();
    WriteSparseSelfExtractor(dir / "SETUP.EXE", head, kMemberHeaderSize + uint64_t{kPackedSize},
                             tail);
    const ProcessResult result = RunProcess(dir / "SETUP.EXE", {}, {dir.path(), "", -1});
    EXPECT_EQ(result.exitCode, 1);  // the skipped method
    EXPECT_EQ(result.output.substr(0, 35), "compression type 1 not supported.\r\n");
    EXPECT_NE(result.output.find("Expanding LAST.TXT"), std::string::npos) << result.output;
    EXPECT_FALSE(PathExists(dir / "TRAP.TXT"));
    ASSERT_TRUE(PathExists(dir / "LAST.TXT"));
    EXPECT_EQ(ReadWholeFile(dir / "LAST.TXT"), ToBytes("the last member"));
}

TEST(ArchivePast2GiB, APackedSizeThatPointsPast4GiBEndsTheWalk) {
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
    const ProcessResult result = RunProcess(dir / "SETUP.EXE", {}, options);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output.substr(0, 200),
              "compression type 1 not supported.\r\n"
              "compression type 1 not supported.\r\n"
              "Warning!  Encountered bad archive header!\r\n");
}

// --- The destination word ---------------------------------------------------------------------

TEST(DestinationWord, ABlankInsideTheWordIsRefusedNotCut) {
    TempDirectory dir;
    std::string error;
    const auto image = pack::JoinSelfExtractor(
        ReadWholeFile(ZEB_STUB_PATH), ArchiveBuilder().Stored("A.TXT", ToBytes("a")).End().bytes(),
        "SETUP.EXE", error);
    ASSERT_TRUE(image.has_value()) << error;
    WriteWholeFile(dir / "SETUP.EXE", *image, 0755);
    std::filesystem::create_directory(dir / "my");
    std::filesystem::create_directory(dir / "my dir");
    const ProcessResult result = RunProcess(dir / "SETUP.EXE", {"my dir"}, {dir.path(), "", -1});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output,
              "Destination not one word: no blank or control character inside it\r\n");
    EXPECT_FALSE(PathExists(dir / "my/A.TXT"));
    EXPECT_FALSE(PathExists(dir / "my dir/A.TXT"));
}

}  // namespace
}  // namespace zeb::test
