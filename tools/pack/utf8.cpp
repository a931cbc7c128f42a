/*
 * Decodes UTF-8 one code point per call, moving the caller's position past it; a malformed
 * sequence gives nothing and moves one byte, so a loop still advances.
 */
#include "pack/utf8.h"

namespace zeb::pack {

// `at` must be below text.size(): the lead byte is read unchecked.
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // 0x80 to 0xC1 get 0: continuation bytes, or leads of overlong pairs.
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xC2 ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF5 ? 4
                                             : 0;
    if (length == 0 || at + length > text.size()) {
        ++at;
        return std::nullopt;
    }
    // Masks 0x1F, 0x0F and 0x07 serve lengths 2 to 4: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
    char32_t point = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            ++at;
            return std::nullopt;
        }
        point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and points beyond Unicode are no UTF-8 either.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || (point >= 0xD800 && point < 0xE000) || point > 0x10FFFF) {
        ++at;
        return std::nullopt;
    }
    at += length;
    return point;
}

}  // namespace zeb::pack
