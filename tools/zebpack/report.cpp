#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "commands.h"

namespace zeb::zebpack {

void ReportError(std::string_view text) {
    std::cerr << "zebpack: " << text << '\n';
}

void ReportFileError(std::string_view path, std::string_view cause) {
    std::cerr << "zebpack: " << path << ": " << cause << '\n';
}

void ReportWarning(std::string_view path, std::string_view cause) {
    std::cerr << "zebpack: warning: " << path << ": " << cause << '\n';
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
    std::cerr << '\r' << text << "\x1b[K" << std::flush;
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
