// The layout that the method-8/9 decoder gives the shared decoder block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoders/decoder_state.h"
#include "decoders/format.h"

namespace zeb {

// Every table has an entry for each code of the largest width.
inline constexpr uint16_t kLzwTableSize = 1u << kLzwLargestWidth;
// A group is as many bytes as its eight codes have bits.
static_assert(kLzwGroupCodes == 8, "a group's length in bytes is its codes' width");
inline constexpr uint16_t kLzwLargestGroup = kLzwLargestWidth;
// Strings of one run of the fast loop whose place in the output it keeps; a run writes at most
// the 4,096 bytes of one call, mostly in fewer strings than this.
inline constexpr uint16_t kLzwRecentStrings = 2048;

// Where the next step begins. Sketch: Fresh -> (decode, write, read)* with a pause at
// Emitting or Repeating (space), CodeRead (space) or Holding (input).
enum class LzwResumeState : uint16_t {
    Fresh = 0,      // init has run: decode the stored clear code, then start the first group
    Emitting = 1,   // out: space ran out with bytes of a string still on the stack
    Repeating = 2,  // out: space ran out inside a run-length repeat (method 8 only)
    Holding = 3,    // in:  the input ended inside a group; its start waits in heldBytes
    CodeRead = 4,   // out: space ran out after the next code was read
};

struct LzwState {
    // The string being written: pushed last byte first, popped to the output. It grows down
    // from the end of outputStack, so the bytes still owed lie in order in its last stackDepth
    // bytes.
    uint16_t stackDepth;
    uint16_t firstByte;    // low 8 bits: the first byte of the string decoded last
    int16_t pendingCode;   // read and not yet decoded
    int16_t previousCode;  // decoded before it; new entries extend its string

    // The run-length stage of method 8.
    uint16_t repeatByte;  // low 8 bits: the latest literal written, what a repeat copies
    uint8_t runLength;    // 1: method 8, the stage is on; 0: method 9
    uint16_t repeatLeft;  // copies of repeatByte still owed
    uint16_t markerSeen;  // the byte before was the marker, so the next is a count

    // Code width and table growth.
    int16_t codeWidth;   // bits per code now, from 9 up
    int16_t maxCode;     // the width grows once nextCode exceeds this
    int16_t tableLimit;  // 2^maxBits: entries are only added below it
    // The current group of codes.
    int16_t groupBitLimit;        // a code may start only below this bit; 0 starts a new group
    int16_t bitPosition;          // bit of the next code within the group
    int16_t nextCode;             // where the next entry goes
    uint16_t groupLength;         // input bytes of the group not yet reported as consumed
    const uint8_t* readPosition;  // byte of the group holding the next code's lowest bit
    const uint8_t* nextGroup;     // first input byte of the group after this one
    LzwResumeState resumeState;

    int16_t prefixTable[kLzwTableSize];   // entry code -> code of its prefix
    uint8_t suffixTable[kLzwTableSize];   // code -> last byte of its string
    uint8_t outputStack[kLzwTableSize];   // the string being written, last byte at the end
    uint8_t heldBytes[kLzwLargestGroup];  // start of a group cut short by the end of a block
    uint16_t heldCount;
    uint16_t maxBits;

    // 1 once a code named an entry not yet made (damaged data) since the last clear: a prefix
    // link may then point to an entry made later, and only following the links gives the
    // string. Until then every link points to an older entry, so an entry's string never
    // changes and the fast loop may copy it from where it was written.
    uint16_t forwardLinks;
    // Scratch of one run of the fast loop: where each string it wrote begins, as an offset
    // from the run's first output byte. Not kept between calls.
    uint16_t stringStarts[kLzwRecentStrings];
};

static_assert(sizeof(LzwState) <= kDecoderStateSize, "the LZW state must fit the decoder block");
static_assert(alignof(LzwState) <= alignof(DecoderState), "the block must be aligned for it");

}  // namespace zeb
