// Methods 8 (Crunched) and 9 (Squashed): LZW codes of 9 bits up to `maxBits`, read in groups
// of eight, code 256 clears; method 8 passes the result through the run-length rules.
#pragma once

#include <cstdint>

#include "decoders/decoder_state.h"

namespace zeb {

void LzwInit(DecoderState* state, uint16_t maxBits, uint16_t runLength);
uint8_t LzwStep(const uint8_t* input, uint16_t& inCount, uint8_t* output, uint16_t& outCount,
                DecoderState* state, uint8_t last);

}  // namespace zeb
