// The self-extractor for Windows: expands the archive joined to its own file. Linked without a C
// library: this is the process's entry itself.
#include "platform/paragraph_arena.h"
#include "platform/windows/windows_host.h"
#include "startup/entry.h"

extern "C" [[noreturn]] void ZebStart() {
    zeb::windows::RunConstructors();
    zeb::windows::WindowsDos dos(zeb::kConventionalParagraphs);
    dos.Terminate(zeb::RunSelfExtractor(dos));
}
