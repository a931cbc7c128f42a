#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "commands.h"

namespace zeb::zebpack {

namespace {

// Text for the terminal: control bytes and bytes beyond ASCII as \xNN, so that no name, even one
// inside a cause, can move the cursor or clear the screen. Printable's output passes unchanged.
std::string TerminalSafe(std::string_view text) {
    std::string safe;
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (code >= 32 && code < 127) {
            safe += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", code);
            safe += escaped;
        }
    }
    return safe;
}

}  // namespace

void ReportError(std::string_view text) {
    std::cerr << "zebpack: " << TerminalSafe(text) << '\n';
}

void ReportFileError(std::string_view path, std::string_view cause) {
    std::cerr << "zebpack: " << Printable(path) << ": " << TerminalSafe(cause) << '\n';
}

void ReportWarning(std::string_view path, std::string_view cause) {
    std::cerr << "zebpack: warning: " << Printable(path) << ": " << TerminalSafe(cause) << '\n';
}

Progress::Progress(bool quiet) : enabled_(!quiet && isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
    Clear();
}

void Progress::Show(std::string_view text) {
    if (!enabled_) return;
    // A line that wraps could not be taken back with a carriage return: cut it to the width.
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 &&
        text.size() >= size.ws_col) {
        text = text.substr(0, size.ws_col - 1u);
    }
    // Carriage return, the text, then erase the rest of the line.
    std::cerr << '\r' << TerminalSafe(text) << "\x1b[K" << std::flush;
    shown_ = true;
}

void Progress::Clear() {
    if (!shown_) return;
    std::cerr << "\r\x1b[K" << std::flush;
    shown_ = false;
}

std::string Printable(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        if (code >= 32 && code < 127 && code != '\\') {
            text += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", code);
            text += escaped;
        }
    }
    return text;
}

}  // namespace zeb::zebpack
