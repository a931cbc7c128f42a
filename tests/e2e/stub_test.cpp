// The built self-extractor as a process: real files, real time stamps, the console as the user
// sees it, and the return code.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "pack/program_image.h"
#include "pack/self_extractor.h"
#include "support/archive_builder.h"
#include "support/process.h"
#include "support/stub_under_test.h"

namespace zeb::test {
namespace {

// The modification time that the DOS stamp stands for, in local time.
time_t StampTime(uint16_t date, uint16_t time) {
    std::tm parts{};
    // The year field counts from 1980 and tm_year from 1900: a field of 20 becomes 100, the year
    // 2000.
    parts.tm_year = (date >> 9) + 80;
    // The stamp counts months from 1, tm_mon from 0.
    parts.tm_mon = ((date >> 5) & 15) - 1;
    parts.tm_mday = date & 31;
    // The time packs five bits of hours, six of minutes and five of two-second steps: 0x6B5D gives
    // 13, 26 and 29, which is 13:26:58.
    parts.tm_hour = time >> 11;
    parts.tm_min = (time >> 5) & 63;
    parts.tm_sec = (time & 31) * 2;
    // Lets mktime find out whether daylight saving time applies. The zero left by the initializer
    // would claim standard time and could shift the result by an hour.
    parts.tm_isdst = -1;
    return mktime(&parts);
}

// A test usually writes dir/SETUP.EXE with MakeSelfExtractor and then starts it with Run. Each
// test has a fixture object of its own, so it begins in a fresh directory.
class StubTest : public ::testing::Test {
  protected:
    // The stub with `archive` joined, recorded under `name`.
    static Bytes MakeImage(const Bytes& archive, const std::string& name = "SETUP.EXE") {
        std::string error;
        const auto image = pack::JoinSelfExtractor(ReadWholeFile(kStubPath), archive, name, error);
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After a
        // failed join the test is marked as failed and goes on with an empty image.
        EXPECT_TRUE(image.has_value()) << error;
        return image.value_or(Bytes{});
    }

    // Joins `archive` to the stub as dir/name and gives the path.
    std::string MakeSelfExtractor(const Bytes& archive, const std::string& name = "SETUP.EXE",
                                  int mode = 0755) {
        // `name` serves twice, as the file's name on disk and as the name recorded in the image.
        // Run starts SETUP.EXE, so a file made under another name has to be started by other
        // means.
        const std::string path = dir / name;
        WriteWholeFile(path, MakeImage(archive, name), mode);
        return path;
    }

    // `input` is all the program can read from the console, and it then meets the end of input.
    // `fileSizeLimit` caps the size of files the program writes; the tests that do not need it
    // leave it at -1.
    ProcessResult Run(const std::vector<std::string>& arguments = {}, const std::string& input = "",
                      int64_t fileSizeLimit = -1) {
        return RunStub(dir / "SETUP.EXE", arguments, {dir.path(), input, fileSizeLimit});
    }

    TempDirectory dir;
};

TEST_F(StubTest, ExtractsStoredMembersWithTheirTimes) {
    const Bytes hello = ToBytes("hello, world\n");
    const Bytes large = PatternBytes(300000);
    MakeSelfExtractor(ArchiveBuilder()
                          .Message("Demo archive")
                          .Stored("EMPTY", {})
                          .Stored("HELLO.TXT", hello)
                          .Stored("LARGE.BIN", large)
                          .End()
                          .bytes());
    const ProcessResult result = Run();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "Demo archive\r\n" + Finished("EMPTY") + Finished("HELLO.TXT") +
                                 Finished("LARGE.BIN"));
    EXPECT_EQ(ReadWholeFile(dir / "EMPTY"), Bytes{});
    EXPECT_EQ(ReadWholeFile(dir / "HELLO.TXT"), hello);
    EXPECT_EQ(ReadWholeFile(dir / "LARGE.BIN"), large);
    if (kStubUnderDosBox) GTEST_SKIP() << "DOSBox 0.74 takes function 57h/01h but sets no time";
    struct stat info;
    ASSERT_EQ(stat((dir / "LARGE.BIN").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, StampTime(kTestDate, kTestTime));
}

TEST_F(StubTest, ExtractsIntoTheDestinationGiven) {
    MakeSelfExtractor(ArchiveBuilder().Stored("A.TXT", ToBytes("a")).End().bytes());
    std::filesystem::create_directory(dir / "OUT");
    const ProcessResult result = Run({"OUT", "ignored"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, Finished("A.TXT"));
    EXPECT_EQ(ReadWholeFile(dir / "OUT/A.TXT"), ToBytes("a"));

    const ProcessResult missing = Run({"NOWHERE"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.output, "Could not open NOWHERE\\A.TXT\r\n");

    if (kStubUnderDosBox)
        GTEST_SKIP() << "DOSBox 0.74 reports a drive that is not mounted as path not found";
    const ProcessResult drive = Run({"D:\\OUT"});
    EXPECT_EQ(drive.exitCode, 7);
    EXPECT_EQ(drive.output, "Invalid drive\r\n");
}

TEST_F(StubTest, AsksBeforeReplacing) {
    MakeSelfExtractor(ArchiveBuilder()
                          .Stored("A.TXT", ToBytes("new a"))
                          .Stored("B.TXT", ToBytes("new b"))
                          .Stored("C.TXT", ToBytes("new c"))
                          .End()
                          .bytes());
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) WriteWholeFile(dir / name, ToBytes("old"));
    // Other keys are echoed and ignored; the input then ends at the third question.
    const ProcessResult result = Run({}, "x?yn");
    EXPECT_EQ(result.exitCode, 0);
    // DOSBox 0.74 echoes no key of function 01h into redirected output.
    const auto echo = [](const std::string& keys) { return kStubUnderDosBox ? "" : keys; };
    EXPECT_EQ(result.output, "A.TXT exists.  Overwrite it? [Y/N]:" + echo("x?y") + "\r\n" +
                                 Finished("A.TXT") + "B.TXT exists.  Overwrite it? [Y/N]:" +
                                 echo("n") + "\r\nC.TXT exists.  Overwrite it? [Y/N]:\r\n");
    EXPECT_EQ(ReadWholeFile(dir / "A.TXT"), ToBytes("new a"));
    EXPECT_EQ(ReadWholeFile(dir / "B.TXT"), ToBytes("old"));
    EXPECT_EQ(ReadWholeFile(dir / "C.TXT"), ToBytes("old"));
}

TEST_F(StubTest, DamageIsReportedAndLeavesNoFile) {
    // The record is made for "original" and then given other data of the same eight bytes in
    // length. The sizes therefore still agree, and only the CRC can tell the difference.
    pack::MemberRecord bad = StoredMember("BAD.TXT", ToBytes("original"));
    bad.packed = ToBytes("damaged!");
    // The two bytes in front begin no header, so the program has to search for the first member.
    // Each later member can be reached only if the trouble before it was passed over correctly.
    MakeSelfExtractor(ArchiveBuilder()
                          .Raw({0x00, 0x01})
                          .Member(bad)
                          .Member(PackedMember("OLD.ARC", 4, ToBytes("xx"), ToBytes("xx")))
                          .Stored("GOOD.TXT", ToBytes("good"))
                          .bytes());  // and no end-of-archive header
    const ProcessResult result = Run();
    EXPECT_EQ(result.exitCode, 1);
    // BAD.TXT fills its bar because all its data is there and the CRC is judged at the end. The
    // member of method 4 is refused before an "Expanding" line is printed.
    EXPECT_EQ(result.output,
              "Warning!  Encountered bad archive header!\r\nSkipped 2 bytes.\r\n"
              "Expanding BAD.TXT " +
                  kEmptyCells + kFullCells +
                  "CRC mismatch, file damaged.\r\n"
                  "compression type 4 not supported.\r\n" +
                  Finished("GOOD.TXT") + "Warning!  Encountered bad archive header!\r\n");
    EXPECT_FALSE(PathExists(dir / "BAD.TXT"));
    EXPECT_FALSE(PathExists(dir / "OLD.ARC"));
    EXPECT_TRUE(PathExists(dir / "GOOD.TXT"));
}

TEST_F(StubTest, FullDiskStopsWithCodeSeven) {
    if (kStubUnderDosBox)
        GTEST_SKIP() << "a file size limit ends DOSBox itself, and its drives have no size to fill";
    MakeSelfExtractor(ArchiveBuilder()
                          .Stored("BIG.BIN", PatternBytes(200000))
                          .Stored("NEXT.TXT", ToBytes("next"))
                          .End()
                          .bytes());
    const ProcessResult result = Run({}, "", 100000);
    EXPECT_EQ(result.exitCode, 7);
    EXPECT_NE(result.output.find("Disk full or write error\r\n"), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("NEXT.TXT"), std::string::npos);
    EXPECT_FALSE(PathExists(dir / "BIG.BIN"));
    EXPECT_FALSE(PathExists(dir / "NEXT.TXT"));
}

// A first word with a dash asks what the program does, and is never taken as a destination.
TEST_F(StubTest, ADashWordGivesTheUsageLineNeverADestination) {
    MakeSelfExtractor(
        ArchiveBuilder().Stored("A.TXT", ToBytes("a")).Stored("B.TXT", ToBytes("b")).End().bytes());
    const std::string usage =
        "Usage: SETUP.EXE [DIR]  extracts its 2 files into the current directory or DIR\r\n";
    for (const char* word : {"--help", "-h", "-?", "/?"}) {
        const ProcessResult result = Run({word});
        EXPECT_EQ(result.exitCode, 0) << word;
        EXPECT_EQ(result.output, usage) << word;
    }
    const ProcessResult other = Run({"-q"});
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_EQ(other.output, usage);
    EXPECT_FALSE(PathExists(dir / "A.TXT"));

    std::filesystem::create_directory(dir / "-q");
    const ProcessResult dashDirectory = Run({"./-q"});
    EXPECT_EQ(dashDirectory.exitCode, 0);
    EXPECT_EQ(dashDirectory.output, Finished("A.TXT") + Finished("B.TXT"));
    EXPECT_EQ(ReadWholeFile(dir / "-q/B.TXT"), ToBytes("b"));
}

// Renamed to one of its members' names and told yes, it still refuses to write that member over
// itself, by that name or through a hard link to it, and extracts the rest.
TEST_F(StubTest, ARenamedSelfExtractorNeverReplacesItself) {
    // DOS starts only a name ending in .EXE, and has no hard links.
    const std::string own = kStubUnderDosBox ? "GPL.EXE" : "GPL";
    ArchiveBuilder archive;
    archive.Stored(own, ToBytes("the licence"));
    if (!kStubUnderDosBox) archive.Stored("HARD", ToBytes("a hard link"));
    const Bytes image = MakeImage(archive.Stored("NEXT", ToBytes("next")).End().bytes());
    WriteWholeFile(dir / own, image, 0755);
    if (!kStubUnderDosBox) {
        ASSERT_EQ(link((dir / own).c_str(), (dir / "HARD").c_str()), 0);
    }
    const ProcessResult result = RunStub(dir / own, {}, {dir.path(), "yyy", -1});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "Could not open " + own + "\r\n" +
                                 (kStubUnderDosBox ? "" : "Could not open HARD\r\n") +
                                 Finished("NEXT"));
    EXPECT_EQ(ReadWholeFile(dir / own), image);
    if (!kStubUnderDosBox) {
        EXPECT_EQ(ReadWholeFile(dir / "HARD"), image);
    }
    EXPECT_EQ(ReadWholeFile(dir / "NEXT"), ToBytes("next"));
}

// Started by any path, under any name or through a link, from a directory that holds another
// self-extractor of the recorded name: it reads its own file and no other.
TEST_F(StubTest, FindsItselfHoweverItIsStarted) {
    const std::string dist = dir / "dist";
    const std::string work = dir / "WORK";
    std::filesystem::create_directory(dist);
    std::filesystem::create_directory(work);
    const Bytes mine =
        MakeImage(ArchiveBuilder().Stored("MINE.TXT", ToBytes("mine")).End().bytes());
    WriteWholeFile(dist + "/SETUP.EXE", mine, 0755);
    WriteWholeFile(dist + "/setup(1).exe", mine, 0755);
    WriteWholeFile(work + "/SETUP.EXE",
                   MakeImage(ArchiveBuilder().Stored("OTHER.TXT", ToBytes("other")).End().bytes()),
                   0755);
    std::filesystem::create_symlink("../dist/SETUP.EXE", work + "/INSTALL");

    struct StartCase {
        const char* label;
        std::string program;
        bool throughShell;  // `program` is a command for the shell
        bool throughLink;   // `program` is a symbolic link
    };
    const StartCase cases[] = {
        {"relative path", "../dist/SETUP.EXE", false, false},
        {"absolute path", dist + "/SETUP.EXE", false, false},
        {"renamed", "../dist/setup(1).exe", false, false},
        {"through a symbolic link", "./INSTALL", false, true},
        {"through PATH", "PATH='" + dist + "'; export PATH; exec SETUP.EXE", true, false},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.label);
        // An emulated program is started by the emulator, never looked up in PATH.
        if (c.throughShell && !kStubRunner.empty()) continue;
        // DOS has no links, and starts only a name that ends in .EXE or .COM.
        if (c.throughLink && kStubUnderDosBox) continue;
        const ProcessOptions options{work, "", -1};
        const ProcessResult result = c.throughShell
                                         ? RunProcess("/bin/sh", {"-c", c.program}, options)
                                         : RunStub(c.program, {}, options);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(result.output, Finished("MINE.TXT"));
        EXPECT_EQ(ReadWholeFile(work + "/MINE.TXT"), ToBytes("mine"));
        EXPECT_FALSE(PathExists(work + "/OTHER.TXT"));
        std::filesystem::remove(work + "/MINE.TXT");
    }

    // The bare stub finds no archive in its own code where the shipped record points.
    const ProcessResult bare = RunStub(kStubPath, {}, {work, "", -1});
    EXPECT_EQ(bare.exitCode, 1);
    EXPECT_EQ(bare.output.rfind("Warning!  Encountered bad archive header!\r\n", 0), 0u)
        << bare.output;
    EXPECT_FALSE(PathExists(work + "/OTHER.TXT"));
}

TEST_F(StubTest, TooLittleMemoryOpensNothing) {
    if (!kStubRunner.empty())
        GTEST_SKIP() << "the program with little memory is built for this machine only";
    std::string error;
    // This stub is a separate build, joined to an ordinary archive, so what differs from the other
    // tests is the program and not the data.
    const auto image = pack::JoinSelfExtractor(
        ReadWholeFile(ZEB_SMALL_MEMORY_STUB_PATH),
        ArchiveBuilder().Stored("A.TXT", ToBytes("a")).End().bytes(), "SETUP.EXE", error);
    ASSERT_TRUE(image.has_value()) << error;
    WriteWholeFile(dir / "SETUP.EXE", *image, 0755);
    const ProcessResult result = Run();
    // Code 2 belongs to this failure, and the message is the whole output: the run ends before the
    // first member is announced.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "Insufficient Memory\r\n");
    EXPECT_FALSE(PathExists(dir / "A.TXT"));
}

// DOS gives some names to its devices, whatever the extension, and takes "?" and "*" as
// wildcards: no member reaches a device or another file through such a name.
TEST_F(StubTest, NoMemberReachesADeviceOrAWildcardsFile) {
    if (!kStubUnderDosBox) GTEST_SKIP() << "only DOS names devices and wildcards in paths";
    WriteWholeFile(dir / "AB.TXT", ToBytes("keep"));
    MakeSelfExtractor(ArchiveBuilder()
                          .Stored("CON", ToBytes("to the screen"))
                          .Stored("NUL.TXT", ToBytes("to nowhere"))
                          .Stored("A?.TXT", ToBytes("over AB.TXT"))
                          .Stored("*.TXT", ToBytes("over every file"))
                          .Stored("OK.TXT", ToBytes("ok"))
                          .End()
                          .bytes());
    const ProcessResult result = Run({}, "yyyy");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output,
              "Could not open CON\r\nCould not open NUL.TXT\r\n"
              "Could not open A?.TXT\r\nCould not open *.TXT\r\n" +
                  Finished("OK.TXT"));
    EXPECT_EQ(ReadWholeFile(dir / "AB.TXT"), ToBytes("keep"));
    EXPECT_EQ(ReadWholeFile(dir / "OK.TXT"), ToBytes("ok"));
}

TEST_F(StubTest, ReadOnlySelfExtractorWorks) {
    // With mode 0555 nobody has the write permission, so the program must open its own file for
    // reading only.
    MakeSelfExtractor(ArchiveBuilder().Stored("A.TXT", ToBytes("a")).End().bytes(), "SETUP.EXE",
                      0555);
    const ProcessResult result = Run();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, Finished("A.TXT"));
}

TEST_F(StubTest, ArchiveTextCannotSendTerminalEscapes) {
    if (kStubUnderDosBox)
        GTEST_SKIP() << "on DOS only the screen gets ESC round the console driver, and a DOSBox "
                        "without a window has no screen to read; redirected output keeps the "
                        "code page 437 bytes as they are";
    MakeSelfExtractor(ArchiveBuilder().Message("\x1B[2Jbell\x07 tab\t\x7F\xB0").End().bytes());
    const ProcessResult result = Run();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "←[2Jbell\x07 tab\t⌂░\r\n");
}

TEST_F(StubTest, NeverWritesThroughASymbolicLink) {
    if (kStubUnderDosBox)
        GTEST_SKIP() << "DOS has no symbolic links; DOSBox follows the host's as it finds them";
    if (kStubUnderWine) GTEST_SKIP() << "wine shows no Unix symbolic link as a reparse point";
    WriteWholeFile(dir / "target", ToBytes("keep"));
    std::filesystem::create_symlink(dir / "target", dir / "A.TXT");
    std::filesystem::create_symlink(dir / "missing", dir / "B.TXT");
    MakeSelfExtractor(ArchiveBuilder()
                          .Stored("A.TXT", ToBytes("evil"))
                          .Stored("B.TXT", ToBytes("evil"))
                          .End()
                          .bytes());
    const ProcessResult result = Run({}, "yy");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output,
              "A.TXT exists.  Overwrite it? [Y/N]:y\r\nCould not open A.TXT\r\n"
              "B.TXT exists.  Overwrite it? [Y/N]:y\r\nCould not open B.TXT\r\n");
    EXPECT_EQ(ReadWholeFile(dir / "target"), ToBytes("keep"));
    EXPECT_FALSE(PathExists(dir / "missing"));
}

// Linked statically: nothing of the machine is needed but the kernel.
TEST_F(StubTest, NeedsNoProgramInterpreterAndNoSharedLibrary) {
    if (!kStubSelfContained) GTEST_SKIP() << "sanitized builds link the host's C library";
    EXPECT_TRUE(pack::IsSelfContained(ReadWholeFile(kStubPath)));
    // And as the system's own tool sees it, where it is installed.
    const ProcessResult readelf = RunProcess("/usr/bin/readelf", {"-d", kStubPath});
    // 127 means that the tool could not be started. The check above has already been made by then,
    // so the test ends without a failure.
    if (readelf.exitCode == 127) return;
    EXPECT_NE(readelf.output.find("There is no dynamic section in this file."), std::string::npos)
        << readelf.output;
}

// A root that holds nothing but the self-extractor and an empty destination: no C library, no
// /proc, no time zone file. Under its recorded name and renamed, it extracts every member.
TEST_F(StubTest, RunsInAnEmptyRoot) {
    if (!kStubSelfContained) GTEST_SKIP() << "sanitized builds link the host's C library";
    if (geteuid() != 0) GTEST_SKIP() << "changing the root needs root";
    const Bytes text = ToBytes("in an empty root\n");
    const Bytes large = PatternBytes(200000);
    const Bytes image =
        MakeImage(ArchiveBuilder().Stored("A.TXT", text).Stored("LARGE.BIN", large).End().bytes());
    // The second name differs from the one recorded in the image, so the program cannot find
    // itself by that record, and here there is no /proc to ask.
    for (const std::string name : {"SETUP.EXE", "setup(1).exe"}) {
        SCOPED_TRACE(name);
        const std::string root = dir / ("root-" + name);
        std::filesystem::create_directories(root + "/OUT");
        WriteWholeFile(root + "/" + name, image, 0755);
        // These paths are meant inside the new root. With an emulator both words stay as its
        // arguments: "/emulator" is started with "/SETUP.EXE" and "OUT".
        std::vector<std::string> command{"/" + name, "OUT"};
        std::string program = command.front();
        if (!kStubRunner.empty()) {
            // The emulator is itself a static program; it comes along into the root.
            WriteWholeFile(root + "/emulator", ReadWholeFile(kStubRunner), 0755);
            program = "/emulator";
        } else {
            // Started directly, the file is the program itself and is passed separately, so only
            // "OUT" may remain in the arguments.
            command.erase(command.begin());
        }
        // The last field is the root to change to, and "/" is the working directory within it,
        // which is why "OUT" names the directory made above.
        const ProcessResult result = RunProcess(program, command, {"/", "", -1, -1, root});
        ASSERT_NE(result.exitCode, 125) << "chroot refused";
        EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
        EXPECT_EQ(result.output, Finished("A.TXT") + Finished("LARGE.BIN"));
        // The test itself stays outside the new root and reads the results by their full path.
        EXPECT_EQ(ReadWholeFile(root + "/OUT/A.TXT"), text);
        EXPECT_EQ(ReadWholeFile(root + "/OUT/LARGE.BIN"), large);
    }
}

}  // namespace
}  // namespace zeb::test
