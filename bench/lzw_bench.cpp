// The LZW step of methods 8 and 9 on a few MB of text-like and binary data, driven as the
// expansion driver drives it: blocks of the largest input buffer, output gathered in a buffer
// of the largest size, at most 4,096 bytes of space per call. Reported in bytes of output per
// second.
//
// Notes on speed (g++ 12, -O2, one core of the development host, MB/s of output for
// squashed text / squashed binary / crunched text / crunched binary):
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
