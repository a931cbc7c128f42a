// The whole program on the test double: what the console shows, which files remain, and the
// return code, for good archives and for every kind of damage the walk must survive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/program_context.h"
#include "decoders/decode_step.h"
#include "pack/lzw_packer.h"
#include "startup/archive_locator.h"
#include "startup/entry.h"
#include "support/archive_builder.h"
#include "support/fake_program.h"
#include "support/test_data.h"

namespace zeb::test {
namespace {

// Printed once where a header was expected and none was valid. In the rows below, a "Skipped N
// bytes." line follows only if the search finds a later header; at the end of the file this line
// stands alone.
const char kBadHeader[] = "Warning!  Encountered bad archive header!\r\n";

// GoogleTest builds a new object for each TEST_F, so every test starts with its own `sfx`. The
// parameterised tests further down are on other classes and create their own FakeProgram in the
// body, after which they set it up from the case.
class WalkTest : public ::testing::Test {
  protected:
    FakeProgram sfx;
};

// An empty member still gives a file and a complete "Finished" line. The large member shows that
// bytes survive being passed through the buffers block by block, with date and time carried over
// from the header.
TEST_F(WalkTest, StoredMembersBecomeFilesWithTheirDateAndTime) {
    const Bytes small = ToBytes("hello, world\n");
    const Bytes large = PatternBytes(200000);  // several input blocks
    sfx.SetArchive(ArchiveBuilder()
                       .Stored("EMPTY", {})
                       .Stored("HELLO.TXT", small)
                       .Stored("LARGE.BIN", large)
                       .End()
                       .bytes());
    EXPECT_EQ(sfx.Run(), 0);
    EXPECT_EQ(sfx.console(),
              FinishedLine("EMPTY") + FinishedLine("HELLO.TXT") + FinishedLine("LARGE.BIN"));
    // A fatal assertion, since the next line dereferences the pointer that File gives for a name;
    // it is null when no such file exists.
    ASSERT_NE(sfx.File("EMPTY"), nullptr);
    EXPECT_TRUE(sfx.File("EMPTY")->bytes.empty());
    EXPECT_EQ(sfx.File("HELLO.TXT")->bytes, small);
    EXPECT_EQ(sfx.File("LARGE.BIN")->bytes, large);
    EXPECT_EQ(sfx.File("LARGE.BIN")->date, kTestDate);
    EXPECT_EQ(sfx.File("LARGE.BIN")->time, kTestTime);
    EXPECT_EQ(sfx.dos().OpenHandleCount(), 1);  // only the archive stays open
    // A run that points the disk transfer area at memory of its own has to put the default one
    // back before it ends.
    EXPECT_EQ(sfx.dos().GetDiskTransferAddress(), sfx.dos().DefaultTransferArea());
}

// An archive with nothing but its end header still goes through the memory plan, so both sizes can
// be read from the global `program` once Run has returned. Nothing is printed for such an archive.
TEST_F(WalkTest, PlentifulMemoryGivesTheLargestBuffers) {
    sfx.SetArchive(ArchiveBuilder().End().bytes());
    EXPECT_EQ(sfx.Run(), 0);
    EXPECT_EQ(program.inputSize, kMaxStepInput);
    EXPECT_EQ(program.outputSize, kMaxStepInput);
    EXPECT_EQ(sfx.console(), "");
}

// A message record may stand before, between or after members and is printed at its place in the
// walk with a line end added. An empty one gives a blank line, and a zero byte ends the text
// early: of the 8 bytes "cut\0here" only "cut" is shown. The explicit length 8 is needed, because
// std::string would otherwise stop at that zero byte itself.
TEST_F(WalkTest, MessageRecordsAreShownAsMet) {
    sfx.SetArchive(ArchiveBuilder()
                       .Message("Welcome")
                       .Message("")
                       .Message("to the archive")
                       .Stored("A", ToBytes("a"))
                       .Message(std::string("cut\0here", 8))
                       .End()
                       .bytes());
    EXPECT_EQ(sfx.Run(), 0);
    EXPECT_EQ(sfx.console(), "Welcome\r\n\r\nto the archive\r\n" + FinishedLine("A") + "cut\r\n");
}

// The record announces 10 bytes of text and the file ends after 3. Those 3 are printed with their
// line end, then the walk looks for the next header, finds the end of the file and returns 1.
TEST_F(WalkTest, MessageCutShortShowsWhatIsThere) {
    sfx.SetArchive(ArchiveBuilder().Raw({0xFE, 10, 'a', 'b', 'c'}).bytes());
    EXPECT_EQ(sfx.Run(), 1);
    EXPECT_EQ(sfx.console(), std::string("abc\r\n") + kBadHeader);
}

// One archive with the exact console text and return code it must give. In the rows below the code
// is 1 as soon as a bad header was met, even when every member that could be found was extracted,
// and 0 otherwise.
struct DamageCase {
    const char* label;
    Bytes archive;
    std::string console;
    uint8_t status;
};

class DamagedArchiveTest : public ::testing::TestWithParam<DamageCase> {};

// The whole console text is compared, so a wrong skip count, a second warning or a member lost
// after the damage makes the case fail.
TEST_P(DamagedArchiveTest, ReportsAndResynchronises) {
    FakeProgram sfx;
    sfx.SetArchive(GetParam().archive);
    EXPECT_EQ(sfx.Run(), GetParam().status) << GetParam().label;
    EXPECT_EQ(sfx.console(), GetParam().console) << GetParam().label;
}

// Both members are built without End, so that Concat can place them anywhere in an archive. A
// stored member is a 29-byte header and its data: "alpha" makes this one 34 bytes long.
const Bytes kMemberA = ArchiveBuilder().Stored("A.TXT", ToBytes("alpha")).bytes();
const Bytes kMemberB = ArchiveBuilder().Stored("B.TXT", ToBytes("beta")).bytes();
// The end of an archive is the marker 0x1A followed by method 0. Two bytes are enough, as the
// first case shows; the 27 bytes of 0xFF in the second one are not examined as a header.
const Bytes kEnd = {0x1A, 0x00};

// Byte 0 of a member is the marker and byte 1 its method. The parameter is taken by value, so the
// shared constant passed in stays unchanged, and name, sizes and data remain valid: the method
// alone is what makes the header bad.
Bytes WithMethod(Bytes member, uint8_t method) {
    member[1] = method;
    return member;
}

// The skip count runs from the place where a header was expected to the next valid one. With
// method 11 the whole of member A is passed over, 29 + 5 = 34 bytes. In the message case it is the
// stray byte, the record's two leading bytes and the 6 letters of "hidden", 1 + 2 + 6 = 9, and the
// text is not printed, because message records are not looked for during the search.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedArchiveTest,
    ::testing::ValuesIn(std::vector<DamageCase>{
        {"empty archive", kEnd, "", 0},
        {"end header only, 29 bytes", Concat({kEnd, Bytes(27, 0xFF)}), "", 0},
        {"stray byte before a header", Concat({{0x42}, kMemberA, kEnd}),
         kBadHeader + std::string("Skipped 1 bytes.\r\n") + FinishedLine("A.TXT"), 1},
        {"scan finds the end header", Concat({{1, 2, 3}, kEnd}),
         kBadHeader + std::string("Skipped 3 bytes.\r\n"), 1},
        {"method 11 is a bad header", Concat({WithMethod(kMemberA, 11), kMemberB, kEnd}),
         kBadHeader + std::string("Skipped 34 bytes.\r\n") + FinishedLine("B.TXT"), 1},
        {"skipped count includes message records",
         Concat({{0x00}, ArchiveBuilder().Message("hidden").bytes(), kMemberB, kEnd}),
         kBadHeader + std::string("Skipped 9 bytes.\r\n") + FinishedLine("B.TXT"), 1},
        {"no end header", kMemberA, FinishedLine("A.TXT") + kBadHeader, 1},
        {"empty file", {}, kBadHeader, 1},
        {"header cut after its method byte", {0x1A, 0x02}, kBadHeader, 1},
        {"header cut inside its name", {0x1A, 0x02, 'A', 'B'}, kBadHeader, 1},
        {"packed size points past the end",
         ArchiveBuilder()
             .Member(PackedMember("A.TXT", 2, ToBytes("alpha"), ToBytes("alpha")))
             .bytes(),
         FinishedLine("A.TXT") + kBadHeader, 1},
        {"a marker inside skipped data that passes validation",
         Concat({{0x07}, ArchiveBuilder().Stored("X", {}).bytes(), kEnd}),
         kBadHeader + std::string("Skipped 1 bytes.\r\n") + FinishedLine("X"), 1},
    }));

// After a marker that fails validation, the search has to go on from the byte right behind it. If
// it jumped over a full header's length instead, it would pass the real marker at offset 3 and
// lose A.TXT. The count is 3: the bytes 0x55, 0x1A and 0x0C.
TEST_F(WalkTest, AMarkerWhoseBytesFailIsSearchedAgain) {
    // The first 0x1A starts an invalid header; the real one starts inside its 28 bytes.
    Bytes archive = {0x55, 0x1A, 0x0C};  // marker, then method 12
    archive.insert(archive.end(), kMemberA.begin(), kMemberA.end());
    archive.insert(archive.end(), kEnd.begin(), kEnd.end());
    sfx.SetArchive(archive);
    EXPECT_EQ(sfx.Run(), 1);
    EXPECT_EQ(sfx.console(),
              kBadHeader + std::string("Skipped 3 bytes.\r\n") + FinishedLine("A.TXT"));
}

// Methods 1 and 7 pass as valid headers, unlike 11 and 12, but have no decoder. The walk therefore
// steps over their data by the packed size and meets the next header exactly, with no warning and
// no search. No file is created for them, and the return code is still 1.
TEST_F(WalkTest, UnsupportedMethodsAreReportedAndSkipped) {
    sfx.SetArchive(ArchiveBuilder()
                       .Member(PackedMember("ONE", 1, ToBytes("xyz"), ToBytes("xyz")))
                       .Member(PackedMember("SEVEN", 7, ToBytes("xyz"), ToBytes("xyz")))
                       .Stored("B.TXT", ToBytes("beta"))
                       .End()
                       .bytes());
    EXPECT_EQ(sfx.Run(), 1);
    EXPECT_EQ(sfx.console(),
              "compression type 1 not supported.\r\n"
              "compression type 7 not supported.\r\n" +
                  FinishedLine("B.TXT"));
    EXPECT_EQ(sfx.File("ONE"), nullptr);
    EXPECT_EQ(sfx.File("SEVEN"), nullptr);
}

// Only the packed bytes are exchanged, so the record keeps the CRC of "original". Both texts are 8
// bytes long, which keeps the packed size true and lets the walk land on B.TXT. The mismatch can
// be known only after the data is written, so the file has to be removed again.
TEST_F(WalkTest, CrcMismatchDeletesTheFileAndGoesOn) {
    pack::MemberRecord bad = StoredMember("BAD.TXT", ToBytes("original"));
    bad.packed = ToBytes("damaged!");
    sfx.SetArchive(ArchiveBuilder().Member(bad).Stored("B.TXT", ToBytes("beta")).End().bytes());
    EXPECT_EQ(sfx.Run(), 1);
    EXPECT_EQ(sfx.console(), DamagedLine("BAD.TXT") + FinishedLine("B.TXT"));
    EXPECT_EQ(sfx.File("BAD.TXT"), nullptr);
    EXPECT_NE(sfx.File("B.TXT"), nullptr);
}

// The header announces 100,000 bytes and the data gives 1,000, one hundredth of the bar. The
// member still succeeds with return code 0: the packed size and the CRC decide about the data, the
// original size does not.
TEST_F(WalkTest, OriginalSizeServesOnlyTheBar) {
    pack::MemberRecord member = StoredMember("A", PatternBytes(1000));
    member.originalSize = 100000;  // announced larger: the bar stops at the first cell
    sfx.SetArchive(ArchiveBuilder().Member(member).End().bytes());
    EXPECT_EQ(sfx.Run(), 0);
    EXPECT_EQ(sfx.console(), FinishedLine("A", 0));
}

// `keys` is what the user types, `shown` the part of it echoed after the question. Keys other than
// Y and N are echoed and passed over while the question stays open, which is why "x\r 7Y" appears
// in full and still means yes.
struct QuestionCase {
    const char* keys;
    bool replaced;
    std::string shown;
};

class OverwriteQuestionTest : public ::testing::TestWithParam<QuestionCase> {};

// Saying no is a choice and not a failure, so the return code is 0 in all cases. When the keys run
// out the answer counts as no: nothing is echoed and the old file stays.
TEST_P(OverwriteQuestionTest, ReplacesOnlyAfterYes) {
    FakeProgram sfx;
    sfx.dos().AddFile("A.TXT", ToBytes("old"));
    sfx.dos().SetKeys(GetParam().keys);
    sfx.SetArchive(ArchiveBuilder().Stored("A.TXT", ToBytes("new")).End().bytes());
    EXPECT_EQ(sfx.Run(), 0);
    const std::string question = "A.TXT exists.  Overwrite it? [Y/N]:" + GetParam().shown + "\r\n";
    EXPECT_EQ(sfx.console(), question + (GetParam().replaced ? FinishedLine("A.TXT") : ""));
    EXPECT_EQ(sfx.File("A.TXT")->bytes, ToBytes(GetParam().replaced ? "new" : "old"));
}

INSTANTIATE_TEST_SUITE_P(Answers, OverwriteQuestionTest,
                         ::testing::ValuesIn(std::vector<QuestionCase>{
                             {"y", true, "y"},
                             {"n", false, "n"},
                             {"x\r 7Y", true, "x\r 7Y"},
                             {"", false, ""},  // end of input
                         }));

// One key is used per question, hence "yy". The hidden system file must be found by the search, or
// it would be replaced without a question. The read-only file is asked about too, but a yes does
// not override its attribute: it keeps its bytes and the return code becomes 1.
TEST_F(WalkTest, HiddenAndSystemFilesAreFoundReadOnlyOnesRefused) {
    sfx.dos().AddFile("H", ToBytes("old"), kDosAttrHidden | kDosAttrSystem);
    sfx.dos().AddFile("RO", ToBytes("old"), kDosAttrReadOnly);
    sfx.dos().SetKeys("yy");
    sfx.SetArchive(
        ArchiveBuilder().Stored("H", ToBytes("new")).Stored("RO", ToBytes("new")).End().bytes());
    EXPECT_EQ(sfx.Run(), 1);
    EXPECT_EQ(sfx.console(), "H exists.  Overwrite it? [Y/N]:y\r\n" + FinishedLine("H") +
                                 "RO exists.  Overwrite it? [Y/N]:y\r\nCould not open RO\r\n");
    EXPECT_EQ(sfx.File("RO")->bytes, ToBytes("old"));
}

// A renamed self-extractor whose name is one of its members', started in the directory it
// would extract into: nothing is asked, the program stays, the walk goes on.
TEST_F(WalkTest, TheProgramsOwnFileIsNeverReplaced) {
    // Used only to build a complete self-extractor image, which is then placed in the second
    // double under the name GPL. The archive inside it has a member of that same name.
    FakeProgram self;
    self.SetArchive(ArchiveBuilder()
                        .Stored("GPL", ToBytes("the licence"))
                        .Stored("NEXT", ToBytes("next"))
                        .End()
                        .bytes());
    const Bytes image = self.File(kOwnName)->bytes;
    // The program's file can be recognised in two ways, by what the host tells or by the name
    // recorded in the locator. Both must protect it, so the same expectations are checked for
    // each.
    for (const bool hostTells : {true, false}) {
        SCOPED_TRACE(hostTells ? "the host names the program's file" : "by the recorded name");
        FakeProgram sfx;
        sfx.dos().AddFile("GPL", image);
        if (hostTells) sfx.dos().SetProgramFile("GPL");
        // Yes is ready for any question, so a run that did ask would go on to replace the program
        // and fail the checks below.
        sfx.dos().SetKeys("yy");
        const ArchiveLocator locator{kShippedArchiveOffset, "GPL"};
        sfx.dos().SetCommandLine("");
        // Called directly rather than through Run, since the locator has to carry GPL as the
        // recorded name. The command line is set by hand for the same reason.
        EXPECT_EQ(RunSelfExtractor(sfx.dos(), locator), 1);
        EXPECT_EQ(sfx.console(), "Could not open GPL\r\n" + FinishedLine("NEXT"));
        EXPECT_EQ(sfx.File("GPL")->bytes, image);
        EXPECT_EQ(sfx.File("NEXT")->bytes, ToBytes("next"));
    }
}

// A directory cannot be overwritten, so a question would be pointless. The member fails like any
// file that cannot be opened, and the return code is 1.
TEST_F(WalkTest, ADirectoryOfTheNameIsNotAskedAbout) {
    sfx.dos().AddDirectory("A");
    sfx.SetArchive(ArchiveBuilder().Stored("A", ToBytes("x")).End().bytes());
    EXPECT_EQ(sfx.Run(), 1);
    EXPECT_EQ(sfx.console(), "Could not open A\r\n");
}

// A member's name must be a bare file name, otherwise an archive could write outside the chosen
// directory. The directory SUB exists, so SUB/A could really be created; the count of zero
// CreateNew calls shows that the names are turned down before the host is asked for a file.
TEST_F(WalkTest, NamesWithAPathPartAreRefused) {
    sfx.SetArchive(ArchiveBuilder()
                       .Stored("\\ROOT", ToBytes("x"))
                       .Stored("C:A", ToBytes("x"))
                       .Stored("SUB/A", ToBytes("x"))
                       .End()
                       .bytes());
    sfx.dos().AddDirectory("SUB");
    EXPECT_EQ(sfx.Run(), 1);
    EXPECT_EQ(sfx.console(),
              "Could not open \\ROOT\r\nCould not open C:A\r\nCould not open SUB/A\r\n");
    EXPECT_EQ(sfx.dos().Calls(FakeDos::Service::CreateNew), 0u);
}

// A first word that begins with "-", or is "/?", is never a destination: the usage line, with
// the members counted (a damaged header and message records included, but nothing shown for
// them), and nothing extracted.
struct UsageCase {
    std::string commandLine;
    uint8_t status;
};

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

// The directory "-x" exists and is still not taken as the destination. The count of 3 comes from
// A.TXT, OLD.ARC and B.TXT: the message is not a member, and the stray zero byte is skipped
// without its usual warning.
TEST_P(UsageTest, AWordWithADashIsNeverADestination) {
    const UsageCase& c = GetParam();
    FakeProgram sfx;
    sfx.dos().AddDirectory("-x");
    sfx.SetArchive(ArchiveBuilder()
                       .Message("Read me")
                       .Stored("A.TXT", ToBytes("a"))
                       .Raw({0x00})
                       .Member(PackedMember("OLD.ARC", 4, ToBytes("xx"), ToBytes("xx")))
                       .Stored("B.TXT", ToBytes("b"))
                       .End()
                       .bytes());
    EXPECT_EQ(sfx.Run(c.commandLine), c.status) << c.commandLine;
    EXPECT_EQ(sfx.console(),
              "Usage: ZEB.EXE [DIR]  extracts its 3 files into the current directory or DIR\r\n")
        << c.commandLine;
    EXPECT_EQ(sfx.dos().Calls(FakeDos::Service::CreateNew), 0u);
}

// The recognised requests for help return 0, any other word with a dash returns 1, and both print
// the same line. Leading tabs are skipped and only the first word counts. The last row is 121
// characters long, beyond the limit for a destination, and must still give the usage line instead
// of the complaint about length.
INSTANTIATE_TEST_SUITE_P(Walk, UsageTest,
                         ::testing::ValuesIn(std::vector<UsageCase>{
                             {"-h", 0},
                             {"--help", 0},
                             {"-?", 0},
                             {"/?", 0},
                             {"\t--help more words", 0},
                             {"-x", 1},
                             {"-", 1},
                             {"--", 1},
                             {"-help", 1},
                             {"--helpme", 1},
                             {"-" + std::string(120, 'x'), 1},
                         }));

// The plural depends on the count: one member gives "1 file", where the archive above gives "3
// files".
TEST_F(WalkTest, TheUsageLineCountsOneFile) {
    sfx.SetArchive(ArchiveBuilder().Stored("A.TXT", ToBytes("a")).End().bytes());
    EXPECT_EQ(sfx.Run("--help"), 0);
    EXPECT_EQ(sfx.console(),
              "Usage: ZEB.EXE [DIR]  extracts its 1 file into the current directory or DIR\r\n");
}

struct DestinationCase {
    const char* commandLine;
    std::string path;  // where the file lands on the double, or the console line
    uint8_t status;
};

class DestinationTest : public ::testing::TestWithParam<DestinationCase> {};

// The console names the member without its destination when it succeeds, but with the full path
// when it cannot be opened. For a row that fails, `path` is therefore compared with the console
// and not looked up as a file.
TEST_P(DestinationTest, PrefixesTheMemberName) {
    FakeProgram sfx;
    sfx.dos().AddDirectory("OUT");
    sfx.dos().AddDirectory("/OUT");
    sfx.dos().AddDirectory("./-x");  // the double keeps paths as given
    sfx.SetArchive(ArchiveBuilder().Stored("A.TXT", ToBytes("a")).End().bytes());
    EXPECT_EQ(sfx.Run(GetParam().commandLine), GetParam().status);
    if (GetParam().status == 0) {
        EXPECT_NE(sfx.File(GetParam().path), nullptr) << GetParam().commandLine;
        EXPECT_EQ(sfx.console(), FinishedLine("A.TXT"));
    } else {
        EXPECT_EQ(sfx.console(), GetParam().path);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, DestinationTest,
                         ::testing::ValuesIn(std::vector<DestinationCase>{
                             {"", "A.TXT", 0},
                             {"OUT", "OUT/A.TXT", 0},
                             {"  OUT\\  ignored words", "OUT/A.TXT", 0},
                             {"C:", "A.TXT", 0},
                             {"C:\\OUT", "/OUT/A.TXT", 0},
                             {"./-x", "./-x/A.TXT", 0},  // a name with a dash, reached by "./"
                             {"MISSING", "Could not open MISSING\\A.TXT\r\n", 1},
                             {"A:", "Invalid drive\r\n", 7},
                         }));

// The destination is not checked beforehand and is not created. Each member fails by itself and
// the walk goes on, in contrast to the invalid drive in the next test.
TEST_F(WalkTest, MissingDestinationReportsEveryMember) {
    sfx.SetArchive(
        ArchiveBuilder().Stored("A", ToBytes("a")).Stored("B", ToBytes("b")).End().bytes());
    EXPECT_EQ(sfx.Run("NOWHERE"), 1);
    EXPECT_EQ(sfx.console(), "Could not open NOWHERE\\A\r\nCould not open NOWHERE\\B\r\n");
}

// With two members in the archive, a single message shows that the walk ended at the first one.
// Code 7 stands for an error that ends the run, 1 for a run that went on past its failures.
TEST_F(WalkTest, InvalidDriveStopsTheWalk) {
    sfx.SetArchive(
        ArchiveBuilder().Stored("A", ToBytes("a")).Stored("B", ToBytes("b")).End().bytes());
    EXPECT_EQ(sfx.Run("B:"), 7);
    EXPECT_EQ(sfx.console(), "Invalid drive\r\n");
}

// The directory's 70 characters and a backslash leave room for SHORT, 76 in all, but not for
// TWELVE12.TXT, which makes 83. Cutting the path would create a file under a wrong name, so the
// member is refused with its full path shown, and the members that fit are still extracted.
TEST_F(WalkTest, LongPathsAreRefusedNotCut) {
    const std::string dir(70, 'D');
    sfx.dos().AddDirectory(dir);
    sfx.SetArchive(ArchiveBuilder()
                       .Stored("SHORT", ToBytes("a"))
                       .Stored("TWELVE12.TXT", ToBytes("b"))
                       .End()
                       .bytes());
    EXPECT_EQ(sfx.Run(dir), 1);
    EXPECT_EQ(sfx.console(),
              FinishedLine("SHORT") + "Path too long: " + dir + "\\TWELVE12.TXT\r\n");
    EXPECT_EQ(sfx.dos().FileNames().size(), 2u);  // the archive and SHORT
}

// The 90 characters exceed the 79 allowed even before the closing backslash is added. No Open call
// is made, so the check comes before the program opens its own file.
TEST_F(WalkTest, TooLongDestinationIsRefused) {
    sfx.SetArchive(ArchiveBuilder().Stored("A", ToBytes("a")).End().bytes());
    EXPECT_EQ(sfx.Run(std::string(90, 'D')), 1);
    EXPECT_EQ(sfx.console(), "Destination too long: at most 79 characters with the closing \\\r\n");
    EXPECT_EQ(sfx.dos().Calls(FakeDos::Service::Open), 0u);
}

// No archive is set, so the double holds no ZEB.EXE. The failure is reported under the recorded
// name.
TEST_F(WalkTest, MissingOwnFileIsCouldNotOpen) {
    EXPECT_EQ(sfx.Run(), 1);
    EXPECT_EQ(sfx.console(), "Could not open ZEB.EXE\r\n");
}

// A read-only file is refused as a target for writing, but the program only has to read its own.
// Asking for write access when opening it would break this case.
TEST_F(WalkTest, ReadOnlyOwnFileExtractsNormally) {
    sfx.SetArchive(ArchiveBuilder().Stored("A", ToBytes("a")).End().bytes());
    Bytes image = sfx.File(kOwnName)->bytes;
    sfx.dos().AddFile(kOwnName, image, kDosAttrReadOnly);
    EXPECT_EQ(sfx.Run(), 0);
    EXPECT_EQ(sfx.console(), FinishedLine("A"));
}

TEST_F(WalkTest, OwnFileRefusedWithAnotherCodeIsADosError) {
    sfx.SetArchive(ArchiveBuilder().End().bytes());
    // The fields of a fault are the service, the number of its calls that pass before the fault,
    // and the error code it gives. Here the very first Open fails. A missing file gives return
    // code 1, but this code must be reported as a disk error with 7.
    sfx.dos().InjectFault({FakeDos::Service::Open, 0, 31});
    EXPECT_EQ(sfx.Run(), 7);
    EXPECT_EQ(sfx.console(), "Disk Error\r\n");
}

// The host names the file the program was started from; the current directory may hold another
// file of the recorded name, which must never be read.
struct OwnFileCase {
    const char* label;
    bool hostTells;
    bool programFileExists;
    uint16_t fault;         // on opening the program's file
    const char* extracted;  // the member written, or nullptr
    const char* failure;    // what the console shows when nothing was written
    uint8_t status;
};

class OwnFileTest : public ::testing::TestWithParam<OwnFileCase> {};

// Two self-extractors are present: ZEB.EXE in the current directory with the member OTHER, and
// /dist/RENAMED.EXE with MINE. Which member appears tells which file was read.
TEST_P(OwnFileTest, ReadsTheFileItWasStartedFrom) {
    const OwnFileCase& c = GetParam();
    FakeProgram sfx;
    sfx.SetArchive(ArchiveBuilder().Stored("OTHER", ToBytes("not mine")).End().bytes());
    FakeProgram self;
    self.SetArchive(ArchiveBuilder().Stored("MINE", ToBytes("mine")).End().bytes());
    sfx.dos().AddDirectory("/dist");
    if (c.programFileExists) sfx.dos().AddFile("/dist/RENAMED.EXE", self.File(kOwnName)->bytes);
    if (c.hostTells) sfx.dos().SetProgramFile("/dist/RENAMED.EXE");
    if (c.fault != 0) sfx.dos().InjectFault({FakeDos::Service::OpenProgram, 0, c.fault});

    EXPECT_EQ(sfx.Run(), c.status);
    EXPECT_EQ(sfx.console(), c.extracted ? FinishedLine(c.extracted) : std::string(c.failure));
    const std::string extracted = c.extracted ? c.extracted : "";
    EXPECT_EQ(sfx.File("MINE") != nullptr, extracted == "MINE");
    EXPECT_EQ(sfx.File("OTHER") != nullptr, extracted == "OTHER");
    // The host is asked exactly once in every case. If it names a file and that file cannot be
    // opened, the run ends there; falling back on the recorded name would extract someone else's
    // archive.
    EXPECT_EQ(sfx.dos().Calls(FakeDos::Service::OpenProgram), 1u);
    // The recorded name is tried only where the host cannot tell.
    EXPECT_EQ(sfx.dos().Calls(FakeDos::Service::Open), c.hostTells ? 0u : 1u);
}

// The failure texts name ZEB.EXE although the host told of RENAMED.EXE, because messages use the
// recorded name. A file that is gone and one that is refused both give 1; a general failure is a
// disk error and gives 7.
INSTANTIATE_TEST_SUITE_P(
    Walk, OwnFileTest,
    ::testing::Values(OwnFileCase{"HostTells", true, true, 0, "MINE", "", 0},
                      OwnFileCase{"HostCannotTell", false, true, 0, "OTHER", "", 0},
                      OwnFileCase{"ToldFileIsGone", true, false, 0, nullptr,
                                  "Could not open ZEB.EXE\r\n", 1},
                      OwnFileCase{"ToldFileRefused", true, true, kDosAccessDenied, nullptr,
                                  "Could not open ZEB.EXE\r\n", 1},
                      OwnFileCase{"ToldFileDiskError", true, true, kDosGeneralFailure, nullptr,
                                  "Disk Error\r\n", 7}),
    [](const ::testing::TestParamInfo<OwnFileCase>& info) {
        return std::string(info.param.label);
    });

// Sizes are in bytes, the arena in paragraphs of 16 bytes. For rows with status 2 the sizes are
// not checked, since the run ends before there are buffers to speak of.
struct MemoryCase {
    uint32_t arenaParagraphs;
    uint8_t status;
    uint16_t inputSize;
    uint16_t outputSize;
};

class MemoryPlanTest : public ::testing::TestWithParam<MemoryCase> {};

// The program keeps 1,024 paragraphs and the decoder state takes 2,514: 3,538 in all.
TEST_P(MemoryPlanTest, SizesBuffersFromFreeMemory) {
    FakeProgram sfx(GetParam().arenaParagraphs);
    sfx.SetArchive(ArchiveBuilder().Stored("A", ToBytes("a")).End().bytes());
    EXPECT_EQ(sfx.Run(), GetParam().status);
    // Memory is planned before the archive is opened, so a run without enough of it makes no Open
    // call.
    if (GetParam().status == 2) {
        EXPECT_EQ(sfx.console(), "Insufficient Memory\r\n");
        EXPECT_EQ(sfx.dos().Calls(FakeDos::Service::Open), 0u);
    } else {
        EXPECT_EQ(program.inputSize, GetParam().inputSize);
        EXPECT_EQ(program.outputSize, GetParam().outputSize);
        EXPECT_EQ(sfx.console(), FinishedLine("A"));
    }
}

// Half of the free paragraphs is the input's share. 877 gives 438 and is refused; 878 gives 439
// and is the smallest that works. 942 gives 471, which is 32 paragraphs more, so the input buffer
// grows by one step of 512 bytes, from 1,024 to 1,536. The output buffer is sized from what is
// left, which is why it shrinks from 7,680 to 7,168 at that same point.
INSTANTIATE_TEST_SUITE_P(Thresholds, MemoryPlanTest,
                         ::testing::ValuesIn(std::vector<MemoryCase>{
                             {3537, 2, 0, 0},        // no room for the decoder state
                             {3538 + 877, 2, 0, 0},  // input share 438: too small
                             {3538 + 878, 0, 1024, 6656},
                             {3538 + 941, 0, 1024, 7680},
                             {3538 + 942, 0, 1536, 7168},  // the input share crosses 32 paragraphs
                             {3538 + 8878, 0, kMaxStepInput, kMaxStepInput},
                             {kConventionalParagraphs, 0, kMaxStepInput, kMaxStepInput},
                         }));

// Four allocation calls pass and the fifth, for the output block itself, is refused although the
// measuring call before it had succeeded. The refusal must be noticed at that call too and end the
// run with 2.
TEST_F(WalkTest, RefusedOutputBufferIsInsufficientMemory) {
    sfx.SetArchive(ArchiveBuilder().Stored("A", ToBytes("a")).End().bytes());
    // Allocation calls: decoder state, input measure, input block, output measure.
    sfx.dos().InjectFault({FakeDos::Service::Allocate, 4, kDosNotEnoughMemory});
    EXPECT_EQ(sfx.Run(), 2);
    EXPECT_EQ(sfx.console(), "Insufficient Memory\r\n");
}

// 70,000 free bytes cannot hold the 100,000 of BIG. The bar is drawn as ten light cells, ten
// backspaces go back to its start, and six solid cells have replaced light ones when a write
// fails. The partial file is removed and NEXT is not tried, because a full disk ends the walk.
TEST_F(WalkTest, FullDiskStopsTheWalkAndLeavesNoFile) {
    sfx.SetArchive(ArchiveBuilder()
                       .Stored("BIG", PatternBytes(100000))
                       .Stored("NEXT", ToBytes("x"))
                       .End()
                       .bytes());
    sfx.dos().SetDiskFree(70000);
    EXPECT_EQ(sfx.Run(), 7);
    EXPECT_EQ(sfx.console(), "Expanding BIG " + std::string(10, '\xB0') + std::string(10, '\b') +
                                 std::string(6, '\xDB') + "Disk full or write error\r\n");
    EXPECT_EQ(sfx.File("BIG"), nullptr);
    EXPECT_EQ(sfx.File("NEXT"), nullptr);
}

// The host may hold a file's last bytes back until the file is committed, after the last write:
// a commit it refuses is a write that failed. The member is reported from the bar's first cell,
// its file removed (an old file it was to replace stays as it was) and the walk ends.
struct RefusedCommitCase {
    const char* label;
    uint16_t error;
    const char* report;
    bool replacing;
};

class RefusedCommitTest : public ::testing::TestWithParam<RefusedCommitCase> {};

// The member decodes without error and its CRC is right, so the commit is the only thing that can
// fail. Success may be reported only after it.
TEST_P(RefusedCommitTest, FailsTheMemberAsAFailedWrite) {
    const RefusedCommitCase& c = GetParam();
    FakeProgram sfx;
    if (c.replacing) {
        sfx.dos().AddFile("A.TXT", ToBytes("old"));
        sfx.dos().SetKeys("y");
    }
    const Bytes text = PatternBytes(3000, 7);
    sfx.SetArchive(ArchiveBuilder()
                       .Member(PackedMember("A.TXT", 9, pack::PackSquashed(text), text))
                       .Stored("NEXT", ToBytes("x"))
                       .End()
                       .bytes());
    sfx.dos().InjectFault({FakeDos::Service::Commit, 0, c.error});
    EXPECT_EQ(sfx.Run(), 7);
    const std::string question = c.replacing ? "A.TXT exists.  Overwrite it? [Y/N]:y\r\n" : "";
    std::string line = FinishedLine("A.TXT");
    // The expected line is that of a finished member up to the word "Finished", with the rest
    // exchanged for the report. This keeps the full bar and the return to its first cell in the
    // comparison.
    line.replace(line.find("Finished. \r\n"), std::string::npos, c.report);
    EXPECT_EQ(sfx.console(), question + line);
    // One commit means that NEXT was never written: the walk ended with the failed member.
    EXPECT_EQ(sfx.dos().Calls(FakeDos::Service::Commit), 1u);
    if (c.replacing) {
        ASSERT_NE(sfx.File("A.TXT"), nullptr);
        EXPECT_EQ(sfx.File("A.TXT")->bytes, ToBytes("old"));
    } else {
        EXPECT_EQ(sfx.File("A.TXT"), nullptr);
    }
    // The complete list of files is compared, so new data left under a temporary name would be
    // noticed as well. When replacing, the old file has to remain, which requires that it is not
    // touched until the commit has succeeded.
    const std::vector<std::string> left = c.replacing ? std::vector<std::string>{"A.TXT", kOwnName}
                                                      : std::vector<std::string>{kOwnName};
    EXPECT_EQ(sfx.dos().FileNames(), left) << "no file of the member left behind";
    EXPECT_EQ(sfx.dos().OpenHandleCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Commits, RefusedCommitTest,
    ::testing::ValuesIn(std::vector<RefusedCommitCase>{
        {"DiskFull", kDosDiskFull, "Disk full or write error\r\n", false},
        {"WriteFault", kDosGeneralFailure, "Disk Error\r\n", false},
        {"DiskFullReplacing", kDosDiskFull, "Disk full or write error\r\n", true},
    }),
    [](const ::testing::TestParamInfo<RefusedCommitCase>& info) { return info.param.label; });

// The read that fails comes after the bar is drawn, so the error text follows an empty bar. The
// file begun for A is removed and the walk does not go on to B.
TEST_F(WalkTest, ReadErrorInsideAMemberIsADosError) {
    sfx.SetArchive(ArchiveBuilder().Stored("A", PatternBytes(100)).Stored("B", {}).End().bytes());
    // Reads: marker+method, header rest, then the member's first block.
    sfx.dos().InjectFault({FakeDos::Service::Read, 2, 31});
    EXPECT_EQ(sfx.Run(), 7);
    EXPECT_EQ(sfx.console(),
              "Expanding A " + std::string(10, '\xB0') + std::string(10, '\b') + "Disk Error\r\n");
    EXPECT_EQ(sfx.File("A"), nullptr);
}

// The first read of the walk fails. This must not be taken for the end of the file or a bad
// header, which would give the warning and 1 instead of 7.
TEST_F(WalkTest, ReadErrorOnAHeaderEndsTheWalk) {
    sfx.SetArchive(ArchiveBuilder().Stored("A", {}).End().bytes());
    sfx.dos().InjectFault({FakeDos::Service::Read, 0, 100});
    EXPECT_EQ(sfx.Run(), 7);
    EXPECT_EQ(sfx.console(), "Disk read error\r\n");
}

// Method 8 with packed size 0: the width byte is the next record's first byte, and the member
// has no data of its own, so that with the header's CRC of 0 it is an empty file. Lowering the
// size by one would let the decoder run on to the end of the file.
TEST_F(WalkTest, CrunchedMemberOfPackedSizeZeroIsAnEmptyFile) {
    sfx.SetArchive(ArchiveBuilder()
                       .Member(PackedMember("C", 8, {}, {}))
                       .Raw({12, 0x55, 0xAA})
                       .Stored("NEXT", ToBytes("next"))
                       .End()
                       .bytes());
    EXPECT_EQ(sfx.Run(), 1);
    EXPECT_EQ(sfx.console(),
              FinishedLine("C") + kBadHeader + "Skipped 3 bytes.\r\n" + FinishedLine("NEXT"));
    ASSERT_NE(sfx.File("C"), nullptr);
    EXPECT_EQ(sfx.File("C")->bytes, Bytes{});
}

struct CrunchedCase {
    const char* label;
    Bytes archive;
    std::string console;
};

class CrunchedWidthTest : public ::testing::TestWithParam<CrunchedCase> {};

// Every row ends with code 1 and without a file C, whether the width was refused or the CRC did
// not match.
TEST_P(CrunchedWidthTest, ChecksTheMaxBitsByte) {
    FakeProgram sfx;
    sfx.SetArchive(GetParam().archive);
    EXPECT_EQ(sfx.Run(), 1) << GetParam().label;
    EXPECT_EQ(sfx.console(), GetParam().console) << GetParam().label;
    EXPECT_EQ(sfx.File("C"), nullptr);
}

// The start of a member's line with no cell filled: ten light cells and ten backspaces. The error
// text is printed over the empty bar.
const std::string kCrunchedBar = "Expanding C " + std::string(10, '\xB0') + std::string(10, '\b');

// With packed size 0 the width is taken from the next record's marker, 0x1A, which is 26 and too
// large. No bad header follows, so the marker was still there for the walk to read. In the last
// row there is no byte to take: the member comes out empty, its CRC is not that of "x", and the
// missing end header adds the warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, CrunchedWidthTest,
    ::testing::ValuesIn(std::vector<CrunchedCase>{
        {"width 14",
         ArchiveBuilder().Member(PackedMember("C", 8, {14, 0, 0}, ToBytes("x"))).End().bytes(),
         kCrunchedBar + "Packed with too many bits (14)\r\n"},
        {"width 255",
         ArchiveBuilder().Member(PackedMember("C", 8, {255}, ToBytes("x"))).End().bytes(),
         kCrunchedBar + "Packed with too many bits (255)\r\n"},
        {"packed size 0 takes the next marker",
         ArchiveBuilder().Member(PackedMember("C", 8, {}, ToBytes("x"))).End().bytes(),
         kCrunchedBar + "Packed with too many bits (26)\r\n"},
        {"no byte left at the end of the file",
         ArchiveBuilder().Member(PackedMember("C", 8, {}, ToBytes("x"))).bytes(),
         kCrunchedBar + "CRC mismatch, file damaged.\r\n" + kBadHeader},
    }));

}  // namespace
}  // namespace zeb::test
