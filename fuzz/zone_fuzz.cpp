// The host's own reading of the local time zone on arbitrary zone files and TZ values: it must
// end, read nothing outside the file, and give an offset for every moment.
//
// Input: bytes beginning "TZif" are a zone file; anything else is the value of TZ.
#include <cstdint>
#include <cstring>

#include "platform/posix/local_zone.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size >= 4 && std::memcmp(data, "TZif", 4) == 0) {
        zeb::LoadZoneBytes(data, size);
    } else {
        char tz[300];
        const std::size_t length = size < sizeof tz - 1 ? size : sizeof tz - 1;
        std::memcpy(tz, data, length);
        tz[length] = '\0';
        // A path could name a pipe or a device of this machine, which are not the input; names
        // under the zone database are.
        const char* const name = tz[0] == ':' ? tz + 1 : tz;
        if (name[0] == '/') return 0;
        zeb::LoadLocalZone(tz);
    }
    // The ends of the moments a time stamp can name, and the years DOS time stamps cover.
    const int64_t extremes[] = {INT64_MIN, INT64_MIN + 1, -(int64_t{1} << 40), INT32_MIN, -1, 0,
                                1,         INT32_MAX,     int64_t{1} << 40,    INT64_MAX};
    for (const int64_t moment : extremes) zeb::LocalOffsetAt(moment);
    const int64_t from = zeb::DaysFromCivil(1980, 1, 1) * 86400;
    const int64_t to = zeb::DaysFromCivil(2108, 1, 1) * 86400;
    for (int64_t moment = from; moment < to; moment += 86400 * 61 + 3607) {
        zeb::LocalOffsetAt(moment);
    }
    return 0;
}
