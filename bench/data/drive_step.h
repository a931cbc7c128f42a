// Drives a decoder step over a member's packed data through the expansion driver's own block
// offering: blocks of `blockSize` bytes, the output gathered in a buffer of the largest size
// that starts over once no more than kFlushThreshold bytes are left, and at most `space` bytes
// offered per call.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoders/decode_step.h"
#include "extract/step_driver.h"

namespace zeb::bench {

inline constexpr std::size_t kDriverBufferSize = kMaxStepInput;

// `step(input, inCount, output, outCount, last)` is the decoder's step with its state bound.
// Returns the bytes produced.
template <typename Step>
std::size_t DriveStep(const std::vector<uint8_t>& packed, std::size_t blockSize, uint16_t space,
                      uint8_t* out, Step step) {
    std::size_t produced = 0;
    StepOutput output{out, static_cast<uint16_t>(kDriverBufferSize), 0, space};
    const auto flush = [](const uint8_t*, uint16_t& fill) -> uint16_t {
        fill = 0;  // the bytes are not kept: the buffer starts over
        return 0;
    };
    const auto took = [&produced](const uint8_t*, uint16_t count, uint16_t) -> uint16_t {
        produced += count;
        return 0;
    };
    std::size_t next = 0;
    uint8_t finished = 0;
    while (finished != 1) {
        const auto count = static_cast<uint16_t>(std::min(blockSize, packed.size() - next));
        const uint8_t* const blockStart = packed.data() + next;
        next += count;
        const uint8_t last = next == packed.size() ? 1 : 0;
        OfferBlock(blockStart, count, last, output, finished, step, flush, took);
    }
    return produced;
}

// Reports `produced` bytes of output over all iterations, checked against `originalSize` per
// iteration, with the packed size as a share of the original.
inline void ReportExpansion(benchmark::State& state, std::size_t produced, std::size_t originalSize,
                            std::size_t packedSize) {
    if (produced != originalSize * state.iterations()) state.SkipWithError("wrong output size");
    state.SetBytesProcessed(static_cast<int64_t>(produced));
    state.counters["packed%"] =
        100.0 * static_cast<double>(packedSize) / static_cast<double>(originalSize);
}

}  // namespace zeb::bench
