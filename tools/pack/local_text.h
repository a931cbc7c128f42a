// Text between the user and the archive: the user's is UTF-8, the archive's (messages, names)
// code page 437, the self-extractor's.
#pragma once

#include <string>
#include <string_view>

namespace zeb::pack {

// Takes the user's locale for characters (LC_ALL, LC_CTYPE, LANG), once at start: characters
// beyond ASCII are shown as they are only where it is UTF-8.
void TakeUserLocale();

struct Cp437Text {
    std::string bytes;  // the text in code page 437
    // The characters that have no place in code page 437, each once, as the user wrote them;
    // "?" stands for each of them in `bytes`. NUL is one of them: it would end a record's text.
    std::string lost;
};

// The user's text in code page 437. Text that is no UTF-8 at all is taken for code page 437
// already and kept as it is, but for NUL.
Cp437Text ToCp437(std::string_view text);

// Text for the terminal: printable characters as they are, beyond ASCII too where the locale is
// UTF-8; control characters, bytes that are no UTF-8, the characters that turn the direction of
// text, and with `escapeBackslash` the backslash, as \xNN for each byte. No name, even one
// inside a cause, can move the cursor or clear the screen.
std::string Shown(std::string_view text, bool escapeBackslash);

// Code page 437 text from an archive for the terminal: each byte beyond ASCII as its glyph where
// the locale is UTF-8, otherwise as Shown escapes.
std::string ShownCp437(std::string_view bytes);

}  // namespace zeb::pack
