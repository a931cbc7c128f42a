// Reading UTF-8, the text of the user's locale.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zeb::pack {

// The UTF-8 sequence at `text[at]`: its code point, and `at` moved past it. Nothing, with `at`
// moved one byte on, where the bytes there are no UTF-8 (overlong forms and surrogates
// included).
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& at);

}  // namespace zeb::pack
