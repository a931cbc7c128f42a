#include "pack/recycled_dictionary.h"

#include <bit>
#include <cstring>

namespace zeb::pack {

namespace {

constexpr std::size_t kLookupSize = static_cast<std::size_t>(kLastEntry + 1 + kUnflaggedBias) << 8;

// The lookup the thread's last dictionary left, all zero again; taken by the next one.
thread_local std::unique_ptr<uint16_t[]> tSpareLookup;

}  // namespace

RecycledDictionary::RecycledDictionary()
    : child_(tSpareLookup ? tSpareLookup.release() : new uint16_t[kLookupSize]()),
      byCode_(child_ + Key(0, 0)) {}

RecycledDictionary::~RecycledDictionary() {
    // A slot holds an entry only under that entry's own key, so clearing every entry's key
    // clears the lookup.
    for (uint16_t entry = 1; entry <= highestEntry_; ++entry) {
        child_[Key(prefix_[entry], suffix_[entry])] = 0;
    }
    std::unique_ptr<uint16_t[]> lookup(child_);
    if (!tSpareLookup) tSpareLookup = std::move(lookup);
}

uint16_t RecycledDictionary::WidthLimit() const {
    const unsigned power = 1u << codeWidth_;
    return static_cast<uint16_t>(flagged_ ? power : power - kUnflaggedBias);
}

namespace {

// The scan's rule from the entry after `entry` on, round to `start`, where it began: each count
// passed is lowered, until one reaches 0 or the circle is done; of the counts seen, `lowest` at
// `chosen` so far, the first lowest wins.
uint16_t ScanOn(uint8_t* counts, uint16_t start, uint16_t entry, unsigned lowest, uint16_t chosen,
                uint16_t& scanPosition) {
    uint8_t count;
    do {
        entry = entry == kLastEntry ? 1 : static_cast<uint16_t>(entry + 1);
        count = counts[entry];
        if (count < lowest) {
            lowest = count;
            chosen = entry;
        }
        count = static_cast<uint8_t>(count - 1);
        counts[entry] = count;
    } while (count != 0 && entry != start);
    scanPosition = entry;
    return chosen;
}

}  // namespace

// The same scan as the decoder's: round from where the last one stopped, lowering each count
// passed, until a count reaches 0 or a full circle is done; the first lowest count wins.
uint16_t ScanForRecycling(uint8_t* counts, uint16_t& scanPosition) {
    const uint16_t start = scanPosition;
    return ScanOn(counts, start, start, kNoCountYet, start, scanPosition);
}

namespace {

constexpr uint64_t kEveryByte = 0x0101010101010101u;

// The count at the lowest address is the group's least significant byte, so that the lowest
// flagged byte is the first count. Where that is the host's order, one word moves at once: the
// compiler does not join the byte-wise loop.
uint64_t LoadGroup(const uint8_t* counts) {
    uint64_t group = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&group, counts, sizeof group);
    } else {
        for (int i = 7; i >= 0; --i) group = group << 8 | counts[i];
    }
    return group;
}

void StoreGroup(uint8_t* counts, uint64_t group) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(counts, &group, sizeof group);
    } else {
        for (int i = 0; i < 8; ++i, group >>= 8) counts[i] = static_cast<uint8_t>(group);
    }
}

}  // namespace

uint16_t ScanForRecyclingInGroups(uint8_t* counts, uint16_t& scanPosition) {
    const uint16_t start = scanPosition;
    // Groups go up from the start and stop before the end of the table, so they never reach the
    // start again.
    unsigned next = start + 1u;
    while (next + 7 <= kLastEntry) {
        const uint64_t group = LoadGroup(counts + next);
        // With their lowest bit cleared the counts 0 and 1 are the zero bytes, and no byte is 1,
        // so the borrow flags exactly those.
        const uint64_t even = group & ~kEveryByte;
        const uint64_t low = (even - kEveryByte) & ~even & (kEveryByte << 7);
        if (low == 0) {
            StoreGroup(counts + next, group - kEveryByte);
            next += 8;
            continue;
        }
        const unsigned first = static_cast<unsigned>(std::countr_zero(low)) / 8;
        if (counts[next + first] != 1) break;
        // The count of 1 reaches 0 and ends the scan: the lowest count, and the first.
        const uint64_t upToFirst = low ^ (low - 1);
        StoreGroup(counts + next, group - (kEveryByte & upToFirst));
        scanPosition = static_cast<uint16_t>(next + first);
        return scanPosition;
    }
    // The plain rule from `next` on, knowing the counts the groups passed: each was 2 or more
    // and is one less now.
    unsigned lowest = kNoCountYet;
    uint16_t chosen = start;
    for (unsigned entry = start + 1u; entry < next; ++entry) {
        const unsigned count = counts[entry] + 1u;
        if (count < lowest) {
            lowest = count;
            chosen = static_cast<uint16_t>(entry);
        }
    }
    return ScanOn(counts, start, static_cast<uint16_t>(next - 1), lowest, chosen, scanPosition);
}

uint16_t RecycledDictionary::RecycleEntry() {
    return ScanForRecyclingInGroups(recency_.data(), scanPosition_);
}

// An entry is found through the lookup only while its prefix chain is what the lookup walked.
// Replacing an entry takes its old key away; the entries built on it keep theirs, since they
// extend whatever string it now has. An entry that was given a prefix built on itself cannot
// be reached from any literal, so the loop it makes in the decoder is never written.
void RecycledDictionary::Unlink(uint16_t entry) {
    uint16_t& slot = child_[Key(prefix_[entry], suffix_[entry])];
    // Stored either way: a branch on a slot not touched since long would wait for it.
    slot = slot == entry ? uint16_t{0} : slot;
}

void RecycledDictionary::Link(uint16_t entry) {
    // Of two entries with the same string the older one stays in the lookup.
    uint16_t& slot = child_[Key(prefix_[entry], suffix_[entry])];
    if (slot == 0) slot = entry;
}

void RecycledDictionary::Apply(int16_t code, uint8_t firstByte) {
    for (int value = code; value > 0; value = prefix_[value]) recency_[value] = kCountUsed;
    ApplyMarked(code, firstByte);
}

void RecycledDictionary::ApplyMarked(int16_t code, uint8_t firstByte) {
    lastGiven_ = 0;
    lastRecycled_ = false;

    if (previousCode_ != 0) {
        uint8_t& slot = history_[historyPosition_];
        historyCount_ = static_cast<int16_t>(historyCount_ - slot + (code > 0 ? 1 : 0));
        slot = code > 0 ? 1 : 0;
        historyPosition_ = historyPosition_ == kHistorySize - 1 ? 0 : historyPosition_ + 1;

        const uint8_t wantFlagged = historyCount_ < kUnflaggedThreshold ? 1 : 0;
        if (wantFlagged != flagged_) {
            flagged_ = wantFlagged;
            widthLimit_ = WidthLimit();
            ++(flagged_ ? stats_.switchesToFlagged : stats_.switchesToUnflagged);
        }

        uint16_t entry;
        if (highestEntry_ < kLastEntry) {
            entry = ++highestEntry_;
            if (entry >= widthLimit_) {
                ++codeWidth_;
                widthLimit_ = WidthLimit();
            }
        } else {
            entry = RecycleEntry();
            Unlink(entry);
            ++stats_.entriesRecycled;
            lastRecycled_ = true;
        }
        prefix_[entry] = previousCode_;
        suffix_[entry] = firstByte;
        recency_[entry] = kCountAssigned;
        Link(entry);
        lastGiven_ = entry;
    }
    previousCode_ = code;
}

}  // namespace zeb::pack
