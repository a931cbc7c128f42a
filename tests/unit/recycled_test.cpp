#include "decoders/recycled.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "context/member_header.h"
#include "decoders/decode_step.h"
#include "decoders/recycled_state.h"
#include "pack/recycled_dictionary.h"
#include "pack/recycled_packer.h"
#include "support/decoder_driver.h"
#include "support/test_data.h"

namespace zeb {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Hex;
using test::Lcg;

// ---------------------------------------------------------------------------------------------
// Test data.

// Random bytes, runs with the marker among them, and short periods repeated (strings grow long
// and share one chain, so recycling hits entries that lie on the chains just used).
using test::Periodic;
using test::RandomBytes;
using test::Runs;
// Words from a small vocabulary: compresses well, so most codes become dictionary codes.
using test::TextLike;

// `unit` over and over: long strings on many chains, used again and again while recycling.
Bytes Repeated(const Bytes& unit, std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = unit[i % unit.size()];
    return bytes;
}

// The LZW stage sees its input as it is only when it holds no run-length marker.
Bytes WithoutMarker(Bytes bytes) {
    std::replace(bytes.begin(), bytes.end(), uint8_t{0x90}, uint8_t{0x91});
    return bytes;
}

// Compressible text broken up by incompressible stretches: the form switches both ways.
Bytes Mixed(std::size_t size, uint32_t seed) {
    return test::TextAroundNoise(size, seed, seed + 1000);
}

// ---------------------------------------------------------------------------------------------
// Driving the step as the expansion driver does.

struct Decoded {
    Bytes output;
    bool finished = false;
    std::set<uint16_t> pauseStates;       // resume states that calls returned 0 in
    std::shared_ptr<DecoderState> block;  // as the last call left it
};

std::unique_ptr<DecoderState> FreshBlock(uint8_t fill) {
    auto block = std::make_unique<DecoderState>();
    std::memset(block->bytes, fill, sizeof block->bytes);
    RecycledInit(block.get());
    return block;
}

// Offers `packed` in blocks of `piece` bytes with `space` bytes per call through the tests'
// driver, which checks the contract on every call. Stops once the output passes `outputCap`
// (damaged data can expand a lot). A finished expansion must be the resumable path's as well.
Decoded Decode(std::span<const uint8_t> packed, std::size_t piece, uint16_t space, uint8_t fill = 0,
               std::size_t outputCap = std::size_t{1} << 26) {
    const test::Decoder decoder = test::DecoderFor(kMethodRecycled);
    Decoded decoded;
    test::DriveOptions options;
    options.blockFill = fill;
    options.outputLimit = outputCap;
    options.afterCall = [&](DecoderState* block, bool finished) {
        if (!finished) decoded.pauseStates.insert(RecycledStateOf(block).resumeState);
    };
    const test::Expansion fast = test::Drive(decoder, packed, {"", piece, space}, options);
    decoded.output = fast.bytes;
    decoded.finished = fast.finished;
    decoded.block = fast.state;
    if (fast.finished) {
        EXPECT_EQ(fast.fault, "");
        options.fastLoops = false;
        options.afterCall = nullptr;
        const test::Expansion resumable = test::Drive(decoder, packed, test::kWhole, options);
        EXPECT_TRUE(resumable.bytes == fast.bytes) << "the resumable path alone expands otherwise";
    }
    return decoded;
}

Decoded DecodeWhole(std::span<const uint8_t> packed) {
    return Decode(packed, std::max<std::size_t>(packed.size(), 1), kMaxStepSpace);
}

// ---------------------------------------------------------------------------------------------
// A bit writer that writes each code in the form and width the decoder is at, feeding the
// decoder code by code with one byte of space per call, so that between codes the dictionary
// can be looked at. Strings must not hold the marker, so that every code writes something.

class CodeFeeder {
  public:
    CodeFeeder() : block_(FreshBlock(0xA5)) {}

    const RecycledState& state() const { return RecycledStateOf(block_.get()); }
    bool finished() const { return finished_; }
    const Bytes& bytes() const { return bytes_; }

    // Writes code value `code` (literal, end code or entry) and decodes it; gives its output.
    Bytes Put(int code) {
        const RecycledState& s = state();
        if (!s.flagged) {
            PutBits(static_cast<uint32_t>(code + kUnflaggedBias), s.codeWidth);
        } else if (code < 0) {
            PutBits(0, 1);
            PutBits(static_cast<uint32_t>(~code), 8);
        } else {
            PutBits(1, 1);
            PutBits(static_cast<uint32_t>(code), s.codeWidth);
        }
        return Run();
    }
    Bytes PutLiteral(uint8_t b) { return Put(-b - 1); }
    // Writes `width` bits of `value` as they are.
    Bytes PutRaw(uint32_t value, unsigned width) {
        PutBits(value, width);
        return Run();
    }

  private:
    void PutBits(uint32_t value, unsigned width) {
        for (unsigned i = 0; i < width; ++i, ++bitCount_) {
            if (bitCount_ % 8 == 0) bytes_.push_back(0);
            bytes_.back() =
                static_cast<uint8_t>(bytes_.back() | ((value >> i) & 1) << bitCount_ % 8);
        }
    }
    Bytes Run() {
        Bytes produced;
        Resume resume;
        do {
            uint16_t inCount = static_cast<uint16_t>(bytes_.size() - consumed_);
            uint8_t out = 0;
            uint16_t outCount = 1;
            finished_ = RecycledStep(bytes_.data() + consumed_, inCount, &out, outCount,
                                     block_.get(), 0) == 1;
            consumed_ += inCount;
            if (outCount == 1) produced.push_back(out);
            resume = static_cast<Resume>(state().resumeState);
        } while (!finished_ && (resume == Resume::Emitting || resume == Resume::Repeating));
        EXPECT_TRUE(finished_ || resume == Resume::CodeBoundary) << "code left incomplete";
        return produced;
    }
    using Resume = RecycledResume;

    std::unique_ptr<DecoderState> block_;
    Bytes bytes_;
    std::size_t bitCount_ = 0;
    std::size_t consumed_ = 0;
    bool finished_ = false;
};

// ---------------------------------------------------------------------------------------------
// Single calls on short streams: input offered whole, one call.

struct StepCase {
    const char* name;
    const char* packed;
    uint8_t last;
    const char* expected;
    uint16_t consumed;
    uint8_t result;
};

void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.name;
}

const StepCase kStepCases[] = {
    {"LiteralThenEndCode", "82 02", 1, "41", 2, 1},
    {"InputEndsInsideNextCode", "82 00", 1, "41", 2, 1},
    {"FirstEntry", "82 08 1D", 1, "41 42 41 42", 3, 1},
    {"EntryFromPreviousCodeAndFirstByte", "82 08 DD 00", 1, "41 42 41 42 42 41", 4, 1},
    {"RunLengthRepeat", "82 40 2A 08", 1, "41 41 41 41 41", 4, 1},
    {"RunLengthLiteralMarker", "82 40 02 08", 1, "41 90", 4, 1},
    {"EntryBeforeAnyIsFF", "0B 0A", 1, "FF 41", 2, 1},
    {"BytesAfterEndCodeConsumed", "82 02 12 34 56", 1, "41", 5, 1},
    {"NoInput", "", 1, "", 0, 1},
    {"PartialCodeWaits", "82", 0, "", 1, 0},
};

class RecycledStepCases : public testing::TestWithParam<StepCase> {};

TEST_P(RecycledStepCases, OneCall) {
    const StepCase& c = GetParam();
    const Bytes packed = Hex(c.packed);
    auto block = FreshBlock(0);
    uint16_t inCount = static_cast<uint16_t>(packed.size());
    Bytes out(kMaxStepSpace);
    uint16_t outCount = kMaxStepSpace;
    const uint8_t result =
        RecycledStep(packed.data(), inCount, out.data(), outCount, block.get(), c.last);
    out.resize(outCount);
    EXPECT_EQ(out, Hex(c.expected));
    EXPECT_EQ(inCount, c.consumed);
    EXPECT_EQ(result, c.result);
}

INSTANTIATE_TEST_SUITE_P(Recycled, RecycledStepCases, testing::ValuesIn(kStepCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecycledStep, PartialCodeFinishesWhenInputEnds) {
    auto block = FreshBlock(0);
    const uint8_t first = 0x82;
    uint16_t inCount = 1;
    uint8_t out[21];
    uint16_t outCount = kMinStepSpace;
    EXPECT_EQ(RecycledStep(&first, inCount, out, outCount, block.get(), 0), 0);
    EXPECT_EQ(inCount, 1);
    EXPECT_EQ(outCount, 0);
    EXPECT_EQ(RecycledStateOf(block.get()).resumeState,
              static_cast<uint16_t>(RecycledResume::NeedLastBits));

    inCount = 0;
    outCount = kMinStepSpace;
    EXPECT_EQ(RecycledStep(nullptr, inCount, out, outCount, block.get(), 1), 1);
    EXPECT_EQ(outCount, 0);
}

// With one byte of space per call a long string and a long repeat come out one byte a call,
// and the calls that only deliver take no input.
TEST(RecycledStep, OneByteOfSpaceDeliversWithoutTakingInput) {
    Bytes data = Periodic(5000, 5);
    data.insert(data.end(), 700, 'q');
    const Bytes packed = pack::PackRecycled(data);
    auto block = FreshBlock(0);
    const RecycledState& s = RecycledStateOf(block.get());
    Bytes output;
    std::set<uint16_t> deliveredIn;
    std::size_t used = 0;
    for (uint8_t finished = 0; !finished;) {
        const auto before = static_cast<RecycledResume>(s.resumeState);
        uint16_t inCount = static_cast<uint16_t>(packed.size() - used);
        uint8_t out = 0;
        uint16_t outCount = 1;
        finished = RecycledStep(packed.data() + used, inCount, &out, outCount, block.get(), 1);
        if (!finished &&
            (before == RecycledResume::Emitting || before == RecycledResume::Repeating)) {
            deliveredIn.insert(static_cast<uint16_t>(before));
            ASSERT_EQ(inCount, 0);
            ASSERT_EQ(outCount, 1);
        }
        used += inCount;
        if (outCount == 1) output.push_back(out);
    }
    EXPECT_EQ(output, data);
    EXPECT_EQ(deliveredIn, (std::set<uint16_t>{static_cast<uint16_t>(RecycledResume::Emitting),
                                               static_cast<uint16_t>(RecycledResume::Repeating)}));
}

// ---------------------------------------------------------------------------------------------
// The dictionary over a member's life.

// Literals only, none of them the marker.
uint8_t LiteralNumber(std::size_t i) {
    return static_cast<uint8_t>((i * 37 + i / 256) % 143);
}

// The packer's recycling scan goes eight counts at a time: the plain rule's choices, positions and
// counts, scan after scan, on counts that end scans at once or far on, in groups and across the
// end of the table, with counts of 0 (which the rule allows for) and full circles.
TEST(RecycledDictionary, ScanInGroupsFollowsThePlainRule) {
    const struct {
        const char* name;
        uint8_t lowest;  // counts from lowest to lowest + spread - 1
        uint8_t spread;
        uint32_t zeroEvery;  // a count of 0 every so many, or never
        uint16_t start;
    } cases[] = {
        {"ones among others", 1, 4, 0, 1},       {"twos to fours", 2, 3, 0, 7000},
        {"all alike, full circles", 2, 1, 0, 5}, {"at the end", 1, 4, 0, kLastEntry - 3},
        {"from the last", 2, 3, 0, kLastEntry},  {"zeros", 0, 5, 300, 100},
        {"high counts", 200, 56, 0, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lcg random(c.start + c.lowest);
        std::vector<uint8_t> plain(kLastEntry + 1);
        for (std::size_t entry = 1; entry <= kLastEntry; ++entry) {
            plain[entry] = static_cast<uint8_t>(c.lowest + random.Next() % c.spread);
            if (c.zeroEvery != 0 && random.Next() % c.zeroEvery == 0) plain[entry] = 0;
        }
        std::vector<uint8_t> grouped = plain;
        uint16_t plainAt = c.start;
        uint16_t groupedAt = c.start;
        for (int scan = 0; scan < 3000; ++scan) {
            const uint16_t expected = pack::ScanForRecycling(plain.data(), plainAt);
            ASSERT_EQ(pack::ScanForRecyclingInGroups(grouped.data(), groupedAt), expected)
                << "scan " << scan;
            ASSERT_EQ(groupedAt, plainAt) << "scan " << scan;
            ASSERT_TRUE(grouped == plain) << "scan " << scan;
            plain[expected] = grouped[expected] = kCountAssigned;
        }
    }
}

TEST(RecycledDictionary, LiteralsFillEveryEntryThenRecycleInOrder) {
    CodeFeeder feeder;
    const RecycledState& s = feeder.state();
    std::size_t code = 1;
    auto literalCode = [](std::size_t i) { return -LiteralNumber(i) - 1; };

    feeder.PutLiteral(LiteralNumber(code));
    EXPECT_EQ(s.highestEntry, 0);
    for (code = 2; code <= kLastEntry + 1; ++code) {
        ASSERT_EQ(feeder.PutLiteral(LiteralNumber(code)), Bytes{LiteralNumber(code)});
        ASSERT_EQ(s.highestEntry, code - 1);
        ASSERT_EQ(s.prefixTable[code - 1], literalCode(code - 1));
        ASSERT_EQ(s.suffixTable[code - 1], LiteralNumber(code));
        ASSERT_EQ(s.flagged, 1);
    }
    for (uint16_t entry = 1; entry <= kLastEntry; ++entry) ASSERT_EQ(s.recencyTable[entry], 2);
    EXPECT_EQ(s.codeWidth, 13);

    // Replaced in turn: 2, 3, ..., 7935, 1, 2. The first scan goes the full circle.
    std::vector<uint16_t> expected;
    for (uint16_t entry = 2; entry <= kLastEntry; ++entry) expected.push_back(entry);
    expected.push_back(1);
    expected.push_back(2);
    auto prefixBefore = std::make_unique<int16_t[]>(kEntryTableSize);
    auto suffixBefore = std::make_unique<uint8_t[]>(kEntryTableSize);
    for (const uint16_t replaced : expected) {
        std::memcpy(prefixBefore.get(), s.prefixTable, sizeof s.prefixTable);
        std::memcpy(suffixBefore.get(), s.suffixTable, sizeof s.suffixTable);
        feeder.PutLiteral(LiteralNumber(code));
        ASSERT_EQ(s.highestEntry, kLastEntry);
        ASSERT_EQ(s.prefixTable[replaced], literalCode(code - 1)) << "code " << code;
        ASSERT_EQ(s.suffixTable[replaced], LiteralNumber(code)) << "code " << code;
        ASSERT_EQ(s.recencyTable[replaced], 2);
        // Nothing else changed.
        const std::size_t after = replaced + 1u;
        ASSERT_EQ(std::memcmp(s.prefixTable, prefixBefore.get(), replaced * 2), 0);
        ASSERT_EQ(std::memcmp(s.prefixTable + after, prefixBefore.get() + after,
                              (kEntryTableSize - after) * 2),
                  0);
        ASSERT_EQ(std::memcmp(s.suffixTable, suffixBefore.get(), replaced), 0);
        ASSERT_EQ(
            std::memcmp(s.suffixTable + after, suffixBefore.get() + after, kEntryTableSize - after),
            0);
        if (code == kLastEntry + 2) {
            for (uint16_t entry = 1; entry <= kLastEntry; ++entry) {
                ASSERT_EQ(s.recencyTable[entry], entry == 2 ? 2 : 1) << "entry " << entry;
            }
        }
        ++code;
    }
}

// Two literals, then `dictionaryCodes` codes of entry 1 (the two literals' string).
CodeFeeder FeederAfterDictionaryCodes(int dictionaryCodes) {
    CodeFeeder feeder;
    feeder.PutLiteral('x');
    feeder.PutLiteral('y');
    for (int i = 0; i < dictionaryCodes; ++i) EXPECT_EQ(feeder.Put(1), Bytes({'x', 'y'}));
    return feeder;
}

TEST(RecycledForm, SwitchesToUnflaggedAfterCode377AndBack) {
    CodeFeeder feeder = FeederAfterDictionaryCodes(374);  // codes 3 to 376
    const RecycledState& s = feeder.state();
    EXPECT_EQ(s.flagged, 1);
    feeder.Put(1);  // code 377: the 375th recorded dictionary code
    EXPECT_EQ(s.flagged, 0);
    EXPECT_EQ(s.codeWidth, 10) << "code 378 comes unflagged at 10 bits";
    for (int code = 378; code <= 602; ++code) ASSERT_EQ(feeder.Put(1), Bytes({'x', 'y'}));
    EXPECT_EQ(s.historyCount, 500);

    // In unflagged form 0 is the byte 255 and 255 the byte 0.
    EXPECT_EQ(feeder.PutRaw(0, s.codeWidth), Bytes{0xFF});
    EXPECT_EQ(feeder.PutRaw(255, s.codeWidth), Bytes{0x00});
    for (int literal = 3; literal <= 125; ++literal) {
        ASSERT_EQ(feeder.PutLiteral('z'), Bytes{'z'});
        ASSERT_EQ(s.flagged, 0) << "after literal " << literal;
    }
    feeder.PutLiteral('z');  // the 126th: 374 dictionary codes are left in the history
    EXPECT_EQ(s.historyCount, 374);
    EXPECT_EQ(s.flagged, 1);
    EXPECT_EQ(feeder.PutLiteral('w'), Bytes{'w'});
}

TEST(RecycledForm, UnflaggedEndCodeIs256) {
    CodeFeeder feeder = FeederAfterDictionaryCodes(400);
    ASSERT_EQ(feeder.state().flagged, 0);
    EXPECT_TRUE(feeder.PutRaw(256, feeder.state().codeWidth).empty());
    EXPECT_TRUE(feeder.finished());
}

TEST(RecycledDictionary, CodesAboveHighestEntryGiveFF) {
    CodeFeeder feeder;
    const RecycledState& s = feeder.state();
    feeder.PutLiteral('A');
    feeder.PutLiteral('B');
    feeder.PutLiteral('C');
    ASSERT_EQ(s.highestEntry, 2);
    ASSERT_EQ(s.codeWidth, 2);
    // The entry this code's own update makes is not there yet.
    EXPECT_EQ(feeder.Put(3), Bytes{0xFF});
    EXPECT_EQ(s.historyCount, 1) << "still a dictionary code";
    EXPECT_EQ(s.suffixTable[3], 0xFF);
    feeder.PutLiteral('D');
    EXPECT_EQ(s.prefixTable[4], 3) << "the next entry takes it as prefix";
    EXPECT_EQ(feeder.Put(3), Bytes({'C', 0xFF}));
    ASSERT_EQ(s.codeWidth, 3);
    ASSERT_LT(s.highestEntry, 7);
    EXPECT_EQ(feeder.Put(7), Bytes{0xFF});
}

// ---------------------------------------------------------------------------------------------
// Round trips through the packer, offered in every way the driver may offer them.

struct DataCase {
    const char* name;
    Bytes (*make)();
};

void PrintTo(const DataCase& c, std::ostream* os) {
    *os << c.name;
}

const DataCase kDataCases[] = {
    {"Empty", [] { return Bytes{}; }},
    {"OneByte", [] { return Bytes{0x41}; }},
    {"OneMarker", [] { return Bytes{0x90}; }},
    {"Text", [] { return TextLike(60000, 1); }},
    {"Random", [] { return RandomBytes(30000, 2); }},
    {"Runs", [] { return Runs(80000, 3); }},
    {"ShortPeriod", [] { return Periodic(100000, 7); }},
    {"LongPeriod", [] { return Repeated(RandomBytes(997, 6), 200000); }},
    {"Mixed", [] { return Mixed(120000, 4); }},
};

class RecycledRoundTrip : public testing::TestWithParam<DataCase> {};

TEST_P(RecycledRoundTrip, SameOutputHoweverOffered) {
    const Bytes data = GetParam().make();
    const Bytes packed = pack::PackRecycled(data);
    const Decoded whole = DecodeWhole(packed);
    ASSERT_TRUE(whole.finished);
    ASSERT_EQ(whole.output, data);
    // Blocks too small for the fast loop, blocks that end inside it, and space that ends inside
    // strings and repeats.
    const struct {
        std::size_t piece;
        uint16_t space;
    } offers[] = {{1, kMinStepSpace}, {1, kMaxStepSpace}, {2, 1},   {3, kMaxStepSpace},
                  {7, kMinStepSpace}, {7, 100},           {512, 1}, {512, kMinStepSpace}};
    for (const auto& offer : offers) {
        const Decoded pieces = Decode(packed, offer.piece, offer.space);
        ASSERT_TRUE(pieces.finished) << "pieces " << offer.piece << ", space " << offer.space;
        ASSERT_TRUE(pieces.output == data) << "pieces " << offer.piece << ", space " << offer.space;
    }
}

INSTANTIATE_TEST_SUITE_P(Recycled, RecycledRoundTrip, testing::ValuesIn(kDataCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Small blocks pause the step for input inside codes; 21 bytes of space with larger blocks
// pause it for space between codes, inside strings and inside repeats.
TEST(RecycledResume, EveryStateIsResumedFrom) {
    Bytes data = Mixed(100000, 9);
    const Bytes runs = Runs(20000, 10);
    data.insert(data.end(), runs.begin(), runs.end());
    const Bytes packed = pack::PackRecycled(data);
    std::set<uint16_t> pauseStates;
    for (const std::size_t piece : {1, 64}) {
        const Decoded decoded = Decode(packed, piece, kMinStepSpace);
        ASSERT_TRUE(decoded.finished);
        ASSERT_TRUE(decoded.output == data);
        pauseStates.insert(decoded.pauseStates.begin(), decoded.pauseStates.end());
    }
    for (uint16_t state = 0; state <= 6; ++state) {
        EXPECT_TRUE(pauseStates.count(state)) << "never paused in state " << state;
    }
}

// The decoder's dictionary, form and width are the packer's, entry for entry.
void ExpectSameDictionary(const RecycledState& s, const pack::RecycledDictionary& model) {
    EXPECT_EQ(s.highestEntry, model.highestEntry());
    EXPECT_EQ(s.scanPosition, model.scanPosition());
    EXPECT_EQ(s.codeWidth, model.codeWidth());
    EXPECT_EQ(s.flagged, model.flagged());
    EXPECT_EQ(s.historyCount, model.historyCount());
    EXPECT_EQ(s.previousCode, model.previousCode());
    for (uint16_t entry = 1; entry <= kLastEntry; ++entry) {
        ASSERT_EQ(s.prefixTable[entry], model.prefix(entry)) << "entry " << entry;
        ASSERT_EQ(s.suffixTable[entry], model.suffix(entry)) << "entry " << entry;
        ASSERT_EQ(s.recencyTable[entry], model.recency(entry)) << "entry " << entry;
    }
}

// Large inputs recycle the dictionary many times and switch the form both ways; at the end the
// decoder's dictionary is the packer's, entry for entry.
TEST(RecycledRoundTrip, PackerMirrorsTheDecodersDictionary) {
    struct Large {
        Bytes data;
        bool switchesBothWays;
    };
    const Large cases[] = {{WithoutMarker(Mixed(1200000, 5)), true},
                           {WithoutMarker(Repeated(RandomBytes(1499, 8), 2000000)), false}};
    for (const Large& large : cases) {
        pack::RecycledDictionary model;
        const Bytes packed = pack::PackRecycledCodes(large.data, &model);
        const pack::RecycledCodeStats& stats = model.stats();
        EXPECT_GT(stats.entriesRecycled, 5u * kLastEntry);
        if (large.switchesBothWays) {
            EXPECT_GE(stats.switchesToUnflagged, 2u);
            EXPECT_GE(stats.switchesToFlagged, 2u);
        }

        const Decoded decoded = Decode(packed, 60000, kMaxStepSpace);
        ASSERT_TRUE(decoded.output == large.data);

        ExpectSameDictionary(RecycledStateOf(decoded.block.get()), model);
    }
}

// A thread keeps its last dictionary's lookup for the next one, cleared entry by entry: after
// members that recycled the dictionary many times, or filled it in part, a member packs as it
// does first in a thread of its own.
TEST(RecycledRoundTrip, AKeptLookupPacksAsAFreshOne) {
    const Bytes recycledOften = WithoutMarker(Mixed(1200000, 5));
    const Bytes filledInPart = RandomBytes(5000, 3);
    for (const Bytes& data : {Mixed(3000, 2), WithoutMarker(Mixed(300000, 7))}) {
        Bytes fresh;
        std::thread([&] { fresh = pack::PackRecycledCodes(data); }).join();
        for (const Bytes* earlier : {&recycledOften, &filledInPart, &data, &recycledOften}) {
            pack::PackRecycledCodes(*earlier);
            EXPECT_EQ(pack::PackRecycledCodes(data), fresh);
        }
        // Two at once in one thread: the second has a lookup of its own.
        pack::RecycledDictionary held;
        pack::PackRecycledCodes(filledInPart, &held);
        EXPECT_EQ(pack::PackRecycledCodes(data), fresh);
    }
}

// The walk of the next string, made while weighing the last one, is taken again unless the
// entry just given extends it or an entry recycled lay on it: the same bytes as walking every
// string anew, on data that reaches each of the three.
TEST(RecycledRoundTrip, TheNextStringsWalkTakenAgainChangesNoByte) {
    const Bytes cases[] = {WithoutMarker(Mixed(1200000, 5)),
                           WithoutMarker(Repeated(RandomBytes(1499, 8), 400000))};
    pack::RecycledCodeStats total;
    for (const Bytes& data : cases) {
        pack::RecycledDictionary model;
        const Bytes reused = pack::PackRecycledCodes(data, &model);
        total.walksTaken += model.stats().walksTaken;
        total.walksExtended += model.stats().walksExtended;
        total.walksBroken += model.stats().walksBroken;
        pack::SetWalkReuse(false);
        const Bytes walked = pack::PackRecycledCodes(data);
        pack::SetWalkReuse(true);
        EXPECT_TRUE(reused == walked);
    }
    EXPECT_GT(total.walksTaken, 0u);
    EXPECT_GT(total.walksExtended, 0u);
    EXPECT_GT(total.walksBroken, 0u);
}

// Codes written by hand against the packer's model of the dictionary, in the form and width
// the decoder will be at.
class ModelStream {
  public:
    pack::RecycledDictionary model;
    Bytes bits;
    std::size_t expectedSize = 0;  // what the decoder writes for the codes put so far

    // The length of the string of `code`, or 0 when its chain loops.
    std::size_t Length(int code) const {
        std::size_t length = 1;
        for (; code > 0; code = model.prefix(static_cast<uint16_t>(code)), ++length) {
            if (length > kStackSize) return 0;
        }
        return length;
    }
    uint8_t Root(int code) const {
        while (code > 0) code = model.prefix(static_cast<uint16_t>(code));
        return static_cast<uint8_t>(~code);
    }
    void Write(int code) {
        if (!model.flagged()) {
            PutBits(static_cast<uint32_t>(code + kUnflaggedBias), model.codeWidth());
        } else if (code < 0) {
            PutBits(0, 1);
            PutBits(static_cast<uint32_t>(~code), 8);
        } else {
            PutBits(1, 1);
            PutBits(static_cast<uint32_t>(code), model.codeWidth());
        }
    }
    // Writes a code whose chain does not loop and applies it to the model.
    void Put(int code) {
        const std::size_t length = Length(code);
        ASSERT_GT(length, 0u);
        Write(code);
        expectedSize += length;
        model.Apply(static_cast<int16_t>(code), Root(code));
    }
    // Literals 'a' and 'b', then every entry extending the one two before it: one chain of odd
    // entries, one of even entries, holding the whole dictionary.
    void PutTwoChains() {
        Put(pack::RecycledDictionary::LiteralCode('a'));
        Put(pack::RecycledDictionary::LiteralCode('b'));
        while (model.highestEntry() < kLastEntry) Put(model.highestEntry());
    }

  private:
    void PutBits(uint32_t value, unsigned width) {
        for (unsigned i = 0; i < width; ++i, ++bitCount_) {
            if (bitCount_ % 8 == 0) bits.push_back(0);
            bits.back() = static_cast<uint8_t>(bits.back() | ((value >> i) & 1) << bitCount_ % 8);
        }
    }
    std::size_t bitCount_ = 0;
};

// Two chains that hold every entry, used in turn, keep all counts high; the scan then goes the
// full circle and may recycle an entry on the very chain it is given as prefix, which loops.
// The packer must never offer such an entry, and the decoder ends the member at it.
TEST(RecycledDictionary, EntriesCaughtInALoopAreNeverOffered) {
    ModelStream stream;
    const pack::RecycledDictionary& model = stream.model;
    stream.PutTwoChains();
    uint16_t looping = 0;
    for (int turn = 0; turn < 40 && looping == 0; ++turn) {
        stream.Put(kLastEntry - turn % 2);
        for (const uint16_t head : {kLastEntry, static_cast<uint16_t>(kLastEntry - 1)}) {
            if (stream.Length(head) == 0) looping = head;
        }
    }
    ASSERT_NE(looping, 0) << "no loop came about";

    // Nothing the packer can reach from a literal loops.
    std::vector<int16_t> reachable;
    for (int b = 0; b < 256; ++b) reachable.push_back(pack::RecycledDictionary::LiteralCode(b));
    for (std::size_t i = 0; i < reachable.size(); ++i) {
        for (int b = 0; b < 256; ++b) {
            const uint16_t entry = model.Extension(reachable[i], static_cast<uint8_t>(b));
            if (entry == 0) continue;
            ASSERT_GT(stream.Length(entry), 0u) << "entry " << entry << " loops";
            ASSERT_LT(reachable.size(), 256u + kLastEntry);
            reachable.push_back(static_cast<int16_t>(entry));
        }
    }

    // The decoder writes every string before the looping one, then ends the member.
    stream.Write(looping);
    const Decoded decoded = Decode(stream.bits, stream.bits.size(), kMaxStepSpace);
    EXPECT_TRUE(decoded.finished);
    EXPECT_EQ(decoded.output.size(), stream.expectedSize);
}

// The same two chains up to just before the loop: strings of about 4,000 bytes, and a scan that
// goes the full circle over counts of 2 and 4. Whole (the fast loop) and in pieces (the
// resumable path), the decoder's dictionary stays the packer's.
TEST(RecycledDictionary, ChainsRecycledInTurnKeepThePackersDictionary) {
    ModelStream stream;
    stream.PutTwoChains();
    int fullCircles = 0;
    int turns = 0;
    for (; turns < 40; ++turns) {
        const uint16_t head = kLastEntry - turns % 2;
        const uint16_t scanStart = stream.model.scanPosition();
        if (stream.Length(head) == 0) break;
        stream.Put(head);
        if (stream.model.scanPosition() == scanStart) ++fullCircles;
    }
    ASSERT_GE(fullCircles, 1);
    ASSERT_GE(turns, 1);
    stream.Write(0);  // the end code
    const struct {
        std::size_t piece;
        uint16_t space;
    } offers[] = {{stream.bits.size(), kMaxStepSpace}, {1, kMinStepSpace}, {5, 1000}};
    for (const auto& offer : offers) {
        const Decoded decoded = Decode(stream.bits, offer.piece, offer.space);
        ASSERT_TRUE(decoded.finished);
        EXPECT_EQ(decoded.output.size(), stream.expectedSize);
        ExpectSameDictionary(RecycledStateOf(decoded.block.get()), stream.model);
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged data: any bits must end the member, stay within the buffers and the block, and
// expand the same way whatever the block held before and however it is offered.

std::vector<Bytes> DamagedStreams() {
    std::vector<Bytes> streams;
    for (uint32_t seed = 1; seed <= 12; ++seed) streams.push_back(RandomBytes(300 * seed, seed));
    const Bytes good = pack::PackRecycled(Mixed(60000, 11));
    for (const std::size_t cut : {1u, 2u, 3u, 100u, 1001u}) {
        streams.emplace_back(good.begin(), good.begin() + std::min(cut, good.size()));
    }
    streams.emplace_back(good.begin(), good.end() - 1);
    Lcg random(77);
    for (int flips = 0; flips < 12; ++flips) {
        Bytes damaged = good;
        damaged[random.Next() % damaged.size()] ^= static_cast<uint8_t>(1u << random.Next() % 8);
        streams.push_back(damaged);
    }
    return streams;
}

TEST(RecycledDamage, EndsInBoundsAndAlwaysTheSame) {
    for (const Bytes& stream : DamagedStreams()) {
        const Decoded whole = Decode(stream, stream.size() + 1, kMaxStepSpace, 0x00);
        ASSERT_TRUE(whole.finished);
        const Decoded otherFill = Decode(stream, stream.size() + 1, kMaxStepSpace, 0xFF);
        ASSERT_TRUE(otherFill.finished);
        ASSERT_TRUE(whole.output == otherFill.output);
        const Decoded pieces = Decode(stream, 1, kMinStepSpace, 0x5A);
        ASSERT_TRUE(pieces.finished);
        ASSERT_TRUE(whole.output == pieces.output);
    }
}

TEST(RecycledDamage, LoopingChainEndsTheMember) {
    // Code 1 before any entry (FF), literal A: entry 1 gets prefix 1, itself. Code 1 then
    // loops; the member ends without writing it.
    CodeFeeder feeder;
    EXPECT_EQ(feeder.Put(1), Bytes{0xFF});
    EXPECT_EQ(feeder.PutLiteral('A'), Bytes{'A'});
    EXPECT_EQ(feeder.state().prefixTable[1], 1);
    EXPECT_TRUE(feeder.Put(1).empty());
    EXPECT_TRUE(feeder.finished());
}

TEST(RecycledDamage, PrefixAboveTheLastEntryEndsTheMemberInTheFullDictionary) {
    // Literals fill the dictionary; a flagged code above the last entry stands for FF and
    // becomes the prefix of the entry that the next literal makes, which then leads nowhere.
    CodeFeeder feeder;
    const RecycledState& s = feeder.state();
    for (int i = 0; i <= kLastEntry; ++i) feeder.PutLiteral(static_cast<uint8_t>('a' + i % 26));
    ASSERT_EQ(s.highestEntry, kLastEntry);
    ASSERT_EQ(s.flagged, 1);
    EXPECT_EQ(feeder.Put(8000), Bytes{0xFF});
    feeder.PutLiteral('x');
    const uint16_t made = s.scanPosition;
    ASSERT_EQ(s.prefixTable[made], 8000);
    EXPECT_TRUE(feeder.Put(made).empty());
    EXPECT_TRUE(feeder.finished());
    // With bytes after it, so that the fast loop reads the code too: both paths alike.
    Bytes packed = feeder.bytes();
    packed.insert(packed.end(), 16, 0x5A);
    EXPECT_EQ(test::CheckEveryWay(test::DecoderFor(kMethodRecycled), packed), "");
}

// The entries that the decoder's next `count` recycling scans will choose, from a copy of its
// counts: codes that mark no entry (literals, codes above the last entry) change nothing else.
std::vector<uint16_t> NextRecycled(const RecycledState& s, int count) {
    uint8_t counts[kLastEntry + 1];
    std::memcpy(counts, s.recencyTable, sizeof counts);
    uint16_t position = s.scanPosition;
    std::vector<uint16_t> chosen;
    for (int n = 0; n < count; ++n) {
        chosen.push_back(pack::ScanForRecycling(counts, position));
        counts[chosen.back()] = kCountAssigned;
    }
    return chosen;
}

// Entries walked from `code` before a prefix above the last entry; 0 when the walk ends well.
std::size_t DepthToBrokenPrefix(const RecycledState& s, int code) {
    std::size_t depth = 0;
    for (int value = code; value > 0; value = s.prefixTable[value]) {
        if (value > kLastEntry) return depth;
        ++depth;
    }
    return 0;
}

TEST(RecycledDamage, LongChainsBrokenByARecycledEntryEndTheMember) {
    // In the full dictionary a chain of entries is built, then left unused until the first of
    // them is recycled right after a flagged code above the last entry, which becomes its
    // prefix. The chain's top then walks that far before the chain breaks: past one word, past
    // two and into the general walk, each exit of the fast loop and the resumable one alike.
    constexpr int kAbove = 8000;
    // Chains of 9 and 16 entries break in the two-word walk, of 17 and 30 in the general one.
    const int kChainEntries[] = {9, 16, 17, 30};
    for (const int entries : kChainEntries) {
        SCOPED_TRACE(entries);
        CodeFeeder feeder;
        const RecycledState& s = feeder.state();
        for (int i = 0; i <= kLastEntry; ++i) feeder.PutLiteral(static_cast<uint8_t>('a' + i % 26));
        ASSERT_EQ(s.highestEntry, kLastEntry);

        // Each link: the chain's top, then a literal, which makes the next entry on it.
        std::set<uint16_t> chain;
        feeder.PutLiteral('#');
        uint16_t top = NextRecycled(s, 1)[0];
        feeder.PutLiteral('0');
        chain.insert(top);
        for (int link = 1; link < entries; ++link) {
            feeder.Put(top);
            const uint16_t next = NextRecycled(s, 1)[0];
            feeder.PutLiteral(static_cast<uint8_t>('0' + link % 10));
            ASSERT_EQ(s.prefixTable[next], top);
            top = next;
            chain.insert(top);
        }
        feeder.Put(top);  // every entry of the chain marked used at once

        bool broken = false;
        for (int filler = 0; !broken && filler < 8 * kLastEntry; ++filler) {
            const std::vector<uint16_t> picks = NextRecycled(s, 2);
            if (chain.count(picks[0]) != 0) {
                ASSERT_EQ(s.previousCode, kAbove) << "a chain entry recycled with a good prefix";
                feeder.PutLiteral('!');
                broken = true;
            } else if (chain.count(picks[1]) != 0) {
                EXPECT_EQ(feeder.Put(kAbove), Bytes{0xFF});
            } else {
                feeder.PutLiteral(static_cast<uint8_t>('A' + filler % 26));
            }
        }
        ASSERT_TRUE(broken);
        ASSERT_EQ(s.flagged, 1);
        ASSERT_EQ(DepthToBrokenPrefix(s, top), static_cast<std::size_t>(entries));

        EXPECT_TRUE(feeder.Put(top).empty());
        EXPECT_TRUE(feeder.finished());
        Bytes packed = feeder.bytes();
        packed.insert(packed.end(), 16, 0x5A);
        EXPECT_EQ(test::CheckEveryWay(test::DecoderFor(kMethodRecycled), packed), "");
    }
}

TEST(RecycledDamage, PrefixNotYetAnEntryEndsTheMember) {
    // Five literals make entries 1 to 4 (width 3); code 7 stands above them (FF) and becomes the
    // prefix of entry 6, made after the next literal. Entry 6 then leads to no entry.
    CodeFeeder feeder;
    const RecycledState& s = feeder.state();
    for (const uint8_t b : {'a', 'b', 'c', 'd', 'e'}) feeder.PutLiteral(b);
    ASSERT_EQ(s.codeWidth, 3);
    EXPECT_EQ(feeder.Put(7), Bytes{0xFF});
    feeder.PutLiteral('f');
    ASSERT_EQ(s.highestEntry, 6);
    ASSERT_EQ(s.prefixTable[6], 7);
    EXPECT_TRUE(feeder.Put(6).empty());
    EXPECT_TRUE(feeder.finished());
}

}  // namespace
}  // namespace zeb
