// How the expansion driver offers one block of packed data to a decoder step, for the
// self-extractor, the tool's expander and the benchmarks alike: the rest of the block again
// after every call, until the step has taken it all; as space, what the output buffer has left,
// at most kMaxStepSpace, after writing the buffer out once no more than kFlushThreshold bytes
// are free.
#pragma once

#include <cstdint>

#include "context/member_header.h"
#include "decoders/decode_step.h"
#include "decoders/format.h"

namespace zeb {

// The output buffer is written out once no more than this is free, so that every call is
// offered at least kMinStepSpace.
inline constexpr uint16_t kFlushThreshold = kMinStepSpace - 1;

// Initialises `decoder` for a member. A method whose packed data begins with the largest code
// width gets that byte, `width`, read beforehand; the others ignore it. False, and nothing
// initialised, when the width is more than any decoder takes: the member cannot be expanded.
inline bool StartDecoder(const DecoderMethod& decoder, DecoderState* state, uint8_t width) {
    if (decoder.widthFirst == 0) {
        decoder.init(state, 0);
        return true;
    }
    if (width > kLzwLargestWidth) return false;
    decoder.init(state, width);
    return true;
}

// True when `count` more bytes take a member's output, `total` bytes so far (at most the
// largest size), past the largest size a valid member has: its data is damaged. A damaged
// header can name any packed size, and a looping code stream expands without end.
inline bool PassesLargestSize(uint64_t total, uint32_t count) {
    return count > kMaxOriginalSize - total;
}

// A member's output buffer: `size` bytes at `area`, filled from the start up to `fill`.
struct StepOutput {
    uint8_t* area;
    uint16_t size;
    uint16_t fill;
    uint16_t spaceLimit = kMaxStepSpace;  // the most offered per call
};

// Offers the `size` bytes at `block` to `step(input, inCount, output, outCount, last)`.
// `flush(area, fill)` writes the buffer out and sets `fill` to 0, or returns why it stopped;
// `took(bytes, produced, consumed)` sees each call's output right after the step wrote it, or
// returns why it stops, and the bytes are then not kept. Both return the same type, whose
// value-initialised value (0, or the first enumerator) means "go on". Returns that value, or
// the first other one; `finished` is the last call's result.
template <typename Step, typename Flush, typename Took>
auto OfferBlock(const uint8_t* block, uint16_t size, uint8_t last, StepOutput& out,
                uint8_t& finished, Step step, Flush flush, Took took) {
    using Stop = decltype(flush(out.area, out.fill));
    uint16_t offset = 0;
    do {
        uint16_t space = static_cast<uint16_t>(out.size - out.fill);
        if (space <= kFlushThreshold) {
            if (const Stop stop = flush(out.area, out.fill); stop != Stop{}) return stop;
            space = out.size;
        }
        if (space > out.spaceLimit) space = out.spaceLimit;
        uint16_t inCount = static_cast<uint16_t>(size - offset);
        uint16_t outCount = space;
        finished = step(block + offset, inCount, out.area + out.fill, outCount, last);
        if (const Stop stop = took(out.area + out.fill, outCount, inCount); stop != Stop{}) {
            return stop;
        }
        out.fill = static_cast<uint16_t>(out.fill + outCount);
        offset = static_cast<uint16_t>(offset + inCount);
    } while (offset != size);
    return Stop{};
}

}  // namespace zeb
