// Numbers as people read them in messages and listings: digits grouped by threes with commas.
#pragma once

#include <cstdint>
#include <string>

namespace zeb::pack {

std::string Grouped(uint64_t value);

}  // namespace zeb::pack
