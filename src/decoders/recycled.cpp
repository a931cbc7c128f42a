// Placeholder until the method-10 decoder lands.
#include "decoders/recycled.h"

namespace zeb {

void RecycledInit(DecoderState*) {}
uint8_t RecycledStep(const uint8_t*, uint16_t&, uint8_t*, uint16_t& outCount, DecoderState*,
                     uint8_t) {
    outCount = 0;
    return 1;
}

}  // namespace zeb
