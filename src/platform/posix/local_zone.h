// The host's local time zone, which DOS time stamps are in, read once at start into fixed
// storage: no memory is taken later, and the C library's zone code (larger than this) stays out
// of the stub.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zeb {

// Loads the zone that `tz` (the value of TZ, or nullptr when it is unset) names: a zone file
// (":name", an absolute path, or a name under /usr/share/zoneinfo), else the rule the value
// spells out ("CET-1CEST,M3.5.0,M10.5.0/3"); with TZ unset, /etc/localtime. Where none of them
// can be read, local time is universal time. Returns whether a zone was found.
bool LoadLocalZone(const char* tz);

// Loads the zone from the `length` bytes of a zone file, as LoadLocalZone does from the file;
// bytes that are no zone file (or damaged) leave universal time and give false.
bool LoadZoneBytes(const uint8_t* bytes, std::size_t length);

// Seconds east of universal time at which local time stands at the moment `universal`.
int32_t LocalOffsetAt(int64_t universal);

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar; the month may lie
// outside 1 to 12 and the day outside the month, and roll over.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);

// The date `days` after 1970-01-01: year, month 1 to 12, day 1 to 31.
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day);

}  // namespace zeb
