// The ten-cell progress bar on a member's console line.
#pragma once

#include <cstdint>

namespace zeb {

inline constexpr uint16_t kProgressCells = 10;
inline constexpr uint8_t kCellEmpty = 0xB0;  // light shade
inline constexpr uint8_t kCellFull = 0xDB;   // full block
inline constexpr uint8_t kBackspace = 8;

// The cells due for `done` of `total` bytes with `cells` cells: all of them once `done` reaches
// `total`, and all of them for a total of 0.
uint16_t ProgressCellsDue(uint32_t done, uint32_t total, uint16_t cells);

// Draws a blank and kProgressCells empty cells, then takes the cursor back to the first cell.
void ShowEmptyProgressBar();

// Takes the cursor back over the `cellsShown` cells drawn full, to the first cell.
void BackOverProgressBar(uint16_t cellsShown);

// Draws the cells that became due since `cellsShown` and stores their new number.
void UpdateProgressBar(uint32_t done, uint32_t total, uint16_t cells, uint16_t& cellsShown);

}  // namespace zeb
