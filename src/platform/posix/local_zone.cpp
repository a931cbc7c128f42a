#include "platform/posix/local_zone.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace zeb {
namespace {

// A zone file is a few KiB; a larger one is refused rather than read in part.
constexpr std::size_t kZoneFileMax = 16384;
constexpr int64_t kDay = 86400;

// A day of the year on which summer time starts or ends, and the local time of day then.
struct RuleDay {
    char kind;  // 'J': day 1 to 365, no 29 February; 'D': day 0 to 365; 'M': month.week.day
    int32_t number;
    int32_t month;
    int32_t week;
    int32_t weekday;
    int32_t time;
};

// A rule as TZ and the end of a zone file spell it.
struct Rule {
    int32_t standard;  // seconds east
    int32_t summer;
    bool hasSummer;
    RuleDay start;
    RuleDay end;
};

// The loaded zone: the file's transitions (in the file's bytes), then its rule, if any, for all
// moments after them. All zero until a zone is loaded: universal time.
struct Zone {
    uint8_t file[kZoneFileMax];
    const uint8_t* times;  // big-endian, timeBytes each, ascending
    unsigned timeBytes;
    const uint8_t* typeOf;
    const uint8_t* types;  // 6 bytes each: offset, summer flag, name index
    uint32_t transitions;
    uint32_t typeCount;
    bool hasRule;
    Rule rule;
};

Zone gZone;

int64_t Big(const uint8_t* at, unsigned bytes) {
    uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) value = value << 8 | at[i];
    if (bytes == 4) return static_cast<int32_t>(static_cast<uint32_t>(value));
    return static_cast<int64_t>(value);
}

// Reads digits, at most `most` as a value; nullptr if there are none.
const char* Number(const char* at, int32_t most, int32_t& value) {
    if (*at < '0' || *at > '9') return nullptr;
    value = 0;
    while (*at >= '0' && *at <= '9') {
        value = value * 10 + (*at++ - '0');
        if (value > most) return nullptr;
    }
    return at;
}

// [+-]hh[:mm[:ss]] in seconds.
const char* Duration(const char* at, int32_t mostHours, int32_t& seconds) {
    int32_t sign = 1;
    if (*at == '+' || *at == '-') sign = *at++ == '-' ? -1 : 1;
    int32_t part = 0;
    at = Number(at, mostHours, part);
    if (at == nullptr) return nullptr;
    seconds = part * 3600;
    for (int32_t scale = 60; scale >= 1 && *at == ':'; scale /= 60) {
        at = Number(at + 1, 59, part);
        if (at == nullptr) return nullptr;
        seconds += part * scale;
    }
    seconds *= sign;
    return at;
}

// A zone name: three or more letters, or anything but '>' between '<' and '>'.
const char* Name(const char* at) {
    const char* from = at;
    if (*at == '<') {
        while (*++at != '>') {
            if (*at == '\0') return nullptr;
        }
        return at - from >= 4 ? at + 1 : nullptr;
    }
    while ((*at >= 'A' && *at <= 'Z') || (*at >= 'a' && *at <= 'z')) ++at;
    return at - from >= 3 ? at : nullptr;
}

const char* Day(const char* at, RuleDay& day) {
    if (*at == 'J') {
        day.kind = 'J';
        at = Number(at + 1, 365, day.number);
        if (at == nullptr || day.number < 1) return nullptr;
    } else if (*at == 'M') {
        day.kind = 'M';
        at = Number(at + 1, 12, day.month);
        if (at == nullptr || day.month < 1 || *at != '.') return nullptr;
        at = Number(at + 1, 5, day.week);
        if (at == nullptr || day.week < 1 || *at != '.') return nullptr;
        at = Number(at + 1, 6, day.weekday);
        if (at == nullptr) return nullptr;
    } else {
        day.kind = 'D';
        at = Number(at, 365, day.number);
        if (at == nullptr) return nullptr;
    }
    day.time = 7200;
    if (*at == '/') at = Duration(at + 1, 167, day.time);
    return at;
}

// The whole of `text` as a rule, or false.
bool ParseRule(const char* text, Rule& rule) {
    rule = Rule{};
    int32_t west = 0;
    const char* at = Name(text);
    if (at == nullptr || (at = Duration(at, 24, west)) == nullptr) return false;
    rule.standard = -west;
    if (*at == '\0') return true;
    at = Name(at);
    if (at == nullptr) return false;
    rule.hasSummer = true;
    rule.summer = rule.standard + 3600;
    if (*at != ',' && *at != '\0') {
        at = Duration(at, 24, west);
        if (at == nullptr) return false;
        rule.summer = -west;
    }
    if (*at == '\0') {
        // No dates: those of the United States since 2007, as the C library takes them.
        rule.start = RuleDay{'M', 0, 3, 2, 0, 7200};
        rule.end = RuleDay{'M', 0, 11, 1, 0, 7200};
        return true;
    }
    if (*at != ',' || (at = Day(at + 1, rule.start)) == nullptr) return false;
    if (*at != ',' || (at = Day(at + 1, rule.end)) == nullptr) return false;
    return *at == '\0';
}

bool IsLeap(int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The day (from 1970-01-01) that `day` names in `year`.
int64_t DayIn(int64_t year, const RuleDay& day) {
    const int64_t first = DaysFromCivil(year, 1, 1);
    if (day.kind == 'J') return first + day.number - 1 + (IsLeap(year) && day.number >= 60);
    if (day.kind == 'D') return first + day.number;
    const int64_t monthStart = DaysFromCivil(year, day.month, 1);
    const int64_t monthDays = DaysFromCivil(year, day.month + 1, 1) - monthStart;
    const int64_t startWeekday = ((monthStart + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
    int64_t offset = ((day.weekday - startWeekday) % 7 + 7) % 7 + 7 * (day.week - 1);
    if (offset >= monthDays) offset -= 7;
    return monthStart + offset;
}

int32_t RuleOffsetAt(const Rule& rule, int64_t universal) {
    if (!rule.hasSummer) return rule.standard;
    int64_t year;
    unsigned month, day;
    CivilFromDays(
        (universal + rule.standard - ((universal + rule.standard) % kDay + kDay) % kDay) / kDay,
        year, month, day);
    // The start is given in standard time, the end in summer time.
    const int64_t start = DayIn(year, rule.start) * kDay + rule.start.time - rule.standard;
    const int64_t end = DayIn(year, rule.end) * kDay + rule.end.time - rule.summer;
    const bool summer = start < end ? universal >= start && universal < end
                                    : !(universal >= end && universal < start);
    return summer ? rule.summer : rule.standard;
}

// A count of a zone file's header, unsigned as the format has it.
uint32_t Count(const uint8_t* header, unsigned index) {
    return static_cast<uint32_t>(Big(header + 20 + 4 * index, 4));
}

// The length of the data block after `header`, whose times are `timeBytes` wide; false where
// it would not fit in `length` bytes. Every count is bounded by the file's length before it
// is multiplied, so that no count can wrap the sum round to a length that fits.
bool BlockLength(const uint8_t* header, unsigned timeBytes, std::size_t length, uint64_t& block) {
    // The counts: universal/local flags, standard/wall flags, leap seconds, transitions, types,
    // name bytes.
    uint64_t count[6];
    for (unsigned i = 0; i < 6; ++i) {
        count[i] = Count(header, i);
        if (count[i] > length) return false;
    }
    block = count[3] * (timeBytes + 1) + count[4] * 6 + count[5] + count[2] * (timeBytes + 4) +
            count[1] + count[0];
    return block <= length;
}

// Takes the zone file's bytes, `length` of them in gZone.file.
bool ParseZoneFile(std::size_t length) {
    const uint8_t* const file = gZone.file;
    if (length < 44 || std::memcmp(file, "TZif", 4) != 0) return false;
    const uint8_t* header = file;
    unsigned timeBytes = 4;
    uint64_t block = 0;
    if (file[4] >= '2') {
        // The 64-bit data follows the 32-bit data, with a header of its own.
        if (!BlockLength(file, 4, length, block)) return false;
        const uint64_t skip = 44 + block;
        if (skip + 44 > length || std::memcmp(file + skip, "TZif", 4) != 0) return false;
        header = file + skip;
        timeBytes = 8;
    }
    if (!BlockLength(header, timeBytes, length, block)) return false;
    const uint8_t* const data = header + 44;
    if (static_cast<uint64_t>(data - file) + block > length) return false;
    const uint32_t transitions = Count(header, 3);
    const uint32_t typeCount = Count(header, 4);
    if (typeCount == 0 || typeCount > 256) return false;
    gZone.times = data;
    gZone.typeOf = data + std::size_t{transitions} * timeBytes;
    gZone.types = gZone.typeOf + transitions;
    gZone.transitions = transitions;
    gZone.timeBytes = timeBytes;
    gZone.typeCount = typeCount;
    for (uint32_t i = 0; i < transitions; ++i) {
        if (gZone.typeOf[i] >= typeCount) return false;
    }
    // After the data, between newlines, the rule for the moments after the last transition.
    gZone.hasRule = false;
    const std::size_t footer = static_cast<std::size_t>(data - file) + block;
    if (timeBytes == 8 && footer + 2 <= length && file[footer] == '\n') {
        char text[128];
        std::size_t n = 0;
        for (std::size_t at = footer + 1; at < length && file[at] != '\n' && n + 1 < sizeof text;
             ++at) {
            text[n++] = static_cast<char>(file[at]);
        }
        text[n] = '\0';
        gZone.hasRule = n != 0 && ParseRule(text, gZone.rule);
    }
    return true;
}

bool LoadZoneFile(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t length = 0;
    for (;;) {
        const ssize_t got = read(fd, gZone.file + length, kZoneFileMax - length);
        if (got <= 0) break;
        length += static_cast<std::size_t>(got);
        if (length == kZoneFileMax) break;
    }
    close(fd);
    return length < kZoneFileMax && ParseZoneFile(length);
}

void ClearZone() {
    gZone.transitions = 0;
    gZone.typeCount = 0;
    gZone.hasRule = false;
    gZone.rule = Rule{};
}

}  // namespace

int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    const int64_t monthIndex = month - 1;
    year += monthIndex >= 0 ? monthIndex / 12 : (monthIndex - 11) / 12;
    const int64_t m = ((monthIndex % 12) + 12) % 12 + 1;
    year -= m <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468 + (day - 1);
}

void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;  // from March
    day = static_cast<unsigned>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<unsigned>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = yearOfEra + era * 400 + (month <= 2);
}

bool LoadLocalZone(const char* tz) {
    ClearZone();
    if (tz == nullptr) return LoadZoneFile("/etc/localtime") || (ClearZone(), false);
    if (*tz == ':') ++tz;
    if (*tz == '\0') return true;  // universal time, as the C library takes an empty TZ
    if (*tz == '/') return LoadZoneFile(tz) || (ClearZone(), false);
    // A name of the zone database; one that climbs out of it is not looked up.
    constexpr char kDatabase[] = "/usr/share/zoneinfo/";
    char path[256];
    const std::size_t length = std::strlen(tz);
    bool climbs = false;
    for (const char* at = tz; *at != '\0'; ++at) climbs |= at[0] == '.' && at[1] == '.';
    if (!climbs && length + sizeof kDatabase <= sizeof path) {
        std::memcpy(path, kDatabase, sizeof kDatabase - 1);
        std::memcpy(path + sizeof kDatabase - 1, tz, length + 1);
        if (LoadZoneFile(path)) return true;
    }
    ClearZone();
    gZone.hasRule = ParseRule(tz, gZone.rule);
    if (!gZone.hasRule) ClearZone();
    return gZone.hasRule;
}

bool LoadZoneBytes(const uint8_t* bytes, std::size_t length) {
    ClearZone();
    if (length >= kZoneFileMax) return false;
    if (length != 0) std::memcpy(gZone.file, bytes, length);
    return ParseZoneFile(length) || (ClearZone(), false);
}

int32_t LocalOffsetAt(int64_t universal) {
    // Far beyond any file's time stamp the offset no longer matters; bounded, no sum with an
    // offset can overflow.
    constexpr int64_t kFar = int64_t{1} << 52;
    universal = universal > kFar ? kFar : universal < -kFar ? -kFar : universal;
    const Zone& z = gZone;
    const auto offsetOf = [&](uint32_t type) {
        return static_cast<int32_t>(Big(z.types + 6 * type, 4));
    };
    const auto timeOf = [&](uint32_t i) { return Big(z.times + z.timeBytes * i, z.timeBytes); };
    if (z.transitions != 0 && universal >= timeOf(0)) {
        if (universal >= timeOf(z.transitions - 1) && z.hasRule) {
            return RuleOffsetAt(z.rule, universal);
        }
        // The last transition at or before the moment.
        uint32_t low = 0, high = z.transitions;
        while (high - low > 1) {
            const uint32_t middle = low + (high - low) / 2;
            if (timeOf(middle) <= universal) {
                low = middle;
            } else {
                high = middle;
            }
        }
        return offsetOf(z.typeOf[low]);
    }
    if (z.typeCount != 0) {
        if (z.transitions == 0 && z.hasRule) return RuleOffsetAt(z.rule, universal);
        // Before the first transition: the first standard-time type.
        for (uint32_t type = 0; type < z.typeCount; ++type) {
            if (z.types[6 * type + 4] == 0) return offsetOf(type);
        }
        return offsetOf(0);
    }
    return z.hasRule ? RuleOffsetAt(z.rule, universal) : 0;
}

}  // namespace zeb
