// Reading archives the way the self-extractor walks them, and finding them inside a
// self-extractor.
#include <gtest/gtest.h>

#include <array>

#include "context/member_header.h"
#include "pack/archive_reader.h"
#include "pack/self_extractor.h"
#include "startup/archive_locator.h"
#include "support/archive_builder.h"

namespace zeb::pack {
namespace {

using test::ArchiveBuilder;
using test::Bytes;
using test::ToBytes;
using Kind = ArchiveRecord::Kind;

// Builds a member header with method 2 and zeros in the bytes after the name. The name field is
// bytes 2 to 14, so a name of 12 characters still leaves a NUL at byte 14. The copy does not check
// the length; callers keep to 12 characters.
std::array<uint8_t, 29> HeaderWithName(std::string_view name, bool terminated = true) {
    std::array<uint8_t, 29> header{};
    header[0] = 0x1A;
    header[1] = 2;
    std::copy(name.begin(), name.end(), header.begin() + 2);
    // All 13 bytes of the name field become 'A', whatever name was given, so the field holds no
    // NUL at all.
    if (!terminated) std::fill(header.begin() + 2, header.begin() + 15, 'A');
    return header;
}

// The label is printed on failure and also becomes the test's name, so labels must still differ
// once their spaces are turned into underscores.
struct HeaderCase {
    const char* label;
    std::array<uint8_t, 29> header;
    bool valid;
};

// Writes value low byte first over the four bytes from at, which may be 25 at most in a header of
// 29. For example 30081023, which is 0x01CAFFFF, is stored as FF FF CA 01. The header is taken by
// value, so calls can be nested inside the table below.
std::array<uint8_t, 29> WithField(std::array<uint8_t, 29> header, int at, uint32_t value) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(value >> (8 * i));
    return header;
}

// Replaces the method byte, which also picks the kind of record: with 0 the header is an end mark,
// and its other fields no longer count.
std::array<uint8_t, 29> WithMethod(std::array<uint8_t, 29> header, uint8_t method) {
    header[1] = method;
    return header;
}

class PackHeaderCheckTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(PackHeaderCheckTest, ValidatesLikeTheSelfExtractor) {
    EXPECT_EQ(IsValidHeader(GetParam().header), GetParam().valid) << GetParam().label;
}

// The limits come in pairs, the last value accepted beside the first one refused: method 10 and 11
// at byte 1, original size at byte 25, packed size at byte 15. For the packed size the limit is
// the top bit, so 0x80000000 fails. A name without a dot may fill all 12 characters, while 4
// characters after a dot are too many.
const HeaderCase kHeaderCases[] = {
    {"plain name", HeaderWithName("README"), true},
    {"12 characters", HeaderWithName("ABCDEFGHIJKL"), true},
    {"long base", HeaderWithName("ABCDEFGHIJ.K"), true},
    {"4 after the dot", HeaderWithName("LETTER.TEXT"), false},
    {"second dot", HeaderWithName("A.B.C"), false},
    {"blank", HeaderWithName("NEW FILE"), false},
    {"no NUL", HeaderWithName("", false), false},
    {"empty name", HeaderWithName(""), true},
    {"method 10", WithMethod(HeaderWithName("A"), 10), true},
    {"method 11", WithMethod(HeaderWithName("A"), 11), false},
    {"end ignores fields", WithMethod(HeaderWithName("A B", false), 0), true},
    {"largest original", WithField(HeaderWithName("A"), 25, 30081023), true},
    {"original too large", WithField(HeaderWithName("A"), 25, 30081024), false},
    {"largest packed", WithField(HeaderWithName("A"), 15, 0x7FFFFFFF), true},
    {"packed too large", WithField(HeaderWithName("A"), 15, 0x80000000u), false},
};

INSTANTIATE_TEST_SUITE_P(Headers, PackHeaderCheckTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) {
                             std::string name = info.param.label;
                             // GoogleTest takes letters, digits and underscores in a parameter
                             // name, so "4 after the dot" becomes "4_after_the_dot".
                             for (auto& c : name) c = std::isalnum(c) ? c : '_';
                             return name;
                         });

TEST(PackArchiveWalkTest, ReadsMessagesMembersAndEnd) {
    const Bytes archive = ArchiveBuilder()
                              .Message("hello")
                              .Message("")
                              .Stored("A.TXT", ToBytes("alpha"))
                              .Stored("B", ToBytes(""))
                              .End()
                              .bytes();
    const auto walk = WalkArchiveImage(archive, 0);
    ASSERT_TRUE(walk.endSeen);
    // The count is asserted, not just expected, because the lines below index into the records and
    // would read past the vector if it were shorter.
    ASSERT_EQ(walk.records.size(), 5u);
    EXPECT_EQ(walk.records[0].kind, Kind::Message);
    EXPECT_EQ(walk.records[0].text, "hello");
    EXPECT_EQ(walk.records[1].text, "");
    EXPECT_EQ(walk.records[2].kind, Kind::Member);
    EXPECT_EQ(walk.records[2].name, "A.TXT");
    // Each message takes two bytes besides its text: 5 + 2 for "hello" and 0 + 2 for the empty one
    // put the member at 9. Its data follows the 29 header bytes, at 38.
    EXPECT_EQ(walk.records[2].offset, 9u);
    EXPECT_EQ(walk.records[2].dataOffset, 38u);
    EXPECT_EQ(walk.records[2].packedSize, 5u);
    EXPECT_EQ(walk.records[2].dataPresent, 5u);
    EXPECT_EQ(walk.records[2].date, test::kTestDate);
    EXPECT_EQ(walk.records[2].time, test::kTestTime);
    EXPECT_EQ(walk.records[2].crc, Crc16(ToBytes("alpha")));
    EXPECT_EQ(walk.records[3].name, "B");
    EXPECT_EQ(walk.records[4].kind, Kind::End);
}

TEST(PackArchiveWalkTest, SkipsABadRecordToTheNextValidHeader) {
    const Bytes archive = ArchiveBuilder()
                              .Stored("A", ToBytes("one"))
                              .Raw({0x55, 0x1A, 0x0B, 0x00})  // junk, and a 0x1A that fails
                              .Stored("B", ToBytes("two"))
                              .End()
                              .bytes();
    const auto walk = WalkArchiveImage(archive, 0);
    ASSERT_EQ(walk.records.size(), 4u);
    EXPECT_EQ(walk.records[1].kind, Kind::BadHeader);
    // The first member takes 29 header bytes and 3 of data, so the junk starts at 32. The 0x1A at
    // 33 is followed by method 11 and must not stop the scan, which goes on to the real header at
    // 36, 4 bytes after the bad record began.
    EXPECT_EQ(walk.records[1].offset, 32u);
    EXPECT_TRUE(walk.records[1].resynced);
    EXPECT_EQ(walk.records[1].skipped, 4u);
    EXPECT_EQ(walk.records[2].name, "B");
    EXPECT_EQ(walk.records[2].offset, 36u);
    EXPECT_TRUE(walk.endSeen);
}

TEST(PackArchiveWalkTest, ReportsAMissingEndAndCutMembers) {
    Bytes archive = ArchiveBuilder().Stored("A", ToBytes("one")).bytes();
    auto walk = WalkArchiveImage(archive, 0);
    EXPECT_FALSE(walk.endSeen);
    ASSERT_EQ(walk.records.size(), 2u);
    EXPECT_EQ(walk.records[1].kind, Kind::BadHeader);
    // Running out of bytes where a header is due is reported as a bad record of its own, marked
    // atEnd, so a missing end differs from junk that the walk could step over.
    EXPECT_TRUE(walk.records[1].atEnd);
    EXPECT_FALSE(walk.records[1].resynced);

    archive.pop_back();  // the member's data is now one byte short
    walk = WalkArchiveImage(archive, 0);
    ASSERT_FALSE(walk.records.empty());
    EXPECT_EQ(walk.records[0].packedSize, 3u);
    // The header still claims 3 bytes while 2 are left. The member is reported all the same, with
    // both numbers, so that a caller can tell it was cut.
    EXPECT_EQ(walk.records[0].dataPresent, 2u);
    EXPECT_FALSE(walk.endSeen);
}

TEST(PackArchiveWalkTest, FindsAnEndHeaderByTheScan) {
    const Bytes archive = ArchiveBuilder().Raw({0x00, 0x00, 0x00}).End().bytes();
    const auto walk = WalkArchiveImage(archive, 0);
    ASSERT_EQ(walk.records.size(), 2u);
    // The three zero bytes form one bad record, and the scan must accept an end mark as a place to
    // resume, not just a member header.
    EXPECT_EQ(walk.records[0].skipped, 3u);
    EXPECT_EQ(walk.records[1].kind, Kind::End);
    EXPECT_TRUE(walk.endSeen);
}

// A stand-in for the self-extractor program: some code, the locator record, more code.
Bytes FakeStub() {
    Bytes stub = test::PatternBytes(3000, 7);
    // The record sits at an offset inside the program, with pattern bytes on both sides, so the
    // search has to find it by its content. It makes the stub longer than 3000 bytes, which is why
    // the tests compare offsets with stub.size().
    stub.insert(stub.begin() + 1234, std::begin(kShippedArchiveLocator),
                std::end(kShippedArchiveLocator));
    return stub;
}

TEST(PackLocateArchiveTest, FindsTheArchiveOfASelfExtractor) {
    const Bytes archive = ArchiveBuilder().Message("hi").Stored("A", ToBytes("x")).End().bytes();
    const Bytes stub = FakeStub();
    std::string error;
    const auto image = JoinSelfExtractor(stub, archive, "SETUP.EXE", error);
    ASSERT_TRUE(image.has_value()) << error;
    const auto location = LocateArchive(*image, error);
    ASSERT_TRUE(location.has_value()) << error;
    EXPECT_TRUE(location->selfExtractor);
    // The archive is joined directly behind the program, so its offset is the program's length,
    // and the name given to the join must be read back from the same locator.
    EXPECT_EQ(location->offset, stub.size());
    EXPECT_EQ(location->ownName, "SETUP.EXE");
    const auto walk = WalkArchiveImage(*image, location->offset);
    EXPECT_TRUE(walk.endSeen);
    EXPECT_EQ(walk.records.size(), 3u);
}

TEST(PackLocateArchiveTest, FindsADamagedArchiveThroughTheProgram) {
    Bytes archive = ArchiveBuilder().Stored("A", ToBytes("x")).End().bytes();
    // Overwrites the 0x1A of the first member's header, so no valid record starts where the
    // locator points.
    archive[0] = 0x55;
    const Bytes stub = FakeStub();
    std::string error;
    const auto image = JoinSelfExtractor(stub, archive, "SETUP.EXE", error);
    ASSERT_TRUE(image.has_value()) << error;
    // Without the program's bytes to compare with, the locator alone is not enough, since what it
    // points at does not read as an archive. The next call passes the stub and gets the offset and
    // the name.
    EXPECT_FALSE(LocateArchive(*image, error).has_value());
    const auto location = LocateArchive(*image, error, stub);
    ASSERT_TRUE(location.has_value()) << error;
    EXPECT_EQ(location->offset, stub.size());
    EXPECT_EQ(location->ownName, "SETUP.EXE");
    // Another program's bytes tell nothing.
    EXPECT_FALSE(LocateArchive(*image, error, test::PatternBytes(3000, 8)).has_value());
}

TEST(PackLocateArchiveTest, TakesAPlainArchiveFromItsStart) {
    std::string error;
    // The shortest archive is a lone end mark, and a message may come before any member. Both must
    // be taken at offset 0 and not reported as a self-extractor.
    for (const Bytes& archive :
         {ArchiveBuilder().End().bytes(), ArchiveBuilder().Message("m").End().bytes()}) {
        const auto location = LocateArchive(archive, error);
        ASSERT_TRUE(location.has_value()) << error;
        EXPECT_FALSE(location->selfExtractor);
        EXPECT_EQ(location->offset, 0u);
    }
}

TEST(PackLocateArchiveTest, RefusesFilesWithoutAnArchive) {
    std::string error;
    EXPECT_FALSE(LocateArchive(Bytes{}, error).has_value());
    // The program itself: its locator points at no archive.
    EXPECT_FALSE(LocateArchive(FakeStub(), error).has_value());
    EXPECT_FALSE(LocateArchive(ToBytes("just some text"), error).has_value());
    EXPECT_FALSE(error.empty());
}

// Program bytes full of records that read as filled-in locators, all leading into one long chain
// of members that has no end: each look-alike must cost one step, not a walk of the chain.
TEST(PackLocateArchiveTest, ReadsEveryRecordOnceWhateverTheLookAlikes) {
    constexpr std::size_t kLookAlikes = 5000;
    constexpr std::size_t kChain = 3000;
    // The locators fill the file from its first byte and the chain follows at once. This holds
    // because each one pushed below is 4 offset bytes and a name padded to kOwnNameSize, which
    // must add up to kArchiveLocatorSize.
    const std::size_t chainStart = kLookAlikes * kArchiveLocatorSize;
    Bytes file;
    for (std::size_t i = 0; i < kLookAlikes; ++i) {
        // Each points at a member of the chain (of 33 bytes each), most of them at its first.
        const auto offset =
            static_cast<uint32_t>(chainStart + (i % 7 == 3 ? 33 * (i % kChain) : 0));
        for (int b = 0; b < 4; ++b) file.push_back(static_cast<uint8_t>(offset >> (8 * b)));
        const Bytes name = ToBytes("SETUP.EXE");
        file.insert(file.end(), name.begin(), name.end());
        file.resize(file.size() + kOwnNameSize - name.size(), 0);
    }
    ArchiveBuilder chain;
    for (std::size_t i = 0; i < kChain; ++i) chain.Stored("M" + std::to_string(i), ToBytes("data"));
    file.insert(file.end(), chain.bytes().begin(), chain.bytes().end());
    file.push_back(0x00);  // a bad record where the end should be

    std::string error;
    LocateCost cost;
    const auto location = LocateArchive(file, error, {}, &cost);
    ASSERT_TRUE(location.has_value()) << error;
    EXPECT_EQ(location->offset, chainStart) << "the first look-alike stands in";
    // The bound is 3000 members, the bad record and one step for each of the 5000 look-alikes,
    // 8001 in all. Walking the chain anew for each would take millions.
    EXPECT_LE(cost.recordsRead, kChain + 1 + kLookAlikes);

    // With the end in place, the first look-alike is the one whose archive walks to its end.
    file.back() = 0x1A;
    // The bad byte turned into 0x1A and this zero method byte make a complete end mark.
    file.push_back(0x00);
    cost = {};
    const auto whole = LocateArchive(file, error, {}, &cost);
    ASSERT_TRUE(whole.has_value()) << error;
    EXPECT_EQ(whole->offset, chainStart);
    // Room for the 3000 members and the end, with nothing left over for the other look-alikes: the
    // search must settle on the first one once its walk reaches the end.
    EXPECT_LE(cost.recordsRead, kChain + 1);
}

// Past the answers it keeps, the search still finds what it found before: look-alikes that lead
// into a chain of more records than it remembers, with and without its end.
TEST(PackLocateArchiveTest, ChoosesAlikePastTheRecordsItRemembers) {
    constexpr std::size_t kChain = 70000;
    const std::size_t chainStart = 3 * kArchiveLocatorSize;
    Bytes file;
    // The first locator in the file points at member 5, the second at member 0 and the third at
    // member 60000. The expected answer is thus the first in file order, not the lowest offset or
    // the longest chain.
    for (const uint64_t offset : {chainStart + 33 * 5, chainStart, chainStart + 33 * 60000}) {
        for (int b = 0; b < 4; ++b) file.push_back(static_cast<uint8_t>(offset >> (8 * b)));
        const Bytes name = ToBytes("S" + std::to_string(offset));
        file.insert(file.end(), name.begin(), name.end());
        file.resize(file.size() + kOwnNameSize - name.size(), 0);
    }
    ArchiveBuilder chain;
    for (std::size_t i = 0; i < kChain; ++i) chain.Stored("M", ToBytes("data"));
    file.insert(file.end(), chain.bytes().begin(), chain.bytes().end());
    file.push_back(0x00);
    std::string error;
    const auto damaged = LocateArchive(file, error);
    ASSERT_TRUE(damaged.has_value()) << error;
    EXPECT_EQ(damaged->offset, chainStart + 33 * 5) << "the first look-alike stands in";
    file.back() = 0x1A;
    file.push_back(0x00);
    const auto whole = LocateArchive(file, error);
    ASSERT_TRUE(whole.has_value()) << error;
    // All three look-alikes now lead to the end mark, and the choice must be the same as for the
    // damaged chain.
    EXPECT_EQ(whole->offset, chainStart + 33 * 5);
}

// Look-alikes that lead one by one into a chain longer than the answers kept, each further in:
// each would walk the rest of the chain again, about 10^8 records here and hours for a file of
// 18 MB. The records read stay within a small multiple of the file's bytes.
TEST(PackLocateArchiveTest, LookAlikesDeepIntoALongChainCostNoWalkEach) {
    constexpr std::size_t kChain = 80000;
    const std::size_t chainStart = kChain * kArchiveLocatorSize;
    Bytes file;
    for (std::size_t i = 0; i < kChain; ++i) {
        // Look-alike i points at member i. The members are stored without data, so they lie
        // exactly one header apart and every offset lands on a valid header.
        const auto offset = static_cast<uint32_t>(chainStart + kMemberHeaderSize * i);
        for (int b = 0; b < 4; ++b) file.push_back(static_cast<uint8_t>(offset >> (8 * b)));
        file.push_back('S');
        file.resize(file.size() + kOwnNameSize - 1, 0);
    }
    ArchiveBuilder chain;
    for (std::size_t i = 0; i < kChain; ++i) chain.Stored("M", Bytes{});
    file.insert(file.end(), chain.bytes().begin(), chain.bytes().end());
    file.push_back(0x00);  // a bad record where the end should be

    std::string error;
    LocateCost cost;
    const auto location = LocateArchive(file, error, {}, &cost);
    ASSERT_TRUE(location.has_value()) << error;
    EXPECT_EQ(location->offset, chainStart) << "the first look-alike stands in";
    // The bound grows with the file's bytes and not with look-alikes times members, so it still
    // holds its meaning if kChain is changed.
    EXPECT_LE(cost.recordsRead, 3 * file.size());
}

}  // namespace
}  // namespace zeb::pack
