// Placeholder until this method's packer lands.
#include "pack/lzw_packer.h"

namespace zeb::pack {
std::vector<uint8_t> PackCrunched(std::span<const uint8_t>, int) { return {}; }
std::vector<uint8_t> PackSquashed(std::span<const uint8_t>) { return {}; }
}  // namespace zeb::pack
