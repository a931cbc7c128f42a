// The self-extractor program that the end-to-end tests join archives to, and how it is started:
// directly, or through the emulator ZEB_STUB_RUNNER names when it is built for another processor.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"

#ifndef ZEB_STUB_RUNNER
#define ZEB_STUB_RUNNER ""
#endif
#ifndef ZEB_STUB_TARGET_NAME
#define ZEB_STUB_TARGET_NAME ""
#endif
#ifndef ZEB_STUB_UNDER_DOSBOX
#define ZEB_STUB_UNDER_DOSBOX 0
#endif
#ifndef ZEB_STUB_SELF_CONTAINED
#define ZEB_STUB_SELF_CONTAINED 0
#endif
#ifndef ZEB_STUB_UNDER_WINE
#define ZEB_STUB_UNDER_WINE 0
#endif

namespace zeb::test {

inline const std::string kStubPath = ZEB_STUB_PATH;
inline const std::string kStubRunner = ZEB_STUB_RUNNER;
// The stub's name as zebpack's --target takes it; empty for this machine's own.
inline const std::string kStubTargetName = ZEB_STUB_TARGET_NAME;
// Linked statically: no program interpreter, no shared library. Sanitized builds are not.
inline constexpr bool kStubSelfContained = ZEB_STUB_SELF_CONTAINED != 0;
// The DOS stub, run under DOSBox 0.74: a DOS machine with the host's files, and limits of its own.
inline constexpr bool kStubUnderDosBox = ZEB_STUB_UNDER_DOSBOX != 0;
// A Windows program, started under wine.
inline constexpr bool kStubUnderWine = ZEB_STUB_UNDER_WINE != 0;

// Starts the self-extractor `program` (a file made from the stub).
inline ProcessResult RunStub(const std::string& program, const std::vector<std::string>& arguments,
                             const ProcessOptions& options = {}) {
    if (kStubRunner.empty()) return RunProcess(program, arguments, options);
    std::vector<std::string> emulated{program};
    emulated.insert(emulated.end(), arguments.begin(), arguments.end());
    return RunProcess(kStubRunner, emulated, options);
}

// What the program shows for a member expanded whole: its name, the empty bar, the full bar,
// each followed by the backspaces that take the cursor back over it, and "Finished. ".
inline const std::string kEmptyCells = "░░░░░░░░░░" + std::string(10, '\b');
inline const std::string kFullCells = "██████████" + std::string(10, '\b');

inline std::string Finished(const std::string& name) {
    return "Expanding " + name + " " + kEmptyCells + kFullCells + "Finished. \r\n";
}

}  // namespace zeb::test
