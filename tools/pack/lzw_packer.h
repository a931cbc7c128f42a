// Method 8 and 9 packing: LZW codes in groups of eight with growing width and clear codes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zeb::pack {

// When the packer starts a fresh table once it is full. Archives made elsewhere often never
// clear, which keeps the expansion's table full for the whole member.
enum class ClearPolicy {
    WhenRatioDrops,  // when the compression ratio since the last clear stops improving
    Never,
};

// Method 8: run-length packing, then LZW of at most `maxBits` (9 to 13) bits. The result starts
// with the max-bits byte, as the member's packed data does.
std::vector<uint8_t> PackCrunched(std::span<const uint8_t> data, int maxBits,
                                  ClearPolicy policy = ClearPolicy::WhenRatioDrops);
// Method 9: LZW of at most 13 bits, no run-length stage.
std::vector<uint8_t> PackSquashed(std::span<const uint8_t> data,
                                  ClearPolicy policy = ClearPolicy::WhenRatioDrops);

}  // namespace zeb::pack
