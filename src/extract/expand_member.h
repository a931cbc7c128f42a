// The expansion driver: moves one member's packed data through its decoder into the output
// file, with the CRC check and the progress bar.
#pragma once

#include <cstdint>

namespace zeb {

// Expands the current member into the output file. 1 when it came out whole, its CRC matched
// and every byte was written; else 0, the reason shown and the exit status raised.
uint8_t ExpandMember();

}  // namespace zeb
