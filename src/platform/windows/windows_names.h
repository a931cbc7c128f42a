// What the Windows host does with names that needs no host call: DOS paths as the wide-character
// names the file system takes, the names Windows would make other than asked, and the command
// line as DOS's command tail. Free of host headers, so that the rules are tested on any machine;
// `Wide` is the host's UTF-16 unit.
#pragma once

#include <cstdint>

#include "platform/cp437.h"
#include "platform/dos.h"

namespace zeb::windows {

// The glyphs of the bytes that are not printable ASCII: 00h to 1Fh, then 7Fh to FFh. Printable
// ASCII, 20h to 7Eh, is its own glyph and takes no room.
struct Cp437Glyphs {
    uint16_t unit[32 + 129];
};
inline constexpr Cp437Glyphs kGlyphs = [] {
    Cp437Glyphs glyphs{};
    for (uint32_t code = 0; code < 32; ++code) glyphs.unit[code] = kCp437Glyphs[code];
    for (uint32_t code = 0x7F; code < 0x100; ++code)
        glyphs.unit[32 + code - 0x7F] = kCp437Glyphs[code];
    return glyphs;
}();

// The UTF-16 unit of the glyph of `code`.
inline uint16_t GlyphOf(uint8_t code) {
    if (code < 0x20) return kGlyphs.unit[code];
    if (code < 0x7F) return code;
    return kGlyphs.unit[32 + code - 0x7F];
}

// The code page 437 byte whose glyph is `unit`; '?' when no byte shows it. Below 80h every byte
// stands for itself, control codes included, so that a name holding one stays one Windows refuses.
inline uint8_t Cp437FromUtf16(uint32_t unit) {
    if (unit < 0x80) return static_cast<uint8_t>(unit);
    for (uint32_t code = 0x80; code < 0x100; ++code) {
        if (GlyphOf(static_cast<uint8_t>(code)) == unit) return static_cast<uint8_t>(code);
    }
    return '?';  // never a wildcard: Windows refuses it in every name
}

// The UTF-16 unit a path byte becomes.
inline uint16_t Utf16FromCp437(uint8_t code) {
    return code < 0x80 ? code : GlyphOf(code);
}

inline uint8_t UpperAscii(uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

// Whether the last part of a path (`name`, `length` bytes) is one Windows takes for a device
// whatever directory it stands in: CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9 (the digit may
// be the superscript two, FDh), CONIN$ and CONOUT$; with any extension, and with blanks before it.
inline bool IsDeviceName(const uint8_t* name, uint32_t length) {
    uint32_t base = 0;
    while (base < length && name[base] != '.') ++base;
    while (base > 0 && name[base - 1] == ' ') --base;
    // The devices' names one after another, each ended by a NUL; '#' is a port's digit.
    static constexpr char kDevices[] = "CON\0PRN\0AUX\0NUL\0COM#\0LPT#\0CONIN$\0CONOUT$";
    for (const char* device = kDevices; device < kDevices + sizeof kDevices;) {
        uint32_t at = 0;
        for (; device[at] != '\0' && at < base; ++at) {
            const uint8_t c = UpperAscii(name[at]);
            const bool digit = (c >= '1' && c <= '9') || c == 0xFD;
            if (device[at] == '#' ? !digit : c != static_cast<uint8_t>(device[at])) break;
        }
        if (device[at] == '\0' && at == base) return true;
        while (*device != '\0') ++device;
        ++device;
    }
    return false;
}

// Whether Windows would make the last part of a path as another name than it reads: it drops
// trailing dots and blanks ("A." is "A"), and takes device names for the devices. "." and ".."
// are no names of their own and pass.
inline bool IsNameWindowsAlters(const uint8_t* name, uint32_t length) {
    if (length == 0) return false;
    if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.'))
        return false;
    const uint8_t last = name[length - 1];
    return last == '.' || last == ' ' || IsDeviceName(name, length);
}

// Writes the wide-character form of `dosPath` into `widePath` (NUL-terminated, at most `wideSize`
// units with the NUL): bytes from 80h on become their glyphs, separators and drives stay as
// Windows reads them. Returns 0, or kDosPathNotFound for an empty path, one that does not fit, and
// one whose last part Windows would make as another name (see IsNameWindowsAlters).
template <typename Wide>
uint16_t DosPathToWide(const char* dosPath, Wide* widePath, uint32_t wideSize) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(dosPath);
    uint32_t length = 0;
    uint32_t lastPart = 0;
    for (; bytes[length] != 0; ++length) {
        if (length + 1 >= wideSize) return kDosPathNotFound;
        const uint8_t c = bytes[length];
        if (c == '\\' || c == '/' || c == ':') lastPart = length + 1;
        widePath[length] = static_cast<Wide>(Utf16FromCp437(c));
    }
    widePath[length] = 0;
    if (length == 0 || IsNameWindowsAlters(bytes + lastPart, length - lastPart))
        return kDosPathNotFound;
    return 0;
}

// The command line's arguments as DOS keeps its command tail: a blank before every argument, at
// most 126 bytes of them (each character as its code page 437 byte), and the carriage return.
// Arguments are split as Windows programs split them: by blanks and tabs outside double quotes,
// 2n backslashes before a quote giving n and the quote its meaning, 2n+1 giving n and a plain
// quote, and "" inside quotes a plain quote. The program's name, first, is quoted or ends at the
// first blank and is left out. Returns 0 when the argument that holds the first word holds more
// than that word (a blank or control character inside it): DOS's tail would cut it in two.
template <typename Wide>
uint8_t BuildCommandTail(const Wide* commandLine, uint8_t tail[128]) {
    constexpr uint32_t kTailMax = 126;
    const Wide* at = commandLine;
    if (*at == '"') {
        ++at;
        while (*at != 0 && *at != '"') ++at;
        if (*at == '"') ++at;
    } else {
        while (*at != 0 && *at != ' ' && *at != '\t') ++at;
    }
    uint32_t length = 0;
    // Where the tail stands in the argument that holds the first word.
    enum : uint8_t { Before, InWord, After, Broken, Done } firstWord = Before;
    for (;;) {
        while (*at == ' ' || *at == '\t') ++at;
        if (*at == 0) break;
        if (length < kTailMax) tail[length++] = ' ';
        bool quoted = false;
        auto emit = [&](uint32_t unit) {
            const uint8_t c = Cp437FromUtf16(unit);
            if (length < kTailMax) tail[length++] = c;
            const bool blank = c <= ' ';
            if (firstWord == Before && !blank)
                firstWord = InWord;
            else if (firstWord == InWord && blank)
                firstWord = After;
            else if (firstWord == After && !blank)
                firstWord = Broken;
        };
        for (;;) {
            uint32_t backslashes = 0;
            while (*at == '\\') {
                ++backslashes;
                ++at;
            }
            if (*at == '"') {
                for (uint32_t i = 0; i < backslashes / 2; ++i) emit('\\');
                if (backslashes % 2 == 1) {
                    emit('"');
                    ++at;
                } else if (quoted && at[1] == '"') {
                    emit('"');
                    at += 2;
                } else {
                    quoted = !quoted;
                    ++at;
                }
                continue;
            }
            for (uint32_t i = 0; i < backslashes; ++i) emit('\\');
            if (*at == 0 || (!quoted && (*at == ' ' || *at == '\t'))) break;
            emit(static_cast<uint32_t>(*at));
            ++at;
        }
        if (firstWord == InWord || firstWord == After) firstWord = Done;
    }
    tail[length] = '\r';
    return firstWord != Broken;
}

}  // namespace zeb::windows
