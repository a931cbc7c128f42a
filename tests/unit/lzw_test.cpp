// Methods 8 and 9: the LZW step on hand-made code streams, its resumption, damaged data, and
// round trips through the packer.
#include "decoders/lzw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "decoders/lzw_state.h"
#include "pack/lzw_packer.h"
#include "pack/pack_work.h"
#include "pack/parallel.h"
#include "pack/run_length_packer.h"
#include "support/decoder_driver.h"

namespace zeb {
namespace {

using Bytes = std::vector<uint8_t>;
using Codes = std::vector<int>;

constexpr int kClear = 256;
using test::kLargestBlock;

// ---------------------------------------------------------------------------------------------
// A test-side writer of code streams, group by group, so that each case says plainly which
// codes sit in which group at which width.

class StreamWriter {
  public:
    // Writes `codes` at `width` into one group of `length` bytes (0: a full group of `width`
    // bytes). Codes that do not fit into the length are cut off with it.
    StreamWriter& Group(int width, const Codes& codes, int length = 0) {
        Bytes group(static_cast<std::size_t>(width), 0);
        for (std::size_t i = 0; i < codes.size(); ++i) {
            for (int bit = 0; bit < width; ++bit) {
                if ((codes[i] >> bit) & 1) {
                    const std::size_t at = i * static_cast<std::size_t>(width) + bit;
                    group[at / 8] = static_cast<uint8_t>(group[at / 8] | 1 << (at % 8));
                }
            }
        }
        group.resize(static_cast<std::size_t>(length == 0 ? width : length));
        bytes_.insert(bytes_.end(), group.begin(), group.end());
        return *this;
    }
    // Writes `codes` as full groups of eight at `width`; the count must be a multiple of eight.
    StreamWriter& Groups(int width, const Codes& codes) {
        for (std::size_t i = 0; i < codes.size(); i += 8) {
            Group(width, Codes(codes.begin() + i, codes.begin() + std::min(i + 8, codes.size())));
        }
        return *this;
    }
    // The last group of a stream: as many bytes as its codes need.
    StreamWriter& Final(int width, const Codes& codes) {
        return Group(width, codes, (static_cast<int>(codes.size()) * width + 7) / 8);
    }
    StreamWriter& Raw(const Bytes& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Bytes Take() const { return bytes_; }

  private:
    Bytes bytes_;
};

Codes Literals(std::string_view text) {
    return Codes(text.begin(), text.end());
}
Bytes BytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// `count` literal codes of varied values, so that a code read at a wrong width or position
// shows up as a wrong byte.
Codes VariedLiterals(int count, int seed) {
    Codes codes;
    for (int i = 0; i < count; ++i) codes.push_back((i * 37 + seed * 11 + 5) & 0xFF);
    return codes;
}
Bytes BytesOfLiterals(const Codes& codes) {
    return Bytes(codes.begin(), codes.end());
}

// The run-length rules written plainly, to compare method 8 with method 9.
Bytes RunLengthExpand(const Bytes& packed) {
    Bytes out;
    uint8_t repeatByte = 0;
    for (std::size_t i = 0; i < packed.size(); ++i) {
        if (packed[i] != 0x90) {
            out.push_back(packed[i]);
            repeatByte = packed[i];
        } else if (i + 1 < packed.size()) {
            const uint8_t count = packed[++i];
            if (count == 0) {
                out.push_back(0x90);
            } else {
                out.insert(out.end(), count - 1u, repeatByte);
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The driver's way of calling the step, through the tests' contract-checking driver.

using test::Delivery;
using test::Expansion;

// Deliveries with 21 bytes of space never enter the step's fast loop, which needs more.
const Delivery kDeliveries[] = {
    {"Whole", kLargestBlock, 4096},
    {"Bytes1", 1, 4096},
    {"Bytes2", 2, 21},
    {"Bytes3", 3, 4096},
    {"Bytes7", 7, 21},
    {"Bytes9", 9, 4096},
    {"Space21", kLargestBlock, 21},
    {"Bytes1Space21", 1, 21},
};

// Expands `packed` under `delivery`, checking the contract on every call, and checks that the
// resumable path alone gives the same bytes. `blockFill` is written over the state block before
// init, as if another member had used it. Method 9 may be given any max bits here.
Expansion Expand(const Bytes& packed, int maxBits, bool runLength, const Delivery& delivery,
                 uint8_t blockFill = 0xEE, std::size_t callLimit = 4'000'000) {
    const test::Decoder decoder{[=](DecoderState* state) {
                                    LzwInit(state, static_cast<uint16_t>(maxBits),
                                            runLength ? 1 : 0);
                                },
                                LzwStep};
    test::DriveOptions options;
    options.blockFill = blockFill;
    options.callLimit = callLimit;
    Expansion result = test::Drive(decoder, packed, delivery, options);
    EXPECT_EQ(result.fault, "") << delivery.name;
    options.fastLoops = false;
    const Expansion resumable = test::Drive(decoder, packed, test::kWhole, options);
    EXPECT_TRUE(resumable.bytes == result.bytes && resumable.finished == result.finished)
        << delivery.name << ": the resumable path alone expands otherwise";
    return result;
}

// ---------------------------------------------------------------------------------------------
// Hand-made streams: each case runs under every delivery and must give exactly its bytes.

struct StreamCase {
    std::string name;
    int maxBits;
    bool runLength;
    Bytes packed;
    Bytes expected;
};

std::ostream& operator<<(std::ostream& os, const StreamCase& c) {
    return os << c.name;
}

std::vector<StreamCase> StreamCases() {
    std::vector<StreamCase> cases;
    const auto add = [&](std::string name, int maxBits, bool runLength, const StreamWriter& w,
                         Bytes expected) {
        cases.push_back({std::move(name), maxBits, runLength, w.Take(), std::move(expected)});
    };

    add("Empty", 13, false, StreamWriter(), {});
    add("OneFullGroup", 13, false, StreamWriter().Group(9, Literals("abcdefgh")),
        BytesOf("abcdefgh"));
    // A final group of n bytes holds the whole codes that fit into 8n bits.
    for (int length = 2; length < 9; ++length) {
        const std::size_t fit = static_cast<std::size_t>(8 * length / 9);
        add("FinalGroupOf" + std::to_string(length) + "Bytes", 13, false,
            StreamWriter().Group(9, Literals("abcdefgh")).Group(9, Literals("ijklmnop"), length),
            BytesOf(std::string("abcdefgh") + std::string("ijklmnop").substr(0, fit)));
    }
    add("SingleByteLeftYieldsNoCode", 13, false,
        StreamWriter().Group(9, Literals("abcdefgh")).Raw({0xFF}), BytesOf("abcdefgh"));

    // 257 is "ab", 258 "bc".
    add("EntriesNamed", 13, false, StreamWriter().Final(9, {'a', 'b', 'c', 257, 258}),
        BytesOf("abcabbc"));
    // A code equal to nextCode is the previous string and its own first byte.
    add("CodeEqualToNextCode", 13, false, StreamWriter().Final(9, {'a', 257, 258}),
        BytesOf("aaaaaa"));
    add("CodeEqualToNextCodeAfterEntries", 13, false, StreamWriter().Final(9, {'a', 'b', 258, 257}),
        BytesOf("abbbab"));

    // The rest of a group after a clear is filler, whatever it holds; the next code is read
    // with 9 bits from the next group.
    add("ClearInMiddleOfGroup", 13, false,
        StreamWriter()
            .Group(9, {'a', 'b', kClear, 0x1FF, 0x155, 'x', 'y', 'z'})
            .Final(9, {'c', 'd', 257}),
        BytesOf("abcdcd"));
    {
        const Codes first = VariedLiterals(256, 1);
        Bytes expected = BytesOfLiterals(first);
        for (const char c : std::string("xyzw")) expected.push_back(static_cast<uint8_t>(c));
        add("ClearInMiddleOfTenBitGroup", 13, false,
            StreamWriter()
                .Groups(9, first)
                .Group(10, {'x', 'y', kClear, 0x3FF, 0x2AA, 0x3FF, 0x3FF, 0x3FF})
                .Final(9, {'z', 'w'}),
            expected);
    }

    // After a clear: 256 codes at 9 bits, 512 at 10, 1,024 at 11, 2,048 at 12, then 13.
    // Literal codes c1, c2, ... make entry 256 + j the pair (cj, cj+1).
    {
        const Codes at9 = VariedLiterals(256, 2), at10 = VariedLiterals(512, 3),
                    at11 = VariedLiterals(1024, 4), at12 = VariedLiterals(2048, 5);
        Codes all;
        for (const Codes* part : {&at9, &at10, &at11, &at12}) {
            all.insert(all.end(), part->begin(), part->end());
        }
        const Bytes filled = BytesOfLiterals(all);
        const auto pair = [&](int code) {
            const std::size_t j = static_cast<std::size_t>(code - 256);
            return Bytes{filled[j - 1], filled[j]};
        };
        const auto join = [](std::initializer_list<Bytes> parts) {
            Bytes whole;
            for (const Bytes& part : parts) whole.insert(whole.end(), part.begin(), part.end());
            return whole;
        };
        const auto through12 = [&]() {
            StreamWriter w;
            w.Groups(9, at9).Groups(10, at10).Groups(11, at11).Groups(12, at12);
            return w;
        };
        // maxBits 13: the next codes are 13 bits wide and may name entries up to 4,096.
        add("WidthScheduleUpTo13", 13, false, through12().Final(13, {'q', 4095, 4096, 300}),
            join({filled, {'q'}, pair(4095), {filled[3839], 'q'}, pair(300)}));
        // maxBits 12: the table is full at 4,096; codes stay 12 bits wide and are decoded
        // against it until a clear, after which 9-bit codes make entries from 257 again.
        add("FullTableAt12ContinuesUntilClear", 12, false,
            through12()
                .Group(12, {'q', 4095, 300, 4000, 'r', kClear, 0xFFF, 0xABC})
                .Final(9, {'s', 257, 't', 258}),
            join({filled, {'q'}, pair(4095), pair(300), pair(4000), {'r'}, BytesOf("ssstsst")}));
    }
    // maxBits 9: the width still grows to 10, and then the table is full.
    {
        const Codes at9 = VariedLiterals(256, 6);
        const Bytes filled = BytesOfLiterals(at9);
        Bytes expected = filled;
        for (const uint8_t b : {uint8_t{'q'}, filled[254], filled[255], filled[0], filled[1],
                                uint8_t{'r'}, uint8_t{'s'}}) {
            expected.push_back(b);
        }
        add("MaxBits9GrowsTo10ThenFull", 9, false,
            StreamWriter()
                .Groups(9, at9)
                .Group(10, {'q', 511, 257, 'r', kClear, 0x3FF, 0x3FF, 0x3FF})
                .Final(9, {'s'}),
            expected);
    }
    // Below 9 bits no entry is ever made and the width stays 9; a code above the literals is
    // then always nextCode or beyond: the previous literal twice.
    for (const int maxBits : {8, 1}) {
        const Codes codes = VariedLiterals(600, 7);
        Bytes expected = BytesOfLiterals(codes);
        expected.insert(expected.end(), 2, expected.back());
        add("MaxBits" + std::to_string(maxBits) + "StaysAt9", maxBits, false,
            StreamWriter().Groups(9, codes).Final(9, {300}), expected);
    }
    // A code that names neither a known entry nor the next one ends the member: after the
    // clear, 300 is beyond nextCode and so is the previous code, 400.
    {
        const Codes at9 = VariedLiterals(256, 8);
        Bytes expected = BytesOfLiterals(at9);
        expected.push_back(at9[143]);
        expected.push_back(at9[144]);
        add("UndecodableCodeEndsMember", 13, false,
            StreamWriter()
                .Groups(9, at9)
                .Group(10, {400, kClear})
                .Group(9, {300, 'x', 'y'})
                .Final(9, {'z', 'z'}),
            expected);
    }

    // Method 8: the codes give run-length packed bytes.
    add("RunLengthRepeat", 13, true, StreamWriter().Final(9, {0x41, 0x90, 0x05}), Bytes(5, 0x41));
    add("RunLengthMarkerEndsOneStringCountInNext", 13, true,
        StreamWriter().Final(9, {0x41, 0x90, 0x03, 257, 0x02}), Bytes(5, 0x41));
    add("RunLengthCountZeroKeepsRepeatByte", 13, true,
        StreamWriter().Final(9, {0x41, 0x90, 0x00, 0x90, 0x03}), {0x41, 0x90, 0x41, 0x41});
    add("RunLengthCountOneWritesNothing", 13, true,
        StreamWriter().Final(9, {0x41, 0x90, 0x01, 0x42}), {0x41, 0x42});
    add("RunLengthLongRepeatsAcrossCalls", 13, true,
        StreamWriter().Final(9, {0x41, 0x90, 0xFF, 0x42, 0x90, 0xFF, 0x90, 0xFF}), [] {
            Bytes b(255, 0x41);
            b.insert(b.end(), 509, 0x42);
            return b;
        }());
    add("RunLengthEmptyMember", 13, true, StreamWriter(), {});
    return cases;
}

class LzwStreamTest : public testing::TestWithParam<std::tuple<StreamCase, Delivery>> {};

TEST_P(LzwStreamTest, ExpandsToExpectedBytes) {
    const auto& [c, delivery] = GetParam();
    const Expansion got = Expand(c.packed, c.maxBits, c.runLength, delivery);
    EXPECT_TRUE(got.finished);
    EXPECT_EQ(got.bytes, c.expected);
}

INSTANTIATE_TEST_SUITE_P(LzwCases, LzwStreamTest,
                         testing::Combine(testing::ValuesIn(StreamCases()),
                                          testing::ValuesIn(kDeliveries)),
                         [](const testing::TestParamInfo<LzwStreamTest::ParamType>& info) {
                             return std::get<0>(info.param).name + "_" +
                                    std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------------------------
// Calls looked at one by one.

const LzwState& StateOf(const DecoderState& block) {
    return *std::launder(reinterpret_cast<const LzwState*>(block.bytes));
}

TEST(LzwStep, EmptyMemberFinishesAtFirstCallWithNothingWritten) {
    DecoderState block;
    LzwInit(&block, 13, 0);
    uint8_t out[21];
    uint16_t inCount = 0, outCount = sizeof out;
    const uint8_t none[1] = {0};
    EXPECT_EQ(LzwStep(none, inCount, out, outCount, &block, 1), 1);
    EXPECT_EQ(outCount, 0);
}

TEST(LzwStep, BlockEndingAtGroupBoundaryHoldsNothingAndNextBlockStartsNextGroup) {
    const Bytes packed =
        StreamWriter().Group(9, Literals("abcdefgh")).Final(9, Literals("ij")).Take();
    DecoderState block;
    LzwInit(&block, 13, 0);
    Bytes out(4096);
    uint16_t inCount = 9, outCount = 4096;
    EXPECT_EQ(LzwStep(packed.data(), inCount, out.data(), outCount, &block, 0), 0);
    EXPECT_EQ(inCount, 9);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + outCount), BytesOf("abcdefgh"));
    EXPECT_EQ(StateOf(block).resumeState, LzwResumeState::Holding);
    EXPECT_EQ(StateOf(block).heldCount, 0);

    const Bytes rest(packed.begin() + 9, packed.end());
    inCount = static_cast<uint16_t>(rest.size());
    outCount = 4096;
    EXPECT_EQ(LzwStep(rest.data(), inCount, out.data(), outCount, &block, 1), 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + outCount), BytesOf("ij"));
}

TEST(LzwStep, BlockEndingInsideGroupIsConsumedWhole) {
    const Bytes packed = StreamWriter().Groups(9, VariedLiterals(64, 9)).Take();
    DecoderState block;
    LzwInit(&block, 13, 0);
    Bytes out(4096);
    for (std::size_t at = 0; at + 1 < packed.size(); ++at) {
        uint16_t inCount = 1, outCount = 4096;
        ASSERT_EQ(LzwStep(packed.data() + at, inCount, out.data(), outCount, &block, 0), 0);
        EXPECT_EQ(inCount, 1);
        EXPECT_EQ(StateOf(block).resumeState, LzwResumeState::Holding);
    }
}

// With space for only part of a long string, the rest of the string comes first at the next
// call, and the bytes of the group being read are offered again.
TEST(LzwStep, StringLongerThanSpaceContinuesAtNextCall) {
    // 'a', then codes naming ever longer runs of 'a': 257 "aa", 258 "aaa", ..., 263 eight.
    Codes codes = {'a'};
    for (int code = 257; code < 264; ++code) codes.push_back(code);
    const Bytes packed = StreamWriter().Group(9, codes).Take();
    DecoderState block;
    LzwInit(&block, 13, 0);
    uint8_t out[22];  // the first six strings take 21 bytes, the seventh is cut after one
    uint16_t inCount = static_cast<uint16_t>(packed.size()), outCount = sizeof out;
    ASSERT_EQ(LzwStep(packed.data(), inCount, out, outCount, &block, 1), 0);
    EXPECT_EQ(outCount, 22);
    EXPECT_EQ(inCount, 0) << "the group being read stays unconsumed";
    EXPECT_EQ(StateOf(block).resumeState, LzwResumeState::Emitting);
    EXPECT_EQ(StateOf(block).stringLength - StateOf(block).stringWritten, 6);

    inCount = static_cast<uint16_t>(packed.size());
    outCount = sizeof out;
    EXPECT_EQ(LzwStep(packed.data(), inCount, out, outCount, &block, 1), 1);
    EXPECT_EQ(outCount, 6 + 8);
    EXPECT_EQ(std::count(out, out + outCount, 'a'), outCount);
}

// ---------------------------------------------------------------------------------------------
// Method 8 with 13 bits is method 9 followed by the run-length rules.

TEST(LzwRunLengthStage, Method8Is9ThroughRunLengthRules) {
    std::mt19937 random(8);
    for (int round = 0; round < 6; ++round) {
        Bytes data(20000 + round * 7001);
        for (auto& b : data) {
            const auto pick = random() % 10;
            b = pick < 2   ? 0x90
                : pick < 4 ? static_cast<uint8_t>(random() % 4)
                           : static_cast<uint8_t>(random());
        }
        const Bytes codes = pack::PackSquashed(data);
        for (const Delivery& delivery : {kDeliveries[0], kDeliveries[7]}) {
            const Expansion squashed = Expand(codes, 13, false, delivery);
            ASSERT_EQ(squashed.bytes, data);
            const Expansion crunched = Expand(codes, 13, true, delivery);
            EXPECT_TRUE(crunched.finished);
            EXPECT_EQ(crunched.bytes, RunLengthExpand(data)) << delivery.name;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The packer, checked by expanding what it made and by reading its codes back with the width
// schedule done once more here, plainly.

// The codes of a stream in order, clear codes included.
Codes ListCodes(const Bytes& stream, int maxBits) {
    Codes codes;
    const int tableLimit = 1 << maxBits;
    int nextCode = 256, width = 9, maxCode = 511;
    std::size_t at = 0;
    while (stream.size() - at >= 2) {
        const int groupWidth = width;
        const std::size_t length = std::min<std::size_t>(groupWidth, stream.size() - at);
        for (std::size_t bit = 0; bit + groupWidth <= 8 * length;) {
            int code = 0;
            for (int i = 0; i < groupWidth; ++i, ++bit) {
                code |= ((stream[at + bit / 8] >> (bit % 8)) & 1) << i;
            }
            codes.push_back(code);
            if (code == kClear) {
                nextCode = 256, width = 9, maxCode = 511;
                break;
            }
            if (nextCode < tableLimit && ++nextCode > maxCode) {
                ++width;
                maxCode = width == maxBits ? tableLimit : (1 << width) - 1;
                break;
            }
        }
        at += length;
    }
    return codes;
}

// Segments of different kinds, so that a full table stops paying now and then: text from a
// vocabulary that changes, binary records, runs with markers, noise.
Bytes VariedData(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes data;
    while (data.size() < size) {
        const std::size_t segmentEnd = std::min(size, data.size() + 12000 + random() % 30000);
        const auto kind = random() % 4;
        std::vector<std::string> words;
        for (int i = 0; i < 300; ++i) {
            std::string word;
            for (auto n = 2 + random() % 8; n != 0; --n)
                word += static_cast<char>('a' + random() % 26);
            words.push_back(word);
        }
        while (data.size() < segmentEnd) {
            switch (kind) {
                case 0: {
                    const std::string& word = words[random() % words.size()];
                    data.insert(data.end(), word.begin(), word.end());
                    data.push_back(random() % 12 == 0 ? '\n' : ' ');
                    break;
                }
                case 1: {
                    const uint32_t record[4] = {static_cast<uint32_t>(data.size()), 0x00010000,
                                                static_cast<uint32_t>(random() % 64), 0x90};
                    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
                    data.insert(data.end(), bytes, bytes + sizeof record);
                    break;
                }
                case 2:
                    data.insert(data.end(), 1 + random() % 300,
                                random() % 3 == 0 ? uint8_t{0x90} : static_cast<uint8_t>(random()));
                    break;
                default:
                    data.push_back(static_cast<uint8_t>(random()));
                    break;
            }
        }
    }
    data.resize(size);
    return data;
}

struct PackerCase {
    std::string name;
    int maxBits;  // 0: method 9
};

std::ostream& operator<<(std::ostream& os, const PackerCase& c) {
    return os << c.name;
}

const PackerCase kPackerCases[] = {
    {"Crunched9", 9},   {"Crunched10", 10}, {"Crunched11", 11},
    {"Crunched12", 12}, {"Crunched13", 13}, {"Squashed", 0},
};

struct Packed {
    Bytes codes;  // the code stream, without method 8's max-bits byte
    int maxBits;
    bool runLength;
};

Packed PackFor(const PackerCase& c, const Bytes& data,
               pack::ClearPolicy policy = pack::ClearPolicy::Smallest,
               pack::PackWork* work = nullptr) {
    if (c.maxBits == 0) return {pack::PackSquashed(data, policy, work), 13, false};
    Bytes packed = pack::PackCrunched(data, c.maxBits, policy, work);
    EXPECT_FALSE(packed.empty());
    EXPECT_EQ(packed[0], c.maxBits) << "method 8 starts with its max-bits byte";
    return {Bytes(packed.begin() + 1, packed.end()), c.maxBits, true};
}

class LzwPackerTest : public testing::TestWithParam<PackerCase> {};

// Each clear policy on data that fills the table many times; the ratio check and the trial
// clear where the data changes, never clearing does not; the smallest of them is what the
// packer gives by default.
TEST_P(LzwPackerTest, RoundTripsFillingTheTableManyTimes) {
    const Bytes data = VariedData(400000, 17);
    const struct {
        pack::ClearPolicy policy;
        const char* name;
        int fewestClears;
    } policies[] = {{pack::ClearPolicy::WhenRatioDrops, "ratio", 2},
                    {pack::ClearPolicy::Never, "never", 0},
                    {pack::ClearPolicy::ByTrial, "trial", 2}};
    std::size_t smallest = SIZE_MAX;
    for (const auto& policy : policies) {
        SCOPED_TRACE(policy.name);
        const Packed packed = PackFor(GetParam(), data, policy.policy);
        smallest = std::min(smallest, packed.codes.size());
        for (const Delivery& delivery : {kDeliveries[0], kDeliveries[7]}) {
            const Expansion got = Expand(packed.codes, packed.maxBits, packed.runLength, delivery);
            EXPECT_TRUE(got.finished);
            EXPECT_TRUE(got.bytes == data)
                << delivery.name << ": " << got.bytes.size() << " of " << data.size() << " bytes";
        }
        const Codes codes = ListCodes(packed.codes, packed.maxBits);
        ASSERT_FALSE(codes.empty());
        EXPECT_LT(codes.front(), 256);
        int clears = 0;
        for (std::size_t i = 0; i < codes.size(); ++i) {
            if (codes[i] != kClear) continue;
            ++clears;
            ASSERT_LT(i + 1, codes.size()) << "a clear is never the last code";
            EXPECT_LT(codes[i + 1], 256) << "the code after a clear is a literal";
        }
        if (policy.fewestClears == 0) {
            EXPECT_EQ(clears, 0);
        } else {
            EXPECT_GE(clears, policy.fewestClears) << "a full table that stops paying is cleared";
        }
    }
    const Packed best = PackFor(GetParam(), data);
    EXPECT_EQ(best.codes.size(), smallest);
    EXPECT_LT(best.codes.size(), data.size() * 3 / 4);
    EXPECT_TRUE(Expand(best.codes, best.maxBits, best.runLength, kDeliveries[0]).bytes == data);
}

// Asked never to clear, the packer keeps its full table to the end of the same data.
TEST_P(LzwPackerTest, NeverClearingKeepsTheFullTableToTheEnd) {
    const Bytes data = VariedData(400000, 17);
    const PackerCase& c = GetParam();
    Bytes codes = c.maxBits == 0 ? pack::PackSquashed(data, pack::ClearPolicy::Never)
                                 : pack::PackCrunched(data, c.maxBits, pack::ClearPolicy::Never);
    const int maxBits = c.maxBits == 0 ? 13 : c.maxBits;
    if (c.maxBits != 0) {
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes[0], c.maxBits);
        codes.erase(codes.begin());
    }
    for (const Delivery& delivery : {kDeliveries[0], kDeliveries[7]}) {
        const Expansion got = Expand(codes, maxBits, c.maxBits != 0, delivery);
        EXPECT_TRUE(got.finished);
        EXPECT_TRUE(got.bytes == data)
            << delivery.name << ": " << got.bytes.size() << " of " << data.size() << " bytes";
    }
    const Codes listed = ListCodes(codes, maxBits);
    EXPECT_GT(listed.size(), std::size_t{1} << maxBits) << "the table fills";
    EXPECT_EQ(std::count(listed.begin(), listed.end(), kClear), 0);
}

// `count` words of lower-case letters, 2 to `spread` + 1 letters long.
std::vector<std::string> RandomWords(std::mt19937& random, int count, unsigned spread) {
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i) {
        std::string word;
        for (auto n = 2 + random() % spread; n != 0; --n)
            word += static_cast<char>('a' + random() % 26);
        words.push_back(word);
    }
    return words;
}

// Words, a stretch of noise, then words again: the trial clears at the noise, and never clearing
// then packs the words after it with the table of those before, which wins.
Bytes WordsAroundNoise(std::size_t before, std::size_t noise, std::size_t after) {
    std::mt19937 random(7);
    const std::vector<std::string> words = RandomWords(random, 200, 6);
    Bytes data;
    const auto addWords = [&](std::size_t length) {
        const std::size_t end = data.size() + length;
        while (data.size() < end) {
            const std::string& word = words[random() % words.size()];
            data.insert(data.end(), word.begin(), word.end());
            data.push_back(' ');
        }
    };
    addWords(before);
    for (std::size_t i = 0; i < noise; ++i) data.push_back(static_cast<uint8_t>(random()));
    addWords(after);
    return data;
}

Bytes NoiseEndingTheTrial() {
    std::mt19937 random(8);
    Bytes data(20000);
    for (auto& b : data) {
        const auto pick = random() % 10;
        b = pick < 2   ? 0x90
            : pick < 4 ? static_cast<uint8_t>(random() % 4)
                       : static_cast<uint8_t>(random());
    }
    return data;
}

// By default the packer gives the very bytes of the smallest policy, the earliest of equals,
// whichever wins, packed in threads (large data) or one after another; never clearing is also
// packed where the trial clears, then goes on by itself.
TEST_P(LzwPackerTest, SmallestIsTheSmallestPolicyByteForByte) {
    const struct {
        const char* name;
        Bytes data;
        int winner;  // at 13 bits: 0 ratio, 1 never, 2 trial; -1 any
    } cases[] = {
        {"varied, threads", VariedData(400000, 17), -1},
        {"varied, one thread", VariedData(200000, 5), -1},
        {"never wins after the trial cleared, threads", WordsAroundNoise(100000, 6000, 200000), 1},
        {"never wins after the trial cleared, one thread", WordsAroundNoise(60000, 6000, 150000),
         1},
        // The table fills near the end, where the trial's last stretch ends the data.
        {"noise filling the table at the end", NoiseEndingTheTrial(), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.data.empty());
        Packed results[] = {PackFor(GetParam(), c.data, pack::ClearPolicy::WhenRatioDrops),
                            PackFor(GetParam(), c.data, pack::ClearPolicy::Never),
                            PackFor(GetParam(), c.data, pack::ClearPolicy::ByTrial)};
        int smallest = 0;
        for (int i = 1; i < 3; ++i) {
            if (results[i].codes.size() < results[smallest].codes.size()) smallest = i;
        }
        // The data is made for codes of 13 bits.
        if (c.winner >= 0 && results[0].maxBits == 13) {
            EXPECT_EQ(smallest, c.winner);
            EXPECT_FALSE(results[2].codes == results[1].codes) << "the trial clears";
        }
        EXPECT_TRUE(PackFor(GetParam(), c.data).codes == results[smallest].codes)
            << "smallest: " << smallest;
        // Heard by a PackWork, each policy done offers its size and the larger ones stop: the
        // same bytes.
        pack::PackWork work;
        EXPECT_TRUE(PackFor(GetParam(), c.data, pack::ClearPolicy::Smallest, &work).codes ==
                    results[smallest].codes);
    }
}

// For large data the trial packs the two ways of each stretch side by side, each way staying in
// its thread: the same bytes as one after another, on data where it clears and keeps by turns.
TEST_P(LzwPackerTest, TrialPacksTheSameBytesWithItsWaysSideBySide) {
    const Bytes data = VariedData(pack::kParallelFrom + 150000, 29);
    const Packed together = PackFor(GetParam(), data, pack::ClearPolicy::ByTrial);
    pack::SetSideThreads(false);
    const Packed inTurn = PackFor(GetParam(), data, pack::ClearPolicy::ByTrial);
    pack::SetSideThreads(true);
    EXPECT_TRUE(together.codes == inTurn.codes);
}

// The trial's ways after a clear that are only judged are counted, not packed: each count as
// its packing (checked, which throws where they differ), and the same bytes as packing each,
// where the table fills before the way is judged (few bits), where it does not, and where the
// data ends within a stretch.
TEST_P(LzwPackerTest, TrialCountsTheWaysItPacks) {
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {{"varied", VariedData(300000, 43)},
                 {"words around noise", WordsAroundNoise(60000, 6000, 150000)},
                 {"noise filling the table at the end", NoiseEndingTheTrial()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Packed counted = PackFor(GetParam(), c.data, pack::ClearPolicy::ByTrial);
        pack::SetClearCounts(pack::ClearCounts::Packed);
        const Packed packed = PackFor(GetParam(), c.data, pack::ClearPolicy::ByTrial);
        pack::SetClearCounts(pack::ClearCounts::Checked);
        Packed checked;
        EXPECT_NO_THROW(checked = PackFor(GetParam(), c.data, pack::ClearPolicy::ByTrial));
        pack::SetClearCounts(pack::ClearCounts::Counted);
        EXPECT_TRUE(counted.codes == packed.codes);
        EXPECT_TRUE(checked.codes == packed.codes);
    }
}

// Once the table is full, shorter cuts are ruled out by a filter of the table's strings before
// they are walked, and walked as before where it lets them pass: the same bytes as walking every
// cut, on varied data and on runs among it (long strings, passed through the table's repeats).
TEST_P(LzwPackerTest, CutFilterChangesNoByte) {
    Bytes runs(100000, 'a');
    for (const Bytes& more : {VariedData(120000, 37), Bytes(50000, 'a'), VariedData(50000, 41)}) {
        runs.insert(runs.end(), more.begin(), more.end());
    }
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {{"varied", VariedData(300000, 31)}, {"runs", runs}};
    for (const auto& c : cases) {
        for (const pack::ClearPolicy policy :
             {pack::ClearPolicy::Never, pack::ClearPolicy::Smallest}) {
            SCOPED_TRACE(std::string(c.name) +
                         (policy == pack::ClearPolicy::Never ? ", never" : ""));
            const Packed filtered = PackFor(GetParam(), c.data, policy);
            pack::SetCutFilter(false);
            const Packed walked = PackFor(GetParam(), c.data, policy);
            pack::SetCutFilter(true);
            EXPECT_TRUE(filtered.codes == walked.codes);
        }
    }
}

// Once the table is full and never cleared it no longer changes, and the packer cuts the rest
// of the data into the fewest strings that table holds: as many codes as the fewest counted
// here over the table rebuilt from the stream, and fewer than taking the longest string each
// time would write.
TEST_P(LzwPackerTest, FullTableCutsTheRestIntoTheFewestStrings) {
    const PackerCase& c = GetParam();
    const Bytes data = VariedData(150000, 23);
    const Bytes input = c.maxBits == 0 ? data : pack::PackRunLength(data);
    const Packed packed = PackFor(c, data, pack::ClearPolicy::Never);
    const Codes codes = ListCodes(packed.codes, packed.maxBits);
    const int tableLimit = 1 << packed.maxBits;

    // The table as the expansion builds it, up to the code that fills it.
    std::map<std::pair<int, uint8_t>, int> longer;  // (code, next byte) -> entry
    std::vector<Bytes> strings(static_cast<std::size_t>(tableLimit));
    for (int b = 0; b < 256; ++b) strings[b] = {static_cast<uint8_t>(b)};
    int nextCode = 256;
    std::size_t at = 0;  // input bytes the codes so far stand for
    std::size_t used = 0;
    for (int previous = -1; nextCode < tableLimit; ++used) {
        ASSERT_LT(used, codes.size()) << "the table fills";
        const int code = codes[used];
        ASSERT_LT(code, nextCode == 256 ? 256 : nextCode + 1);
        Bytes string = code < nextCode ? strings[code] : strings[previous];
        if (code == nextCode) string.push_back(strings[previous][0]);
        if (previous >= 0) {
            strings[nextCode] = strings[previous];
            strings[nextCode].push_back(string[0]);
            longer[{previous, string[0]}] = nextCode;
        }
        ++nextCode;
        at += string.size();
        previous = code;
    }
    ASSERT_LT(at, input.size() / 2) << "most of the data is packed with the full table";

    // The longest string the full table holds at each place, then the fewest strings from
    // each place to the end, counted backwards.
    std::vector<std::size_t> reach(input.size());
    for (std::size_t from = at; from < input.size(); ++from) {
        int code = input[from];
        std::size_t length = 1;
        for (auto found = longer.end(); from + length < input.size(); ++length) {
            found = longer.find({code, input[from + length]});
            if (found == longer.end()) break;
            code = found->second;
        }
        reach[from] = length;
    }
    std::vector<std::size_t> fewest(input.size() + 1, 0);
    for (std::size_t from = input.size(); from-- > at;) {
        fewest[from] = SIZE_MAX;
        for (std::size_t length = 1; length <= reach[from]; ++length) {
            fewest[from] = std::min(fewest[from], fewest[from + length] + 1);
        }
    }
    std::size_t longestFirst = 0;
    for (std::size_t from = at; from < input.size(); from += reach[from]) ++longestFirst;

    EXPECT_EQ(codes.size() - used, fewest[at]);
    EXPECT_LT(fewest[at], longestFirst);
    EXPECT_TRUE(Expand(packed.codes, packed.maxBits, packed.runLength, kDeliveries[0]).bytes ==
                data);
}

TEST_P(LzwPackerTest, RoundTripsSmallInputsUnderEveryDelivery) {
    std::mt19937 random(5);
    for (std::size_t size = 0; size < 80; ++size) {
        Bytes data(size);
        for (auto& b : data) b = static_cast<uint8_t>(random() % 3 == 0 ? 0x90 : random() % 4);
        const Packed packed = PackFor(GetParam(), data);
        for (const Delivery& delivery : kDeliveries) {
            const Expansion got = Expand(packed.codes, packed.maxBits, packed.runLength, delivery);
            EXPECT_TRUE(got.finished);
            EXPECT_EQ(got.bytes, data) << "size " << size << ", " << delivery.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LzwMethods, LzwPackerTest, testing::ValuesIn(kPackerCases),
                         [](const testing::TestParamInfo<PackerCase>& info) {
                             return info.param.name;
                         });

// Runs of every length up to far beyond one call's space, the marker among them: strings that
// repeat the one just written, strings longer than the registers and the space, entries copied
// from earlier in the same call. The fast loop must give what the resumable loop gives.
TEST_P(LzwPackerTest, RoundTripsLongRunsUnderEveryDelivery) {
    std::mt19937 random(12);
    Bytes data;
    while (data.size() < 150000) {
        const auto pick = random() % 6;
        const uint8_t value = pick == 0  ? uint8_t{0x90}
                              : pick < 3 ? uint8_t{0}
                                         : static_cast<uint8_t>(random());
        const std::size_t length = pick == 5 ? 1 + random() % 3 : 1 + random() % 6000;
        data.insert(data.end(), length, value);
    }
    const Packed packed = PackFor(GetParam(), data);
    for (const Delivery& delivery : kDeliveries) {
        const Expansion got = Expand(packed.codes, packed.maxBits, packed.runLength, delivery);
        EXPECT_TRUE(got.finished);
        EXPECT_TRUE(got.bytes == data)
            << delivery.name << ": " << got.bytes.size() << " of " << data.size() << " bytes";
    }
}

// A repeat of six bytes before 21 others: the packer soon makes strings of 17 bytes and more
// that begin with the count byte after a marker, and for method 8 with the marker itself. Such
// a string must still go through the run-length rules.
TEST_P(LzwPackerTest, LongStringsBeginningWithTheMarkerRoundTrip) {
    Bytes data;
    const std::string_view unit = "QQQQQQabcdefghijklmnopqrstu";
    for (int i = 0; i < 165; ++i) data.insert(data.end(), unit.begin(), unit.end());
    ASSERT_EQ(data.size(), 4455u);
    const Packed packed = PackFor(GetParam(), data);
    for (const Delivery& delivery : kDeliveries) {
        const Expansion got = Expand(packed.codes, packed.maxBits, packed.runLength, delivery);
        EXPECT_TRUE(got.finished);
        EXPECT_TRUE(got.bytes == data)
            << delivery.name << ": " << got.bytes.size() << " of " << data.size() << " bytes";
    }
}

// Prose-like text: the wider the codes, the smaller the result, and at 13 bits well below half.
TEST(LzwPacker, TextPacksSmallerWithWiderCodes) {
    std::mt19937 random(3);
    const std::vector<std::string> words = RandomWords(random, 400, 7);
    // Common words often, rare ones seldom.
    Bytes text;
    while (text.size() < 200000) {
        const auto pick = std::min({random() % 400, random() % 400, random() % 400});
        text.insert(text.end(), words[pick].begin(), words[pick].end());
        text.push_back(' ');
    }
    std::size_t narrower = text.size();
    for (int maxBits = 9; maxBits <= 13; ++maxBits) {
        const std::size_t size = pack::PackCrunched(text, maxBits).size();
        EXPECT_LT(size, narrower) << maxBits << " bits";
        narrower = size;
    }
    const Bytes squashed = pack::PackSquashed(text);
    EXPECT_LT(squashed.size(), text.size() * 4 / 10);
    EXPECT_EQ(Expand(squashed, 13, false, kDeliveries[0]).bytes, text);
}

TEST(LzwPacker, RefusesMaxBitsOutsideNineToThirteen) {
    const Bytes data = BytesOf("abc");
    EXPECT_THROW(pack::PackCrunched(data, 8), std::invalid_argument);
    EXPECT_THROW(pack::PackCrunched(data, 14), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Damaged data: random bytes, cut streams and flipped bits. Every expansion must end, stay
// within the buffers (the sanitizer build watches), and come out the same however the data is
// offered and whatever the state block held before.

TEST(LzwDamaged, EndsWithinBoundsAndExpandsTheSameWhateverTheDelivery) {
    std::mt19937 random(10);
    const Bytes source = VariedData(6000, 4);
    const Bytes valid13 = pack::PackSquashed(source);
    const Bytes valid10 = pack::PackCrunched(source, 10);
    for (int round = 0; round < 240; ++round) {
        Bytes packed;
        int maxBits = static_cast<int>(random() % 14);
        const bool runLength = random() % 2 == 0;
        switch (round % 3) {
            case 0:
                packed.resize(random() % 4000);
                for (auto& b : packed) b = static_cast<uint8_t>(random());
                break;
            case 1:
                packed = round % 2 == 0 ? valid13 : Bytes(valid10.begin() + 1, valid10.end());
                maxBits = round % 2 == 0 ? 13 : 10;
                packed.resize(random() % packed.size());
                break;
            default:
                packed = valid13;
                maxBits = 13;
                for (auto flips = 1 + random() % 8; flips != 0; --flips) {
                    packed[random() % packed.size()] ^= static_cast<uint8_t>(1u << random() % 8);
                }
                break;
        }
        const Expansion whole = Expand(packed, maxBits, runLength, kDeliveries[0], 0x00);
        EXPECT_TRUE(whole.finished) << "round " << round;
        for (const Delivery& delivery : {kDeliveries[4], kDeliveries[7]}) {
            const Expansion other = Expand(packed, maxBits, runLength, delivery, 0xFF);
            EXPECT_TRUE(other.finished) << "round " << round << ", " << delivery.name;
            EXPECT_TRUE(other.bytes == whole.bytes) << "round " << round << ", " << delivery.name;
        }
    }
}

// A code beyond nextCode becomes previousCode, so the entry made next links forward to an
// entry not made yet. A string through that link, written while the entry was unmade, is stale
// once it is made: an entry formed from that string must then be walked, not copied from where
// the stale string was written.
TEST(LzwDamaged, ForwardLinkFollowsTheEntryMadeLater) {
    const int unmade = 290;
    // 'a' 'b', then `unmade` (beyond nextCode 258), so entry 259, made by 'c', links to it.
    // 259 then names `unmade`, still all zeros, and 'c'.
    Codes codes = {'a', 'b', unmade, 'c', 'd', 'e', 259};
    // Each code naming the entry it makes adds a byte 0: "\0\0c" grows to 18 bytes, long
    // enough to be copied from the output.
    const int longest = 256 + 21;
    while (static_cast<int>(codes.size()) + 256 <= longest) {
        codes.push_back(256 + static_cast<int>(codes.size()));
    }
    // Literals until `unmade` is made, as "xx".
    while (static_cast<int>(codes.size()) + 256 <= unmade + 1) codes.push_back('x');
    codes.insert(codes.end(), {longest, 'z'});
    codes.resize(codes.size() + 80, 'q');  // enough input after it for the fast loop
    codes.resize((codes.size() + 7) / 8 * 8, 'q');
    const Bytes packed = StreamWriter().Groups(9, codes).Take();
    const Expansion resumable = Expand(packed, 13, false, kDeliveries[7]);
    ASSERT_TRUE(resumable.finished);
    const std::string text(resumable.bytes.begin(), resumable.bytes.end());
    EXPECT_EQ(text.substr(0, 10), std::string("abbbcde") + '\0' + '\0' + 'c');
    EXPECT_NE(text.find("xxc" + std::string(15, '\0') + 'z'), std::string::npos)
        << "the entry as the entries stand now";
    for (const bool runLength : {false, true}) {
        const Expansion slow = Expand(packed, 13, runLength, kDeliveries[7]);
        for (const Delivery& delivery : kDeliveries) {
            EXPECT_EQ(Expand(packed, 13, runLength, delivery).bytes, slow.bytes)
                << delivery.name << (runLength ? ", method 8" : ", method 9");
        }
    }
}

// Links that loop end the member instead of running over the stack.
TEST(LzwDamaged, CircularPrefixChainEndsMember) {
    // 300 lies beyond nextCode and becomes previousCode, so the entry made next, 258, has
    // prefix 300. Once nextCode reaches 300, the entry made there gets prefix 258: 258 and 300
    // now lead to each other, and naming 258 again loops.
    Codes codes = {'a', 300, 'c', 258};
    codes.insert(codes.end(), 299 - 260, 'x');  // entries 260 to 298
    codes.insert(codes.end(), {258, 'y', 258});
    codes.resize((codes.size() + 7) / 8 * 8 + 8, 'z');
    const Bytes packed = StreamWriter().Groups(9, codes).Take();
    for (const Delivery& delivery : {kDeliveries[0], kDeliveries[7]}) {
        const Expansion got = Expand(packed, 13, false, delivery);
        EXPECT_TRUE(got.finished);
        EXPECT_EQ(std::count(got.bytes.begin(), got.bytes.end(), 'z'), 0)
            << "the member ends at the loop, before the codes after it ";
    }
}

}  // namespace
}  // namespace zeb
