// The host layer's own reading of the local time zone, against the C library's answers for the
// same TZ values over the years DOS time stamps can name.
#include "platform/posix/local_zone.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/process.h"

namespace zeb {
namespace {

class LocalZoneTest : public ::testing::Test {
  protected:
    void TearDown() override {
        keptZone_.Restore();
        LoadLocalZone(getenv("TZ"));
    }
    test::KeptZoneVariable keptZone_;
};

bool HaveZoneDatabase() {
    struct stat info;
    return stat("/usr/share/zoneinfo/Europe/Berlin", &info) == 0;
}

// Every moment that differs is a fault; the first few are named.
void ExpectSameOffsetsAsTheCLibrary(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
    EXPECT_TRUE(LoadLocalZone(tz)) << tz;
    const int64_t from = DaysFromCivil(1979, 12, 30) * 86400;
    const int64_t to = DaysFromCivil(2108, 1, 2) * 86400;
    int mismatches = 0;
    // A step that is no whole number of minutes meets each transition at another time of day.
    for (int64_t t = from; t < to && mismatches < 5; t += 7207) {
        const auto moment = static_cast<time_t>(t);
        struct tm local;
        ASSERT_NE(localtime_r(&moment, &local), nullptr);
        if (LocalOffsetAt(t) != local.tm_gmtoff) {
            ++mismatches;
            ADD_FAILURE() << tz << " at " << t << ": " << LocalOffsetAt(t) << " against "
                          << local.tm_gmtoff;
        }
    }
}

TEST_F(LocalZoneTest, ZoneFilesGiveTheCLibrarysOffsets) {
    if (!HaveZoneDatabase()) GTEST_SKIP() << "no zone database (Debian package tzdata)";
    for (const char* tz :
         {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Europe/Dublin", "Asia/Kolkata",
          "Pacific/Chatham", "America/Sao_Paulo", "America/St_Johns", "Africa/Casablanca",
          "Asia/Tehran", "UTC", ":Europe/London", "/usr/share/zoneinfo/Asia/Tokyo"}) {
        ExpectSameOffsetsAsTheCLibrary(tz);
    }
}

TEST_F(LocalZoneTest, RulesGiveTheCLibrarysOffsets) {
    for (const char* tz :
         {"CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "<+0330>-3:30",
          "AEST-10AEDT,M10.1.0,M4.1.0/3", "IST-1GMT0,M10.5.0,M3.5.0/1",
          "NST3:30NDT,M3.2.0/0:01,M11.1.0/0:01", "FOO-2BAR,J60/1,J300", "ABC+4DEF+3,80/2,250/3"}) {
        ExpectSameOffsetsAsTheCLibrary(tz);
    }
}

// Summer time without dates takes those of the United States since 2007, as musl does; glibc
// takes them from a rules file of the zone database where there is one.
TEST_F(LocalZoneTest, SummerTimeWithoutDatesTakesTheUnitedStatesDates) {
    ASSERT_TRUE(LoadLocalZone("XYZ3ZYX"));
    EXPECT_EQ(LocalOffsetAt(DaysFromCivil(1985, 3, 20) * 86400), -7200);
    EXPECT_EQ(LocalOffsetAt(DaysFromCivil(2024, 3, 10) * 86400 + 5 * 3600 - 1), -10800);
    EXPECT_EQ(LocalOffsetAt(DaysFromCivil(2024, 3, 10) * 86400 + 5 * 3600), -7200);
    EXPECT_EQ(LocalOffsetAt(DaysFromCivil(2024, 11, 3) * 86400 + 4 * 3600 - 1), -7200);
    EXPECT_EQ(LocalOffsetAt(DaysFromCivil(2024, 11, 3) * 86400 + 4 * 3600), -10800);
}

TEST_F(LocalZoneTest, DamagedZoneFilesAreUniversalTime) {
    if (!HaveZoneDatabase()) GTEST_SKIP() << "no zone database (Debian package tzdata)";
    std::FILE* in = std::fopen("/usr/share/zoneinfo/Europe/Berlin", "rb");
    ASSERT_NE(in, nullptr);
    std::vector<unsigned char> bytes(65536);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
    std::fclose(in);
    const std::string path = testing::TempDir() + "zeb_damaged_zone";
    const int64_t summer = DaysFromCivil(2024, 7, 1) * 86400;
    // Cut at every length, and with counts that claim more than the file holds.
    std::vector<std::vector<unsigned char>> damaged;
    for (std::size_t length = 0; length < bytes.size(); length += 7) {
        damaged.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    }
    for (std::size_t count = 20; count < 44; count += 4) {
        damaged.push_back(bytes);
        damaged.back()[count] = 0x7F;
    }
    for (const auto& file : damaged) {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        if (!file.empty()) std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
        const bool loaded = LoadLocalZone(path.c_str());
        const int32_t offset = LocalOffsetAt(summer);
        EXPECT_TRUE(offset == 0 || (loaded && (offset == 3600 || offset == 7200)))
            << file.size() << " bytes: " << offset;
    }
    std::remove(path.c_str());
    EXPECT_FALSE(LoadLocalZone("/nonexistent/zone"));
    EXPECT_EQ(LocalOffsetAt(summer), 0);
    EXPECT_FALSE(LoadLocalZone("../../etc/passwd"));
    EXPECT_FALSE(LoadLocalZone("not a zone"));
    EXPECT_EQ(LocalOffsetAt(summer), 0);
}

// A zone file's header: version, then the counts of universal/local flags, standard/wall flags,
// leap seconds, transitions, types and name bytes.
std::vector<unsigned char> ZoneHeader(char version, const std::array<uint32_t, 6>& counts) {
    std::vector<unsigned char> header = {'T', 'Z', 'i', 'f', static_cast<unsigned char>(version)};
    header.resize(20, 0);
    for (const uint32_t count : counts) {
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back((count >> shift) & 0xFF);
    }
    return header;
}

// Counts so large that their products wrap round to a length that fits: read as signed, the
// reader walked gigabytes past the file.
TEST_F(LocalZoneTest, CountsThatWouldWrapAreDamage) {
    // One type of one hour east, named "ABC".
    const std::vector<unsigned char> oneType = {0, 0, 0x0E, 0x10, 0, 0, 'A', 'B', 'C', 0};
    const auto withData = [&](std::vector<unsigned char> header) {
        header.insert(header.end(), oneType.begin(), oneType.end());
        return header;
    };
    // 5 x 0x80000000 + 8 x 0x50000000 and 9 x 0x80000000 + 12 x 0x60000000 are 0 in 64 bits.
    const std::vector<unsigned char> wrapsIn32Bits =
        withData(ZoneHeader(0, {0, 0, 0x50000000, 0x80000000, 1, 4}));
    std::vector<unsigned char> wrapsIn64Bits = withData(ZoneHeader('2', {0, 0, 0, 0, 1, 4}));
    const auto second = withData(ZoneHeader('2', {0, 0, 0x60000000, 0x80000000, 1, 4}));
    wrapsIn64Bits.insert(wrapsIn64Bits.end(), second.begin(), second.end());
    const std::vector<unsigned char> allOnes =
        withData(ZoneHeader('2', {~0u, ~0u, ~0u, ~0u, ~0u, ~0u}));
    const std::vector<unsigned char> sound = withData(ZoneHeader(0, {0, 0, 0, 0, 1, 4}));

    const std::string path = testing::TempDir() + "zeb_wrapping_zone";
    const int64_t moment = DaysFromCivil(2024, 7, 1) * 86400;
    struct Case {
        const char* name;
        const std::vector<unsigned char>& bytes;
        int32_t offset;
    };
    for (const Case& c :
         {Case{"wraps in 32 bits", wrapsIn32Bits, 0}, Case{"wraps in 64 bits", wrapsIn64Bits, 0},
          Case{"all ones", allOnes, 0}, Case{"sound", sound, 3600}}) {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), out);
        std::fclose(out);
        EXPECT_EQ(LoadLocalZone(path.c_str()), c.offset != 0) << c.name;
        EXPECT_EQ(LocalOffsetAt(moment), c.offset) << c.name;
        EXPECT_EQ(LoadZoneBytes(c.bytes.data(), c.bytes.size()), c.offset != 0) << c.name;
        EXPECT_EQ(LocalOffsetAt(moment), c.offset) << c.name;
    }
    std::remove(path.c_str());
}

TEST(CivilDateTest, DaysRoundTripOverTheDosYearsAndBeyond) {
    for (int64_t days = DaysFromCivil(1900, 1, 1); days < DaysFromCivil(2200, 1, 1); ++days) {
        int64_t year;
        unsigned month, day;
        CivilFromDays(days, year, month, day);
        ASSERT_EQ(DaysFromCivil(year, month, day), days);
        ASSERT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31);
    }
    int64_t year;
    unsigned month, day;
    CivilFromDays(0, year, month, day);
    EXPECT_EQ(year * 10000 + month * 100 + day, 19700101);
    CivilFromDays(DaysFromCivil(2000, 2, 29), year, month, day);
    EXPECT_EQ(year * 10000 + month * 100 + day, 20000229);
}

}  // namespace
}  // namespace zeb
