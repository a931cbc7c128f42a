// Methods 8 (Crunched) and 9 (Squashed): LZW expansion as a resumable step.
//
// Codes come in groups of eight, each group as many bytes as the codes have bits, least
// significant bit first. After a clear code and after the width grows the rest of the group
// is skipped, so a group never mixes two widths. Groups are reported as consumed only when the
// next one starts: while a group is being read, its bytes stay in the caller's input (or, when
// a block cut it short, in heldBytes), so no bit buffer has to survive a call.
//
// A step cycles through three phases: decode the pending code onto the stack, write the stack
// out (through the run-length rules for method 8), read the next code. It pauses when the
// space runs out (Emitting, Repeating, CodeRead) or the input ends inside a group (Holding).
// Where input and space are plentiful a fast loop does the same work without the pauses.
//
// Damaged data: a code that names neither a known entry nor the one about to be made ends the
// member, and so does a chain of prefix links that would not fit the stack (circular, or
// through stale entries). Links are codes read from the data, at most 13 bits wide, so none
// leads outside the tables; the resumable loop masks them as well. Init gives every value a fixed
// start, so damaged data always expands the same way.
#include "decoders/lzw.h"

#include <cassert>
#include <cstring>
#include <new>

#include "decoders/byte_copy.h"
#include "decoders/decode_step.h"
#include "decoders/fast_loops.h"
#include "decoders/lzw_state.h"
#include "decoders/run_length_rules.h"

namespace zeb {
namespace {

constexpr uint16_t kCodeMask = kLzwTableSize - 1;
constexpr uint16_t kFirstMaxCode = (1u << kLzwFirstWidth) - 1;
// A group of n bytes ends when fewer than two bytes are left: one byte holds no code.
constexpr uint16_t kShortestGroup = 2;
static_assert(kShortestGroup * 8 >= kLzwLargestWidth, "a short group holds at least one code");
// The longest string that well-formed data can name: one byte per entry above the clear code
// plus its literal, plus the byte repeated for a code equal to nextCode. The stack holds it.
constexpr uint16_t kLongestString = (kLzwTableSize - kLzwClearCode - 1) + 1 + 1;
static_assert(kLongestString <= kLzwTableSize, "the stack must hold every well-formed string");

LzwState& StateIn(DecoderState* block) {
    return *std::launder(reinterpret_cast<LzwState*>(block->bytes));
}

enum class Phase { Decode, Write, Read };
enum class Decoded { String, Clear, Undecodable };
enum class Fetched { Code, End, Hold };

// Adds the entry that the code just decoded completes, and widens the codes once nextCode
// passes maxCode; the rest of the group is then skipped.
void AddEntry(LzwState& s) {
    if (s.nextCode >= s.tableLimit) return;  // full: decode against the table until a clear
    s.prefixTable[s.nextCode] = s.previousCode;
    s.suffixTable[s.nextCode] = static_cast<uint8_t>(s.firstByte);
    ++s.nextCode;
    if (s.nextCode > s.maxCode) {
        s.groupBitLimit = 0;
        ++s.codeWidth;
        s.maxCode = s.codeWidth == static_cast<int16_t>(s.maxBits)
                        ? s.tableLimit
                        : static_cast<int16_t>((1u << s.codeWidth) - 1);
    }
}

// Whether decoding `code` names an entry that is not made by it: damaged data.
bool NamesUnmadeEntry(const LzwState& s, uint16_t code) {
    return code > s.nextCode || (code == s.nextCode && s.nextCode >= s.tableLimit);
}

// Decodes pendingCode onto the empty stack.
Decoded DecodePending(LzwState& s) {
    uint16_t code = static_cast<uint16_t>(s.pendingCode);
    if (code == kLzwClearCode) {
        s.nextCode = kLzwClearCode;
        s.codeWidth = kLzwFirstWidth;
        s.maxCode = kFirstMaxCode;
        s.groupBitLimit = 0;
        s.forwardLinks = 0;
        return Decoded::Clear;
    }
    const uint16_t incoming = code;
    const uint16_t nextCode = static_cast<uint16_t>(s.nextCode);
    uint8_t* const stackEnd = s.outputStack + kLzwTableSize;
    uint16_t depth = 0;
    if (code >= nextCode) {
        if (NamesUnmadeEntry(s, code)) s.forwardLinks = 1;
        // The entry about to be made: the previous string and its own first byte.
        *(stackEnd - ++depth) = static_cast<uint8_t>(s.firstByte);
        code = static_cast<uint16_t>(s.previousCode) & kCodeMask;
        if (code >= nextCode) return Decoded::Undecodable;
    }
    while (code > kLzwClearCode - 1) {
        if (depth == kLzwTableSize - 1) return Decoded::Undecodable;  // leave room for the literal
        *(stackEnd - ++depth) = s.suffixTable[code];
        code = static_cast<uint16_t>(s.prefixTable[code]) & kCodeMask;
    }
    s.firstByte = code;
    *(stackEnd - ++depth) = static_cast<uint8_t>(code);
    s.stackDepth = depth;
    AddEntry(s);
    s.previousCode = static_cast<int16_t>(incoming);
    return Decoded::String;
}

// Pops the stack into the output until it is empty or the space is used up. Method 8 passes
// every byte through the run-length rules; copies owed from an earlier call go out first.
void WriteStack(LzwState& s, uint8_t*& out, uint16_t& space) {
    uint16_t depth = s.stackDepth;
    const uint8_t* const stackEnd = s.outputStack + kLzwTableSize;
    if (s.runLength == 0) {
        const uint16_t count = depth < space ? depth : space;
        if (count != 0) std::memcpy(out, stackEnd - depth, count);
        out += count;
        space = static_cast<uint16_t>(space - count);
        s.stackDepth = static_cast<uint16_t>(depth - count);
        return;
    }
    if (s.repeatLeft != 0) {
        const uint16_t written = RunLengthDeliverOwed(s.repeatByte, s.repeatLeft, out, space);
        out += written;
        space = static_cast<uint16_t>(space - written);
    }
    while (s.repeatLeft == 0 && depth != 0 && space != 0) {
        const uint16_t written = RunLengthTakeByte(*(stackEnd - depth--), s.markerSeen,
                                                   s.repeatByte, s.repeatLeft, out, space);
        out += written;
        space = static_cast<uint16_t>(space - written);
    }
    s.stackDepth = depth;
}

void StartGroup(LzwState& s, const uint8_t* first, uint16_t length, uint16_t lengthFromInput) {
    s.readPosition = first;
    s.groupLength = lengthFromInput;
    s.bitPosition = 0;
    s.groupBitLimit = static_cast<int16_t>(8 * length - s.codeWidth + 1);
}

// Takes the code at bitPosition of the current group, from at most three of its bytes; a
// byte beyond the code's last bit is not read.
void TakeCode(LzwState& s) {
    const uint16_t width = static_cast<uint16_t>(s.codeWidth);
    const uint16_t shift = static_cast<uint16_t>(s.bitPosition) & 7;
    const uint8_t* const at = s.readPosition;
    uint32_t bits = at[0] | static_cast<uint32_t>(at[1]) << 8;
    if (shift + width > 16) bits |= static_cast<uint32_t>(at[2]) << 16;
    s.pendingCode = static_cast<int16_t>((bits >> shift) & ((1u << width) - 1));
    s.bitPosition = static_cast<int16_t>(s.bitPosition + width);
    s.readPosition += (shift + width) >> 3;
}

// Reads the next code into pendingCode, starting a new group when the current one holds no
// further whole code.
Fetched ReadCode(LzwState& s, uint16_t& avail, uint8_t last) {
    if (s.bitPosition >= s.groupBitLimit) {
        avail = static_cast<uint16_t>(avail - s.groupLength);
        const uint8_t* const first = s.nextGroup;
        uint16_t length = static_cast<uint16_t>(s.codeWidth);
        if (avail < length) {
            if (last == 0) {
                if (avail != 0) std::memcpy(s.heldBytes, first, avail);
                s.heldCount = avail;
                s.resumeState = LzwResumeState::Holding;
                avail = 0;
                return Fetched::Hold;
            }
            if (avail < kShortestGroup) {
                avail = 0;
                return Fetched::End;
            }
            length = avail;
        }
        StartGroup(s, first, length, length);
        s.nextGroup = first + length;
    }
    TakeCode(s);
    return Fetched::Code;
}

// Completes the group that the end of an earlier block cut short, and reads its first code.
Fetched CompleteHeldGroup(LzwState& s, const uint8_t* input, uint16_t& avail, uint8_t last) {
    const uint16_t width = static_cast<uint16_t>(s.codeWidth);
    const uint16_t need = static_cast<uint16_t>(width - s.heldCount);
    if (avail >= need) {
        std::memcpy(s.heldBytes + s.heldCount, input, need);
        StartGroup(s, s.heldBytes, width, need);
        s.nextGroup = input + need;
    } else {
        if (avail != 0) std::memcpy(s.heldBytes + s.heldCount, input, avail);
        s.heldCount = static_cast<uint16_t>(s.heldCount + avail);
        if (last == 0) {
            avail = 0;
            return Fetched::Hold;
        }
        if (s.heldCount < kShortestGroup) return Fetched::End;
        StartGroup(s, s.heldBytes, s.heldCount, avail);
        s.nextGroup = input + avail;
    }
    TakeCode(s);
    return Fetched::Code;
}

// ---------------------------------------------------------------------------------------------
// The fast loop: the same decode, write and read, with the counters in locals and no resume
// bookkeeping per code. It runs only on whole groups of the input (so a group never has to be
// held) and writes whole strings while they fit; at any edge it stores the counters and hands
// over at the phase where the resumable loop goes on, in a state that loop could have left.
//
// Strings go straight into the output. A string walked from its links gathers its first 16
// bytes in registers and is stored from there; only longer ones go through the stack. An
// entry made during the same run is the string written before the one that made it plus that
// one's first byte, so it is copied from the output instead of walked; a code equal to
// nextCode is the string just written and its first byte again. That holds while every link
// points to an older entry (see forwardLinks), and for method 8 only while the output holds
// the strings as decoded: a string without the marker, met with no count due, is written
// whole; others go through the run-length rules byte by byte and start a new segment.

// Entered only with room for the next group beyond the current one, and with space for more
// than a short string, so that a turn rarely ends at once.
constexpr uint16_t kFastMinInput = 2 * kLzwLargestGroup;
constexpr uint16_t kFastMinSpace = 256;
static_assert(kFastMinSpace <= kMaxStepSpace, "the driver must be able to offer that space");
// Offsets of strings in the output of one call fit the scratch's entries.
static_assert(kMaxStepSpace <= UINT16_MAX, "string offsets must fit 16 bits");
// A code read with one 64-bit load spans at most shift 7 + 13 bits.
static_assert(7 + kLzwLargestWidth <= 64, "a code must fit one load");

// Strings are moved in chunks of 16 bytes while the space has room for the last chunk whole;
// the bytes a chunk writes beyond the string are overwritten by the strings after it.
constexpr unsigned kChunk = 16;
// The fast loop walks a string to end this far before the end of the stack, so that a chunk
// read from the string's start stays within the stack.
constexpr unsigned kWalkSlack = kChunk;
static_assert(kLongestString + kWalkSlack < kLzwTableSize, "slack must leave room for strings");

// Copies `length` bytes in whole chunks. The source must end at or before the destination's
// start, or lie apart from it: each chunk is read before it is written, and the bytes a chunk
// needs are never among those written before it.
inline void CopyChunks(uint8_t* to, const uint8_t* from, unsigned length) {
    for (unsigned done = 0; done < length; done += kChunk) {
        uint64_t low, high;
        std::memcpy(&low, from + done, 8);
        std::memcpy(&high, from + done + 8, 8);
        std::memcpy(to + done, &low, 8);
        std::memcpy(to + done + 8, &high, 8);
    }
}

// Strings shorter than this are walked even when they could be copied from the output: the
// walk gathers them in registers, while a copy loads bytes stored a moment ago and waits for
// the stores.
constexpr unsigned kCopyLongest = 16;

inline unsigned RoundedToChunks(unsigned length) {
    return (length + kChunk - 1) & ~(kChunk - 1);
}

// Method 8 takes a byte through the run-length rules only while the most that one byte can
// give, a count of 255 (254 copies), fits: no repeat is left owed.
constexpr unsigned kMostFromOneByte = 254;
static_assert(kFastMinSpace > kMostFromOneByte, "the fast loop must fit one repeat");

// Takes the `length` bytes at the end of the stack through the run-length rules, byte by byte
// while a repeat is sure to fit. Returns the bytes not taken, which stay at the end of the
// stack for the resumable loop; a repeat is never left owed.
unsigned RunLengthString(const uint8_t* stackEnd, unsigned length, unsigned& markerSeen,
                         uint8_t& repeatByte, uint8_t*& outNext, const uint8_t* outEnd) {
    const uint8_t* const from = stackEnd - length;
    unsigned taken = 0;
    for (; taken != length && outEnd - outNext > static_cast<std::ptrdiff_t>(kMostFromOneByte);
         ++taken) {
        const uint8_t b = from[taken];
        if (markerSeen != 0) {
            markerSeen = 0;
            if (b == 0) {
                *outNext++ = kRunMarker;
            } else {
                std::memset(outNext, repeatByte, b - 1u);
                outNext += b - 1u;
            }
        } else if (b == kRunMarker) {
            markerSeen = 1;
        } else {
            *outNext++ = b;
            repeatByte = b;
        }
    }
    return length - taken;
}

// Expects phase Decode: a code pending, the stack empty and no copies owed. Returns the phase
// at which the resumable loop goes on: Decode (the space is used up, or the pending code is a
// clear, names an entry not yet made, or is too long for the stack, which the resumable loop
// deals with), Write (a string did not fit) or Read (the next group is not whole in the input).
Phase DecodeFast(LzwState& s, uint16_t& avail, uint8_t*& out, uint16_t& space) {
    assert(avail >= kFastMinInput && s.groupLength <= avail);
    assert(space >= kFastMinSpace && space <= kMaxStepSpace);
    assert(s.stackDepth == 0 && s.repeatLeft == 0);
    assert(s.codeWidth >= kLzwFirstWidth && s.codeWidth <= kLzwLargestWidth);
    uint8_t* const stackEnd = s.outputStack + kLzwTableSize;
    uint8_t* const walkEnd = stackEnd - kWalkSlack;
    int16_t* const prefixTable = s.prefixTable;
    uint8_t* const suffixTable = s.suffixTable;
    uint16_t* const stringStarts = s.stringStarts;
    const bool runLength = s.runLength != 0;
    const bool copyEntries = s.forwardLinks == 0;
    const unsigned tableLimit = static_cast<uint16_t>(s.tableLimit);
    const unsigned maxBits = s.maxBits;

    unsigned code = static_cast<uint16_t>(s.pendingCode);
    unsigned previousCode = static_cast<uint16_t>(s.previousCode) & kCodeMask;
    unsigned firstByte = s.firstByte & 0xFF;
    unsigned nextCode = static_cast<uint16_t>(s.nextCode);
    unsigned width = static_cast<uint16_t>(s.codeWidth);
    unsigned maxCode = static_cast<uint16_t>(s.maxCode);
    int groupBitLimit = s.groupBitLimit;
    int bitPosition = s.bitPosition;
    const uint8_t* readPosition = s.readPosition;
    const uint8_t* nextGroup = s.nextGroup;
    unsigned groupLength = s.groupLength;
    unsigned inLeft = avail;
    // The group read at entry may lie in heldBytes; the groups this loop starts lie in the
    // input, where a code can be read with one load while eight bytes are left.
    const uint8_t* const inEnd = nextGroup + (inLeft - groupLength);
    bool groupInInput = false;
    unsigned markerSeen = s.markerSeen;
    auto repeatByte = static_cast<uint8_t>(s.repeatByte);

    uint8_t* const outStart = out;
    uint8_t* outNext = out;
    uint8_t* const outEnd = out + space;
    // The strings written since segmentFirstCode was taken lie in the output in order, as
    // decoded; for method 8 a string that goes through the run-length rules starts a new
    // segment.
    unsigned segmentFirstCode = nextCode;  // entries from here on are made in this segment
    unsigned recorded = 0;                 // strings of the segment whose start is kept
    unsigned previousLength = 0;           // the string written last in the segment, 0: none
    unsigned depth = 0;
    Phase resume = Phase::Decode;

    for (;;) {
        // Decode: leave clear codes, codes naming unmade entries and strings too long for the
        // stack to the resumable loop.
        if (code == kLzwClearCode) break;
        if (code >= nextCode && (code != nextCode || nextCode >= tableLimit)) break;
        const unsigned incoming = code;
        const uint8_t* from;  // the string, in order
        unsigned length;
        bool endsWithFirst = false;  // the string is `length` - 1 bytes at `from`, then from[0]
        bool hasMarker = false;      // method 8: the string holds the run-length marker
        // A short string may be in registers: its first headLength bytes in the low bytes of
        // `head`, then up to eight in the low bytes of `tail`.
        bool inRegister = false;
        uint64_t head = 0, tail = 0;
        unsigned headLength = 0;
        if (code < kLzwClearCode) {
            tail = code;
            inRegister = true;
            from = nullptr;
            length = 1;
            firstByte = code;
            hasMarker = code == kRunMarker;
        } else if (copyEntries && code == nextCode && previousLength >= kCopyLongest) {
            from = outNext - previousLength;
            length = previousLength + 1;
            endsWithFirst = true;
        } else if (copyEntries && code > segmentFirstCode && code - segmentFirstCode < recorded &&
                   stringStarts[code - segmentFirstCode] -
                           stringStarts[code - segmentFirstCode - 1] >=
                       static_cast<int>(kCopyLongest)) {
            // Made by the string recorded at k: the string before it, then its first byte.
            const unsigned k = code - segmentFirstCode;
            from = outStart + stringStarts[k - 1];
            length = static_cast<unsigned>(stringStarts[k] - stringStarts[k - 1]) + 1;
            firstByte = from[0];
        } else {
            // Walked from its last byte: the first 16 bytes met gather in two registers, which
            // then hold them in order (a wide load of bytes just stored one by one would wait
            // for them); a longer string goes on, byte by byte, onto the stack.
            depth = 0;
            if (code == nextCode) {
                tail = firstByte;
                depth = 1;
                code = previousCode;
                if (code >= nextCode) {
                    code = incoming;
                    depth = 0;
                    break;
                }
            }
            while (code > kLzwClearCode - 1 && depth < 8) {
                tail = tail << 8 | suffixTable[code];
                ++depth;
                code = static_cast<uint16_t>(prefixTable[code]);
            }
            if (depth == 8) {
                while (code > kLzwClearCode - 1 && depth < 16) {
                    head = head << 8 | suffixTable[code];
                    ++depth;
                    code = static_cast<uint16_t>(prefixTable[code]);
                }
            }
            if (depth == 16) {
                StoreLittle64(walkEnd - 8, tail);
                StoreLittle64(walkEnd - 16, head);
                while (code > kLzwClearCode - 1 && depth < kLzwTableSize - kWalkSlack - 1u) {
                    const uint8_t suffix = suffixTable[code];
                    hasMarker |= suffix == kRunMarker;
                    *(walkEnd - ++depth) = suffix;
                    code = static_cast<uint16_t>(prefixTable[code]);
                }
                if (code > kLzwClearCode - 1) {  // too long for the stack: the resumable loop
                    code = incoming;             // decides
                    depth = 0;
                    break;
                }
                // The first byte, a literal, may be the marker as well as any gathered one.
                hasMarker |=
                    HasByte(tail, kRunMarker) || HasByte(head, kRunMarker) || code == kRunMarker;
                *(walkEnd - ++depth) = static_cast<uint8_t>(code);
                from = walkEnd - depth;
            } else {
                if (depth < 8) {
                    tail = tail << 8 | code;
                } else {
                    head = head << 8 | code;
                    headLength = depth - 7;
                }
                ++depth;
                hasMarker = HasByte(tail, kRunMarker) || HasByte(head, kRunMarker);
                inRegister = true;
                from = nullptr;
            }
            firstByte = code;
            length = depth;
            depth = 0;
        }
        if (nextCode < tableLimit) {
            prefixTable[nextCode] = static_cast<int16_t>(previousCode);
            suffixTable[nextCode] = static_cast<uint8_t>(firstByte);
            if (++nextCode > maxCode) {
                groupBitLimit = 0;
                ++width;
                maxCode = width == maxBits ? tableLimit : (1u << width) - 1;
            }
        }
        previousCode = incoming;

        // Write.
        const auto spaceLeft = static_cast<unsigned>(outEnd - outNext);
        const bool whole = runLength ? !hasMarker && markerSeen == 0 : true;
        if (inRegister && !(whole && spaceLeft >= 2 * 8)) {
            // Not stored straight: lay it out at the end of the stack like a walked string.
            if (headLength == 0) {
                StoreLittle64(stackEnd - 8, tail << (8 * (8 - length)));
            } else {
                StoreLittle64(stackEnd - 8, tail);
                StoreLittle64(stackEnd - 16, head << (8 * (8 - headLength)));
            }
            inRegister = false;
            from = stackEnd - length;
        }
        if (inRegister) {
            StoreLittle64(outNext, headLength == 0 ? tail : head);
            if (headLength != 0) StoreLittle64(outNext + headLength, tail);
        } else if (whole && RoundedToChunks(length) <= spaceLeft) {
            CopyChunks(outNext, from, length);
            if (endsWithFirst) outNext[length - 1] = from[0];
        } else if (!runLength && length <= spaceLeft) {
            // Near the end of the space: exactly the string's bytes.
            CopyExact(outNext, from, endsWithFirst ? length - 1 : length);
            if (endsWithFirst) outNext[length - 1] = from[0];
        } else {
            // Through the end of the stack, where the resumable loop finds what is left.
            if (from != stackEnd - length) {
                std::memmove(stackEnd - length, from, endsWithFirst ? length - 1 : length);
                if (endsWithFirst) stackEnd[-1] = from[0];
            }
            depth = runLength
                        ? RunLengthString(stackEnd, length, markerSeen, repeatByte, outNext, outEnd)
                        : length;
            if (depth != 0) {
                resume = Phase::Write;
                break;
            }
            // Method 8, through the run-length rules: what it wrote is not the string.
            segmentFirstCode = nextCode;
            recorded = 0;
            previousLength = 0;
            length = 0;
        }
        if (length != 0) {
            if (recorded < kLzwRecentStrings) {
                stringStarts[recorded++] = static_cast<uint16_t>(outNext - outStart);
            }
            outNext += length;
            previousLength = length;
            if (runLength) repeatByte = outNext[-1];
        }

        // Read: only from whole groups.
        if (bitPosition >= groupBitLimit) {
            if (inLeft - groupLength < width) {
                resume = Phase::Read;
                break;
            }
            inLeft -= groupLength;
            readPosition = nextGroup;
            nextGroup += width;
            groupLength = width;
            bitPosition = 0;
            groupBitLimit = static_cast<int>(8 * width - width + 1);
            groupInInput = true;
        }
        const unsigned shift = static_cast<unsigned>(bitPosition) & 7;
        uint64_t bits;
        if (groupInInput && inEnd - readPosition >= 8) {
            bits = LoadLittle64(readPosition);
        } else {
            bits = readPosition[0] | static_cast<uint32_t>(readPosition[1]) << 8;
            if (shift + width > 16) bits |= static_cast<uint32_t>(readPosition[2]) << 16;
        }
        code = static_cast<unsigned>(bits >> shift) & ((1u << width) - 1);
        bitPosition += static_cast<int>(width);
        readPosition += (shift + width) >> 3;
        if (outNext == outEnd) break;
    }

    s.pendingCode = static_cast<int16_t>(code);
    s.previousCode = static_cast<int16_t>(previousCode);
    s.firstByte = static_cast<uint16_t>(firstByte);
    s.nextCode = static_cast<int16_t>(nextCode);
    s.codeWidth = static_cast<int16_t>(width);
    s.maxCode = static_cast<int16_t>(maxCode);
    s.groupBitLimit = static_cast<int16_t>(groupBitLimit);
    s.bitPosition = static_cast<int16_t>(bitPosition);
    s.readPosition = readPosition;
    s.nextGroup = nextGroup;
    s.groupLength = static_cast<uint16_t>(groupLength);
    s.stackDepth = static_cast<uint16_t>(depth);
    s.markerSeen = static_cast<uint16_t>(markerSeen);
    s.repeatByte = repeatByte;
    avail = static_cast<uint16_t>(inLeft);
    out = outNext;
    space = static_cast<uint16_t>(outEnd - outNext);
    return resume;
}

}  // namespace

void LzwInit(DecoderState* block, uint16_t maxBits, uint16_t runLength) {
    // Everything starts at zero, the tables above the literals included, so that damaged data
    // naming entries not yet made expands the same way every time.
    LzwState& s = *new (block->bytes) LzwState{};
    // The driver refuses wider codes; the clamp keeps the tables' bounds whatever the caller.
    if (maxBits > kLzwLargestWidth) maxBits = kLzwLargestWidth;
    s.maxBits = maxBits;
    s.tableLimit = static_cast<int16_t>(1u << maxBits);
    s.runLength = runLength != 0 ? 1 : 0;
    s.codeWidth = kLzwFirstWidth;
    s.maxCode = kFirstMaxCode;
    s.nextCode = kLzwClearCode;
    for (uint16_t code = 0; code < kLzwClearCode; ++code) {
        s.suffixTable[code] = static_cast<uint8_t>(code);
    }
    s.pendingCode = kLzwClearCode;  // the first thing decoded is a clear
    s.resumeState = LzwResumeState::Fresh;
    s.readPosition = s.heldBytes;
    s.nextGroup = s.heldBytes;
}

uint8_t LzwStep(const uint8_t* input, uint16_t& inCount, uint8_t* output, uint16_t& outCount,
                DecoderState* block, uint8_t last) {
    LzwState& s = StateIn(block);
    uint16_t avail = inCount;  // bytes offered and not yet reported as consumed
    uint16_t space = outCount;
    uint8_t* out = output;
    const bool fast = FastLoopsOn();

    // A pause reports what was consumed and written; an end reports all input as consumed.
    const auto pause = [&]() -> uint8_t {
        inCount = static_cast<uint16_t>(inCount - avail);
        outCount = static_cast<uint16_t>(outCount - space);
        return 0;
    };
    const auto finish = [&]() -> uint8_t {
        outCount = static_cast<uint16_t>(outCount - space);
        return 1;
    };

    Phase phase = Phase::Decode;
    switch (s.resumeState) {
        case LzwResumeState::Fresh:
            s.nextGroup = input;
            break;
        case LzwResumeState::CodeRead:
            break;
        case LzwResumeState::Emitting:
        case LzwResumeState::Repeating:
            phase = Phase::Write;
            break;
        case LzwResumeState::Holding:
            switch (CompleteHeldGroup(s, input, avail, last)) {
                case Fetched::End:
                    return finish();
                case Fetched::Hold:
                    return pause();
                case Fetched::Code:
                    break;
            }
            break;
    }

    for (;;) {
        switch (phase) {
            case Phase::Decode:
                if (space == 0) {
                    if (avail == 0 && last != 0) return finish();
                    s.resumeState = LzwResumeState::CodeRead;
                    return pause();
                }
                if (fast && avail >= kFastMinInput && space >= kFastMinSpace) {
                    phase = DecodeFast(s, avail, out, space);
                    if (phase != Phase::Decode) continue;
                    if (space == 0) continue;
                }
                switch (DecodePending(s)) {
                    case Decoded::Undecodable:
                        return finish();
                    case Decoded::Clear:
                        phase = Phase::Read;
                        continue;
                    case Decoded::String:
                        break;
                }
                [[fallthrough]];
            case Phase::Write:
                WriteStack(s, out, space);
                if (s.repeatLeft != 0) {
                    s.resumeState = LzwResumeState::Repeating;
                    return pause();
                }
                if (s.stackDepth != 0) {
                    s.resumeState = LzwResumeState::Emitting;
                    return pause();
                }
                [[fallthrough]];
            case Phase::Read:
                switch (ReadCode(s, avail, last)) {
                    case Fetched::End:
                        return finish();
                    case Fetched::Hold:
                        return pause();
                    case Fetched::Code:
                        break;
                }
                phase = Phase::Decode;
                break;
        }
    }
}

}  // namespace zeb
