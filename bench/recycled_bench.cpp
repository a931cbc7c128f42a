// The method-10 step, driven as the expansion driver drives it: input blocks of 32,768 bytes,
// 4,096 bytes of space per call. Reported in bytes of output per second. Notes on speed-ups at
// the end of this file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "data/bench_data.h"
#include "data/drive_step.h"
#include "decoders/recycled.h"
#include "pack/recycled_packer.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::size_t kDataSize = 8 << 20;
constexpr uint16_t kBlockSize = 32768;
constexpr uint16_t kSpace = 4096;

// Expands all of `packed` once, input in blocks of `blockSize`; returns the bytes written.
std::size_t ExpandOnce(const Bytes& packed, zeb::DecoderState* block, uint8_t* out,
                       std::size_t blockSize, uint16_t space) {
    zeb::RecycledInit(block);
    return zeb::bench::DriveStep(packed, blockSize, space, out,
                                 [block](const uint8_t* input, uint16_t& inCount, uint8_t* output,
                                         uint16_t& outCount, uint8_t last) {
                                     return zeb::RecycledStep(input, inCount, output, outCount,
                                                              block, last);
                                 });
}

void RunStep(benchmark::State& state, const Bytes& data, std::size_t blockSize) {
    const Bytes packed = zeb::pack::PackRecycled(data);
    auto block = std::make_unique<zeb::DecoderState>();
    std::vector<uint8_t> out(zeb::bench::kDriverBufferSize);
    std::size_t produced = 0;
    for (auto _ : state) {
        produced += ExpandOnce(packed, block.get(), out.data(), blockSize, kSpace);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    zeb::bench::ReportExpansion(state, produced, data.size(), packed.size());
}

const Bytes& Data(const char* name) {
    static const Bytes text = zeb::bench::DataSet("text", kDataSize);
    static const Bytes binary = zeb::bench::DataSet("binary", kDataSize);
    static const Bytes runs = zeb::bench::DataSet("runs", kDataSize);
    const std::string_view which = name;
    return which == "text" ? text : which == "binary" ? binary : runs;
}

// The data sets of the whole-program comparison.
void BM_RecycledStepText(benchmark::State& state) {
    RunStep(state, Data("text"), kBlockSize);
}
void BM_RecycledStepBinary(benchmark::State& state) {
    RunStep(state, Data("binary"), kBlockSize);
}
void BM_RecycledStepRuns(benchmark::State& state) {
    RunStep(state, Data("runs"), kBlockSize);
}
// The same text in blocks of two bytes, too few for the fast loop: the resumable path alone
// (plus the cost of many more calls).
void BM_RecycledStepResumable(benchmark::State& state) {
    RunStep(state, Data("text"), 2);
}

// Small members as the comparison's 10,000 files cut them from text (200 to 3,199 bytes), each
// expanded from a fresh state in one block: nearly all their codes fall in the growing
// dictionary, and the first code and the set-up of each member count.
void BM_RecycledStepSmallMembers(benchmark::State& state) {
    constexpr std::size_t kMembers = 1000;
    const Bytes text = zeb::bench::DataSet("text", kMembers * 3200);
    std::vector<Bytes> packed;
    std::size_t original = 0;
    for (std::size_t index = 0; index < kMembers; ++index) {
        const std::size_t size = 200 + (index * 7919) % 3000;
        packed.push_back(
            zeb::pack::PackRecycled(std::span<const uint8_t>(text.data() + original, size)));
        original += size;
    }
    auto block = std::make_unique<zeb::DecoderState>();
    std::vector<uint8_t> out(zeb::bench::kDriverBufferSize);
    std::size_t produced = 0;
    std::size_t packedSize = 0;
    for (const Bytes& member : packed) packedSize += member.size();
    for (auto _ : state) {
        for (const Bytes& member : packed) {
            produced += ExpandOnce(member, block.get(), out.data(), member.size(), kSpace);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    zeb::bench::ReportExpansion(state, produced, original, packedSize);
}

BENCHMARK(BM_RecycledStepText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecycledStepBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecycledStepRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecycledStepResumable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecycledStepSmallMembers)->Unit(benchmark::kMillisecond);

}  // namespace

// Notes on speed-ups (Release, x86-64 (AMD Zen 3), a busy shared machine: figures move by 10 to
// 20% from run to run, so changes were compared by the fewest cycles of many interleaved runs).
// - Now: text 130 to 180 MB/s, binary 105 to 140 MB/s, runs 480 to 590 MB/s, the resumable
//   path alone 65 to 80 MB/s, as the machine's load goes. Before this round: 79, 57, 427 and 55
//   MB/s on the same data.
// - On the 30 MB data sets a code costs about 50 to 60 cycles on binary (2.6 bytes a code, 1.6
//   entries walked, 3 counts scanned) and twice that on text (5.5 bytes a code).
// - What paid, in order: the fields that change with every code kept in locals (stores to the
//   byte tables could alias them) and strings that fit copied without a call (text 79 -> 129,
//   binary 57 -> 80); the recycling scan lowering eight counts at a time with word arithmetic
//   (its byte-by-byte loop stops at a data-dependent place; back to bytes: text 136 -> 89,
//   binary 96 -> 54); strings gathered eight bytes at a time in a register and stored as words,
//   since a 16-byte copy from a stack written byte by byte stalls on store forwarding (binary
//   80 -> 96); a loop of its own for the full dictionary (13-bit codes, no growth checks) and
//   the repeat byte read from the output only when the run-length rules need it (about 10% on
//   both); the walk's index pointer-wide, which takes a widening step off the chain of
//   dependent loads (text about 8% fewer cycles).
// - Tried and slower or no better:
//   - scan words at entry numbers that are multiples of eight, so that a scan reads back
//     exactly the word the one before wrote: fewer useful counts in the first word, more
//     mispredicted exits (binary +15% cycles);
//   - an extra store handing the next scan its first eight counts as one word: no gain;
//   - lowering only the counts passed, with byte stores in a loop: binary +40% cycles;
//   - the scan's eight counts loaded and stored one by one: +20%;
//   - the marker looked for in each group of eight by word arithmetic instead of one compare
//     per byte, and the entry test of the walk as one unsigned comparison: fewer instructions,
//     binary +10% cycles;
//   - the 64-bit bit buffer against a 4-byte window reloaded per code: no measurable
//     difference (kept: one load per code either way, fewer dependent ones);
//   - the scan for a code done before its walk (taken back when the walk marks a count it
//     lowered), so that it overlaps the walk: +5% cycles;
//   - sixteen counts per scan step without a branch between the two words; prefetching the
//     next code's entry; the last eight bytes of a string written without a branch; marking a
//     count only when it is not 4 already (+35%): none faster;
//   - earlier: a branchless minimum in the byte-by-byte scan; short strings as one fixed
//     16-byte block.
// - Later round (user cycles of one 30,081,023-byte member driven as the expansion driver
//   does, the fewest of five runs, beside `compress -d` in the same minutes; the machine's load
//   moved everything by 20 to 40%): text 507-621 M cycles, binary 641-796, 1,285 and 1,988 M
//   instructions, 6.9 and 8.8 M mispredicted branches. On binary 11 % of the codes are
//   literals, 40 % strings of two bytes, 33 % of three, 14 % of four; 95 % of the recycling
//   scans end in their first word of counts, so most of the mispredictions are where the walk
//   ends.
//   - Strings of up to eight bytes with the marker taken through the run-length rules from the
//     register instead of spilled to the stack and searched with memchr: 1 % fewer
//     instructions on these data sets, whose strings seldom hold the marker (0.4 % of the
//     codes on binary), cycles within the noise, and 761 bytes more of the stub, which is at
//     its size goal. Not kept.
//   - The first two entries of every chain walked with no branch on where it ends (index 0
//     for steps past the root): with masks, binary mispredictions 8.8 -> 3.4 M but 19
//     instructions a code more and cycles no better (text worse: its chains are longer); with
//     conditional expressions the compiler makes branches again and nothing changes. Not kept.
// - What is left is mostly the chain walk itself: one dependent load per byte, and the three
//   entry tables (31.7 KB) fill the 32 KB first-level cache, so text misses it about 4 times a
//   code; and about one mispredicted branch a code where the walk ends.
// - A later round, on the full dictionary (nearly all the codes of a large member), compared by
//   user instructions and cycles of the step alone over the 30,081,023-byte members (the
//   machine shared, so cycles moved by 20 to 40% between runs; on one processor they held to
//   a few per cent), and by whole extractions turn about with the old build:
//   - What paid: a loop of its own for the full dictionary (DecodeFull) that reads each code
//     from one base at a bit offset, walks strings of up to eight bytes with one unsigned test
//     a step (unrolled) and up to sixteen in two registers, writes them with one or two word
//     stores, and takes markers, the space's end, longer strings and broken chains out of line, so
//     that the fields that change with every code stay in registers (the old loop kept the output
//     cursor and half its fields on the stack). Whole extractions: user instructions 1,968 ->
//     1,488 M on binary and 1,240 -> 844 M on text; user cycles, the fewest of ten runs turn
//     about with the old build, 652 -> 608 M and 483 -> 470 M (load average 12), of three
//     runs one after the other at load 6, 684 -> 605 M and 541 -> 476 M; mispredicted branches
//     unchanged.
//   - Measured along the way: the recycling scan takes about 15% of the cycles on binary, 32
//     instructions a code; with the entries to recycle replayed from a list it goes, and it
//     goes as much when the scan still runs beside the replayed list, so the cost is the
//     scan's own work, not the wait for its choice.
//   - Tried and not kept: the scan's lowering owed instead of made (the counts up to
//     scanPosition stored one higher, made good once a round, so that a scan writes only the
//     chosen count): the scan's words are no longer written back, but every mark of the walk
//     then needs a comparison with scanPosition, which costs more than the scan saves (binary
//     +3% instructions, text +9%, cycles worse); scan words at multiples of eight again, read
//     back exactly as written: the loads that cannot take their data from a store fell from
//     70 to 7-19 M, but the cycles rose by 40% (the first word holds fewer counts, and its
//     exit mispredicts); the first three steps of every walk with conditional expressions:
//     the compiler makes branches of them again, 13% more instructions, no fewer mispredicted
//     branches.
//   - Also not kept, measured as the fewest user cycles of ten to twelve runs turn about: the
//     scan's first word in line and the rest of it out of line (4.5% fewer instructions on
//     binary, 2 to 4% more cycles); a copy of the loop for each code form, so that no code
//     tests the form (3% fewer instructions, cycles the same, 2,112 bytes more); the walk from
//     nine to sixteen bytes unrolled too (1.4% fewer instructions on text, cycles the same,
//     448 bytes more).
// - A round on archives of other packers (bench/compare_peers.py's independent writer, greedy
//   method 10) and this machine's files, by instructions of zebpack test on 4 MB (callgrind)
//   and the self-extractor's processor time on 16 MB, turn about with the build before:
//   - Strings through the run-length rules: their plain stretches searched and copied inline
//     (FindByte, CopyExact) instead of by memchr and memcpy calls of a few bytes, and a short
//     string spilled to the stack in two word stores: programs 208.2 -> 191.3 M instructions,
//     text 156.5 -> 153.5 M. Programs hold the marker in many more strings than the synthetic
//     binary set.
//   - The recycling scan 16 counts a step with SSE2 (x86 only; the word loop elsewhere): the
//     same instructions, processor time 0.957 (text) and 0.952 (programs); kept inline in the
//     full loop (GCC had stopped inlining it): 153.0 -> 146.6 M, 192.2 -> 184.2 M.
//   - The growing dictionary's loop now walks in registers as the full one does (WalkCode, one
//     home for both): the self-extractor on 10,000 small members, 1,165 -> 990 M instructions.
//   - The round as a whole: processor time 0.97 (text) and 0.865 (programs) of the build
//     before.
//   - Not kept: -O3 for recycled.cpp alone in the stub, 0.98 of the processor time for 2.1 KB
//     more (49,640 bytes, above the goal of 49,152); -O3 for all fast objects, 4 KB more and
//     within 1% of the instructions.
//   - Where it stands: `compress -d` takes 86.8 M instructions for the 4 MB of text and 110.9 M
//     for the programs, method 10 145.5 M and 183 M, about 160 a code: the walk (one
//     dependent load and one recency store a byte), the recycling scan (22 a code), the form
//     history (11) and the marker test of every string (13). The last two are the format's; a
//     per-entry "holds the marker" bit would take the marker test off, but the state fills its
//     block exactly and its tables have no bit to spare but the prefix's top ones, which every
//     walk would then mask.
// - A round against the independent writer's archives of this machine's files, by the
//   self-extractor's processor time turn about with the build before (9 to 15 pairs, load 1
//   to 18) and callgrind's instructions and simulated branches on the 16 MB archives:
//   - Where the time went: about one mispredicted branch a code where the walk ends (real text
//     4.8 M for 3.7 M codes), and the walk's chain of dependent loads behind it; instructions
//     mattered much less (12% fewer instructions gave 1.5% less time).
//   - What paid: the scan's first sixteen counts in line with one comparison, the rest out of
//     line, the form read from the history's count, one SSE2 marker test a string (real text
//     586.9 -> 514.9 M instructions, programs 780.3 -> 685.9 M; time 0.985); strings of up to
//     sixteen bytes that hold the marker taken through the run-length rules from the registers
//     (programs: one code in eight, 190 instructions and 2.6 mispredictions each before; time
//     0.925); long strings walked on instead of again (real text 509.7 -> 491.3 M); above all,
//     each code read and its entry's prefix and suffix loaded before the walk of the code
//     before it, so that the next walk's first load no longer waits behind the mispredicted end
//     of the one before (time 0.88 real text, 0.94 programs, 0.90 text, 0.94 binary, for 22%
//     more instructions); flagged codes read without a branch (0.99); the history's count
//     worked out once (real text and programs 0.97).
//   - Not kept: the first two steps of the next walk loaded ahead instead of one (text 0.975,
//     real text and programs 1.00, binary 1.02, 256 bytes more); the first step of every walk
//     without a branch, a literal walking index 0 (programs 1.01, binary 1.04); the scan
//     position kept in the state to free a register (1.04); the entry index clamped by one
//     comparison (1.3% fewer instructions, 1.03 of the time: the loop's layout moves its time
//     by a few per cent either way, so only changes of more than that were kept on time alone).
//   - Instructions now (before the round), the self-extractor on the independent writer's
//     archives: real text 582.3 M (586.9 M), programs 787.2 M (780.3 M), text 880.4 M
//     (854.9 M), binary 1,519.4 M (1,456.6 M); `compress -d` 345.5, 466.9, 509.9 and 961.6 M.
//   - Against `compress -d`, compare_peers.py --runs 9 at load 11 (wall time, ours / the
//     independent writer's): real text 0.84 / 0.90, real programs 0.96 / 1.02, text 0.85 /
//     0.89, binary 0.95 / 0.97; before the round, idle: 1.01 / 1.08, 1.06 / 1.17, 1.01 / 1.05,
//     1.09 / 1.09. Processor time in 11 pairs at load 1 to 2: 0.82 / 0.88, 0.90 / 0.99, 0.84
//     / 0.85, 0.92 / 0.95. Real programs from the independent writer stay at the edge: three
//     codes in four there are flagged, many of them literals, and each pays the scan, the
//     history and the update in full; their literal-or-entry branch (1.7 M mispredictions of
//     6.7 M) and the walk's end (3.3 M) are what is left.
//   - Then: a string of up to eight bytes holding one marker with its count and plain bytes
//     (on real programs 369 K of the 588 K strings with the marker) straight through, for
//     320 bytes (real programs 0.99). compare_peers.py --runs 9 with it, load 8 to 14: real
//     text 0.80 / 0.87, real programs 0.88 / 0.98, text 0.83 / 0.86, binary 0.93 / 0.95.
// - A round on the growing dictionary, for the comparison's 10,000 small members (200 to 3,199
//   bytes of text with the best method: nearly every code falls in the growing dictionary), by
//   callgrind's instructions of the self-extractor and the user time of the stub's own objects
//   driving the step over all the members 20 times, turn about with the build before
//   (BM_RecycledStepSmallMembers measures the same with the library's build):
//   - Before: 1,005.3 M instructions, about 134 a code (6.97 M codes of 2.4 bytes): the loop
//     called the out-of-line string cases from inside, so GCC kept 13 of its fields on the
//     stack.
//   - What paid: a loop that calls nothing, strings over eight bytes, with the marker or near
//     the end of the space and broken chains handed to the resumable path on the stack; the
//     next code read before the walk (its width and form follow from the entry number and the
//     history's count, which the walk does not change); the general update only at the entries
//     where the width, the slots' wrap, the form or the last entry can change (every code makes
//     an entry, and the count moves by one at most): 690.3 M, user time 0.75 of before. Then
//     each code read from four bytes, so that a member's last codes stay in the loop, and codes
//     above the highest entry (0xFF) out of it: 662.5 M; the root's byte without a mask, the
//     length counting the root from the start and the kind from the sign of -code: 641.6 M; a
//     flagged code's literal or entry as a select with an even-chance hint, which GCC makes
//     conditional moves of, instead of the full loop's masks: 609.6 M.
//   - Not kept: the next code read after the walk (4% fewer instructions, 1.17 of the time:
//     the read-ahead is worth more than the registers it takes); the next code's first step
//     loaded ahead too (15% more instructions, the same time); the walk's first step without a
//     branch (11 instructions a code more, no faster); the bytes walked handed on instead of
//     walked again (run-heavy 32 KB members 4.5% fewer instructions, the small ones 3.3% more);
//     the form's masks worked out once a width (0.5% fewer, 64 bytes more, the same time); the
//     input's end as one more bound of the general update instead of a test a code (2.6% more
//     instructions, 256 bytes more); the history slot counted from the highest entry instead of
//     the next (the same code).
//   - 32 KB members, the decoder alone: real text 0.90, real programs 0.94, binary 0.86 of the
//     time; the run-heavy set 1.18, whose long strings now go by the resumable path.
//   - Where it stands: about 76 instructions a code in the loop, and by callgrind's simulation
//     0.8 mispredicted branches a code, nearly all where the walk ends; a flagged code's
//     length waits on its load, so the reading alone is a chain of about 11 cycles a code.
