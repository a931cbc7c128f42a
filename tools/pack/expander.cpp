#include "pack/expander.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/member_header.h"
#include "decoders/decode_step.h"
#include "decoders/format.h"
#include "extract/crc16.h"

namespace zeb::pack {
namespace {

// The self-extractor's buffers with plenty of memory: blocks of packed data this large, and an
// output buffer of the same size written out once no more than kFlushThreshold bytes are free.
constexpr std::size_t kBlockSize = kMaxStepInput;
constexpr std::size_t kOutputSize = kMaxStepInput;
constexpr std::size_t kFlushThreshold = 20;
// Calls in a row that neither consume nor produce before a decoder counts as stuck.
constexpr int kIdleCallLimit = 64;

static_assert(kBlockSize <= 0xFFFF && kOutputSize <= 0xFFFF);
static_assert(kFlushThreshold + 1 == kMinStepSpace);

}  // namespace

ExpandResult ExpandPacked(uint8_t method, std::span<const uint8_t> packed, const ExpandSink& sink) {
    ExpandResult result;
    auto state = std::make_unique<DecoderState>();
    const DecoderMethod* const decoder = FindDecoder(method);
    if (decoder == nullptr && method != kMethodStored) {
        result.outcome = ExpandOutcome::NotSupported;
        return result;
    }
    if (decoder != nullptr) {
        if (decoder->widthFirst != 0) {
            if (packed.empty()) {
                result.outcome = ExpandOutcome::NoMaxBits;
                return result;
            }
            result.maxBits = packed[0];
            if (result.maxBits > kLzwLargestWidth) {
                result.outcome = ExpandOutcome::TooManyBits;
                return result;
            }
            packed = packed.subspan(1);
        }
        decoder->init(state.get(), result.maxBits);
    }

    const auto deliver = [&](std::span<const uint8_t> bytes) {
        result.crc = Crc16Update(result.crc, static_cast<uint16_t>(bytes.size()), bytes.data());
        result.produced += bytes.size();
        if (result.produced > kMaxOriginalSize) {
            result.outcome = ExpandOutcome::TooLarge;
            return false;
        }
        if (sink && !sink(bytes)) {
            result.outcome = ExpandOutcome::Stopped;
            return false;
        }
        return true;
    };

    if (decoder == nullptr) {
        for (std::size_t at = 0; at < packed.size(); at += kBlockSize) {
            if (!deliver(packed.subspan(at, std::min(kBlockSize, packed.size() - at)))) {
                return result;
            }
        }
        return result;
    }

    std::vector<uint8_t> output(kOutputSize);
    std::size_t outFill = 0;
    std::size_t packedRead = 0;
    int idleCalls = 0;
    for (;;) {
        const std::size_t blockSize = std::min(kBlockSize, packed.size() - packedRead);
        const uint8_t* block = packed.data() + packedRead;
        packedRead += blockSize;
        const uint8_t lastBlock = blockSize == 0 || packedRead == packed.size() ? 1 : 0;
        std::size_t inOffset = 0;
        uint8_t finished = 0;
        do {
            std::size_t space = kOutputSize - outFill;
            if (space <= kFlushThreshold) {
                if (!deliver({output.data(), outFill})) return result;
                outFill = 0;
                space = kOutputSize;
            }
            auto inCount = static_cast<uint16_t>(blockSize - inOffset);
            auto outCount = static_cast<uint16_t>(std::min<std::size_t>(space, kMaxStepSpace));
            finished = decoder->step(block + inOffset, inCount, output.data() + outFill, outCount,
                                     state.get(), lastBlock);
            outFill += outCount;
            inOffset += inCount;
            idleCalls = inCount == 0 && outCount == 0 ? idleCalls + 1 : 0;
            if (idleCalls >= kIdleCallLimit && finished != 1) {
                deliver({output.data(), outFill});
                if (result.outcome == ExpandOutcome::Finished)
                    result.outcome = ExpandOutcome::Stalled;
                return result;
            }
        } while (inOffset < blockSize);
        if (finished == 1) break;
    }
    deliver({output.data(), outFill});
    return result;
}

bool ExpandsTo(uint8_t method, std::span<const uint8_t> packed, std::span<const uint8_t> original) {
    std::size_t matched = 0;
    const auto compare = [&](std::span<const uint8_t> bytes) {
        if (bytes.size() > original.size() - matched ||
            !std::equal(bytes.begin(), bytes.end(), original.begin() + matched)) {
            return false;
        }
        matched += bytes.size();
        return true;
    };
    const auto result = ExpandPacked(method, packed, compare);
    return result.outcome == ExpandOutcome::Finished && matched == original.size();
}

}  // namespace zeb::pack
