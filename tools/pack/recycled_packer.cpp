// Placeholder until this method's packer lands.
#include "pack/recycled_packer.h"

namespace zeb::pack {
std::vector<uint8_t> PackRecycled(std::span<const uint8_t>) { return {}; }
}  // namespace zeb::pack
