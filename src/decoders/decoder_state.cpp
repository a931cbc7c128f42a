/*
 * Hands out the decoder block's compile-time size through a call.
 */
#include "decoders/decoder_state.h"

namespace zeb {

uint16_t DecoderStateSize() {
    // 40214 fits 16 bits only as unsigned.
    return kDecoderStateSize;
}

}  // namespace zeb
