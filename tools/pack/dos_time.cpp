/*
 * Packs calendar fields into the two DOS words by shifts and unpacks them for printing by shifts
 * and masks. Host times become local time first; years the words cannot hold give a fixed stamp
 * marked as clamped.
 */
#include "pack/dos_time.h"

#include <cstdio>

namespace zeb::pack {
namespace {

constexpr int kFirstYear = 1980;
// Seven bits hold the year, so 1980 + 127 is the last.
constexpr int kLastYear = 2107;

// The DOS date word 1980-01-01 and time 00:00:00; the last representable 2107-12-31 23:59:58.
constexpr DosStamp kEarliest{(0 << 9) | (1 << 5) | 1, 0, true};
constexpr DosStamp kLatest{(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29, true};

}  // namespace

DosStamp DosStampFromCalendar(const std::tm& local) {
    const int year = local.tm_year + 1900;
    if (year < kFirstYear) return kEarliest;
    if (year > kLastYear) return kLatest;
    DosStamp stamp;
    // 2024-03-15 gives (44 << 9) | (3 << 5) | 15, which is 22639.
    stamp.date = static_cast<uint16_t>(((year - kFirstYear) << 9) | ((local.tm_mon + 1) << 5) |
                                       local.tm_mday);
    // A leap second (60) is kept inside the minute.
    const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
    stamp.time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (seconds / 2));
    return stamp;
}

DosStamp DosStampFromTime(std::time_t when) {
    std::tm local{};
    // The year does not fit a tm; the sign of `when` tells which end is nearer.
    if (localtime_r(&when, &local) == nullptr) return when < 0 ? kEarliest : kLatest;
    return DosStampFromCalendar(local);
}

std::string FormatDosDate(uint16_t date) {
    char text[16];
    // The fields print as they stand: a date word of 0 gives 1980-00-00.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", kFirstYear + (date >> 9), (date >> 5) & 15,
                  date & 31);
    return text;
}

std::string FormatDosTime(uint16_t time) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", time >> 11, (time >> 5) & 63,
                  (time & 31) * 2);
    return text;
}

}  // namespace zeb::pack
