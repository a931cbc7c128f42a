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
// from the input, keeps the fields that change with every code in registers and copies each
// string that fits in whole; the bit states above only handle the edges of the input.
#include "decoders/recycled.h"

#include <algorithm>
#include <bit>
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

// Strings that fit go out in chunks of this many bytes, which may read past the bottom of the
// stack and write past the string's end (but never past the space offered; the bytes beyond
// are overwritten by what follows or not reported as written).
constexpr std::size_t kCopyChunk = 16;
static_assert(offsetof(RecycledState, outputStack) + kStackSize + kCopyChunk - 1 <=
                  sizeof(RecycledState),
              "a chunk read from the bottom of the stack stays within the block");

// The recycling scan reads the recency counts eight at a time.
constexpr std::size_t kScanWord = sizeof(uint64_t);
constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kTopBits = 0x8080808080808080ull;

// Eight counts as one number, the first in the lowest byte. Compilers make one load or store
// of each on a little-endian machine.
uint64_t LoadCounts(const uint8_t* counts) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < kScanWord; ++i) value |= static_cast<uint64_t>(counts[i]) << 8 * i;
    return value;
}
void StoreCounts(uint8_t* counts, uint64_t value) {
    for (std::size_t i = 0; i < kScanWord; ++i) counts[i] = static_cast<uint8_t>(value >> 8 * i);
}

// What a code's interpretation or the fast loop can end in besides a resume state.
enum class CodeOutcome { Expanded, MemberDone };

// highestEntry at which codeWidth grows: 2^width, less the literals and the end code when
// unflagged. Unflagged form needs 376 codes and so comes at 9 bits at the earliest, which
// keeps the value positive; and as highestEntry stays below 2^13 - 256, width stays <= 13.
unsigned WidthLimit(unsigned width, unsigned flagged) {
    const unsigned power = 1u << width;
    return flagged ? power : power - kUnflaggedBias;
}

// The fields that change with every code. The fast loop keeps them in registers (stores to
// the byte tables could otherwise alias them), the resumable path loads and stores them around
// each code.
struct Coder {
    unsigned codeWidth;
    unsigned widthLimit;
    unsigned flagged;
    int highestEntry;
    unsigned firstByte;
    int previousCode;
    unsigned scanPosition;
    int historyCount;
    unsigned historyPosition;
    // Run-length stage, for strings that hold no marker.
    unsigned markerSeen;
    unsigned repeatByte;

    explicit Coder(const RecycledState& s)
        : codeWidth(s.codeWidth),
          widthLimit(s.widthLimit),
          flagged(s.flagged),
          highestEntry(s.highestEntry),
          firstByte(s.firstByte),
          previousCode(s.previousCode),
          scanPosition(s.scanPosition),
          historyCount(s.historyCount),
          historyPosition(s.historyPosition),
          markerSeen(s.markerSeen),
          repeatByte(s.repeatByte) {}

    void StoreTo(RecycledState& s) const {
        s.codeWidth = static_cast<uint8_t>(codeWidth);
        s.widthLimit = static_cast<uint16_t>(widthLimit);
        s.flagged = static_cast<uint8_t>(flagged);
        s.highestEntry = static_cast<uint16_t>(highestEntry);
        s.firstByte = static_cast<uint16_t>(firstByte);
        s.previousCode = static_cast<int16_t>(previousCode);
        s.scanPosition = static_cast<uint16_t>(scanPosition);
        s.historyCount = static_cast<int16_t>(historyCount);
        s.historyPosition = static_cast<uint16_t>(historyPosition);
        s.markerSeen = static_cast<uint16_t>(markerSeen);
        s.repeatByte = static_cast<uint16_t>(repeatByte);
    }
};

// What an expansion found.
enum class Expansion {
    Plain,       // the string holds no run-length marker
    WithMarker,  // the string holds at least one marker
    Broken,      // the chain is broken; the member ends
};

// Pushes the string of `code` onto the stack below `top`, first byte on top, and marks every
// entry on its chain as used. A code above highestEntry stands for the byte 0xFF. The chain is
// broken when it reaches a prefix that is not an entry yet, or loops back on itself (longer
// than the stack). Only damaged data does either, so the member just ends and fails its CRC.
inline Expansion ExpandCode(RecycledState& s, Coder& c, int code, uint8_t*& top) {
    const int highest = c.highestEntry;
    int value = code > highest ? 0 : code;
    const uint8_t* const lastSuffixSlot = s.outputStack + 1;  // slot 0 is for the root literal
    const int16_t* const prefixTable = s.prefixTable;
    const uint8_t* const suffixTable = s.suffixTable;
    uint8_t* const recencyTable = s.recencyTable;
    uint8_t* slot = top;
    unsigned marker = 0;
    while (value > 0) {
        if (slot == lastSuffixSlot) return Expansion::Broken;
        recencyTable[value] = kCountUsed;
        const uint8_t suffix = suffixTable[value];
        marker |= suffix == kRunMarker;
        *--slot = suffix;
        value = prefixTable[value];
        if (value > highest) return Expansion::Broken;
    }
    c.firstByte = static_cast<uint16_t>(~value);
    *--slot = static_cast<uint8_t>(~value);
    marker |= *slot == kRunMarker;
    top = slot;
    return marker ? Expansion::WithMarker : Expansion::Plain;
}

// Picks the entry to replace once the dictionary is full: the scan goes round from where the
// last one stopped, lowering every count it passes, and stops at a count that reaches 0 or
// after a full circle. The lowest count seen wins; of equal ones the first visited.
//
// No count is 0 when a scan begins (counts are set to 2 or 4, a scan stops at the first that
// reaches 0 and that entry is set to 2), so the scan stops at the first count of 1 and the
// counts before it are simply lowered. That goes eight counts at a time while the eight lie
// before both the end of the table and the scan's start. The rest goes one count at a time by
// the plain rule, which also copes with a count of 0.
uint16_t RecycleEntry(uint8_t* recencyTable, unsigned& scanPosition) {
    const unsigned start = scanPosition;
    unsigned entry = start;  // the entry visited last
    for (;;) {
        const unsigned next = entry == kLastEntry ? 1 : entry + 1;
        if (next + kScanWord - 1 > kLastEntry || (next <= start && start < next + kScanWord)) {
            break;
        }
        uint64_t counts = LoadCounts(recencyTable + next);
        // The lowest byte of 0 or 1 is flagged exactly (a borrow only flags bytes above it).
        const uint64_t high = counts & ~kEveryByte;
        const uint64_t lowCounts = (high - kEveryByte) & ~high & kTopBits;
        if (lowCounts == 0) {
            counts -= kEveryByte;
            StoreCounts(recencyTable + next, counts);
            entry = next + kScanWord - 1;
            continue;
        }
        const unsigned at = static_cast<unsigned>(std::countr_zero(lowCounts)) / 8;
        if (recencyTable[next + at] != 1) {
            entry = next + at - 1;  // a 0: lower the counts before it, then the plain rule
            counts -= kEveryByte & ((uint64_t{1} << (8 * at)) - 1);
            StoreCounts(recencyTable + next, counts);
            break;
        }
        counts -= kEveryByte & (((uint64_t{1} << (8 * at)) << 8) - 1);
        StoreCounts(recencyTable + next, counts);
        scanPosition = next + at;
        return static_cast<uint16_t>(next + at);
    }

    // The plain rule from `entry` on. Every count passed so far was 2 or more, so it decides
    // the choice only if the scan goes the full circle without meeting a 0 or 1.
    unsigned lowest = kNoCountYet;
    unsigned chosen = start;
    uint8_t count;
    do {
        entry = entry == kLastEntry ? 1 : entry + 1;
        count = recencyTable[entry];
        if (count < lowest) {
            lowest = count;
            chosen = entry;
        }
        count = static_cast<uint8_t>(count - 1);
        recencyTable[entry] = count;
    } while (count != 0 && entry != start);
    scanPosition = entry;
    if (count != 0 && lowest > 1) {
        // A full circle of counts of 2 or more, each lowered once: the first lowest now is
        // the first lowest before.
        lowest = kNoCountYet;
        entry = start;
        do {
            entry = entry == kLastEntry ? 1 : entry + 1;
            if (recencyTable[entry] < lowest) {
                lowest = recencyTable[entry];
                chosen = entry;
            }
        } while (entry != start);
    }
    return static_cast<uint16_t>(chosen);
}

// After every code but the end code: remember its kind, switch the form when the history says
// so, and give the next entry the previous string plus this string's first byte.
inline void UpdateDictionary(RecycledState& s, Coder& c, int code) {
    if (c.previousCode != 0) {
        uint8_t& slot = s.historyFlags[c.historyPosition];
        const unsigned kind = code > 0 ? 1 : 0;
        c.historyCount += static_cast<int>(kind) - slot;
        slot = static_cast<uint8_t>(kind);
        c.historyPosition = c.historyPosition == kHistorySize - 1 ? 0 : c.historyPosition + 1;

        const unsigned wantFlagged = c.historyCount < kUnflaggedThreshold ? 1 : 0;
        if (wantFlagged != c.flagged) {
            c.flagged = wantFlagged;
            c.widthLimit = WidthLimit(c.codeWidth, c.flagged);
        }

        unsigned entry;
        if (c.highestEntry < kLastEntry) {
            entry = static_cast<unsigned>(++c.highestEntry);
            if (entry >= c.widthLimit) {
                ++c.codeWidth;
                c.widthLimit = WidthLimit(c.codeWidth, c.flagged);
            }
        } else {
            entry = RecycleEntry(s.recencyTable, c.scanPosition);
        }
        s.prefixTable[entry] = static_cast<int16_t>(c.previousCode);
        s.suffixTable[entry] = static_cast<uint8_t>(c.firstByte);
        s.recencyTable[entry] = kCountAssigned;
    }
    c.previousCode = code;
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
    if (code == 0) return CodeOutcome::MemberDone;
    Coder c(s);
    uint8_t* const bottom = s.outputStack + kStackSize;
    uint8_t* top = bottom;
    if (ExpandCode(s, c, code, top) == Expansion::Broken) return CodeOutcome::MemberDone;
    s.firstByte = static_cast<uint16_t>(c.firstByte);
    s.stackDepth = static_cast<uint16_t>(bottom - top);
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

// The member is over (end code, broken chain, or input used up with `last` set).
constexpr int kMemberDone = -1;

// Decodes whole codes while at least kFastMinInput bytes of input and some space are left.
// Entered at a code boundary with space left; returns at a code boundary (input or space low),
// in Emitting or Repeating when the space runs out inside a string, or kMemberDone. Advances
// both cursors; bitPosition is kept up to date, the other bit fields are not needed between
// codes.
int DecodeFast(RecycledState& s, const uint8_t*& inNext, const uint8_t* inEnd, uint8_t*& outNext,
               const uint8_t* outEnd) {
    Coder c(s);
    const uint8_t* in = inNext;
    uint8_t* out = outNext;
    unsigned bitPosition = s.bitPosition;
    uint8_t* const bottom = s.outputStack + kStackSize;
    int outcome = static_cast<int>(Resume::CodeBoundary);
    int code = 0;
    while (inEnd - in >= kFastMinInput && out < outEnd) {
        const uint32_t window =
            (in[0] | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16) >>
            bitPosition;
        const unsigned width = c.codeWidth;
        if (!c.flagged) {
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
        if (code == 0) {  // the end code
            outcome = kMemberDone;
            break;
        }

        const std::size_t room = static_cast<std::size_t>(outEnd - out);
        if (code < 0 && code != ~static_cast<int>(kRunMarker) && !c.markerSeen) {
            // A plain literal: one byte.
            const unsigned b = static_cast<unsigned>(~code);
            *out++ = static_cast<uint8_t>(b);
            c.firstByte = b;
            c.repeatByte = b;
        } else {
            uint8_t* top = bottom;
            const Expansion expansion = ExpandCode(s, c, code, top);
            if (expansion == Expansion::Broken) {
                outcome = kMemberDone;
                break;
            }
            const std::size_t depth = static_cast<std::size_t>(bottom - top);
            if (expansion == Expansion::Plain && !c.markerSeen && depth + kCopyChunk - 1 <= room) {
                // The usual case: the whole string goes out as it is, a chunk at a time.
                const uint8_t* from = top;
                uint8_t* to = out;
                do {
                    std::memcpy(to, from, kCopyChunk);
                    to += kCopyChunk;
                    from += kCopyChunk;
                } while (from < bottom);
                out += depth;
                c.repeatByte = bottom[-1];
            } else {
                // Markers, or the space is about to run out: the general rules.
                s.stackDepth = static_cast<uint16_t>(depth);
                s.markerSeen = static_cast<uint16_t>(c.markerSeen);
                s.repeatByte = static_cast<uint16_t>(c.repeatByte);
                EmitString(s, out, outEnd);
                c.markerSeen = s.markerSeen;
                c.repeatByte = s.repeatByte;
                if (s.repeatLeft > 0) {
                    outcome = static_cast<int>(Resume::Repeating);
                    break;
                }
                if (s.stackDepth > 0) {
                    outcome = static_cast<int>(Resume::Emitting);
                    break;
                }
            }
        }
        UpdateDictionary(s, c, code);
    }
    c.StoreTo(s);
    s.currentCode = static_cast<int16_t>(code);
    inNext = in;
    outNext = out;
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
    s.widthLimit = static_cast<uint16_t>(WidthLimit(kFirstCodeWidth, 1));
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

            case Resume::Emitting: {
                EmitString(s, out, outEnd);
                if (s.repeatLeft > 0) return pause(Resume::Repeating);
                if (s.stackDepth > 0) return pause(Resume::Emitting);
                // The string is out (the space may just have run out): update, then the next
                // code boundary decides whether to go on.
                Coder c(s);
                UpdateDictionary(s, c, s.currentCode);
                c.StoreTo(s);
                state = Resume::CodeBoundary;
                continue;
            }
        }
        // A resume state outside the enum means the block was not prepared by RecycledInit.
        return memberDone();
    }
}

}  // namespace zeb
