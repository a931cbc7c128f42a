// The contract between the expansion driver and every decoder.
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
//   same block, unchanged and at the same place, and fresh space.
// - A step that returns 1 reports the whole input offered as consumed.
// - A step returns 1 at the latest once it was given `last` = 1, consumed all input and
//   delivered all output; the driver keeps calling with no input and `last` = 1 until then.
// - The driver offers 21 to 4,096 bytes of space per call.
// - Decoders keep nothing from one member to the next: the driver initialises them per member.
#pragma once

#include <cstdint>

#include "decoders/decoder_state.h"

namespace zeb {

// Space the driver offers per call: never more than this, never less than kMinStepSpace.
inline constexpr uint16_t kMaxStepSpace = 4096;
inline constexpr uint16_t kMinStepSpace = 21;

// The step of the decoders of methods 8, 9 and 10, which keep their state in the block.
using DecodeStep = uint8_t (*)(const uint8_t* input, uint16_t& inCount, uint8_t* output,
                               uint16_t& outCount, DecoderState* state, uint8_t last);

}  // namespace zeb
