// Method 10 (Recycled): adaptive LZW with a recycled dictionary of 7,935 entries and a code form
// that switches by itself, followed by the run-length rules.
#pragma once

#include <cstdint>

#include "decoders/decoder_state.h"

namespace zeb {

void RecycledInit(DecoderState* state);
uint8_t RecycledStep(const uint8_t* input, uint16_t& inCount, uint8_t* output, uint16_t& outCount,
                     DecoderState* state, uint8_t last);

}  // namespace zeb
