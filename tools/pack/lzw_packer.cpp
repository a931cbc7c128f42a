// Method 8 and 9 packing: LZW whose codes mirror the expansion's own bookkeeping exactly.
//
// The expansion learns one entry per code, one code late: the code after a clear makes a
// throwaway entry at 256 (which the stream can never name, since 256 means clear), so the
// first entry the packer may use is 257. The packer keeps a copy of the expansion's counters
// (`CodeSchedule`) and advances it after every code it writes; that copy decides each code's
// width, where an entry goes, and where a group must end early (after a clear and after the
// width grows), so the two sides cannot drift apart.
//
// Once the table is full the packer watches the compression ratio since the last clear at
// regular checkpoints, and clears when it stops improving, as compress(1) does; or, when asked,
// never clears.
#include "pack/lzw_packer.h"

#include <array>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include "pack/run_length_packer.h"

namespace zeb::pack {
namespace {

constexpr int kClearCode = 256;
constexpr int kFirstWidth = 9;
constexpr int kLargestWidth = 13;
constexpr int kGroupCodes = 8;
// Input bytes between two looks at the ratio once the table is full.
constexpr std::size_t kCheckGap = 8192;

// The expansion's counters, advanced exactly as it advances them.
struct CodeSchedule {
    explicit CodeSchedule(int maxBitsIn) : maxBits(maxBitsIn), tableLimit(1 << maxBitsIn) {}

    void Clear() {
        nextCode = kClearCode;
        width = kFirstWidth;
        maxCode = (1 << kFirstWidth) - 1;
    }
    bool Full() const { return nextCode >= tableLimit; }
    // After a code other than clear. Returns true when the width grew, which ends the group.
    bool Advance() {
        if (Full()) return false;
        ++nextCode;
        if (nextCode <= maxCode) return false;
        ++width;
        maxCode = width == maxBits ? tableLimit : (1 << width) - 1;
        return true;
    }

    int maxBits;
    int tableLimit;
    int nextCode = kClearCode;
    int width = kFirstWidth;
    int maxCode = (1 << kFirstWidth) - 1;
};

// Codes in groups of eight at one width, least significant bit first. A group is as many
// bytes as the width has bits; one cut short by a clear or a wider width is padded to full
// length, the last one of the stream ends at the byte that holds its last code's top bit.
// Codes gather in a word; whole bytes go to the output four at a time.
class GroupWriter {
  public:
    explicit GroupWriter(std::vector<uint8_t>& out) : out_(out) {}

    void Put(int code, int width) {
        if (codes_ == 0) width_ = width;
        pending_ |= static_cast<uint64_t>(code) << pendingBits_;
        pendingBits_ += width_;
        if (pendingBits_ >= 32) {
            for (int i = 0; i < 4; ++i) group_[filled_++] = static_cast<uint8_t>(pending_ >> 8 * i);
            pending_ >>= 32;
            pendingBits_ -= 32;
        }
        if (++codes_ == kGroupCodes) Flush(width_);
    }
    // The expansion skips what is left of the group.
    void EndGroup() {
        if (codes_ != 0) Flush(width_);
    }
    void Finish() {
        if (codes_ != 0) Flush((codes_ * width_ + 7) / 8);
    }

  private:
    // Writes the group's first `bytes` bytes, zeros after its codes.
    void Flush(int bytes) {
        while (pendingBits_ > 0) {
            group_[filled_++] = static_cast<uint8_t>(pending_);
            pending_ >>= 8;
            pendingBits_ = pendingBits_ > 8 ? pendingBits_ - 8 : 0;
        }
        while (filled_ < bytes) group_[filled_++] = 0;
        out_.insert(out_.end(), group_.begin(), group_.begin() + bytes);
        filled_ = 0;
        codes_ = 0;
    }

    std::vector<uint8_t>& out_;
    // Room for a whole group and the four bytes written at once past a short one's end.
    std::array<uint8_t, kLargestWidth + 4> group_{};
    uint64_t pending_ = 0;
    int pendingBits_ = 0;
    int filled_ = 0;
    int codes_ = 0;
    int width_ = kFirstWidth;
};

// Strings known to both sides: (code of a string, next byte) -> code of the longer string.
// Open addressing over twice as many slots as the largest table has entries.
class Dictionary {
  public:
    static constexpr int kNone = -1;

    int Find(int prefix, uint8_t byte) const {
        const uint32_t key = Key(prefix, byte);
        for (uint32_t slot = Hash(key);; slot = (slot + 1) & kSlotMask) {
            if (keys_[slot] == 0) return kNone;
            if (keys_[slot] == key) return codes_[slot];
        }
    }
    void Add(int prefix, uint8_t byte, int code) {
        const uint32_t key = Key(prefix, byte);
        uint32_t slot = Hash(key);
        while (keys_[slot] != 0) slot = (slot + 1) & kSlotMask;
        keys_[slot] = key;
        codes_[slot] = static_cast<uint16_t>(code);
    }
    void Clear() { keys_.fill(0); }

  private:
    static constexpr uint32_t kSlots = 2u << kLargestWidth;
    static constexpr uint32_t kSlotMask = kSlots - 1;
    // Never 0, which marks a free slot.
    static uint32_t Key(int prefix, uint8_t byte) {
        return (static_cast<uint32_t>(prefix) << 8 | byte) + 1;
    }
    static uint32_t Hash(uint32_t key) { return (key * 2654435761u) >> 17 & kSlotMask; }

    std::array<uint32_t, kSlots> keys_{};
    std::array<uint16_t, kSlots> codes_{};
};

std::vector<uint8_t> PackLzw(std::span<const uint8_t> data, int maxBits, ClearPolicy policy,
                             std::vector<uint8_t> packed) {
    if (data.empty()) return packed;
    packed.reserve(packed.size() + data.size() / 2 + 16);
    auto dictionary = std::make_unique<Dictionary>();
    CodeSchedule schedule(maxBits);
    GroupWriter writer(packed);

    // The ratio check, in input bytes and packed bytes since the last clear.
    const std::size_t packedAtStart = packed.size();
    std::size_t inSinceClear = 0;
    std::size_t packedAtClear = packedAtStart;
    std::size_t nextCheck = 0;
    double bestRatio = 0;

    int current = data[0];
    for (std::size_t next = 1; next < data.size(); ++next) {
        const uint8_t byte = data[next];
        ++inSinceClear;
        const int longer = dictionary->Find(current, byte);
        if (longer != Dictionary::kNone) {
            current = longer;
            continue;
        }
        writer.Put(current, schedule.width);
        if (schedule.Advance()) writer.EndGroup();

        bool clear = false;
        if (policy == ClearPolicy::WhenRatioDrops && schedule.Full() && inSinceClear >= nextCheck) {
            nextCheck = inSinceClear + kCheckGap;
            const double ratio = static_cast<double>(inSinceClear) /
                                 static_cast<double>(packed.size() - packedAtClear + 1);
            if (ratio > bestRatio) {
                bestRatio = ratio;
            } else {
                clear = true;
            }
        }
        if (clear) {
            writer.Put(kClearCode, schedule.width);
            writer.EndGroup();
            schedule.Clear();
            dictionary->Clear();
            inSinceClear = 0;
            packedAtClear = packed.size();
            nextCheck = 0;
            bestRatio = 0;
        } else if (!schedule.Full()) {
            dictionary->Add(current, byte, schedule.nextCode);
        }
        current = byte;  // after a clear too: the first code after it is a literal
    }
    writer.Put(current, schedule.width);
    writer.Finish();
    return packed;
}

}  // namespace

std::vector<uint8_t> PackCrunched(std::span<const uint8_t> data, int maxBits, ClearPolicy policy) {
    if (maxBits < kFirstWidth || maxBits > kLargestWidth) {
        throw std::invalid_argument("method 8 packs with 9 to 13 bits, not " +
                                    std::to_string(maxBits));
    }
    const std::vector<uint8_t> runs = PackRunLength(data);
    return PackLzw(runs, maxBits, policy, {static_cast<uint8_t>(maxBits)});
}

std::vector<uint8_t> PackSquashed(std::span<const uint8_t> data, ClearPolicy policy) {
    return PackLzw(data, kLargestWidth, policy, {});
}

}  // namespace zeb::pack
