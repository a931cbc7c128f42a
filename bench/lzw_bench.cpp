// The LZW step of methods 8 and 9 on a few MB of text-like and binary data, driven as the
// expansion driver drives it: blocks of the largest input buffer, output gathered in a buffer
// of the largest size, at most 4,096 bytes of space per call. Reported in bytes of output per
// second.
//
// Notes on speed, the present design (entries that note their length and skip link, strings
// walked two bytes a step, no stack). Measured with a probe that drives the step as the
// expansion driver does over one member of 30,081,023 bytes of the shared data sets, in user
// cycles (perf stat, the fewest of five runs), on a shared machine whose load moved every
// figure by 20 to 40% within minutes: `compress -d` of the same data was timed alongside, and
// the ratios are what held. Members packed clearing the table (c) and never clearing it (n).
// - Before (the design below these notes), M cycles for squashed text n / binary n / text c /
//   binary c, crunched the same, then runs squashed c / crunched c: 410-465 / 512-670 /
//   403-474 / 568-800, 397-509 / 544-842 / 418-479 / 560-910, 123-136 / 86-115. Per code about
//   150 instructions and 0.7 to 1.2 mispredicted branches (where the byte-by-byte walk ends).
//   `compress -d` in the same minutes: text 388-501, binary 495-600, runs 223.
// - Now: 176-266 / 261-319 / 192-261 / 262-403, 215-301 / 297-493 / 286-304 / 339-425,
//   130-155 / 89-91. Branch misses 0.4 to 1.0 M per member (8 to 10 M before). Against
//   `compress -d` in the same minutes that is about 0.45 / 0.55 / 0.55 / 0.65 for method 9 and
//   0.55 / 0.65 / 0.65 / 0.70 for method 8 in decoding alone.
// - What paid, in order: a string of up to eight bytes gathered in a fixed number of steps
//   along the skip links, with no branch on its length, and stored with one 8-byte store (the
//   successive codes then overlap; branch misses 8.7 M -> 1.1 M on binary); entry words read
//   by code straight from the block (the words of the literals are bytes of the suffix table,
//   which the length then drops), so no step clamps its index (text 669 -> 580 M instructions);
//   the method-8 and method-9 loops apart, no flag for wide loads (heldBytes has room for one);
//   two steps while the strings of late average 3.5 bytes or less, four above (binary 440 ->
//   290-330 M cycles, text as with four); literals told from entries with masks, not a branch
//   (clearing members 405 -> 262-313 M cycles, never-clearing ones 5% slower); strings of 64
//   bytes and more walked into the output once, last byte first, then turned round (before:
//   counted, then walked: runs 237 -> 155); a code naming the entry it makes copied from the
//   output after a long string; long method-8 strings with the marker taken through the
//   run-length rules from the end of the space instead of walked again by the resumable loop
//   (runs crunched 156 -> 91).
// - Tried and not paying: three fixed steps for every string (binary as with two, text 0.3
//   mispredicts a code more: 228 -> 272); two steps, then two more for strings of five to
//   eight bytes, in one loop (the compiler merges the two; 1,213 M instructions on binary, more
//   than four steps always). The short method-8 strings now go through the run-length rules
//   from a copy in memory, by the same function as the long ones, rather than straight from
//   the register: about 5 instructions a code more on binary, cycles within the noise.
// - For the stub's size (its goal is 48 KiB): methods 8 and 9 share one loop that asks a flag
//   for the run-length stage, and the two walks share one loop that asks which of them the
//   turn uses (a branch the same for the whole turn); long strings and the run-length rules are
//   out of line. From four loops to one: the decoder's code 12,502 -> 6,534 bytes, the
//   stub 55,264 -> 48,544; 0 to 6 % more instructions, cycles within the noise.
// - The stub compiles the decoders with -O2, which left the fixed walk a loop of three turns
//   with a shift by a register: one function a step lays the steps out in a row (whole
//   self-extractor, never-clearing members: text 866 -> 736 M instructions squashed, 965 -> 835
//   crunched, binary 1,382 -> 1,322 and 1,551 -> 1,490).
// - Left as it is: a code costs about 95 instructions on binary (2.4 bytes a code) and 125 on
//   text (5.3 bytes); the walk is half of it, reading the code and making the entry the rest.
// - Archives of other packers (greedy, never clearing; bench/compare_peers.py's independent
//   writer) keep a full table for all but their first few thousand codes. Turns for a full
//   table that skip the entry made ahead, its word and the tests of nextCode: zebpack test on
//   4 MB of this machine's files, instructions method 8 text 227.9 -> 193.7 M, programs 258.1
//   -> 222.2 M, method 9 text 174.0 -> 145.7 M, programs 202.9 -> 169.0 M. As a second copy
//   of the loop (a template) 179.4, 204.9, 133.5 and 155.9 M, and the self-extractor's
//   processor time on 16 MB, turn about with the build before (15 pairs, load 25 to 40), 0.80
//   / 0.81 (method 8 text / programs) and 0.83 / 0.81 (method 9); but 2.1 KB more on every
//   stub, which aarch64, s390x and ppc64el have not to spare, so one body with a flag. The
//   stubs at their size goal (i386, and ppc64el's fast code compiled for size) keep the growing
//   turns alone. `compress -d` of the same 4 MB takes 86.8 M (text) and 110.9 M (programs)
//   instructions: method 9 is 1.5 to 1.7 times that and still about half its time, as
//   `compress -d` waits on its larger tables.
// - Independent writer's archives of 16 MB of this machine's programs (method 8, 12 bits,
//   never cleared, runs of three marked: 670,000 strings hold the marker), whole
//   self-extractor, callgrind: 886.6 M -> 833.5 M instructions. The fast loop now runs to
//   8 bytes before the end of the space, not 64 (a string that does not fit is handed over):
//   the resumable loop wrote about 37 codes of each call of 4,096 bytes, 27 M instructions.
//   The marker test of a short string compares in a vector register on x86-64 (the loop's
//   general registers are all taken). Strings holding the marker go through one copy of the
//   run-length loop, short ones stored at the end of the space as long ones are moved there
//   (320 bytes less stub). Processor time turn about with the build before (15 to 21 pairs,
//   load 3 to 5): 0.93 (programs, independent), 0.92 (text, independent), 0.97 (programs,
//   ours); method 9 on programs 0.97.
// - The same archives: 738,000 of the 9.2 M codes' strings hold the marker or meet a count
//   due, nearly all with one run-length event (shapes, with x a literal, M the marker and c a
//   count due: xxM 126 K, xMx 114 K, c 111 K, Mx 97 K, xxMx 90 K, xMxx(x) 73 K, cx 36 K). Such
//   a string now goes out in registers, without a branch on its shape: the literals before the
//   marker, the repeat and the literals after it, one store each; the byte loop, which
//   mispredicted where each string's bytes change kind, takes only the rest (two markers, a
//   repeat of more than 16, the end of the space). Processor time 0.965 of the build before
//   (31 pairs, load 4 to 5; 0.97 and 0.985 with branches on the shape); 320 bytes of the
//   x86-64 stub, which the Windows stub has not to spare, so it keeps the byte loop.
// - Not tried for want of room in the state: a "holds the marker" bit per entry, so that
//   method 8 needs no test of the gathered bytes (HasByte, 4 to 5 instructions a code).
// - The run-heavy set (runs of one byte, up to 600 long): with a full table a run is one long
//   run string of its byte, walked two bytes per dependent load; the walks were 60% of the
//   instructions and the goal (0.6 x `compress -d`) missed at 0.64 / 0.73 (never clearing) /
//   0.72 (the independent writer). Whole self-extractor on the 30 MB member, callgrind, never
//   clearing / clearing / the independent writer's, method 9, then method 8: 450.9 / 370.6 /
//   451.0, 287.1 M instructions before. In steps:
//   - A long string that does not fit the rest of the space waits for the next call, when the
//     call has written something, instead of the resumable loop noting its checkpoints and
//     walking it one byte a step: 428.7 / 354.3 / -, 273.8 M. With a copy of the last long
//     string written when its code comes again (178,000 of 369,000 long strings; a ring of
//     eight catches 2,000 more): 403.3 / 356.7 / 399.1, 274.0 M; processor time turn about
//     with the build before 0.89 / 0.94 / 0.88, 0.92.
//   - The reversed walk tests its room against one pointer: 381.1 / 338.0 / 377.3, 267.2 M.
//   - The codes each walk of a call meets, noted by code in a table of 1,024 slots (code, its
//     distance from the walk's end, the walk's number), so that a later long code found there,
//     or whose prefix is, is copied from the start of that walk: in runs every shorter run
//     string of a byte lies at the start of the last long one (half the long strings' bytes of
//     the never-clearing member are such). It replaced the copy of the last long string
//     (which it mostly covers), and the resumable path's writing is compiled as cold code
//     (for size), which paid for it in the stub: 394.2 / 317.0 / 395.7, 293.0 M; processor
//     time turn about 0.87 / 0.83 / 0.88 / 1.02-1.04 (method 8 notes codes it never looks up).
//     Text and binary within the noise (1.00 to 1.02; instructions +2% and +0.6%, the lookups
//     of long strings and the notes). A stub-wide table, one a thread in the tool.
//   - The method and the start of the call's output read from that table, not passed with
//     every long string (two arguments fewer on the stack): 390.8 / 312.6 / 392.4, 292.8 M;
//     text 589.8 -> 585.4 M (578.5 M before the round), binary 952.3 -> 950.3 M (946.9 M).
//   - Tried and dropped: looking up, in each step of the walk, the last two or four long codes
//     and their prefixes (a 64-bit mask of code bits first): false hits of the mask and the
//     compares cost more than the steps saved (1.01 to 1.33 x). The table in the fast loop's
//     frame (its 4.6 KB pushed every local of the loop to wide offsets: 900 bytes of stub), or
//     cleared by the first walk of a call (the compiler then kept two copies of the walk: 320
//     bytes); one a thread in the stubs too (musl's thread-storage start-up: 200 bytes).
//
// Notes on the design before (a stack, strings walked one byte a step; g++ 12, -O2, one core
// of the development host, MB/s of output for squashed text / squashed binary / crunched text
// / crunched binary):
// - Resumable loop alone, stack written by one reversed copy: 131 / 171 / 112 / 235.
// - With the fast loop over whole groups, counters in locals: 190 / 215 / 159 / 328. Kept.
//
// On the shared data sets (BM_LzwSet*, Release, the best of 7 runs; MB/s of output for
// squashed text / binary / runs, then crunched text / binary / runs):
// - Fast loop as above, strings popped from the stack: 256 / 197 / 374, 195 / 174 / 849.
// - Strings of up to 16 bytes gathered in two registers during the walk and stored straight
//   into the output, longer ones through the stack in 16-byte chunks; method 9 copies entries
//   made in the same call from the output (a code equal to nextCode from the string just
//   written); method 8 writes strings without the marker whole; codes read with one 64-bit
//   load: 259 / 186 / 839, 256 / 186 / 1051. Kept: runs twice as fast, crunched text a third
//   faster, squashed text and binary about even (their walks of short strings dominate).
// - The same on a whole member of the comparison (30,081,023 bytes, where the binary data
//   packs worse), ms for squashed text / binary / runs, crunched text / binary / runs: before
//   129 / 148 / - , 159 / 170 / -; with the above 115 / 190 / -, 136 / 190 / -: copying short
//   strings from the output cost binary more than it saved. Copying only strings of 16 bytes
//   or more (shorter ones are walked into the registers): 122 / 166 / 38, 124 / 163 / 27.
//   Kept; squashed binary is still about a tenth slower than before, everything else faster.
// Tried and slower:
// - The walk onto the stack, then a copy in 16-byte chunks: squashed binary 150. A wide load
//   of bytes that were just stored one by one waits for the stores; literals stored and
//   loaded back that way cost the most. Hence the registers.
// - A byte loop instead of chunks for copies of up to 32 bytes: squashed binary 121.
// - Copying from the output only strings of 16 bytes or more, or from 64 bytes back or more,
//   measured while walked strings still went through the stack: no gain on binary, text
//   slower. (With the registers, the 16-byte limit pays, see above; 8 and 32 are about even.)
// - Walking every string (no copies from the output) with the registers: 124 / 172 / 62 ms
//   squashed on the whole member.
// - Codes read from three bytes instead of one 64-bit load: no measurable difference.
// - Walking every string, without the copies from the output: squashed binary 123, runs 384.
// - Without the mask on prefix links in the fast loop (links are codes of at most 13 bits, so
//   it guards nothing there): within the noise; left out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "data/bench_data.h"
#include "data/drive_step.h"
#include "decoders/decode_step.h"
#include "decoders/lzw.h"
#include "pack/lzw_packer.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::size_t kDataSize = 4 << 20;
constexpr std::size_t kBlockSize = zeb::kMaxStepInput;
constexpr uint16_t kSpace = 4096;

// Prose-like: common words often, rare ones seldom, in lines.
Bytes TextLike() {
    std::mt19937 random(1);
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string word;
        for (auto n = 1 + random() % 9; n != 0; --n) word += static_cast<char>('a' + random() % 26);
        words.push_back(word);
    }
    Bytes text;
    while (text.size() < kDataSize) {
        const auto pick = std::min({random() % 3000, random() % 3000, random() % 3000});
        text.insert(text.end(), words[pick].begin(), words[pick].end());
        text.push_back(random() % 11 == 0 ? '\n' : ' ');
    }
    text.resize(kDataSize);
    return text;
}

// Program-like: small records of offsets and opcodes, zero padding, some noise.
Bytes BinaryLike() {
    std::mt19937 random(2);
    Bytes data;
    while (data.size() < kDataSize) {
        switch (random() % 8) {
            case 0:
                data.insert(data.end(), 16 + random() % 200, 0);
                break;
            case 1:
                for (int i = 0; i < 16; ++i) data.push_back(static_cast<uint8_t>(random()));
                break;
            default: {
                const uint8_t record[] = {0x8B,
                                          static_cast<uint8_t>(0x40 + random() % 8),
                                          static_cast<uint8_t>(random() % 16 * 4),
                                          0xE8,
                                          static_cast<uint8_t>(random() % 32),
                                          0x00,
                                          0x90};
                data.insert(data.end(), record, record + sizeof record);
                break;
            }
        }
    }
    data.resize(kDataSize);
    return data;
}

// Expands `codes` once; returns the bytes produced.
std::size_t ExpandOnce(const Bytes& codes, uint16_t maxBits, uint16_t runLength,
                       zeb::DecoderState* block, uint8_t* out) {
    zeb::LzwInit(block, maxBits, runLength);
    return zeb::bench::DriveStep(codes, kBlockSize, kSpace, out,
                                 [block](const uint8_t* input, uint16_t& inCount, uint8_t* output,
                                         uint16_t& outCount, uint8_t last) {
                                     return zeb::LzwStep(input, inCount, output, outCount, block,
                                                         last);
                                 });
}

void RunExpansion(benchmark::State& state, const Bytes& codes, uint16_t maxBits, uint16_t runLength,
                  std::size_t originalSize) {
    auto block = std::make_unique<zeb::DecoderState>();
    std::vector<uint8_t> out(kBlockSize);
    for (auto _ : state) {
        const std::size_t produced = ExpandOnce(codes, maxBits, runLength, block.get(), out.data());
        benchmark::DoNotOptimize(produced);
        benchmark::DoNotOptimize(out.data());
        if (produced != originalSize) state.SkipWithError("expanded to the wrong size");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * originalSize));
}

void BM_LzwSquashedText(benchmark::State& state) {
    static const Bytes data = TextLike();
    static const Bytes codes = zeb::pack::PackSquashed(data);
    RunExpansion(state, codes, 13, 0, data.size());
}
BENCHMARK(BM_LzwSquashedText)->Unit(benchmark::kMillisecond);

void BM_LzwSquashedBinary(benchmark::State& state) {
    static const Bytes data = BinaryLike();
    static const Bytes codes = zeb::pack::PackSquashed(data);
    RunExpansion(state, codes, 13, 0, data.size());
}
BENCHMARK(BM_LzwSquashedBinary)->Unit(benchmark::kMillisecond);

// Method 8's packed data without its max-bits byte, which the driver reads.
Bytes CrunchedCodes(const Bytes& data) {
    const Bytes packed = zeb::pack::PackCrunched(data, 13);
    return Bytes(packed.begin() + 1, packed.end());
}

void BM_LzwCrunchedText(benchmark::State& state) {
    static const Bytes data = TextLike();
    static const Bytes codes = CrunchedCodes(data);
    RunExpansion(state, codes, 13, 1, data.size());
}
BENCHMARK(BM_LzwCrunchedText)->Unit(benchmark::kMillisecond);

void BM_LzwCrunchedBinary(benchmark::State& state) {
    static const Bytes data = BinaryLike();
    static const Bytes codes = CrunchedCodes(data);
    RunExpansion(state, codes, 13, 1, data.size());
}
BENCHMARK(BM_LzwCrunchedBinary)->Unit(benchmark::kMillisecond);

// The whole-program comparison's data sets, both methods.
void RunSet(benchmark::State& state, const Bytes& data, bool crunched) {
    const Bytes codes = crunched ? CrunchedCodes(data) : zeb::pack::PackSquashed(data);
    RunExpansion(state, codes, 13, crunched ? 1 : 0, data.size());
}
void BM_LzwSetSquashed(benchmark::State& state, const char* name) {
    RunSet(state, zeb::bench::DataSet(name, kDataSize), false);
}
void BM_LzwSetCrunched(benchmark::State& state, const char* name) {
    RunSet(state, zeb::bench::DataSet(name, kDataSize), true);
}
BENCHMARK_CAPTURE(BM_LzwSetSquashed, text, "text")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LzwSetSquashed, binary, "binary")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LzwSetSquashed, runs, "runs")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LzwSetCrunched, text, "text")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LzwSetCrunched, binary, "binary")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LzwSetCrunched, runs, "runs")->Unit(benchmark::kMillisecond);

}  // namespace
