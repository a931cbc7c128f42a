// Method 3 (Packed): run-length expansion, a resumable step under the decode-step contract.
// Its three variables are program-wide, so the step leaves the state block alone; it takes
// one only to share the type of the other steps.
#pragma once

#include <cstdint>

#include "decoders/decoder_state.h"

namespace zeb {

void RunLengthReset();
uint8_t RunLengthStep(const uint8_t* input, uint16_t& inCount, uint8_t* output, uint16_t& outCount,
                      DecoderState* unused, uint8_t last);

}  // namespace zeb
