// Method 3 (Packed): run-length expansion, a resumable step under the decode-step contract.
// Its three variables are program-wide; the step takes no state block.
#pragma once

#include <cstdint>

namespace zeb {

void RunLengthReset();
uint8_t RunLengthStep(const uint8_t* input, uint16_t& inCount, uint8_t* output,
                      uint16_t& outCount, uint8_t last);

}  // namespace zeb
