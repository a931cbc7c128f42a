// The contract between the expansion driver and every decoder, and the table of the methods
// that have one.
//
// A step consumes some of the `inCount` bytes at `input` and writes at most `outCount` bytes at
// `output`; on return `inCount` holds the bytes consumed and `outCount` the bytes written.
// `last` is 1 when the bytes offered run to the end of the member's packed data. The result is
// 1 once the member's output is complete, any other value means "call again".
//
// Rules both sides keep:
// - A step reads no byte beyond `inCount` and writes no byte beyond `outCount`.
// - Output that did not fit stays in the decoder's state and comes first at the next call, also
//   at a call that offers no input.
// - A step may return with input left over; the driver calls again at once with the rest of the
//   same block, unchanged and at the same place, and fresh space. The block's bytes stay where
//   they are until the step has consumed them all, so a step may keep pointers into the part not
//   yet reported as consumed (the method 8/9 step resumes from inside a group of codes it has not
//   reported). Every driver keeps this promise: OfferBlock in extract/step_driver.h, which the
//   self-extractor, the tool's expander and the benchmarks share, and the tests' own drivers.
// - A step that returns 1 reports the whole input offered as consumed.
// - A step returns 1 at the latest once it was given `last` = 1, consumed all input and
//   delivered all output; the driver keeps calling with no input and `last` = 1 until then.
// - The driver offers 21 to 4,096 bytes of space per call.
// - Decoders keep nothing from one member to the next: the driver initialises them per member.
#pragma once

#include <cstdint>

#include "decoders/decoder_state.h"

namespace zeb {

// Input the driver offers per call: at most one block of its largest input buffer.
inline constexpr uint16_t kMaxStepInput = 65024;
// Space the driver offers per call: never more than this, never less than kMinStepSpace.
inline constexpr uint16_t kMaxStepSpace = 4096;
inline constexpr uint16_t kMinStepSpace = 21;

// Prepares the block for one member. `maxBits` is the largest code width that the member's
// packed data declared, for the methods that declare one; the others ignore it.
using DecodeInit = void (*)(DecoderState* state, uint16_t maxBits);
// One step under the contract above.
using DecodeStep = uint8_t (*)(const uint8_t* input, uint16_t& inCount, uint8_t* output,
                               uint16_t& outCount, DecoderState* state, uint8_t last);

// One row per method that has a decoder: a new method is one row and one decoder.
struct DecoderMethod {
    uint8_t method;      // its number in the member header
    uint8_t widthFirst;  // 1: the packed data begins with a byte, the largest code width
    DecodeInit init;
    DecodeStep step;
};

// The row of `method`, or null when no decoder expands it (a stored member needs none).
const DecoderMethod* FindDecoder(uint8_t method);

}  // namespace zeb
