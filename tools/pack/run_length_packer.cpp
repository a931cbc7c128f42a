// Method 3 packing. Each run of equal bytes is packed on its own, in the cheapest form that
// the expansion turns back into exactly that run:
// - a byte b other than the marker: b once (unless the expansion already repeats b), then
//   marker, n for n - 1 further copies, as many times as needed, or plain b when only one or
//   two copies are left, which costs no more;
// - the marker itself: marker, 0 for each, since a repeat never copies the marker.
#include "pack/run_length_packer.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decoders/run_length_rules.h"

namespace zeb::pack {
namespace {

constexpr std::size_t kMostCopies = 254;  // the largest count, 255, includes the literal

// The top bit of each byte of `word` that is 0.
uint64_t ZeroBytes(uint64_t word) {
    constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fu;
    return ~(((word & kLow7) + kLow7) | word | kLow7);
}

// How many of the bytes of `word`, read from memory, come before the first whose top bit is set
// in `marks`, which is not 0.
std::size_t BytesBefore(uint64_t marks) {
    const int bits = std::endian::native == std::endian::little ? std::countr_zero(marks)
                                                                : std::countl_zero(marks);
    return static_cast<std::size_t>(bits / 8);
}

}  // namespace

std::vector<uint8_t> PackRunLength(std::span<const uint8_t> data) {
    // Written through a pointer, the runs of one byte eight at a time: most runs are one byte,
    // and a vector's insert for each run cost most of the time.
    // Room for the data and a little: most data packs to about its own size, and every byte
    // of the room is written once, so that more would cost memory for nothing.
    std::vector<uint8_t> packed(data.size() + 16);
    std::size_t used = 0;
    // What a repeat would copy at this point of the expansion; unknown until the first literal.
    bool repeatKnown = false;
    uint8_t repeatByte = 0;
    constexpr uint64_t kMarkers = 0x0101010101010101u * kRunMarker;

    std::size_t next = 0;
    while (next < data.size()) {
        if (next + 9 <= data.size() && packed.size() - used >= 8) {
            uint64_t word;
            uint64_t after;
            std::memcpy(&word, &data[next], sizeof word);
            std::memcpy(&after, &data[next + 1], sizeof after);
            // Bytes that are the marker or the same as the next begin the runs to look at; the
            // bytes before them are runs of one byte each, written as they are.
            const uint64_t events = ZeroBytes(word ^ after) | ZeroBytes(word ^ kMarkers);
            const std::size_t single = events == 0 ? sizeof word : BytesBefore(events);
            std::memcpy(&packed[used], &word, sizeof word);
            if (single != 0) {
                used += single;
                next += single;
                repeatKnown = true;
                repeatByte = data[next - 1];
            }
            if (events == 0) continue;
        }
        const uint8_t value = data[next];
        std::size_t runEnd = next + 1;
        while (runEnd < data.size() && data[runEnd] == value) ++runEnd;
        std::size_t left = runEnd - next;
        next = runEnd;

        const std::size_t most = value == kRunMarker ? 2 * left : 3 + 2 * (left / kMostCopies + 1);
        if (packed.size() - used < most) packed.resize(std::max(2 * packed.size(), used + most));
        uint8_t* out = packed.data() + used;
        if (value == kRunMarker) {
            for (; left != 0; --left) {
                *out++ = kRunMarker;
                *out++ = 0;
            }
        } else {
            if (!repeatKnown || repeatByte != value) {
                *out++ = value;
                --left;
                repeatKnown = true;
                repeatByte = value;
            }
            while (left > 2) {
                const std::size_t copies = std::min(left, kMostCopies);
                *out++ = kRunMarker;
                *out++ = static_cast<uint8_t>(copies + 1);
                left -= copies;
            }
            for (; left != 0; --left) *out++ = value;
        }
        used = static_cast<std::size_t>(out - packed.data());
    }
    packed.resize(used);
    return packed;
}

}  // namespace zeb::pack
