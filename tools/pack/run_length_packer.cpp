// Placeholder until this method's packer lands.
#include "pack/run_length_packer.h"

namespace zeb::pack {
std::vector<uint8_t> PackRunLength(std::span<const uint8_t>) { return {}; }
}  // namespace zeb::pack
