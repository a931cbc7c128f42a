// The decoders' fast loops against their resumable paths: the same members, packed by the
// project's packers from data shaped to reach every branch of every fast loop, expand to the
// same bytes with the fast loops switched off, under every delivery of input and space.
//
// What the shapes reach:
// - Method 8/9 (lzw.cpp, DecodeFast): literals and entries mixed; strings of every length in
//   the fixed walks of two and of four steps, and the switch between them as the average
//   length changes; longer strings walked into the output, with their length noted (up to 63)
//   or not, and crossing the end of the space, where a call that has written something leaves
//   the string to the next one (LongStrings, Runs, BranchLengths); a long code, or its prefix,
//   that a walk earlier in the call met, copied from the output (LongStrings, BranchLengths,
//   ProgramLike, Runs); codes equal to nextCode; long strings beginning with every byte value,
//   0x00, 0x90 and 0xFF among them; method 8 strings, short and long, holding the marker or met
//   with a count due, runs whose count lies in the next string, and repeats near the end of the
//   space; the width growing, the table full (never cleared) and clear codes; codes near the
//   end of the input. Only damaged data leaves the fast loop at a code equal to nextCode in a
//   full table; a skip-link walk that does not end cannot happen without forward links, with
//   which the fast loop does not run.
// - Method 10 (recycled.cpp, DecodeGrowing and DecodeFull): both code forms and the switch
//   between them, the growing and the full dictionary with recycling, strings of up to eight
//   bytes, of nine to sixteen and longer, with and without the marker, and at the end of the
//   space. (A prefix above the last entry in the full dictionary: recycled_test.cpp.)
// - Method 3 (run_length.cpp, RunLengthFast): literals up to a marker, markers with counts of
//   0 to 255, markers at the edges of the input; stretches with a short repeat every few bytes
//   between random ones, so that the dense loop starts and stops, meets long repeats, repeats
//   that do not fit the space and rows of the marker byte; streams as other writers leave them
//   (runs of three marked, counts that are the marker byte, rows of marker bytes read as markers
//   and counts in turn, across the dense loop's windows).
// Damaged data (random bytes, packed members with bytes changed) reaches the exits that hand
// over to the resumable path: unmade entries, broken chains, forward links.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "context/member_header.h"
#include "pack/lzw_packer.h"
#include "pack/recycled_packer.h"
#include "pack/run_length_packer.h"
#include "support/decoder_driver.h"
#include "support/test_data.h"

namespace zeb::test {
namespace {

// ---------------------------------------------------------------------------------------------
// The data.

// The member that method 8 once expanded wrongly: strings of 17 bytes and more that begin with
// `lead`, six times over, then 21 others, 165 times (4,455 bytes with 'Q').
Bytes Fixture(uint8_t lead) {
    Bytes bytes;
    for (int i = 0; i < 165; ++i) {
        bytes.insert(bytes.end(), 6, lead);
        for (char c = 'a'; c <= 'u'; ++c) bytes.push_back(static_cast<uint8_t>(c));
    }
    return bytes;
}

// Periods around every length where the fast loops change branch.
Bytes BranchLengths() {
    Bytes bytes;
    for (const std::size_t period : {1, 2, 3, 7, 8, 9, 15, 16, 17, 18, 31, 32, 33, 64, 255}) {
        const Bytes part = Periodic(3000 + 37 * period, period);
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

// Strings of 64 bytes and more, whose length the table does not note, many of them crossing
// the end of the space: a period of two bytes, then one holding the marker, whose method-8
// strings hold it too and often begin with its count due. Each follows random bytes, so that
// the fast loop meets the first long strings while it still walks for short ones.
Bytes LongStrings() {
    Bytes bytes;
    for (uint32_t round = 0; round < 3; ++round) {
        const Bytes noise = RandomBytes(20000, 30 + round);
        bytes.insert(bytes.end(), noise.begin(), noise.end());
        const Bytes periodic = Periodic(60000, 2);
        bytes.insert(bytes.end(), periodic.begin(), periodic.end());
        bytes.insert(bytes.end(), noise.begin(), noise.end());
        for (std::size_t i = 0; i < 60000; ++i) {
            bytes.push_back(i % 3 == 0 ? uint8_t{0x90} : static_cast<uint8_t>('x' + i % 3));
        }
    }
    return bytes;
}

// Markers alone, in runs, after runs and at the end, for method 3 and the run-length stages.
Bytes Markers() {
    Bytes bytes;
    for (std::size_t length = 1; length <= 300; ++length) {
        bytes.insert(bytes.end(), length, static_cast<uint8_t>(length % 3 == 0 ? 0x90 : length));
        bytes.push_back(0x90);
    }
    bytes.insert(bytes.end(), 255, 0x90);
    return bytes;
}

// Programs as packers leave them: short runs every few bytes, some long ones, the marker byte
// alone and in rows, in stretches between random bytes, so that method 3 goes from its dense
// loop to its group loop and back.
Bytes ProgramLike() {
    Lcg random(7);
    Bytes bytes;
    for (uint32_t stretch = 0; stretch < 12; ++stretch) {
        const std::size_t denseEnd = bytes.size() + 6000 + random.Next() % 4000;
        while (bytes.size() < denseEnd) {
            for (uint32_t n = random.Next() % 24; n != 0; --n) {
                bytes.push_back(static_cast<uint8_t>(random.Next()));
            }
            const uint32_t kind = random.Next() % 16;
            const uint8_t value = kind == 1  ? uint8_t{0x90}
                                  : kind < 8 ? uint8_t{0}
                                             : static_cast<uint8_t>(random.Next());
            const std::size_t length = kind == 0   ? 34 + random.Next() % 300
                                       : kind == 1 ? 1 + random.Next() % 20
                                                   : 4 + random.Next() % 6;
            bytes.insert(bytes.end(), length, value);
        }
        const Bytes noise = RandomBytes(3000 + random.Next() % 9000, 40 + stretch);
        bytes.insert(bytes.end(), noise.begin(), noise.end());
    }
    return bytes;
}

// Text broken up by incompressible stretches: method 10 switches its code form both ways.
Bytes Mixed() {
    return TextAroundNoise(6 * 46000, 10, 20);
}

struct DataSet {
    const char* name;
    std::function<Bytes()> make;
};

const DataSet kDataSets[] = {
    {"Empty", [] { return Bytes(); }},
    {"OneByte", [] { return Bytes{0x90}; }},
    {"FixtureQ", [] { return Fixture('Q'); }},
    {"FixtureMarker", [] { return Fixture(0x90); }},
    {"FixtureZero", [] { return Fixture(0x00); }},
    {"FixtureFF", [] { return Fixture(0xFF); }},
    {"EachByteFirst", [] { return EachByteLeading(1, 10); }},
    {"EachByteRunFirst", [] { return EachByteLeading(6, 10); }},
    {"BranchLengths", BranchLengths},
    {"LongStrings", LongStrings},
    {"Markers", Markers},
    {"Runs", [] { return Runs(150000, 1); }},
    {"Text", [] { return TextLike(300000, 2); }},
    {"Random", [] { return RandomBytes(60000, 3); }},
    {"Mixed", Mixed},
    {"ProgramLike", ProgramLike},
};

void PrintTo(const DataSet& dataSet, std::ostream* os) {
    *os << dataSet.name;
}

// ---------------------------------------------------------------------------------------------
// The packings.

struct Packing {
    const char* name;
    uint8_t method;
    std::function<Bytes(const Bytes&)> pack;
};

Packing Crunched(const char* name, int maxBits, pack::ClearPolicy policy) {
    return {name, kMethodCrunched,
            [=](const Bytes& data) { return pack::PackCrunched(data, maxBits, policy); }};
}

const Packing kPackings[] = {
    {"Packed", kMethodPacked, [](const Bytes& data) { return pack::PackRunLength(data); }},
    Crunched("Crunched9", 9, pack::ClearPolicy::WhenRatioDrops),
    Crunched("Crunched10", 10, pack::ClearPolicy::WhenRatioDrops),
    Crunched("Crunched11", 11, pack::ClearPolicy::WhenRatioDrops),
    Crunched("Crunched12", 12, pack::ClearPolicy::WhenRatioDrops),
    Crunched("Crunched13", 13, pack::ClearPolicy::WhenRatioDrops),
    Crunched("Crunched9NeverCleared", 9, pack::ClearPolicy::Never),
    Crunched("Crunched13NeverCleared", 13, pack::ClearPolicy::Never),
    {"Squashed", kMethodSquashed, [](const Bytes& data) { return pack::PackSquashed(data); }},
    {"SquashedNeverCleared", kMethodSquashed,
     [](const Bytes& data) { return pack::PackSquashed(data, pack::ClearPolicy::Never); }},
    {"Recycled", kMethodRecycled, [](const Bytes& data) { return pack::PackRecycled(data); }},
};

void PrintTo(const Packing& packing, std::ostream* os) {
    *os << packing.name;
}

class FastPath : public testing::TestWithParam<std::tuple<DataSet, Packing>> {};

TEST_P(FastPath, ExpandsAsTheResumablePathAlone) {
    const auto& [dataSet, packing] = GetParam();
    const Bytes data = dataSet.make();
    const Member member = MemberOf(packing.method, packing.pack(data));
    Expansion reference;
    EXPECT_EQ(CheckEveryWay(member.decoder, member.packed, &reference), "");
    EXPECT_TRUE(reference.finished);
    EXPECT_TRUE(reference.bytes == data) << "the resumable path does not give the data back";
}

INSTANTIATE_TEST_SUITE_P(
    Members, FastPath, testing::Combine(testing::ValuesIn(kDataSets), testing::ValuesIn(kPackings)),
    [](const testing::TestParamInfo<FastPath::ParamType>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// ---------------------------------------------------------------------------------------------
// Damaged data: whatever it expands to, both paths expand it alike.

struct Damaged {
    uint8_t method;
    uint16_t maxBits;
};

const Damaged kDamaged[] = {
    {kMethodPacked, 0},    {kMethodCrunched, 0},  {kMethodCrunched, 8}, {kMethodCrunched, 9},
    {kMethodCrunched, 11}, {kMethodCrunched, 13}, {kMethodSquashed, 0}, {kMethodRecycled, 0},
};

TEST(FastPathDamaged, RandomBytesExpandAlikeBothWays) {
    for (const Damaged& c : kDamaged) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            const Bytes packed = RandomBytes(20000, 100 * c.method + seed);
            EXPECT_EQ(CheckEveryWay(DecoderFor(c.method, c.maxBits), packed, nullptr, seed), "")
                << "method " << int{c.method} << ", " << c.maxBits << " bits, seed " << seed;
        }
    }
}

// A well-formed member with a few bytes changed builds real tables first, then meets codes
// that name entries not yet made, prefix links made from them, and broken chains.
TEST(FastPathDamaged, PackedMembersWithBytesChangedExpandAlikeBothWays) {
    const Bytes data = TextLike(120000, 7);
    for (const Packing& packing : kPackings) {
        const Member member = MemberOf(packing.method, packing.pack(data));
        for (std::size_t stride : {97u, 1013u, 7919u}) {
            Bytes packed = member.packed;
            for (std::size_t at = stride; at < packed.size(); at += stride) packed[at] ^= 0x5A;
            EXPECT_EQ(CheckEveryWay(member.decoder, packed), "")
                << packing.name << ", a byte changed every " << stride;
        }
    }
}

// Method 3 streams as other writers leave them, which no packer of ours writes: a marker every
// few bytes, runs of three marked, counts of every value, the marker byte among them; and rows
// of marker bytes of any length, markers and counts in turn, starting anywhere.
TEST(FastPathStreams, DenseRunLengthStreamsExpandAlikeBothWays) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        Lcg random(seed);
        Bytes packed;
        while (packed.size() < 40000) {
            const uint32_t roll = random.Next();
            if (roll % 6 != 0) {
                packed.push_back(static_cast<uint8_t>(random.Next()) & 0x8F);
                continue;
            }
            if (roll % 7 == 0) packed.insert(packed.end(), 1 + random.Next() % 70, 0x90);
            packed.push_back(0x90);
            packed.push_back(static_cast<uint8_t>(roll % 5 == 0 ? random.Next() : 3 + roll % 6));
        }
        EXPECT_EQ(CheckEveryWay(DecoderFor(kMethodPacked), packed, nullptr, seed), "")
            << "seed " << seed;
    }
}

// ---------------------------------------------------------------------------------------------
// Data made elsewhere: programs of the host, read at test time when present.

TEST(FastPathHostFiles, ProgramsOfTheHostExpandAlikeBothWays) {
    constexpr std::size_t kTaken = 300000;
    int found = 0;
    for (const char* path : {"/usr/bin/ls", "/usr/bin/bash", "/usr/bin/cmake", "/bin/sh"}) {
        std::ifstream file(path, std::ios::binary);
        if (!file) continue;
        Bytes data(kTaken);
        file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(kTaken));
        data.resize(static_cast<std::size_t>(file.gcount()));
        ++found;
        for (const Packing& packing : kPackings) {
            const Member member = MemberOf(packing.method, packing.pack(data));
            Expansion reference;
            EXPECT_EQ(CheckEveryWay(member.decoder, member.packed, &reference), "")
                << path << ", " << packing.name;
            EXPECT_TRUE(reference.bytes == data) << path << ", " << packing.name;
        }
    }
    if (found == 0) GTEST_SKIP() << "no host program to read";
}

}  // namespace
}  // namespace zeb::test
