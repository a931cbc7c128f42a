// Expanding a member's packed data with the self-extractor's own decoders, driven the way the
// self-extractor drives them, for testing archives and for checking what the packers made.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace zeb::pack {

class PackWork;
class PackedStream;

enum class ExpandOutcome {
    Finished,      // the decoder reported the member complete
    NotSupported,  // the self-extractor has no decoder for this method
    NoMaxBits,     // method 8 without its max-bits byte
    TooManyBits,   // method 8 with a max-bits byte above 13
    TooLarge,      // more output than any member can have: the data is damaged
    Stalled,       // the decoder neither took input nor gave output any more
    Stopped,       // the sink asked to stop
    Unreadable,    // the packed data could not be read
};

struct ExpandResult {
    ExpandOutcome outcome = ExpandOutcome::Finished;
    uint16_t crc = 0;       // CRC-16 of every byte produced
    uint64_t produced = 0;  // bytes produced
    uint8_t maxBits = 0;    // method 8: the max-bits byte
};

// Receives the bytes produced, in order; false stops the expansion.
using ExpandSink = std::function<bool(std::span<const uint8_t>)>;

// Expands `packed`, the packed data of a member of `method`, feeding every byte produced to
// `sink` (which may be empty).
ExpandResult ExpandPacked(uint8_t method, std::span<const uint8_t> packed, const ExpandSink& sink);

// Gives `count` bytes of the packed data from `at` (counted from its first byte), valid until the
// next call, or null when they cannot be had. The expander asks for at most 65,024 at a time.
using PackedBlocks = std::function<const uint8_t*(uint64_t at, std::size_t count)>;

// The same for `packedSize` bytes of packed data read block by block from `blocks`.
ExpandResult ExpandPacked(uint8_t method, uint64_t packedSize, const PackedBlocks& blocks,
                          const ExpandSink& sink);

// True when `packed` expands under `method` to exactly `original`.
// `work`, when given, hears how far the check has come.
bool ExpandsTo(uint8_t method, std::span<const uint8_t> packed, std::span<const uint8_t> original,
               PackWork* work = nullptr);
// The same for packed data taken from `stream` as it is written; false when the packing stopped.
bool ExpandsTo(uint8_t method, PackedStream& stream, std::span<const uint8_t> original,
               PackWork* work = nullptr);

}  // namespace zeb::pack
