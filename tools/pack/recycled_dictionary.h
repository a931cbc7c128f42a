// The method-10 dictionary as the packer sees it: the same entries, recency counts, recycling
// scan, code-kind history, form and width as the decoder keeps, updated in the same order, plus
// a lookup from (prefix code value, byte) to the entry that extends it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "decoders/format.h"

namespace zeb::pack {

class PackWork;
class PackedStream;

// What packing did, for tests and for the curious.
struct RecycledCodeStats {
    std::size_t codes = 0;  // codes written, the end code not counted
    std::size_t literals = 0;
    std::size_t entriesRecycled = 0;  // entries that replaced an older one
    std::size_t switchesToUnflagged = 0;
    std::size_t switchesToFlagged = 0;
    // Walks of the next string made while weighing the last one: taken again, walked anew as the
    // entry just given extends them, or as an entry recycled lay on them.
    std::size_t walksTaken = 0;
    std::size_t walksExtended = 0;
    std::size_t walksBroken = 0;
};

class RecycledDictionary {
  public:
    static constexpr int kLastEntry = zeb::kLastEntry;
    static constexpr int kHistorySize = zeb::kHistorySize;
    static constexpr int kUnflaggedThreshold = zeb::kUnflaggedThreshold;
    static constexpr int kUnflaggedBias = zeb::kUnflaggedBias;

    RecycledDictionary();
    ~RecycledDictionary();
    RecycledDictionary(const RecycledDictionary&) = delete;
    RecycledDictionary& operator=(const RecycledDictionary&) = delete;

    // The code value of the literal byte `b`.
    static int16_t LiteralCode(uint8_t b) { return static_cast<int16_t>(-b - 1); }

    // The entry whose string is the string of `code` followed by `b`, or 0 when there is none
    // that the decoder would expand that way.
    uint16_t Extension(std::ptrdiff_t code, uint8_t b) const { return byCode_[code * 256 + b]; }

    // What the decoder does for code value `code` (not the end code) whose string starts with
    // `firstByte`: marks the entries on its chain as used, then updates the dictionary.
    void Apply(int16_t code, uint8_t firstByte);
    // Apply for a caller that marked the entries on the code's chain itself.
    void ApplyMarked(int16_t code, uint8_t firstByte);
    // Marks `entry` used, as Apply does each entry on its code's chain.
    void MarkUsed(uint16_t entry) { recency_[entry] = kCountUsed; }

    uint8_t flagged() const { return flagged_; }
    uint8_t codeWidth() const { return codeWidth_; }
    uint16_t highestEntry() const { return highestEntry_; }
    uint16_t scanPosition() const { return scanPosition_; }
    int16_t previousCode() const { return previousCode_; }
    // The entry the last Apply gave a string, or 0; and whether it was taken from an older
    // string (recycled), so that the entries on chains through it changed.
    uint16_t lastGiven() const { return lastGiven_; }
    bool lastRecycled() const { return lastRecycled_; }
    int16_t historyCount() const { return historyCount_; }
    int16_t prefix(uint16_t entry) const { return prefix_[entry]; }
    uint8_t suffix(uint16_t entry) const { return suffix_[entry]; }
    uint8_t recency(uint16_t entry) const { return recency_[entry]; }
    const RecycledCodeStats& stats() const { return stats_; }
    RecycledCodeStats& stats() { return stats_; }

  private:
    static std::size_t Key(int16_t code, uint8_t b) {
        return static_cast<std::size_t>(code + kUnflaggedBias) << 8 | b;
    }
    uint16_t WidthLimit() const;
    uint16_t RecycleEntry();
    void Link(uint16_t entry);
    void Unlink(uint16_t entry);

    std::array<int16_t, kLastEntry + 1> prefix_{};
    std::array<uint8_t, kLastEntry + 1> suffix_{};
    std::array<uint8_t, kLastEntry + 1> recency_{};
    std::array<uint8_t, kHistorySize> history_{};
    // Entry extending (prefix code value, byte); code values run from -256 to 7,935. Its 4 MiB
    // are kept by the thread for the next dictionary, cleared entry by entry: a small member
    // costs the entries it made, not 4 MiB of fresh pages.
    uint16_t* child_;
    // child_ from the row of code value 0, so that a walk's code gives the row with one shift.
    uint16_t* byCode_;
    int16_t historyCount_ = 0;
    uint16_t historyPosition_ = 0;
    uint16_t highestEntry_ = 0;
    uint16_t scanPosition_ = 1;
    uint16_t widthLimit_ = 2;
    int16_t previousCode_ = 0;
    uint16_t lastGiven_ = 0;
    bool lastRecycled_ = false;
    uint8_t codeWidth_ = 1;
    uint8_t flagged_ = 1;
    RecycledCodeStats stats_;
};

// The recycling scan of a full dictionary over the recency counts of entries 1 to kLastEntry,
// from `scanPosition` on: lowers each count it passes and leaves `scanPosition` where it
// stopped. Returns the entry chosen.
uint16_t ScanForRecycling(uint8_t* counts, uint16_t& scanPosition);
// The same scan, eight counts at a time while they lie before the end of the table and hold no
// count of 0 or 1 (that count ends it, or the plain rule goes on from its group).
uint16_t ScanForRecyclingInGroups(uint8_t* counts, uint16_t& scanPosition);

// Whether packing from here on takes again the walk of the next string made while weighing the
// last one (the default); tests compare the two, which give the same bytes.
void SetWalkReuse(bool on);

// The LZW stage alone: codes for `bytes` as they are, without run-length packing, closed by the
// end code. Each code is a string the dictionary holds at that point. With `model`
// given (fresh), packing runs on it, so that the caller can look at the final dictionary. With
// `work`, packing that passes the size it was offered stops and gives nothing. With `stream`,
// as PackRecycled.
std::vector<uint8_t> PackRecycledCodes(std::span<const uint8_t> bytes,
                                       RecycledDictionary* model = nullptr,
                                       PackWork* work = nullptr, PackedStream* stream = nullptr);

}  // namespace zeb::pack
