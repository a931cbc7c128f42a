#include "extract/progress_bar.h"

#include "console/console.h"

namespace zeb {

uint16_t ProgressCellsDue(uint32_t done, uint32_t total, uint16_t cells) {
    // Scaled down together until both fit 16 bits, so a 16-by-16-bit product and a
    // 32-by-16-bit quotient suffice.
    while ((done >> 16) != 0 || (total >> 16) != 0) {
        done >>= 1;
        total >>= 1;
    }
    if (total == 0) return cells;
    const uint32_t due = done * cells / total;
    return due > cells ? cells : static_cast<uint16_t>(due);
}

void UpdateProgressBar(uint32_t done, uint32_t total, uint16_t cells, uint16_t& cellsShown) {
    const uint16_t due = ProgressCellsDue(done, total, cells);
    static const char kFullCell[] = {static_cast<char>(kCellFull), 0};
    for (uint16_t cell = cellsShown; cell < due; ++cell) PrintText(kFullCell);
    cellsShown = due;
}

}  // namespace zeb
