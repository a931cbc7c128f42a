// Method 10 packing. The run-length packed bytes are cut into strings the dictionary holds: the
// longest, unless a shorter one lets the next string reach clearly further; after each code the
// dictionary changes exactly as the decoder's will, so the form and width of the next code and the
// strings of all entries stay in step with it.
#include "pack/recycled_packer.h"

#include <array>
#include <atomic>
#include <stdexcept>
#include <utility>

#include "pack/pack_work.h"
#include "pack/packed_stream.h"
#include "pack/recycled_dictionary.h"
#include "pack/run_length_packer.h"

namespace zeb::pack {
namespace {

std::atomic<bool> gWalkReuse{true};

// How many shorter strings are weighed against the longest, and how many bytes further the
// next string must reach for a shorter one to be taken. One byte does not pay for the wasted
// entry; two do, on text most of all. Weighing four shorter strings packed text 0.14% smaller
// and took a third more time.
constexpr std::size_t kShorterTried = 2;
constexpr std::size_t kShorterGain = 2;
// Entries a reused walk gathers from its chain to mark used, at most.
constexpr std::size_t kMarksKept = 64;
// Codes between two looks at whether the packing can still be taken.
constexpr std::size_t kBoundCheckCodes = 4096;
// Bytes written between two hand-overs to a check running beside the packing.
constexpr std::size_t kPublishBytes = 64 * 1024;

// Collects fields least significant bit first, as the decoder reads them.
class BitWriter {
  public:
    // Room for `bytes` bytes, so that those written stay where they are.
    void Reserve(std::size_t bytes) { bytes_.reserve(bytes); }
    // The bytes appended so far, which some pending bits may follow.
    const uint8_t* data() const { return bytes_.data(); }
    std::size_t appended() const { return bytes_.size(); }
    std::vector<uint8_t>& written() { return bytes_; }
    // `value` holds no bits at or above `width`, at most 32. Whole words are appended at once:
    // each byte's append would test the room again.
    void Put(uint32_t value, unsigned width) {
        pending_ |= static_cast<uint64_t>(value) << pendingBits_;
        pendingBits_ += width;
        if (pendingBits_ < 32) return;
        const std::size_t at = bytes_.size();
        bytes_.resize(at + 4);
        uint8_t* out = bytes_.data() + at;
        for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(pending_ >> (8 * i));
        pending_ >>= 32;
        pendingBits_ -= 32;
    }
    // Bytes whose bits are all given, those still pending counted.
    std::size_t size() const { return bytes_.size() + pendingBits_ / 8; }
    std::vector<uint8_t> Finish() {
        for (; pendingBits_ > 0; pendingBits_ -= pendingBits_ < 8 ? pendingBits_ : 8) {
            bytes_.push_back(static_cast<uint8_t>(pending_));
            pending_ >>= 8;
        }
        pending_ = 0;
        pendingBits_ = 0;
        return std::move(bytes_);
    }

  private:
    std::vector<uint8_t> bytes_;
    uint64_t pending_ = 0;
    unsigned pendingBits_ = 0;
};

[[noreturn]] void EntryBeyondWidth() {
    throw std::logic_error("method-10 entry beyond the code width");
}

// Writes code value `code` (a literal, the end code 0 or an entry) in the dictionary's current
// form and width: a flagged code's flag is its lowest bit, so flag and value go as one field.
inline void PutCode(BitWriter& bits, const RecycledDictionary& dictionary, int code) {
    const unsigned width = dictionary.codeWidth();
    const uint32_t widthRange = 1u << width;
    if (dictionary.flagged()) {
        if (code < 0) {
            bits.Put(static_cast<uint32_t>(~code) << 1, 9);
            return;
        }
        if (static_cast<uint32_t>(code) >= widthRange) EntryBeyondWidth();
        bits.Put(static_cast<uint32_t>(code) << 1 | 1, width + 1);
        return;
    }
    const uint32_t value = static_cast<uint32_t>(code + RecycledDictionary::kUnflaggedBias);
    if (value >= widthRange) EntryBeyondWidth();
    bits.Put(value, width);
}

}  // namespace

void SetWalkReuse(bool on) {
    gWalkReuse.store(on, std::memory_order_relaxed);
}

std::vector<uint8_t> PackRecycledCodes(std::span<const uint8_t> bytes, RecycledDictionary* model,
                                       PackWork* work, PackedStream* stream) {
    PassMeter meter(work, bytes.size());
    RecycledDictionary own;
    RecycledDictionary& dictionary = model ? *model : own;
    RecycledCodeStats& stats = dictionary.stats();
    BitWriter bits;
    PackedStreamCloser closer(stream, &bits.written());
    // A code is at most 14 bits (flag and 13-bit entry) and stands for at least one byte.
    if (stream != nullptr) bits.Reserve(2 * bytes.size() + 16);
    std::size_t published = 0;

    // The longest string the dictionary holds at `at`: returns its length, and leaves the codes
    // of its longest prefixes in `last`, the code of its first l bytes at l % 4.
    std::array<int16_t, 4> last{};
    static_assert(kShorterTried < last.size());
    const auto longest = [&](std::size_t at) {
        int16_t code = RecycledDictionary::LiteralCode(bytes[at]);
        last[1] = code;
        std::size_t length = 1;
        for (const std::size_t left = bytes.size() - at; length < left;) {
            const uint16_t longer = dictionary.Extension(code, bytes[at + length]);
            if (longer == 0) break;
            code = static_cast<int16_t>(longer);
            ++length;
            last[length % last.size()] = code;
        }
        return length;
    };

    // The walk of the string after the one taken, made while weighing it: the longest string at
    // the next code unless the dictionary's change on that code touched it. `afterCode` is its
    // last code, `afterEnd` where it stopped.
    const bool walkReuse = gWalkReuse.load(std::memory_order_relaxed);
    bool haveAfter = false;
    int16_t afterCode = 0;
    std::size_t afterEnd = 0;
    // When the dictionary is full the whole chain is followed, and the entries at least
    // kShorterTried below its top, on the chain of whichever string is taken, are gathered on the
    // way and marked used once the walk holds: `chainMarked`, and the update does not follow the
    // chain again, a load waiting on a load.
    bool chainMarked = false;
    std::array<uint16_t, kMarksKept> marked{};
    // Whether that walk still holds: fills `last` as `longest` would. The entry just given
    // extends the walk if its key is where the walk stopped; an entry recycled breaks it when
    // it lies on the walk's chain (the entries above it on the chain are unchanged, so the
    // chain is followed from the top until it is met).
    const auto reuseAfter = [&](std::size_t at) {
        const std::size_t length = afterEnd - at;
        const uint16_t given = dictionary.lastGiven();
        if (given != 0 && afterEnd < bytes.size() && dictionary.prefix(given) == afterCode &&
            dictionary.suffix(given) == bytes[afterEnd]) {
            ++stats.walksExtended;
            return std::size_t{0};
        }
        const uint16_t recycled = dictionary.lastRecycled() ? given : 0;
        const bool mark = recycled != 0 && length <= kMarksKept + kShorterTried;
        std::size_t marks = 0;
        int16_t code = afterCode;
        std::size_t depth = length;
        while (code > 0) {
            const auto entry = static_cast<uint16_t>(code);
            if (entry == recycled) {
                ++stats.walksBroken;
                return std::size_t{0};
            }
            if (length - depth <= kShorterTried) {
                last[depth % last.size()] = code;
            } else if (recycled == 0) {
                break;
            }
            if (mark && length - depth >= kShorterTried) marked[marks++] = entry;
            code = dictionary.prefix(entry);
            --depth;
        }
        if (code < 0 && length - depth <= kShorterTried) last[depth % last.size()] = code;
        for (std::size_t i = 0; i < marks; ++i) dictionary.MarkUsed(marked[i]);
        chainMarked = mark;
        ++stats.walksTaken;
        return length;
    };

    std::size_t next = 0;
    while (next < bytes.size()) {
        const uint8_t firstByte = bytes[next];
        std::size_t length = 0;
        chainMarked = false;
        if (haveAfter) length = reuseAfter(next);
        if (length == 0) length = longest(next);
        const std::size_t longestLength = length;
        haveAfter = false;
        // A shorter string pays when the one after it reaches far enough beyond the end of the
        // longest one and the one after that: the code after a shorter string adds an entry
        // the dictionary holds already, one entry wasted.
        if (length > 1 && next + length < bytes.size()) {
            const std::size_t shortest =
                longestLength > kShorterTried ? longestLength - kShorterTried : 1;
            // The strings after the longest one and after each shorter one, walked side by
            // side: the walks do not wait for one another's loads. Walk w starts after the
            // first longestLength - w bytes; `ends[w]` is the next byte it takes, and once it
            // stops, where it ends. A walk that stopped goes on looking up and is not moved
            // rather than branch: each walk's end would be a branch mispredicted, now only the
            // last one's is. A going walk's next byte is its start plus the round, so its load
            // does not wait for the walk. A walk not needed never goes.
            std::array<std::size_t, kShorterTried + 1> ends{};
            std::array<std::ptrdiff_t, kShorterTried + 1> codes{};
            // Walk w starts w bytes before walk 0, so in each round it takes the byte walk
            // w - 1 took in the round before: one byte is loaded a round. A walk goes while its
            // end is its start plus the round; a walk not needed starts a byte behind that.
            std::array<uint8_t, kShorterTried + 1> window{};
            const std::size_t first = next + longestLength + 1;
            for (std::size_t w = 0; w < ends.size(); ++w) {
                const std::size_t before = longestLength - w;
                const bool needed = before >= shortest;
                codes[w] = needed ? RecycledDictionary::LiteralCode(bytes[next + before]) : -1;
                ends[w] = first - w - (needed ? 0 : 1);
                if (w > 0) window[w] = bytes[first - w];
            }
            const std::size_t walks = longestLength - shortest + 1;
            const std::size_t lastByte = bytes.size() - 1;
            // A walk passes each entry at most once, so while the data goes on for more bytes
            // than there are entries after walk 0's start, no walk reaches its end.
            const auto walkSideBySide = [&]<bool kNearEnd>() {
                for (std::size_t at = first;; ++at) {
                    window[0] = bytes[!kNearEnd || at <= lastByte ? at : lastByte];
                    bool stepped = false;
                    for (std::size_t w = 0; w < ends.size(); ++w) {
                        const uint16_t longer = dictionary.Extension(codes[w], window[w]);
                        const bool step =
                            (ends[w] == at - w) & (!kNearEnd || at - w <= lastByte) & (longer != 0);
                        codes[w] = step ? longer : codes[w];
                        ends[w] += step;
                        stepped |= step;
                    }
                    if (!stepped) break;
                    for (std::size_t w = window.size() - 1; w > 0; --w) window[w] = window[w - 1];
                }
            };
            if (first + RecycledDictionary::kLastEntry <= lastByte) {
                walkSideBySide.template operator()<false>();
            } else {
                walkSideBySide.template operator()<true>();
            }
            std::size_t bestReach = ends[0] - next + kShorterGain - 1;
            std::size_t taken = 0;
            for (std::size_t w = 1; w < walks; ++w) {
                const std::size_t reach = ends[w] - next;
                if (reach > bestReach) {
                    bestReach = reach;
                    taken = w;
                }
            }
            length = longestLength - taken;
            haveAfter = walkReuse;
            afterCode = static_cast<int16_t>(codes[taken]);
            afterEnd = ends[taken];
        }
        const int16_t code = last[length % last.size()];
        PutCode(bits, dictionary, code);
        ++stats.codes;
        if (code < 0) ++stats.literals;
        if (chainMarked) {
            // The entries above those the walk marked, up to the string taken.
            for (std::size_t depth = length; depth > 0 && depth + kShorterTried > longestLength;
                 --depth) {
                const int16_t above = last[depth % last.size()];
                if (above > 0) dictionary.MarkUsed(static_cast<uint16_t>(above));
            }
            dictionary.ApplyMarked(code, firstByte);
        } else {
            dictionary.Apply(code, firstByte);
        }
        next += length;
        meter.At(next);
        if (stats.codes % kBoundCheckCodes != 0) continue;
        // A packing that can no longer be taken stops: nothing, as for no packing at all.
        if (work != nullptr && work->Beyond(bits.size())) return {};
        if (stream != nullptr && bits.appended() - published >= kPublishBytes) {
            published = bits.appended();
            stream->Publish(bits.data(), published);
        }
    }
    PutCode(bits, dictionary, 0);
    std::vector<uint8_t> packed = bits.Finish();
    if (stream != nullptr) {
        stream->Close(packed.data(), packed.size());
        closer.Closed();
    }
    return packed;
}

std::vector<uint8_t> PackRecycled(std::span<const uint8_t> data, PackWork* work,
                                  PackedStream* stream) {
    PackedStreamCloser closer(stream, nullptr);
    const std::vector<uint8_t> runs = PackRunLength(data);
    closer.Closed();
    return PackRecycledCodes(runs, nullptr, work, stream);
}

}  // namespace zeb::pack
