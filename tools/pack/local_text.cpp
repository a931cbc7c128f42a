/*
 * Converts text both ways between the user's UTF-8 and the archive's code page 437, and makes
 * either fit to print on a terminal. TakeUserLocale sets the one piece of shared state, a flag
 * that Shown and ShownCp437 read, so it has to run before them for characters beyond ASCII to
 * appear unescaped. ToCp437 does not depend on the flag.
 */
#include "pack/local_text.h"

#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>

#include "pack/utf8.h"
#include "platform/cp437.h"

namespace zeb::pack {
namespace {

// Stays false until TakeUserLocale finds a UTF-8 codeset, so output is plain ASCII with escapes by
// default.
bool gShowsUtf8 = false;

std::string Escaped(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        char escaped[8];
        // Without the cast, a negative char would be sign-extended: 0xE9 would print as FFFFFFE9
        // and be cut off by the buffer.
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
        text += escaped;
    }
    return text;
}

// Leading bits go in the first byte, then six bits a byte: U+2592 becomes E2 96 92.
void AppendUtf8(char32_t point, std::string& text) {
    if (point < 0x80) {
        text += static_cast<char>(point);
    } else if (point < 0x800) {
        text += static_cast<char>(0xC0 | (point >> 6));
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        text += static_cast<char>(0xE0 | (point >> 12));
        text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (point >> 18));
        text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    }
}

// Characters beyond ASCII that a terminal shows as such: not the C1 controls, and not the
// marks and isolates that turn the direction of the text after them, which would let a name
// show as another.
bool ShowsAsItself(char32_t point) {
    if (point < 0xA0) return false;
    if (point == 0x061C || (point >= 0x200B && point <= 0x200F)) return false;
    if (point >= 0x2028 && point <= 0x202E) return false;
    if (point >= 0x2066 && point <= 0x2069) return false;
    return point != 0xFEFF;
}

// The code page 437 byte whose glyph is `point`, beyond ASCII; 0 where there is none.
uint8_t Cp437For(char32_t point) {
    // Starting at 0x80 keeps 0 free to mean that no glyph matched.
    for (unsigned code = 0x80; code <= 0xFF; ++code) {
        if (kCp437Glyphs[code] == point) return static_cast<uint8_t>(code);
    }
    return 0;
}

bool IsUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        if (!NextUtf8(text, at)) return false;
    }
    return true;
}

}  // namespace

void TakeUserLocale() {
    if (std::setlocale(LC_CTYPE, "") == nullptr) return;
    const char* codeset = nl_langinfo(CODESET);
    gShowsUtf8 = codeset != nullptr &&
                 (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

Cp437Text ToCp437(std::string_view text) {
    if (!IsUtf8(text)) {
        // A NUL would end the record's text there: the self-extractor shows nothing after it.
        Cp437Text kept{std::string(text), {}};
        for (auto& c : kept.bytes) {
            if (c != '\0') continue;
            c = '?';
            // Assigned, not appended, so several NULs are still listed once.
            kept.lost = std::string(1, '\0');
        }
        return kept;
    }
    Cp437Text converted;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        // Dereferenced without a test because IsUtf8 has already decoded the whole text.
        const char32_t point = *NextUtf8(text, at);
        const uint8_t code = point < 0x80 ? static_cast<uint8_t>(point) : Cp437For(point);
        // A NUL in the text has code 0 as well, so it takes the same path as a character without a
        // glyph.
        if (code != 0) {
            converted.bytes += static_cast<char>(code);
            continue;
        }
        converted.bytes += '?';
        const std::string_view character = text.substr(start, at - start);
        // Searching by bytes finds whole characters only, since no UTF-8 character's encoding
        // occurs inside another's.
        if (converted.lost.find(character) == std::string::npos) converted.lost += character;
    }
    return converted;
}

std::string Shown(std::string_view text, bool escapeBackslash) {
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        // The loop ends only if NextUtf8 moves `at` forward even where it decodes nothing; the
        // bytes passed are then escaped below.
        const auto point = NextUtf8(text, at);
        const bool ascii = point && *point >= 32 && *point < 127;
        if ((ascii && !(escapeBackslash && *point == '\\')) ||
            (point && gShowsUtf8 && ShowsAsItself(*point))) {
            shown += text.substr(start, at - start);
        } else {
            shown += Escaped(text.substr(start, at - start));
        }
    }
    return shown;
}

std::string ShownCp437(std::string_view bytes) {
    std::string shown;
    for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        // The backslash is always escaped here, so a literal "\x41" in a name cannot be mistaken
        // for an escaped byte.
        if (code >= 32 && code < 127 && code != '\\') {
            shown += c;
        } else if (code >= 0x80 && gShowsUtf8) {
            AppendUtf8(kCp437Glyphs[code], shown);
        } else {
            shown += Escaped(std::string_view(&c, 1));
        }
    }
    return shown;
}

}  // namespace zeb::pack
