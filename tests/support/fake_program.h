// The whole self-extractor run in-process on the test double.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fake/fake_dos.h"
#include "support/archive_builder.h"

namespace zeb::test {

// The shipped locator: the program opens "ZEB.EXE" and finds its archive at 6,744.
inline constexpr uint32_t kShippedArchiveOffset = 6744;
inline constexpr const char* kOwnName = "ZEB.EXE";

class FakeProgram {
  public:
    explicit FakeProgram(uint32_t arenaParagraphs = kConventionalParagraphs);

    // The own file: filler up to the archive offset, then `archive`.
    void SetArchive(const Bytes& archive);
    // Runs the program with `commandLine` after the program name; gives the return code.
    uint8_t Run(std::string_view commandLine = "");

    FakeDos& dos() { return dos_; }
    const std::string& console() const { return dos_.Console(); }
    // The file at `path`, or nullptr.
    const FakeDos::File* File(const std::string& path) const { return dos_.FindFile(path); }

  private:
    FakeDos dos_;
};

// What the console shows for a member that expands well: "Expanding ", the name, the empty bar,
// the full cells and the backspaces, "Finished. ".
std::string FinishedLine(std::string_view path, int cells = 10);
std::string DamagedLine(std::string_view path, int cells = 10);

}  // namespace zeb::test
