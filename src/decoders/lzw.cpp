// Placeholder until the method-8/9 decoder lands.
#include "decoders/lzw.h"

namespace zeb {

void LzwInit(DecoderState*, uint16_t, uint16_t) {}
uint8_t LzwStep(const uint8_t*, uint16_t&, uint8_t*, uint16_t& outCount, DecoderState*, uint8_t) {
    outCount = 0;
    return 1;
}

}  // namespace zeb
