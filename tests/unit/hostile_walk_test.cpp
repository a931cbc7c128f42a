// Archives made to hurt, and hosts that misbehave, on the test double: the damaged member
// fails on its own, nothing else is lost, and the walk goes on.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "context/member_header.h"
#include "support/archive_builder.h"
#include "support/fake_program.h"

namespace zeb::test {
namespace {

// --- Output beyond the largest member ---------------------------------------------------------

// Method 3 data for `length` bytes of 'A': one literal, then runs of 255.
Bytes RunOfA(uint32_t length) {
    // `length` must be at least 1, because `length - 1` would wrap at 0. Each 0x90 is followed by
    // a count that includes the byte already put out, hence `run + 1`; 255 is the largest count a
    // byte holds, so a pair adds at most 254 bytes. For 256 bytes the data is 'A', 90 FF, 90 02: 1
    // + 254 + 1.
    Bytes packed = {'A'};
    uint32_t left = length - 1;
    while (left > 0) {
        const uint32_t run = left < 254 ? left : 254;
        packed.push_back(0x90);
        packed.push_back(static_cast<uint8_t>(run + 1));
        left -= run;
    }
    return packed;
}

// `length` is the size of the expanded content, not of the packed data, and `whole` tells whether
// the member is expected to come out complete.
struct LengthCase {
    const char* label;
    uint8_t method;
    uint32_t length;
    bool whole;
};

class OutputLimitTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(OutputLimitTest, NoMemberExpandsBeyondTheLargestValidSize) {
    const LengthCase& c = GetParam();
    const Bytes content(c.length, 'A');
    // The header names a small size, as a damaged one may; only the bytes produced count.
    pack::MemberRecord member = PackedMember(
        "BIG", c.method, c.method == kMethodStored ? content : RunOfA(c.length), ToBytes("A"));
    // The checksum is taken over the full content, so a member one byte too long can't be failing
    // for a wrong checksum: its length alone must be what gets it refused.
    member.crc = pack::Crc16(content);
    FakeProgram sfx;
    sfx.SetArchive(ArchiveBuilder().Member(member).Stored("NEXT", ToBytes("n")).End().bytes());
    // Status 1 means that a member failed but the walk reached its end; the line for NEXT is
    // expected in both outcomes.
    EXPECT_EQ(sfx.Run(), c.whole ? 0 : 1) << c.label;
    EXPECT_EQ(sfx.console(),
              (c.whole ? FinishedLine("BIG") : DamagedLine("BIG")) + FinishedLine("NEXT"))
        << c.label;
    if (c.whole) {
        ASSERT_NE(sfx.File("BIG"), nullptr);
        EXPECT_EQ(sfx.File("BIG")->bytes.size(), c.length);
    } else {
        // By the time the limit is passed much output has been produced, and none of it may stay
        // behind as a file.
        EXPECT_EQ(sfx.File("BIG"), nullptr) << c.label;
    }
    EXPECT_NE(sfx.File("NEXT"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputLimitTest,
                         ::testing::ValuesIn(std::vector<LengthCase>{
                             {"packed, the largest size", kMethodPacked, kMaxOriginalSize, true},
                             {"packed, one byte more", kMethodPacked, kMaxOriginalSize + 1, false},
                             {"stored, the largest size", kMethodStored, kMaxOriginalSize, true},
                             {"stored, one byte more", kMethodStored, kMaxOriginalSize + 1, false},
                         }),
                         [](const ::testing::TestParamInfo<LengthCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them to be unique, so labels must still differ once
                             // blanks and commas are dropped: "stored, one byte more" becomes
                             // "storedonebytemore". The cast matters because isalnum is undefined
                             // for negative char values.
                             std::string name;
                             for (const char* c = info.param.label; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

// --- Replacing an existing file ---------------------------------------------------------------

const std::string kQuestion = "A.TXT exists.  Overwrite it? [Y/N]:y\r\n";

// The data is swapped after the record is built, so the checksum still belongs to the original
// text. Both texts are 11 bytes long, which leaves the checksum as the only sign of damage.
pack::MemberRecord DamagedMember(const std::string& name) {
    pack::MemberRecord member = StoredMember(name, ToBytes("new content"));
    member.packed = ToBytes("new c0ntent");
    return member;
}

// The damage shows only once the data has been read, after the user has agreed to the overwrite,
// so the old file must stay untouched until the new content has proved whole.
TEST(ReplaceTest, AReplacementThatFailsLeavesTheOldFileAsItWas) {
    FakeProgram sfx;
    sfx.dos().AddFile("A.TXT", ToBytes("old"));
    sfx.dos().SetKeys("y");
    sfx.SetArchive(ArchiveBuilder().Member(DamagedMember("A.TXT")).End().bytes());
    EXPECT_EQ(sfx.Run(), 1);
    EXPECT_EQ(sfx.console(), kQuestion + DamagedLine("A.TXT"));
    ASSERT_NE(sfx.File("A.TXT"), nullptr);
    EXPECT_EQ(sfx.File("A.TXT")->bytes, ToBytes("old"));
    EXPECT_EQ(sfx.dos().FileNames().size(), 2u);  // the program and A.TXT: no file of its own
}

TEST(ReplaceTest, AFullDiskDuringAReplacementLeavesTheOldFile) {
    FakeProgram sfx;
    sfx.dos().AddFile("A.TXT", ToBytes("old"));
    sfx.dos().SetKeys("y");
    sfx.dos().SetDiskFree(1000);
    sfx.SetArchive(ArchiveBuilder().Stored("A.TXT", PatternBytes(5000)).End().bytes());
    // 5000 bytes can't fit in the 1000 free. Unlike a damaged member, which gives 1, a full disk
    // gives 7.
    EXPECT_EQ(sfx.Run(), 7);
    EXPECT_EQ(sfx.File("A.TXT")->bytes, ToBytes("old"));
    // The program and A.TXT: the partly written replacement has been removed.
    EXPECT_EQ(sfx.dos().FileNames().size(), 2u);
}

TEST(ReplaceTest, AWholeReplacementTakesThePlaceOfTheOldFile) {
    FakeProgram sfx;
    sfx.dos().AddFile("A.TXT", ToBytes("old"));
    sfx.dos().AddFile("ZEB00000.TMP", ToBytes("another run's"));  // a name taken is skipped
    sfx.dos().SetKeys("y");
    sfx.SetArchive(ArchiveBuilder().Stored("A.TXT", ToBytes("new")).End().bytes());
    EXPECT_EQ(sfx.Run(), 0);
    EXPECT_EQ(sfx.console(), kQuestion + FinishedLine("A.TXT"));
    EXPECT_EQ(sfx.File("A.TXT")->bytes, ToBytes("new"));
    // The replacement is written under another name first, so the member's date and time must
    // survive the move into place.
    EXPECT_EQ(sfx.File("A.TXT")->date, kTestDate);
    EXPECT_EQ(sfx.File("A.TXT")->time, kTestTime);
    EXPECT_EQ(sfx.File("ZEB00000.TMP")->bytes, ToBytes("another run's"));
    // The program, A.TXT and the other run's temporary file, which must be neither used nor
    // deleted.
    EXPECT_EQ(sfx.dos().FileNames().size(), 3u);
    // A higher count would mean that the replacement's handle was left open.
    EXPECT_EQ(sfx.dos().OpenHandleCount(), 1);
}

TEST(ReplaceTest, AFileThatCannotBePutInPlaceIsReportedAndGoes) {
    FakeProgram sfx;
    sfx.dos().AddFile("A.TXT", ToBytes("old"));
    sfx.dos().SetKeys("y");
    sfx.SetArchive(ArchiveBuilder()
                       .Stored("A.TXT", ToBytes("new"))
                       .Stored("B.TXT", ToBytes("b"))
                       .End()
                       .bytes());
    sfx.dos().InjectFault({FakeDos::Service::Rename, 0, kDosAccessDenied});
    // The fault's middle number counts calls of the service from 0, so the first rename is
    // refused. That costs A.TXT alone, and the walk goes on to B.TXT.
    EXPECT_EQ(sfx.Run(), 1);
    // "Finished" comes first because the data was extracted whole; the rename that fails follows
    // it, so one member gets both lines.
    EXPECT_EQ(sfx.console(), kQuestion + FinishedLine("A.TXT") + "Could not open A.TXT\r\n" +
                                 FinishedLine("B.TXT"));
    EXPECT_EQ(sfx.File("A.TXT")->bytes, ToBytes("old"));
    // The program, the old A.TXT and B.TXT; the replacement that could not be moved is gone.
    EXPECT_EQ(sfx.dos().FileNames().size(), 3u);
}

TEST(ReplaceTest, ANewFileIsMadeWithOneCallAndNoSearch) {
    FakeProgram sfx;
    sfx.SetArchive(ArchiveBuilder()
                       .Stored("A.TXT", ToBytes("a"))
                       .Stored("B.TXT", ToBytes("b"))
                       .Stored("C.TXT", ToBytes("c"))
                       .End()
                       .bytes());
    EXPECT_EQ(sfx.Run(), 0);
    // One call for each member. With no search beforehand, a name already taken has to show in the
    // result of CreateNew itself.
    EXPECT_EQ(sfx.dos().Calls(FakeDos::Service::CreateNew), 3u);
    EXPECT_EQ(sfx.dos().Calls(FakeDos::Service::FindFirst), 0u);
    EXPECT_EQ(sfx.dos().Calls(FakeDos::Service::Create), 0u);
}

// --- The destination word ---------------------------------------------------------------------

TEST(DestinationWordTest, AWordTheTailCannotCarryIsRefused) {
    FakeProgram sfx;
    // The directory exists so that a destination cut at the blank, "my" from "my dir", would be
    // usable and the mistake would show as an extracted file.
    sfx.dos().AddDirectory("my");
    sfx.SetArchive(ArchiveBuilder().Stored("A.TXT", ToBytes("a")).End().bytes());
    sfx.dos().SetUncarriedCommandLine();
    EXPECT_EQ(sfx.Run("my dir"), 1);
    EXPECT_EQ(sfx.console(),
              "Destination not one word: no blank or control character inside it\r\n");
    // No open at all shows that the refusal comes before the archive is touched.
    EXPECT_EQ(sfx.dos().Calls(FakeDos::Service::Open), 0u);
    EXPECT_EQ(sfx.dos().Calls(FakeDos::Service::CreateNew), 0u);
}

// --- Names that cannot be made -----------------------------------------------------------------

TEST(RefusedNameTest, ANameWithNothingBeforeItsDotIsRefusedAndTheWalkGoesOn) {
    FakeProgram sfx;
    sfx.SetArchive(ArchiveBuilder()
                       .Stored(".ENV", ToBytes("SECRET=1"))
                       .Stored(".GIT", ToBytes("x"))
                       .Stored(".", ToBytes("x"))
                       .Stored("A.TXT", ToBytes("a"))
                       .End()
                       .bytes());
    // ValidateHeader accepts such names, as its own tests show with ".ABC" and ".", so the refusal
    // comes later, member by member. Each one is reported and skipped, and the run ends with 1.
    EXPECT_EQ(sfx.Run(), 1);
    EXPECT_EQ(sfx.console(), "Could not open .ENV\r\nCould not open .GIT\r\nCould not open .\r\n" +
                                 FinishedLine("A.TXT"));
    EXPECT_EQ(sfx.dos().FileNames().size(), 2u);  // the program and A.TXT
}

TEST(RefusedNameTest, ANameTheHostRefusesIsThatMembersFailure) {
    FakeProgram sfx;
    sfx.SetArchive(
        ArchiveBuilder().Stored("A|B", ToBytes("x")).Stored("C.TXT", ToBytes("c")).End().bytes());
    // What the host gives for a name its file system refuses.
    sfx.dos().InjectFault({FakeDos::Service::CreateNew, 0, kDosPathNotFound});
    // Only the first CreateNew is refused, so C.TXT is made normally.
    EXPECT_EQ(sfx.Run(), 1);
    EXPECT_EQ(sfx.console(), "Could not open A|B\r\n" + FinishedLine("C.TXT"));
}

// --- Seeks that fail --------------------------------------------------------------------------

TEST(FailedSeekTest, StopsTheWalkInsteadOfReadingMemberDataAsHeaders) {
    // The skipped member's data is a whole member, which must never be extracted.
    const Bytes trap = ArchiveBuilder().Stored("TRAP.TXT", ToBytes("not a member")).bytes();
    // The trap serves as the packed data of a member with method 1, which is reported as
    // unsupported and passed over by a seek. Were a failed seek ignored, the next read would start
    // in that data and find a valid header for TRAP.TXT.
    FakeProgram sfx;
    sfx.SetArchive(ArchiveBuilder()
                       .Member(PackedMember("SKIP", 1, trap, trap))
                       .Stored("LAST.TXT", ToBytes("last"))
                       .End()
                       .bytes());
    // Seeks: to the first record, two positions taken around its header, to the second record.
    sfx.dos().InjectFault({FakeDos::Service::Seek, 3, kDosInvalidFunction});
    // Counted from 0, fault 3 hits the fourth seek, the one past the skipped data. Status 7 ends
    // the walk, so LAST.TXT gets no line either.
    EXPECT_EQ(sfx.Run(), 7);
    EXPECT_EQ(sfx.console(), "compression type 1 not supported.\r\nDisk Error\r\n");
    EXPECT_EQ(sfx.File("TRAP.TXT"), nullptr);
}

TEST(FailedSeekTest, StopsTheSearchForTheNextHeader) {
    FakeProgram sfx;
    // One stray byte stands before the first real record. The search has to step back behind it to
    // look for the next header, and without that position the walk can't go on to A.TXT.
    sfx.SetArchive(ArchiveBuilder().Raw({0x42}).Stored("A.TXT", ToBytes("a")).End().bytes());
    // Seeks: to the first record, the position of the bad record, then back behind it.
    sfx.dos().InjectFault({FakeDos::Service::Seek, 2, kDosInvalidFunction});
    EXPECT_EQ(sfx.Run(), 7);
    EXPECT_EQ(sfx.console(), "Warning!  Encountered bad archive header!\r\nDisk Error\r\n");
}

}  // namespace
}  // namespace zeb::test
