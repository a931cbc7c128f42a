#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "commands.h"
#include "pack/host_files.h"
#include "pack/local_text.h"

namespace zeb::zebpack {

namespace {

// Text for the terminal, as Shown gives it; Printable's output passes unchanged.
std::string TerminalSafe(std::string_view text) {
    return pack::Shown(text, false);
}

// Never destroyed: the streams flush standard output at exit, after other statics are gone.
pack::StandardOutputText& OutputText() {
    static auto* const text = new pack::StandardOutputText;
    return *text;
}

bool gOutputFailureReported = false;

}  // namespace

void UseStandardOutputText() {
    std::cout.rdbuf(&OutputText());
}

bool StandardOutputFailed(bool flush, std::string_view consequence) {
    if (flush) std::cout.flush();
    const std::string& failure = OutputText().failure();
    if (failure.empty()) return false;
    if (!gOutputFailureReported) {
        ReportError(consequence.empty() ? failure : failure + "; " + std::string(consequence));
        gOutputFailureReported = true;
    }
    return true;
}

int WithStandardOutputChecked(int status) {
    return StandardOutputFailed(true, "") ? std::max(status, kDoneWithProblems) : status;
}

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
    return pack::Shown(bytes, true);
}

}  // namespace zeb::zebpack
