// Methods 8 (Crunched) and 9 (Squashed): LZW expansion as a resumable step.
//
// Codes come in groups of eight, each group as many bytes as the codes have bits, least
// significant bit first. After a clear code and after the width grows the rest of the group
// is skipped, so a group never mixes two widths. Groups are reported as consumed only when the
// next one starts: while a group is being read, its bytes stay in the caller's input (or, when
// a block cut it short, in heldBytes), so no bit buffer has to survive a call.
//
// A step cycles through three phases: decode the pending code (find its string's length and
// first byte), write the string out (through the run-length rules for method 8) and make the
// entry it completes, read the next code. It pauses when the space runs out (Emitting,
// CodeRead) or the input ends inside a group (Holding). Where input and space are
// plentiful a fast loop does the same work without the pauses.
//
// The string being written is not kept: each call walks the bytes it still owes from the table
// again, which stays as it is until the string is out. Besides its prefix and last byte, every
// entry notes its length (up to 63) and its skip link, the entry two bytes shorter, so that the
// fast loop walks a string two bytes per step and a short one in a fixed number of steps.
//
// Damaged data: a code that names neither a known entry nor the one about to be made ends the
// member, and so does a chain of prefix links longer than any well-formed string (circular, or
// through stale entries). Links are codes read from the data, at most 13 bits wide, so none
// leads outside the tables. Such a code may be followed by prefix links to entries made later;
// the resumable loop follows prefix links one by one, which gives the string as the entries
// stand at the time, and the fast loop stays off until the next clear. Init gives every value a
// fixed start, so damaged data always expands the same way.
#include "decoders/lzw.h"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>

#include "decoders/byte_copy.h"
#include "decoders/decode_step.h"
#include "decoders/fast_loops.h"
#include "decoders/lzw_state.h"
#include "decoders/run_length_rules.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace zeb {
namespace {

constexpr uint16_t kCodeMask = kLzwTableSize - 1;
constexpr uint16_t kFirstMaxCode = (1u << kLzwFirstWidth) - 1;
// A group of n bytes ends when fewer than two bytes are left: one byte holds no code.
constexpr uint16_t kShortestGroup = 2;
static_assert(kShortestGroup * 8 >= kLzwLargestWidth, "a short group holds at least one code");
// A walk of prefix links that reaches this many bytes before a literal is circular or runs
// through stale entries: well-formed data names at most one byte per entry above the clear
// code, its literal and the repeated byte of a code equal to nextCode.
constexpr uint16_t kLongestWalk = kLzwTableSize;
static_assert((kLzwTableSize - kLzwClearCode - 1) + 1 + 1 <= kLongestWalk,
              "every well-formed string must be walkable");
static_assert(kLongestWalk <= UINT16_MAX, "string lengths must fit 16 bits");

LzwState& StateIn(DecoderState* block) {
    return *std::launder(reinterpret_cast<LzwState*>(block->bytes));
}

// The Windows stub is at its goal, and its file grows in 512-byte steps: it walks every long
// string but the one a code naming the entry it makes repeats, and leaves a long string that
// does not fit to the resumable loop.
#ifndef _WIN32
#define ZEB_LZW_LONG_SHORTCUTS 1
#endif

// Where the fast loops write most strings, the resumable path's writing is compiled as rarely
// run, out of line and for size (192 bytes of the x86-64 stub); the programs without fast loops
// (DOS) or at their goal (Windows) keep it as it was.
#if defined(ZEB_WITHOUT_FAST_LOOPS) || defined(_WIN32)
#define ZEB_LZW_RESUMABLE inline
#else
#define ZEB_LZW_RESUMABLE [[gnu::cold]]
#endif

#ifdef ZEB_LZW_LONG_SHORTCUTS
// Pause: the fast loop left the pending code to the next call, whose space may hold its string.
enum class Phase { Decode, Write, Read, Pause };
#else
enum class Phase { Decode, Write, Read };
#endif
enum class Decoded { String, Clear, Undecodable };
enum class Fetched { Code, End, Hold };

// The word of an entry (code 256 or above).
inline uint32_t EntryWord(const LzwState& s, unsigned code) {
    return s.entries[code - kLzwClearCode];
}

// The word of the entry that extends the string of `previous` by one byte: its prefix is
// `previous`, its skip link the prefix of `previous`, its length one more. A literal has no
// byte before it.
inline uint32_t WordExtending(const LzwState& s, unsigned previous) {
    uint32_t skip = kLzwNoByte;
    uint32_t length = 2;
    if (previous >= kLzwClearCode) {
        const uint32_t word = EntryWord(s, previous);
        const uint32_t before = word >> kLzwLengthShift;
        skip = word & kLzwLinkMask;
        length = before != 0 && before < kLzwLongestNoted ? before + 1 : 0;
    }
    return previous | skip << kLzwSkipShift | length << kLzwLengthShift;
}

// Adds the entry that the string just written completes, and widens the codes once nextCode
// passes maxCode; the rest of the group is then skipped.
void AddEntry(LzwState& s) {
    if (s.nextCode >= s.tableLimit) return;  // full: decode against the table until a clear
    const unsigned previous = static_cast<uint16_t>(s.previousCode) & kCodeMask;
    s.entries[s.nextCode - kLzwClearCode] = WordExtending(s, previous);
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

// The string is out: its entry is made, and its code is the one new entries extend.
void FinishString(LzwState& s) {
    AddEntry(s);
    s.previousCode = s.pendingCode;
}

// Whether decoding `code` names an entry that is not made by it: damaged data.
bool NamesUnmadeEntry(const LzwState& s, uint16_t code) {
    return code > s.nextCode || (code == s.nextCode && s.nextCode >= s.tableLimit);
}

// Decodes pendingCode: the string to write, its length and its first byte.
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
    const uint16_t nextCode = static_cast<uint16_t>(s.nextCode);
    uint16_t length = 0;
    s.stringExtra = 0;
    if (code >= nextCode) {
        if (NamesUnmadeEntry(s, code)) s.forwardLinks = 1;
        // The entry about to be made: the previous string and its own first byte.
        s.stringExtra = 1;
        s.extraByte = static_cast<uint8_t>(s.firstByte);
        length = 1;
        code = static_cast<uint16_t>(s.previousCode) & kCodeMask;
        if (code >= nextCode) return Decoded::Undecodable;
    }
    s.stringCode = code;
    while (code > kLzwClearCode - 1) {
        if (length == kLongestWalk - 1) return Decoded::Undecodable;  // leave room for the literal
        ++length;
        code = static_cast<uint16_t>(EntryWord(s, code) & kLzwLinkMask);
    }
    s.firstByte = code;
    s.stringLength = static_cast<uint16_t>(length + 1);
    s.stringWritten = 0;
    s.checkpointSpacing = 0;
    return Decoded::String;
}

// Notes the checkpoints of the string being written: one walk of its prefix links.
void NoteCheckpoints(LzwState& s) {
    const unsigned length = s.stringLength - s.stringExtra;  // the string of stringCode
    const unsigned spacing = (length + kLzwCheckpoints - 1) / kLzwCheckpoints;
    unsigned code = s.stringCode;
    for (unsigned position = length - 1;; --position) {
        if (position % spacing == spacing - 1) s.checkpoints[position / spacing] = code;
        if (position == 0) break;
        code = EntryWord(s, code) & kLzwLinkMask;
    }
    s.checkpointSpacing = static_cast<uint16_t>(spacing);
}

// Puts the `count` bytes of the string being written from its byte `from` on at `to`, walking
// its prefix links from the end.
void WalkString(const LzwState& s, unsigned from, unsigned count, uint8_t* to) {
    const unsigned end = from + count;
    unsigned position = s.stringLength - 1u;
    if (s.stringExtra != 0) {
        if (position < end) to[position - from] = static_cast<uint8_t>(s.extraByte);
        if (position == from) return;
        --position;
    }
    unsigned code = s.stringCode;
    if (const unsigned spacing = s.checkpointSpacing; spacing != 0) {
        // The first checkpoint at or above the last byte wanted.
        const unsigned j = (end - 1) / spacing;
        const unsigned at = (j + 1) * spacing - 1;
        if (at < position) {
            code = s.checkpoints[j];
            position = at;
        }
    }
    for (;;) {
        if (position < end) {
            to[position - from] = s.suffixTable[code];
            if (position == from) return;
        }
        --position;
        code = EntryWord(s, code) & kLzwLinkMask;
    }
}

// Strings longer than this get checkpoints when a call cannot write them whole.
constexpr uint16_t kCheckpointedLength = 2 * kLzwCheckpoints;

// Writes the string's bytes still owed until it is out or the space is used up. Method 8
// passes every byte through the run-length rules, copies owed from an earlier call first; the
// bytes are walked into the end of the space and read from there, and a repeat may only fill
// the space up to the next byte still to read.
ZEB_LZW_RESUMABLE void WriteString(LzwState& s, uint8_t*& out, uint16_t& space) {
    if (s.checkpointSpacing == 0 && s.stringLength > kCheckpointedLength &&
        s.stringLength - s.stringWritten > space) {
        NoteCheckpoints(s);
    }
    if (s.runLength == 0) {
        const uint16_t owed = static_cast<uint16_t>(s.stringLength - s.stringWritten);
        const uint16_t count = owed < space ? owed : space;
        if (count != 0) WalkString(s, s.stringWritten, count, out);
        out += count;
        space = static_cast<uint16_t>(space - count);
        s.stringWritten = static_cast<uint16_t>(s.stringWritten + count);
        return;
    }
    for (;;) {
        if (s.repeatLeft != 0) {
            const uint16_t written = RunLengthDeliverOwed(s.repeatByte, s.repeatLeft, out, space);
            out += written;
            space = static_cast<uint16_t>(space - written);
        }
        if (s.repeatLeft != 0 || s.stringWritten == s.stringLength || space == 0) return;
        const uint16_t owed = static_cast<uint16_t>(s.stringLength - s.stringWritten);
        const uint16_t count = owed < space ? owed : space;
        uint8_t* const fetched = out + (space - count);
        WalkString(s, s.stringWritten, count, fetched);
        uint16_t taken = 0;
        while (taken != count && s.repeatLeft == 0 && space != 0) {
            const uint8_t b = fetched[taken++];
            const auto room = static_cast<uint16_t>(fetched + taken - out);
            const uint16_t written =
                RunLengthTakeByte(b, s.markerSeen, s.repeatByte, s.repeatLeft, out, room);
            out += written;
            space = static_cast<uint16_t>(space - written);
        }
        s.stringWritten = static_cast<uint16_t>(s.stringWritten + taken);
    }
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
// held), only while no link points forward, and writes whole strings while they fit; at any
// edge it stores the counters and hands over at the phase where the resumable loop goes on, in
// a state that loop could have left.
//
// A string of up to kFixedBytes bytes is walked in kFixedSteps steps whatever its length, two
// bytes a step along the skip links, gathered in a register last byte first and stored in
// order with one wide store: no branch depends on the length, so successive codes overlap in
// the processor. Where a step runs past the string's first byte its loads go to entry 256 and
// the bytes fall outside the length. Longer strings walk the skip links into the output.
// Method 8 writes a string without the marker, met with no count due, whole; others go through
// the run-length rules byte by byte.

// Entered only with room for the next group beyond the current one, and with space for more
// than a short string, so that a turn rarely ends at once.
constexpr uint16_t kFastMinInput = 2 * kLzwLargestGroup;
constexpr uint16_t kFastMinSpace = 256;
static_assert(kFastMinSpace <= kMaxStepSpace, "the driver must be able to offer that space");
// A code read with one 64-bit load spans at most shift 7 + 13 bits.
static_assert(7 + kLzwLargestWidth <= 64, "a code must fit one load");

// Four steps (eight bytes) while the strings of late average more than kLongAverage bytes,
// else two: a string beyond them takes the longer walk, whose length-dependent branch the
// processor mispredicts, while steps past a string's start cost time for nothing.
constexpr unsigned kLongSteps = 4;
constexpr unsigned kShortSteps = 2;
static_assert(2 * kLongSteps <= 8, "a short string must fit one register");
// In halves of a byte per code: 3.5 bytes.
constexpr unsigned kLongAverageHalves = 7;
// Turns with fewer codes keep the choice as it is.
constexpr unsigned kFewestCodesToChoose = 64;
// A turn starts only with room for the widest store of a short string; a longer one that does
// not fit is left to the resumable loop, which writes what fits of it.
constexpr unsigned kTurnRoom = 8;
static_assert(kTurnRoom >= 8 && kTurnRoom < kFastMinSpace, "a turn must fit the space");

// Entry words by code, read from the decoder block: a code below 256 has no entry, and its
// "word" is four bytes of the suffix table, which lies just before the entries. A step of the
// fixed walk past a string's first byte reads such a word, or entry 256's, and the length then
// drops what it gives; its links are 13 bits, so the next step stays within the block too.
static_assert(offsetof(LzwState, entries) >= 4u * kLzwClearCode,
              "the words of the literals must lie within the block");
static_assert(offsetof(LzwState, entries) - offsetof(LzwState, suffixTable) >= 4u * kLzwClearCode,
              "the words of the literals must lie in the suffix table");

inline uint32_t WordOf(const uint8_t* words, std::size_t code) {
    uint32_t word;
    std::memcpy(&word, words + 4 * code, sizeof word);
    return word;
}

// The length of the string of entry `code` and its first byte, walked along the skip links;
// 0 if the walk does not end (which a table without forward links rules out).
inline unsigned WalkedLength(const uint8_t* words, std::size_t code, unsigned& firstByte) {
    unsigned length = 0;
    std::size_t last = code;
    while (code > kLzwClearCode) {
        if (length >= kLongestWalk) return 0;
        length += 2;
        last = code;
        code = WordOf(words, code) >> kLzwSkipShift & kLzwLinkMask;
    }
    if (code < kLzwClearCode) {
        firstByte = static_cast<unsigned>(code);
        return length + 1;
    }
    firstByte = WordOf(words, last) & kLzwLinkMask;
    return length;
}

// Puts the string of entry `code`, `length` bytes, at `to`, two bytes a step from the end.
inline void PutWalked(const uint8_t* words, const uint8_t* suffixes, std::size_t code,
                      unsigned length, uint8_t* to) {
    for (unsigned position = length; position >= 2; position -= 2) {
        const uint32_t word = WordOf(words, code);
        to[position - 1] = suffixes[code];
        to[position - 2] = suffixes[word & kLzwLinkMask];
        code = word >> kLzwSkipShift & kLzwLinkMask;
    }
    if (length % 2 != 0) to[0] = static_cast<uint8_t>(code);
}

// The bytes of a string of up to 2 * kSteps bytes, last byte lowest, walked in kSteps steps
// from `code` (whose word is `word`) along the skip links whatever the length: byte i is the
// string's byte length - 1 - i, and bytes beyond its start are whatever the steps past it met.
template <unsigned kStep, unsigned kSteps>
[[gnu::always_inline]] inline void GatherSteps(const uint8_t* words, const uint8_t* suffixes,
                                               std::size_t link, uint64_t& reversed) {
    // One step a function, so that the steps are laid out one after the other, with a fixed
    // shift each, whatever the compiler's rules for unrolling loops.
    if constexpr (kStep < kSteps) {
        const uint32_t linked = WordOf(words, link);
        reversed |= (uint64_t{suffixes[link]} | uint64_t{suffixes[linked & kLzwLinkMask]} << 8)
                    << (16 * kStep);
        GatherSteps<kStep + 1, kSteps>(words, suffixes, linked >> kLzwSkipShift & kLzwLinkMask,
                                       reversed);
    }
}

template <unsigned kSteps>
inline uint64_t GatherReversed(const uint8_t* words, const uint8_t* suffixes, std::size_t code,
                               uint32_t word) {
    uint64_t reversed = suffixes[code] | uint64_t{suffixes[word & kLzwLinkMask]} << 8;
    GatherSteps<1, kSteps>(words, suffixes, word >> kLzwSkipShift & kLzwLinkMask, reversed);
    return reversed;
}

#ifdef ZEB_LZW_LONG_SHORTCUTS
// The codes that the walks of long strings met in one call, by code: each names the start of
// the string walked, so a later long code among them is copied from the output. In long runs
// of one byte every shorter run string of that byte lies at the start of the last long one.
// It serves the one call that fills it, as the output before the call may be gone: a call's
// fast loop starts it afresh (clearing the slots only after a call that walked).
struct WalkedCodes {
    static constexpr unsigned kSlots = 1024;
    // Method 9's walked strings are 64 bytes or more of the output, and a call offers at most
    // kMaxStepSpace; and one walk that fails.
    static constexpr unsigned kWalks = kMaxStepSpace / 64 + 1;
    static constexpr unsigned kDistanceShift = 13;
    static constexpr unsigned kDistanceBits = 12;
    static constexpr unsigned kWalkShift = kDistanceShift + kDistanceBits;
    // A code met, its distance from the end of the string walked and that walk's number; 0: none.
    uint32_t slot[kSlots];
    const uint8_t* start[kWalks];
    uint16_t length[kWalks];
    unsigned walks;
    const uint8_t* callStart;  // where the fast loops' output of the call begins
    bool recall;               // method 9: the output is the strings as decoded
};
static_assert(WalkedCodes::kWalks < 1u << (32 - WalkedCodes::kWalkShift), "walk numbers fit");
static_assert(kMaxStepSpace <= 1u << WalkedCodes::kDistanceBits, "distances fit");
static_assert(WalkedCodes::kDistanceShift >= kLzwLargestWidth, "codes fit");
// One a thread where there are several (the tool expands members in threads of their own).
#ifdef ZEB_ONE_THREAD
WalkedCodes gWalked;
#else
thread_local WalkedCodes gWalked;
#endif
#endif

// Walks the string of entry `code` into `to` last byte first, two bytes a step along the skip
// links, then turns it round: one walk for a string whose length the table does not note.
// Notes the codes met in gWalked. Returns the length, or 0 if the string does not fit before
// `end`.
inline unsigned PutWalkedReversed(const uint8_t* words, const uint8_t* suffixes, std::size_t code,
                                  uint8_t* to, const uint8_t* end) {
    uint8_t* at = to;
    const uint8_t* const lastPair = end - 2;  // the last place a step's two bytes fit
#ifdef ZEB_LZW_LONG_SHORTCUTS
    WalkedCodes& walked = gWalked;
    const unsigned walk = walked.walks++;  // a walk that fails ends the turn: none looks it up
    uint32_t met = walk << WalkedCodes::kWalkShift;
#endif
    while (code > kLzwClearCode) {
        if (at > lastPair) return 0;
        const uint32_t word = WordOf(words, code);
#ifdef ZEB_LZW_LONG_SHORTCUTS
        walked.slot[code % WalkedCodes::kSlots] = static_cast<uint32_t>(code) | met;
        met += 2u << WalkedCodes::kDistanceShift;
#endif
        at[0] = suffixes[code];
        at[1] = suffixes[word & kLzwLinkMask];
        at += 2;
        code = word >> kLzwSkipShift & kLzwLinkMask;
    }
    if (code < kLzwClearCode) {
        if (at == end) return 0;
        *at++ = static_cast<uint8_t>(code);
    }
    uint8_t* first = to;
    for (uint8_t* last = at; last - first >= 2;) {
        if (last - first >= 16) {
            const uint64_t low = LoadLittle64(first);
            const uint64_t high = LoadLittle64(last - 8);
            StoreLittle64(first, __builtin_bswap64(high));
            StoreLittle64(last - 8, __builtin_bswap64(low));
            first += 8;
            last -= 8;
        } else {
            const uint8_t b = *first;
            *first++ = *--last;
            *last = b;
        }
    }
    const auto length = static_cast<unsigned>(at - to);
#ifdef ZEB_LZW_LONG_SHORTCUTS
    // Method 8's strings may give less output than their length; it looks up none of them.
    if (walk < WalkedCodes::kWalks) {
        walked.start[walk] = to;
        walked.length[walk] = static_cast<uint16_t>(length);
    }
#endif
    return length;
}

// Copies `length` bytes in chunks of 16 from `from` to `to` a distance of 16 or more further
// on: each chunk is read before it is written, and the bytes it needs are never among those
// written before it. Writes up to 15 bytes beyond the length.
constexpr unsigned kChunk = 16;
inline void CopyChunks(uint8_t* to, const uint8_t* from, unsigned length) {
    for (unsigned done = 0; done < length; done += kChunk) {
        uint64_t low, high;
        std::memcpy(&low, from + done, 8);
        std::memcpy(&high, from + done + 8, 8);
        std::memcpy(to + done, &low, 8);
        std::memcpy(to + done + 8, &high, 8);
    }
}

// Takes the `length` bytes at `from`, the end of the space, through the run-length rules into
// the output while what each byte gives fits before the next byte still to read. Returns the
// bytes taken; the rules' state stays as it was before the first byte not taken. Its own copy
// of RunLengthTakeByte's loop: this one never leaves copies owed, so it checks the fit of a
// whole repeat first. The state is kept in locals, which the output's stores cannot alias.
[[gnu::noinline]] unsigned TakeThroughRunLength(const uint8_t* from, unsigned length,
                                                unsigned& markerSeenAt, uint8_t& repeatByteAt,
                                                uint8_t*& outNextAt) {
    unsigned markerSeen = markerSeenAt;
    uint8_t repeatByte = repeatByteAt;
    uint8_t* outNext = outNextAt;
    unsigned taken = 0;
    for (; taken != length; ++taken) {
        const uint8_t b = from[taken];
        const std::ptrdiff_t room = from + taken + 1 - outNext;
        if (markerSeen != 0) {
            const unsigned gives = BytesAfterMarker(b);
            if (room < static_cast<std::ptrdiff_t>(gives)) break;
            markerSeen = 0;
            if (CountIsMarker(b)) {
                *outNext++ = kRunMarker;
            } else {
                std::memset(outNext, repeatByte, gives);
                outNext += gives;
            }
        } else if (b == kRunMarker) {
            markerSeen = 1;
        } else {
            if (room < 1) break;
            *outNext++ = b;
            repeatByte = b;
        }
    }
    markerSeenAt = markerSeen;
    repeatByteAt = repeatByte;
    outNextAt = outNext;
    return taken;
}

// Whether a string of up to eight bytes, its bytes above the string 0, holds the marker. On
// x86-64 compared in a vector register, which leaves the loop's general registers alone.
inline bool HoldsMarker(uint64_t bytes) {
#if defined(__x86_64__)
    const __m128i marker = _mm_set1_epi8(static_cast<char>(kRunMarker));
    return _mm_movemask_epi8(
               _mm_cmpeq_epi8(_mm_cvtsi64_si128(static_cast<long long>(bytes)), marker)) != 0;
#else
    return HasByte(bytes, kRunMarker);
#endif
}

// Takes a short string (its `length` bytes in `bytes`, first lowest, the bytes above it 0)
// through the run-length rules as TakeThroughRunLength does, from the end of the space, where
// it is stored (the room holds the widest store). On x86-64 a string with one marker, or none
// with a count due, goes out in registers when the space has room for 32 bytes more and the repeat
// is of up to 16 copies: the literals before the marker, the repeat and the literals after it, each
// one store. Out of line, as strings holding the marker are few.
[[gnu::noinline]] unsigned TakeShortThroughRunLength(uint64_t bytes, unsigned length,
                                                     unsigned& markerSeen, uint8_t& repeatByte,
                                                     uint8_t*& outNext, uint8_t* outEnd) {
#if defined(__x86_64__)
    // With a count due, the string as if the marker stood before it. Computed without
    // branches on the string's shape, which varies from string to string, as below.
    const unsigned due = markerSeen != 0 ? 1 : 0;
    const uint64_t marked = bytes << (8 * due) | (kRunMarker & (0u - due));
    const unsigned markedLength = length + due;
    const __m128i marker = _mm_set1_epi8(static_cast<char>(kRunMarker));
    const auto markers = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_cvtsi64_si128(static_cast<long long>(marked)), marker)));
    const auto at = static_cast<unsigned>(__builtin_ctz(markers | 0x80));
    const unsigned after = markedLength - 1 - at;  // 0: the count is due in the next string
    const auto count = static_cast<uint8_t>(marked >> (8 * at) >> 8);
    const unsigned some = 0u - (after != 0 ? 1u : 0u);  // all ones unless the count is due
    const unsigned copies = BytesAfterMarker(count) & some;
    if (markedLength <= 8 && markers != 0 && (markers & (markers - 1)) == 0 && copies <= 16 &&
        outEnd - outNext >= 32) {
        // Byte i + 1 of `behind` is byte i of the string, byte 0 the repeat byte before it.
        const uint64_t behind = marked << 8 | repeatByte;
        const auto repeat = static_cast<uint8_t>(behind >> (8 * at));
        const unsigned rest = after - (some & 1);
        // The repeat byte after the string: its last literal, or the one before the marker.
        const auto lastByte = static_cast<uint8_t>(marked >> (8 * markedLength - 8));
        uint8_t* out = outNext;
        StoreLittle64(out, marked);
        out += at;
        const uint8_t fill = CountIsMarker(count) ? kRunMarker : repeat;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_set1_epi8(static_cast<char>(fill)));
        out += copies;
        StoreLittle64(out, marked >> (8 * at) >> 16);
        outNext = out + rest;
        markerSeen = after == 0 ? 1 : 0;
        const auto lastTaken = static_cast<uint8_t>(0u - (rest != 0 ? 1u : 0u));
        repeatByte = static_cast<uint8_t>(repeat ^ ((repeat ^ lastByte) & lastTaken));
        return length;
    }
#endif
    StoreLittle64(outEnd - 8, bytes << (64 - 8 * length));
    return TakeThroughRunLength(outEnd - length, length, markerSeen, repeatByte, outNext);
}

enum class LongString { Written, DoesNotFit, Endless, Later };

// The long string written whole last in this call, as decoded: where it ends and its length.
struct LastLong {
    const uint8_t* end = nullptr;
    unsigned length = 0;
};

#ifdef ZEB_LZW_LONG_SHORTCUTS
// Copies the string of the long entry `code` from the output when a walk of this call met it
// or its prefix; sets `length`. Whether it did.
inline bool CopyWalked(const uint8_t* words, const uint8_t* suffixes, std::size_t code,
                       uint8_t* out, const uint8_t* outEnd, unsigned& length) {
    const WalkedCodes& walked = gWalked;
    std::size_t met = code;
    uint32_t entry = walked.slot[met % WalkedCodes::kSlots];
    if ((entry & kLzwLinkMask) != met) {
        met = WordOf(words, code) & kLzwLinkMask;  // an entry too: the string is long
        entry = walked.slot[met % WalkedCodes::kSlots];
        if ((entry & kLzwLinkMask) != met) return false;
    }
    const unsigned walk = entry >> WalkedCodes::kWalkShift;
    const unsigned kept = walked.length[walk] - (entry >> WalkedCodes::kDistanceShift &
                                                 ((1u << WalkedCodes::kDistanceBits) - 1));
    if (outEnd - out < static_cast<std::ptrdiff_t>(kept + 1 + kChunk)) return false;
    CopyChunks(out, walked.start[walk], kept);
    out[kept] = suffixes[code];
    length = kept + (met != code ? 1 : 0);
    return true;
}
#endif

// Puts a string longer than the fixed walks at `out`: `length` is its noted length, or 0 when
// the table does not note it, and becomes the length; `firstByte` is the previous string's
// first byte and becomes this one's. A code naming the entry it makes (`namesNext`) is the
// string just written and its first byte again: copied from the output when that string was
// `last` and lies just before. For method 9 a string whose length the table does not note is
// copied from the output when a walk of this call met its code or its prefix. A string that
// does not fit before `outEnd` is left to the next call when the call has written something
// (so it does not end empty-handed), untouched, or else to the resumable loop, with its length
// and first byte.
// Shared by the fast loops, out of line: long strings are rare enough that the call costs
// nothing, and the code is there once.
#ifdef ZEB_LZW_LONG_SHORTCUTS
[[gnu::noinline]] LongString PutLongString(const uint8_t* words, const uint8_t* suffixes,
                                           std::size_t code, bool namesNext, uint8_t* out,
                                           const uint8_t* outEnd, unsigned& length,
                                           unsigned& firstByte, const LastLong& last) {
    const WalkedCodes& walked = gWalked;
    const bool mayWait = out != walked.callStart;
    const bool copies =
        last.length >= kChunk && outEnd - out >= static_cast<std::ptrdiff_t>(last.length + kChunk);
    if (copies && namesNext && out == last.end) {
        CopyChunks(out, out - last.length, last.length);
        out[last.length] = static_cast<uint8_t>(firstByte);
        length = last.length + 1;
    } else if (walked.recall && length == 0 &&
               CopyWalked(words, suffixes, code, out, outEnd, length)) {
    } else {
#else
[[gnu::noinline]] LongString PutLongString(const uint8_t* words, const uint8_t* suffixes,
                                           std::size_t code, bool namesNext, uint8_t* out,
                                           const uint8_t* outEnd, unsigned& length,
                                           unsigned& firstByte, const uint8_t* longEnd,
                                           unsigned longLength) {
    constexpr bool mayWait = false;
    if (namesNext && out == longEnd && longLength >= kChunk &&
        outEnd - out >= static_cast<std::ptrdiff_t>(longLength + kChunk)) {
        CopyChunks(out, out - longLength, longLength);
        out[longLength] = static_cast<uint8_t>(firstByte);
        length = longLength + 1;
    } else {
#endif
        if (length != 0 && static_cast<std::ptrdiff_t>(length) <= outEnd - out) {
            PutWalked(words, suffixes, code, length, out);
        } else {
            length = length != 0 ? 0 : PutWalkedReversed(words, suffixes, code, out, outEnd);
            if (length == 0) {
                if (mayWait) return LongString::Later;
                length = WalkedLength(words, code, firstByte);
                return length == 0 ? LongString::Endless : LongString::DoesNotFit;
            }
        }
    }
    firstByte = out[0];
    return LongString::Written;
}

// Below this nextCode, making an entry neither fills the table nor widens the codes.
inline std::size_t QuietBelow(const LzwState& s) {
    return static_cast<uint16_t>(s.maxCode < s.tableLimit ? s.maxCode : s.tableLimit);
}

// Expects phase Decode: a code pending, no string owed and no copies owed. Returns the phase
// at which the resumable loop goes on: Decode (the space is used up, or the pending code is a
// clear or names an entry not yet made, which the resumable loop deals with), Write (a string
// did not fit), Read (the next group is not whole in the input) or Pause (a long string that
// does not fit waits for the next call, to be written there whole, not cut in two by the
// resumable loop, which walks it one byte a step).
//
// Codes are read with one 8-byte load: the group read at entry lies in heldBytes, which has
// room for that, or in the input, which holds more than eight bytes after it (see
// kFastMinInput); a group the loop starts must have eight bytes after it.
//
// `full`: the table is full, as streams that never clear keep it for all but their first few
// thousand codes. Every code then names a made entry or a literal (codes have the table's
// largest width), no entry is made and the width stays, so the entry made ahead, its word and
// the tests of nextCode are skipped. The x86-64 stub has the room for a copy of the loop for
// each (8% fewer instructions than branches the same for the whole turn, for 1.3 KB); the
// others, with less room, take the branches. The growing turn hands over at the code after the
// one that fills the table, returning at Decode, and a full turn goes on.
#if defined(__x86_64__)
#define ZEB_LZW_LOOP [[gnu::always_inline]] inline
#else
#define ZEB_LZW_LOOP [[gnu::noinline]]
#endif
ZEB_LZW_LOOP Phase DecodeFastLoop(LzwState& s, uint8_t* block, uint16_t& avail, uint8_t*& out,
                                  uint16_t& space, const bool full) {
    const bool runLength = s.runLength != 0;
    // The same for the whole turn, so the branch on it is always foreseen; one loop for both
    // keeps the program small.
    const bool longWalks = s.longWalks != 0;
    const unsigned fixedBytes = 2 * (longWalks ? kLongSteps : kShortSteps);
    uint8_t* const words = block + offsetof(LzwState, entries) - 4 * kLzwClearCode;
    uint8_t* const suffixes = block + offsetof(LzwState, suffixTable);
    assert(avail >= kFastMinInput && s.groupLength <= avail);
    assert(space >= kFastMinSpace && space <= kMaxStepSpace);
    assert(s.stringWritten == s.stringLength && s.repeatLeft == 0 && s.forwardLinks == 0);
    assert(s.codeWidth >= kLzwFirstWidth && s.codeWidth <= kLzwLargestWidth);

    std::size_t code = static_cast<uint16_t>(s.pendingCode);
    unsigned firstByte = s.firstByte & 0xFF;
    std::size_t nextCode = static_cast<uint16_t>(s.nextCode);
    unsigned width = static_cast<uint16_t>(s.codeWidth);
    unsigned codeMask = (1u << width) - 1;
    std::size_t quiet = QuietBelow(s);
    int groupBitLimit = s.groupBitLimit;
    int bitPosition = s.bitPosition;
    const uint8_t* readPosition = s.readPosition;
    // Bytes of the input after the current group; those of the group are not yet consumed.
    const uint8_t* const inEnd = s.nextGroup + (avail - s.groupLength);
    unsigned markerSeen = s.markerSeen;
    auto repeatByte = static_cast<uint8_t>(s.repeatByte);
    // The entry that the next code makes; its low bits are the previous code.
    uint32_t nextWord = WordExtending(s, static_cast<uint16_t>(s.previousCode) & kCodeMask);
    // The full loop's previous code; the growing loop keeps it in nextWord's low bits.
    std::size_t previousCode = static_cast<uint16_t>(s.previousCode) & kCodeMask;
    if (full) assert(nextCode == static_cast<uint16_t>(s.tableLimit) && code < nextCode);

    uint8_t* outNext = out;
    uint8_t* const outEnd = out + space;
    // Method 8: every byte from here on was written whole, so the last is the repeat byte.
    const uint8_t* plainFrom = outNext;
    Phase resume = Phase::Decode;
    unsigned owedFrom = 0;  // for Write: the bytes of the string already taken
    unsigned length = 0;
    unsigned codes = 0;
    // The long string written last, whole, as decoded: where it ends and its length.
    LastLong last;

    for (;;) {
        ++codes;
        // Decode: leave clear codes and codes naming unmade entries to the resumable loop.
        if (!full) {
            if (code >= nextCode) [[unlikely]] {
                if (code != nextCode || nextCode >= static_cast<uint16_t>(s.tableLimit)) break;
            }
        }
        if (code == kLzwClearCode) [[unlikely]] {
            break;
        }
        if (!full) {
            // The entry this code makes, made ahead with the previous string's first byte: a
            // code naming it walks it as it is, and that byte is its own first byte then.
            std::memcpy(words + 4 * nextCode, &nextWord, sizeof nextWord);
            suffixes[nextCode] = static_cast<uint8_t>(firstByte);
        }
        const uint32_t word = WordOf(words, code);
        // All ones for an entry, 0 for a literal, whose word is not its own: literals and
        // entries mix unpredictably, so they are told apart without a branch.
        const uint32_t entryMask = 0u - static_cast<uint32_t>(code > kLzwClearCode);
        length = (word >> kLzwLengthShift & entryMask) | (1u & ~entryMask);
        uint64_t value = 0;
        bool whole = true;
        bool walkedOut = false;  // the string is in the output, not in `value`
        uint32_t madeWord;
        if (length - 1 < fixedBytes) [[likely]] {
            const uint64_t reversed =
                longWalks ? GatherReversed<kLongSteps>(words, suffixes, code, word)
                          : GatherReversed<kShortSteps>(words, suffixes, code, word);
            // In order, first byte lowest; the bytes above the string are 0, not the marker.
            value = __builtin_bswap64(reversed) >> (64 - 8 * length);
            firstByte = static_cast<uint8_t>(value);
            if (runLength) whole = markerSeen == 0 && !HoldsMarker(value);
            if (whole) StoreLittle64(outNext, value);
            madeWord = ((word & kLzwLinkMask & entryMask) | (kLzwNoByte & ~entryMask))
                           << kLzwSkipShift |
                       (length + 1) << kLzwLengthShift;
        } else {
#ifdef ZEB_LZW_LONG_SHORTCUTS
            const LongString put = PutLongString(words, suffixes, code, !full && code == nextCode,
                                                 outNext, outEnd, length, firstByte, last);
#else
            const LongString put =
                PutLongString(words, suffixes, code, !full && code == nextCode, outNext, outEnd,
                              length, firstByte, last.end, last.length);
#endif
            // A walk that does not end (which a table without forward links rules out) is left
            // to the resumable loop, which ends the member; a string that does not fit, too.
            if (put != LongString::Written) [[unlikely]] {
                if (put == LongString::Endless) break;
#ifdef ZEB_LZW_LONG_SHORTCUTS
                if (put == LongString::Later) {
                    resume = Phase::Pause;
                    break;
                }
#endif
                if (!full) suffixes[nextCode] = static_cast<uint8_t>(firstByte);
                resume = Phase::Write;
                break;
            }
            if (runLength) {
                whole = markerSeen == 0 && FindByte(outNext, length, kRunMarker) == length;
            }
            madeWord = (word & kLzwLinkMask) << kLzwSkipShift |
                       (length < kLzwLongestNoted ? length + 1 : 0) << kLzwLengthShift;
            walkedOut = true;
            if (whole) {
                last.end = outNext + length;
                last.length = length;
            }
        }
        if (!full) suffixes[nextCode] = static_cast<uint8_t>(firstByte);
        if (whole) {
            outNext += length;
        } else {
            // Method 8, through the run-length rules from the end of the space: a short string
            // stored there from the register (the room holds the widest store), a long one
            // moved there from where it was walked.
            if (outNext != plainFrom) repeatByte = outNext[-1];
            unsigned taken;
            if (!walkedOut) {
                taken = TakeShortThroughRunLength(value, length, markerSeen, repeatByte, outNext,
                                                  outEnd);
            } else {
                uint8_t* const from = outEnd - length;
                std::memmove(from, outNext, length);
                taken = TakeThroughRunLength(from, length, markerSeen, repeatByte, outNext);
            }
            plainFrom = outNext;
            if (taken != length) {
                owedFrom = taken;
                resume = Phase::Write;
                break;
            }
        }
        bool filled = false;  // this code's entry filled the table
        if (full) {
            previousCode = code;
        } else {
            if (nextCode < quiet) [[likely]] {
                ++nextCode;
            } else if (nextCode < static_cast<uint16_t>(s.tableLimit)) {
                // nextCode has reached maxCode, which lies below the table's end: wider codes.
                ++nextCode;
                groupBitLimit = 0;
                ++width;
                codeMask = (1u << width) - 1;
                s.maxCode =
                    width == s.maxBits ? s.tableLimit : static_cast<int16_t>((1u << width) - 1);
                quiet = QuietBelow(s);
                filled = nextCode == static_cast<uint16_t>(s.tableLimit);
            }
            nextWord = static_cast<uint32_t>(code) | madeWord;
        }

        // Read: only from whole groups with eight bytes after them.
        if (bitPosition >= groupBitLimit) [[unlikely]] {
            const uint8_t* const group = s.nextGroup;
            if (inEnd - group < static_cast<std::ptrdiff_t>(width + 8)) {
                resume = Phase::Read;
                break;
            }
            readPosition = group;
            s.nextGroup = group + width;
            s.groupLength = static_cast<uint16_t>(width);
            bitPosition = 0;
            groupBitLimit = static_cast<int>(8 * width - width + 1);
        }
        const unsigned shift = static_cast<unsigned>(bitPosition) & 7;
        code = static_cast<std::size_t>(LoadLittle64(readPosition) >> shift) & codeMask;
        bitPosition += static_cast<int>(width);
        readPosition += (shift + width) >> 3;
        if (outEnd - outNext < static_cast<std::ptrdiff_t>(kTurnRoom)) break;
        if (!full && filled) [[unlikely]] {
            break;  // on with the full loop
        }
    }

    if (codes >= kFewestCodesToChoose) {
        const auto halves = static_cast<std::size_t>(outNext - out) * 2;
        s.longWalks = halves > std::size_t{kLongAverageHalves} * codes ? 1 : 0;
    }
    if (resume == Phase::Write) {
        // The string of `code`, not yet written whole; its entry is made once it is out.
        s.stringCode = static_cast<uint16_t>(code);
        s.stringLength = static_cast<uint16_t>(length);
        s.stringWritten = static_cast<uint16_t>(owedFrom);
        s.stringExtra = 0;
        s.checkpointSpacing = 0;
    }
    if (runLength && outNext != plainFrom) repeatByte = outNext[-1];
    s.pendingCode = static_cast<int16_t>(code);
    s.previousCode = static_cast<int16_t>(full ? previousCode : nextWord & kLzwLinkMask);
    s.firstByte = static_cast<uint16_t>(firstByte);
    s.nextCode = static_cast<int16_t>(nextCode);
    s.codeWidth = static_cast<int16_t>(width);
    s.groupBitLimit = static_cast<int16_t>(groupBitLimit);
    s.bitPosition = static_cast<int16_t>(bitPosition);
    s.readPosition = readPosition;
    s.markerSeen = static_cast<uint16_t>(markerSeen);
    s.repeatByte = repeatByte;
    avail = static_cast<uint16_t>(inEnd - s.nextGroup + s.groupLength);
    out = outNext;
    space = static_cast<uint16_t>(outEnd - outNext);
    return resume;
}

// Whether the table is full and its codes name only made entries and literals: a table of
// fewer than 9 bits, which damaged data can declare, is full from the start with wider codes.
inline bool FullTable(const LzwState& s) {
    return s.nextCode >= s.tableLimit && (1 << s.codeWidth) <= s.tableLimit;
}

// Stubs at their size goal keep the growing loop for every table: the full-table turns cost
// 0.5 to 0.8 KB.
#ifdef ZEB_DECODERS_FOR_SIZE
constexpr bool kFullTableLoop = false;
#else
constexpr bool kFullTableLoop = true;
#endif

[[gnu::noinline]] Phase DecodeGrowingTurns(LzwState& s, uint8_t* block, uint16_t& avail,
                                           uint8_t*& out, uint16_t& space) {
    return DecodeFastLoop(s, block, avail, out, space, false);
}
[[gnu::noinline]] Phase DecodeFullTurns(LzwState& s, uint8_t* block, uint16_t& avail, uint8_t*& out,
                                        uint16_t& space) {
    return DecodeFastLoop(s, block, avail, out, space, true);
}

Phase DecodeFast(LzwState& s, uint8_t* block, uint16_t& avail, uint8_t*& out, uint16_t& space) {
#ifdef ZEB_LZW_LONG_SHORTCUTS
    // The output before, and the table's meaning before a clear, may be gone.
    if (gWalked.walks != 0) {
        std::memset(gWalked.slot, 0, sizeof gWalked.slot);
        gWalked.walks = 0;
    }
    gWalked.callStart = out;
    gWalked.recall = s.runLength == 0;
#endif
    if (!kFullTableLoop) return DecodeGrowingTurns(s, block, avail, out, space);
    if (!FullTable(s)) {
        const Phase phase = DecodeGrowingTurns(s, block, avail, out, space);
        if (phase != Phase::Decode || !FullTable(s) || avail < kFastMinInput ||
            space < kFastMinSpace) {
            return phase;
        }
    }
    return DecodeFullTurns(s, block, avail, out, space);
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
#ifdef ZEB_LZW_LONG_SHORTCUTS
            case Phase::Pause:
                s.resumeState = LzwResumeState::CodeRead;
                return pause();
#endif
            case Phase::Decode:
                if (space == 0) {
                    if (avail == 0 && last != 0) return finish();
                    s.resumeState = LzwResumeState::CodeRead;
                    return pause();
                }
                if (fast && s.forwardLinks == 0 && avail >= kFastMinInput &&
                    space >= kFastMinSpace) {
                    phase = DecodeFast(s, block->bytes, avail, out, space);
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
                WriteString(s, out, space);
                if (s.repeatLeft != 0 || s.stringWritten != s.stringLength) {
                    s.resumeState = LzwResumeState::Emitting;
                    return pause();
                }
                FinishString(s);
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
