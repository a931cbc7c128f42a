// The self-extractor for Windows: expands the archive joined to its own file. Linked without a C
// library: this is the process's entry itself.
#include <cstdint>

#include "platform/paragraph_arena.h"
#include "platform/windows/windows_host.h"
#include "startup/entry.h"

// The constructors of the objects whose first value is worked out when the program starts (the
// CRC's choice of instructions among them). The linker lists them between a -1 and a null, and
// the C library that would call them is not linked.
extern "C" void (*__CTOR_LIST__[])();

extern "C" [[noreturn]] void ZebStart() {
    uint32_t count = 0;
    while (__CTOR_LIST__[count + 1] != nullptr) ++count;
    // Last first, as MinGW's own start-up calls them.
    for (uint32_t i = count; i >= 1; --i) __CTOR_LIST__[i]();
    zeb::windows::WindowsDos dos(zeb::kConventionalParagraphs);
    dos.Terminate(zeb::RunSelfExtractor(dos));
}
