// The numbers of the packed formats, stated once for the decoders and the packers alike. The
// packers' algorithms stay their own; these numbers are what both sides must agree on.
#pragma once

#include <cstdint>

namespace zeb {

// The method byte of a member header. Method 0 ends the archive.
enum Method : uint8_t {
    kMethodEnd = 0,
    kMethodStored = 2,
    kMethodPacked = 3,
    kMethodCrunched = 8,
    kMethodSquashed = 9,
    kMethodRecycled = 10,
};

// Methods 8 and 9: codes in groups of eight, least significant bit first, from 9 bits wide up
// to the member's max bits, at most 13; code 256 clears the table.
inline constexpr uint16_t kLzwFirstWidth = 9;
inline constexpr uint16_t kLzwLargestWidth = 13;
inline constexpr uint16_t kLzwClearCode = 256;
inline constexpr uint16_t kLzwGroupCodes = 8;

// Method 10: dictionary entries 1 to kLastEntry; codes 1 to 13 bits wide.
inline constexpr uint16_t kLastEntry = 7935;
inline constexpr uint8_t kFirstCodeWidth = 1;
inline constexpr uint8_t kLastCodeWidth = 13;
// The code form follows the kinds of the latest kHistorySize codes: with at least
// kUnflaggedThreshold dictionary codes among them, codes lose their flag bit.
inline constexpr uint16_t kHistorySize = 500;
inline constexpr int16_t kUnflaggedThreshold = 375;
// In unflagged form the 256 literals and the end code sit below the entries.
inline constexpr uint16_t kUnflaggedBias = 256;
// Recency counts: an entry just assigned, an entry on a chain just expanded. A recycling scan
// starts its lowest count above any 8-bit count.
inline constexpr uint8_t kCountAssigned = 2;
inline constexpr uint8_t kCountUsed = 4;
inline constexpr uint16_t kNoCountYet = 257;
static_assert((1u << kLastCodeWidth) == kLastEntry + kUnflaggedBias + 1,
              "the widest unflagged code names the last entry");

}  // namespace zeb
