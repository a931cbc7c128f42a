// Packing members and expanding them again through the self-extractor's decoders.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "pack/archive_writer.h"
#include "pack/expander.h"
#include "pack/message_text.h"
#include "pack/method_choice.h"
#include "pack/pack_work.h"
#include "pack/packed_stream.h"
#include "pack/parallel.h"
#include "pack/recycled_packer.h"
#include "pack/run_length_packer.h"
#include "support/archive_builder.h"
#include "support/test_data.h"

namespace zeb::pack {
namespace {

using test::Bytes;

// Steps through the 45 characters by 7, which shares no factor with 45, so each 45 bytes use every
// character once; i / 45 then moves the start on by one. Byte 0 is 't', byte 1 is words[7], 'c',
// and byte 45 is words[316 % 45], 'h'. The bytes are the same on every run and repeat after 45 *
// 45 = 2025.
Bytes Text(std::size_t length) {
    const std::string words = "the quick brown fox jumps over the lazy dog; ";
    Bytes bytes;
    for (std::size_t i = 0; bytes.size() < length; ++i) {
        bytes.push_back(static_cast<uint8_t>(words[(i * 7 + i / 45) % words.size()]));
    }
    return bytes;
}

// Run i is i % 300 + 1 bytes long, so lengths climb from 1 to 300 and start over, going past what
// a one-byte count can hold. Every third run is of 0x90, the byte that marks a run in method 3, so
// the marker itself has to survive as data.
Bytes Runs(std::size_t length) {
    Bytes bytes;
    for (std::size_t i = 0; bytes.size() < length; ++i) {
        // The cap cuts the last run short, so the result has exactly the length asked for.
        bytes.insert(bytes.end(), std::min<std::size_t>(i % 300 + 1, length - bytes.size()),
                     static_cast<uint8_t>(i % 3 == 0 ? 0x90 : i));
    }
    return bytes;
}

// Random bytes, and after each hundred a run of two hundred: method 3 packs it smallest, as
// the others spend more than a byte on each random one.
Bytes RandomAndRuns(std::size_t length) {
    const Bytes random = test::RandomBytes(length, 11);
    Bytes bytes;
    // i counts random bytes used, not bytes written: each round takes 100 and writes 300. The
    // source is as long as the result, so it cannot run out.
    for (std::size_t i = 0; bytes.size() < length; i += 100) {
        bytes.insert(bytes.end(), random.begin() + i,
                     random.begin() + i + std::min<std::size_t>(100, length - bytes.size()));
        // The run repeats the first byte of the hundred just written. Its length is 0 when that
        // hundred already filled the result.
        bytes.insert(bytes.end(), std::min<std::size_t>(200, length - bytes.size()), random[i]);
    }
    return bytes;
}

struct DataCase {
    const char* name;
    Bytes data;
};

// The edge cases are a member with no bytes and one that consists only of the run marker 0x90.
const DataCase kData[] = {
    {"Empty", {}},
    {"OneByte", {0x90}},
    {"Text", Text(70000)},
    {"Runs", Runs(150000)},
    {"Random", test::PatternBytes(40000, 3)},
};

struct RequestCase {
    const char* name;
    MethodRequest request;
};

const RequestCase kRequests[] = {
    {"Best", MethodRequest::Best},         {"Stored", MethodRequest::Stored},
    {"Packed", MethodRequest::Packed},     {"Crunched", MethodRequest::Crunched},
    {"Squashed", MethodRequest::Squashed}, {"Recycled", MethodRequest::Recycled},
};

// Runs each request against each set of data, 6 times 5 tests.
class PackMethodTest : public ::testing::TestWithParam<std::tuple<RequestCase, DataCase>> {};

TEST_P(PackMethodTest, PackedMemberExpandsToTheData) {
    const auto& [request, data] = GetParam();
    const auto choice = PackMember(data.data, request.request, 13);
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(choice.rejected.empty()) << choice.rejected.front();
    EXPECT_EQ(choice.fallbackReason, "");
    // The sink is left empty here; the outcome, the byte count and the CRC come back in the result
    // all the same.
    const auto result = ExpandPacked(choice.method, choice.packed, {});
    EXPECT_EQ(result.outcome, ExpandOutcome::Finished);
    EXPECT_EQ(result.produced, data.data.size());
    EXPECT_EQ(result.crc, Crc16(data.data));
    EXPECT_TRUE(ExpandsTo(choice.method, choice.packed, data.data));
    if (choice.method == kMethodStored) {
        EXPECT_EQ(choice.packed, data.data);
    }
    // Only Best is held to the size of the data, since it can fall back on storing. A method asked
    // for by name may make the member larger.
    if (request.request == MethodRequest::Best) {
        EXPECT_LE(choice.packed.size(), data.data.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Members, PackMethodTest,
                         ::testing::Combine(::testing::ValuesIn(kRequests),
                                            ::testing::ValuesIn(kData)),
                         [](const auto& info) {
                             // Joins the two names, as in BestEmpty. Test names must be unique and
                             // made of letters and digits, so names added to either table must
                             // keep to that.
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name;
                         });

TEST(PackMethodChoiceTest, BestIsNoLargerThanAnySingleMethod) {
    const Bytes data = Text(20000);
    const auto best = PackMember(data, MethodRequest::Best, 13);
    for (const auto request : {MethodRequest::Packed, MethodRequest::Crunched,
                               MethodRequest::Squashed, MethodRequest::Recycled}) {
        const auto single = PackMember(data, request, 13);
        EXPECT_LE(best.packed.size(), single.packed.size()) << MethodName(single.method);
    }
}

// A member large enough to be packed by several threads at once: the methods' results are
// those of packing each alone, and best takes the smallest of them, the earlier of equals.
TEST(PackMethodChoiceTest, LargeMemberPackedSideBySideAsOneMethodAtATime) {
    Bytes data = Text(150000);
    for (const Bytes& more : {Runs(100000), test::PatternBytes(20000, 7), Text(60000)}) {
        data.insert(data.end(), more.begin(), more.end());
    }
    // The pieces add up to 330000 bytes. Should the threshold rise above that, the test stops here
    // instead of passing without having packed in parallel.
    ASSERT_GE(data.size(), kParallelFrom);
    PackWork work;
    const auto best = PackMember(data, MethodRequest::Best, 13, ClearPolicy::Smallest, &work);
    EXPECT_EQ(work.Percent(), 100);
    // Starts from storing, and only a strictly smaller result replaces the holder. A tie therefore
    // stays with the earlier method, and the order of the requests in the loop is part of what is
    // expected.
    std::size_t smallest = data.size();
    uint8_t smallestMethod = kMethodStored;
    for (const auto request : {MethodRequest::Packed, MethodRequest::Crunched,
                               MethodRequest::Squashed, MethodRequest::Recycled}) {
        const auto single = PackMember(data, request, 13);
        ASSERT_EQ(single.fallbackReason, "");
        if (single.packed.size() < smallest) {
            smallest = single.packed.size();
            smallestMethod = single.method;
        }
        // Sizes alone could agree by chance, so the bytes are compared too, for the one method
        // that Best chose.
        if (single.method == best.method) {
            EXPECT_EQ(single.packed, best.packed);
        }
    }
    EXPECT_EQ(best.method, smallestMethod);
    EXPECT_EQ(best.packed.size(), smallest);
}

// Best takes the smallest of the methods' results, the earlier of equals, stored where none is
// smaller than the data: the very bytes of packing each method alone, whether a large member is
// packed by several threads at once or a small one in one, and although packings that can no
// longer be taken stop early.
TEST(PackMethodChoiceTest, BestIsTheSmallestSingleMethodByteForByte) {
    Bytes large = Text(150000);
    for (const Bytes& more : {Runs(100000), test::PatternBytes(20000, 7), Text(60000)}) {
        large.insert(large.end(), more.begin(), more.end());
    }
    ASSERT_GE(large.size(), kParallelFrom);
    const struct {
        const char* name;
        Bytes data;
        // Set where method 3 must be the winner. Without it the case would still pass if the data
        // came to favour another method, and the shared run-length result would no longer be
        // tested as the one chosen.
        bool packedWins;  // method 3, whose result is the run-length packing the others share
    } cases[] = {
        {"large, threads", large, false},
        {"text", Text(20000), false},
        {"runs", Runs(30000), false},
        {"random and runs: packed", RandomAndRuns(40000), true},
        {"random and runs, large: packed", RandomAndRuns(kParallelFrom + 1000), true},
        {"random: stored", test::RandomBytes(30000, 4), false},
        {"random, large: stored", test::RandomBytes(kParallelFrom + 1000, 5), false},
        {"one byte", Bytes{'x'}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t smallest = c.data.size();
        uint8_t smallestMethod = kMethodStored;
        // If no method gets below the size of the data, the expected result remains the data
        // itself. For the one-byte member only an empty packing could change that.
        Bytes smallestPacked = c.data;
        for (const auto request : {MethodRequest::Packed, MethodRequest::Crunched,
                                   MethodRequest::Squashed, MethodRequest::Recycled}) {
            const auto single = PackMember(c.data, request, 13);
            ASSERT_EQ(single.fallbackReason, "");
            if (single.packed.size() < smallest) {
                smallest = single.packed.size();
                smallestMethod = single.method;
                smallestPacked = single.packed;
            }
        }
        PackWork work;
        // Packs once with nobody listening and once with progress counted; both must give the same
        // bytes. Only the second touches work, which has to stand at 100 afterwards.
        for (PackWork* heard : {static_cast<PackWork*>(nullptr), &work}) {
            const auto best =
                PackMember(c.data, MethodRequest::Best, 13, ClearPolicy::Smallest, heard);
            EXPECT_EQ(best.method, smallestMethod);
            if (c.packedWins) {
                EXPECT_EQ(best.method, kMethodPacked);
            }
            EXPECT_TRUE(best.packed == smallestPacked);
            EXPECT_TRUE(best.rejected.empty());
        }
        EXPECT_EQ(work.Percent(), 100);
    }
}

// The share of the work done, as a progress line shows it: each pass counts alike, and the
// passes begun so far make the whole.
TEST(PackWorkTest, CountsPassesAsTheyGo) {
    PackWork work;
    // With no pass begun there is nothing to divide by, and the share is 0.
    EXPECT_EQ(work.Percent(), 0);
    {
        PassMeter meter(&work, 1000);
        meter.At(0);
        EXPECT_EQ(work.Percent(), 0);
        meter.At(250);
        EXPECT_EQ(work.Percent(), 25);
        meter.At(249);  // never backwards
        EXPECT_EQ(work.Percent(), 25);
        // 999 of 1000 is 99.9 percent and is rounded down, so 100 does not show before the pass is
        // over.
        meter.At(999);
        EXPECT_EQ(work.Percent(), 99);
    }
    // The meter was last told 999; leaving its scope is what completes the pass.
    EXPECT_EQ(work.Percent(), 100);
    {
        PassMeter empty(&work, 0);
        PassMeter second(&work, 3);
        second.At(3);
        // Three passes have begun by now: the first is complete, second has reached its 3 of 3,
        // and the one of size 0 does not count as done while its meter lives. Two of three is 66
        // after rounding down.
        EXPECT_EQ(work.Percent(), 66);
    }
    EXPECT_EQ(work.Percent(), 100);
    // A meter without a PackWork must accept calls and do nothing; there is no value to check.
    PassMeter unreported(nullptr, 10);
    unreported.At(5);
}

TEST(PackMethodChoiceTest, CrunchedRecordsItsMaxBits) {
    const Bytes data = Text(30000);
    for (int bits = kMinCrunchBits; bits <= kMaxCrunchBits; ++bits) {
        const auto choice = PackMember(data, MethodRequest::Crunched, bits);
        // The first packed byte holds the bits only if the member was really crunched. Skipping
        // leaves the whole test, so wider settings are not tried after that.
        if (choice.method != kMethodCrunched) GTEST_SKIP() << choice.fallbackReason;
        EXPECT_EQ(choice.packed.front(), bits);
        EXPECT_TRUE(ExpandsTo(kMethodCrunched, choice.packed, data));
    }
}

TEST(PackMethodChoiceTest, NamesMethods) {
    EXPECT_EQ(ParseMethodRequest("best"), MethodRequest::Best);
    EXPECT_EQ(ParseMethodRequest("recycled"), MethodRequest::Recycled);
    // Method names are matched by case, so the capital makes this one unknown.
    EXPECT_EQ(ParseMethodRequest("Crunched"), std::nullopt);
    EXPECT_EQ(MethodName(8), "crunched");
    // A number without a name of its own is still printable, which messages about foreign archives
    // need.
    EXPECT_EQ(MethodName(4), "method 4");
}

struct DamageCase {
    const char* name;
    uint8_t method;
    Bytes packed;
    ExpandOutcome outcome;
};

class PackExpandDamageTest : public ::testing::TestWithParam<DamageCase> {};

// No sink is given, and only the outcome is compared, not how much came out before the stop.
TEST_P(PackExpandDamageTest, ReportsWhatStopsTheExpansion) {
    const auto& c = GetParam();
    EXPECT_EQ(ExpandPacked(c.method, c.packed, {}).outcome, c.outcome);
}

const DamageCase kDamage[] = {
    {"UnservedMethod", 4, {1, 2, 3}, ExpandOutcome::NotSupported},
    {"MethodOne", 1, {1, 2, 3}, ExpandOutcome::NotSupported},
    {"CrunchedWithoutMaxBits", 8, {}, ExpandOutcome::NoMaxBits},
    {"CrunchedWithTooManyBits", 8, {14, 0, 0}, ExpandOutcome::TooManyBits},
    {"RunsBeyondTheLimit", 3,
     [] {
         // Each marker and count repeats the byte 254 more times: far more than a member holds.
         Bytes packed{'A'};
         // 130000 pairs give 33,020,001 bytes of output from 260,001 packed ones.
         for (int i = 0; i < 130000; ++i) packed.insert(packed.end(), {0x90, 0xFF});
         return packed;
     }(),
     ExpandOutcome::TooLarge},
};

INSTANTIATE_TEST_SUITE_P(Damage, PackExpandDamageTest, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

// The tool stops a member's output where the self-extractor does: a member of the largest size
// comes out whole, one byte more is damaged.
struct LimitCase {
    const char* name;
    uint8_t method;
    uint32_t length;
    ExpandOutcome outcome;
};

class PackExpandLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(PackExpandLimitTest, StopsOnlyPastTheLargestSize) {
    const auto& c = GetParam();
    const Bytes data(c.length, 'z');
    // Every method other than stored is packed by run length here, so a row for another method
    // would need its own packer. Calling PackRunLength directly also keeps method 3 in use
    // whatever a choice by size would pick.
    const Bytes packed = c.method == kMethodStored ? data : PackRunLength(data);
    const auto result = ExpandPacked(c.method, packed, {});
    EXPECT_EQ(result.outcome, c.outcome);
    if (c.outcome == ExpandOutcome::Finished) {
        EXPECT_EQ(result.produced, c.length);
    }
}

const LimitCase kLimits[] = {
    {"StoredOfTheLargestSize", kMethodStored, kMaxOriginalSize, ExpandOutcome::Finished},
    {"StoredOneByteMore", kMethodStored, kMaxOriginalSize + 1, ExpandOutcome::TooLarge},
    {"PackedOfTheLargestSize", kMethodPacked, kMaxOriginalSize, ExpandOutcome::Finished},
    {"PackedOneByteMore", kMethodPacked, kMaxOriginalSize + 1, ExpandOutcome::TooLarge},
};

INSTANTIATE_TEST_SUITE_P(Limit, PackExpandLimitTest, ::testing::ValuesIn(kLimits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PackExpandTest, FeedsTheSinkInOrderAndStopsWhenAsked) {
    const Bytes data = Text(200000);
    const auto choice = PackMember(data, MethodRequest::Squashed, 13);
    Bytes collected;
    ExpandPacked(choice.method, choice.packed, [&](std::span<const uint8_t> bytes) {
        collected.insert(collected.end(), bytes.begin(), bytes.end());
        return true;
    });
    EXPECT_EQ(collected, data);

    std::size_t calls = 0;
    const auto stopped =
        ExpandPacked(choice.method, choice.packed, [&](auto) { return ++calls < 2; });
    EXPECT_EQ(stopped.outcome, ExpandOutcome::Stopped);
    EXPECT_EQ(calls, 2u);
}

TEST(PackExpandTest, DamagedDataFailsTheCheck) {
    const Bytes data = Text(5000);
    for (const auto request : {MethodRequest::Packed, MethodRequest::Crunched,
                               MethodRequest::Squashed, MethodRequest::Recycled}) {
        auto choice = PackMember(data, request, 12);
        // A request may end up stored, and this test is about the decoders of the other methods.
        if (choice.method == kMethodStored) continue;
        // XOR with a value other than zero always changes the byte, and the middle lies well past
        // any leading byte such as the crunched bits.
        choice.packed[choice.packed.size() / 2] ^= 0x5A;
        EXPECT_FALSE(ExpandsTo(choice.method, choice.packed, data)) << MethodName(choice.method);
    }
}

// A packing checked as it is written, handed over in pieces by another thread: the verdict of
// checking it whole, and false for a packing that stopped; the recycled packer hands over what
// it gives.
TEST(PackExpandTest, CheckAsThePackingIsWrittenAgreesWithTheWholeCheck) {
    const Bytes data = Text(400000);
    const Bytes packed = PackRecycled(data);
    ASSERT_TRUE(ExpandsTo(kMethodRecycled, packed, data));
    Bytes damaged = packed;
    damaged[damaged.size() / 2] ^= 0x5A;
    Bytes changed = data;
    changed.back() ^= 1;
    const Bytes cut(packed.begin(), packed.end() - 1);
    // The cases hold references, not copies, so the vectors above must outlive the loop and stay
    // unchanged while the writer thread runs.
    const struct {
        const char* name;
        const Bytes& packed;
        const Bytes& original;
        bool whole;
    } cases[] = {
        {"as packed", packed, data, true},           {"damaged", damaged, data, true},
        {"another original", packed, changed, true}, {"cut short", cut, data, true},
        {"packing stopped", packed, data, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackedStream stream;
        std::thread writer([&] {
            for (std::size_t size = 0; size < c.packed.size(); size += 7001) {
                // Publish takes the start of the packing and the total ready so far, not the size
                // of the new piece: 0, 7001, 14002 and so on. Close hands over the remainder.
                stream.Publish(c.packed.data(), size);
            }
            if (c.whole) {
                stream.Close(c.packed.data(), c.packed.size());
            } else {
                // The bytes are complete and correct in this case, so only the report of the stop
                // can make the check answer false.
                stream.Abandon(Bytes(c.packed));
            }
        });
        const bool streamed = ExpandsTo(kMethodRecycled, stream, c.original);
        writer.join();
        // The expected value comes from checking the whole packing, not from a fixed answer for
        // each case.
        EXPECT_EQ(streamed, c.whole && ExpandsTo(kMethodRecycled, c.packed, c.original));
    }

    PackedStream stream;
    bool checked = false;
    std::thread check([&] { checked = ExpandsTo(kMethodRecycled, stream, data); });
    const Bytes again = PackRecycled(data, nullptr, &stream);
    // checked is a plain bool written by the other thread, so it may be read only after the join.
    check.join();
    EXPECT_TRUE(checked);
    EXPECT_EQ(again, packed);

    // A packing that stops once past a size leaves the bytes it handed over to the check, which
    // may still be reading them, and then says it stopped. The check reads beside the packer, so
    // it may come only after the stop and get nothing: the packing is tried until it reads first.
    const Bytes noise = test::PatternBytes(400000, 3);
    Bytes first = PackRecycled(noise);
    bool readFirst = false;
    for (int attempt = 0; attempt < 100 && !readFirst; ++attempt) {
        PackWork work;
        // Offers a size already reached by another packing. The noise packs to more than that, so
        // the packer gives up on the way.
        work.Offer(200000);
        PackedStream stopped;
        // Starts out non-empty, so that finding it empty later proves the packer returned nothing.
        Bytes stoppedPacking = {1};
        std::thread packer([&] { stoppedPacking = PackRecycled(noise, &work, &stopped); });
        std::size_t count = 1000;
        // Starts as true, so the check below shows that Read itself cleared it.
        bool last = true;
        const uint8_t* handed = stopped.Read(0, count, last);
        // Joining first means the bytes are compared after the packer has given up, which shows
        // that the stream still keeps them alive.
        packer.join();
        EXPECT_TRUE(stoppedPacking.empty());
        if (handed == nullptr) continue;
        readFirst = true;
        EXPECT_FALSE(last);
        EXPECT_TRUE(Bytes(handed, handed + count) == Bytes(first.begin(), first.begin() + 1000));
        // Reading on from where the first read ended gives nothing, which is how the reader learns
        // of the stop.
        EXPECT_EQ(stopped.Read(count, count, last), nullptr);
    }
    EXPECT_TRUE(readFirst);
}

struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> records;
};

class PackMessageTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(PackMessageTest, SplitsIntoRecords) {
    EXPECT_EQ(MessagesFromFileText(GetParam().text), GetParam().records);
}

// A record holds at most 255 characters. A longer line breaks at a blank, which is dropped: 200
// a's, a blank and 100 b's give records of 200 and 100. Without a blank it is cut at 255, so 256
// x's give 255 and 1. A blank just after the 255th character is dropped too. An empty line stays
// as an empty record, but the final line end adds none.
const SplitCase kSplits[] = {
    {"OneLine", "hello", {"hello"}},
    {"FinalLineEnd", "a\nb\n", {"a", "b"}},
    {"CrLf", "a\r\n\r\nb", {"a", "", "b"}},
    {"Exactly255", std::string(255, 'x'), {std::string(255, 'x')}},
    {"NoBlank", std::string(256, 'x'), {std::string(255, 'x'), "x"}},
    {"AtBlank",
     std::string(200, 'a') + " " + std::string(100, 'b'),
     {std::string(200, 'a'), std::string(100, 'b')}},
    {"BlankAtLimit", std::string(255, 'a') + " b", {std::string(255, 'a'), "b"}},
};

INSTANTIATE_TEST_SUITE_P(Messages, PackMessageTest, ::testing::ValuesIn(kSplits),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeb::pack
