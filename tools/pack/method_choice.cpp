#include "pack/method_choice.h"

#include <array>

#include "pack/archive_writer.h"
#include "pack/expander.h"
#include "pack/lzw_packer.h"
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

std::vector<uint8_t> RunPacker(uint8_t method, std::span<const uint8_t> data, int maxBits,
                               ClearPolicy clearPolicy) {
    switch (method) {
        case kMethodPacked:
            return PackRunLength(data);
        case kMethodCrunched:
            return PackCrunched(data, maxBits, clearPolicy);
        case kMethodSquashed:
            return PackSquashed(data, clearPolicy);
        case kMethodRecycled:
            return PackRecycled(data);
        default:
            return {std::begin(data), std::end(data)};
    }
}

// The packed data of `method`, or nothing with `why` set when the packer is not available or
// its result does not expand to `data` again.
std::optional<std::vector<uint8_t>> TryMethod(uint8_t method, std::span<const uint8_t> data,
                                              int maxBits, ClearPolicy clearPolicy,
                                              std::string& why, bool& unavailable) {
    auto packed = RunPacker(method, data, maxBits, clearPolicy);
    unavailable = packed.empty() && !data.empty();
    if (unavailable) {
        why = MethodName(method) + " packing is not available";
        return std::nullopt;
    }
    if (!ExpandsTo(method, packed, data)) {
        why = MethodName(method) + " packing did not expand to the same bytes again";
        return std::nullopt;
    }
    return packed;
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

PackChoice PackMember(std::span<const uint8_t> data, MethodRequest request, int maxBits,
                      ClearPolicy clearPolicy, const std::function<void(uint8_t method)>& onTry) {
    PackChoice choice;
    choice.method = kMethodStored;
    choice.packed.assign(data.begin(), data.end());
    if (request == MethodRequest::Stored || data.empty()) return choice;

    if (request != MethodRequest::Best) {
        for (const auto& entry : kMethods) {
            if (entry.request != request) continue;
            if (onTry) onTry(entry.method);
            std::string why;
            bool unavailable = false;
            if (auto packed =
                    TryMethod(entry.method, data, maxBits, clearPolicy, why, unavailable)) {
                choice.method = entry.method;
                choice.packed = std::move(*packed);
            } else {
                choice.fallbackReason = why;
            }
        }
        return choice;
    }

    // Nothing is worth taking that is not smaller than the data itself; of equal sizes the
    // earlier, simpler method wins.
    for (const auto& entry : kMethods) {
        if (entry.method == kMethodStored) continue;
        if (onTry) onTry(entry.method);
        std::string why;
        bool unavailable = false;
        auto packed = TryMethod(entry.method, data, maxBits, clearPolicy, why, unavailable);
        if (!packed) {
            if (!unavailable) choice.rejected.push_back(why);
            continue;
        }
        if (packed->size() < choice.packed.size()) {
            choice.method = entry.method;
            choice.packed = std::move(*packed);
        }
    }
    return choice;
}

}  // namespace zeb::pack
