// The method-3 step, driven as the expansion driver drives it: input blocks of 32,768 bytes,
// 4,096 bytes of space per call. Reported in bytes of output per second.
//
// Notes on speed-ups (RelWithDebInfo, x86-64):
// - The fast loop copies the literals up to the next marker as one block (memchr, then
//   memcpy). With it the text runs at about 1.5 GB/s and random data at about 4.8 GB/s; with
//   the resumable loop alone both run at 520 to 840 MB/s.
// - Tried and dropped: a fast loop that took one byte per turn with its state in locals and no
//   space checks inside a run. It ran no faster than the resumable loop (530 MB/s on the text).
// - On the shared data sets (BM_RunLengthStepSet*, GB/s of text / binary / runs): with a
//   memchr per stretch of literals 8.3 / 7.5 / 1.3; packed runs are mostly literal, marker,
//   count, so the call per literal cost most of it. Looking at the first two bytes before
//   searching, the next eight inline, and copying short stretches without a call: 8.4 / 7.2 /
//   3.6. Kept. Searching the first 16 bytes inline rather than 8 was slower on binary (5.1).
// - Whole extractions of the 30,081,023-byte data sets (user cycles, perf stat, medians of 9):
//   the fast loop used to stop once less space was left than the largest count asks for (255
//   bytes), so the last 255 of every 4,096 went byte by byte: 6% of the output took about 40%
//   of the time. It now runs to the end of the space and stops only before a count whose
//   copies do not fit: text 25.7M to 11.6M cycles, binary 31.3M to 16.8M (CRC included).
//   Comparing and moving literals 16 bytes at a time (SSE2) instead of the C library's search
//   and copy, and filling runs with 16-byte stores: against glibc's 64-byte loops slower (13.8M
//   / 17.6M against 11.6M / 16.8M), so first dropped; since the stub links musl, whose search
//   and copy are narrower, it pays: 19.8M to 13.4M (text), 26.7M to 17.2M (binary). Kept.
// - The run-heavy set holds the marker byte itself in 11% of its bytes, each packed as marker
//   and 0 (a run of markers cannot be packed), and each was a turn of its own: a row of such
//   pairs now goes out in one turn. BM_RunLengthStepSetRuns 1.2-1.3 to 3.5 GB/s; text and
//   binary unchanged.
// - Programs packed by other writers, which mark runs of three too, hold a marker every 24
//   bytes (16 MB of /usr/bin: 590,066 markers, counts of 3 to 7 for nine in ten). The fast loop
//   now turns over 16-byte groups, each written whole, the literals before its first marker
//   kept, and a repeat of up to 16 copies is one store of a filled group instead of a memset
//   call; the count of safe groups goes down by two at a marker instead of being taken again
//   (13 instructions a marker). zebpack test, instructions on 4 MB of this machine's programs
//   15.8 M -> 14.7 M (19.9 M before the groups), text 11.5 M; on our 8 MB binary 19.5 M
//   (20.3 M before). The self-extractor's processor time on 16 MB of programs: 0.98 of the
//   build before, within the noise, as the system's reading and writing takes most of it
//   (user 7 ms, system 6 ms; `cp` 8 ms, nearly all the system's, with copy_file_range).
// - Where the independent writer's 16 MB of programs go (590,066 markers, at random spacing:
//   a third of them 0 to 3 bytes after the one before, one in twelve 64 or more): the
//   self-extractor makes the same host calls as for the stored member (`strace -c`: 225 reads
//   of 64 KiB, 32 writes of 512 KiB, 15 reservations) with 459 page faults against 442;
//   processor time 10.1 ms against 4.7 ms stored and 5.1 ms for `cp` (perf stat, medians of 21
//   to 41), user 6.9 ms against 2.2 ms, system about the same; samples: this step 52 to 57%,
//   the kernel 38%, the CRC and the copy into the write block 2% each. The step alone, driven
//   as the driver does: 4.9 ms (3.25 GB/s, 30 M instructions). The same count of markers at a
//   fixed spacing takes 2.4 ms and at random spacing 8.9 ms: the cost is the branches on where
//   the markers fall, which the processor mispredicts, not the instructions.
// - Tried and dropped: windows of 16 bytes one after the other whatever they hold (so that no
//   load waits on a marker), each marker found from the window's mask, the repeat byte read
//   from the input: 5.0 ms, the fixed spacing 1.7 ms, but text 1.1 -> 1.6 ms (47 M
//   instructions). The markers' places gathered first for 256 bytes at a time, then taken
//   without a branch on their spacing: 4.3 ms, text 3.1 ms.
// - Out of reach: 1.5 x `cp` is 7.7 ms of processor time here and the stored member takes
//   4.7 ms, so the expansion would have to take 3 ms (5.3 GB/s) with a marker every 27 bytes
//   of output at random spacing; with SSE2 alone (the stub's processor baseline) each design
//   without those branches tried costs more instructions than the mispredictions it saves.
// - Measured again (perf stat task-clock, the self-extractor on the independent writer's 16 MB
//   of programs, 14,353,145 bytes packed, 590,066 markers): 10.2 ms against 4.1 ms stored and
//   4.7 ms for `cp`; samples: this step 62%, the kernel 32%, the CRC 3%, the copy into the
//   write block 1.4%. So the fixed costs are at their floor and the step is the ratio.
// - Found: the group loop's count of safe groups goes down by two at each marker, faster than
//   the groups taken, and the loop ended when it reached 0 in a stretch of literals, without
//   working it out again: the stretch loop, a turn a stretch with a search and a copy, took a
//   tenth of the output of programs (1.6 of 16 MB, 2.5 MB of the independent writer's) and
//   text's last part of every call. Worked out again before the loop ends, and the literals
//   moved in a loop of their own (the common turn was three taken jumps): the stretch loop
//   takes only the last bytes of a call, under a group, and copies them a byte at a time, so
//   its 16-byte compares, search and copies went (1.3 KB of code).
// - The dense loop (RunLengthDense): a marker and the literals before it a turn, without a
//   branch on either; 64 bytes written whole, 32 of the fill byte, the cursors moved by sums
//   chosen with masks, the next marker found in a bit map of the input made 512 bytes ahead
//   (the turn then waits on one load, not on the compares of the bytes it loaded: with the mask
//   taken from the loaded bytes it was 4.2 ms, with the map 3.9 ms). It is slower than the
//   group loop where markers are rare (text 2.7 against 1.3 ms), so a call takes it when the
//   call before had a marker with a short repeat every 64 bytes of output or more often (48 and
//   96 tried; at 32 programs keep a third of the gain). The step driven as the driver drives it
//   with a copy of each block in (medians of the best of 15, seven rounds turn about, load 3 to
//   6), ms, before / after: independent programs 5.08 / 3.57, ours 2.99 / 2.81, independent
//   real text 1.32 / 1.16, ours 1.21 / 1.04, independent binary 3.46 / 3.20, ours 2.18 / 1.88,
//   independent text 1.62 / 1.58, ours 1.65 / 1.49, run-heavy 3.06 / 3.04 and 3.11 / 3.13.
// - Tried and dropped on the way: the literals of the group loop 64 bytes at a time (text 12%,
//   programs 8% slower); groups of 32 bytes (rows of marker pairs 20% slower); the dense loop
//   with branches where the masks are (the compiler's choice at first: 4.8 ms); two dense loops
//   interleaved on two halves of the block, the second half from a byte after two that are not
//   the marker, its output in a buffer of its own then moved (3.8 ms against 4.2 ms for one, but
//   2 KB of code), and with the branches of the group loop (6.2 ms: a mispredicted branch stalls
//   both); a path for rows of marker pairs in the dense loop (not needed: counts of 0 are not
//   counted, so such stretches stay with the group loop).
// - In the stub, the place of these loops moved whole extractions by 10 to 15% where the step
//   driven alone showed the opposite (the new code 12% slower on real text in the program, 13%
//   faster here); with -falign-loops=32 for this file (cmake/stub.cmake, 160 bytes) the
//   self-extractor's processor time on real text went 6.59 -> 5.74 ms, the independent
//   writer's real text 6.91 -> 5.96 and programs 8.93 -> 8.15 (16 bytes: most of it; 64: no
//   more). Time a change of these loops in the stub, not only here.
// - What the dense loop waits on: with the cursor moved by a constant instead of by the marker
//   found (a wrong expansion, for timing only) it takes 2.4 ms against 3.5 ms, so a third is
//   the chain from one marker to the next (map word, shift, bit search, cursor). Two dense
//   chains interleaved with the map, the second half's output moved after the first's: 3.8 to
//   4.4 ms, slower (their cursors and bounds do not fit the registers: 78 stack accesses in the
//   loop). Unrolling the four group copies, or counting only the repeats: within the noise.
// - The dense loop by window masks (the map loop before it stays in the Windows stub, which has
//   no room for more code): the input seen as windows of 64 bytes, each with a mask of its real
//   markers made 16 windows ahead (a count equal to the marker byte is told from a marker by the
//   parity of its place in its row of marker bytes, with a carry from the window before); a turn
//   takes the lowest bit of the current mask and clears it, and when none is left the next
//   window's mask and the one after it come in by conditional moves, so the chain from marker
//   to marker is a test, a move and the clearing of a bit (4 cycles) instead of a load, a shift
//   and a bit search. Literals go out 128 bytes a turn, as a turn may start in one window and
//   find its marker in the next. The step driven as the driver drives it, ms, best of 15 to 25
//   (load 3 to 8), before / after: the independent writer's real programs 3.6 / 2.6 to 2.7,
//   ours 2.7 / 2.1 to 2.2, real text unchanged (1.0 and 0.85: the group loop); callgrind on the
//   independent writer's programs: 64.0 M instructions in the loop before, 44.1 M in the loop
//   and 8.6 M for the masks after. Whole extractions, processor time against `cp` (perf stat
//   task-clock, medians of 21 turn about with the build before, load about 3.5): programs 1.78
//   -> 1.45 (independent), 1.59 -> 1.33 (ours); real text 1.39 -> 1.19 and 1.18 -> 1.14.
// - Tried on the way there: the window's markers in a loop of their own (x & (x - 1) until the
//   mask is empty, then the next window): 3.5 to 3.7 ms, as its end is mispredicted once a
//   window (224,000 windows, about 19 cycles each), though it takes 41 M instructions. One turn
//   a marker with the window's switch in plain C++: the compiler made branches of the selects
//   (4.3 ms); selects by masks hidden from it by an empty asm: 3.0 ms; the conditional moves
//   written out: 2.7 ms. Copying 64 bytes a turn instead of 128 (a wrong expansion, for timing
//   only): no change, so the turn is not bound by its stores; the marker's place by `rep bsf`
//   and the repeat byte by a chosen pointer, two instructions less: 1%, left out. Which calls
//   take the loop: a marker every 128 bytes; every 160 or 192 took programs a little lower but
//   the run-heavy set 5 to 20% slower, and counting only markers with counts other than 0 made
//   the binary set 20% slower (its marker bytes, each a marker and 0, are what make it dense).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "data/bench_data.h"
#include "data/drive_step.h"
#include "decoders/run_length.h"
#include "pack/run_length_packer.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::size_t kDataSize = 4 << 20;
constexpr uint16_t kBlockSize = 32768;
constexpr uint16_t kSpace = 4096;

// Text much like source code or a report: words, indentation, ruled lines, blank lines.
Bytes TypicalText() {
    static const char* const kWords[] = {"the",    "member", "archive", "of",    "and", "to",
                                         "expand", "file",   "return",  "while", "if",  "{",
                                         "}",      "=",      "0;",      "data",  "in",  "a"};
    std::mt19937 random(1);
    Bytes text;
    while (text.size() < kDataSize) {
        const uint32_t kind = random() % 20;
        if (kind == 0) {
            text.insert(text.end(), 20 + random() % 60, '-');
        } else if (kind == 1) {
            text.insert(text.end(), 2, '\n');
        } else {
            text.insert(text.end(), 4 * (random() % 4), ' ');
            for (uint32_t words = 3 + random() % 10; words != 0; --words) {
                for (const char* c = kWords[random() % std::size(kWords)]; *c != 0; ++c) {
                    text.push_back(static_cast<uint8_t>(*c));
                }
                text.push_back(' ');
            }
        }
        text.push_back('\n');
    }
    return text;
}

// Binary data with many runs of zeros and of filler bytes, as in executables and images.
Bytes RunHeavy() {
    std::mt19937 random(2);
    Bytes data;
    while (data.size() < kDataSize) {
        const uint32_t kind = random() % 4;
        const auto value = static_cast<uint8_t>(kind == 0 ? 0 : kind == 1 ? 0xFF : random());
        data.insert(data.end(), kind < 2 ? 1 + random() % 600 : 1 + random() % 3, value);
    }
    return data;
}

// Random bytes: about one in 256 is a marker, stored as marker and 0.
Bytes Random() {
    std::mt19937 random(3);
    Bytes data(kDataSize);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    return data;
}

// A packed stream as other writers leave programs, runs of three marked: a marker every 23
// bytes or so at random spacing, counts of 3 to 7 (the step's output is not checked).
Bytes DensePacked() {
    std::mt19937 random(4);
    Bytes packed;
    while (packed.size() < kDataSize) {
        for (uint32_t n = random() % 40; n != 0; --n) packed.push_back(random() % 0x90);
        packed.push_back(0x90);
        packed.push_back(static_cast<uint8_t>(3 + random() % 5));
    }
    return packed;
}

// Expands all of `packed` once, offering `space` bytes per call; returns the bytes written.
std::size_t ExpandOnce(const Bytes& packed, uint8_t* out, uint16_t space) {
    zeb::RunLengthReset();
    return zeb::bench::DriveStep(packed, kBlockSize, space, out,
                                 [](const uint8_t* input, uint16_t& inCount, uint8_t* output,
                                    uint16_t& outCount, uint8_t last) {
                                     return zeb::RunLengthStep(input, inCount, output, outCount,
                                                               nullptr, last);
                                 });
}

void RunStep(benchmark::State& state, const Bytes& data, uint16_t space) {
    const Bytes packed = zeb::pack::PackRunLength(data);
    std::vector<uint8_t> out(zeb::bench::kDriverBufferSize);
    std::size_t produced = 0;
    for (auto _ : state) {
        produced += ExpandOnce(packed, out.data(), space);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    zeb::bench::ReportExpansion(state, produced, data.size(), packed.size());
}

void BM_RunLengthStepText(benchmark::State& state) {
    RunStep(state, TypicalText(), kSpace);
}
void BM_RunLengthStepRunHeavy(benchmark::State& state) {
    RunStep(state, RunHeavy(), kSpace);
}
void BM_RunLengthStepRandom(benchmark::State& state) {
    RunStep(state, Random(), kSpace);
}
// The same text with the least space the driver offers, too little for the fast loop: the
// resumable loop alone.
void BM_RunLengthStepResumable(benchmark::State& state) {
    RunStep(state, TypicalText(), 21);
}

void BM_RunLengthStepDenseMarkers(benchmark::State& state) {
    const Bytes packed = DensePacked();
    std::vector<uint8_t> out(zeb::bench::kDriverBufferSize);
    std::size_t produced = 0;
    for (auto _ : state) {
        produced += ExpandOnce(packed, out.data(), kSpace);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(produced));
}

// The whole-program comparison's data sets.
void BM_RunLengthStepSetText(benchmark::State& state) {
    RunStep(state, zeb::bench::TextLike(kDataSize), kSpace);
}
void BM_RunLengthStepSetBinary(benchmark::State& state) {
    RunStep(state, zeb::bench::BinaryLike(kDataSize), kSpace);
}
void BM_RunLengthStepSetRuns(benchmark::State& state) {
    RunStep(state, zeb::bench::RunHeavy(kDataSize), kSpace);
}

BENCHMARK(BM_RunLengthStepText);
BENCHMARK(BM_RunLengthStepRunHeavy);
BENCHMARK(BM_RunLengthStepRandom);
BENCHMARK(BM_RunLengthStepResumable);
BENCHMARK(BM_RunLengthStepDenseMarkers);
BENCHMARK(BM_RunLengthStepSetText);
BENCHMARK(BM_RunLengthStepSetBinary);
BENCHMARK(BM_RunLengthStepSetRuns);

}  // namespace
