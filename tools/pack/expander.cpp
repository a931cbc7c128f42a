#include "pack/expander.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "context/member_header.h"
#include "decoders/decode_step.h"
#include "decoders/format.h"
#include "extract/crc16.h"
#include "extract/step_driver.h"
#include "pack/pack_work.h"
#include "pack/packed_stream.h"

namespace zeb::pack {
namespace {

// The self-extractor's buffers with plenty of memory: blocks of packed data this large, and an
// output buffer of the same size, driven as the self-extractor drives them.
constexpr std::size_t kBlockSize = kMaxStepInput;
constexpr uint16_t kOutputSize = kMaxStepInput;
// Calls in a row that neither consume nor produce before a decoder counts as stuck.
constexpr int kIdleCallLimit = 64;
// What stops the expansion early: the sink or the size said so, or the decoder is stuck.
constexpr uint16_t kStop = 1;

}  // namespace

ExpandResult ExpandPacked(uint8_t method, std::span<const uint8_t> packed, const ExpandSink& sink) {
    return ExpandPacked(
        method, packed.size(), [packed](uint64_t at, std::size_t) { return packed.data() + at; },
        sink);
}

namespace {

// Gives up to `count` bytes of the packed data from `at` on (counted from its first byte),
// `count` set to how many, `last` set when they end it; null when they cannot be had.
using NextBytes = std::function<const uint8_t*(uint64_t at, std::size_t& count, bool& last)>;

ExpandResult Expand(uint8_t method, const NextBytes& next, const ExpandSink& sink) {
    // The method-3 decoder keeps its position in variables of its own, one set for the program:
    // one method-3 expansion at a time.
    static std::mutex runLengthInUse;
    std::unique_lock<std::mutex> runLengthHeld;
    if (method == kMethodPacked) runLengthHeld = std::unique_lock(runLengthInUse);
    ExpandResult result;
    auto state = std::make_unique<DecoderState>();
    const DecoderMethod* const decoder = FindDecoder(method);
    if (decoder == nullptr && method != kMethodStored) {
        result.outcome = ExpandOutcome::NotSupported;
        return result;
    }
    // Where the data the decoder takes begins: behind the max-bits byte of method 8.
    uint64_t first = 0;
    if (decoder != nullptr) {
        if (decoder->widthFirst != 0) {
            std::size_t count = 1;
            bool last = false;
            const uint8_t* const width = next(0, count, last);
            if (width != nullptr && count == 0) {
                result.outcome = ExpandOutcome::NoMaxBits;
                return result;
            }
            if (width == nullptr) {
                result.outcome = ExpandOutcome::Unreadable;
                return result;
            }
            result.maxBits = *width;
            first = 1;
        }
        if (!StartDecoder(*decoder, state.get(), result.maxBits)) {
            result.outcome = ExpandOutcome::TooManyBits;
            return result;
        }
    }

    const auto deliver = [&](std::span<const uint8_t> bytes) {
        if (PassesLargestSize(result.produced, static_cast<uint32_t>(bytes.size()))) {
            result.outcome = ExpandOutcome::TooLarge;
            return false;
        }
        result.crc = Crc16Update(result.crc, static_cast<uint16_t>(bytes.size()), bytes.data());
        result.produced += bytes.size();
        if (sink && !sink(bytes)) {
            result.outcome = ExpandOutcome::Stopped;
            return false;
        }
        return true;
    };

    if (decoder == nullptr) {
        for (uint64_t at = 0;;) {
            std::size_t count = kBlockSize;
            bool last = false;
            const uint8_t* const block = next(at, count, last);
            if (block == nullptr) {
                result.outcome = ExpandOutcome::Unreadable;
                return result;
            }
            if (count != 0 && !deliver({block, count})) return result;
            at += count;
            if (last) return result;
        }
    }

    std::vector<uint8_t> output(kOutputSize);
    StepOutput out{output.data(), kOutputSize, 0};
    const auto step = [&decoder, &state](const uint8_t* input, uint16_t& inCount, uint8_t* to,
                                         uint16_t& outCount, uint8_t last) {
        return decoder->step(input, inCount, to, outCount, state.get(), last);
    };
    const auto flush = [&deliver](const uint8_t* area, uint16_t& fill) -> uint16_t {
        if (!deliver({area, fill})) return kStop;
        fill = 0;
        return 0;
    };
    int idleCalls = 0;
    uint8_t finished = 0;
    const auto took = [&](const uint8_t*, uint16_t produced, uint16_t consumed) -> uint16_t {
        idleCalls = consumed == 0 && produced == 0 ? idleCalls + 1 : 0;
        if (idleCalls >= kIdleCallLimit && finished != 1) {
            deliver({output.data(), out.fill});
            if (result.outcome == ExpandOutcome::Finished) result.outcome = ExpandOutcome::Stalled;
            return kStop;
        }
        return 0;
    };
    uint64_t packedRead = 0;
    while (finished != 1) {
        std::size_t count = kBlockSize;
        bool last = false;
        const uint8_t* const block = next(first + packedRead, count, last);
        if (block == nullptr) {
            result.outcome = ExpandOutcome::Unreadable;
            return result;
        }
        packedRead += count;
        if (OfferBlock(block, static_cast<uint16_t>(count), last ? 1 : 0, out, finished, step,
                       flush, took) != 0) {
            return result;
        }
    }
    deliver({output.data(), out.fill});
    return result;
}

}  // namespace

ExpandResult ExpandPacked(uint8_t method, uint64_t packedSize, const PackedBlocks& blocks,
                          const ExpandSink& sink) {
    static constexpr uint8_t kNothing = 0;
    return Expand(
        method,
        [&](uint64_t at, std::size_t& count, bool& last) -> const uint8_t* {
            count = static_cast<std::size_t>(std::min<uint64_t>(count, packedSize - at));
            last = at + count == packedSize;
            return count == 0 ? &kNothing : blocks(at, count);
        },
        sink);
}

namespace {

bool Matches(const std::function<ExpandResult(const ExpandSink&)>& expand,
             std::span<const uint8_t> original, PackWork* work) {
    PassMeter meter(work, original.size());
    std::size_t matched = 0;
    const auto compare = [&](std::span<const uint8_t> bytes) {
        if (bytes.size() > original.size() - matched ||
            !std::equal(bytes.begin(), bytes.end(), original.begin() + matched)) {
            return false;
        }
        matched += bytes.size();
        meter.At(matched);
        return true;
    };
    const auto result = expand(compare);
    return result.outcome == ExpandOutcome::Finished && matched == original.size();
}

}  // namespace

bool ExpandsTo(uint8_t method, std::span<const uint8_t> packed, std::span<const uint8_t> original,
               PackWork* work) {
    return Matches([&](const ExpandSink& sink) { return ExpandPacked(method, packed, sink); },
                   original, work);
}

bool ExpandsTo(uint8_t method, PackedStream& stream, std::span<const uint8_t> original,
               PackWork* work) {
    return Matches(
        [&](const ExpandSink& sink) {
            return Expand(
                method,
                [&stream](uint64_t at, std::size_t& count, bool& last) {
                    return stream.Read(at, count, last);
                },
                sink);
        },
        original, work);
}

}  // namespace zeb::pack
