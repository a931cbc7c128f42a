/*
 * Checks the cell arithmetic of the progress bar, then its drawing. The table cases call
 * ProgressCellsDue alone for a ten-cell bar, while the last test draws through the global program
 * context into a fake console, carrying the shown count from call to call.
 */
#include "extract/progress_bar.h"

#include <gtest/gtest.h>

#include "context/program_context.h"
#include "platform/fake/fake_dos.h"

namespace zeb {
namespace {

struct ProgressCase {
    uint32_t done;
    uint32_t total;
    // Whole cells, rounded down: 99 of 100 gives 9, not 10.
    uint16_t due;
};

class ProgressCellsTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressCellsTest, ScalesDoneToTenCells) {
    EXPECT_EQ(ProgressCellsDue(GetParam().done, GetParam().total, 10), GetParam().due);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressCellsTest,
                         ::testing::ValuesIn(std::vector<ProgressCase>{
                             {0, 0, 10},  // an empty member fills the bar at once
                             {5, 0, 10},
                             {0, 100, 0},
                             {9, 100, 0},
                             {10, 100, 1},
                             {99, 100, 9},
                             {100, 100, 10},
                             {1000, 100, 10},  // more than announced: the bar stays full
                             {65535, 65535, 10},
                             {15040511, 30081023, 4},  // both scaled down until 16 bits
                             {30081023, 30081023, 10},
                             {0xFFFFFFFF, 1, 10},
                             {1, 0xFFFFFFFF, 0},
                         }));

TEST(UpdateProgressBar, DrawsOnlyNewCells) {
    FakeDos dos;
    program = ProgramContext{};
    program.dos = &dos;
    uint16_t shown = 0;
    UpdateProgressBar(30, 100, 10, shown);
    // 30 of 100 is 3 cells, which shown already holds, so nothing may be drawn.
    UpdateProgressBar(30, 100, 10, shown);
    UpdateProgressBar(55, 100, 10, shown);
    EXPECT_EQ(shown, 5);
    // 3 + 0 + 2 cells; redrawing on the repeated call would leave 8 here with shown still 5.
    EXPECT_EQ(dos.Console(), std::string(5, '\xDB'));
}

}  // namespace
}  // namespace zeb
