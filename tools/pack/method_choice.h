// Choosing how to pack a member: one method asked for, or the smallest result of them all.
// Every packed result is expanded again with the self-extractor's decoders before it is taken.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoders/format.h"
#include "pack/lzw_packer.h"

namespace zeb::pack {

class PackWork;

enum class MethodRequest { Best, Stored, Packed, Crunched, Squashed, Recycled };

inline constexpr int kMinCrunchBits = kLzwFirstWidth;
inline constexpr int kMaxCrunchBits = kLzwLargestWidth;

// "best", "stored", "packed", "crunched", "squashed" or "recycled".
std::optional<MethodRequest> ParseMethodRequest(std::string_view text);
// The name of a method number as the tool shows it: "stored", "crunched", ... or "method 4".
std::string MethodName(uint8_t method);
// The name of a request, as ParseMethodRequest takes it.
std::string_view RequestName(MethodRequest request);

struct PackChoice {
    uint8_t method = 2;
    std::vector<uint8_t> packed;
    // Set when the method asked for could not be used and the member was stored instead.
    std::string fallbackReason;
    // Best: results that were not taken because they did not expand to the data again.
    std::vector<std::string> rejected;
};

// Packs `data` as `request` says; `maxBits` is the crunched members' max bits (9 to 13). Best
// takes the smallest verified result, stored when nothing is smaller. A packer that gives
// nothing for data that is not empty counts as not available. Empty data is always stored.
// `clearPolicy` applies to crunched and squashed packing. A large member is packed by several
// threads at once, with the same result as by one. `work`, when given, hears how far packing
// has come.
PackChoice PackMember(std::span<const uint8_t> data, MethodRequest request, int maxBits,
                      ClearPolicy clearPolicy = ClearPolicy::Smallest, PackWork* work = nullptr);

}  // namespace zeb::pack
