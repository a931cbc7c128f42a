// Every decoder step on arbitrary packed data, arbitrary input splits and 21 to 4,096 bytes of
// space per call. The step must keep the contract, end, and give the same bytes however its
// input and space are cut, and the same bytes with its fast loops switched off.
//
// Input: byte 0 picks the decoder (and method 8's max bits), bytes 1-2 seed the splits, the
// rest is the packed data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/member_header.h"
#include "decoders/decode_step.h"
#include "decoders/decoder_state.h"
#include "decoders/fast_loops.h"

namespace {

using zeb::DecoderState;

struct Choice {
    const zeb::DecoderMethod* decoder;
    uint16_t maxBits;
};

Choice Pick(uint8_t byte) {
    switch (byte % 4) {
        case 0:
            return {zeb::FindDecoder(zeb::kMethodPacked), 0};
        case 1:
            return {zeb::FindDecoder(zeb::kMethodCrunched),
                    static_cast<uint16_t>((byte >> 2) % 14)};  // 0 to 13
        case 2:
            return {zeb::FindDecoder(zeb::kMethodSquashed), 0};
        default:
            return {zeb::FindDecoder(zeb::kMethodRecycled), 0};
    }
}

alignas(16) DecoderState gState;

struct Splitter {
    uint32_t state;
    uint16_t Next(uint16_t low, uint16_t high) {
        state = state * 1103515245u + 12345u;
        return static_cast<uint16_t>(low + (state >> 8) % (high - low + 1u));
    }
};

// More output than this means the step keeps producing without end.
constexpr std::size_t kOutputLimit = 64u << 20;

// Expands `data` as the driver does: blocks read to the start of one buffer, the rest of a block
// offered again at the same place, calls with no input and `last` once the data is used up.
std::vector<uint8_t> Expand(const Choice& choice, const uint8_t* data, std::size_t size, bool whole,
                            Splitter splitter) {
    static uint8_t block[65024];
    static uint8_t space[zeb::kMaxStepSpace + 64];
    std::vector<uint8_t> output;
    choice.decoder->init(&gState, choice.maxBits);
    std::size_t taken = 0;
    std::size_t before = 0;
    int idleCalls = 0;
    for (;;) {
        const uint16_t blockSize =
            whole
                ? static_cast<uint16_t>(size - taken)
                : static_cast<uint16_t>(std::min<std::size_t>(size - taken, splitter.Next(1, 300)));
        std::memcpy(block, data + taken, blockSize);
        taken += blockSize;
        const uint8_t last = taken == size;
        uint16_t offset = 0;
        uint8_t finished = 0;
        do {
            const uint16_t offered =
                whole ? zeb::kMaxStepSpace : splitter.Next(zeb::kMinStepSpace, zeb::kMaxStepSpace);
            std::memset(space, 0xA5, sizeof space);
            uint16_t inCount = static_cast<uint16_t>(blockSize - offset);
            uint16_t outCount = offered;
            const uint16_t inOffered = inCount;
            finished =
                choice.decoder->step(block + offset, inCount, space, outCount, &gState, last);
            if (inCount > inOffered || outCount > offered) abort();
            for (std::size_t i = offered; i < sizeof space; ++i) {
                if (space[i] != 0xA5) abort();  // written beyond the space offered
            }
            if (finished == 1 && inCount != inOffered) abort();
            output.insert(output.end(), space, space + outCount);
            if (output.size() > kOutputLimit) abort();
            offset = static_cast<uint16_t>(offset + inCount);
        } while (offset < blockSize);
        if (finished == 1) return output;
        // Once the data is used up, every call must deliver something or finish.
        idleCalls = blockSize == 0 && output.size() == before ? idleCalls + 1 : 0;
        if (idleCalls > 2) abort();
        before = output.size();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 3 || size > 60000) return 0;
    const Choice choice = Pick(data[0]);
    const Splitter splitter{static_cast<uint32_t>(data[1] | data[2] << 8) + 1};
    const std::vector<uint8_t> whole = Expand(choice, data + 3, size - 3, true, splitter);
    const std::vector<uint8_t> pieces = Expand(choice, data + 3, size - 3, false, splitter);
    if (whole != pieces) abort();
    zeb::SetFastLoops(false);
    const std::vector<uint8_t> resumable = Expand(choice, data + 3, size - 3, true, splitter);
    zeb::SetFastLoops(true);
    if (whole != resumable) abort();
    return 0;
}
