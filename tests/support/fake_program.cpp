/*
 * Runs the self-extractor in-process on a fake DOS and composes the console text to compare with.
 * The archive has to be set before the run that is to read it.
 */
#include "support/fake_program.h"

#include <algorithm>

#include "startup/entry.h"

namespace zeb::test {

FakeProgram::FakeProgram(uint32_t arenaParagraphs) : dos_(arenaParagraphs) {}

void FakeProgram::SetArchive(const Bytes& archive) {
    // An archive of 100 bytes gives a file of 6,844 bytes, its last 100 being the archive.
    Bytes image(kShippedArchiveOffset + archive.size(), 0xCC);
    std::copy(archive.begin(), archive.end(), image.begin() + kShippedArchiveOffset);
    dos_.AddFile(kOwnName, std::move(image));
}

uint8_t FakeProgram::Run(std::string_view commandLine) {
    dos_.SetCommandLine(commandLine);
    return RunSelfExtractor(dos_);
}

namespace {

std::string BarLine(std::string_view path, int cells) {
    std::string line = "Expanding " + std::string(path) + " ";
    // The ten backspaces return the cursor to the start of the bar, so full cells overwrite empty
    // ones; the second set returns it again for the closing text.
    line += std::string(10, '\xB0') + std::string(10, '\b');
    line += std::string(static_cast<std::size_t>(cells), '\xDB');
    line += std::string(static_cast<std::size_t>(cells), '\b');
    return line;
}

}  // namespace

std::string FinishedLine(std::string_view path, int cells) {
    return BarLine(path, cells) + "Finished. \r\n";
}

std::string DamagedLine(std::string_view path, int cells) {
    return BarLine(path, cells) + "CRC mismatch, file damaged.\r\n";
}

}  // namespace zeb::test
