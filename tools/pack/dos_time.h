// DOS file date and time words, from and for host times.
//
// date: year - 1980 in bits 15-9, month in bits 8-5, day in bits 4-0
// time: hours in bits 15-11, minutes in bits 10-5, seconds / 2 in bits 4-0
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace zeb::pack {

struct DosStamp {
    uint16_t date = 0;
    uint16_t time = 0;
    // The time lay outside 1980-01-01 00:00:00 to 2107-12-31 23:59:58 and was moved to the
    // nearer end of that range.
    bool clamped = false;
};

// From a broken-down local time (tm_year counts from 1900, tm_mon from 0). Odd seconds are
// rounded down: the words hold seconds in steps of two.
DosStamp DosStampFromCalendar(const std::tm& local);
// From a host time, read in the local time zone.
DosStamp DosStampFromTime(std::time_t when);
// "YYYY-MM-DD" and "HH:MM:SS", the fields as the words hold them, also when out of range.
std::string FormatDosDate(uint16_t date);
std::string FormatDosTime(uint16_t time);

}  // namespace zeb::pack
