// The method-10 step, driven as the expansion driver drives it: input blocks of 32,768 bytes,
// 4,096 bytes of space per call. Reported in bytes of output per second. Notes on speed-ups at
// the end of this file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "data/bench_data.h"
#include "decoders/recycled.h"
#include "pack/recycled_packer.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::size_t kDataSize = 8 << 20;
constexpr uint16_t kBlockSize = 32768;
constexpr uint16_t kSpace = 4096;

// Expands all of `packed` once, input in blocks of `blockSize`, `space` bytes per call;
// returns the bytes written.
std::size_t ExpandOnce(const Bytes& packed, zeb::DecoderState* block, uint8_t* out,
                       std::size_t blockSize, uint16_t space) {
    zeb::RecycledInit(block);
    std::size_t produced = 0;
    std::size_t next = 0;
    uint8_t finished = 0;
    while (finished != 1) {
        const std::size_t blockEnd = std::min(packed.size(), next + blockSize);
        const uint8_t last = blockEnd == packed.size() ? 1 : 0;
        do {
            uint16_t inCount = static_cast<uint16_t>(blockEnd - next);
            uint16_t outCount = space;
            finished = zeb::RecycledStep(packed.data() + next, inCount, out, outCount, block, last);
            next += inCount;
            produced += outCount;
        } while (next != blockEnd);
    }
    return produced;
}

void RunStep(benchmark::State& state, const Bytes& data, std::size_t blockSize) {
    const Bytes packed = zeb::pack::PackRecycled(data);
    auto block = std::make_unique<zeb::DecoderState>();
    std::vector<uint8_t> out(kSpace);
    std::size_t produced = 0;
    for (auto _ : state) {
        produced += ExpandOnce(packed, block.get(), out.data(), blockSize, kSpace);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (produced != data.size() * state.iterations()) state.SkipWithError("wrong output size");
    state.SetBytesProcessed(static_cast<int64_t>(produced));
    state.counters["packed%"] =
        100.0 * static_cast<double>(packed.size()) / static_cast<double>(data.size());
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

BENCHMARK(BM_RecycledStepText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecycledStepBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecycledStepRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecycledStepResumable)->Unit(benchmark::kMillisecond);

}  // namespace

// Notes on speed-ups (RelWithDebInfo, x86-64, a busy shared machine, medians of 5 to 7 runs):
// - Text runs at about 120 to 135 MB/s, the binary records at 180 to 200 MB/s.
// - Where the time goes on text: walking the prefix chain, one dependent load per byte with the
//   recency count written on the way (about 30%), and the dictionary update with its recycling
//   scan (about 25%; a scan visits about 5 entries on average).
// - The fast loop (codes read from a 24-bit window, no resume bookkeeping between codes) gives
//   about 10%: 109 -> 119 MB/s on text, 155 -> 178 MB/s on binary.
// - Copying a string that fits and holds no marker with one memcpy, the expansion having noted
//   whether it met a marker, instead of looking for markers with memchr per string: 85 -> 95
//   MB/s on text.
// - Tried and dropped: a branchless minimum in the recycling scan (no gain, more spread);
//   copying short strings as one fixed 16-byte block (no gain).
