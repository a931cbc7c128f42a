// Method 3 (Packed): run-length expansion as a resumable step.
//
// The whole position between calls is three values: whether the last byte taken was the
// marker (so the next one is a count), the byte a repeat copies, and the copies of it still
// owed because the space offered ran out. Owed copies always go out before any input is taken.
//
// Two paths do the same work. The resumable loop takes one byte at a time through the shared
// run-length rules and can stop anywhere. The fast path takes a stretch of literals or a
// marker with its count per turn, checks its bounds once per turn and keeps its state in
// locals: a group loop for most data, a dense loop for stretches with a marker every few
// bytes, and a stretch loop for the last bytes of the input or space; it stops before a marker
// whose copies do not all fit, so it never leaves copies owed nor a marker pending. It leaves
// the state exactly as the resumable loop would, and the resumable loop takes over at the
// edges.
#include "decoders/run_length.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "decoders/byte_copy.h"
#include "decoders/decode_step.h"
#include "decoders/fast_loops.h"
#include "decoders/run_length_rules.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define ZEB_RUN_LENGTH_VECTORS 1
#endif
// The group loop where a group is one register or two words; 32-bit processors without SSE2
// keep the stretch loop alone, which keeps their stubs within their size goals.
#if defined(ZEB_RUN_LENGTH_VECTORS) || UINTPTR_MAX > 0xFFFFFFFFu
#define ZEB_RUN_LENGTH_GROUPS 1
#endif
// The dense loop, for stretches with a marker every few bytes. Its markers come from masks of
// the input held in registers, chosen by x86-64's conditional moves; the Windows stub, at its
// size goal, keeps the smaller loop that finds them in a bit map.
#if defined(ZEB_RUN_LENGTH_VECTORS) && !defined(ZEB_DECODERS_FOR_SIZE)
#define ZEB_RUN_LENGTH_DENSE 1
#if defined(__x86_64__) && !defined(_WIN32)
#define ZEB_RUN_LENGTH_MASKS 1
#endif
#endif

namespace zeb {
namespace {

struct RunLengthState {
    uint16_t markerSeen;  // 0 or 1: the last byte taken was the marker, the next is a count
    uint8_t repeatByte;   // the latest literal written; what a repeat copies
    uint16_t repeatLeft;  // 0 to 253: copies of repeatByte owed to the next call
};

RunLengthState runLength;

// One turn of the fast loop copies at least one literal, or takes a marker together with its
// count, so it needs two bytes of input and some space.
constexpr uint16_t kFastMinInput = 2;

// Writes exactly `count` copies of `byte`: 16 or more in 16-byte stores, the last overlapping
// the one before, so that no byte past the run is touched.
inline void FillExact(uint8_t* to, uint8_t byte, std::size_t count) {
#ifdef ZEB_RUN_LENGTH_VECTORS
    if (count >= 16) {
        const __m128i fill = _mm_set1_epi8(static_cast<char>(byte));
        for (std::size_t at = 0; at + 16 < count; at += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), fill);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + count - 16), fill);
        return;
    }
#endif
    std::memset(to, byte, count);
}

// Copies the literals at `from` up to the first marker, or `room` of them (at least 1) when no
// marker comes sooner; returns the count.
inline std::size_t CopyLiterals(uint8_t* to, const uint8_t* from, std::size_t room) {
#ifdef ZEB_RUN_LENGTH_GROUPS
    // The group loop leaves fewer than a group's worth within reach: a byte at a time.
    std::size_t literals = 0;
    while (literals < room && from[literals] != kRunMarker) {
        to[literals] = from[literals];
        ++literals;
    }
    return literals;
#else
    // Packed runs are mostly a literal, the marker and its count: look at the first two bytes
    // before searching further.
    if (*from == kRunMarker) return 0;
    std::size_t literals = 1;
    if (room > 1 && from[1] != kRunMarker) {
        literals = 1 + FindByte(from + 1, room - 1, kRunMarker);
    }
    CopyExact(to, from, literals);
    return literals;
#endif
}

#ifdef ZEB_RUN_LENGTH_GROUPS
// Sixteen bytes taken and written as one: with SSE2 in one register, elsewhere in two words.
constexpr std::size_t kGroupBytes = 16;
#ifdef ZEB_RUN_LENGTH_VECTORS
using Group = __m128i;
inline Group LoadGroup(const uint8_t* from) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
}
inline void StoreGroup(uint8_t* to, Group group) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), group);
}
inline Group FillGroup(uint8_t byte) {
    return _mm_set1_epi8(static_cast<char>(byte));
}
// A bit for each marker of the group, the first byte lowest.
inline uint32_t Markers(Group group) {
    return static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(group, _mm_set1_epi8(static_cast<char>(kRunMarker)))));
}
inline bool HoldsMarker(Group group) {
    return Markers(group) != 0;
}
// The index of the first marker of a group that holds one.
inline unsigned FirstMarker(Group group) {
    return static_cast<unsigned>(__builtin_ctz(Markers(group)));
}
// Whether the group is eight pairs of the marker and a count of 0.
inline bool HoldsMarkerPairs(Group group) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(group, _mm_set1_epi16(kRunMarker))) == 0xFFFF;
}
#else
struct Group {
    uint64_t low, high;
};
inline Group LoadGroup(const uint8_t* from) {
    return {LoadLittle64(from), LoadLittle64(from + 8)};
}
inline void StoreGroup(uint8_t* to, Group group) {
    StoreLittle64(to, group.low);
    StoreLittle64(to + 8, group.high);
}
inline Group FillGroup(uint8_t byte) {
    return {kEveryByte * byte, kEveryByte * byte};
}
constexpr uint64_t kMarkerBytes = kEveryByte * kRunMarker;
inline bool HoldsMarker(Group group) {
    return (ZeroBytes(group.low ^ kMarkerBytes) | ZeroBytes(group.high ^ kMarkerBytes)) != 0;
}
inline unsigned FirstMarker(Group group) {
    if (const uint64_t found = ZeroBytes(group.low ^ kMarkerBytes); found != 0) {
        return static_cast<unsigned>(__builtin_ctzll(found)) / 8;
    }
    return 8 + static_cast<unsigned>(__builtin_ctzll(ZeroBytes(group.high ^ kMarkerBytes))) / 8;
}
// The marker and a count of 0, four times in a word read least significant byte first.
constexpr uint64_t kMarkerPairs = uint64_t{0x0001000100010001} * kRunMarker;
inline bool HoldsMarkerPairs(Group group) {
    return group.low == kMarkerPairs && group.high == kMarkerPairs;
}
#endif

// The body of the fast loop: a group of input at a time, written whole whatever it holds, the
// literals before its first marker kept and the rest written over next; a repeat of up to 16
// copies is one store of a filled group. Runs while a group and the count after it are in the
// input and a group fits the space, and stops before a repeat that does not fit. Advances the
// cursors; the literals and repeats are RunLengthTakeByte's, proven equal in the tests.
// The groups that may be read at `in` and written at `out` one after the other: each with the
// count after its last byte in the input, and room for all of it in the space.
inline std::size_t GroupsAhead(const uint8_t* in, const uint8_t* inEnd, const uint8_t* out,
                               const uint8_t* outEnd) {
    if (in == inEnd) return 0;
    return std::min(static_cast<std::size_t>(inEnd - in - 1) / kGroupBytes,
                    static_cast<std::size_t>(outEnd - out) / kGroupBytes);
}

// Gives the markers with repeats of up to a group it took.
std::size_t RunLengthGroups(const uint8_t*& inNext, const uint8_t* inEnd, uint8_t*& outNext,
                            const uint8_t* outEnd, uint8_t& repeatByte) {
    const uint8_t* in = inNext;
    uint8_t* out = outNext;
    std::size_t shortRepeats = 0;
    // The bytes written from here on end with the repeat byte, literals and repeats alike, so
    // it is read back from the output only when a repeat needs it; a marker written as a
    // literal starts them again.
    uint8_t* plainFrom = out;
    std::size_t groups = GroupsAhead(in, inEnd, out, outEnd);
    while (groups != 0) {
        Group group = LoadGroup(in);
        StoreGroup(out, group);
        // Literals a group at a time, in a loop of their own, which keeps the common turn short.
        // `groups` counts down faster than the groups taken at markers, so it is worked out
        // again before the loop ends: ended early, the stretch loop would take the rest (a
        // tenth of the output of programs).
        while (!HoldsMarker(group)) {
            in += kGroupBytes;
            out += kGroupBytes;
            if (--groups == 0 && (groups = GroupsAhead(in, inEnd, out, outEnd)) == 0) break;
            group = LoadGroup(in);
            StoreGroup(out, group);
        }
        if (groups == 0) break;
        const unsigned literals = FirstMarker(group);
        in += literals;
        out += literals;
        // in[0] is the marker and in[1] its count, within the input; the space holds at least
        // the byte after the literals.
        if (out != plainFrom) repeatByte = out[-1];
        const uint8_t count = in[1];
        const std::size_t copies = RepeatCopies(count);
        if (CountIsMarker(count)) {
            *out++ = kRunMarker;
            // A row of marker bytes in the data is a marker and 0 for each, as no run of them can
            // be packed: eight such pairs after this one at a time, each taking a group and half
            // a group's room, so that two groups' worth are still left for the count below.
            while (groups > 3 && HoldsMarkerPairs(LoadGroup(in + 2))) {
                StoreGroup(out, FillGroup(kRunMarker));
                in += kGroupBytes;
                out += kGroupBytes / 2;
                --groups;
            }
            plainFrom = out;
        } else if (copies <= kGroupBytes && groups >= 2) {
            // The room of this group and the next holds a whole group after the literals.
            StoreGroup(out, FillGroup(repeatByte));
            out += copies;
            ++shortRepeats;
        } else if (copies <= static_cast<std::size_t>(outEnd - out)) {
            FillExact(out, repeatByte, copies);
            out += copies;
            in += 2;
            groups = GroupsAhead(in, inEnd, out, outEnd);
            continue;
        } else {
            break;
        }
        in += 2;
        // Since the group's start at most 17 bytes were taken and 31 written: two groups' worth.
        groups = groups > 2 ? groups - 2 : GroupsAhead(in, inEnd, out, outEnd);
    }
    if (out != plainFrom) repeatByte = out[-1];
    inNext = in;
    outNext = out;
    return shortRepeats;
}
#endif

#ifdef ZEB_RUN_LENGTH_MASKS
// Where packed programs hold a marker every 20 to 30 bytes at random, the group loop's branches
// on where the next marker falls and on its count are mispredicted at most markers. The dense
// loop takes one marker a turn, with the literals before it, and no branch on either: the
// literals go out as 128 bytes written whole, the copies as 32 bytes of the fill byte, and the
// cursors move by sums chosen with masks. The input is seen as windows of 64 bytes, each with a
// mask of its markers made a few windows ahead; a turn takes the lowest bit of the current
// window's mask and clears it, and moves to the next window's mask, chosen without a branch,
// when no bit is left. So from one marker to the next the only wait is on a few register
// operations, not on a load. Counts over 33 take a branch of their own; one in seventy markers
// of programs has one.
constexpr std::size_t kDenseWindow = 64;
// Input a turn may read: the window's literals after a marker at its end, through the window
// after it, 128 bytes whole; and the mask of the window after that.
constexpr std::size_t kDenseInput = 3 * kDenseWindow + 1;
// Space a turn may write: 128 literals, then 32 copies after them.
constexpr std::size_t kDenseSpace = 2 * kDenseWindow + 2 * kGroupBytes;
// Windows whose masks are made at a time.
constexpr std::size_t kDenseMapAhead = 16;

// The marker masks of a call's windows; they serve the one call that makes them.
uint64_t gWindowMarkers[kMaxStepInput / kDenseWindow + 1];

// A bit for each marker byte of the 64 at `from`, the first byte lowest.
inline uint64_t MarkerBytes(const uint8_t* from) {
    return uint64_t{Markers(LoadGroup(from))} | uint64_t{Markers(LoadGroup(from + 16))} << 16 |
           uint64_t{Markers(LoadGroup(from + 32))} << 32 |
           uint64_t{Markers(LoadGroup(from + 48))} << 48;
}

// Which of the marker bytes `bytes` of a window are markers, not counts: in a row of marker
// bytes, the first is a marker and the next its count, and so on; `countFirst` (0 or 1) says the
// window's first byte is the count of a marker that ended the window before. A row's markers
// are its bytes at even distances from its start: the rows starting at even places are found
// by adding their first bits, which clears them.
inline uint64_t MarkersOf(uint64_t bytes, uint64_t countFirst) {
    constexpr uint64_t kEven = 0x5555555555555555;
    const uint64_t starts = bytes & ~(bytes << 1);
    const uint64_t markers = bytes & ((bytes + (starts & kEven)) ^ kEven);
    // The row at the window's start, whose markers a count at its first byte shifts by one.
    const uint64_t firstRow = bytes & ~(bytes + 1);
    return markers ^ (firstRow & (0 - countFirst));
}

// Copies 64 bytes whole.
inline void CopyWindow(uint8_t* to, const uint8_t* from) {
    const Group a = LoadGroup(from), b = LoadGroup(from + 16), c = LoadGroup(from + 32),
                d = LoadGroup(from + 48);
    StoreGroup(to, a);
    StoreGroup(to + 16, b);
    StoreGroup(to + 32, c);
    StoreGroup(to + 48, d);
}

// Expands markers and literals while kDenseInput bytes of input are left from the current
// window and kDenseSpace of space, and stops before a repeat that does not fit; gives the
// markers it took, which tell the next call which loop to take. Advances the cursors.
[[gnu::noinline]] std::size_t RunLengthDense(const uint8_t*& inNext, const uint8_t* inEnd,
                                             uint8_t*& outNext, const uint8_t* outEnd,
                                             uint8_t& repeatByte) {
    const uint8_t* const base = inNext;
    const auto input = static_cast<std::size_t>(inEnd - base);
    if (input < kDenseInput || static_cast<std::size_t>(outEnd - outNext) < kDenseSpace) return 0;
    // The last window a turn may start in: two more are read after it.
    const uint64_t* const lastMask = gWindowMarkers + (input - kDenseInput) / kDenseWindow;
    uint64_t* const masksEnd = gWindowMarkers + input / kDenseWindow;
    const uint8_t* in = inNext;  // the next literal
    uint8_t* out = outNext;
    uint8_t* const lastOut = out + (static_cast<std::size_t>(outEnd - out) - kDenseSpace);
    uint32_t repeat = repeatByte;
    std::size_t markers = 0;
    const uint64_t* mask = gWindowMarkers;
    const uint8_t* window = base;
    uint64_t current = 0;
    uint64_t following = 0;
    uint64_t* mapped = gWindowMarkers;
    uint64_t countFirst = 0;
    for (;;) {
        // Masks are made a stretch of windows ahead; the turns run to the last but two.
        for (uint64_t* const to = std::min(mapped + kDenseMapAhead, masksEnd); mapped < to;
             ++mapped) {
            *mapped =
                MarkersOf(MarkerBytes(base + (mapped - gWindowMarkers) * kDenseWindow), countFirst);
            countFirst = *mapped >> 63;
        }
        if (mask == gWindowMarkers) {
            current = mask[0];
            following = mask[1];
        }
        const uint64_t* const mappedMask = std::min<const uint64_t*>(lastMask, mapped - 3);
        do {
            // With no marker left in the window, the next one's, and the next but one's after.
            const uint64_t ahead = mask[2];
            const uint64_t* const maskAfter = mask + 1;
            const uint8_t* const windowAfter = window + kDenseWindow;
            asm("test %[current], %[current]\n\t"
                "cmovz %[following], %[current]\n\t"
                "cmovz %[ahead], %[following]\n\t"
                "cmovz %[maskAfter], %[mask]\n\t"
                "cmovz %[windowAfter], %[window]"
                : [current] "+r"(current), [following] "+r"(following), [mask] "+r"(mask),
                  [window] "+r"(window)
                : [ahead] "rm"(ahead), [maskAfter] "rm"(maskAfter), [windowAfter] "rm"(windowAfter)
                : "cc");
            // Past the window's last marker, a turn takes the literals to its last byte.
            const std::size_t found = current != 0;
            uint64_t last = current;
            asm("bts $63, %[last]" : [last] "+r"(last) : : "cc");
            const uint8_t* const marker = window + __builtin_ctzll(last);
            current &= current - 1;
            // At most a window and the marker's place in the next: the copy below holds them.
            assert(marker >= in && marker - in < static_cast<std::ptrdiff_t>(2 * kDenseWindow));
            const auto literals = static_cast<std::size_t>(marker - in);
            CopyWindow(out, in);
            CopyWindow(out + kDenseWindow, in + kDenseWindow);
            // The repeat byte is the literal before the marker, or the one before these.
            uint32_t before = marker[-static_cast<std::ptrdiff_t>(literals != 0)];
            asm("test %[literals], %[literals]\n\t"
                "cmovz %[repeat], %[before]"
                : [before] "+r"(before)
                : [literals] "r"(literals), [repeat] "r"(repeat)
                : "cc");
            repeat = before;
            // A count of 0 stands for the marker byte itself, once: the byte at `marker`.
            const uint32_t count = marker[1];
            uint32_t markerBytes;
            std::memcpy(&markerBytes, marker, 4);
            uint32_t fillByte = repeat;
            asm("test %[count], %[count]\n\t"
                "cmovz %[markerBytes], %[fillByte]"
                : [fillByte] "+r"(fillByte)
                : [count] "r"(count), [markerBytes] "r"(markerBytes)
                : "cc");
            fillByte &= 0xFF;
            const uint32_t copies = (count - 1 + (static_cast<uint32_t>(count == 0) << 1)) &
                                    (0u - static_cast<uint32_t>(found));
            const Group fill = _mm_set1_epi64x(static_cast<int64_t>(fillByte * kEveryByte));
            StoreGroup(out + literals, fill);
            StoreGroup(out + literals + kGroupBytes, fill);
            if (copies > 2 * kGroupBytes) {
                if (copies > static_cast<std::size_t>(outEnd - out) - literals) {
                    in = marker;
                    out += literals;
                    goto stop;
                }
                std::memset(out + literals, static_cast<int>(fillByte), copies);
            }
            markers += found;
            out += literals + copies;
            in = marker + 2 * found;
        } while (mask <= mappedMask && out <= lastOut);
        // Short of the last window, the masks of more are there to be made.
        if (mask > lastMask || out > lastOut) break;
    }
stop:
    repeatByte = static_cast<uint8_t>(repeat);
    inNext = in;
    outNext = out;
    return markers;
}

#elif defined(ZEB_RUN_LENGTH_DENSE)
// The dense loop where it has no room for the masks' code (the Windows stub): one marker, with the
// literals before it, a turn, with no branch on either: the literals go out as 64 bytes written
// whole, the copies as 32 bytes of the fill byte, and the cursors move by sums chosen with masks.
// The next marker is found from a map of the input's marker bytes, a bit each, made 512 bytes
// ahead, so that a turn waits on one short load and not on the comparison of the bytes it has just
// loaded. Counts over 33 take a branch of their own; one in seventy markers of programs has one.
constexpr std::size_t kDenseInput = 80;   // input a turn needs: 64 bytes, the map's groups past
constexpr std::size_t kDenseSpace = 96;   // written in a turn: 64 literals, 32 copies after 55
constexpr std::size_t kDenseWindow = 56;  // literals a turn may take: the map word's bits less 8
constexpr std::size_t kDenseMapAhead = 512;

// A bit for each byte of the block given, set where the byte is the marker; it serves the one
// call that makes it.
alignas(16) uint8_t gMarkerMap[kMaxStepInput / 8 + 16];

// Expands markers and literals while kDenseInput bytes of input and kDenseSpace of space are
// left, and stops before a repeat that does not fit; gives the markers with short repeats it
// took, which tell the next call which loop to take. Advances the cursors.
[[gnu::noinline]] std::size_t RunLengthDense(const uint8_t*& inNext, const uint8_t* inEnd,
                                             uint8_t*& outNext, const uint8_t* outEnd,
                                             uint8_t& repeatByte) {
    const uint8_t* const base = inNext;
    const uint8_t* in = inNext;
    uint8_t* out = outNext;
    uint32_t repeat = repeatByte;
    const std::size_t mapEnd = static_cast<std::size_t>(inEnd - base) & ~std::size_t{15};
    std::size_t mapped = 0;
    std::size_t shortRepeats = 0;
    while (static_cast<std::size_t>(inEnd - in) >= kDenseInput &&
           static_cast<std::size_t>(outEnd - out) >= kDenseSpace) {
        const auto at = static_cast<std::size_t>(in - base);
        if (at + 64 > mapped) {
            const std::size_t to = std::min((at & ~std::size_t{15}) + kDenseMapAhead, mapEnd);
            for (; mapped < to; mapped += kGroupBytes) {
                const auto bits = static_cast<uint16_t>(Markers(LoadGroup(base + mapped)));
                std::memcpy(gMarkerMap + mapped / 8, &bits, 2);
            }
        }
        uint64_t word;
        std::memcpy(&word, gMarkerMap + at / 8, 8);
        // Past the window a bit stands for its end: a turn without a marker takes its literals.
        const auto first = static_cast<std::size_t>(
            __builtin_ctzll(word >> (at & 7) | uint64_t{1} << kDenseWindow));
        for (std::size_t group = 0; group < 64; group += kGroupBytes) {
            StoreGroup(out + group, LoadGroup(in + group));
        }
        const std::size_t found = first < kDenseWindow;
        const uint32_t count = in[first + 1];
        // The repeat byte is the literal before the marker, or the one before this turn's.
        const uint32_t atStart = 0u - static_cast<uint32_t>(first == 0);
        const uint32_t before = in[first - 1 + (atStart & 1)];
        repeat = (before & ~atStart) | (repeat & atStart);
        // A count of 0 stands for the marker byte itself, once.
        const uint32_t single =
            0u - static_cast<uint32_t>(CountIsMarker(static_cast<uint8_t>(count)));
        const auto fillByte = static_cast<uint8_t>((kRunMarker & single) | (repeat & ~single));
        const std::size_t copies = (count - 1 + (single & 2)) & (0 - found);
        const Group fill = FillGroup(fillByte);
        StoreGroup(out + first, fill);
        StoreGroup(out + first + kGroupBytes, fill);
        if (copies > 2 * kGroupBytes) {
            if (copies > static_cast<std::size_t>(outEnd - out) - first) {
                in += first;
                out += first;
                break;
            }
            FillExact(out + first, fillByte, copies);
        }
        shortRepeats += found & ~single & (copies <= 2 * kGroupBytes);
        in += first + 2 * found;
        out += first + copies;
    }
    repeatByte = static_cast<uint8_t>(repeat);
    inNext = in;
    outNext = out;
    return shortRepeats;
}

#endif

#ifdef ZEB_RUN_LENGTH_DENSE
// Set when the last call took more than a marker with a short repeat (in the dense loop that
// finds them by masks, any marker) every kDenseSpacing bytes of output: the next one takes the
// dense loop. Only the speed depends on it. The loop by masks pays from a marker every 128 bytes
// (160 and more: run-heavy data slower).
#ifdef ZEB_RUN_LENGTH_MASKS
constexpr std::size_t kDenseSpacing = 128;
#else
constexpr std::size_t kDenseSpacing = 64;
#endif
uint8_t gDenseMarkers = 0;
#endif

// Expands while at least kFastMinInput bytes are left at `inNext` and some space at
// `outNext`. Expects no marker pending and no copies owed, and leaves it so: a turn either
// copies literals or takes a marker together with its count, and a marker whose copies do not
// fit is left to the resumable loop. Advances both cursors.
void RunLengthFast(const uint8_t*& inNext, const uint8_t* inEnd, uint8_t*& outNext,
                   const uint8_t* outEnd) {
    assert(runLength.markerSeen == 0 && runLength.repeatLeft == 0);
    assert(inEnd - inNext >= kFastMinInput && outNext != outEnd);
    const uint8_t* in = inNext;
    uint8_t* out = outNext;
    uint8_t repeatByte = runLength.repeatByte;
#ifdef ZEB_RUN_LENGTH_DENSE
    uint8_t* const outStart = out;
    std::size_t shortRepeats = 0;
    if (gDenseMarkers != 0) shortRepeats = RunLengthDense(in, inEnd, out, outEnd, repeatByte);
    shortRepeats += RunLengthGroups(in, inEnd, out, outEnd, repeatByte);
#elif defined(ZEB_RUN_LENGTH_GROUPS)
    RunLengthGroups(in, inEnd, out, outEnd, repeatByte);
#endif
    // The edges of the input and the space, a stretch or a marker at a time.
    while (inEnd - in >= kFastMinInput && out != outEnd) {
        // Literals up to the next marker move as one block, kept short enough that a marker
        // after them still finds its count in the input. The room is at least one byte, so
        // every turn makes progress. Below the room, `literals` stops at a marker.
        const auto literalRoom = static_cast<std::size_t>(std::min(inEnd - in - 1, outEnd - out));
        const std::size_t literals = CopyLiterals(out, in, literalRoom);
        if (literals != 0) {
            in += literals;
            out += literals;
            repeatByte = out[-1];
            if (literals == literalRoom) continue;  // no marker within reach
        }
        // *in is the marker and in[1] its count: RunLengthTakeByte's rule, taken as one pair
        // and only when all it gives fits.
        const uint8_t count = in[1];
        const std::size_t copies = BytesAfterMarker(count);
        if (copies > static_cast<std::size_t>(outEnd - out)) break;
        in += 2;
        if (CountIsMarker(count)) {
            // A marker byte in the data is a marker and 0 each time, as no run of them can be
            // packed: a row of such pairs goes out here, not a turn for each.
            *out++ = kRunMarker;
            while (inEnd - in >= 2 && out != outEnd && in[0] == kRunMarker && in[1] == 0) {
                *out++ = kRunMarker;
                in += 2;
            }
        } else {
            FillExact(out, repeatByte, copies);
            out += copies;
        }
    }
#ifdef ZEB_RUN_LENGTH_DENSE
    gDenseMarkers = shortRepeats * kDenseSpacing > static_cast<std::size_t>(out - outStart);
#endif
    runLength.repeatByte = repeatByte;
    inNext = in;
    outNext = out;
}

}  // namespace

void RunLengthReset() {
    runLength.markerSeen = 0;
    runLength.repeatLeft = 0;
    // A repeat before the member's first literal copies 0, whatever the member before left.
    runLength.repeatByte = 0;
#ifdef ZEB_RUN_LENGTH_DENSE
    gDenseMarkers = 0;
#endif
}

uint8_t RunLengthStep(const uint8_t* input, uint16_t& inCount, uint8_t* output, uint16_t& outCount,
                      DecoderState*, uint8_t last) {
    const uint8_t* inNext = input;
    const uint8_t* const inEnd = input + inCount;
    uint8_t* outNext = output;
    uint8_t* const outEnd = output + outCount;

    outNext += RunLengthDeliverOwed(runLength.repeatByte, runLength.repeatLeft, outNext,
                                    static_cast<uint16_t>(outEnd - outNext));
    const bool fast = FastLoopsOn();
    while (outNext != outEnd && inNext != inEnd) {
        if (fast && runLength.markerSeen == 0 && inEnd - inNext >= kFastMinInput) {
            RunLengthFast(inNext, inEnd, outNext, outEnd);
            if (outNext == outEnd || inNext == inEnd) break;
        }
        outNext += RunLengthTakeByte(*inNext++, runLength.markerSeen, runLength.repeatByte,
                                     runLength.repeatLeft, outNext,
                                     static_cast<uint16_t>(outEnd - outNext));
    }

    inCount = static_cast<uint16_t>(inNext - input);
    outCount = static_cast<uint16_t>(outNext - output);
    return inNext == inEnd && last != 0 && runLength.repeatLeft == 0 ? 1 : 0;
}

}  // namespace zeb
