// The host layer against the real file system, console and terminal, in a fresh temporary
// directory per test. Behaviours that end the process run in a forked child.
#include "platform/posix/posix_host.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/process.h"

namespace zeb {
namespace {

namespace fs = std::filesystem;
using test::RunInChild;

// DOS counts memory in 16-byte paragraphs, so this is 64 KiB. The memory test asks for the full
// conventional size instead.
constexpr uint32_t kTestArena = 4096;  // paragraphs

// A writable array, because argv holds char* and a string literal would not convert to that. The
// table below ends in a null pointer that the argument count of 1 leaves out.
char gProgramName[] = "zeb";
char* gNoArguments[] = {gProgramName, nullptr};

// Replaces the whole content. The stream's destructor closes the file on return, so the bytes are
// in place before the next call of the host layer looks at it.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Reopens the file on every call, so it sees what has reached the file by then. A missing file
// reads as an empty string, which is why tests that care about the difference also call
// EntryExists.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Uses lstat, which does not follow links: a dangling link counts as an entry here, although
// opening it would fail.
bool EntryExists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Points a standard descriptor at another file for the life of the object.
class Redirect {
  public:
    // The initialiser duplicates the old target before the body replaces it; in the other order
    // the original would already be lost. The source descriptor still belongs to the caller, who
    // may close it at once.
    Redirect(int target, int source) : target_(target), saved_(dup(target)) {
        dup2(source, target);
    }
    ~Redirect() {
        // Putting the original back also closes the duplicate of the source that sat on the target
        // number. The saved copy is then closed so that no descriptor is left over.
        dup2(saved_, target_);
        close(saved_);
    }
    // A copy would restore the target a second time and close the saved descriptor twice.
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

  private:
    int target_;
    int saved_;
};

// A file that stands in for standard output; its contents can be read back at any time.
// Checks are made after the redirection ends, so that failures show on the real output.
class OutputFile {
  public:
    // The name is relative, so the object has to be made while the test's temporary directory is
    // current, and that directory has to stay current for Text() to find the file again.
    OutputFile() : fd_(open("console.out", O_RDWR | O_CREAT | O_TRUNC, 0644)) {}
    ~OutputFile() { close(fd_); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    int fd() const { return fd_; }
    // Reads by name through a separate stream, so the write offset of fd_ does not move and the
    // output under test goes on where it was.
    std::string Text() const { return ReadBytes("console.out"); }

  private:
    int fd_;
};

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// directory and can use short relative names for its files.
class HostDosTest : public ::testing::Test {
  protected:
    // The same small tree for every test that needs one.
    static void MakeTree() {
        // The lengths matter to the existence tests, which expect 5 bytes for file.txt, 4 for
        // ro.txt and 5 for dir/inner.txt.
        WriteBytes("file.txt", "hello");
        WriteBytes("ro.txt", "keep");
        // Done after the content is written, since an ordinary user could not open a file of mode
        // 0444 for writing.
        chmod("ro.txt", 0444);
        fs::create_directory("dir");
        WriteBytes("dir/inner.txt", "inner");
    }

    // Has to stay above directory_, whose initialiser calls it: members are built in the order of
    // their declaration.
    zeb::test::CurrentTempDirectory scratch_;
    std::string directory_ = scratch_.path();
};

// --- Error mapping ---------------------------------------------------------------------------

enum class Service { Open, Create, Delete, Find };

// One call and the DOS code it must give, where 0 means success. The access mode is used by Open
// cases alone. The label becomes part of the test's name, so it may hold nothing but letters and
// digits and must be unique in its table. The path is a std::string because one case builds a name
// of 300 letters.
struct ErrorCase {
    const char* label;
    Service service;
    std::string path;
    uint8_t access;
    uint16_t expected;
};

class HostDosErrorTest : public HostDosTest, public ::testing::WithParamInterface<ErrorCase> {};

// Each case starts from a fresh tree, makes one call through a new host layer and compares the
// code. Afterwards it checks the files that no case may change.
TEST_P(HostDosErrorTest, MapsHostOutcomeToDosCode) {
    MakeTree();
    const ErrorCase& c = GetParam();
    HostDos dos(1, gNoArguments, kTestArena);
    uint8_t area[kDosFindAreaSize];
    // Set for every case, though FindFirstFile alone puts its result there.
    dos.SetDiskTransferAddress(area);
    uint16_t error = 0;
    switch (c.service) {
        case Service::Open: {
            const DosResult result = dos.OpenFile(c.path.c_str(), c.access);
            error = result.error;
            // The value is a handle only when the error is 0. Closing it also shows that a
            // successful call gave out a live entry of the table.
            if (error == 0) {
                EXPECT_EQ(dos.CloseFile(result.value), 0);
            }
            break;
        }
        case Service::Create: {
            const DosResult result = dos.CreateFile(c.path.c_str(), 0);
            error = result.error;
            if (error == 0) {
                EXPECT_EQ(dos.CloseFile(result.value), 0);
            }
            break;
        }
        case Service::Delete:
            error = dos.DeleteFile(c.path.c_str());
            break;
        case Service::Find:
            error = dos.FindFirstFile(c.path.c_str(), 7);
            break;
    }
    EXPECT_EQ(error, c.expected);
    // Whatever was refused, the read-only file and the directory stay as they were.
    EXPECT_EQ(ReadBytes("ro.txt"), "keep");
    // dir/inner.txt is left out of these checks, because the DeleteExisting case removes it.
    EXPECT_EQ(ReadBytes("file.txt"), "hello");
    EXPECT_TRUE(fs::is_directory("dir"));
}

// Drive C in either case, or no drive, means the host's own tree, and both slashes separate names.
// A missing last name gives file not found on opening, while a missing or non-directory part
// before it gives path not found. The 300-letter name is longer than the 255 bytes Linux file
// systems usually allow. Opening the running executable for writing fails on Linux with ETXTBSY,
// which must come out as access denied.
INSTANTIATE_TEST_SUITE_P(
    HostDos, HostDosErrorTest,
    ::testing::ValuesIn(std::vector<ErrorCase>{
        {"OpenExisting", Service::Open, "file.txt", kDosAccessReadWrite, 0},
        {"OpenOnDriveCWithBackslash", Service::Open, "C:dir\\inner.txt", kDosAccessReadWrite, 0},
        {"OpenLowerCaseDrive", Service::Open, "c:dir/inner.txt", kDosAccessRead, 0},
        {"OpenWithSharingBits", Service::Open, "file.txt", 0x40 | kDosAccessReadWrite, 0},
        {"OpenMissing", Service::Open, "missing.txt", kDosAccessRead, kDosFileNotFound},
        {"OpenNameInMissingDirectory", Service::Open, "nodir\\x.txt", kDosAccessRead,
         kDosPathNotFound},
        {"OpenThroughAFile", Service::Open, "file.txt/x", kDosAccessRead, kDosPathNotFound},
        {"OpenNameTooLong", Service::Open, std::string(300, 'a'), kDosAccessRead, kDosPathNotFound},
        {"OpenDirectoryForRead", Service::Open, "dir", kDosAccessRead, kDosAccessDenied},
        {"OpenDirectoryForReadWrite", Service::Open, "dir", kDosAccessReadWrite, kDosAccessDenied},
        {"OpenReadOnlyForRead", Service::Open, "ro.txt", kDosAccessRead, 0},
        {"OpenReadOnlyForWrite", Service::Open, "ro.txt", kDosAccessWrite, kDosAccessDenied},
        {"OpenReadOnlyForReadWrite", Service::Open, "ro.txt", kDosAccessReadWrite,
         kDosAccessDenied},
        {"OpenRunningProgramForWrite", Service::Open, "/proc/self/exe", kDosAccessWrite,
         kDosAccessDenied},
        {"OpenOtherDrive", Service::Open, "D:file.txt", kDosAccessRead, kDosInvalidDrive},
        {"CreateNew", Service::Create, "new.txt", 0, 0},
        {"CreateInMissingDirectory", Service::Create, "nodir/new.txt", 0, kDosPathNotFound},
        {"CreateThroughAFile", Service::Create, "file.txt/new.txt", 0, kDosPathNotFound},
        {"CreateOverDirectory", Service::Create, "dir", 0, kDosAccessDenied},
        {"CreateOverReadOnly", Service::Create, "ro.txt", 0, kDosAccessDenied},
        {"CreateOtherDrive", Service::Create, "a:new.txt", 0, kDosInvalidDrive},
        {"DeleteExisting", Service::Delete, "dir\\inner.txt", 0, 0},
        {"DeleteMissing", Service::Delete, "missing.txt", 0, kDosFileNotFound},
        {"DeleteInMissingDirectory", Service::Delete, "nodir/x", 0, kDosPathNotFound},
        {"DeleteDirectory", Service::Delete, "dir", 0, kDosAccessDenied},
        {"DeleteReadOnly", Service::Delete, "ro.txt", 0, kDosAccessDenied},
        {"FindOtherDrive", Service::Find, "B:file.txt", 0, kDosInvalidDrive},
    }),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.label); });

// DOS predefines handles 0 to 4 for its standard devices, but the file services here refuse those
// tried. The last handle in the list was valid a moment ago, which shows that closing really
// empties the entry.
TEST_F(HostDosTest, EveryServiceOnAHandleRefusesAnUnknownOne) {
    WriteBytes("file.txt", "hello");
    HostDos dos(1, gNoArguments, kTestArena);
    const DosResult opened = dos.OpenFile("file.txt", kDosAccessReadWrite);
    ASSERT_EQ(opened.error, 0);
    const DosHandle closed = opened.value;
    // Nothing is opened after this, so the number cannot have been given to another file by the
    // time the loop tries it.
    ASSERT_EQ(dos.CloseFile(closed), 0);
    uint8_t byte = 0;
    for (const DosHandle handle :
         {DosHandle{0}, DosHandle{1}, DosHandle{4}, DosHandle{20}, DosHandle{0xFFFF}, closed}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(dos.ReadFile(handle, &byte, 1).error, kDosInvalidHandle);
        EXPECT_EQ(dos.WriteFile(handle, &byte, 1).error, kDosInvalidHandle);
        EXPECT_EQ(dos.MoveFilePointer(handle, kDosSeekFromStart, 0).error, kDosInvalidHandle);
        // 0x21 is the packed date 1 January 1980: month 1 shifted left by 5, plus day 1. The date
        // is valid, so the handle is the one thing left to refuse.
        EXPECT_EQ(dos.SetFileDateTime(handle, 0, 0x21), kDosInvalidHandle);
        EXPECT_EQ(dos.CloseFile(handle), kDosInvalidHandle);
    }
}

TEST_F(HostDosTest, TableOfFifteenFileHandlesThenTooManyOpenFiles) {
    WriteBytes("file.txt", "hello");
    HostDos dos(1, gNoArguments, kTestArena);
    std::vector<DosHandle> handles;
    // Every open takes a new entry even though the file is the same. Handles come out in rising
    // order from kFirstFileHandle, without gaps.
    for (int i = 0; i < HostDos::kFileHandleCount; ++i) {
        const DosResult result = dos.OpenFile("file.txt", kDosAccessRead);
        ASSERT_EQ(result.error, 0);
        EXPECT_EQ(result.value, HostDos::kFirstFileHandle + i);
        handles.push_back(result.value);
    }
    // Open and create both need a free entry, so both fail the same way. For create the check has
    // to come before the file system is touched, or a refused call would leave an empty file
    // behind.
    EXPECT_EQ(dos.OpenFile("file.txt", kDosAccessRead).error, kDosTooManyOpenFiles);
    EXPECT_EQ(dos.CreateFile("new.txt", 0).error, kDosTooManyOpenFiles);
    EXPECT_FALSE(EntryExists("new.txt"));  // refused before anything was made

    // Frees an entry in the middle of the table. With every other entry taken, the next open must
    // get exactly this number back.
    ASSERT_EQ(dos.CloseFile(handles[7]), 0);
    const DosResult again = dos.OpenFile("file.txt", kDosAccessRead);
    EXPECT_EQ(again.error, 0);
    EXPECT_EQ(again.value, handles[7]);
}

// The access asked for at opening is kept per handle, so two handles on one file can have
// different rights and separate positions.
TEST_F(HostDosTest, HandlesKeepToTheirAccess) {
    WriteBytes("file.txt", "hello");
    HostDos dos(1, gNoArguments, kTestArena);
    uint8_t bytes[4] = {'a', 'b', 'c', 'd'};
    const DosHandle reader = dos.OpenFile("file.txt", kDosAccessRead).value;
    const DosHandle writer = dos.OpenFile("file.txt", kDosAccessWrite).value;
    EXPECT_EQ(dos.WriteFile(reader, bytes, 4).error, kDosAccessDenied);
    EXPECT_EQ(dos.ReadFile(writer, bytes, 4).error, kDosAccessDenied);
    // Both refused calls must have changed nothing. Had the read filled the buffer with "hell",
    // this write would put "he" into the file and the result would be "hello" instead of "abllo".
    EXPECT_EQ(dos.WriteFile(writer, bytes, 2).value, 2);
    EXPECT_EQ(ReadBytes("file.txt"), "abllo");
}

TEST_F(HostDosTest, CreateCutsAnExistingFileAndWrites) {
    WriteBytes("file.txt", "a longer old content");
    HostDos dos(1, gNoArguments, kTestArena);
    const DosResult created = dos.CreateFile("file.txt", 0);
    ASSERT_EQ(created.error, 0);
    // The old content is gone as soon as create returns, before any write. The old text is also
    // longer than the new one, so a file that was merely overwritten would still show its tail at
    // the end.
    EXPECT_EQ(ReadBytes("file.txt"), "");
    EXPECT_EQ(dos.WriteFile(created.value, "new", 3).value, 3);
    EXPECT_EQ(dos.CloseFile(created.value), 0);
    EXPECT_EQ(ReadBytes("file.txt"), "new");
}

// A name refused by the file system (FAT refuses "|*?<>\":" with EINVAL) fails that one file,
// as a missing directory does; it is no disk error that would stop the walk.
TEST(HostDosCreateErrorTest, ARefusedNameIsPathNotFound) {
    // Calling the mapping directly covers errors such as EIO and EROFS, which a temporary
    // directory does not produce on demand.
    struct {
        int hostError;
        uint16_t dosError;
    } const kCases[] = {
        {ENOENT, kDosPathNotFound},       {EINVAL, kDosPathNotFound}, {EILSEQ, kDosPathNotFound},
        {ENAMETOOLONG, kDosPathNotFound}, {EACCES, kDosAccessDenied}, {EROFS, kDosAccessDenied},
        {EIO, kDosGeneralFailure},
    };
    for (const auto& c : kCases) EXPECT_EQ(MapCreateError(c.hostError), c.dosError) << c.hostError;
}

// --- Links ------------------------------------------------------------------------------------

TEST_F(HostDosTest, CreateNeverWritesThroughALink) {
    // One link has a target that could be overwritten and the other a target that could be made. A
    // plain open with O_CREAT follows both.
    WriteBytes("target.txt", "keep");
    ASSERT_EQ(symlink("target.txt", "link"), 0);
    ASSERT_EQ(symlink("nowhere.txt", "dangling"), 0);
    HostDos dos(1, gNoArguments, kTestArena);
    EXPECT_EQ(dos.CreateFile("link", 0).error, kDosAccessDenied);
    EXPECT_EQ(dos.CreateFile("dangling", 0).error, kDosAccessDenied);
    EXPECT_EQ(ReadBytes("target.txt"), "keep");
    // Shows that the refusal came before any side effect: following the dangling link would have
    // made this file.
    EXPECT_FALSE(EntryExists("nowhere.txt"));
    EXPECT_TRUE(fs::is_symlink("link"));
}

// --- Existence test ---------------------------------------------------------------------------

struct FindCase {
    // Attribute, size and name are compared only when expected is 0; the failing cases carry zeros
    // and an empty name to fill the fields.
    const char* label;
    const char* path;
    uint16_t expected;
    uint8_t attribute;
    uint32_t size;
    const char* name;
};

class HostDosFindTest : public HostDosTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(HostDosFindTest, FindsFilesAndLinksButNotDirectories) {
    MakeTree();
    ASSERT_EQ(symlink("file.txt", "link"), 0);
    ASSERT_EQ(symlink("nowhere.txt", "dangling"), 0);
    const FindCase& c = GetParam();
    HostDos dos(1, gNoArguments, kTestArena);
    // Longer than the service's area and filled with 0xEE, so that a write past kDosFindAreaSize
    // changes the byte checked below.
    uint8_t area[kDosFindAreaSize + 2];
    std::memset(area, 0xEE, sizeof area);
    dos.SetDiskTransferAddress(area);
    EXPECT_EQ(dos.FindFirstFile(c.path, 7), c.expected);
    EXPECT_EQ(area[kDosFindAreaSize], 0xEE);  // nothing beyond the 43 bytes
    if (c.expected != 0) return;
    EXPECT_EQ(area[21], c.attribute);
    // The size is stored low byte first. The last byte is widened before the shift because a value
    // of 0x80 or more shifted by 24 would not fit in an int.
    const uint32_t size = area[26] | area[27] << 8 | area[28] << 16 | uint32_t{area[29]} << 24;
    EXPECT_EQ(size, c.size);
    // Comparing as a C string also requires the layer to end the name with a zero byte. The name
    // comes back without drive or directory.
    EXPECT_STREQ(reinterpret_cast<const char*>(area + 30), c.name);
}

// A link is reported as itself and not as its target. Its size is the length of the link text: 8
// for "file.txt" and 11 for "nowhere.txt", the latter found although it leads nowhere. Directories
// are reported as not found, since this service looks for files.
INSTANTIATE_TEST_SUITE_P(HostDos, HostDosFindTest,
                         ::testing::ValuesIn(std::vector<FindCase>{
                             {"File", "file.txt", 0, 0, 5, "file.txt"},
                             {"FileInDirectory", "C:dir\\inner.txt", 0, 0, 5, "inner.txt"},
                             {"ReadOnlyFile", "ro.txt", 0, kDosAttrReadOnly, 4, "ro.txt"},
                             // Never written through or replaced: read-only.
                             {"LinkToFile", "link", 0, kDosAttrReadOnly, 8, "link"},
                             {"DanglingLink", "dangling", 0, kDosAttrReadOnly, 11, "dangling"},
                             {"Directory", "dir", kDosFileNotFound, 0, 0, ""},
                             {"Missing", "missing.txt", kDosFileNotFound, 0, 0, ""},
                             {"MissingDirectoryPart", "nodir/x.txt", kDosPathNotFound, 0, 0, ""},
                         }),
                         [](const ::testing::TestParamInfo<FindCase>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(HostDosTest, TransferAddressIsTheLayersState) {
    WriteBytes("file.txt", "hello");
    HostDos dos(1, gNoArguments, kTestArena);
    // A new layer already has a transfer area of its own, so a program may search before it sets
    // one.
    uint8_t* initial = dos.GetDiskTransferAddress();
    ASSERT_NE(initial, nullptr);
    uint8_t area[kDosFindAreaSize] = {};
    dos.SetDiskTransferAddress(area);
    EXPECT_EQ(dos.GetDiskTransferAddress(), area);
    EXPECT_EQ(dos.FindFirstFile("file.txt", 7), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(area + 30), "file.txt");
    // Going back to the first address must send the next result there. This shows that the layer
    // looks up the current address at each call.
    dos.SetDiskTransferAddress(initial);
    EXPECT_EQ(dos.FindFirstFile("file.txt", 7), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(initial + 30), "file.txt");
}

// --- Date and time ----------------------------------------------------------------------------

struct StampCase {
    const char* label;
    uint16_t date;
    uint16_t time;
};

// Packs a date as DOS stores it: years since 1980 in the top 7 bits, the month in 4 and the day in
// 5. For 14 February 1993 that is 13 << 9 | 2 << 5 | 14 = 6734, or 0x1A4E. Seven bits of years
// allow 1980 to 2107.
constexpr uint16_t DosDate(int year, int month, int day) {
    return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
// Packs hours in 5 bits, minutes in 6 and seconds in units of two. 8:15:30 gives 8 << 11 | 15 << 5
// | 15 = 16879, or 0x41EF. An odd second would be rounded down, so the cases below use even ones.
constexpr uint16_t DosTime(int hours, int minutes, int seconds) {
    return static_cast<uint16_t>(hours << 11 | minutes << 5 | seconds / 2);
}

class HostDosStampTest : public HostDosTest, public ::testing::WithParamInterface<StampCase> {
  protected:
    // A zone with summer time, given as a rule so that no zone database is needed.
    void SetUp() override {
        HostDosTest::SetUp();
        // In this notation CET-1 lies one hour east of UTC. Summer time runs from the last Sunday
        // in March to the last Sunday in October, where it ends at three o'clock.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        // Makes the C library take in the changed variable; localtime_r is not required to look at
        // TZ by itself.
        tzset();
    }
    void TearDown() override {
        keptZone_.Restore();
        HostDosTest::TearDown();
    }
    // Built with the fixture, so it exists before SetUp changes TZ. TearDown calls Restore on it,
    // because the variable belongs to the whole process and would otherwise affect later tests.
    test::KeptZoneVariable keptZone_;
};

TEST_P(HostDosStampTest, DateAndTimeComeBackThroughTheExistenceTest) {
    const StampCase& c = GetParam();
    HostDos dos(1, gNoArguments, kTestArena);
    const DosResult created = dos.CreateFile("stamped.bin", 0);
    ASSERT_EQ(created.error, 0);
    // The byte is written before the stamp is set, so closing the handle afterwards must not
    // replace the stamp with the time of the write.
    EXPECT_EQ(dos.WriteFile(created.value, "x", 1).value, 1);
    // The time comes before the date here, as in the service's parameter order. Both are uint16_t,
    // so swapping them would still compile.
    EXPECT_EQ(dos.SetFileDateTime(created.value, c.time, c.date), 0);
    EXPECT_EQ(dos.CloseFile(created.value), 0);

    uint8_t area[kDosFindAreaSize];
    dos.SetDiskTransferAddress(area);
    ASSERT_EQ(dos.FindFirstFile("stamped.bin", 7), 0);
    // Time and date sit at offsets 22 and 24 of the find area, low byte first.
    EXPECT_EQ(area[22] | area[23] << 8, c.time);
    EXPECT_EQ(area[24] | area[25] << 8, c.date);

    struct stat info;
    ASSERT_EQ(stat("stamped.bin", &info), 0);
    // The host keeps two times where the DOS service has one stamp, and both must be set to it.
    EXPECT_EQ(info.st_atime, info.st_mtime);
    struct tm local;
    ASSERT_NE(localtime_r(&info.st_mtime, &local), nullptr);
    // Reads the hour with the C library and not through the layer. If setting and finding both
    // ignored summer time, their errors would cancel out above, and this check alone would notice.
    EXPECT_EQ(local.tm_hour, c.time >> 11);  // local time, summer time included
}

// The first and last cases are the limits of the packed date. The year 2107 also lies beyond what
// a signed 32-bit count of seconds can hold, which ends in 2038.
INSTANTIATE_TEST_SUITE_P(HostDos, HostDosStampTest,
                         ::testing::ValuesIn(std::vector<StampCase>{
                             {"EarliestDosDate", DosDate(1980, 1, 1), DosTime(0, 0, 0)},
                             {"Winter", DosDate(1993, 2, 14), DosTime(8, 15, 30)},
                             {"SummerTime", DosDate(2024, 7, 15), DosTime(12, 34, 56)},
                             {"LeapDay", DosDate(2000, 2, 29), DosTime(6, 7, 8)},
                             {"LastSecondOfTheCentury", DosDate(1999, 12, 31), DosTime(23, 59, 58)},
                             {"LatestDosDate", DosDate(2107, 12, 31), DosTime(23, 59, 58)},
                         }),
                         [](const ::testing::TestParamInfo<StampCase>& info) {
                             return std::string(info.param.label);
                         });

// The program's own file is the running executable, whatever the current directory holds, or
// the file the host layer was pointed at; it is open for reading only.
TEST_F(HostDosTest, ProgramFileIsTheRunningExecutableOrTheOneNamed) {
    WriteBytes("zeb", "not the program");  // the program's name, in the current directory
    {
        // Without a fourth argument the layer opens the running executable. The file called "zeb"
        // made above must not be taken for it.
        HostDos own(1, gNoArguments, kTestArena);
        const DosResult opened = own.OpenProgramFile();
        ASSERT_EQ(opened.error, 0);
        uint8_t magic[4] = {};
        ASSERT_EQ(own.ReadFile(opened.value, magic, 4).value, 4);
        // The literal is split because a hexadecimal escape takes in every hex digit that follows.
        // Written as one string, the E of ELF would become part of the number.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(magic), 4),
                  "\x7F"
                  "ELF");
        // Seeking to the end returns the file's length, so this compares the whole size and not
        // just the first four bytes.
        EXPECT_EQ(own.MoveFilePointer(opened.value, kDosSeekFromEnd, 0).position,
                  fs::file_size("/proc/self/exe"));
        EXPECT_EQ(own.WriteFile(opened.value, magic, 1).error, kDosAccessDenied);
    }

    MakeTree();
    struct NamedCase {
        const char* path;
        uint16_t error;
    };
    // The path is given to the constructor, but a wrong one is reported by OpenProgramFile, with
    // the same codes an ordinary open gives.
    for (const NamedCase& c :
         {NamedCase{"dir/inner.txt", 0}, NamedCase{"missing", kDosFileNotFound},
          NamedCase{"nodir/x", kDosPathNotFound}, NamedCase{"dir", kDosAccessDenied}}) {
        SCOPED_TRACE(c.path);
        HostDos named(1, gNoArguments, kTestArena, c.path);
        const DosResult result = named.OpenProgramFile();
        EXPECT_EQ(result.error, c.error);
        if (c.error != 0) continue;
        char text[8] = {};
        // Eight bytes are asked for and the file has five. The buffer starts as zeros, so the text
        // is already terminated for the comparison below.
        EXPECT_EQ(named.ReadFile(result.value, text, sizeof text).value, 5);
        EXPECT_STREQ(text, "inner");
    }
}

// --- Reading, seeking and the read-ahead ------------------------------------------------------

TEST_F(HostDosTest, SeekPastTheEndIsAcceptedAndReadsNothing) {
    WriteBytes("file.txt", "0123456789");
    HostDos dos(1, gNoArguments, kTestArena);
    const DosHandle handle = dos.OpenFile("file.txt", kDosAccessReadWrite).value;
    const DosSeekResult moved = dos.MoveFilePointer(handle, kDosSeekFromStart, 100000);
    EXPECT_EQ(moved.error, 0);
    EXPECT_EQ(moved.position, 100000u);
    uint8_t buffer[1024];
    // At the far position a short and a long read both return 0 without an error, and neither
    // moves the pointer, as the next check shows.
    EXPECT_EQ(dos.ReadFile(handle, buffer, 1).value, 0);
    EXPECT_EQ(dos.ReadFile(handle, buffer, sizeof buffer).value, 0);
    EXPECT_EQ(dos.MoveFilePointer(handle, kDosSeekFromCurrent, 0).position, 100000u);
    // Ten bytes less four is position 6, so a read of ten gets the four bytes left and stops at
    // 10.
    EXPECT_EQ(dos.MoveFilePointer(handle, kDosSeekFromEnd, -4).position, 6u);
    EXPECT_EQ(dos.ReadFile(handle, buffer, 10).value, 4);
    // From position 10 a move of -11 would land at -1. Only a target before the start is refused;
    // one past the end is not.
    EXPECT_EQ(dos.MoveFilePointer(handle, kDosSeekFromCurrent, -11).error, kDosInvalidFunction);
}

// A file made anew and then opened by a second handle: what the first writes afterwards must
// reach the second's reads, read-ahead or not; a large read takes the read-ahead first.
TEST_F(HostDosTest, WritesToAMadeFileReachAHandleOpenedLater) {
    HostDos dos(1, gNoArguments, kTestArena);
    // The writer stays open for the whole test, so the data must reach the other handle without a
    // close.
    const DosHandle writer = dos.CreateFile("made.bin", 0).value;
    ASSERT_EQ(dos.WriteFile(writer, "abc", 3).value, 3);
    const DosHandle reader = dos.OpenFile("made.bin", kDosAccessRead).value;
    uint8_t buffer[1024] = {};
    ASSERT_EQ(dos.ReadFile(reader, buffer, 1).value, 1);  // fills the read-ahead
    const std::string more(1000, 'd');
    ASSERT_EQ(dos.WriteFile(writer, more.data(), 1000).value, 1000);
    // Back to the start, so that the next read covers both what was read ahead and what was
    // written since. A read-ahead filled when the file held three bytes cannot supply all 1003.
    dos.MoveFilePointer(reader, kDosSeekFromStart, 0);
    ASSERT_EQ(dos.ReadFile(reader, buffer, sizeof buffer).value, 1003);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 1003), "abc" + more);
    // From position 1 the two-byte read takes "bc". The 600 bytes after it start at position 3 and
    // must therefore all be 'd', without a byte lost or repeated where the buffer ends.
    dos.MoveFilePointer(reader, kDosSeekFromStart, 1);
    ASSERT_EQ(dos.ReadFile(reader, buffer, 2).value, 2);
    ASSERT_EQ(dos.ReadFile(reader, buffer, 600).value, 600);  // partly from the read-ahead
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 600), std::string(600, 'd'));
}

// Two handles on one file, one of them writing, driven by a fixed pseudo-random script and
// compared with a plain model of the file after every step.
TEST_F(HostDosTest, BufferedReadsMatchAPlainModelAcrossSeeksAndWrites) {
    constexpr uint32_t kSize = 20000;
    std::string model(kSize, '\0');
    // A fixed seed makes every run the same, so a failing step number can be reproduced.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range) {
        // Unsigned arithmetic wraps modulo 2^32, which is defined behaviour. The low bits of such
        // a generator repeat quickly, so they are shifted out before the range is applied. The
        // range must not be 0.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    for (char& c : model) c = static_cast<char>(next(256));
    WriteBytes("data.bin", model);

    HostDos dos(1, gNoArguments, kTestArena);
    // Handle 0 reads and writes, handle 1 only reads. What handle 1 may have read ahead goes out
    // of date whenever handle 0 writes there.
    const DosHandle handles[2] = {dos.OpenFile("data.bin", kDosAccessReadWrite).value,
                                  dos.OpenFile("data.bin", kDosAccessRead).value};
    uint32_t positions[2] = {0, 0};
    // Single bytes come up in 4 of 13 draws, which favours reads served from a buffer. The larger
    // counts lie at or next to 512 and 4096, and the largest still fits in the buffer below.
    static constexpr uint16_t kCounts[] = {1, 1, 1, 1, 2, 3, 7, 29, 511, 512, 600, 4095, 4097};
    uint8_t buffer[8192];
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        const int h = static_cast<int>(next(2));
        uint32_t& position = positions[h];
        switch (next(8)) {
            case 0: {  // seek from the start, sometimes past the end
                // Targets run up to 22999, which is past the original end of 20000, so reads and
                // writes there are tried as well.
                const uint32_t target = next(kSize + 3000);
                ASSERT_EQ(
                    dos.MoveFilePointer(handles[h], kDosSeekFromStart, static_cast<int32_t>(target))
                        .position,
                    target);
                position = target;
                break;
            }
            case 1: {  // seek back or forward a little
                const int32_t distance = static_cast<int32_t>(next(9000)) - 4500;
                // The layer refuses a move before the start, so such a draw is skipped. The sum is
                // made in 64 bits because an unsigned 32-bit position would wrap instead of going
                // negative.
                if (static_cast<int64_t>(position) + distance < 0) break;
                position = static_cast<uint32_t>(static_cast<int64_t>(position) + distance);
                ASSERT_EQ(dos.MoveFilePointer(handles[h], kDosSeekFromCurrent, distance).position,
                          position);
                break;
            }
            case 2: {  // tell
                ASSERT_EQ(dos.MoveFilePointer(handles[h], kDosSeekFromCurrent, 0).position,
                          position);
                break;
            }
            case 3: {  // write a little through the writing handle
                // Handle 1 has no write access, so a draw for it does nothing in this step.
                if (h != 0) break;
                const uint16_t count = static_cast<uint16_t>(1 + next(40));
                for (uint16_t i = 0; i < count; ++i) buffer[i] = static_cast<uint8_t>(next(256));
                ASSERT_EQ(dos.WriteFile(handles[0], buffer, count).value, count);
                // A write beyond the end leaves a gap that reads as zeros, and the model is filled
                // in the same way. With 20000 bytes, writing 10 at position 20500 makes the file
                // 20510 long, with 500 zeros in between.
                if (model.size() < position + count) model.resize(position + count, '\0');
                model.replace(position, count, reinterpret_cast<const char*>(buffer), count);
                position += count;
                break;
            }
            // Taken for draws 4 to 7, which is half of the steps.
            default: {  // read
                const uint16_t count = kCounts[next(std::size(kCounts))];
                const DosResult result = dos.ReadFile(handles[h], buffer, count);
                ASSERT_EQ(result.error, 0);
                // The test for a position past the end comes first, as the unsigned subtraction
                // would otherwise wrap to a huge count.
                const uint32_t expected = position >= model.size()
                                              ? 0
                                              : std::min<uint32_t>(count, model.size() - position);
                ASSERT_EQ(result.value, expected);
                ASSERT_EQ(std::memcmp(buffer, model.data() + position, expected), 0);
                // The pointer moves by what was read, which near the end is less than what was
                // asked for.
                position += expected;
            }
        }
    }
    // Asked through the reading handle, so it must know the length the other handle's writes have
    // produced.
    EXPECT_EQ(dos.MoveFilePointer(handles[1], kDosSeekFromEnd, 0).position, model.size());
}

// --- Memory -----------------------------------------------------------------------------------

TEST_F(HostDosTest, MemoryIsConventionalMemoryInParagraphs) {
    HostDos dos(1, gNoArguments, kConventionalParagraphs);
    // At first the program's block holds the memory. Shrinking it to 1024 paragraphs frees the
    // rest for the allocations below.
    EXPECT_EQ(dos.ResizeProgramBlock(1024), 0);
    // The usual DOS way to learn how much is free: ask for more than there can be and take the
    // largest size from the refusal.
    const DosAllocation probe = dos.AllocateMemory(65535);
    EXPECT_EQ(probe.error, kDosNotEnoughMemory);
    EXPECT_EQ(probe.largest, kConventionalParagraphs - 1024);
    const DosAllocation first = dos.AllocateMemory(100);
    // Takes exactly what the first block leaves. The sum fits because no paragraph is spent on a
    // header between blocks, which the address check below also shows.
    const DosAllocation rest = dos.AllocateMemory(probe.largest - 100);
    ASSERT_EQ(first.error, 0);
    ASSERT_EQ(rest.error, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first.block) % kParagraphBytes, 0u);
    EXPECT_EQ(rest.block, first.block + 100 * kParagraphBytes);
    std::memset(rest.block, 0x5A, (probe.largest - 100) * kParagraphBytes);  // all of it is ours
    // Nothing is left, so even one paragraph is refused and the largest free size is 0.
    EXPECT_EQ(dos.AllocateMemory(1).largest, 0);
}

// --- Command tail -----------------------------------------------------------------------------

std::string Repeat(const std::string& piece, int times) {
    std::string joined;
    for (int i = 0; i < times; ++i) joined += piece;
    return joined;
}

struct TailCase {
    const char* label;
    std::vector<std::string> arguments;
    std::string tail;  // without the carriage return
};

class HostDosTailTest : public ::testing::TestWithParam<TailCase> {};

TEST_P(HostDosTailTest, JoinsArgumentsAsDosStoresThem) {
    // A copy, because argv needs writable characters and the parameter is const. The vector must
    // not grow once pointers into its strings have been taken.
    std::vector<std::string> words = GetParam().arguments;
    std::vector<char*> argv = {gProgramName};
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The closing null pointer is in the array but not in the count, hence the 1 taken off.
    HostDos dos(static_cast<int>(argv.size() - 1), argv.data(), kTestArena);
    const uint8_t* tail = dos.CommandTail();
    // The carriage return is part of the comparison, so the tail has to end exactly there. The
    // text starts at the returned pointer, with no length byte in front.
    const std::string expected = GetParam().tail + "\r";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tail), expected.size()), expected);
}

// Each argument is put after one blank, so an empty first argument followed by OUT gives two
// blanks. The text is cut at 126 characters: thirty times " abcde" would be 180, of which 21 whole
// words remain, and the long word keeps 125 letters after its blank. A blank inside a later word
// is passed on, unlike one inside the first.
INSTANTIATE_TEST_SUITE_P(
    HostDos, HostDosTailTest,
    ::testing::ValuesIn(std::vector<TailCase>{
        {"None", {}, ""},
        {"One", {"C:\\OUT"}, " C:\\OUT"},
        {"Several", {"SUB", "more", "words"}, " SUB more words"},
        {"EightBit", {"\xC9\xCD"}, " \xC9\xCD"},
        {"CutAt126", std::vector<std::string>(30, "abcde"), Repeat(" abcde", 30).substr(0, 126)},
        {"LongWordCut", {std::string(200, 'w')}, " " + std::string(125, 'w')},
        {"BlanksAroundTheWord", {"  OUT\t "}, "   OUT\t "},
        {"EmptyFirstArgument", {"", "OUT"}, "  OUT"},
        {"BlankInALaterWord", {"OUT", "my dir"}, " OUT my dir"},
    }),
    [](const ::testing::TestParamInfo<TailCase>& info) { return std::string(info.param.label); });

struct UncarriedCase {
    const char* label;
    std::vector<std::string> arguments;
};

class HostDosUncarriedTailTest : public ::testing::TestWithParam<UncarriedCase> {};

// A tail would split such a word in two, and the program would extract into its first half.
TEST_P(HostDosUncarriedTailTest, GivesNoTailForAFirstWordWithABlankInside) {
    std::vector<std::string> words = GetParam().arguments;
    std::vector<char*> argv = {gProgramName};
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    HostDos dos(static_cast<int>(argv.size() - 1), argv.data(), kTestArena);
    // A null pointer, and not an empty tail, tells the caller that these arguments cannot be
    // passed on. An empty tail is what a call without arguments gets.
    EXPECT_EQ(dos.CommandTail(), nullptr);
}

// Tab, line feed and carriage return count as blanks too. Blanks around the word do not matter,
// only those inside it. Arguments that are empty or all blank are passed over, so in the last case
// "my dir" is still the first word.
INSTANTIATE_TEST_SUITE_P(HostDos, HostDosUncarriedTailTest,
                         ::testing::ValuesIn(std::vector<UncarriedCase>{
                             {"Blank", {"my dir"}},
                             {"Tab", {"my\tdir"}},
                             {"LineFeed", {"my\ndir"}},
                             {"CarriageReturn", {"my\rdir"}},
                             {"AfterLeadingBlanks", {"  my dir  "}},
                             {"AfterAnEmptyArgument", {"", " ", "my dir"}},
                         }),
                         [](const ::testing::TestParamInfo<UncarriedCase>& info) {
                             return std::string(info.param.label);
                         });

// --- Console ----------------------------------------------------------------------------------

struct GlyphCase {
    uint8_t code;
    const char* utf8;
};

class HostDosGlyphTest : public HostDosTest, public ::testing::WithParamInterface<GlyphCase> {};

// The text is read after the inner block has ended. The layer is declared after the redirection
// and so destroyed before it, which means that anything it still holds goes to the file and not to
// the real output.
TEST_P(HostDosGlyphTest, ShowsTheCodePage437Glyph) {
    OutputFile output;
    {
        Redirect console(1, output.fd());
        HostDos dos(1, gNoArguments, kTestArena);
        dos.DisplayOutput(GetParam().code);
    }
    EXPECT_EQ(output.Text(), GetParam().utf8);
}

// The five codes 0x07, 0x08, 0x09, 0x0A and 0x0D keep their effect and pass unchanged. The other
// codes below 0x20 show as glyphs, with 0x00 as a blank.
INSTANTIATE_TEST_SUITE_P(HostDos, HostDosGlyphTest,
                         ::testing::ValuesIn(std::vector<GlyphCase>{
                             {0xB0, "\u2591"},  // the empty cell of the progress bar
                             {0xDB, "\u2588"},  // the full cell
                             {0x41, "A"},
                             {0x7E, "~"},
                             {0x00, " "},
                             {0x07, "\x07"},
                             {0x08, "\x08"},
                             {0x09, "\x09"},
                             {0x0A, "\x0A"},
                             {0x0D, "\x0D"},
                             {0x01, "\u263A"},
                             {0x1B, "\u2190"},  // ESC shows as an arrow, never as a command
                             {0x7F, "\u2302"},
                             {0x80, "\u00C7"},
                             {0x9B, "\u00A2"},
                             {0xC9, "\u2554"},
                             {0xE1, "\u00DF"},
                             {0xFF, "\u00A0"},
                         }),
                         [](const ::testing::TestParamInfo<GlyphCase>& info) {
                             static const char kHex[] = "0123456789ABCDEF";
                             // Names the test after the byte in hex, since the glyph itself may
                             // not appear in a test name. 0xB0 gives 11 and 0, so the name is
                             // CodeB0.
                             return std::string("Code") + kHex[info.param.code >> 4] +
                                    kHex[info.param.code & 15];
                         });

// Decodes UTF-8, failing the test on a malformed sequence.
std::vector<uint32_t> DecodeUtf8(const std::string& text) {
    std::vector<uint32_t> points;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        // The first byte gives the length. Values from 0x80 to 0xBF belong inside a sequence and
        // give 0, which is an error here. Four-byte sequences are not provided for, as no glyph of
        // code page 437 needs one.
        const int length = lead < 0x80 ? 1 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        EXPECT_NE(length, 0) << "at " << i;
        // Stops at a bad or cut-off sequence with the points found so far. The caller then notices
        // through its check of the count.
        if (length == 0 || i + length > text.size()) return points;
        uint32_t point = length == 1 ? lead : length == 2 ? lead & 0x1F : lead & 0x0F;
        for (int k = 1; k < length; ++k) {
            const auto follow = static_cast<uint8_t>(text[i + k]);
            EXPECT_EQ(follow & 0xC0, 0x80) << "at " << i;
            // Each following byte adds six bits. For E2 96 91 the value goes from 2 to 0x96 and
            // then to 0x2591, the light shade.
            point = point << 6 | (follow & 0x3F);
        }
        points.push_back(point);
        i += length;
    }
    return points;
}

TEST_F(HostDosTest, NoByteReachesTheTerminalAsAControlOtherThanTheFive) {
    OutputFile output;
    {
        Redirect console(1, output.fd());
        HostDos dos(1, gNoArguments, kTestArena);
        for (int code = 0; code < 256; ++code) dos.DisplayOutput(static_cast<uint8_t>(code));
    }
    const std::vector<uint32_t> points = DecodeUtf8(output.Text());
    // Every byte must give exactly one character, which is what lets the loop below use the code
    // as an index. It is an assertion because a shorter result would be read past its end.
    ASSERT_EQ(points.size(), 256u);
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        const uint32_t point = points[code];
        const bool kept =
            code == 0x07 || code == 0x08 || code == 0x09 || code == 0x0A || code == 0x0D;
        if (kept) {
            EXPECT_EQ(point, static_cast<uint32_t>(code));
            continue;
        }
        // Covers the controls below 0x20, the delete character 0x7F and the second control range
        // up to 0x9F. 0xA0 is allowed, since byte 0xFF shows as the no-break space.
        EXPECT_FALSE(point < 0x20 || (point >= 0x7F && point < 0xA0)) << "control " << point;
        if (code >= 0x20 && code < 0x7F) {
            EXPECT_EQ(point, static_cast<uint32_t>(code));
        }
    }
}

// Text is seen at once at a line end; a line being drawn waits through a few file services
// (a small member's read, write and commit), then goes out before the next one, so that the bar
// still moves while a large member is expanded.
TEST_F(HostDosTest, OutputIsSeenAtLineEndsAndOnceItWaitedThroughFileServices) {
    WriteBytes("file.txt", "hello");
    OutputFile output;
    std::string afterLine, whileWaiting, afterWaiting, expectedLong;
    {
        Redirect console(1, output.fd());
        HostDos dos(1, gNoArguments, kTestArena);
        for (char c : std::string("Line\r\n")) dos.DisplayOutput(static_cast<uint8_t>(c));
        // Read while the layer is still alive, so the text must have gone out because of the line
        // end and not through the destructor.
        afterLine = output.Text();
        dos.DisplayOutput(0xB0);
        dos.DisplayOutput(0x08);
        const DosHandle handle = dos.OpenFile("file.txt", kDosAccessRead).value;
        // Adding to a waiting line does not start the count again. The open above and the read,
        // seek and commit below make four services, and the read after them is the fifth.
        dos.DisplayOutput(0xDB);
        uint8_t byte;
        dos.ReadFile(handle, &byte, 1);
        dos.MoveFilePointer(handle, kDosSeekFromStart, 0);
        dos.CommitFile(handle);
        whileWaiting = output.Text();
        dos.ReadFile(handle, &byte, 1);
        afterWaiting = output.Text();
        // More than a buffer's worth comes out whole and in order.
        expectedLong = afterWaiting;
        // Each of these glyphs takes three bytes in UTF-8, so this is 30000 bytes without a line
        // end. A break in the middle of a glyph would show in the comparison as well.
        for (int i = 0; i < 10000; ++i) {
            dos.DisplayOutput(0xDB);
            expectedLong += "\u2588";
        }
        dos.DisplayOutput('\n');
        expectedLong += "\n";
    }
    EXPECT_EQ(afterLine, "Line\r\n");
    EXPECT_EQ(whileWaiting, "Line\r\n");
    EXPECT_EQ(afterWaiting, "Line\r\n\u2591\x08\u2588");  // before the fifth service
    EXPECT_EQ(output.Text(), expectedLong);
}

// --- Keys -------------------------------------------------------------------------------------

TEST_F(HostDosTest, KeysFromAPipeAreEchoedUntilInputEnds) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // Three bytes fit in the pipe's buffer, so this does not wait for a reader.
    ASSERT_EQ(write(pipeEnds[1], "y\x1bN", 3), 3);
    // With the writing end closed, input ends after the third byte. If it stayed open, the fourth
    // read would wait forever.
    close(pipeEnds[1]);
    OutputFile output;
    int16_t keys[5];
    std::string afterFirstKey;
    {
        Redirect console(1, output.fd());
        Redirect input(0, pipeEnds[0]);
        // Descriptor 0 now holds a duplicate of the reading end, so this one is no longer needed.
        close(pipeEnds[0]);
        HostDos dos(1, gNoArguments, kTestArena);
        dos.DisplayOutput('?');
        keys[0] = dos.ReadKeyWithEcho();
        // The prompt has no line end and no file service follows it, so reading a key must itself
        // send out what is waiting.
        afterFirstKey = output.Text();
        for (int i = 1; i < 5; ++i) keys[i] = dos.ReadKeyWithEcho();
    }
    EXPECT_EQ(keys[0], 'y');
    EXPECT_EQ(afterFirstKey, "?y");  // the prompt before the wait, the echo right after the key
    // The escape key reaches the program as 0x1B, while its echo is the arrow glyph, as for any
    // output of that byte.
    EXPECT_EQ(keys[1], 0x1B);
    EXPECT_EQ(keys[2], 'N');
    EXPECT_EQ(keys[3], kDosEndOfInput);
    // Asking again after the end gives the same answer and does not wait.
    EXPECT_EQ(keys[4], kDosEndOfInput);
    EXPECT_EQ(output.Text(), "?y\u2190N");  // no echo for the end of input
}

// The master side of a new pseudo-terminal, its other side ready to open; -1 where there is none.
int OpenTerminalMaster() {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    // The other side can be opened only after grantpt and unlockpt; if either fails, the
    // descriptor is closed here. On success the caller owns it.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) return master;
    if (master >= 0) close(master);
    return -1;
}

TEST_F(HostDosTest, AKeyFromATerminalNeedsNoEnterAndLeavesTheTerminalAsItWas) {
    const int master = OpenTerminalMaster();
    if (master < 0) GTEST_SKIP() << "no pseudo-terminal";
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    // If the terminal did not start in line mode, getting a key without Enter would prove nothing.
    ASSERT_TRUE(before.c_lflag & ICANON);
    // The key is already waiting when the layer changes the mode, so the change must keep pending
    // input. TCSAFLUSH, for one, would throw it away.
    ASSERT_EQ(write(master, "k", 1), 1);  // no line end: a line-buffered read would wait forever
    OutputFile output;
    int16_t key;
    {
        Redirect console(1, output.fd());
        Redirect input(0, slave);
        HostDos dos(1, gNoArguments, kTestArena);
        alarm(20);  // a regression ends the test instead of hanging it
        key = dos.ReadKeyWithEcho();
        alarm(0);
    }
    EXPECT_EQ(key, 'k');
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    // Reading single keys commonly involves this setting as well as the flags, so both are
    // compared with their first values.
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(output.Text(), "k");
    close(slave);
    close(master);
}

// Whether the terminal reads keys one at a time, waiting up to ten seconds for it to become so.
bool AwaitKeyMode(int terminal, bool wanted) {
    for (int i = 0; i < 1000; ++i) {
        struct termios now;
        if (tcgetattr(terminal, &now) == 0 && ((now.c_lflag & ICANON) == 0) == wanted) return true;
        usleep(10000);
    }
    return false;
}

// Stopped at the question (Ctrl-Z) and continued (fg), the program finds the terminal as the
// shell left it, line by line; the key still counts without Enter.
TEST_F(HostDosTest, AKeyAfterAStopAndContinueStillNeedsNoEnter) {
    const int master = OpenTerminalMaster();
    if (master < 0) GTEST_SKIP() << "no pseudo-terminal";
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct termios lineMode;
    ASSERT_EQ(tcgetattr(slave, &lineMode), 0);
    OutputFile output;
    // The child gets a copy of all buffered stdio text. Flushing before the fork keeps that text
    // from being written twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(slave, 0);
        dup2(output.fd(), 1);
        HostDos dos(1, gNoArguments, kTestArena);
        // Ends the child if the key never arrives, so the parent's wait cannot last forever.
        alarm(30);
        // _exit runs no destructors, so ReadKeyWithEcho itself must have restored the terminal
        // before it returned. The last check of this test depends on that.
        _exit(dos.ReadKeyWithEcho() == 'k' ? 0 : 1);
    }
    // Makes sure the child is already waiting for the key; stopped any earlier, it would not have
    // changed the terminal yet.
    EXPECT_TRUE(AwaitKeyMode(slave, true));
    // SIGSTOP cannot be caught, so the child has no chance to restore the terminal itself. The
    // parent does that below in the shell's place.
    ASSERT_EQ(kill(child, SIGSTOP), 0);
    int status = 0;
    // Without WUNTRACED the call would report only the child's end and not that it has stopped.
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &lineMode), 0);  // as the shell does for itself
    ASSERT_EQ(kill(child, SIGCONT), 0);
    const bool keyMode = AwaitKeyMode(slave, true);
    EXPECT_TRUE(keyMode) << "the terminal stayed line by line after the program went on";
    // Sent after the wait for key mode, so the key meets a terminal that the continued program has
    // set up again.
    ASSERT_EQ(write(master, "k", 1), 1);
    // A child still stuck in line mode would not get the key, and the wait below would hold up the
    // test until its alarm.
    if (!keyMode) kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(AwaitKeyMode(slave, false)) << "the terminal was not left as it was";
    close(slave);
    close(master);
}

// --- Ends of the process ----------------------------------------------------------------------

TEST_F(HostDosTest, AFullDiskGivesTheShortCount) {
    // The child has its own memory, so its results come back as raw bytes through this pipe. Both
    // ends run the same program and agree on the layout.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const int status = RunInChild([&] {
        // A limit on file size stands in for a full disk. A write that crosses it is cut short,
        // and a further one raises SIGXFSZ, which by default ends the process. It is set in the
        // child so that the test program keeps its own limits.
        const struct rlimit limit = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        HostDos dos(1, gNoArguments, kTestArena);
        const DosResult created = dos.CreateFile("full.bin", 0);
        static uint8_t bytes[4000];
        // Elements in braces are evaluated from left to right, so the large write fills the file
        // before the small one finds no room.
        const DosResult results[3] = {created, dos.WriteFile(created.value, bytes, sizeof bytes),
                                      dos.WriteFile(created.value, bytes, 10)};
        (void)!write(pipeEnds[1], results, sizeof results);
    });
    // Once the parent's copy is closed, a child that died without writing gives end of file below
    // and not an endless wait.
    close(pipeEnds[1]);
    ASSERT_TRUE(WIFEXITED(status)) << "the file size limit killed the child";
    DosResult results[3] = {};
    ASSERT_EQ(read(pipeEnds[0], results, sizeof results), static_cast<ssize_t>(sizeof results));
    close(pipeEnds[0]);
    EXPECT_EQ(results[0].error, 0);
    EXPECT_EQ(results[1].error, 0);
    EXPECT_EQ(results[1].value, 1000);
    // As in DOS, lack of room is no error code: the caller learns of it from a count below what it
    // asked for, here 1000 of 4000 and then 0 of 10.
    EXPECT_EQ(results[2].error, 0);
    EXPECT_EQ(results[2].value, 0);
    EXPECT_EQ(fs::file_size("full.bin"), 1000u);
}

TEST_F(HostDosTest, AnInterruptRemovesTheFileBeingWrittenAndEndsTheProgram) {
    const int status = RunInChild([] {
        HostDos dos(1, gNoArguments, kTestArena);
        const DosHandle done = dos.CreateFile("done.txt", 0).value;
        dos.WriteFile(done, "whole", 5);
        // Closing marks this file as finished, so the interrupt must leave it alone. The next one
        // is still open when the signal comes and must go.
        dos.CloseFile(done);
        const DosHandle member = dos.CreateFile("member.bin", 0).value;
        static uint8_t bytes[3000];
        dos.WriteFile(member, bytes, sizeof bytes);
        raise(SIGTERM);
        _exit(3);  // not reached when the signal ends the program
    });
    // The process has to die from the signal itself and not exit with a code, so that a parent
    // such as a shell can see it was interrupted.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(EntryExists("member.bin"));
    EXPECT_EQ(ReadBytes("done.txt"), "whole");
}

// --- Interruptions in the middle of a step ----------------------------------------------------

// The signal a probe raises inside a step, held back until the step is whole.
int gProbeSignal = 0;
void RaiseProbeSignal() {
    raise(gProbeSignal);
}

// One step of the layer to interrupt, the signal to use and what the directory must hold
// afterwards. The body is a plain function pointer, so its lambdas can capture nothing.
struct WindowCase {
    const char* label;
    int signalNumber;
    // Runs in the child; makes "old.txt" first where it needs one.
    void (*body)(HostDos& dos);
    const char* remains;  // the file left with its content, or nullptr
    const char* content;
};

class HostDosWindowTest : public HostDosTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(HostDosWindowTest, AnInterruptionInsideAStepTakesEffectOnceItIsWhole) {
    const WindowCase& c = GetParam();
    WriteBytes("old.txt", "old");
    const int status = RunInChild([&] {
        // SIGQUIT would by default write a core file; a limit of 0 prevents that.
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        HostDos dos(1, gNoArguments, kTestArena);
        // Has to be set before the body runs, because the probe reads it in the middle of the
        // step.
        gProbeSignal = c.signalNumber;
        c.body(dos);
        _exit(3);  // not reached when the signal ends the program
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << c.label << " status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signalNumber) << c.label;
    EXPECT_FALSE(EntryExists("member.bin")) << c.label;
    EXPECT_FALSE(EntryExists("ZEB00000.TMP")) << c.label;
    // The expectation is on the content, so it tells the old file from one that was replaced.
    if (c.remains != nullptr) {
        EXPECT_EQ(ReadBytes(c.remains), c.content) << c.label;
    }
}

INSTANTIATE_TEST_SUITE_P(HostDos, HostDosWindowTest,
                         ::testing::ValuesIn(std::vector<WindowCase>{
                             {"MakingANewFile", SIGINT,
                              [](HostDos& dos) {
                                  // The probe is set just before the call under test, so it fires
                                  // in that step and in no earlier one.
                                  gCriticalStepProbe = RaiseProbeSignal;
                                  // The file may already exist when the signal is raised. Holding
                                  // the signal back until the step is whole lets the layer know
                                  // about the file and remove it.
                                  dos.CreateNewFile("member.bin", 0);
                              },
                              "old.txt", "old"},
                             {"CuttingAnExistingFile", SIGTERM,
                              [](HostDos& dos) {
                                  gCriticalStepProbe = RaiseProbeSignal;
                                  dos.CreateFile("member.bin", 0);
                              },
                              nullptr, nullptr},
                             {"ClosingAndDeleting", SIGHUP,
                              [](HostDos& dos) {
                                  const DosHandle member = dos.CreateNewFile("member.bin", 0).value;
                                  dos.WriteFile(member, "damaged", 7);
                                  gCriticalStepProbe = RaiseProbeSignal;
                                  // Closes and deletes as one step. A signal taking effect between
                                  // the two would find a file that is no longer open but still
                                  // there.
                                  dos.DiscardFile(member, "member.bin");
                              },
                              "old.txt", "old"},
                             {"PuttingAFileInPlace", SIGTERM,
                              [](HostDos& dos) {
                                  const DosHandle member =
                                      dos.CreateNewFile("ZEB00000.TMP", 0).value;
                                  dos.WriteFile(member, "new", 3);
                                  gCriticalStepProbe = RaiseProbeSignal;
                                  // Once this step is whole, the file belongs in its place: it
                                  // must not be removed as unfinished work, under either name,
                                  // even though its handle is still open. That is why old.txt is
                                  // expected to hold "new".
                                  dos.RenameFile("ZEB00000.TMP", "old.txt");
                              },
                              "old.txt", "new"},
                             {"QuitWhileWriting", SIGQUIT,
                              [](HostDos& dos) {
                                  const DosHandle member = dos.CreateNewFile("member.bin", 0).value;
                                  dos.WriteFile(member, "part", 4);
                                  // No probe here: the signal arrives between two calls, while the
                                  // file is open and only partly written.
                                  raise(SIGQUIT);
                              },
                              "old.txt", "old"},
                         }),
                         [](const ::testing::TestParamInfo<WindowCase>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(HostDosTest, CreateNewRefusesATakenNameAndADirectory) {
    MakeTree();
    HostDos dos(1, gNoArguments, kTestArena);
    EXPECT_EQ(dos.CreateNewFile("file.txt", 0).error, kDosFileExists);
    // Create new reports a taken name as such even when the file is read-only, where CreateFile
    // answers access denied.
    EXPECT_EQ(dos.CreateNewFile("ro.txt", 0).error, kDosFileExists);
    EXPECT_EQ(dos.CreateNewFile("dir", 0).error, kDosAccessDenied);
    EXPECT_EQ(dos.CreateNewFile("nodir/x", 0).error, kDosPathNotFound);
    ASSERT_EQ(symlink("nowhere.txt", "dangling"), 0);
    // The link itself takes the name, although nothing stands behind it, and the call must not
    // make its target.
    EXPECT_EQ(dos.CreateNewFile("dangling", 0).error, kDosFileExists);
    EXPECT_FALSE(EntryExists("nowhere.txt"));
    EXPECT_EQ(ReadBytes("file.txt"), "hello");
}

TEST_F(HostDosTest, RenameReplacesOnlyAPlainWritableFile) {
    MakeTree();
    ASSERT_EQ(symlink("file.txt", "link"), 0);
    // Permissions that differ from those of the other files here, so the check after the rename
    // shows whether they were carried over.
    ASSERT_EQ(chmod("file.txt", 0750), 0);
    HostDos dos(1, gNoArguments, kTestArena);
    const DosHandle made = dos.CreateNewFile("new.txt", 0).value;
    EXPECT_EQ(dos.WriteFile(made, "fresh", 5).value, 5);
    // The host's own rename would replace a read-only file or a link, since it needs write
    // permission on the directory and not on the file. The layer has to look at the target first.
    // After each refusal new.txt is still there for the next attempt.
    EXPECT_EQ(dos.RenameFile("new.txt", "ro.txt"), kDosAccessDenied);
    EXPECT_EQ(dos.RenameFile("new.txt", "link"), kDosAccessDenied);
    EXPECT_EQ(dos.RenameFile("new.txt", "dir"), kDosAccessDenied);
    EXPECT_EQ(dos.RenameFile("missing.txt", "file.txt"), kDosFileNotFound);
    EXPECT_EQ(dos.RenameFile("new.txt", "file.txt"), 0);
    // The handle was open during the rename and must still be valid under the new name.
    EXPECT_EQ(dos.CloseFile(made), 0);
    EXPECT_EQ(ReadBytes("file.txt"), "fresh");
    struct stat info;
    ASSERT_EQ(stat("file.txt", &info), 0);
    // The mask drops the bits for the file type and keeps the permissions.
    EXPECT_EQ(info.st_mode & 07777, 0750u);  // the permissions of the file it replaced
    EXPECT_FALSE(EntryExists("new.txt"));
    EXPECT_EQ(ReadBytes("ro.txt"), "keep");
    EXPECT_TRUE(fs::is_symlink("link"));
}

// The program's own file, by any name or hard link, and any file a handle reads: never cut,
// made anew or replaced while it is read.
TEST_F(HostDosTest, AFileBeingReadIsNeverReplaced) {
    MakeTree();
    WriteBytes("GPL", "the program");
    // A second name for the same file, so comparing names would not be enough to recognise it.
    ASSERT_EQ(link("GPL", "hard"), 0);
    HostDos dos(1, gNoArguments, kTestArena, "GPL");
    const DosResult own = dos.OpenProgramFile();
    ASSERT_EQ(own.error, 0);
    const DosResult read = dos.OpenFile("file.txt", kDosAccessRead);
    ASSERT_EQ(read.error, 0);
    for (const char* name : {"GPL", "hard", "file.txt"}) {
        SCOPED_TRACE(name);
        // Being read takes precedence over being there: the answer is access denied, where a file
        // nobody reads would give file exists.
        EXPECT_EQ(dos.CreateNewFile(name, 0).error, kDosAccessDenied);
        EXPECT_EQ(dos.CreateFile(name, 0).error, kDosAccessDenied);
        const DosResult made = dos.CreateNewFile("ZEB00000.TMP", 0);
        ASSERT_EQ(made.error, 0);
        EXPECT_EQ(dos.RenameFile("ZEB00000.TMP", name), kDosAccessDenied);
        // Closes the handle and deletes the temporary file, so the next round can create the same
        // name again.
        EXPECT_EQ(dos.DiscardFile(made.value, "ZEB00000.TMP"), 0);
    }
    EXPECT_EQ(ReadBytes("GPL"), "the program");
    EXPECT_EQ(ReadBytes("file.txt"), "hello");
    // Once no handle reads it, a file is a file like any other again.
    EXPECT_EQ(dos.CloseFile(read.value), 0);
    // The answer changes as soon as the reading handle is closed, which shows that the handle
    // alone caused the refusals above.
    EXPECT_EQ(dos.CreateNewFile("file.txt", 0).error, kDosFileExists);
}

TEST_F(HostDosTest, TerminateEndsWithTheReturnCodeAfterTheOutput) {
    OutputFile output;
    const int status = RunInChild([&] {
        // Nothing puts the old descriptor back, as the child ends here and the parent's output is
        // not affected.
        dup2(output.fd(), 1);
        HostDos dos(1, gNoArguments, kTestArena);
        dos.DisplayOutput('o');
        dos.DisplayOutput('k');
        // The two letters have no line end and are still waiting, so ending the process must send
        // them out first.
        dos.Terminate(7);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(output.Text(), "ok");
}

}  // namespace
}  // namespace zeb
