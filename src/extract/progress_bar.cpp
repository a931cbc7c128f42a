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

namespace {

void PrintTimes(uint8_t byte, uint16_t count) {
    const char text[] = {static_cast<char>(byte), 0};
    for (uint16_t i = 0; i < count; ++i) PrintText(text);
}

}  // namespace

void ShowEmptyProgressBar(uint16_t cells) {
    PrintText(" ");
    PrintTimes(kCellEmpty, cells);
    PrintTimes(kBackspace, cells);
}

void BackOverProgressBar(uint16_t cellsShown) {
    PrintTimes(kBackspace, cellsShown);
}

void UpdateProgressBar(uint32_t done, uint32_t total, uint16_t cells, uint16_t& cellsShown) {
    const uint16_t due = ProgressCellsDue(done, total, cells);
    if (due > cellsShown) PrintTimes(kCellFull, static_cast<uint16_t>(due - cellsShown));
    cellsShown = due;
}

}  // namespace zeb
