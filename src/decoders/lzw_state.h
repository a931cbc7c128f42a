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

// Entry words, one per code from 256 (the throwaway entry made after a clear) up to and
// including 2^13: a full table of 13-bit codes writes its would-be next entry into that last
// slot, which no code can name, so the fast loop never has to test for a full table.
inline constexpr uint16_t kLzwEntrySlots = kLzwTableSize - kLzwClearCode + 1;
// An entry word: its prefix (the code of its string less the last byte) in the low 13 bits,
// its skip link (the code of its string less the last two bytes) in the next 13, its length in
// the top 6. A skip link of 256 means "no byte before"; a length of 0 means "64 or more".
inline constexpr uint32_t kLzwLinkMask = kLzwTableSize - 1;
inline constexpr unsigned kLzwSkipShift = 13;
inline constexpr unsigned kLzwLengthShift = 26;
inline constexpr uint32_t kLzwLongestNoted = 63;
inline constexpr uint16_t kLzwNoByte = kLzwClearCode;

// Codes noted along a long string being written, so that a call walks only from the nearest
// one instead of from the string's end.
inline constexpr uint16_t kLzwCheckpoints = 64;

// Where the next step begins. Sketch: Fresh -> (decode, write, read)* with a pause at
// Emitting (space), CodeRead (space) or Holding (input).
enum class LzwResumeState : uint16_t {
    Fresh = 0,     // init has run: decode the stored clear code, then start the first group
    Emitting = 1,  // out: space ran out with bytes of a string, or copies of a run-length
                   //      repeat (method 8), still to write; the owed copies go out first
    Holding = 2,   // in:  the input ended inside a group; its start waits in heldBytes
    CodeRead = 3,  // out: space ran out after the next code was read
};

struct LzwState {
    uint16_t firstByte;    // low 8 bits: the first byte of the string decoded last
    int16_t pendingCode;   // read and not yet decoded, or decoded and being written
    int16_t previousCode;  // decoded before it; new entries extend its string

    // The string being written. It is not kept anywhere: the bytes still owed are walked from
    // the table again at each call, which does not change until the string is out (its entry
    // is made after it). It is the string of stringCode, then extraByte when stringExtra is 1
    // (a code naming the entry it makes, or one not made at all).
    uint16_t stringCode;
    uint16_t stringLength;   // bytes in all, the extra byte included
    uint16_t stringWritten;  // bytes of it taken to the output (through the run-length rules)
    uint16_t stringExtra;
    uint16_t extraByte;
    // For a long string written over many calls: the codes from which each call's walk starts,
    // checkpoint j standing for the string's first (j + 1) * checkpointSpacing bytes. 0: none
    // for this string yet.
    uint16_t checkpointSpacing;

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
    uint16_t heldCount;
    uint16_t maxBits;

    // 1 once a code named an entry not yet made (damaged data) since the last clear: a prefix
    // link may then point to an entry made later, and only following the prefix links one by
    // one gives the string. Until then every link points to an older entry, so the skip links
    // and lengths hold and the fast loop may use them.
    uint16_t forwardLinks;
    // 1 while the strings of late were long enough on average that the fast loop walks four
    // steps of two bytes at once, not two. A matter of speed only.
    uint16_t longWalks;
    // Start of a group cut short by the end of a block, and room for an 8-byte load at its
    // last code.
    uint8_t heldBytes[kLzwLargestGroup + 8];
    uint16_t checkpoints[kLzwCheckpoints];

    uint8_t suffixTable[kLzwTableSize + 1];  // code -> last byte of its string (a literal: itself)
    uint32_t entries[kLzwEntrySlots];        // code - 256 -> entry word
};

static_assert(sizeof(LzwState) <= kDecoderStateSize, "the LZW state must fit the decoder block");
static_assert(alignof(LzwState) <= alignof(DecoderState), "the block must be aligned for it");

}  // namespace zeb
