#include "extract/progress_bar.h"

#include <array>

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

// A blank and the empty cells, then as many backspaces, which leave the cursor on the first
// cell: built once from the cell constants, printed in one piece.
constexpr auto kEmptyBar = [] {
    std::array<char, 1 + 2 * kProgressCells + 1> bar{};
    bar[0] = ' ';
    for (uint16_t cell = 0; cell < kProgressCells; ++cell) {
        bar[1 + cell] = static_cast<char>(kCellEmpty);
        bar[1 + kProgressCells + cell] = static_cast<char>(kBackspace);
    }
    return bar;
}();

const char kFullCell[] = {static_cast<char>(kCellFull), 0};
const char kBackOneCell[] = {static_cast<char>(kBackspace), 0};

}  // namespace

void ShowEmptyProgressBar() {
    PrintText(kEmptyBar.data());
}

void BackOverProgressBar(uint16_t cellsShown) {
    for (uint16_t cell = 0; cell < cellsShown; ++cell) PrintText(kBackOneCell);
}

void UpdateProgressBar(uint32_t done, uint32_t total, uint16_t cells, uint16_t& cellsShown) {
    const uint16_t due = ProgressCellsDue(done, total, cells);
    for (uint16_t cell = cellsShown; cell < due; ++cell) PrintText(kFullCell);
    cellsShown = due;
}

}  // namespace zeb
