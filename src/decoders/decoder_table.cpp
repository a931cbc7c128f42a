// The method table: each method's init, with the member's declared code width, and its step.
#include "decoders/decode_step.h"
#include "decoders/format.h"
#include "decoders/lzw.h"
#include "decoders/lzw_state.h"
#include "decoders/recycled.h"
#include "decoders/run_length.h"

namespace zeb {
namespace {

void InitPacked(DecoderState*, uint16_t) {
    RunLengthReset();
}
void InitCrunched(DecoderState* state, uint16_t maxBits) {
    LzwInit(state, maxBits, 1);
}
// Method 9 declares no width: its codes always grow to the largest.
void InitSquashed(DecoderState* state, uint16_t) {
    LzwInit(state, kLzwLargestWidth, 0);
}
void InitRecycled(DecoderState* state, uint16_t) {
    RecycledInit(state);
}

const DecoderMethod kDecoders[] = {
    {kMethodPacked, 0, InitPacked, RunLengthStep},
    {kMethodCrunched, 1, InitCrunched, LzwStep},
    {kMethodSquashed, 0, InitSquashed, LzwStep},
    {kMethodRecycled, 0, InitRecycled, RecycledStep},
};

}  // namespace

const DecoderMethod* FindDecoder(uint8_t method) {
    for (const DecoderMethod& row : kDecoders) {
        if (row.method == method) return &row;
    }
    return nullptr;
}

}  // namespace zeb
