#include "pack/method_choice.h"

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/expander.h"
#include "pack/lzw_packer.h"
#include "pack/pack_work.h"
#include "pack/packed_stream.h"
#include "pack/parallel.h"
#include "pack/recycled_dictionary.h"
#include "pack/recycled_packer.h"
#include "pack/run_length_packer.h"

namespace zeb::pack {
namespace {

struct MethodEntry {
    std::string_view name;
    MethodRequest request;
    uint8_t method;
};

constexpr std::array<MethodEntry, 5> kMethods = {{
    {"stored", MethodRequest::Stored, kMethodStored},
    {"packed", MethodRequest::Packed, kMethodPacked},
    {"crunched", MethodRequest::Crunched, kMethodCrunched},
    {"squashed", MethodRequest::Squashed, kMethodSquashed},
    {"recycled", MethodRequest::Recycled, kMethodRecycled},
}};
static_assert(kMethods[0].method == kMethodStored, "best tries every method after the first");

// `runs`, when given, is the run-length packing of `data`, for crunched packing; `stream`, when
// given, gets recycled packing as it is written.
std::vector<uint8_t> RunPacker(uint8_t method, std::span<const uint8_t> data, int maxBits,
                               ClearPolicy clearPolicy, PackWork* work,
                               const std::vector<uint8_t>* runs, PackedStream* stream = nullptr) {
    switch (method) {
        case kMethodPacked: {
            PassMeter meter(work, data.size());
            return PackRunLength(data);
        }
        case kMethodCrunched:
            return runs != nullptr ? PackCrunchedRuns(*runs, maxBits, clearPolicy, work)
                                   : PackCrunched(data, maxBits, clearPolicy, work);
        case kMethodSquashed:
            return PackSquashed(data, clearPolicy, work);
        case kMethodRecycled:
            return PackRecycled(data, work, stream);
        default:
            return {std::begin(data), std::end(data)};
    }
}

// What became of one method.
struct Attempt {
    std::optional<std::vector<uint8_t>> packed;  // nothing when not available or not taken
    std::string why;                             // why not
    bool unavailable = false;
};

// The packed data of `method`, or nothing with `why` set when the packer is not available or
// its result does not expand to `data` again.
Attempt TryMethod(uint8_t method, std::span<const uint8_t> data, int maxBits,
                  ClearPolicy clearPolicy, PackWork* work,
                  const std::vector<uint8_t>* runs = nullptr) {
    Attempt attempt;
    auto packed = RunPacker(method, data, maxBits, clearPolicy, work, runs);
    attempt.unavailable = packed.empty() && !data.empty();
    if (attempt.unavailable) {
        attempt.why = MethodName(method) + " packing is not available";
        return attempt;
    }
    if (!ExpandsTo(method, packed, data, work)) {
        attempt.why = MethodName(method) + " packing did not expand to the same bytes again";
        return attempt;
    }
    attempt.packed = std::move(packed);
    return attempt;
}

// Best the long way: every method packed whole and checked, the smallest that expands to the
// data taken, those that do not named. `choice` holds the data stored.
PackChoice PackEveryMethod(std::span<const uint8_t> data, int maxBits, ClearPolicy clearPolicy,
                           PackWork* work, PackChoice choice) {
    // Every method but stored, side by side for a large member; the choice is made afterwards
    // in the table's order, so it is the same however the work was shared out.
    constexpr std::size_t kTried = kMethods.size() - 1;
    std::array<Attempt, kTried> attempts;
    const auto attempt = [&](std::size_t i) {
        const uint8_t method = kMethods[i + 1].method;
        if (method != kMethodCrunched) {
            attempts[i] = TryMethod(method, data, maxBits, clearPolicy, work);
            return;
        }
        // Where run-length packing changes nothing, crunched at 13 bits is squashed with the
        // max-bits byte before it: one byte larger, never taken. The run-length packing is made
        // once, in the crunched packer's own thread.
        const std::vector<uint8_t> runs = PackRunLength(data);
        if (maxBits == kMaxCrunchBits &&
            std::equal(runs.begin(), runs.end(), data.begin(), data.end())) {
            attempts[i].unavailable = true;
            return;
        }
        attempts[i] = TryMethod(method, data, maxBits, clearPolicy, work, &runs);
    };
    if (data.size() >= kParallelFrom) {
        std::vector<std::function<void()>> tasks;
        for (std::size_t i = 0; i < kTried; ++i) tasks.push_back([&attempt, i] { attempt(i); });
        RunTogether(tasks);
    } else {
        for (std::size_t i = 0; i < kTried; ++i) attempt(i);
    }

    // Nothing is worth taking that is not smaller than the data itself; of equal sizes the
    // earlier, simpler method wins.
    for (std::size_t i = 0; i < kTried; ++i) {
        Attempt& tried = attempts[i];
        if (!tried.packed) {
            if (!tried.unavailable) choice.rejected.push_back(tried.why);
            continue;
        }
        if (tried.packed->size() < choice.packed.size()) {
            choice.method = kMethods[i + 1].method;
            choice.packed = std::move(*tried.packed);
        }
    }
    return choice;
}

}  // namespace

std::optional<MethodRequest> ParseMethodRequest(std::string_view text) {
    if (text == "best") return MethodRequest::Best;
    for (const auto& entry : kMethods) {
        if (entry.name == text) return entry.request;
    }
    return std::nullopt;
}

std::string MethodName(uint8_t method) {
    for (const auto& entry : kMethods) {
        if (entry.method == method) return std::string(entry.name);
    }
    return "method " + std::to_string(method);
}

std::string_view RequestName(MethodRequest request) {
    for (const auto& entry : kMethods) {
        if (entry.request == request) return entry.name;
    }
    return "best";
}

PackChoice PackMember(std::span<const uint8_t> data, MethodRequest request, int maxBits,
                      ClearPolicy clearPolicy, PackWork* work) {
    // The data stored, copied only where it is given: a copy of a large member made before the
    // packers start holds them all up.
    const auto stored = [data] {
        PackChoice choice;
        choice.method = kMethodStored;
        choice.packed.assign(data.begin(), data.end());
        return choice;
    };
    const auto packedAs = [](uint8_t method, std::vector<uint8_t>&& packed) {
        PackChoice choice;
        choice.method = method;
        choice.packed = std::move(packed);
        return choice;
    };
    if (request == MethodRequest::Stored || data.empty()) return stored();

    if (request != MethodRequest::Best) {
        for (const auto& entry : kMethods) {
            if (entry.request != request) continue;
            Attempt attempt = TryMethod(entry.method, data, maxBits, clearPolicy, work);
            if (attempt.packed) return packedAs(entry.method, std::move(*attempt.packed));
            PackChoice choice = stored();
            choice.fallbackReason = attempt.why;
            return choice;
        }
        return stored();
    }

    // Every method but stored, side by side for a large member. Each packing done offers its
    // size, and the others stop once they pass the smallest offered so far, as they could not be
    // taken; stored is offered first (nothing is worth taking that is not smaller than the data).
    // Only the smallest is then expanded again. The choice is made in the table's order, so it
    // is the same however the work was shared out.
    PackWork own;
    PackWork& bound = work != nullptr ? *work : own;
    bound.Offer(data.size() - 1);
    constexpr std::size_t kTried = kMethods.size() - 1;
    std::array<std::vector<uint8_t>, kTried> packings;
    // Side by side, recycled packing is also expanded as it is written: on most real files it
    // is the smallest, and its check then ends with it instead of after all of them.
    const bool together = data.size() >= kParallelFrom;
    if (together) bound.SetBesideLonger();
    PackedStream recycledStream;
    bool recycledChecked = false;
    // The run-length packing is packed's result and what crunched and recycled pack: made once,
    // by the first of them to ask, the others waiting for it.
    std::once_flag runsMade;
    std::vector<uint8_t> runs;
    const auto madeRuns = [&]() -> const std::vector<uint8_t>& {
        std::call_once(runsMade, [&] { runs = PackRunLength(data); });
        return runs;
    };
    const auto pack = [&](std::size_t i) {
        const uint8_t method = kMethods[i + 1].method;
        if (method == kMethodPacked) {
            // Packed's result is the run-length packing itself, taken from `runs` only if chosen:
            // a copy of it costs as many fresh pages as the data.
            PassMeter meter(&bound, data.size());
            bound.Offer(madeRuns().size());
            return;
        } else if (method == kMethodCrunched) {
            // Where run-length packing changes nothing, crunched at 13 bits is squashed with the
            // max-bits byte before it: one byte larger, never taken.
            const std::vector<uint8_t>& made = madeRuns();
            if (maxBits == kMaxCrunchBits &&
                std::equal(made.begin(), made.end(), data.begin(), data.end())) {
                return;
            }
            packings[i] = RunPacker(method, data, maxBits, clearPolicy, &bound, &made);
        } else if (method == kMethodRecycled) {
            PackedStream* stream = together ? &recycledStream : nullptr;
            PackedStreamCloser closer(stream, nullptr);
            const std::vector<uint8_t>& made = madeRuns();
            closer.Closed();
            packings[i] = PackRecycledCodes(made, nullptr, &bound, stream);
        } else {
            packings[i] = RunPacker(method, data, maxBits, clearPolicy, &bound, nullptr);
        }
        if (!packings[i].empty()) bound.Offer(packings[i].size());
    };
    if (together) {
        std::vector<std::function<void()>> tasks;
        for (std::size_t i = 0; i < kTried; ++i) tasks.push_back([&pack, i] { pack(i); });
        // After the packer's task: where no threads can be had, the tasks run in turn.
        tasks.push_back(
            [&] { recycledChecked = ExpandsTo(kMethodRecycled, recycledStream, data, work); });
        RunTogether(tasks);
    } else {
        for (std::size_t i = 0; i < kTried; ++i) pack(i);
    }
    const auto result = [&](std::size_t i) -> std::vector<uint8_t>& {
        return kMethods[i + 1].method == kMethodPacked ? runs : packings[i];
    };
    // Of equal sizes the earlier, simpler method wins. A packing that gave nothing was not
    // available, or stopped.
    std::size_t smallest = kTried;
    for (std::size_t i = 0; i < kTried; ++i) {
        if (result(i).empty() || result(i).size() >= data.size()) continue;
        if (smallest == kTried || result(i).size() < result(smallest).size()) smallest = i;
    }
    if (smallest == kTried) return stored();
    const uint8_t method = kMethods[smallest + 1].method;
    const bool expands = together && method == kMethodRecycled
                             ? recycledChecked
                             : ExpandsTo(method, result(smallest), data, work);
    if (expands) return packedAs(method, std::move(result(smallest)));
    // A packing that does not expand to the data again may have stopped others that would
    // have been taken: all of them again, whole, each checked.
    bound.Unbound();
    return PackEveryMethod(data, maxBits, clearPolicy, work, stored());
}

}  // namespace zeb::pack
