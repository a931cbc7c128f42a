// Method 10 (Recycled): adaptive LZW with a recycled dictionary, then the run-length rules.
//
// Codes are 1 to 13 bits wide, least significant bit first. In flagged form a flag bit tells a
// literal (8 bits) from a dictionary code (codeWidth bits, 0 being the end code); in unflagged
// form literals, the end code and entries share one space of codeWidth bits, entries from 257
// on. The form follows the share of dictionary codes among the latest 500 codes. After every
// code but the first the dictionary gains the previous code's string plus the first byte of
// this one; once all 7,935 entries are taken, a circular scan over recency counts picks the
// entry to replace.
//
// The step is resumable anywhere: inside the bits of a code, inside the string being written,
// inside a run-length repeat. Transitions:
//
//   CodeBoundary -> NeedFlag (flagged) -> NeedCodeStart -> [NeedMiddleByte] -> [NeedLastBits]
//                -> NeedCodeStart (unflagged)
//   a complete code -> expansion -> Emitting <-> Repeating -> dictionary update -> CodeBoundary
//
// While at least a whole code's worth of input is at hand, DecodeFast reads codes straight
// from a 24-bit window instead of going through the bit states one by one.
#include "decoders/recycled.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "decoders/recycled_state.h"
#include "decoders/run_length_rules.h"

namespace zeb {

RecycledState& RecycledStateOf(DecoderState* block) {
    return *std::launder(reinterpret_cast<RecycledState*>(block->bytes));
}

namespace {

using Resume = RecycledResume;

// The widest code with its flag bit, and how far into its first byte a code may start.
constexpr unsigned kMaxCodeBits = 1 + kLastCodeWidth;
constexpr unsigned kMaxBitPosition = 7;
// A code starting anywhere in a byte ends within this many bytes, so the fast loop reads a
// window of that many bytes and never needs to stop inside a code.
constexpr std::ptrdiff_t kFastMinInput = (kMaxBitPosition + kMaxCodeBits + 7) / 8;
static_assert(kFastMinInput == 3, "a code with its flag bit spans at most three bytes");
static_assert(kFastMinInput * 8 <= 32, "the window fits 32 bits");

// What DecodeFast or a code's interpretation can end in besides a resume state.
enum class CodeOutcome { Expanded, MemberDone };

// highestEntry at which codeWidth grows: 2^width, less the literals and the end code when
// unflagged. Unflagged form needs 376 codes and so comes at 9 bits at the earliest, which
// keeps the value positive; and as highestEntry stays below 2^13 - 256, width stays <= 13.
uint16_t WidthLimit(uint8_t width, uint8_t flagged) {
    const unsigned power = 1u << width;
    return static_cast<uint16_t>(flagged ? power : power - kUnflaggedBias);
}

// What an expansion found.
enum class Expansion {
    Plain,       // the string holds no run-length marker
    WithMarker,  // the string holds at least one marker
    Broken,      // the chain is broken; the member ends
};

// Pushes the string of `code` onto the stack, first byte on top, and marks every entry on its
// chain as used. A code above highestEntry stands for the byte 0xFF. The chain is broken when it
// reaches a prefix that is not an entry yet, or loops back on itself (longer than the stack).
// Only damaged data does either, so the member just ends and fails its CRC.
Expansion ExpandCode(RecycledState& s, int code) {
    const int highest = s.highestEntry;
    int value = code > highest ? 0 : code;
    uint8_t* const bottom = s.outputStack + kStackSize;
    uint8_t* top = bottom;
    const uint8_t* const lastSuffixSlot = s.outputStack + 1;  // slot 0 is for the root literal
    bool marker = false;
    while (value > 0) {
        if (top == lastSuffixSlot) return Expansion::Broken;
        s.recencyTable[value] = kCountUsed;
        const uint8_t suffix = s.suffixTable[value];
        marker |= suffix == kRunMarker;
        *--top = suffix;
        value = s.prefixTable[value];
        if (value > highest) return Expansion::Broken;
    }
    s.firstByte = static_cast<uint16_t>(~value);
    *--top = static_cast<uint8_t>(~value);
    marker |= *top == kRunMarker;
    s.stackDepth = static_cast<uint16_t>(bottom - top);
    return marker ? Expansion::WithMarker : Expansion::Plain;
}

// Turns the bits gathered in currentCode into a code value and expands it. MemberDone for the
// end code and for a broken chain.
CodeOutcome InterpretCode(RecycledState& s) {
    int code = s.currentCode;
    if (!s.flagged) {
        code -= kUnflaggedBias;
    } else if (!s.flagBit) {
        code = ~code;
    }
    s.currentCode = static_cast<int16_t>(code);
    if (code == 0 || ExpandCode(s, code) == Expansion::Broken) return CodeOutcome::MemberDone;
    return CodeOutcome::Expanded;
}

// Writes the string from the top of the stack through the run-length rules until the stack is
// empty or the space is used up; copies that do not fit stay owed in repeatLeft.
void EmitString(RecycledState& s, uint8_t*& outNext, const uint8_t* outEnd) {
    std::size_t depth = s.stackDepth;
    const uint8_t* top = s.outputStack + kStackSize - depth;
    uint8_t* out = outNext;
    while (depth > 0 && out < outEnd) {
        if (!s.markerSeen) {
            // Plain bytes up to the next marker go out in one copy.
            const std::size_t fits = std::min(depth, static_cast<std::size_t>(outEnd - out));
            const void* marker = std::memchr(top, kRunMarker, fits);
            const std::size_t plain =
                marker ? static_cast<std::size_t>(static_cast<const uint8_t*>(marker) - top) : fits;
            if (plain > 0) {
                std::memcpy(out, top, plain);
                out += plain;
                top += plain;
                depth -= plain;
                s.repeatByte = top[-1];
                continue;
            }
        }
        out += RunLengthTakeByte(*top, s.markerSeen, s.repeatByte, s.repeatLeft, out,
                                 static_cast<uint16_t>(outEnd - out));
        ++top;
        --depth;
        if (s.repeatLeft > 0) break;  // the space ran out inside the repeat
    }
    s.stackDepth = static_cast<uint16_t>(depth);
    outNext = out;
}

// Picks the entry to replace once the dictionary is full: the scan goes round from where the
// last one stopped, lowering every count it passes, and stops at a count that reaches 0 or
// after a full circle. The lowest count seen wins; of equal ones the first visited.
uint16_t RecycleEntry(RecycledState& s) {
    const uint16_t start = s.scanPosition;
    uint16_t entry = start;
    uint16_t lowest = kNoCountYet;
    uint16_t chosen = start;
    uint8_t count;
    do {
        entry = entry == kLastEntry ? 1 : static_cast<uint16_t>(entry + 1);
        count = s.recencyTable[entry];
        if (count < lowest) {
            lowest = count;
            chosen = entry;
        }
        count = static_cast<uint8_t>(count - 1);
        s.recencyTable[entry] = count;
    } while (count != 0 && entry != start);
    s.scanPosition = entry;
    return chosen;
}

// After every code but the end code: remember its kind, switch the form when the history says
// so, and give the next entry the previous string plus this string's first byte.
void UpdateDictionary(RecycledState& s, int16_t code) {
    if (s.previousCode != 0) {
        uint8_t& slot = s.historyFlags[s.historyPosition];
        s.historyCount = static_cast<int16_t>(s.historyCount - slot);
        slot = code > 0 ? 1 : 0;
        s.historyCount = static_cast<int16_t>(s.historyCount + slot);
        s.historyPosition = s.historyPosition == kHistorySize - 1
                                ? 0
                                : static_cast<uint16_t>(s.historyPosition + 1);

        const uint8_t wantFlagged = s.historyCount < kUnflaggedThreshold ? 1 : 0;
        if (wantFlagged != s.flagged) {
            s.flagged = wantFlagged;
            s.widthLimit = WidthLimit(s.codeWidth, s.flagged);
        }

        uint16_t entry;
        if (s.highestEntry < kLastEntry) {
            entry = ++s.highestEntry;
            if (entry >= s.widthLimit) {
                ++s.codeWidth;
                s.widthLimit = WidthLimit(s.codeWidth, s.flagged);
            }
        } else {
            entry = RecycleEntry(s);
        }
        s.prefixTable[entry] = s.previousCode;
        s.suffixTable[entry] = static_cast<uint8_t>(s.firstByte);
        s.recencyTable[entry] = kCountAssigned;
    }
    s.previousCode = code;
}

// The member is over (end code, broken chain, or input used up with `last` set).
constexpr int kMemberDone = -1;

// Decodes whole codes while at least kFastMinInput bytes of input and some space are left.
// Entered at a code boundary with space left; returns at a code boundary (input or space low),
// in Emitting or Repeating when the space runs out inside a string, or kMemberDone. Advances
// both cursors; bitPosition is kept up to date, the other bit fields are not needed between
// codes.
int DecodeFast(RecycledState& s, const uint8_t*& inNext, const uint8_t* inEnd, uint8_t*& outNext,
               const uint8_t* outEnd) {
    const uint8_t* in = inNext;
    unsigned bitPosition = s.bitPosition;
    int outcome = static_cast<int>(Resume::CodeBoundary);
    while (inEnd - in >= kFastMinInput && outNext < outEnd) {
        const uint32_t window =
            (in[0] | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16) >>
            bitPosition;
        const unsigned width = s.codeWidth;
        int code;
        if (!s.flagged) {
            code = static_cast<int>(window & ((1u << width) - 1)) - kUnflaggedBias;
            bitPosition += width;
        } else if (window & 1) {
            code = static_cast<int>((window >> 1) & ((1u << width) - 1));
            bitPosition += 1 + width;
        } else {
            code = ~static_cast<int>((window >> 1) & 0xFF);
            bitPosition += 9;
        }
        in += bitPosition >> 3;
        bitPosition &= 7;
        s.currentCode = static_cast<int16_t>(code);
        if (code == 0) {  // the end code
            outcome = kMemberDone;
            break;
        }
        const Expansion expansion = ExpandCode(s, code);
        if (expansion == Expansion::Broken) {
            outcome = kMemberDone;
            break;
        }
        const std::size_t depth = s.stackDepth;
        if (expansion == Expansion::Plain && !s.markerSeen &&
            depth <= static_cast<std::size_t>(outEnd - outNext)) {
            // The usual case: the whole string goes out as it is.
            std::memcpy(outNext, s.outputStack + kStackSize - depth, depth);
            outNext += depth;
            s.repeatByte = s.outputStack[kStackSize - 1];
            s.stackDepth = 0;
            UpdateDictionary(s, s.currentCode);
            continue;
        }
        EmitString(s, outNext, outEnd);
        if (s.repeatLeft > 0) {
            outcome = static_cast<int>(Resume::Repeating);
            break;
        }
        if (s.stackDepth > 0) {
            outcome = static_cast<int>(Resume::Emitting);
            break;
        }
        UpdateDictionary(s, s.currentCode);
    }
    inNext = in;
    s.bitPosition = static_cast<uint16_t>(bitPosition);
    return outcome;
}

uint16_t LowBits(unsigned value, unsigned count) {
    return static_cast<uint16_t>(value & ((1u << count) - 1));
}

}  // namespace

void RecycledInit(DecoderState* block) {
    RecycledState& s = *new (block->bytes) RecycledState;
    s.codeWidth = kFirstCodeWidth;
    s.widthLimit = WidthLimit(kFirstCodeWidth, 1);
    s.flagged = 1;
    s.highestEntry = 0;
    s.previousCode = 0;
    s.scanPosition = 1;
    s.stackDepth = 0;
    s.historyCount = 0;
    s.historyPosition = 0;
    s.markerSeen = 0;
    // No copies owed; and a repeat before the first plain byte (damaged data) copies 0, so the
    // same damaged member always expands the same way.
    s.repeatLeft = 0;
    s.repeatByte = 0;
    s.bitPosition = 0;
    s.resumeState = static_cast<uint16_t>(Resume::CodeBoundary);
    std::memset(s.historyFlags, 0, sizeof s.historyFlags);
}

uint8_t RecycledStep(const uint8_t* input, uint16_t& inCount, uint8_t* output, uint16_t& outCount,
                     DecoderState* block, uint8_t last) {
    RecycledState& s = RecycledStateOf(block);
    const uint8_t* in = input;
    const uint8_t* const inEnd = input + inCount;
    uint8_t* out = output;
    const uint8_t* const outEnd = output + outCount;
    Resume state = static_cast<Resume>(s.resumeState);

    // The two ways out: done with the member (all input counts as consumed), or a pause.
    const auto memberDone = [&]() -> uint8_t {
        outCount = static_cast<uint16_t>(out - output);
        return 1;
    };
    const auto pause = [&](Resume where) -> uint8_t {
        s.resumeState = static_cast<uint16_t>(where);
        inCount = static_cast<uint16_t>(in - input);
        outCount = static_cast<uint16_t>(out - output);
        return 0;
    };
    // Input is needed and none is left: with the packed data at its end the partial code is
    // dropped and the member is over.
    const auto waitForInput = [&](Resume where) -> uint8_t {
        return last ? memberDone() : pause(where);
    };

    for (;;) {
        switch (state) {
            case Resume::CodeBoundary:
                if (out == outEnd) {
                    if (in == inEnd && last) return memberDone();
                    return pause(Resume::CodeBoundary);
                }
                if (inEnd - in >= kFastMinInput) {
                    const int outcome = DecodeFast(s, in, inEnd, out, outEnd);
                    if (outcome == kMemberDone) return memberDone();
                    state = static_cast<Resume>(outcome);
                    if (state != Resume::CodeBoundary || out == outEnd) continue;
                }
                s.bitsNeeded = s.codeWidth;
                if (!s.flagged) {
                    state = Resume::NeedCodeStart;
                    continue;
                }
                [[fallthrough]];

            case Resume::NeedFlag:
                if (in == inEnd) return waitForInput(Resume::NeedFlag);
                s.flagBit = LowBits(*in >> s.bitPosition, 1);
                if (!s.flagBit) s.bitsNeeded = 8;
                if (++s.bitPosition == 8) {
                    s.bitPosition = 0;
                    ++in;
                }
                [[fallthrough]];

            case Resume::NeedCodeStart: {
                if (in == inEnd) return waitForInput(Resume::NeedCodeStart);
                const uint16_t room = static_cast<uint16_t>(8 - s.bitPosition);
                if (room > s.bitsNeeded) {
                    s.currentCode =
                        static_cast<int16_t>(LowBits(*in >> s.bitPosition, s.bitsNeeded));
                    s.bitPosition = static_cast<uint16_t>(s.bitPosition + s.bitsNeeded);
                    state = Resume::Emitting;
                    if (InterpretCode(s) == CodeOutcome::MemberDone) return memberDone();
                    continue;
                }
                s.currentCode = static_cast<int16_t>(*in >> s.bitPosition);
                ++in;
                s.bitPosition = static_cast<uint16_t>(s.bitsNeeded - room);
                s.bitsNeeded = room;
                if (s.bitPosition == 0) {
                    state = Resume::Emitting;
                    if (InterpretCode(s) == CodeOutcome::MemberDone) return memberDone();
                    continue;
                }
                if (s.bitPosition < 8) {
                    state = Resume::NeedLastBits;
                    continue;
                }
                [[fallthrough]];
            }

            case Resume::NeedMiddleByte:
                if (in == inEnd) return waitForInput(Resume::NeedMiddleByte);
                s.currentCode = static_cast<int16_t>(s.currentCode | *in << s.bitsNeeded);
                ++in;
                s.bitsNeeded = static_cast<uint16_t>(s.bitsNeeded + 8);
                s.bitPosition = static_cast<uint16_t>(s.bitPosition - 8);
                if (s.bitPosition == 0) {
                    state = Resume::Emitting;
                    if (InterpretCode(s) == CodeOutcome::MemberDone) return memberDone();
                    continue;
                }
                [[fallthrough]];

            case Resume::NeedLastBits:
                // The byte stays unconsumed: bitPosition now tells how much of it is used.
                if (in == inEnd) return waitForInput(Resume::NeedLastBits);
                s.currentCode = static_cast<int16_t>(s.currentCode | LowBits(*in, s.bitPosition)
                                                                         << s.bitsNeeded);
                state = Resume::Emitting;
                if (InterpretCode(s) == CodeOutcome::MemberDone) return memberDone();
                continue;

            case Resume::Repeating:
                out += RunLengthDeliverOwed(s.repeatByte, s.repeatLeft, out,
                                            static_cast<uint16_t>(outEnd - out));
                if (s.repeatLeft > 0) return pause(Resume::Repeating);
                [[fallthrough]];

            case Resume::Emitting:
                EmitString(s, out, outEnd);
                if (s.repeatLeft > 0) return pause(Resume::Repeating);
                if (s.stackDepth > 0) return pause(Resume::Emitting);
                // The string is out (the space may just have run out): update, then the next
                // code boundary decides whether to go on.
                UpdateDictionary(s, s.currentCode);
                state = Resume::CodeBoundary;
                continue;
        }
        // A resume state outside the enum means the block was not prepared by RecycledInit.
        return memberDone();
    }
}

}  // namespace zeb
