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
// While a whole code's worth of input and some space are at hand, a fast loop reads codes
// straight from the input, keeps the fields that change with every code in registers and
// writes each string that fits and holds no marker in whole; the bit states above only handle
// the edges of the input and the space. There are two loops: DecodeGrowing while the
// dictionary grows, which takes nearly all the codes of a small member and hands the few
// strings it does not write itself to the resumable path, expanded; and DecodeFull for the
// full dictionary, where the width is 13 and every entry is recycled, which takes nearly all
// the codes of a large member.
#include "decoders/recycled.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>

#include "decoders/byte_copy.h"
#include "decoders/fast_loops.h"
#include "decoders/recycled_state.h"
#include "decoders/run_length_rules.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define ZEB_RECYCLING_VECTORS 1
#endif

// The walk, and the recycling scan of the full loop, in line in each fast loop; calls in the
// stubs at their size goal.
#ifdef ZEB_DECODERS_FOR_SIZE
#define ZEB_FAST_INLINE [[gnu::noinline]]
#else
#define ZEB_FAST_INLINE [[gnu::always_inline]] inline
#endif

// Strings of up to sixteen bytes that hold the marker taken through the run-length rules from
// the registers; not in the stubs built for size, where they go through the stack as longer
// ones do.
#if !defined(ZEB_DECODERS_FOR_SIZE)
#define ZEB_RULES_FROM_REGISTERS 1
#endif

namespace zeb {

RecycledState& RecycledStateOf(DecoderState* block) {
    return *std::launder(reinterpret_cast<RecycledState*>(block->bytes));
}

namespace {

using Resume = RecycledResume;

// The fast loop keeps the next input bits in a 64-bit buffer and tops it up from an 8-byte
// load before every code: the top-up leaves at least 56 bits, more than the widest code with
// its flag bit.
constexpr unsigned kMaxCodeBits = 1 + kLastCodeWidth;
constexpr std::ptrdiff_t kLoadBytes = 8;
constexpr unsigned kBitsAfterTopUp = 56;
static_assert(kMaxCodeBits <= kBitsAfterTopUp);

// highestEntry at which codeWidth grows: 2^width, less the literals and the end code when
// unflagged. Unflagged form needs 376 codes and so comes at 9 bits at the earliest, which
// keeps the value positive; and as highestEntry stays below 2^13 - 256, width stays <= 13.
inline unsigned WidthLimit(unsigned width, unsigned flagged) {
    const unsigned power = 1u << width;
    return flagged ? power : power - kUnflaggedBias;
}

// The form that `count` dictionary codes among the latest ones ask for: 1 for the flagged.
inline unsigned FormOf(int count) {
    return count < kUnflaggedThreshold ? 1 : 0;
}

// A code read from a window of the input (its first bit lowest): its value and its length.
struct Code {
    int value;
    unsigned bits;
};

// With the width's mask worked out already.
inline Code ReadCode(uint32_t window, unsigned flagged, unsigned width, uint32_t mask) {
    if (!flagged) return {static_cast<int>(window & mask) - kUnflaggedBias, width};
    const int entryCode = static_cast<int>((window >> 1) & mask);
    const int literal = ~static_cast<int>((window >> 1) & 0xFF);
    // Without a branch: literals and entries come in no order a processor could foresee.
    const int entry = -static_cast<int>(window & 1);  // all ones for an entry
    return {literal ^ ((entryCode ^ literal) & entry),
            9 + ((width - 8) & static_cast<unsigned>(entry))};
}

// The same with the flagged form's choice written as a select, which GCC makes conditional
// moves of (the hint of an even chance asks for them): fewer instructions than the masks
// above in the growing loop.
inline Code ReadCodeBySelect(uint32_t window, unsigned flagged, unsigned width, uint32_t mask) {
    if (!flagged) return {static_cast<int>(window & mask) - kUnflaggedBias, width};
    const int entryCode = static_cast<int>((window >> 1) & mask);
    const int literal = ~static_cast<int>((window >> 1) & 0xFF);
    const bool entry = __builtin_expect_with_probability((window & 1) != 0, 1, 0.5);
    return {entry ? entryCode : literal, entry ? width + 1 : 9u};
}

inline Code ReadCode(uint32_t window, unsigned flagged, unsigned width) {
    return ReadCode(window, flagged, width, (1u << width) - 1);
}

// What an expansion found.
enum class Expansion {
    Plain,       // the string holds no run-length marker
    WithMarker,  // the string holds at least one marker
    Broken,      // the chain is broken; the member ends
};

// A string is gathered in a register while its chain is walked, last byte first: each full
// group of eight goes to the stack as one word, in the place it takes in the stack's order, and
// `head` ends up holding the string's first eight bytes (all of it when shorter), the first
// byte lowest. Writing whole words and reading them back whole lets the processor hand them on
// from its store buffer, which it cannot do for a wide read of bytes stored one at a time.
constexpr std::size_t kGroup = sizeof(uint64_t);

struct Gathered {
    std::size_t length;
    uint64_t head;
    unsigned firstByte;  // the complement of the root literal's code value
};

// Gathers the string of `code` and marks every entry on its chain as used. A code above
// `highest` stands for the byte 0xFF. The chain is broken when it reaches a prefix that is not
// an entry yet, or loops back on itself (longer than the stack). Only damaged data does either,
// so the member just ends and fails its CRC.
inline Expansion ExpandOn(RecycledState& s, std::ptrdiff_t value, int highest, std::size_t length,
                          uint64_t head, unsigned marker, Gathered& string) {
    const int16_t* const prefixTable = s.prefixTable;
    const uint8_t* const suffixTable = s.suffixTable;
    uint8_t* const recencyTable = s.recencyTable;
    uint8_t* const bottom = s.outputStack + kStackSize;
    while (value > 0) {
        if (length == kStackSize - 1) [[unlikely]] {
            return Expansion::Broken;  // room for the root only
        }
        recencyTable[value] = kCountUsed;
        head = head << 8 | suffixTable[value];
        if (++length % kGroup == 0) {
            StoreLittle64(bottom - length, head);
            marker |= HasByte(head, kRunMarker);  // the group's eight bytes
        }
        value = prefixTable[value];
        if (value > highest) [[unlikely]] {
            return Expansion::Broken;
        }
    }
    head = head << 8 | static_cast<uint8_t>(~value);
    if (++length % kGroup == 0) StoreLittle64(bottom - length, head);
    // The bytes since the last group, and some already looked at, or the zeros above a string
    // of fewer than eight.
    marker |= HasByte(head, kRunMarker);
    string.length = length;
    string.head = head;
    string.firstByte = static_cast<uint16_t>(~value);
    return marker ? Expansion::WithMarker : Expansion::Plain;
}

inline Expansion ExpandCode(RecycledState& s, int code, int highest, Gathered& string) {
    // Pointer-wide, so that each prefix loaded is an index as it is, with no widening step on
    // the chain of dependent loads.
    return ExpandOn(s, code > highest ? 0 : code, highest, 0, 0, 0, string);
}

// Completes the gathered string on the stack, for the general rules of EmitString.
inline void SpillString(RecycledState& s, const Gathered& string) {
    uint8_t* const top = s.outputStack + kStackSize - string.length;
    for (std::size_t i = 0; i < string.length % kGroup; ++i) {
        top[i] = static_cast<uint8_t>(string.head >> 8 * i);
    }
    s.stackDepth = static_cast<uint16_t>(string.length);
}

// Writes the gathered string at `out`, which has room for its length and for at least eight
// bytes: the head, then the groups after it, each write in order covering what the one before
// wrote past the string.
inline void PutString(const RecycledState& s, const Gathered& string, uint8_t* out) {
    const std::size_t length = string.length;
    StoreLittle64(out, string.head);
    if (length > kGroup) {
        const uint8_t* const bottom = s.outputStack + kStackSize;
        for (std::size_t group = length / kGroup * kGroup; group != 0; group -= kGroup) {
            StoreLittle64(out + length - group, LoadLittle64(bottom - group));
        }
    }
}

// Remembers whether `code` was a dictionary code among the latest ones, in the slot of
// historyFlags at `position`, which then moves on; gives the form that the history asks for.
// The form is always the one the history asks for (from the first code on, whose count of 0
// asks for the flagged form the member starts in), so the full loop reads it from the count.
inline unsigned RecordKind(uint8_t* historyFlags, unsigned& position, int& count, int code) {
    const int kind = code > 0 ? 1 : 0;
    count += kind - historyFlags[position];
    historyFlags[position] = static_cast<uint8_t>(kind);
    position = position + 1 == kHistorySize ? 0 : position + 1;
    return FormOf(count);
}

// The entry a recycling scan chose, and where the scan stopped: the next one begins after it.
struct Recycled {
    unsigned entry;
    unsigned scanPosition;
};

// The recycling scan by the plain rule, from entry `next` on, for the end of the table, where
// the circle may close, and for a count that is not 1 among those a group flags; see
// RecycleEntry. The scan began after `start`. Returns its result rather than storing it, so
// that the fast loops keep the scan position in a register.
[[gnu::noinline]] Recycled RecycleByCounts(uint8_t* recencyTable, unsigned start, unsigned next) {
    unsigned entry = next;
    unsigned lowest = kNoCountYet;
    unsigned chosen = start;
    uint8_t count;
    for (;;) {
        count = recencyTable[entry];
        if (count < lowest) {
            lowest = count;
            chosen = entry;
        }
        count = static_cast<uint8_t>(count - 1);
        recencyTable[entry] = count;
        if (count == 0 || entry == start) break;
        entry = entry == kLastEntry ? 1 : entry + 1;
    }
    if (count != 0 && lowest > 1) {
        // A full circle of counts of 2 or more, each lowered once: the first lowest now is
        // the first lowest before (the counts that RecycleEntry passed were 2 or more too).
        lowest = kNoCountYet;
        unsigned at = start;
        do {
            at = at == kLastEntry ? 1 : at + 1;
            if (recencyTable[at] < lowest) {
                lowest = recencyTable[at];
                chosen = at;
            }
        } while (at != start);
    }
    recencyTable[chosen] = kCountAssigned;
    return {chosen, entry};
}

// Picks the entry to replace once the dictionary is full and gives it the count of a new
// entry: the scan goes round from where the last one stopped, lowering every count it passes,
// and stops at a count that reaches 0 or after a full circle. The lowest count seen wins; of
// equal ones the first visited.
//
// No count is 0 when a scan begins (counts are set to 2 or 4, a scan stops at the first that
// reaches 0 and that entry is set to 2), so the scan stops at the first count of 1 and the
// counts before it are simply lowered. That goes sixteen counts at a time with SSE2 and eight
// at a time in a word while they lie before the end of the table; RecycleByCounts takes over
// from there, and at a count of 0 (which the rule allows for, though no data can bring one
// about). The packer's plain scan checks all three in the tests, count for count.
#ifdef ZEB_RECYCLING_VECTORS
// Sixteen ones, the count that a 1 becomes less kCountAssigned, fifteen zeros: the 16 bytes
// from 16 - n on lower n counts and make the next one's 1 kCountAssigned.
alignas(16) constexpr uint8_t kLowerThenAssign[32] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, static_cast<uint8_t>(1 - kCountAssigned)};
#endif

// The scan from entry `next` on, a group of counts at a time while the groups lie before the
// end of the table, then by the plain rule. The groups go up from the scan's start and stop
// before the end of the table, so they never reach the start again.
[[gnu::always_inline]] inline Recycled RecycleGroups(uint8_t* recencyTable, unsigned scanPosition,
                                                     unsigned next) {
#ifdef ZEB_RECYCLING_VECTORS
    while (next + 15 <= kLastEntry) {
        auto* const at = reinterpret_cast<__m128i*>(recencyTable + next);
        const __m128i counts = _mm_loadu_si128(at);
        // Counts below 2 (and, as signed bytes, those from 128 on, which the plain rule then
        // takes): one comparison flags them all.
        const auto lowCounts =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_set1_epi8(2), counts)));
        if (lowCounts == 0) [[unlikely]] {
            _mm_storeu_si128(at, _mm_sub_epi8(counts, _mm_set1_epi8(1)));
            next += 16;
            continue;
        }
        const auto first = static_cast<unsigned>(std::countr_zero(lowCounts));
        const unsigned entry = next + first;
        if (recencyTable[entry] != 1) [[unlikely]] {
            // The plain rule, from the group on.
            return RecycleByCounts(recencyTable, scanPosition, next);
        }
        // The count of 1 reaches 0 and the scan stops; the entry starts again at 2.
        _mm_storeu_si128(at, _mm_sub_epi8(counts, _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                      kLowerThenAssign + 16 - first))));
        return {entry, entry};
    }
#endif
    while (next + kGroup - 1 <= kLastEntry) {
        const uint64_t counts = LoadLittle64(recencyTable + next);
        // With their lowest bit cleared, the bytes of counts 0 and 1 are the zero bytes, and
        // the borrow trick flags exactly those (no byte of the cleared counts is 1).
        const uint64_t lowCounts = ZeroBytes(counts & ~kEveryByte);
        if (lowCounts == 0) {
            StoreLittle64(recencyTable + next, counts - kEveryByte);
            next += static_cast<unsigned>(kGroup);
            continue;
        }
        const uint64_t first = lowCounts & (0 - lowCounts);  // the top bit of the first low count
        const uint64_t upToFirst = lowCounts ^ (lowCounts - 1);
        const unsigned entry = next + static_cast<unsigned>(std::countr_zero(lowCounts)) / 8;
        if ((counts & (first >> 7)) == 0) {
            // A count of 0: lower the counts before it, then the plain rule from it on.
            StoreLittle64(recencyTable + next, counts - (kEveryByte & (upToFirst >> 8)));
            next = entry;
            break;
        }
        // The count of 1 reaches 0 and the scan stops; the entry starts again at 2.
        StoreLittle64(recencyTable + next, counts - (kEveryByte & upToFirst) + (first >> 6));
        return {entry, entry};
    }
    return RecycleByCounts(recencyTable, scanPosition, next > kLastEntry ? 1 : next);
}

#ifdef ZEB_RECYCLING_VECTORS
[[gnu::noinline]] Recycled RecycleOnward(uint8_t* recencyTable, unsigned scanPosition,
                                         unsigned next) {
    return RecycleGroups(recencyTable, scanPosition, next);
}

// The first group in line, where nearly every scan ends, and the rest out of line. Its sixteen
// counts may run past the end of the table into the bytes that follow it in the state, which
// it only reads: an entry found there is no entry, and the rest of the scan takes over.
ZEB_FAST_INLINE Recycled RecycleEntry(uint8_t* recencyTable, unsigned scanPosition) {
    const unsigned next = scanPosition + 1;
    auto* const at = reinterpret_cast<__m128i*>(recencyTable + next);
    const __m128i counts = _mm_loadu_si128(at);
    const auto lowCounts =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_set1_epi8(2), counts)));
    if (lowCounts != 0) [[likely]] {
        const auto first = static_cast<std::size_t>(std::countr_zero(lowCounts));
        const unsigned entry = next + static_cast<unsigned>(first);
        if (entry <= kLastEntry && recencyTable[entry] == 1) [[likely]] {
            // The count of 1 reaches 0 and the scan stops; the entry starts again at 2.
            const uint8_t* const lower = kLowerThenAssign + 16;
            _mm_storeu_si128(
                at, _mm_sub_epi8(counts,
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower - first))));
            return {entry, entry};
        }
    }
    return RecycleOnward(recencyTable, scanPosition, next);
}
#else
ZEB_FAST_INLINE Recycled RecycleEntry(uint8_t* recencyTable, unsigned scanPosition) {
    return RecycleGroups(recencyTable, scanPosition, scanPosition + 1);
}
#endif

// Writes the string from the top of the stack through the run-length rules until the stack is
// empty or the space is used up; copies that do not fit stay owed in repeatLeft.
void EmitString(RecycledState& s, uint8_t*& outNext, const uint8_t* outEnd) {
    std::size_t depth = s.stackDepth;
    const uint8_t* top = s.outputStack + kStackSize - depth;
    uint8_t* out = outNext;
    while (depth > 0 && out < outEnd) {
        if (!s.markerSeen) {
            // Plain bytes up to the next marker go out in one copy. The stretches are mostly
            // short: searched and copied inline, not by calls.
            const std::size_t fits = std::min(depth, static_cast<std::size_t>(outEnd - out));
            const std::size_t plain = FindByte(top, fits, kRunMarker);
            if (plain > 0) {
                CopyExact(out, top, plain);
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

// The values that the dictionary update reads and changes, which each loop keeps where it
// likes best: the fast loops in registers, the resumable path in the state.
struct Dictionary {
    unsigned flagged;
    unsigned codeWidth;
    unsigned widthLimit;
    int highestEntry;
    int previousCode;
    int historyCount;
    unsigned historyPosition;
    unsigned scanPosition;
};

inline Dictionary DictionaryOf(RecycledState& s) {
    return {s.flagged,      s.codeWidth,    s.widthLimit,      s.highestEntry,
            s.previousCode, s.historyCount, s.historyPosition, s.scanPosition};
}

// widthLimit always follows codeWidth and the form, whichever changed last.
inline void StoreDictionary(RecycledState& s, const Dictionary& d) {
    s.flagged = static_cast<uint8_t>(d.flagged);
    s.codeWidth = static_cast<uint8_t>(d.codeWidth);
    s.widthLimit = static_cast<uint16_t>(WidthLimit(d.codeWidth, d.flagged));
    s.highestEntry = static_cast<uint16_t>(d.highestEntry);
    s.previousCode = static_cast<int16_t>(d.previousCode);
    s.historyCount = static_cast<int16_t>(d.historyCount);
    s.historyPosition = static_cast<uint16_t>(d.historyPosition);
    s.scanPosition = static_cast<uint16_t>(d.scanPosition);
}

// The dictionary update after every code but the end code, the one for the resumable path and
// the full loop: remember the code's kind, switch the form when the history says so, and give
// the next entry the previous code's string plus `firstByte`, the first byte of this code's
// string. The member's first code makes no entry. The full loop carries only its own part:
// every entry is recycled and the first code is long past; widthLimit, which no longer matters
// then, waits for StoreDictionary. The growing loop writes its update out itself.
enum class Stage { Full, Either };

// The full loop has worked out the history's count after `code` already, for reading the next
// code, and hands it in as `countAfter`.
template <Stage kStage>
[[gnu::always_inline]] inline unsigned UpdateDictionary(RecycledState& s, Dictionary& d, int code,
                                                        unsigned firstByte, int countAfter = 0) {
    if (kStage != Stage::Full && d.previousCode == 0) {
        d.previousCode = code;
        return 0;
    }
    unsigned wantFlagged = 0;
    if (kStage == Stage::Full) {
        s.historyFlags[d.historyPosition] = code > 0 ? 1 : 0;
        d.historyPosition = d.historyPosition + 1 == kHistorySize ? 0 : d.historyPosition + 1;
        d.historyCount = countAfter;
    } else {
        wantFlagged = RecordKind(s.historyFlags, d.historyPosition, d.historyCount, code);
    }
    unsigned entry;
    if (kStage == Stage::Full || (kStage == Stage::Either && d.highestEntry == kLastEntry)) {
        // The full loop reads the form from the count, and sets it when it stops.
        if (kStage != Stage::Full) d.flagged = wantFlagged;
        const Recycled recycled = RecycleEntry(s.recencyTable, d.scanPosition);
        entry = recycled.entry;
        d.scanPosition = recycled.scanPosition;
    } else {
        if (wantFlagged != d.flagged) {
            d.flagged = wantFlagged;
            d.widthLimit = WidthLimit(d.codeWidth, d.flagged);
        }
        entry = static_cast<unsigned>(++d.highestEntry);
        if (entry >= d.widthLimit) {
            ++d.codeWidth;
            d.widthLimit = WidthLimit(d.codeWidth, d.flagged);
        }
        s.recencyTable[entry] = kCountAssigned;
    }
    s.prefixTable[entry] = static_cast<int16_t>(d.previousCode);
    s.suffixTable[entry] = static_cast<uint8_t>(firstByte);
    d.previousCode = code;
    return entry;
}

// The update by the resumable path, from the code and first byte it keeps in the state.
void UpdateFromState(RecycledState& s) {
    Dictionary d = DictionaryOf(s);
    UpdateDictionary<Stage::Either>(s, d, s.currentCode, s.firstByte);
    StoreDictionary(s, d);
}

// What a code's interpretation can end in.
enum class CodeOutcome { Expanded, MemberDone };

// Expands the code value `code` onto the stack and keeps it in currentCode for the update.
// MemberDone for the end code and for a broken chain.
[[gnu::noinline]] CodeOutcome ExpandValue(RecycledState& s, int code) {
    s.currentCode = static_cast<int16_t>(code);
    Gathered string;
    if (code == 0 || ExpandCode(s, code, s.highestEntry, string) == Expansion::Broken) {
        return CodeOutcome::MemberDone;
    }
    s.firstByte = static_cast<uint16_t>(string.firstByte);
    SpillString(s, string);
    return CodeOutcome::Expanded;
}

// Turns the bits gathered in currentCode into a code value and expands it.
CodeOutcome InterpretCode(RecycledState& s) {
    int code = s.currentCode;
    if (!s.flagged) {
        code -= kUnflaggedBias;
    } else if (!s.flagBit) {
        code = ~code;
    }
    return ExpandValue(s, code);
}

// Where a fast loop, or a rare case it hands out of line, leaves the member.
enum class LoopEnd : uint8_t {
    CodeBoundary,  // between two codes
    Emitting,      // the space ran out inside a string
    Repeating,     // the space ran out inside a run-length repeat
    MemberDone,    // the end code, or a broken chain
};

// The state at which the resumable path goes on after a fast loop; not for MemberDone.
inline Resume ResumeAfter(LoopEnd end) {
    switch (end) {
        case LoopEnd::Emitting:
            return Resume::Emitting;
        case LoopEnd::Repeating:
            return Resume::Repeating;
        default:
            return Resume::CodeBoundary;
    }
}

LoopEnd DecodeFull(RecycledState& s, const uint8_t*& inNext, const uint8_t* inEnd,
                   uint8_t*& outNext, const uint8_t* outEnd);

// Whether a string of at most sixteen bytes, gathered in `head` and `tail` with zeros above
// it, holds the marker. One comparison of all sixteen bytes with SSE2 on x86-64.
inline bool HoldsMarker(uint64_t head, uint64_t tail = 0) {
#if defined(ZEB_RECYCLING_VECTORS) && defined(__x86_64__)
    const __m128i bytes =
        _mm_set_epi64x(static_cast<long long>(tail), static_cast<long long>(head));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kRunMarker)))) !=
           0;
#else
    return HasByte(head, kRunMarker) || HasByte(tail, kRunMarker);
#endif
}

// Strings of up to sixteen bytes are walked in two registers, without the stack: the first
// eight bytes in one, the rest in the other. Up to this many entries the walk goes without the
// word for the second half, which most strings never need.
constexpr std::size_t kOneWordWalk = kGroup - 1;
constexpr std::size_t kTwoWordWalk = 2 * kGroup - 1;

// What the rare cases of a code give back to DecodeFull.
struct SlowCode {
    uint8_t* out;
    LoopEnd outcome;  // CodeBoundary to go on
};

// Writes a string on the stack through the run-length rules, for a string that holds the
// marker, meets a count due or does not fit the space; plainFrom is where the plain bytes that
// DecodeFull wrote began.
SlowCode EmitThroughRules(RecycledState& s, uint8_t* out, const uint8_t* outEnd,
                          const uint8_t* plainFrom) {
    if (out != plainFrom) s.repeatByte = out[-1];
    EmitString(s, out, outEnd);
    if (s.repeatLeft > 0) return {out, LoopEnd::Repeating};
    if (s.stackDepth > 0) return {out, LoopEnd::Emitting};
    return {out, LoopEnd::CodeBoundary};
}

#ifdef ZEB_RULES_FROM_REGISTERS
// The index of the first marker among the `count` bytes of `word` (first byte lowest, zeros
// above them), or `count` when there is none.
inline std::size_t MarkerIndex(uint64_t word, std::size_t count) {
#if defined(ZEB_RECYCLING_VECTORS) && defined(__x86_64__)
    const auto found = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_cvtsi64_si128(static_cast<long long>(word)),
                                         _mm_set1_epi8(static_cast<char>(kRunMarker)))));
    const auto at = static_cast<std::size_t>(std::countr_zero(found | 0x100u));
#else
    const uint64_t found = ZeroBytes(word ^ kEveryByte * kRunMarker);
    const std::size_t at = found != 0 ? static_cast<std::size_t>(std::countr_zero(found)) / 8 : 8;
#endif
    return std::min(at, count);
}

// Writes `copies` of `repeatByte` in word stores: two for up to sixteen, most repeats, with no
// test of their number, then one for each eight more. Writes up to fifteen bytes past them.
inline void StoreCopies(uint8_t* out, unsigned repeatByte, std::size_t copies) {
    const uint64_t pattern = kEveryByte * static_cast<uint8_t>(repeatByte);
    StoreLittle64(out, pattern);
    StoreLittle64(out + kGroup, pattern);
    for (std::size_t at = 2 * kGroup; at < copies; at += kGroup) StoreLittle64(out + at, pattern);
}

// Takes the `count` bytes of `word` (first byte lowest) through the run-length rules straight
// into the output while eight bytes of space are left after each step: plain stretches as one
// word store, repeats in word stores. Gives the bytes not taken, left in `word`, with `marker`
// and `repeatByte` as the rules stand before them.
inline std::size_t TakeThroughRules(uint64_t& word, std::size_t count, uint8_t*& out,
                                    const uint8_t* outEnd, unsigned& marker, unsigned& repeatByte) {
    while (count > 0 && outEnd - out >= kLoadBytes) {
        if (marker) {
            const auto countByte = static_cast<uint8_t>(word);
            if (CountIsMarker(countByte)) {
                *out++ = kRunMarker;
            } else {
                const std::size_t copies = RepeatCopies(countByte);
                if (copies + 2 * kGroup > static_cast<std::size_t>(outEnd - out)) break;
                StoreCopies(out, repeatByte, copies);
                out += copies;
            }
            marker = 0;
            word >>= 8;
            --count;
            continue;
        }
        const std::size_t plain = MarkerIndex(word, count);
        StoreLittle64(out, word);
        out += plain;
        if (plain > 0) repeatByte = static_cast<uint8_t>(word >> 8 * (plain - 1));
        if (plain == count) return 0;
        // Past the plain bytes and the marker (plain < count <= 8).
        word = word >> 8 * plain >> 8;
        count -= plain + 1;
        marker = 1;
    }
    return count;
}
#endif

// A walked string of at most sixteen bytes (`first` its first eight, `rest` the others) that
// DecodeFull cannot write as it is: it holds the marker, meets a count due or is near the end
// of the space. Out of line, so that the loop keeps its fields in registers. Taken through the
// run-length rules from the registers while there is room; what is left goes on the stack for
// the general rules of EmitString.
[[gnu::noinline]] SlowCode FinishShortString(RecycledState& s, std::size_t length, uint64_t first,
                                             uint64_t rest, uint8_t* out, const uint8_t* outEnd,
                                             const uint8_t* plainFrom) {
    std::size_t restCount = length > kGroup ? length - kGroup : 0;
    std::size_t left = length - restCount;
#ifdef ZEB_RULES_FROM_REGISTERS
    unsigned marker = s.markerSeen;
    unsigned repeatByte = out != plainFrom ? out[-1] : s.repeatByte;
    if (!marker && length <= kGroup) {
        // The usual shape in programs: plain bytes, one marker with its count, plain bytes,
        // all in the first word. Straight through, with no loop over the pieces.
        const std::size_t at = MarkerIndex(first, length);
        if (at + 1 < length) {
            const auto countByte = static_cast<uint8_t>(first >> 8 * (at + 1));
            const uint64_t after = first >> 8 * at >> 16;  // the bytes after the count
            const std::size_t afterCount = length - at - 2;
            const std::size_t copies = CountIsMarker(countByte) ? 1 : RepeatCopies(countByte);
            if (!HoldsMarker(after) &&
                copies + 3 * kGroup <= static_cast<std::size_t>(outEnd - out)) {
                StoreLittle64(out, first);
                out += at;
                if (at > 0) repeatByte = static_cast<uint8_t>(first >> 8 * (at - 1));
                if (CountIsMarker(countByte)) {
                    *out = kRunMarker;  // not a plain byte: the repeat byte stays
                } else {
                    StoreCopies(out, repeatByte, copies);
                }
                out += copies;
                StoreLittle64(out, after);
                out += afterCount;
                if (afterCount > 0)
                    repeatByte = static_cast<uint8_t>(after >> 8 * (afterCount - 1));
                s.repeatByte = static_cast<uint16_t>(repeatByte);
                return {out, LoopEnd::CodeBoundary};
            }
        }
    }
    for (;;) {
        left = TakeThroughRules(first, left, out, outEnd, marker, repeatByte);
        if (left != 0 || restCount == 0) break;
        first = rest;
        left = restCount;
        restCount = 0;
    }
    s.markerSeen = static_cast<uint16_t>(marker);
    s.repeatByte = static_cast<uint16_t>(repeatByte);
    if (left == 0) return {out, LoopEnd::CodeBoundary};
    plainFrom = out;  // the repeat byte is in the state
#endif
    // The bytes left, in order: `left` of `first`, then `restCount` of `rest`. Each word store
    // ends where its bytes end: the bytes below the top of the stack that it covers are free,
    // and the first store's are written again by the second.
    uint8_t* const bottom = s.outputStack + kStackSize;
    if (restCount != 0) StoreLittle64(bottom - kGroup, rest << 8 * (kGroup - restCount));
    StoreLittle64(bottom - restCount - kGroup, first << 8 * (kGroup - left));
    s.stackDepth = static_cast<uint16_t>(left + restCount);
    return EmitThroughRules(s, out, outEnd, plainFrom);
}

// A string longer than sixteen bytes, of which WalkCode has gathered the last `length` in
// `first` and `rest` and marked their entries: walked on by the general rule from `value`, and
// written whole when it holds no marker and fits.
[[gnu::noinline]] SlowCode FinishLongString(RecycledState& s, std::ptrdiff_t value,
                                            std::size_t length, uint64_t first, uint64_t rest,
                                            std::size_t highest, uint8_t* out,
                                            const uint8_t* outEnd, const uint8_t* plainFrom) {
    // The stack as ExpandOn leaves it after `length` bytes: the group of the last eight stored,
    // the bytes after it in the register.
    StoreLittle64(s.outputStack + kStackSize - kGroup, rest << 8 | first >> 56);
    Gathered string;
    const Expansion expansion = ExpandOn(s, value, static_cast<int>(highest), length, first,
                                         HoldsMarker(first, rest), string);
    if (expansion == Expansion::Broken) return {out, LoopEnd::MemberDone};
    s.firstByte = static_cast<uint16_t>(string.firstByte);
    if (expansion == Expansion::Plain && !s.markerSeen &&
        std::max(string.length, kGroup) <= static_cast<std::size_t>(outEnd - out)) {
        PutString(s, string, out);
        // The plain bytes written count from here on, so the last of them is the repeat byte.
        s.repeatByte = out[string.length - 1];
        return {out + string.length, LoopEnd::CodeBoundary};
    }
    SpillString(s, string);
    return EmitThroughRules(s, out, outEnd, plainFrom);
}

// On while `value` is an entry up to `highest`: one unsigned test for both ends.
inline bool IsEntry(std::ptrdiff_t value, std::size_t highest) {
    return static_cast<std::size_t>(value - 1) < highest;
}

// The table values of a code's entry, the first step of its walk; for a code that names no
// entry, those of index 0, which no walk uses.
struct FirstStep {
    unsigned suffix;
    std::ptrdiff_t prefix;
};

inline FirstStep FirstStepOf(const RecycledState& s, int code, std::size_t highest) {
    const std::size_t index = IsEntry(code, highest) ? static_cast<std::size_t>(code) : 0;
    return {s.suffixTable[index], s.prefixTable[index]};
}

// Walks the string of `code` against the entries up to `highest` and writes it, for the full
// loop: the walk goes last byte first in registers, `first` ending up with the string's first
// eight bytes, the first byte lowest, and `rest` with the ones after them; a string of up to
// sixteen bytes that holds no marker and meets no count due goes out in one or two word
// stores, the rest out of line into `slow`. False for a broken chain. The first step's table
// values come in `firstStep`, loaded ahead.
ZEB_FAST_INLINE bool WalkCode(RecycledState& s, int code, std::size_t highest, FirstStep firstStep,
                              uint8_t*& out, const uint8_t* outEnd, const uint8_t* plainFrom,
                              unsigned& firstByte, SlowCode& slow) {
    // The walk, last byte first: `first` ends up holding the string's first eight bytes,
    // the first byte lowest, and `rest` the ones after them.
    std::ptrdiff_t value = code > static_cast<int>(highest) ? 0 : code;
    std::size_t length = 0;
    uint64_t first = 0;
    uint64_t rest = 0;
    if (IsEntry(value, highest)) {
        s.recencyTable[value] = kCountUsed;
        first = firstStep.suffix;
        value = firstStep.prefix;
        length = 1;
    }
    // Unrolled: each step's exit then knows its length, with no count to test.
#pragma GCC unroll 8
    for (; length < kOneWordWalk; ++length) {
        if (!IsEntry(value, highest)) break;
        s.recencyTable[value] = kCountUsed;
        first = first << 8 | s.suffixTable[value];
        value = s.prefixTable[value];
    }
    if (!IsEntry(value, highest)) [[likely]] {
        // At most eight bytes.
        if (value > static_cast<std::ptrdiff_t>(highest)) [[unlikely]] {
            return false;  // a prefix that names no entry
        }
        const auto root = static_cast<uint8_t>(~value);
        first = first << 8 | root;
        ++length;
        firstByte = root;
        if (!HoldsMarker(first) && !s.markerSeen && outEnd - out >= kLoadBytes) [[likely]] {
            // The usual case: the whole string goes out as it is.
            StoreLittle64(out, first);
            out += length;
        } else {
            slow = FinishShortString(s, length, first, 0, out, outEnd, plainFrom);
        }
    } else {
        do {
            s.recencyTable[value] = kCountUsed;
            rest = rest << 8 | first >> 56;
            first = first << 8 | s.suffixTable[value];
            ++length;
            value = s.prefixTable[value];
        } while (IsEntry(value, highest) && length < kTwoWordWalk);
        if (IsEntry(value, highest)) {
            slow = FinishLongString(s, value, length, first, rest, highest, out, outEnd, plainFrom);
            firstByte = s.firstByte;
        } else {
            if (value > static_cast<std::ptrdiff_t>(highest)) [[unlikely]] {
                return false;
            }
            const auto root = static_cast<uint8_t>(~value);
            rest = rest << 8 | first >> 56;
            first = first << 8 | root;
            ++length;
            firstByte = root;
            if (!HoldsMarker(first, rest) && !s.markerSeen && outEnd - out >= 2 * kLoadBytes) {
                StoreLittle64(out, first);
                StoreLittle64(out + kLoadBytes, rest);
                out += length;
            } else {
                slow = FinishShortString(s, length, first, rest, out, outEnd, plainFrom);
            }
        }
    }
    return true;
}

// While the dictionary grows, every code but the end code makes an entry and takes a history
// slot, so the slot follows the entry number: the update that assigns `entry` uses slot
// entry + slotOffset until the slots wrap. And as the count of dictionary codes moves by at
// most one a code, the form cannot change before the count has had time to reach the other
// side. The growing loop therefore takes its general update only at the entry this gives: the
// first at which the width may grow, the slots wrap, the form may change or the last entry is
// assigned. `highest` and `count` are those after the latest update.
inline std::size_t EventAt(std::size_t highest, unsigned widthLimit, std::ptrdiff_t slotOffset,
                           unsigned flagged, int count) {
    const int toSwitch = flagged ? kUnflaggedThreshold - count : count - kUnflaggedThreshold + 1;
    const auto wrap = static_cast<std::size_t>(kHistorySize - slotOffset);
    return std::min({static_cast<std::size_t>(widthLimit), wrap, std::size_t{kLastEntry},
                     highest + static_cast<std::size_t>(std::max(toSwitch, 1))});
}

// Decodes whole codes while four bytes of input and eight of space are left, while the dictionary
// grows: strings of up to eight bytes that hold no marker, each stored as one word. Entered at
// a code boundary with eight bytes of input; returns at one, in Emitting with a code it does not
// take (a longer string, one with the marker or near the end of the space) on the stack, or
// MemberDone. The member's first code and a string that begins with a count due are left to the
// resumable path. Nothing is called in the loop, so that its fields stay in registers, and the next
// code is read before the walk of the one before it. Hands over to DecodeFull once the last entry
// is assigned. Out of line: inside the step its fields got fewer registers.
[[gnu::noinline]] LoopEnd DecodeGrowing(RecycledState& s, const uint8_t*& inNext,
                                        const uint8_t* inEnd, uint8_t*& outNext,
                                        const uint8_t* outEnd) {
    if (s.previousCode == 0 || s.markerSeen != 0 || outEnd - outNext < kLoadBytes) {
        return LoopEnd::CodeBoundary;
    }
    const uint8_t* const in = inNext;
    // A code is read while four bytes from the one holding its first bit are at hand: the
    // widest code with its flag and the bits before it in that byte take 21. The member's last
    // codes then seldom go by the resumable path.
    constexpr std::ptrdiff_t kWindowBytes = sizeof(uint32_t);
    static_assert(kMaxCodeBits + 7 <= 8 * kWindowBytes);
    std::size_t lastBit = static_cast<std::size_t>(inEnd - in - kWindowBytes) * 8 + 7;
    std::size_t bit = s.bitPosition;
    uint8_t* out = outNext;
    const uint8_t* const lastStore = outEnd - kLoadBytes;
    unsigned flagged = s.flagged;
    unsigned width = s.codeWidth;
    unsigned widthLimit = s.widthLimit;
    std::size_t highest = s.highestEntry;
    int previous = s.previousCode;
    int count = s.historyCount;
    std::ptrdiff_t slotOffset =
        static_cast<std::ptrdiff_t>(s.historyPosition) - static_cast<std::ptrdiff_t>(highest + 1);
    uint32_t mask = (1u << width) - 1;
    // The general update comes when highest reaches eventLast.
    std::size_t eventLast = EventAt(highest, widthLimit, slotOffset, flagged, count) - 1;
    // highest before the code whose general update kept the fields as they were before it.
    std::size_t keptAt = kLastEntry;
    const auto readAt = [in](std::size_t at, unsigned form, unsigned codeWidth, uint32_t codeMask) {
        return ReadCodeBySelect(LoadLittle32(in + at / 8) >> at % 8, form, codeWidth, codeMask);
    };
    Code next = readAt(bit, flagged, width, mask);
    LoopEnd outcome = LoopEnd::CodeBoundary;
    int code;
    for (;;) {
        code = next.value;
        bit += next.bits;
        if (code == 0) {  // the end code
            outcome = LoopEnd::MemberDone;
            break;
        }
        if (highest >= eventLast) [[unlikely]] {
            const std::size_t entry = highest + 1;
            // The fields as they are before this code, should the loop not take it.
            s.flagged = static_cast<uint8_t>(flagged);
            s.codeWidth = static_cast<uint8_t>(width);
            s.widthLimit = static_cast<uint16_t>(widthLimit);
            std::ptrdiff_t slot = static_cast<std::ptrdiff_t>(entry) + slotOffset;
            if (slot == kHistorySize) {
                slot = 0;
                slotOffset -= kHistorySize;
            }
            s.historyPosition = static_cast<uint16_t>(slot);
            keptAt = highest;
            const int countAfter = count + (code > 0 ? 1 : 0) - s.historyFlags[slot];
            const unsigned form = FormOf(countAfter);
            if (form != flagged) {
                flagged = form;
                widthLimit = WidthLimit(width, flagged);
            }
            if (entry >= widthLimit) {
                ++width;
                widthLimit = WidthLimit(width, flagged);
                mask = (1u << width) - 1;
            }
            // No code is read after the one that assigns the last entry: the full loop reads
            // on from there.
            if (entry == kLastEntry) lastBit = 0;
            eventLast = EventAt(entry, widthLimit, slotOffset, flagged, countAfter) - 1;
        }
        // The next code, read with the width and form that this one's update gives.
        const bool more = bit <= lastBit;
        if (more) [[likely]]
            next = readAt(bit, flagged, width, mask);

        // The walk, last byte first, the first byte ending up lowest.
        std::ptrdiff_t value = code;
        uint64_t string = 0;
        std::size_t length = 1;  // with the root
// Unrolled, so that each step's exit knows its length; not in the stubs at their size goal.
#ifndef ZEB_DECODERS_FOR_SIZE
#pragma GCC unroll 8
#endif
        for (; length < kGroup; ++length) {
            if (!IsEntry(value, highest)) break;
            s.recencyTable[value] = kCountUsed;
            string = string << 8 | s.suffixTable[value];
            value = s.prefixTable[value];
        }
        // Not at the root yet: longer than eight bytes, or above `highest` (the code itself,
        // which stands for the byte 0xFF, or a prefix that names no entry yet).
        if (value > 0) [[unlikely]] {
            outcome = LoopEnd::Emitting;
            break;
        }
        // Every code and prefix is an entry or a literal of the member's own (-256 to -1), so
        // the root's byte needs no mask.
        const auto root = static_cast<uint64_t>(~value);
        string = string << 8 | root;
        if (HoldsMarker(string) || out > lastStore) [[unlikely]] {
            outcome = LoopEnd::Emitting;
            break;
        }
        StoreLittle64(out, string);
        out += length;

        // The update.
        const std::ptrdiff_t slot = static_cast<std::ptrdiff_t>(highest + 1) + slotOffset;
        // 1 for an entry: the sign of -code, as code is not 0 here.
        const auto kind = static_cast<uint8_t>(static_cast<uint32_t>(-code) >> 31);
        count += kind;
        count -= s.historyFlags[slot];
        s.historyFlags[slot] = kind;
        ++highest;
        s.recencyTable[highest] = kCountAssigned;
        s.prefixTable[highest] = static_cast<int16_t>(previous);
        s.suffixTable[highest] = static_cast<uint8_t>(root);
        previous = code;
        if (!more) break;
    }
    inNext = in + bit / 8;
    s.bitPosition = static_cast<uint16_t>(bit % 8);
    // Every byte the loop wrote is a plain one, so the last of them is the repeat byte.
    if (out != outNext) s.repeatByte = out[-1];
    outNext = out;
    s.highestEntry = static_cast<uint16_t>(highest);
    s.previousCode = static_cast<int16_t>(previous);
    s.historyCount = static_cast<int16_t>(count);
    if (outcome == LoopEnd::Emitting) {
        // A code the loop does not take, expanded onto the stack for the resumable path, which
        // writes it through the run-length rules and then makes its update.
        if (keptAt != highest) {
            s.flagged = static_cast<uint8_t>(flagged);
            s.codeWidth = static_cast<uint8_t>(width);
            s.widthLimit = static_cast<uint16_t>(widthLimit);
            s.historyPosition =
                static_cast<uint16_t>(static_cast<std::ptrdiff_t>(highest + 1) + slotOffset);
        }
        return ExpandValue(s, code) == CodeOutcome::MemberDone ? LoopEnd::MemberDone
                                                               : LoopEnd::Emitting;
    }
    s.flagged = static_cast<uint8_t>(flagged);
    s.codeWidth = static_cast<uint8_t>(width);
    s.widthLimit = static_cast<uint16_t>(widthLimit);
    const std::ptrdiff_t position = static_cast<std::ptrdiff_t>(highest + 1) + slotOffset;
    s.historyPosition = static_cast<uint16_t>(position == kHistorySize ? 0 : position);
    if (outcome == LoopEnd::CodeBoundary && highest == kLastEntry) {
        return DecodeFull(s, inNext, inEnd, outNext, outEnd);
    }
    return outcome;
}

// The fast loop for the full dictionary: codes are 13 bits wide, every entry is recycled, and
// a prefix above the last entry (from a flagged code above it) breaks the chain. The input is
// read from one base at a bit offset, strings of up to sixteen bytes are walked in registers
// with one test a step and written with one or two word stores, and the rest goes out of line,
// so that the fields that change with every code fit in registers. Entered at a code boundary
// with space left; returns at a code boundary (input or space low), in Emitting or Repeating
// when the space runs out inside a string, or MemberDone.
LoopEnd DecodeFull(RecycledState& s, const uint8_t*& inNext, const uint8_t* inEnd,
                   uint8_t*& outNext, const uint8_t* outEnd) {
    if (inEnd - inNext < kLoadBytes || outNext == outEnd) return LoopEnd::CodeBoundary;
    const uint8_t* const in = inNext;
    // A code is read while eight bytes from the one holding its first bit are at hand.
    const std::size_t lastBit = static_cast<std::size_t>(inEnd - in - kLoadBytes) * 8 + 7;
    std::size_t bit = s.bitPosition;
    uint8_t* out = outNext;
    Dictionary d = DictionaryOf(s);
    unsigned firstByte = s.firstByte;
    // Every byte written by the loop itself is a plain one, so the last of them is the repeat
    // byte; the out-of-line cases write it where the run-length rules need it.
    const uint8_t* plainFrom = out;
    LoopEnd outcome = LoopEnd::CodeBoundary;
    int code = 0;
    const auto readAt = [in](std::size_t at, int historyCount) {
        const uint32_t window = static_cast<uint32_t>(LoadLittle64(in + at / 8) >> at % 8);
        return ReadCode(window, FormOf(historyCount), kLastCodeWidth);
    };
    // Each code is read, and its entry's table values loaded, before the walk of the code
    // before it: the walk's end, which the processor seldom foresees, then no longer holds up
    // the first step of the next one. The entry that the update after that walk assigns is
    // the one code whose values change in between.
    Code next = readAt(bit, d.historyCount);
    FirstStep nextStep = FirstStepOf(s, next.value, kLastEntry);
    bool more;
    do {
        code = next.value;
        bit += next.bits;
        const FirstStep firstStep = nextStep;
        if (code == 0) {  // the end code
            outcome = LoopEnd::MemberDone;
            break;
        }
        more = bit <= lastBit;
        // The history's count once this code's kind is remembered, which gives the next
        // code's form.
        const int countAfter =
            d.historyCount + (code > 0 ? 1 : 0) - s.historyFlags[d.historyPosition];
        if (more) [[likely]] {
            next = readAt(bit, countAfter);
            nextStep = FirstStepOf(s, next.value, kLastEntry);
        }

        SlowCode slow{nullptr, LoopEnd::CodeBoundary};
        if (!WalkCode(s, code, kLastEntry, firstStep, out, outEnd, plainFrom, firstByte, slow))
            [[unlikely]] {
            outcome = LoopEnd::MemberDone;
            break;
        }
        if (slow.out != nullptr) {
            out = slow.out;
            plainFrom = out;
            if (slow.outcome != LoopEnd::CodeBoundary) {
                outcome = slow.outcome;
                break;
            }
        }

        const int previous = d.previousCode;
        const unsigned entry = UpdateDictionary<Stage::Full>(s, d, code, firstByte, countAfter);
        if (static_cast<unsigned>(next.value) == entry) nextStep = {firstByte, previous};
    } while (more && out != outEnd);
    d.flagged = FormOf(d.historyCount);
    inNext = in + bit / 8;
    s.bitPosition = static_cast<uint16_t>(bit % 8);
    outNext = out;
    StoreDictionary(s, d);
    s.currentCode = static_cast<int16_t>(code);
    s.firstByte = static_cast<uint16_t>(firstByte);
    if (out != plainFrom) s.repeatByte = out[-1];
    return outcome;
}

LoopEnd DecodeFast(RecycledState& s, const uint8_t*& inNext, const uint8_t* inEnd,
                   uint8_t*& outNext, const uint8_t* outEnd) {
    // At a code boundary: no string or repeat owed, the bits of the next code at bitPosition.
    assert(s.stackDepth == 0 && s.repeatLeft == 0);
    assert(s.bitPosition < 8 && inEnd - inNext >= kLoadBytes);
    assert(s.codeWidth >= kFirstCodeWidth && s.codeWidth <= kLastCodeWidth);
    assert(s.highestEntry <= kLastEntry);
    return s.highestEntry == kLastEntry ? DecodeFull(s, inNext, inEnd, outNext, outEnd)
                                        : DecodeGrowing(s, inNext, inEnd, outNext, outEnd);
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
    const bool fast = FastLoopsOn();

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
                if (fast && inEnd - in >= kLoadBytes) {
                    const LoopEnd end = DecodeFast(s, in, inEnd, out, outEnd);
                    if (end == LoopEnd::MemberDone) return memberDone();
                    state = ResumeAfter(end);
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
                UpdateFromState(s);
                state = Resume::CodeBoundary;
                continue;
            }
        }
        // A resume state outside the enum means the block was not prepared by RecycledInit.
        return memberDone();
    }
}

}  // namespace zeb
