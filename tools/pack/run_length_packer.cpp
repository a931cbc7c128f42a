// Method 3 packing. Each run of equal bytes is packed on its own, in the cheapest form that
// the expansion turns back into exactly that run:
// - a byte b other than the marker: b once (unless the expansion already repeats b), then
//   marker, n for n - 1 further copies, as many times as needed, or plain b when only one or
//   two copies are left, which costs no more;
// - the marker itself: marker, 0 for each, since a repeat never copies the marker.
#include "pack/run_length_packer.h"

#include <algorithm>
#include <cstddef>

#include "decoders/run_length_rules.h"

namespace zeb::pack {
namespace {

constexpr std::size_t kMostCopies = 254;  // the largest count, 255, includes the literal

}  // namespace

std::vector<uint8_t> PackRunLength(std::span<const uint8_t> data) {
    std::vector<uint8_t> packed;
    packed.reserve(data.size() + data.size() / 8 + 16);
    // What a repeat would copy at this point of the expansion; unknown until the first literal.
    bool repeatKnown = false;
    uint8_t repeatByte = 0;

    std::size_t next = 0;
    while (next < data.size()) {
        const uint8_t value = data[next];
        std::size_t runEnd = next + 1;
        while (runEnd < data.size() && data[runEnd] == value) ++runEnd;
        std::size_t left = runEnd - next;
        next = runEnd;

        if (value == kRunMarker) {
            for (; left != 0; --left) packed.insert(packed.end(), {kRunMarker, 0});
            continue;
        }
        if (!repeatKnown || repeatByte != value) {
            packed.push_back(value);
            --left;
            repeatKnown = true;
            repeatByte = value;
        }
        while (left > 2) {
            const std::size_t copies = std::min(left, kMostCopies);
            packed.insert(packed.end(), {kRunMarker, static_cast<uint8_t>(copies + 1)});
            left -= copies;
        }
        packed.insert(packed.end(), left, value);
    }
    return packed;
}

}  // namespace zeb::pack
