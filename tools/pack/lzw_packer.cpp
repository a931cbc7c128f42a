// Method 8 and 9 packing: LZW whose codes mirror the expansion's own bookkeeping exactly.
//
// The expansion learns one entry per code, one code late: the code after a clear makes a
// throwaway entry at 256 (which the stream can never name, since 256 means clear), so the
// first entry the packer may use is 257. The packer keeps a copy of the expansion's counters
// (`CodeSchedule`) and advances it after every code it writes; that copy decides each code's
// width, where an entry goes, and where a group must end early (after a clear and after the
// width grows), so the two sides cannot drift apart.
//
// Until the table is full each string is the longest it holds, since every code also makes an
// entry. Once it is full the table no longer changes until a clear, and each string is the one
// after which the next reaches furthest: on a table that does not change, that cuts the data
// into the fewest codes.
//
// Once the table is full the clear policy decides where to clear: by the compression ratio since
// the last clear, as compress(1) does; never; or by trial, packing the next stretch both ways.
// No policy wins on all data (never on runs of a few kinds, the trial on mixed data and binaries,
// the ratio check now and then on nothing else), so by default the packer tries them all.
#include "pack/lzw_packer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "decoders/format.h"
#include "pack/pack_work.h"
#include "pack/parallel.h"
#include "pack/run_length_packer.h"

namespace zeb::pack {
namespace {

std::atomic<bool> gCutFilter{true};
std::atomic<ClearCounts> gClearCounts{ClearCounts::Counted};

constexpr int kClearCode = kLzwClearCode;
constexpr int kFirstWidth = kLzwFirstWidth;
constexpr int kLargestWidth = kLzwLargestWidth;
constexpr int kGroupCodes = kLzwGroupCodes;
// Input bytes between two looks at the ratio once the table is full.
constexpr std::size_t kCheckGap = 8192;
// Input bytes packed both ways at each trial, and between two trials once the table is full.
// Measured on the benchmark's data sets: shorter stretches judge a clear too early, longer
// ones clear too late on mixed data.
constexpr std::size_t kTrialStretch = 8192;
// The way after a clear is judged once its table is full again, or after this many input bytes
// at the most: on the benchmark's data, three stretches instead of two gained 0.6% on mixed
// data, lost 0.1% on binaries and took a third more time.
constexpr std::size_t kLongestTrial = 2 * kTrialStretch;
constexpr std::size_t kNoStop = SIZE_MAX;
// Once the table is full, how many strings shorter than the longest are weighed at each code.
// On the benchmark's text and binaries more found nothing better; on long runs, where every
// cut is walked nearly to the run's end, all of them took 29 times as long for 0.04% less.
constexpr std::size_t kShorterCuts = 8;
// Strings at least this long may be runs of one byte, passed at once by the strings weighed.
constexpr std::size_t kLongRun = 16;
// Where the table of a way after a clear filled before it was judged, how many of the next
// ways the trial packs without counting them first, at the most.
constexpr int kMostNotCounted = 15;
// Codes between two looks at whether the packing can still be taken.
constexpr int kBoundCheckCodes = 4096;

// Hashes of strings, the same for a table entry and for the bytes of the data that would match
// it: H(s c) = (H(s) + c + 1) * kHashBase, modulo 2^64, so that the hash of any stretch of the
// data follows from those of two of its prefixes.
constexpr uint64_t kHashBase = 0x9E3779B97F4A7C15u;
// Longest string whose hash is looked at; longer ones are walked.
constexpr std::size_t kHashedLength = 1024;
// kHashBase to the powers 0 to kHashedLength.
constexpr std::array<uint64_t, kHashedLength + 1> kHashPowers = [] {
    std::array<uint64_t, kHashedLength + 1> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * kHashBase;
    return powers;
}();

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
// Codes gather in a word; whole words of 32 bits go to the group, which goes to the output
// once complete.
class GroupWriter {
  public:
    // What was written and not taken out, to be read or changed, until the next code.
    std::vector<uint8_t>& bytes() {
        if (!taken_) out_.resize(used_);
        taken_ = true;
        return out_;
    }
    // Bytes of whole groups written since the start, also those taken out of `bytes()`.
    std::size_t flushed() const { return flushed_; }
    // Bits written since the start, those of the group begun included.
    std::size_t bits() const { return flushed_ * 8 + static_cast<std::size_t>(codes_ * width_); }
    // Codes in the group begun.
    int groupCodes() const { return codes_; }

    void Put(int code, int width) {
        if (codes_ == 0) width_ = width;
        pending_ |= static_cast<uint64_t>(code) << pendingBits_;
        pendingBits_ += width_;
        // A word stored at every code, kept when whole: no branch on a pattern of widths. Words,
        // not bytes, so that the stores are not taken to change the writer's own fields.
        group_[filled_] = static_cast<uint32_t>(pending_);
        const int whole = pendingBits_ >= 32 ? 32 : 0;
        filled_ += whole / 32;
        pending_ >>= whole;
        pendingBits_ -= whole;
        if (++codes_ == kGroupCodes) Flush(width_);
    }
    // The expansion skips what is left of the group.
    void EndGroup() {
        if (codes_ != 0) Flush(width_);
    }
    void Finish() {
        if (codes_ != 0) Flush((codes_ * width_ + 7) / 8);
        bytes();
    }

  private:
    // Writes the group's first `bytes` bytes, zeros after its codes.
    void Flush(int bytes) {
        // Fewer than 32 bits are pending after a code.
        group_[filled_++] = static_cast<uint32_t>(pending_);
        while (filled_ * 4 < bytes) group_[filled_++] = 0;
        // Whole words, least significant byte first, then one copy of a fixed size into room
        // made ahead: a group is a few bytes, and an append of each cost a call. The bytes
        // copied past the group are written over by the next.
        std::array<uint8_t, sizeof group_> bytesOut{};
        for (int word = 0; word < filled_; ++word) {
            const uint32_t bits = group_[word];
            bytesOut[4 * word] = static_cast<uint8_t>(bits);
            bytesOut[4 * word + 1] = static_cast<uint8_t>(bits >> 8);
            bytesOut[4 * word + 2] = static_cast<uint8_t>(bits >> 16);
            bytesOut[4 * word + 3] = static_cast<uint8_t>(bits >> 24);
        }
        if (taken_) {
            used_ = out_.size();
            taken_ = false;
        }
        if (out_.size() - used_ < sizeof bytesOut) out_.resize(used_ + kAhead);
        std::memcpy(out_.data() + used_, bytesOut.data(), sizeof bytesOut);
        used_ += static_cast<std::size_t>(bytes);
        flushed_ += static_cast<std::size_t>(bytes);
        pending_ = 0;
        pendingBits_ = 0;
        filled_ = 0;
        codes_ = 0;
    }

    // Room made at a time: zeroed, so kept to a page or so past the bytes written.
    static constexpr std::size_t kAhead = 4096;
    // `out_` holds `used_` bytes written, then room; as `bytes()` left it once `taken_`.
    std::vector<uint8_t> out_;
    std::size_t used_ = 0;
    bool taken_ = true;
    std::size_t flushed_ = 0;
    // Room for a whole group and the word written past a short one's end.
    std::array<uint32_t, (kLargestWidth + 3) / 4 + 1> group_{};
    uint64_t pending_ = 0;
    int pendingBits_ = 0;
    int filled_ = 0;
    int codes_ = 0;
    int width_ = kFirstWidth;
};

// Strings known to both sides: (code of a string, next byte) -> code of the longer string.
// Open addressing over twice as many slots as the largest table has entries. An entry's slot
// follows from the hash of its string, not from its code: a walk along the data knows where
// to look for its next string before the look-up of the one before ends, so its look-ups no
// longer wait on each other.
class Dictionary {
  public:
    static constexpr int kNone = -1;

    Dictionary() {
        for (int code = 0; code < kClearCode; ++code) {
            hash_[code] = Longer(0, static_cast<uint8_t>(code));
        }
    }

    // The hash of a string of hash `hash` and one byte more.
    static constexpr uint64_t Longer(uint64_t hash, uint8_t byte) {
        return (hash + byte + 1) * kHashBase;
    }
    uint64_t HashOf(int code) const { return hash_[code]; }
    // The code of the string of `code` less its last byte; `code` is not a single byte.
    int Prefix(int code) const { return prefix_[code]; }
    // `hash` is Longer(HashOf(prefix), byte).
    int Find(uint64_t hash, int prefix, uint8_t byte) const {
        // Most look-ups that end a walk end here, in the first-level cache.
        if (!MayHold(hash)) return kNone;
        const uint32_t key = Key(prefix, byte);
        for (uint32_t slot = Slot(hash);; slot = (slot + 1) & kSlotMask) {
            const uint64_t held = slots_[slot];
            if (held == 0) return kNone;
            if (static_cast<uint32_t>(held) == key) return static_cast<int>(held >> 32);
        }
    }
    int Find(int prefix, uint8_t byte) const {
        return Find(Longer(hash_[prefix], byte), prefix, byte);
    }
    // `prefixHash` is HashOf(prefix).
    void Add(int prefix, uint64_t prefixHash, uint8_t byte, int code) {
        const uint64_t hash = Longer(prefixHash, byte);
        uint32_t slot = Slot(hash);
        while (slots_[slot] != 0) slot = (slot + 1) & kSlotMask;
        slots_[slot] = static_cast<uint64_t>(code) << 32 | Key(prefix, byte);
        const uint64_t bit = hash >> (64 - kFilterBits);
        filter_[bit / 64] |= uint64_t{1} << (bit % 64);
        prefix_[code] = static_cast<uint16_t>(prefix);
        hash_[code] = hash;
        highest_ = code;
        settled_ = false;
    }
    void Clear() {
        slots_.fill(0);
        filter_.fill(0);
        highest_ = kClearCode;
        settled_ = false;
    }
    // The codes of the strings of one byte repeated, one per length from one byte up, as far as
    // the table holds them. Kept up to date only while the table does not change, as `Depth`.
    std::span<const uint16_t> Repeats(uint8_t byte) const {
        return {repeats_.data() + repeatsFrom_[byte], repeatsCount_[byte]};
    }
    // How many bytes the longest string that starts with the string of `code` has beyond it.
    // Kept up to date only while the table does not change; `Settle` brings it up to date.
    int Depth(int code) const { return depth_[code]; }
    // False when no entry of two bytes or more has a string of hash `hash`; true for all that
    // do and a few that do not.
    bool MayHold(uint64_t hash) const {
        const uint64_t bit = hash >> (64 - kFilterBits);
        return (filter_[bit / 64] >> (bit % 64) & 1) != 0;
    }
    bool settled() const { return settled_; }
    void Settle() {
        depth_.fill(0);
        // An entry's prefix always has a lower code.
        for (int code = highest_; code > kClearCode; --code) {
            // Stored either way: whether an entry is its prefix's deepest is hard to foresee.
            uint16_t& above = depth_[prefix_[code]];
            above = std::max(above, static_cast<uint16_t>(depth_[code] + 1));
        }
        // Each table entry is the repeat of at most one byte, so all of them fit.
        uint16_t used = 0;
        for (int byte = 0; byte < 256; ++byte) {
            repeatsFrom_[byte] = used;
            for (int code = byte; code != kNone; code = Find(code, static_cast<uint8_t>(byte))) {
                repeats_[used++] = static_cast<uint16_t>(code);
            }
            repeatsCount_[byte] = static_cast<uint16_t>(used - repeatsFrom_[byte]);
        }
        settled_ = true;
    }

  private:
    static constexpr uint32_t kSlots = 4u << kLargestWidth;
    static constexpr uint32_t kSlotMask = kSlots - 1;
    // Never 0, which marks a free slot.
    static uint32_t Key(int prefix, uint8_t byte) {
        return (static_cast<uint32_t>(prefix) << 8 | byte) + 1;
    }
    static uint32_t Slot(uint64_t hash) { return static_cast<uint32_t>(hash >> 49); }
    static_assert(kSlots == uint32_t{1} << (64 - 49));

    // Key in the low half, code in the high half.
    std::array<uint64_t, kSlots> slots_{};
    std::array<uint16_t, 1 << kLargestWidth> prefix_{};
    // A bit for each hash of an entry's string, of 2^kFilterBits: the bits set for a full table
    // stay about one in thirty-two, and the whole stays in the first-level cache.
    static constexpr int kFilterBits = 18;
    std::array<uint64_t, 1 << (kFilterBits - 6)> filter_{};
    std::array<uint64_t, 1 << kLargestWidth> hash_{};
    std::array<uint16_t, 1 << kLargestWidth> depth_{};
    std::array<uint16_t, 1 << kLargestWidth> repeats_{};
    std::array<uint16_t, 256> repeatsFrom_{};
    std::array<uint16_t, 256> repeatsCount_{};
    int highest_ = kClearCode;
    bool settled_ = false;
};

// The way after a clear where it is only judged: its size in bits and where it is judged, from
// a count of its codes, not the codes. Until its table is full each string is the longest the
// table holds, and the codes' widths and groups follow from their number alone. No code is
// written, so an entry is known by its slot, and a slot holds two bytes: a table of 64 KiB,
// against the packing's 400, with no hashes, prefixes or filter to keep.
class ClearedWayCount {
  public:
    struct Result {
        // Since the clear's stretch began, the clear and its group's padding included.
        std::size_t bits = 0;
        // Where the way is judged.
        std::size_t position = 0;
        // The way must be packed: its table is full again before `stop`, from where each string
        // depends on the ones after it, or a look-up would go beyond kFarthest.
        bool filled = false;
    };

    explicit ClearedWayCount(int maxBits) {
        // A clear ends its group, so the codes after it start a group; their bits follow from
        // their number, the widths growing as the expansion's counters say.
        CodeSchedule schedule(maxBits);
        std::size_t bits = 0;
        int codes = 0;
        codesToFill_ = 0;
        bitsAfter_[0] = 0;
        while (!schedule.Full()) {
            const int groupWidth = schedule.width;
            bits += static_cast<std::size_t>(groupWidth);
            if (++codes == kGroupCodes) codes = 0;
            if (schedule.Advance() && codes != 0) {
                bits += static_cast<std::size_t>((kGroupCodes - codes) * groupWidth);
                codes = 0;
            }
            bitsAfter_[++codesToFill_] = static_cast<uint32_t>(bits);
        }
    }

    // The way after a clear at `from`, where `groupCodes` codes of `width` bits are in the group
    // begun, judged as LzwCoder::Run judges it: at the first code ending at or beyond `stop` with
    // the table full, at or beyond `cap` in any case, or at the end of the data, before the code
    // that ends it.
    Result Count(std::span<const uint8_t> data, std::size_t from, int groupCodes, int width,
                 std::size_t stop, std::size_t cap) {
        slots_.fill(0);
        const uint8_t* const bytes = data.data();
        const std::size_t size = data.size();
        // The clear ends the group it is in.
        const std::size_t clearBits = static_cast<std::size_t>((kGroupCodes - groupCodes) * width);
        const auto judged = [&](int codes, std::size_t at) {
            return Result{clearBits + bitsAfter_[codes], at, false};
        };
        const Result packIt{0, 0, true};
        const auto fills = [&](int codes, std::size_t at) {
            return at >= stop ? judged(codes, at) : packIt;
        };
        int codes = 0;
        std::size_t at = from + 1;
        if (at >= size) return judged(codes, size);
        // The look-up at `at`: the slot where it is, what that slot holds, and what it holds
        // where it holds the string looked up.
        uint8_t next = bytes[at];
        uint32_t slot = (kByteHomes[bytes[from]] ^ kByteSpread[next]) & kSlotMask;
        uint32_t held = slots_[slot];
        uint32_t sought = kTaken | kAfterByte | next;
        // Each byte is looked up after the string before it; where the table does not hold the
        // longer string, a code ends, its entry goes where the look-up stopped, and the byte
        // starts the next string. Which of the two is not known in time to guess it, so both
        // next look-ups are begun and one kept, without a branch.
        const std::size_t end = std::min(cap, size - 1);
        while (at < end) {
            // A code a byte at the most: the table cannot fill before the stretch's last byte.
            const std::size_t stretchEnd =
                std::min(end, at + static_cast<std::size_t>(codesToFill_ - codes));
            for (; at < stretchEnd; ++at) {
                if (!Probe(slot, held, sought)) [[unlikely]]
                    return packIt;
                // Where the string was found the slot already holds this.
                slots_[slot] = static_cast<uint16_t>(sought);
                const bool hit = held == sought;
                codes += hit ? 0 : 1;
                const uint8_t byte = next;
                next = bytes[at + 1];
                const uint32_t spread = kByteSpread[next];
                const uint32_t longerSlot = slot ^ spread;
                const uint32_t freshSlot = kByteHomes[byte] ^ spread;
                const uint32_t longerHeld = slots_[longerSlot];
                slot = freshSlot;
                held = slots_[freshSlot];
                sought = kTaken | kAfterByte | next;
                PickAll(hit, longerSlot, slot, longerHeld, held, kTaken | next, sought);
            }
            // The code that fills the table ended before the last byte looked up.
            if (codes == codesToFill_) return fills(codes, at - 1);
        }
        // At `cap`, or at the data's last byte: the string begun ends the way.
        for (;;) {
            if (!Probe(slot, held, sought)) return packIt;
            if (held == 0) {
                ++codes;
                if (at >= cap) return judged(codes, at);
                if (codes == codesToFill_) return fills(codes, at);
                // The last byte starts a string that ends the data.
                return judged(codes, size);
            }
            if (++at >= size) return judged(codes, size);
            next = bytes[at];
            slot ^= kByteSpread[next];
            held = slots_[slot];
            sought = kTaken | next;
        }
    }

  private:
    // `a` where `pick`, else `b`, without a branch: compilers turn the plain choice into one.
    template <typename T>
    static T Pick(bool pick, T a, T b) {
#if defined(__GNUC__) && defined(__x86_64__)
        asm("test %2, %2\n\tcmovne %1, %0" : "+r"(b) : "r"(a), "r"(pick) : "cc");
        return b;
#else
        const T mask = static_cast<T>(0) - static_cast<T>(pick);
        return b ^ ((a ^ b) & mask);
#endif
    }

    // A string of the table and one byte more has its home slot where the byte's spread meets
    // the string's slot (or its home, for a single byte), and is held there or in one of the
    // next slots, up to kFarthest on: the slot, the byte and how far from its home tell the
    // string, so a slot holds only those. Of 32,768 slots at most a quarter are taken: on half
    // as many, the table nearer the processor, the slots taken by other strings cost more than
    // the nearness saved.
    static constexpr int kSlotBits = kLargestWidth + 2;
    static constexpr uint32_t kSlots = uint32_t{1} << kSlotBits;
    static constexpr uint32_t kSlotMask = kSlots - 1;
    // A slot holds 0 when free, else kTaken, kAfterByte where the string is a single byte, how
    // far the slot is from the home times kStep, and the byte.
    static constexpr uint32_t kTaken = 0x8000;
    static constexpr uint32_t kAfterByte = 0x4000;
    static constexpr uint32_t kStep = 0x100;
    static constexpr uint32_t kFarthest = 63;
    // Spreads, any; homes, no two the same (an odd multiple is one modulo the slots).
    static constexpr std::array<uint16_t, 256> kByteSpread = [] {
        std::array<uint16_t, 256> spread{};
        for (int byte = 0; byte < 256; ++byte) {
            spread[byte] = static_cast<uint16_t>(
                Dictionary::Longer(0, static_cast<uint8_t>(byte)) >> (64 - kSlotBits));
        }
        return spread;
    }();
    static constexpr std::array<uint16_t, 256> kByteHomes = [] {
        std::array<uint16_t, 256> homes{};
        for (uint32_t byte = 0; byte < 256; ++byte) {
            homes[byte] = static_cast<uint16_t>((byte * 0x2F1Bu) & kSlotMask);
        }
        return homes;
    }();
    // `a`, `b` and `c` to `x`, `y` and `z` where `pick`, without a branch.
    static void PickAll(bool pick, uint32_t a, uint32_t& x, uint32_t b, uint32_t& y, uint32_t c,
                        uint32_t& z) {
#if defined(__GNUC__) && defined(__x86_64__)
        asm("test %6, %6\n\tcmovne %3, %0\n\tcmovne %4, %1\n\tcmovne %5, %2"
            : "+r"(x), "+r"(y), "+r"(z)
            : "r"(a), "r"(b), "r"(c), "r"(pick)
            : "cc");
#else
        x = Pick(pick, a, x);
        y = Pick(pick, b, y);
        z = Pick(pick, c, z);
#endif
    }
    // From `slot` holding `held` on to the slot of the string `sought` names or the first free
    // one, `sought` naming it there. Another string's slot is one test, not one of two that
    // mostly guess wrong: held and sought both have kTaken, so they differ below it only there.
    // False where it would go beyond kFarthest, where the way is then packed.
    bool Probe(uint32_t& slot, uint32_t& held, uint32_t& sought) const {
        while (((held ^ sought) - 1) < kTaken - 1) [[unlikely]] {
                if ((sought & 0x3F00) / kStep == kFarthest) return false;
                slot = (slot + 1) & kSlotMask;
                held = slots_[slot];
                sought += kStep;
            }
        return true;
    }

    // The codes after a clear that fill the table, and the bits of each number of them.
    int codesToFill_ = 0;
    std::array<uint32_t, (1 << kLargestWidth) + 1> bitsAfter_{};
    // Past the last slot, one written where a look-up found its string.
    std::array<uint16_t, kSlots + 1> slots_{};
};

// A string of the table at a place in the data.
struct String {
    int code;
    std::size_t length;
};

// Everything the packing of one stream carries from code to code. A copy goes on packing
// independently, which lets the trial policy pack a stretch two ways.
class LzwCoder {
  public:
    LzwCoder(std::span<const uint8_t> data, int maxBits, PassMeter* meter)
        : data_(data),
          dictionary_(std::make_unique<Dictionary>()),
          schedule_(maxBits),
          meter_(meter) {
        current_ = data_[0];
        currentHash_ = dictionary_->HashOf(current_);
    }
    // A copy of `other` but for the dictionary, which is `dictionary` as it is, and the meter,
    // which it has none of.
    LzwCoder(const LzwCoder& other, std::unique_ptr<Dictionary> dictionary)
        : data_(other.data_),
          dictionary_(std::move(dictionary)),
          schedule_(other.schedule_),
          writer_(other.writer_),
          ratio_(other.ratio_),
          cutFilter_(other.cutFilter_),
          current_(other.current_),
          currentHash_(other.currentHash_),
          next_(other.next_),
          filled_(other.filled_) {}
    LzwCoder(LzwCoder&&) = default;
    LzwCoder& operator=(LzwCoder&&) = default;

    std::unique_ptr<Dictionary> TakeDictionary() { return std::move(dictionary_); }
    void SetMeter(PassMeter* meter) { meter_ = meter; }
    // From here on, Run stops once `before` bytes and those written pass the size `bound` was
    // offered; `abandoned` then tells.
    void SetBound(const PackWork* bound, std::size_t before) {
        bound_ = bound;
        before_ = before;
    }
    bool abandoned() const { return abandoned_; }
    std::size_t position() const { return next_; }
    bool filled() const { return filled_; }
    bool full() const { return schedule_.Full(); }
    int maxBits() const { return schedule_.maxBits; }
    bool done() const { return next_ >= data_.size(); }
    std::size_t size() const { return data_.size(); }
    GroupWriter& writer() { return writer_; }
    // The way after a clear here, counted as Run packs it after Decide(true).
    ClearedWayCount::Result CountCleared(ClearedWayCount& count, std::size_t stop,
                                         std::size_t cap) const {
        return count.Count(data_, next_, writer_.groupCodes(), schedule_.width, stop, cap);
    }

    // Packs on until the end of the data, or until a code ends at or beyond `stop` with the
    // table full, or at or beyond `cap` in any case; the caller then decides on a clear with
    // `Decide`. `policy` says what happens at the other codes: the ratio check or nothing.
    template <ClearPolicy policy>
    void Run(std::size_t stop = kNoStop, std::size_t cap = kNoStop) {
        while (next_ < data_.size()) {
            if (schedule_.Full()) {
                if (!Full<policy>(stop, cap)) break;
            } else if (!Grow(cap)) {
                break;
            }
            filled_ = filled_ || schedule_.Full();
            if (meter_ != nullptr) meter_->At(next_);
            if (bound_ != nullptr && ++sinceBoundCheck_ == kBoundCheckCodes) {
                sinceBoundCheck_ = 0;
                if (bound_->Beyond(before_ + writer_.flushed())) {
                    abandoned_ = true;
                    return;
                }
            }
            if ((schedule_.Full() && next_ >= stop) || next_ >= cap) return;
            Decide(policy == ClearPolicy::WhenRatioDrops && RatioSaysClear());
        }
    }
    // After a code, before the next string begins: clears the table or adds an entry.
    void Decide(bool clear) {
        const uint8_t byte = data_[next_];
        if (clear) {
            writer_.Put(kClearCode, schedule_.width);
            writer_.EndGroup();
            schedule_.Clear();
            dictionary_->Clear();
            chainStart_ = kNoStop;
            ratio_ = RatioCheck{next_, writer_.flushed()};
        } else if (!schedule_.Full()) {
            dictionary_->Add(current_, currentHash_, byte, schedule_.nextCode);
        }
        current_ = byte;  // after a clear too: the first code after it is a literal
        currentHash_ = dictionary_->HashOf(byte);
        ++next_;
    }
    void Finish() {
        writer_.Put(current_, schedule_.width);
        writer_.Finish();
    }

  private:
    // With the table not full: takes the longest strings from `current_` on, writing their codes
    // and adding their entries, for as long as nothing else is due after a code. Returns after
    // a code written and counted, before what else is due (the table full, `cap` or the meter's
    // next report reached, a bound check), or false when a string ends the data, which `Finish`
    // then writes. Kept apart from Run so that its state stays in registers.
    bool Grow(std::size_t cap) {
        const uint8_t* const data = data_.data();
        const std::size_t size = data_.size();
        Dictionary& dictionary = *dictionary_;
        const std::size_t due = meter_ != nullptr ? std::min(cap, meter_->due()) : cap;
        // Codes that may still pass before the one at which the bound is looked at.
        int free = bound_ != nullptr ? kBoundCheckCodes - 1 - sinceBoundCheck_ : INT_MAX;
        int code = current_;
        uint64_t hash = currentHash_;
        std::size_t at = next_;
        bool more = true;
        for (;;) {
            for (; at < size; ++at) {
                const uint64_t longerHash = Dictionary::Longer(hash, data[at]);
                const int longer = dictionary.Find(longerHash, code, data[at]);
                if (longer == Dictionary::kNone) break;
                code = longer;
                hash = longerHash;
            }
            if (at >= size) {
                more = false;
                break;
            }
            writer_.Put(code, schedule_.width);
            if (schedule_.Advance()) writer_.EndGroup();
            if (schedule_.Full() || at >= due || free == 0) break;
            --free;
            const uint8_t byte = data[at];
            dictionary.Add(code, hash, byte, schedule_.nextCode);
            code = byte;
            hash = dictionary.HashOf(byte);
            ++at;
        }
        if (bound_ != nullptr) sinceBoundCheck_ = kBoundCheckCodes - 1 - free;
        current_ = code;
        currentHash_ = hash;
        next_ = at;
        return more;
    }
    // With the table full, which no longer changes: of the strings that start here, takes the
    // one after which the next string reaches furthest and writes its code, for as long as
    // nothing else is due after a code, as Grow does. Returns after a code written and counted,
    // before what else is due, or false when a string ends the data, which `Finish` then writes.
    template <ClearPolicy policy>
    bool Full(std::size_t stop, std::size_t cap) {
        std::size_t due = std::min(stop, cap);
        if (meter_ != nullptr) due = std::min(due, meter_->due());
        // Until then the ratio is not looked at.
        if (policy == ClearPolicy::WhenRatioDrops) {
            due = std::min(due, ratio_.clearedAt + ratio_.nextCheck);
        }
        int free = bound_ != nullptr ? kBoundCheckCodes - 1 - sinceBoundCheck_ : INT_MAX;
        const uint8_t* const data = data_.data();
        const std::size_t size = data_.size();
        bool more = true;
        for (;;) {
            if (!TakeFurthestReaching()) {
                more = false;
                break;
            }
            writer_.Put(current_, schedule_.width);
            if (next_ >= due || free == 0) break;
            --free;
            // As Decide without a clear: no entry is added to a full table.
            const uint8_t byte = data[next_];
            current_ = byte;
            currentHash_ = dictionary_->HashOf(byte);
            if (++next_ >= size) break;
        }
        if (bound_ != nullptr) sinceBoundCheck_ = kBoundCheckCodes - 1 - free;
        return more && next_ < size;
    }
    // At the start of a string (its first byte taken), with the table full: takes the string,
    // of the longest and the `kShorterCuts` next shorter ones, after which the next one reaches
    // furthest, the longest of equals. Returns false when the string taken ends the data, which
    // `Finish` then writes.
    [[gnu::always_inline]] bool TakeFurthestReaching() {
        if (!dictionary_->settled()) dictionary_->Settle();
        const std::size_t start = next_ - 1;
        if (chainStart_ != start) chain_ = Walk(start, false);
        const std::size_t longest = chain_.length;
        std::size_t length = longest;
        chainStart_ = kNoStop;
        if (start + longest < data_.size()) {
            // Strings start in a run only where the string is long; where the run begins, the
            // one walk of it is as good as any.
            const bool inRun = longest >= kLongRun;
            String after = Walk(start + longest, inRun);
            std::size_t bestReach = longest + after.length;
            const std::size_t lowest = longest > kShorterCuts ? longest - kShorterCuts : 1;
            // The hashes of the data up to one past the best reach, for the filter below; again
            // whenever the best reach grows.
            const uint64_t* hashes = nullptr;
            uint64_t toHash = 0;
            std::size_t to = 0;
            const auto reachTo = [&] {
                to = start + bestReach + 1;
                hashes = cutFilter_ ? Hashes(start + lowest, to) : nullptr;
                if (hashes != nullptr) toHash = hashes[to % kHashRing];
            };
            reachTo();
            // Bit k for the cut k bytes short of the longest unless the filter rules it out: a
            // loop of its own, with little in hand, as most cuts end there.
            uint32_t cuts = (uint32_t{2} << (longest - lowest)) - 2;
            if (hashes != nullptr) {
                const std::size_t span = to - start;
                uint32_t maybe = 0;
                for (std::size_t k = 1; k <= longest - lowest; ++k) {
                    const std::size_t cut = longest - k;
                    const uint64_t hash =
                        toHash - hashes[(start + cut) % kHashRing] * kHashPowers[span - cut];
                    maybe |= static_cast<uint32_t>(dictionary_->MayHold(hash)) << k;
                }
                cuts &= maybe;
            }
            // The cuts the filter let pass, from the longest down. The best reach may have grown
            // since, which rules more out.
            for (; cuts != 0; cuts &= cuts - 1) {
                const std::size_t cut = longest - static_cast<std::size_t>(std::countr_zero(cuts));
                // Only a walk that can still pass the best reach goes on; one that passes it
                // was never cut short, so it holds the codes of the next string.
                std::size_t at = start + cut;
                String trial{data_[at], 1};
                // The table holds every start of its strings: the walk passes the best reach
                // only if the table holds the bytes from the cut to one past it. One branch
                // for both tests.
                const bool deep =
                    cut + 1 + static_cast<std::size_t>(dictionary_->Depth(trial.code)) > bestReach;
                bool may = true;
                if (hashes != nullptr) {
                    may = dictionary_->MayHold(toHash -
                                               hashes[at % kHashRing] * kHashPowers[to - at]);
                } else if (cutFilter_) {
                    may = to <= data_.size();
                }
                if (!(deep & may)) continue;
                // Passing a repeat at once reaches no further than walking it would.
                if (inRun && RepeatAhead(at)) {
                    trial = TakeRepeat(at);
                    at += trial.length - 1;
                }
                uint64_t hash = dictionary_->HashOf(trial.code);
                for (++at; at < data_.size(); ++at) {
                    hash = Dictionary::Longer(hash, data_[at]);
                    const int longer = dictionary_->Find(hash, trial.code, data_[at]);
                    if (longer == Dictionary::kNone) break;
                    trial.code = longer;
                    ++trial.length;
                    if (at + 1 - start + static_cast<std::size_t>(dictionary_->Depth(longer)) <=
                        bestReach) {
                        break;
                    }
                }
                const std::size_t reach = cut + trial.length;
                if (reach > bestReach) {
                    bestReach = reach;
                    length = cut;
                    after = trial;
                    reachTo();
                }
            }
            current_ = Shortened(chain_, length);
            chain_ = after;
            chainStart_ = start + length;
        } else {
            current_ = chain_.code;
        }
        next_ = start + length;
        return next_ < data_.size();
    }
    // The ring of the data's prefix hashes, holding those from `from` to `to`, which is beyond
    // `from` + 1: the hash of the bytes from `a` to `b` between them is then
    // ring[b % kHashRing] - ring[a % kHashRing] * kHashPowers[b - a]. None when `to` is past the
    // data's end (no string of the table holds those bytes) or too far from `from`.
    const uint64_t* Hashes(std::size_t from, std::size_t to) {
        if (to > data_.size() || to - from > kHashedLength) return nullptr;
        std::array<uint64_t, kHashRing>& hashes = *hashes_;
        if (hashesOrigin_ > from || hashesEnd_ >= from + kHashRing) {
            // The cuts of a string are asked for from the longest down.
            hashesOrigin_ = from - std::min(from, kShorterCuts);
            hashesEnd_ = hashesOrigin_;
            hashes[hashesOrigin_ % kHashRing] = 0;
        }
        if (hashesEnd_ < to) {
            // A stretch at a time: the loop's end is foreseen. The running hash and the position
            // in locals, as a store to the ring may change any field of this type.
            const std::size_t end = std::min(data_.size(), std::max(to, hashesEnd_ + 64));
            const uint8_t* const data = data_.data();
            std::size_t at = hashesEnd_;
            uint64_t hash = hashes[at % kHashRing];
            // Four bytes a step: only the hash four bytes on waits on the one before, the three
            // between follow from it. A byte at a time the chain of multiplications was the
            // loop's whole time.
            constexpr uint64_t kBase2 = kHashPowers[2];
            constexpr uint64_t kBase3 = kHashPowers[3];
            constexpr uint64_t kBase4 = kHashPowers[4];
            for (; at + 4 <= end; at += 4) {
                const uint64_t first = hash + data[at] + 1;
                const uint64_t rest = ((data[at + 1] + uint64_t{1}) * kBase3) +
                                      ((data[at + 2] + uint64_t{1}) * kBase2) +
                                      ((data[at + 3] + uint64_t{1}) * kHashBase);
                const uint64_t one = first * kHashBase;
                const uint64_t two = Dictionary::Longer(one, data[at + 1]);
                const uint64_t three = Dictionary::Longer(two, data[at + 2]);
                hash = first * kBase4 + rest;
                hashes[(at + 1) % kHashRing] = one;
                hashes[(at + 2) % kHashRing] = two;
                hashes[(at + 3) % kHashRing] = three;
                hashes[(at + 4) % kHashRing] = hash;
            }
            for (; at < end; ++at) {
                hash = Dictionary::Longer(hash, data[at]);
                hashes[(at + 1) % kHashRing] = hash;
            }
            hashesEnd_ = at;
        }
        return hashes.data();
    }

    // The longest string at `at`; `repeats` where it may start in a long run.
    String Walk(std::size_t at, bool repeats) {
        String string{data_[at], 1};
        if (repeats && RepeatAhead(at)) {
            string = TakeRepeat(at);
            at += string.length - 1;
        }
        uint64_t hash = dictionary_->HashOf(string.code);
        for (++at; at < data_.size(); ++at) {
            hash = Dictionary::Longer(hash, data_[at]);
            const int longer = dictionary_->Find(hash, string.code, data_[at]);
            if (longer == Dictionary::kNone) break;
            string.code = longer;
            ++string.length;
        }
        return string;
    }
    // The code of the first `length` bytes of `string`.
    int Shortened(String string, std::size_t length) const {
        for (; string.length > length; --string.length) {
            string.code = dictionary_->Prefix(string.code);
        }
        return string.code;
    }

    // Whether at `at`, where a string begins, the next bytes repeat its first byte, and the table
    // holds enough repeats of it for `TakeRepeat` to pay: short repeats, common in binaries, cost
    // less walked.
    bool RepeatAhead(std::size_t at) const {
        constexpr std::size_t kShortest = 5;
        if (at + kShortest > data_.size()) return false;
        const uint8_t byte = data_[at];
        uint32_t after;
        std::memcpy(&after, &data_[at + 1], sizeof after);
        return after == byte * 0x01010101u && dictionary_->Repeats(byte).size() >= kShortest;
    }
    // The longest repeat at `at` the table holds, taken in one step. Long runs would otherwise
    // cost a lookup a byte for each string weighed.
    String TakeRepeat(std::size_t at) {
        const std::span<const uint16_t> repeats = dictionary_->Repeats(data_[at]);
        const std::size_t take = std::min(RunFrom(at), repeats.size());
        return {repeats[take - 1], take};
    }
    // How many bytes from `at` on are the byte at `at`. The walks of one string's cuts start
    // close together, mostly in the same run, which is kept.
    std::size_t RunFrom(std::size_t at) {
        const uint8_t byte = data_[at];
        if (at < runEnd_ && byte == runByte_) {
            while (runBegin_ > at && data_[runBegin_ - 1] == byte) --runBegin_;
            if (runBegin_ <= at) return runEnd_ - at;
        }
        runBegin_ = at;
        runByte_ = byte;
        runEnd_ = at + 1;
        while (runEnd_ < data_.size() && data_[runEnd_] == byte) ++runEnd_;
        return runEnd_ - at;
    }

    // Once the table is full: clear when the ratio since the last clear, looked at every
    // `kCheckGap` input bytes, stopped improving.
    struct RatioCheck {
        std::size_t clearedAt = 0;
        std::size_t flushedAtClear = 0;
        std::size_t nextCheck = 0;
        double bestRatio = 0;
    };
    bool RatioSaysClear() {
        const std::size_t inSinceClear = next_ - ratio_.clearedAt;
        if (!schedule_.Full() || inSinceClear < ratio_.nextCheck) return false;
        ratio_.nextCheck = inSinceClear + kCheckGap;
        const double ratio = static_cast<double>(inSinceClear) /
                             static_cast<double>(writer_.flushed() - ratio_.flushedAtClear + 1);
        if (ratio > ratio_.bestRatio) {
            ratio_.bestRatio = ratio;
            return false;
        }
        return true;
    }

    std::span<const uint8_t> data_;
    std::unique_ptr<Dictionary> dictionary_;
    CodeSchedule schedule_;
    GroupWriter writer_;
    RatioCheck ratio_;
    PassMeter* meter_ = nullptr;
    const PackWork* bound_ = nullptr;
    std::size_t before_ = 0;
    int sinceBoundCheck_ = 0;
    bool abandoned_ = false;
    bool cutFilter_ = gCutFilter.load(std::memory_order_relaxed);
    int current_;
    uint64_t currentHash_;
    // The longest string at `chainStart_`, when known.
    String chain_{0, 0};
    std::size_t chainStart_ = kNoStop;
    // The hashes of the data's bytes from `hashesOrigin_` to each position up to `hashesEnd_`,
    // the last `kHashRing` of them, each at its position modulo `kHashRing`.
    static constexpr std::size_t kHashRing = 2 * kHashedLength;
    std::unique_ptr<std::array<uint64_t, kHashRing>> hashes_ =
        std::make_unique<std::array<uint64_t, kHashRing>>();
    std::size_t hashesOrigin_ = kNoStop;
    std::size_t hashesEnd_ = 0;
    // The bytes of `data_` from `runBegin_` to `runEnd_` are all `runByte_`, the one at
    // `runEnd_` is not.
    std::size_t runBegin_ = 0;
    std::size_t runEnd_ = 0;
    uint8_t runByte_ = 0;
    std::size_t next_ = 1;
    bool filled_ = false;
};

// Bits per input byte of a way that ends at `a` no more than of one that ends at `b`, each
// since `from`.
bool NoWorse(std::size_t a, std::size_t aBits, std::size_t b, std::size_t bBits, std::size_t from) {
    const double aIn = static_cast<double>(a - from);
    const double bIn = static_cast<double>(b - from);
    return static_cast<double>(aBits) * bIn <= static_cast<double>(bBits) * aIn;
}

// Until the trial first clears, its way with the table kept writes what never clearing writes.
// Packing both, the trial hands that way over at its first clear instead of dropping it, and
// never clearing goes on from there; a trial that never clears has packed both.
struct NeverFromTrial {
    // Set once the trial cleared, or gave up before. Until then only the trial's thread
    // touches the rest.
    std::promise<void> ready;
    bool handed = false;
    // At the trial's first clear: the way with the table kept, and what it wrote before.
    std::optional<LzwCoder> kept;
    std::vector<uint8_t> packed;

    void Hand() {
        handed = true;
        ready.set_value();
    }
};

// Once the table is full, every `kTrialStretch` input bytes the next stretch is packed both
// with the table as it is and after a clear, and the cheaper way is kept. What is written before
// a stretch goes to `packed`. The way after a clear needs no copy of the table, only a second
// one, which the two ways pass between them. `never`, when given, gets the way with the table
// kept at the first clear.
// With `bound`, the trial stops between stretches once `before` bytes and those written pass the
// size it was offered, and returns false. With `side`, the way after a clear is packed there,
// beside the way with the table kept: the two are independent.
bool RunTrial(LzwCoder& coder, std::vector<uint8_t>& packed, PassMeter* meter,
              NeverFromTrial* never, const PackWork* bound, std::size_t before, SideThread* side) {
    // Each way and its table stay in the seat that packs them, 0 this thread, 1 the side thread:
    // a table fetched from another processor's cache costs about as much as packing a stretch.
    // The way with the table kept is in seat `kept`, the other seat holds the spare table. Each
    // seat has cache lines of its own, as both threads write their ways at every code.
    struct alignas(128) Seat {
        std::optional<LzwCoder> way;
        std::unique_ptr<Dictionary> spare;
    };
    std::array<Seat, 2> seats;
    const auto way = [&seats](std::size_t seat) -> std::optional<LzwCoder>& {
        return seats[seat].way;
    };
    seats[0].way.emplace(std::move(coder));
    seats[1].spare = std::make_unique<Dictionary>();
    const ClearCounts how = gClearCounts.load(std::memory_order_relaxed);
    const bool counts = how != ClearCounts::Packed;
#ifdef NDEBUG
    const bool checks = how == ClearCounts::Checked;
#else
    const bool checks = counts;
#endif
    const auto count = counts ? std::make_unique<ClearedWayCount>(way(0)->maxBits()) : nullptr;
    // Ways after a clear to pack without counting them first, and as many as were so last.
    int uncounted = 0;
    int notCounting = 0;
    std::size_t kept = 0;
    // Runs `task` in `seat`, and `other` (when given) in the other seat at the same time.
    const auto runIn = [side](std::size_t seat, const std::function<void()>& task,
                              const std::function<void()>* other) {
        const std::function<void()>* mine = seat == 0 ? &task : other;
        const std::function<void()>* theirs = seat == 0 ? other : &task;
        if (side == nullptr || theirs == nullptr) {
            task();
            if (other != nullptr) (*other)();
            return;
        }
        side->Begin(*theirs);
        try {
            if (mine != nullptr) (*mine)();
        } catch (...) {
            side->End();
            throw;
        }
        side->End();
    };
    const auto finish = [&](bool whole) {
        coder = std::move(*way(kept));
        return whole;
    };

    // Each run ends where the next decision is due: after a code, with the table full.
    way(0)->Run<ClearPolicy::Never>(0);
    while (!way(kept)->done()) {
        LzwCoder& keep = *way(kept);
        std::vector<uint8_t>& written = keep.writer().bytes();
        packed.insert(packed.end(), written.begin(), written.end());
        written.clear();
        if (bound != nullptr && bound->Beyond(before + packed.size())) return finish(false);
        const std::size_t from = keep.position();
        const std::size_t bitsBefore = keep.writer().bits();
        const std::size_t seat = 1 - kept;
        LzwCoder& cleared = way(seat).emplace(keep, std::move(seats[seat].spare));
        const std::function<void()> keepOn = [&keep, from] {
            keep.Decide(false);
            keep.Run<ClearPolicy::Never>(from + kTrialStretch);
        };
        // The clear empties the table where it is then filled.
        const std::function<void()> clearOn = [&cleared, from] {
            cleared.Decide(true);
            cleared.Run<ClearPolicy::Never>(from + kTrialStretch, from + kLongestTrial);
        };
        // Most ways after a clear are only judged and dropped: counted, not packed, unless
        // their table fills before they are judged. Where it did, the next few are packed at
        // once, as at few bits it mostly does again.
        const bool counting = counts && uncounted == 0;
        ClearedWayCount::Result counted;
        const std::function<void()> countOn = [&] {
            counted = cleared.CountCleared(*count, from + kTrialStretch, from + kLongestTrial);
        };
        if (counting) {
            runIn(kept, keepOn, &countOn);
            if (counted.filled) {
                runIn(seat, clearOn, nullptr);
                notCounting = std::min(2 * notCounting + 1, kMostNotCounted);
                uncounted = notCounting;
            } else {
                notCounting = 0;
            }
        } else {
            runIn(kept, keepOn, &clearOn);
            if (uncounted > 0) --uncounted;
        }
        bool packedWay = !counting || counted.filled;
        // Asked to, and in debug builds, each counted way is packed as well and held to it.
        if (checks && !packedWay) {
            runIn(seat, clearOn, nullptr);
            if (cleared.position() != counted.position ||
                cleared.writer().bits() - bitsBefore != counted.bits) {
                throw std::logic_error("a way after a clear counted " +
                                       std::to_string(counted.bits) + " bits to " +
                                       std::to_string(counted.position) + ", packed " +
                                       std::to_string(cleared.writer().bits() - bitsBefore) +
                                       " to " + std::to_string(cleared.position()));
            }
            packedWay = true;
        }
        const std::size_t clearedEnd = packedWay ? cleared.position() : counted.position;
        const std::size_t clearedBits =
            packedWay ? cleared.writer().bits() - bitsBefore : counted.bits;
        if (NoWorse(keep.position(), keep.writer().bits() - bitsBefore, clearedEnd, clearedBits,
                    from)) {
            seats[seat].spare = cleared.TakeDictionary();
            way(seat).reset();
            continue;
        }
        if (!packedWay) runIn(seat, clearOn, nullptr);
        if (never != nullptr) {
            // Never clearing goes on writing where the trial's gathering is, with the room
            // reserved for it; the trial gathers on in a copy.
            never->packed = std::move(packed);
            packed.reserve(never->packed.capacity());
            packed.assign(never->packed.begin(), never->packed.end());
            never->kept.emplace(std::move(keep));
            never->Hand();
            never = nullptr;
            seats[kept].spare = std::make_unique<Dictionary>();
        } else {
            seats[kept].spare = keep.TakeDictionary();
        }
        way(kept).reset();
        kept = seat;
        cleared.SetMeter(meter);
        // A trial after a clear may end before the table is full again.
        if (!cleared.done() && !cleared.full()) {
            runIn(
                kept,
                [&cleared] {
                    cleared.Decide(false);
                    cleared.Run<ClearPolicy::Never>(0);
                },
                nullptr);
        }
    }
    return finish(true);
}

// The codes of `data` under one policy other than Smallest; `filled` tells whether the table was
// ever full, which is when the policies can differ. Nothing once the `before` bytes in front of
// the codes and those written pass the size `work` was offered.
// The result starts with `front`.
std::vector<uint8_t> PackWithPolicy(std::span<const uint8_t> data, int maxBits, ClearPolicy policy,
                                    bool& filled, PackWork* work, std::span<const uint8_t> front,
                                    NeverFromTrial* never = nullptr) {
    filled = false;
    if (data.empty()) return {front.begin(), front.end()};
    const std::size_t before = front.size();
    // Room for the whole result where it is written: growing and copying a large result costs
    // fresh pages each time. As much as the data, as programs pack to more than half of it; a
    // packing larger than the data loses to storing it. Pages never written cost nothing.
    const std::size_t room = before + data.size() + 16;
    PassMeter meter(work, data.size());
    LzwCoder coder(data, maxBits, &meter);
    bool whole = true;
    std::vector<uint8_t> packed;
    if (policy == ClearPolicy::WhenRatioDrops || policy == ClearPolicy::Never) {
        std::vector<uint8_t>& codes = coder.writer().bytes();
        codes.reserve(room);
        codes.assign(front.begin(), front.end());
        coder.SetBound(work, before);
        if (policy == ClearPolicy::Never) {
            coder.Run<ClearPolicy::Never>();
        } else {
            coder.Run<ClearPolicy::WhenRatioDrops>();
        }
    } else {
        // The trial gathers what it writes, stretch by stretch, in `packed`.
        packed.reserve(room);
        packed.assign(front.begin(), front.end());
        // The way after a clear beside the way kept, where that shortens the member's packing.
        std::optional<SideThread> side;
        if (data.size() >= kParallelFrom && (work == nullptr || !work->besideLonger())) {
            side.emplace();
        }
        whole = RunTrial(coder, packed, &meter, never, work, 0, side ? &*side : nullptr);
    }
    filled = coder.filled();
    if (!whole || coder.abandoned()) return {};
    coder.Finish();
    std::vector<uint8_t>& codes = coder.writer().bytes();
    if (packed.empty()) return std::move(codes);
    packed.insert(packed.end(), codes.begin(), codes.end());
    return packed;
}

// Never clearing, from where the trial handed it over; nothing once it passes the size `work`
// was offered.
std::vector<uint8_t> PackNeverFrom(NeverFromTrial& never, PassMeter& meter, PackWork* work,
                                   std::size_t before) {
    LzwCoder& coder = *never.kept;
    coder.SetMeter(&meter);
    // The rest is written after what the trial wrote before, in the room reserved there.
    std::vector<uint8_t>& codes = coder.writer().bytes();
    never.packed.insert(never.packed.end(), codes.begin(), codes.end());
    codes = std::move(never.packed);
    // The writer counts the bytes it wrote before the handover too.
    coder.SetBound(work, before);
    // The trial's way stopped after a code, before the next string, or at the end of the data.
    if (!coder.done()) {
        coder.Decide(false);
        coder.Run<ClearPolicy::Never>();
    }
    if (coder.abandoned()) return {};
    coder.Finish();
    return std::move(codes);
}

// The result starts with `front`. Nothing when every policy asked for stopped
// at the size `work` was offered.
std::vector<uint8_t> PackLzw(std::span<const uint8_t> data, int maxBits, ClearPolicy policy,
                             std::vector<uint8_t> front, PackWork* work) {
    const std::size_t before = front.size();
    bool filled = false;
    std::vector<uint8_t> codes;
    if (policy != ClearPolicy::Smallest) {
        codes = PackWithPolicy(data, maxBits, policy, filled, work, front);
    } else {
        // Of equal sizes the earlier policy wins: the ratio check, then never, then the trial.
        constexpr ClearPolicy kPolicies[] = {ClearPolicy::WhenRatioDrops, ClearPolicy::Never,
                                             ClearPolicy::ByTrial};
        std::vector<uint8_t> results[std::size(kPolicies)];
        bool filledBy[std::size(kPolicies)] = {};
        NeverFromTrial never;
        std::future<void> handed = never.ready.get_future();
        // A policy done offers its size: the others stop once they pass it, as they would lose.
        const auto offer = [&](const std::vector<uint8_t>& result) {
            if (work != nullptr && !result.empty()) work->Offer(result.size());
        };
        const auto packRatio = [&] {
            results[0] = PackWithPolicy(data, maxBits, kPolicies[0], filledBy[0], work, front);
            offer(results[0]);
        };
        const auto packTrial = [&] {
            try {
                results[2] =
                    PackWithPolicy(data, maxBits, kPolicies[2], filledBy[2], work, front, &never);
            } catch (...) {
                if (!never.handed) never.ready.set_exception(std::current_exception());
                throw;
            }
            if (!never.handed) never.Hand();
            offer(results[2]);
        };
        // Waits for the trial's first clear, or its end. A trial that stopped before it had
        // written what never clearing writes, and more: never clearing stops there too.
        const auto packNever = [&] {
            PassMeter meter(work, data.size());
            handed.get();
            results[1] = never.kept ? PackNeverFrom(never, meter, work, before) : results[2];
            offer(results[1]);
        };
        if (data.size() >= kParallelFrom) {
            // Never clearing after the ratio check, in its thread: on most data one of them
            // is larger, and it stops once it passes the other's size instead of running on
            // beside it. The trial first, as never clearing waits for it: where no thread can
            // be had, each runs in this one in this order.
            RunTogether({packTrial, [&] {
                             packRatio();
                             packNever();
                         }});
        } else {
            // Until the table is full the policies write the same codes: where the ratio check
            // stopped before, the others would stop at the same place.
            packRatio();
            if (filledBy[0]) {
                packTrial();
                packNever();
            }
        }
        std::size_t smallest = std::size(kPolicies);
        for (std::size_t i = 0; i < std::size(kPolicies); ++i) {
            if (results[i].empty()) continue;
            if (smallest == std::size(kPolicies) || results[i].size() < results[smallest].size()) {
                smallest = i;
            }
        }
        if (smallest < std::size(kPolicies)) codes = std::move(results[smallest]);
    }
    // Stopped: nothing, as for no packing at all. The codes start with what goes in front.
    return codes;
}

}  // namespace

void SetCutFilter(bool on) {
    gCutFilter.store(on);
}

void SetClearCounts(ClearCounts how) {
    gClearCounts.store(how);
}

std::vector<uint8_t> PackCrunched(std::span<const uint8_t> data, int maxBits, ClearPolicy policy,
                                  PackWork* work) {
    if (maxBits < kFirstWidth || maxBits > kLargestWidth) {
        throw std::invalid_argument("method 8 packs with 9 to 13 bits, not " +
                                    std::to_string(maxBits));
    }
    return PackCrunchedRuns(PackRunLength(data), maxBits, policy, work);
}

std::vector<uint8_t> PackCrunchedRuns(std::span<const uint8_t> runs, int maxBits,
                                      ClearPolicy policy, PackWork* work) {
    if (maxBits < kFirstWidth || maxBits > kLargestWidth) {
        throw std::invalid_argument("method 8 packs with 9 to 13 bits, not " +
                                    std::to_string(maxBits));
    }
    return PackLzw(runs, maxBits, policy, {static_cast<uint8_t>(maxBits)}, work);
}

std::vector<uint8_t> PackSquashed(std::span<const uint8_t> data, ClearPolicy policy,
                                  PackWork* work) {
    return PackLzw(data, kLargestWidth, policy, {}, work);
}

}  // namespace zeb::pack
