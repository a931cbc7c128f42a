/*
 * Feeds packed data to a decoder step block by block, watches each call for breaches and gathers
 * the output in an Expansion. Drive makes one run and stops at the first breach, leaving its text
 * in `fault`. CheckEveryWay takes a run with the fast loops off as its reference, then holds one
 * run per delivery against it. The fast-loop switch lives outside the driver, so each run sets it
 * on entry and puts it back on leaving.
 */
#include "support/decoder_driver.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "decoders/fast_loops.h"

namespace zeb::test {
namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr std::size_t kGuardSize = 64;
// Calls in a row that neither take input nor give output before the step counts as stuck.
constexpr int kIdleCallLimit = 64;

struct Pieces {
    uint32_t state;
    // Both ends are included: for 1 and 300 the remainder is 0 to 299, so the result is 1 to 300.
    // The same seed gives the same sequence, which lets a failing run be repeated.
    uint16_t Next(uint16_t low, uint16_t high) {
        state = state * 1103515245u + 12345u;
        return static_cast<uint16_t>(low + (state >> 8) % (high - low + 1u));
    }
};

// Turns the switch for the life of one expansion, and back.
class FastLoops {
  public:
    // The old setting is saved in the initialiser, before the body changes the switch; the
    // destructor then restores it on every return from Drive, early ones included.
    explicit FastLoops(bool on) : before_(FastLoopsOn()) { SetFastLoops(on); }
    ~FastLoops() { SetFastLoops(before_); }
    FastLoops(const FastLoops&) = delete;
    FastLoops& operator=(const FastLoops&) = delete;

  private:
    bool before_;
};

// An empty result means equal. The sizes must be compared first, since std::mismatch walks the
// length of `got` and would run past a shorter `expected`.
std::string Describe(const Expansion& got, const Expansion& expected) {
    if (got.bytes.size() != expected.bytes.size()) {
        return std::to_string(got.bytes.size()) + " bytes instead of " +
               std::to_string(expected.bytes.size());
    }
    const auto differ = std::mismatch(got.bytes.begin(), got.bytes.end(), expected.bytes.begin());
    if (differ.first != got.bytes.end()) {
        return "the bytes differ from offset " + std::to_string(differ.first - got.bytes.begin());
    }
    if (got.finished != expected.finished) return "one of them did not finish";
    return "";
}

}  // namespace

Decoder DecoderFor(uint8_t method, uint16_t maxBits) {
    const DecoderMethod* const row = FindDecoder(method);
    // An unknown method gives an empty init and a null step. Drive calls both untested, so such a
    // decoder must not reach it.
    if (row == nullptr) return {nullptr, nullptr};
    return {[row, maxBits](DecoderState* state) { row->init(state, maxBits); }, row->step};
}

Member MemberOf(uint8_t method, std::span<const uint8_t> packedData) {
    const DecoderMethod* const row = FindDecoder(method);
    if (row != nullptr && row->widthFirst != 0 && !packedData.empty()) {
        // For such a method, data of 12, 65, 66 binds a width of 12 and leaves 65, 66 for the
        // steps. Empty data has no width byte to take and falls through to the default width of 0.
        return {DecoderFor(method, packedData[0]), Bytes(packedData.begin() + 1, packedData.end())};
    }
    return {DecoderFor(method), Bytes(packedData.begin(), packedData.end())};
}

Expansion Drive(const Decoder& decoder, std::span<const uint8_t> packed, const Delivery& delivery,
                const DriveOptions& options) {
    const FastLoops fastLoops(options.fastLoops);
    Expansion result;
    result.state = std::make_shared<DecoderState>();
    DecoderState* const block = result.state.get();
    std::fill(std::begin(block->bytes), std::end(block->bytes), options.blockFill);
    decoder.init(block);

    Pieces pieces{options.seed};
    // The guard comes on top of the largest space a call can be offered, so at least 64 guard
    // bytes always follow the offered space.
    Bytes window(std::max<std::size_t>(kMaxStepSpace, delivery.space) + kGuardSize);
    std::size_t next = 0;
    std::size_t calls = 0;
    int idleCalls = 0;
    // Returns a copy of what was gathered so far, so a faulty run still carries its earlier output
    // and shares the state block.
    const auto fail = [&](std::string why) {
        result.fault = why + " (call " + std::to_string(calls) + ", " +
                       std::to_string(result.bytes.size()) + " bytes out)";
        return result;
    };
    while (!result.finished) {
        const std::size_t wanted =
            delivery.blockSize != 0 ? delivery.blockSize : pieces.Next(1, 300);
        const std::size_t count = std::min(wanted, packed.size() - next);
        // A buffer of exactly the block: reads beyond it, or into the block before, are caught.
        const auto blockBytes = std::make_unique<uint8_t[]>(count == 0 ? 1 : count);
        if (count != 0) std::memcpy(blockBytes.get(), packed.data() + next, count);
        next += count;
        // Set already with the block that holds the final byte, not only with the empty ones after
        // it. Five bytes in blocks of two go out as 2, 2, 1, 0 with `last` 0, 0, 1, 1; empty
        // blocks then repeat until the step finishes.
        const uint8_t last = next == packed.size() ? 1 : 0;
        std::size_t offset = 0;
        do {
            const uint16_t space =
                delivery.space != 0 ? delivery.space : pieces.Next(kMinStepSpace, kMaxStepSpace);
            // Refilled before every call, because output of an earlier call with more space would
            // otherwise lie where the guard is expected.
            std::fill(window.begin(), window.end(), kGuard);
            const auto offered = static_cast<uint16_t>(count - offset);
            uint16_t inCount = offered;
            uint16_t outCount = space;
            ++calls;
            result.finished = decoder.step(blockBytes.get() + offset, inCount, window.data(),
                                           outCount, block, last) == 1;
            // Runs ahead of the checks, so the hook also sees the state after a call that is about
            // to be reported.
            if (options.afterCall) options.afterCall(block, result.finished);
            if (inCount > offered) return fail("consumed more input than offered");
            // Must come before the insert below, which trusts `outCount` as a length within the
            // window.
            if (outCount > space) return fail("wrote more than the space offered");
            if (std::any_of(window.begin() + space, window.end(),
                            [](uint8_t b) { return b != kGuard; })) {
                return fail("wrote past the space offered");
            }
            if (result.finished && inCount != offered) return fail("finished with input left");
            if (!result.finished && last == 1 && offered == 0 && outCount == 0) {
                return fail("no output and no end once all input was given with last");
            }
            result.bytes.insert(result.bytes.end(), window.begin(), window.begin() + outCount);
            offset += inCount;
            // One call with progress clears the count, and it carries over from block to block. 64
            // idle calls in a row pass; the 65th fails.
            idleCalls = inCount == 0 && outCount == 0 ? idleCalls + 1 : 0;
            if (idleCalls > kIdleCallLimit) return fail("neither takes input nor gives output");
            if (calls > options.callLimit || result.bytes.size() > options.outputLimit) {
                return fail("the step does not end");
            }
        } while (offset < count && !result.finished);
    }
    return result;
}

std::string CheckEveryWay(const Decoder& decoder, std::span<const uint8_t> packed,
                          Expansion* reference, uint32_t seed) {
    DriveOptions resumable;
    resumable.fastLoops = false;
    resumable.seed = seed;
    const Expansion slow = Drive(decoder, packed, kWhole, resumable);
    // Handed over before the fault check, so the caller gets the partial expansion even when the
    // reference run failed.
    if (reference != nullptr) *reference = slow;
    if (!slow.fault.empty()) return "resumable only: " + slow.fault;
    for (const Delivery& delivery : kDeliveries) {
        DriveOptions options;
        options.seed = seed;
        const Expansion fast = Drive(decoder, packed, delivery, options);
        // A faulty run is cut short, so its own breach is reported rather than the size difference
        // it would cause.
        if (!fast.fault.empty()) return std::string(delivery.name) + ": " + fast.fault;
        const std::string difference = Describe(fast, slow);
        if (!difference.empty()) {
            return std::string(delivery.name) + " against resumable only: " + difference;
        }
    }
    return "";
}

}  // namespace zeb::test
