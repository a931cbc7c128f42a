#include "decoders/run_length.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "context/member_header.h"
#include "pack/run_length_packer.h"
#include "support/archive_builder.h"
#include "support/decoder_driver.h"
#include "support/fake_program.h"
#include "support/test_data.h"

namespace zeb {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::size_t kWhole = 0;  // blocks as large as the largest input buffer
using test::Concat;
using test::Hex;
using test::kLargestBlock;

// Expands `packed` in blocks of `blockSize` bytes with `space` bytes per call, through the
// tests' driver, which checks the contract on every call; and checks that the resumable path
// alone gives the same bytes.
Bytes Expand(const Bytes& packed, std::size_t blockSize, uint16_t space) {
    const test::Decoder decoder = test::DecoderFor(kMethodPacked);
    const test::Delivery delivery{"", blockSize == kWhole ? kLargestBlock : blockSize, space};
    const test::Expansion fast = test::Drive(decoder, packed, delivery);
    EXPECT_EQ(fast.fault, "");
    EXPECT_TRUE(fast.finished);
    test::DriveOptions resumable;
    resumable.fastLoops = false;
    EXPECT_TRUE(test::Drive(decoder, packed, test::kWhole, resumable).bytes == fast.bytes)
        << "the resumable path alone expands otherwise";
    return fast.bytes;
}

Bytes Repeat(uint8_t value, std::size_t count) {
    return Bytes(count, value);
}

Bytes Random(std::size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// The ways a member's packed data is offered: the result must not depend on them.
struct Offer {
    std::size_t blockSize;
    uint16_t space;
};
constexpr Offer kOffers[] = {
    {kWhole, 4096}, {1, 4096}, {2, 4096},   {3, 4096}, {7, 4096},
    {kWhole, 21},   {1, 21},   {kWhole, 1}, {5, 255},  {4096, 300},
};

struct DecodeCase {
    const char* name;
    const char* packed;  // hex bytes, blank-separated
    Bytes expected;
};
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

const DecodeCase kDecodeCases[] = {
    {"Run", "41 90 05", Repeat(0x41, 5)},
    {"LiteralMarker", "41 90 00", Hex("41 90")},
    {"RepeatAfterLiteralMarkerCopiesTheByteBefore", "41 90 00 90 03", Hex("41 90 41 41")},
    {"CountOneAddsNothing", "41 90 01", Hex("41")},
    {"CountTwo", "41 90 02", Hex("41 41")},
    {"TwoLiteralMarkers", "90 00 90 00", Hex("90 90")},
    {"LargestCount", "41 90 FF", Repeat(0x41, 255)},
    {"CountIsTheMarkerValue", "41 90 90", Repeat(0x41, 144)},
    {"RunsOfDifferentBytes", "41 90 03 42 90 04 43", Hex("41 41 41 42 42 42 42 43")},
    {"RepeatRepeated", "41 90 FF 90 FF", Repeat(0x41, 255 + 254)},
    {"LoneMarkerAtTheEndIsDropped", "41 42 90", Hex("41 42")},
    {"OnlyALoneMarker", "90", {}},
    {"Empty", "", {}},
    {"RepeatBeforeAnyLiteralCopiesZero", "90 04 41", Hex("00 00 00 41")},
    {"LiteralsOnly", "00 01 02 8F 91 FE FF", Hex("00 01 02 8F 91 FE FF")},
};

class RunLengthStepTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(RunLengthStepTable, ExpandsTheSameWhateverTheBlocksAndSpace) {
    const DecodeCase& c = GetParam();
    const Bytes packed = Hex(c.packed);
    for (const Offer& offer : kOffers) {
        SCOPED_TRACE("block " + std::to_string(offer.blockSize) + ", space " +
                     std::to_string(offer.space));
        EXPECT_EQ(Expand(packed, offer.blockSize, offer.space), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(RunLength, RunLengthStepTable, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A count that asks for more than fits: the copies stay owed, the call is not finished even
// with `last` set, and calls with no input deliver them; the one that delivers the last copy
// reports the member finished.
TEST(RunLengthStep, OwedCopiesGoOutInCallsWithNoInput) {
    RunLengthReset();
    const Bytes packed = Hex("41 90 FF");
    uint8_t out[21];
    uint16_t inCount = 3;
    uint16_t outCount = sizeof out;
    EXPECT_EQ(RunLengthStep(packed.data(), inCount, out, outCount, nullptr, 1), 0);
    EXPECT_EQ(inCount, 3);
    EXPECT_EQ(outCount, 21);

    std::size_t owed = 234;
    while (owed != 0) {
        inCount = 0;
        outCount = sizeof out;
        const uint8_t finished = RunLengthStep(nullptr, inCount, out, outCount, nullptr, 1);
        const std::size_t expected = std::min<std::size_t>(owed, sizeof out);
        ASSERT_EQ(outCount, expected);
        EXPECT_EQ(Bytes(out, out + outCount), Repeat(0x41, expected));
        owed -= expected;
        EXPECT_EQ(finished, owed == 0 ? 1 : 0) << owed << " copies still owed";
    }
}

// Owed copies come before any input byte, and no input is taken while they fill the space.
TEST(RunLengthStep, OwedCopiesComeBeforeInput) {
    RunLengthReset();
    const Bytes first = Hex("41 90 30 42");
    uint8_t out[21];
    uint16_t inCount = 4;
    uint16_t outCount = sizeof out;
    EXPECT_EQ(RunLengthStep(first.data(), inCount, out, outCount, nullptr, 0), 0);
    EXPECT_EQ(inCount, 3) << "the literal after the count must wait for space";

    const uint8_t rest = 0x42;
    inCount = 1;
    outCount = sizeof out;
    RunLengthStep(&rest, inCount, out, outCount, nullptr, 1);
    EXPECT_EQ(inCount, 0);
    EXPECT_EQ(Bytes(out, out + outCount), Repeat(0x41, 21));

    inCount = 1;
    outCount = sizeof out;
    EXPECT_EQ(RunLengthStep(&rest, inCount, out, outCount, nullptr, 1), 1);
    EXPECT_EQ(inCount, 1);
    EXPECT_EQ(Bytes(out, out + outCount), Concat({Repeat(0x41, 47 - 21 - 20), Hex("42")}));
}

// Space that fills up exactly leaves the next bytes, even a marker that writes nothing, untaken.
TEST(RunLengthStep, FullSpaceTakesNoFurtherInput) {
    RunLengthReset();
    const Bytes packed = Concat({Repeat(0x41, 21), Hex("90 03")});
    uint8_t out[21];
    uint16_t inCount = static_cast<uint16_t>(packed.size());
    uint16_t outCount = sizeof out;
    EXPECT_EQ(RunLengthStep(packed.data(), inCount, out, outCount, nullptr, 1), 0);
    EXPECT_EQ(inCount, 21);
    EXPECT_EQ(outCount, 21);

    inCount = 2;
    outCount = 0;
    EXPECT_EQ(RunLengthStep(packed.data() + 21, inCount, nullptr, outCount, nullptr, 1), 0);
    EXPECT_EQ(inCount, 0) << "no space offered, no input taken";
    EXPECT_EQ(outCount, 0);
}

// The reset makes a member independent of the one before: a repeat before the first literal
// copies 0 even when the member before ended on another byte, a pending marker, or copies owed.
TEST(RunLengthStep, ResetForgetsTheMemberBefore) {
    for (const char* before : {"41", "41 90", "41 90 FF"}) {
        SCOPED_TRACE(before);
        const Bytes previous = Hex(before);
        uint8_t out[21];
        uint16_t inCount = static_cast<uint16_t>(previous.size());
        uint16_t outCount = sizeof out;
        RunLengthReset();
        RunLengthStep(previous.data(), inCount, out, outCount, nullptr, 0);
        EXPECT_EQ(Expand(Hex("90 03 05"), kWhole, 4096), Hex("00 00 05"));
    }
}

// Damaged or arbitrary packed data, dense in markers and counts, expands the same through the
// fast loop (whole blocks, plenty of space) and the resumable one (byte by byte, little space).
TEST(RunLengthStep, FastAndResumableLoopsAgreeOnArbitraryData) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        Bytes packed = Random(20000, seed);
        for (std::size_t i = 0; i < packed.size(); i += 1 + packed[i] % 5) packed[i] = 0x90;
        const Bytes whole = Expand(packed, kWhole, 4096);
        EXPECT_EQ(Expand(packed, 1, 4096), whole) << "seed " << seed;
        EXPECT_EQ(Expand(packed, kWhole, 21), whole) << "seed " << seed;
        EXPECT_EQ(Expand(packed, 3, 300), whole) << "seed " << seed;
    }
}

// Literals that run up to the end of the space, then the largest count, a small one or a
// marker byte: wherever the literals end, the copies that do not fit wait for the next call,
// also when the fast loop met the count with less space left than the count asks for.
TEST(RunLengthStep, CountsNearTheEndOfTheSpace) {
    Bytes literals = Random(600, 5);
    std::replace(literals.begin(), literals.end(), uint8_t{0x90}, uint8_t{0x91});
    const struct {
        const char* tail;
        Bytes expanded;
    } kTails[] = {
        {"41 90 FF 42", Concat({Repeat(0x41, 255), Hex("42")})},
        {"41 90 03 42", Hex("41 41 41 42")},
        {"41 90 00 42", Hex("41 90 42")},
        {"41 90 00 90 00 90 00 42", Hex("41 90 90 90 42")},
    };
    for (const auto& tail : kTails) {
        for (std::size_t count = 0; count <= literals.size(); ++count) {
            const Bytes before(literals.begin(), literals.begin() + count);
            const Bytes packed = Concat({before, Hex(tail.tail)});
            const Bytes expected = Concat({before, tail.expanded});
            for (uint16_t space : {21, 254, 255, 256, 300, 509}) {
                ASSERT_EQ(Expand(packed, kWhole, space), expected)
                    << tail.tail << " after " << count << " literals, space " << space;
            }
        }
    }
}

struct PackCase {
    const char* name;
    Bytes data;
    const char* packed;  // hex bytes, blank-separated
};
void PrintTo(const PackCase& c, std::ostream* os) {
    *os << c.name;
}

const PackCase kPackCases[] = {
    {"Empty", {}, ""},
    {"TwoAreLiterals", Repeat(0x41, 2), "41 41"},
    {"ThreeAreLiterals", Repeat(0x41, 3), "41 41 41"},
    {"FourAreARun", Repeat(0x41, 4), "41 90 04"},
    {"LongRunIsSplit", Repeat(0x41, 300), "41 90 FF 90 2E"},
    {"RunWithOneLeftOver", Repeat(0x41, 256), "41 90 FF 41"},
    {"Marker", Hex("90"), "90 00"},
    {"RunOfMarkers", Repeat(0x90, 3), "90 00 90 00 90 00"},
    {"RunGoesOnAfterMarker", Hex("41 90 41 41 41 41"), "41 90 00 90 05"},
    {"ZeroRun", Repeat(0x00, 10), "00 90 0A"},
    // Bytes unlike their neighbours, then a marker or a pair somewhere in the next eight.
    {"MarkerAfterLiterals", Hex("41 42 43 90 44 45 46 47 48 49 4A 4B 4C"),
     "41 42 43 90 00 44 45 46 47 48 49 4A 4B 4C"},
    {"PairAfterLiterals", Hex("41 42 43 44 44 45 46 47 48 49 4A 4B 4C"),
     "41 42 43 44 44 45 46 47 48 49 4A 4B 4C"},
    {"RunAfterLiterals", Concat({Hex("41 42 43 44 45 46 47 48 49 4A"), Repeat(0x4B, 5)}),
     "41 42 43 44 45 46 47 48 49 4A 4B 90 05"},
    // The last of many literals is what a repeat after the marker copies.
    {"RunGoesOnAfterLiteralsAndMarker",
     Concat({Hex("41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 90"), Repeat(0x50, 4)}),
     "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 90 00 90 05"},
};

class RunLengthPackerTable : public ::testing::TestWithParam<PackCase> {};

TEST_P(RunLengthPackerTable, PacksInTheCheapestForm) {
    const PackCase& c = GetParam();
    EXPECT_EQ(pack::PackRunLength(c.data), Hex(c.packed));
}

INSTANTIATE_TEST_SUITE_P(RunLength, RunLengthPackerTable, ::testing::ValuesIn(kPackCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RoundTrip {
    const char* name;
    Bytes data;
};
void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.name;
}

Bytes EveryByteValue() {
    Bytes bytes;
    for (int run = 1; run <= 3; ++run) {
        for (int value = 0; value < 256; ++value) {
            bytes.insert(bytes.end(), run, static_cast<uint8_t>(value));
        }
    }
    return bytes;
}

// Runs of every length around the limits of the packed forms, of ordinary bytes and markers,
// and a run that goes on right after a marker.
Bytes RunsOfEveryLength() {
    Bytes bytes;
    for (std::size_t length = 1; length <= 520; ++length) {
        bytes.insert(bytes.end(), length, static_cast<uint8_t>(length % 2 == 0 ? 0x41 : 0x90));
        bytes.push_back(static_cast<uint8_t>(length));
    }
    return bytes;
}

Bytes LongRuns() {
    std::mt19937 random(7);
    Bytes bytes;
    while (bytes.size() < 300000) {
        const auto value = static_cast<uint8_t>(random() % 4 == 0 ? 0x90 : random());
        bytes.insert(bytes.end(), random() % 3000, value);
    }
    return bytes;
}

const RoundTrip kRoundTrips[] = {
    {"Empty", {}},
    {"Random", Random(100000, 3)},
    {"LongRuns", LongRuns()},
    {"RunOfMarkers", Repeat(0x90, 1000)},
    {"EveryByteValue", EveryByteValue()},
    {"RunsOfEveryLength", RunsOfEveryLength()},
    {"MarkersBetweenRuns", Concat({Repeat(0x41, 5), Hex("90"), Repeat(0x41, 5), Repeat(0x90, 2),
                                   Repeat(0x42, 300), Hex("90 90 42")})},
};

class RunLengthPackerRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RunLengthPackerRoundTrip, ExpandsBackExactly) {
    const Bytes& data = GetParam().data;
    const Bytes packed = pack::PackRunLength(data);
    EXPECT_EQ(Expand(packed, kWhole, 4096), data);
    EXPECT_EQ(Expand(packed, 1, 21), data);
    EXPECT_EQ(Expand(packed, 4096, 4096), data);
}

INSTANTIATE_TEST_SUITE_P(RunLength, RunLengthPackerRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// Method-3 members through the whole program: one small, one that spans many input blocks and
// ends on a long run; a member whose count was damaged expands to the wrong bytes, which the
// CRC reports, and leaves no file.
TEST(RunLengthProgram, ExpandsPackedMembers) {
    const Bytes small = Concat({Hex("41 42"), Repeat(0x90, 3), Repeat(0x20, 40), Hex("0D 0A")});
    Bytes large = LongRuns();
    large.insert(large.end(), 5000, 0x43);
    Bytes damaged = pack::PackRunLength(small);
    damaged[damaged.size() - 3] = 0x30;  // the count of the run of blanks

    test::FakeProgram sfx;
    sfx.SetArchive(
        test::ArchiveBuilder()
            .Member(test::PackedMember("SMALL.TXT", 3, pack::PackRunLength(small), small))
            .Member(test::PackedMember("LARGE.BIN", 3, pack::PackRunLength(large), large))
            .Member(test::PackedMember("BAD.TXT", 3, damaged, small))
            .End()
            .bytes());
    EXPECT_EQ(sfx.Run(), 1);
    EXPECT_EQ(sfx.console(), test::FinishedLine("SMALL.TXT") + test::FinishedLine("LARGE.BIN") +
                                 test::DamagedLine("BAD.TXT"));
    ASSERT_NE(sfx.File("SMALL.TXT"), nullptr);
    EXPECT_EQ(sfx.File("SMALL.TXT")->bytes, small);
    ASSERT_NE(sfx.File("LARGE.BIN"), nullptr);
    EXPECT_EQ(sfx.File("LARGE.BIN")->bytes, large);
    EXPECT_EQ(sfx.File("BAD.TXT"), nullptr);
}

}  // namespace
}  // namespace zeb
