// The method-10 decoder's layout of the shared decoder block, and the numbers of its format.
// Kept in a header of its own so that tests can look at the dictionary while it evolves.
#pragma once

#include <cstdint>

#include "decoders/decoder_state.h"
#include "decoders/format.h"

namespace zeb {

// Index 0 of the entry tables is never used.
inline constexpr uint16_t kEntryTableSize = kLastEntry + 1;
// The longest string: every entry on one chain, then the literal at its root.
inline constexpr uint16_t kStackSize = kLastEntry + 1;

// Where the next step goes on. The values are part of the decoder's state, so they are fixed.
enum class RecycledResume : uint16_t {
    CodeBoundary = 0,    // out: space ran out between two codes (also the state after init)
    NeedFlag = 1,        // in:  waiting for the flag bit of a flagged code
    NeedCodeStart = 2,   // in:  waiting for the first bits of a code
    Emitting = 3,        // out: bytes of the expanded string are still on the stack
    Repeating = 4,       // out: copies of a run-length repeat are still owed
    NeedMiddleByte = 5,  // in:  waiting for the middle byte of a code spanning three bytes
    NeedLastBits = 6,    // in:  waiting for the byte holding a code's last bits
};

// The 16-bit fields come first, then the 16-bit table, then the bytes, so that nothing needs
// padding and the whole fills the block exactly.
struct RecycledState {
    // Code form and dictionary size.
    uint16_t widthLimit;    // highestEntry at which codeWidth grows
    uint16_t highestEntry;  // 0 to kLastEntry
    // The string last expanded, and the codes around it.
    uint16_t firstByte;     // complement of the root literal's code value; low byte is used
    int16_t previousCode;   // 0 while there is none
    int16_t currentCode;    // bits of the code being read, then its code value
    uint16_t scanPosition;  // where the latest recycling scan stopped
    uint16_t stackDepth;    // bytes of the string still on outputStack
    // Kinds of the latest codes, for the form switch.
    int16_t historyCount;      // dictionary codes among the remembered ones
    uint16_t historyPosition;  // slot for the next code, 0 to kHistorySize - 1
    // Run-length stage.
    uint16_t markerSeen;  // the next byte of the string is a count
    uint16_t repeatLeft;  // copies of repeatByte still owed
    uint16_t repeatByte;  // low byte: the latest plain byte written
    // Bits of the code being read.
    uint16_t bitPosition;  // bits of the current byte used; while a code spans bytes, bits due
    uint16_t flagBit;      // flagged form: 0 for a literal
    uint16_t bitsNeeded;   // bits of the code; once its first byte is used, where bits go next
    uint16_t resumeState;  // a RecycledResume
    int16_t prefixTable[kEntryTableSize];  // prefix code value of each entry
    uint8_t codeWidth;                     // kFirstCodeWidth to kLastCodeWidth
    uint8_t flagged;                       // 1: flagged form, 0: unflagged form
    // The stack grows down from the end: its top, the string's first byte, is at
    // outputStack + kStackSize - stackDepth, so the string lies in order in memory.
    uint8_t outputStack[kStackSize];
    uint8_t suffixTable[kEntryTableSize];   // last byte of each entry's string
    uint8_t recencyTable[kEntryTableSize];  // recency count of each entry, modulo 256
    uint8_t historyFlags[kHistorySize];     // 1: a dictionary code, 0: a literal
};

static_assert(sizeof(RecycledState) == kDecoderStateSize,
              "the method-10 state fills the decoder block exactly");
static_assert(alignof(RecycledState) <= alignof(DecoderState));

// The method-10 state inside a block that RecycledInit has prepared.
RecycledState& RecycledStateOf(DecoderState* block);

}  // namespace zeb
