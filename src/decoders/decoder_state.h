// The one block that the decoders of methods 8, 9 and 10 share, one member at a time. Each
// lays out its own state in it and initialises that afresh for every member.
#pragma once

#include <cstdint>

namespace zeb {

// Size of the block that start-up takes for the decoders, in bytes.
inline constexpr uint16_t kDecoderStateSize = 40214;

struct DecoderState {
    alignas(16) unsigned char bytes[kDecoderStateSize];
};

}  // namespace zeb
