// One driver for every decoder test and the decoder fuzz target: it runs a member's packed data
// through a decoder step under a chosen delivery of input and space, checks the decode-step
// contract at every call, and compares the expansion with the one along the resumable path
// alone (the fast loops switched off).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "decoders/decode_step.h"
#include "decoders/decoder_state.h"

namespace zeb::test {

using Bytes = std::vector<uint8_t>;

// The largest block of packed data the expansion driver reads at once.
inline constexpr std::size_t kLargestBlock = kMaxStepInput;

// How the packed data and the space are offered. Each block is copied into a buffer of exactly
// its size, so that the sanitizer catches a read beyond it, or a pointer kept into the block
// before.
struct Delivery {
    const char* name;
    std::size_t blockSize;  // bytes per block; 0: random pieces of 1 to 300 bytes
    uint16_t space;         // space per call; 0: random, kMinStepSpace to kMaxStepSpace
};

inline constexpr Delivery kWhole{"Whole", kLargestBlock, kMaxStepSpace};
// The delivery table: whole blocks, one byte at a time, the least space, random pieces.
inline constexpr Delivery kDeliveries[] = {
    kWhole,
    {"Bytes1", 1, kMaxStepSpace},
    {"Space21", kLargestBlock, kMinStepSpace},
    {"Random", 0, 0},
};

// A decoder prepared for one member: the method's init with the member's code width bound.
struct Decoder {
    std::function<void(DecoderState*)> init;
    DecodeStep step;
};

// The decoder of `method` from the method table; `maxBits` is the width a method 8 member
// declared. The method must have a decoder.
Decoder DecoderFor(uint8_t method, uint16_t maxBits = 0);

// A member's packed data as the packers make it: for a method whose data begins with the
// largest code width, that byte goes to the decoder's init and the rest to the steps.
struct Member {
    Decoder decoder;
    Bytes packed;
};
Member MemberOf(uint8_t method, std::span<const uint8_t> packedData);

struct DriveOptions {
    bool fastLoops = true;
    uint8_t blockFill = 0xEE;  // written over the state block before init, as another member
                               // might have left it
    uint32_t seed = 1;         // of the random pieces
    std::size_t callLimit = 8'000'000;
    std::size_t outputLimit = std::size_t{64} << 20;  // more means the step does not end
    // Called after every step with the state block and whether the step finished the member.
    std::function<void(DecoderState* state, bool finished)> afterCall;
};

struct Expansion {
    Bytes bytes;
    bool finished = false;
    std::string fault;  // empty while the contract held at every call; else the first breach
    std::shared_ptr<DecoderState> state;  // as the last call left it
};

// Expands `packed` as the expansion driver does: block by block, calling again with the rest of
// a block while bytes remain, then with no input and `last` set until the step reports the
// member finished. Checks at every call that no byte was consumed or written beyond the counts
// offered, that a finished step took all its input, and that once all input was given with
// `last` every call writes something or finishes.
Expansion Drive(const Decoder& decoder, std::span<const uint8_t> packed, const Delivery& delivery,
                const DriveOptions& options = {});

// Expands `packed` whole along the resumable path alone, then under every delivery of the
// table with the fast loops on, and compares. Returns the first breach or difference found,
// empty when there is none; `reference` (if given) receives the resumable expansion.
std::string CheckEveryWay(const Decoder& decoder, std::span<const uint8_t> packed,
                          Expansion* reference = nullptr, uint32_t seed = 1);

}  // namespace zeb::test
