// What only the Windows stub does, run under wine: names Windows would take for devices or make
// as other names, names beyond ASCII on the command line, time stamps by the zone's rule, and the
// one library the program needs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "pack/self_extractor.h"
#include "support/archive_builder.h"
#include "support/process.h"
#include "support/stub_under_test.h"

namespace zeb::test {
namespace {

class WindowsHostTest : public ::testing::Test {
  protected:
    void MakeSelfExtractor(const Bytes& archive) {
        std::string error;
        const auto image =
            pack::JoinSelfExtractor(ReadWholeFile(kStubPath), archive, "SETUP.EXE", error);
        ASSERT_TRUE(image.has_value()) << error;
        WriteWholeFile(dir / "SETUP.EXE", *image, 0755);
    }

    ProcessResult Run(const std::vector<std::string>& arguments = {}) {
        return RunStub(dir / "SETUP.EXE", arguments, {dir.path(), "", -1});
    }

    TempDirectory dir;
};

// Each would reach a device (COM1 the machine's serial port) or a file of another name; none is
// made, and the walk goes on.
TEST_F(WindowsHostTest, DeviceNamesAndTrailingDotsAreRefused) {
    const char* const refused[] = {"CON",   "NUL.TXT", "COM1", "lpt9.doc", "AUX",
                                   "PRN.X", "CONIN$",  "A.",   "CONOUT$"};
    ArchiveBuilder builder;
    std::string expected;
    for (const char* name : refused) {
        builder.Stored(name, ToBytes("device"));
        expected += "Could not open " + std::string(name) + "\r\n";
    }
    builder.Stored("COM10", ToBytes("a plain name"));
    builder.Stored("NULL.TXT", ToBytes("a plain name too"));
    MakeSelfExtractor(builder.End().bytes());
    const ProcessResult result = Run();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, expected + Finished("COM10") + Finished("NULL.TXT"));
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 3);  // the program, COM10 and NULL.TXT
    EXPECT_EQ(ReadWholeFile(dir / "COM10"), ToBytes("a plain name"));
}

// The destination goes through code page 437 and back: a name of its characters is reached, and
// one of characters it lacks is refused as a name Windows cannot make, printed as its glyphs.
TEST_F(WindowsHostTest, TheDestinationKeepsItsCodePage437Characters) {
    MakeSelfExtractor(ArchiveBuilder().Stored("A.TXT", ToBytes("a")).End().bytes());
    std::filesystem::create_directory(dir / "Données");
    const ProcessResult reached = Run({"Données"});
    EXPECT_EQ(reached.exitCode, 0) << reached.output;
    EXPECT_EQ(reached.output, Finished("A.TXT"));
    EXPECT_EQ(ReadWholeFile(dir / "Données/A.TXT"), ToBytes("a"));

    std::filesystem::create_directory(dir / "目录");
    const ProcessResult refused = Run({"目录"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.output, "Could not open ??\\A.TXT\r\n");
    EXPECT_FALSE(PathExists(dir / "目录/A.TXT"));
}

// The local moment the DOS words name, by the zone's rule for that date, in zones north and south.
TEST_F(WindowsHostTest, StampsFollowTheZonesRuleForTheDate) {
    const KeptZoneVariable kept;
    constexpr uint16_t kSummer = ((2026 - 1980) << 9) | (7 << 5) | 1;  // 2026-07-01
    constexpr uint16_t kNoon = 12 << 11;
    struct ZoneCase {
        const char* zone;
        time_t summer;  // 2026-07-01 12:00 local, as universal time
        time_t winter;  // 2026-12-20 12:34:56 local
    };
    const ZoneCase cases[] = {
        {"UTC", 1782907200, 1797770096},
        {"Europe/Berlin", 1782907200 - 2 * 3600, 1797770096 - 3600},
        {"America/New_York", 1782907200 + 4 * 3600, 1797770096 + 5 * 3600},
        {"Australia/Sydney", 1782907200 - 10 * 3600, 1797770096 - 11 * 3600},
    };
    for (const ZoneCase& c : cases) {
        SCOPED_TRACE(c.zone);
        if (!PathExists(std::string("/usr/share/zoneinfo/") + c.zone)) {
            GTEST_SKIP() << "no zone database (Debian package tzdata)";
        }
        setenv("TZ", c.zone, 1);
        std::filesystem::remove(dir / "SUMMER.TXT");
        std::filesystem::remove(dir / "WINTER.TXT");
        pack::MemberRecord summer = StoredMember("SUMMER.TXT", ToBytes("s"));
        summer.date = kSummer;
        summer.time = kNoon;
        MakeSelfExtractor(
            ArchiveBuilder().Member(summer).Stored("WINTER.TXT", ToBytes("w")).End().bytes());
        const ProcessResult result = Run();
        ASSERT_EQ(result.exitCode, 0) << result.output;
        struct stat info;
        ASSERT_EQ(stat((dir / "SUMMER.TXT").c_str(), &info), 0);
        EXPECT_EQ(info.st_mtime, c.summer);
        ASSERT_EQ(stat((dir / "WINTER.TXT").c_str(), &info), 0);
        EXPECT_EQ(info.st_mtime, c.winter);
    }
}

// Linked with no C library: the one library named is Windows's own kernel32.
TEST_F(WindowsHostTest, NeedsNoLibraryBeyondKernel32) {
    const std::string objdump = ZEB_MINGW_OBJDUMP;
    if (objdump.empty()) GTEST_SKIP() << "no x86_64-w64-mingw32-objdump to read the program";
    const ProcessResult listed = RunProcess(objdump, {"-p", kStubPath});
    ASSERT_EQ(listed.exitCode, 0) << listed.errors;
    std::string libraries;
    for (std::size_t at = 0; (at = listed.output.find("DLL Name: ", at)) != std::string::npos;) {
        at += 10;
        libraries += listed.output.substr(at, listed.output.find('\n', at) - at) + ";";
    }
    EXPECT_EQ(libraries, "KERNEL32.dll;");
}

}  // namespace
}  // namespace zeb::test
