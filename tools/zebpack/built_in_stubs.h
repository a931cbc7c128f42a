// The self-extractor programs built into zebpack, one per processor, so that zebpack alone makes
// self-extractors wherever it is copied or installed.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zeb::zebpack {

struct BuiltInStub {
    std::string_view architecture;  // "x86-64", "aarch64"
    std::span<const uint8_t> image;
};

std::span<const BuiltInStub> BuiltInStubs();

// The processor zebpack itself runs on: the default target.
std::string_view NativeArchitecture();

// The built-in stub for `architecture`, or nullptr when none was built in.
const BuiltInStub* FindBuiltInStub(std::string_view architecture);

}  // namespace zeb::zebpack
