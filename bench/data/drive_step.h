// Drives a decoder step over a member's packed data as the expansion driver does: blocks of
// `blockSize` bytes read to the start of one buffer, the rest of a block offered again after a
// partial consumption, the output gathered in a buffer of 65,024 bytes that starts over once no
// more than 20 bytes are left, and at most `space` bytes offered per call.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoders/decode_step.h"

namespace zeb::bench {

inline constexpr std::size_t kDriverBufferSize = kMaxStepInput;

// `step(input, inCount, output, outCount, last)` is the decoder's step with its state bound.
// Returns the bytes produced.
template <typename Step>
std::size_t DriveStep(const std::vector<uint8_t>& packed, std::size_t blockSize, uint16_t space,
                      uint8_t* out, Step step) {
    std::size_t produced = 0;
    std::size_t next = 0;
    std::size_t outFill = 0;
    uint8_t finished = 0;
    while (finished != 1) {
        const std::size_t count = std::min(blockSize, packed.size() - next);
        const uint8_t* const blockStart = packed.data() + next;
        next += count;
        const uint8_t last = next == packed.size() ? 1 : 0;
        std::size_t offset = 0;
        do {
            if (kDriverBufferSize - outFill <= 20) outFill = 0;
            uint16_t inCount = static_cast<uint16_t>(count - offset);
            uint16_t outCount =
                static_cast<uint16_t>(std::min<std::size_t>(space, kDriverBufferSize - outFill));
            finished = step(blockStart + offset, inCount, out + outFill, outCount, last);
            produced += outCount;
            outFill += outCount;
            offset += inCount;
        } while (offset < count);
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
