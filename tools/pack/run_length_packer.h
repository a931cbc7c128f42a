// Method 3 packing: runs become byte, marker, count; a literal marker becomes marker, 0.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zeb::pack {

std::vector<uint8_t> PackRunLength(std::span<const uint8_t> data);

}  // namespace zeb::pack
