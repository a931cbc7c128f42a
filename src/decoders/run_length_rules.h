// The run-length rules, shared by method 3 and by the second stage of methods 8 and 10.
//
// A byte b other than the marker is written and remembered as the repeat byte; the marker then
// 0 stands for one marker byte; the marker then n (1 to 255) stands for n - 1 further copies
// of the repeat byte. Each user keeps its own `markerSeen`, `repeatByte` and `repeatLeft`, of
// whatever widths its state layout gives them.
//
// The resumable paths take every byte through RunLengthTakeByte. The fast loops of methods 3
// and 8 take whole stretches at a time and so write the rule out again around their own
// bounds checks, but the meaning of a count comes from here; fast_path_test.cpp proves them
// equal to the resumable paths.
#pragma once

#include <cstdint>
#include <cstring>

namespace zeb {

inline constexpr uint8_t kRunMarker = 0x90;

// Whether the marker followed by `count` stands for one marker byte rather than a repeat.
inline constexpr bool CountIsMarker(uint8_t count) {
    return count == 0;
}

// The copies of the repeat byte that the marker followed by `count` (1 to 255) stands for.
inline constexpr unsigned RepeatCopies(uint8_t count) {
    return count - 1u;
}

// The bytes written for the marker followed by `count`, whichever it stands for.
inline constexpr unsigned BytesAfterMarker(uint8_t count) {
    return CountIsMarker(count) ? 1 : RepeatCopies(count);
}

// Writes as many owed copies as fit into `space` bytes at `out`; returns how many were written.
template <typename ByteT, typename CountT>
inline uint16_t RunLengthDeliverOwed(ByteT repeatByte, CountT& repeatLeft, uint8_t* out,
                                     uint16_t space) {
    const uint16_t count = repeatLeft < space ? static_cast<uint16_t>(repeatLeft) : space;
    // With no space offered `out` may be null, which memset must not be given even for 0.
    if (count != 0) std::memset(out, static_cast<uint8_t>(repeatByte), count);
    repeatLeft = static_cast<CountT>(repeatLeft - count);
    return count;
}

// Takes one byte of run-length packed data. Expects no copies owed and `space` of at least 1;
// writes at most `space` bytes at `out` and returns how many. Copies that do not fit are left
// owed in `repeatLeft`.
template <typename FlagT, typename ByteT, typename CountT>
inline uint16_t RunLengthTakeByte(uint8_t b, FlagT& markerSeen, ByteT& repeatByte,
                                  CountT& repeatLeft, uint8_t* out, uint16_t space) {
    if (markerSeen) {
        markerSeen = 0;
        if (CountIsMarker(b)) {
            out[0] = kRunMarker;
            return 1;
        }
        repeatLeft = static_cast<CountT>(RepeatCopies(b));
        return RunLengthDeliverOwed(repeatByte, repeatLeft, out, space);
    }
    if (b == kRunMarker) {
        markerSeen = 1;
        return 0;
    }
    out[0] = b;
    repeatByte = b;
    return 1;
}

}  // namespace zeb
