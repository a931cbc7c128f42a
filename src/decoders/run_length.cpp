// Placeholder until the method-3 decoder lands.
#include "decoders/run_length.h"

namespace zeb {

void RunLengthReset() {}
uint8_t RunLengthStep(const uint8_t*, uint16_t&, uint8_t*, uint16_t& outCount, uint8_t) {
    outCount = 0;
    return 1;
}

}  // namespace zeb
