// Host times becoming DOS date and time words, and back as the listing shows them.
#include <gtest/gtest.h>

#include "pack/dos_time.h"

namespace zeb::pack {
namespace {

// Years count from 1900 and months from 0 in std::tm. The fields are not normalised, so a second
// of 60 reaches the code under test as it is.
std::tm Calendar(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

struct StampCase {
    std::tm local;
    const char* date;
    const char* time;
    bool clamped;
};

class PackDosTimeTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(PackDosTimeTest, StampsCalendarTime) {
    const auto& c = GetParam();
    const auto stamp = DosStampFromCalendar(c.local);
    EXPECT_EQ(FormatDosDate(stamp.date), c.date);
    EXPECT_EQ(FormatDosTime(stamp.time), c.time);
    EXPECT_EQ(stamp.clamped, c.clamped);
}

// Seconds are kept in steps of two, so 7 reads back as 6, and a leap second is held at 58 without
// counting as clamped. Years outside 1980 to 2107 take the nearest end of the range and set the
// flag.
const StampCase kStampCases[] = {
    {Calendar(2001, 2, 3, 4, 5, 6), "2001-02-03", "04:05:06", false},
    {Calendar(2001, 2, 3, 4, 5, 7), "2001-02-03", "04:05:06", false},  // odd seconds round down
    {Calendar(1980, 1, 1, 0, 0, 0), "1980-01-01", "00:00:00", false},
    {Calendar(2107, 12, 31, 23, 59, 59), "2107-12-31", "23:59:58", false},
    {Calendar(2016, 12, 31, 23, 59, 60), "2016-12-31", "23:59:58", false},  // leap second
    {Calendar(1979, 12, 31, 23, 59, 59), "1980-01-01", "00:00:00", true},
    {Calendar(1970, 1, 1, 0, 0, 0), "1980-01-01", "00:00:00", true},
    {Calendar(2108, 1, 1, 0, 0, 0), "2107-12-31", "23:59:58", true},
};

INSTANTIATE_TEST_SUITE_P(Stamps, PackDosTimeTest, ::testing::ValuesIn(kStampCases));

TEST(PackDosTimeWordsTest, PacksFieldsIntoTheirBits) {
    const auto stamp = DosStampFromCalendar(Calendar(2026, 12, 20, 12, 34, 56));
    // The year takes the bits from 9 up, the month those from 5 and the day the lowest five: 46,
    // 12 and 20 give 0x5D94.
    EXPECT_EQ(stamp.date, ((2026 - 1980) << 9) | (12 << 5) | 20);
    EXPECT_EQ(stamp.time, (12 << 11) | (34 << 5) | (56 / 2));
}

TEST(PackDosTimeWordsTest, FollowsTheLocalTimeZone) {
    std::tm local = Calendar(2010, 6, 15, 10, 20, 30);
    // With -1, mktime works out itself whether summer time applies. Left at 0, the June time would
    // be read as standard time and could come back an hour off.
    local.tm_isdst = -1;
    const std::time_t when = mktime(&local);
    const auto stamp = DosStampFromTime(when);
    EXPECT_EQ(FormatDosDate(stamp.date), "2010-06-15");
    EXPECT_EQ(FormatDosTime(stamp.time), "10:20:30");
}

}  // namespace
}  // namespace zeb::pack
