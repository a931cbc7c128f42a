// The self-extractor on DOS: expands the archive joined to its own file.
#include "platform/dos/dos_host.h"
#include "startup/entry.h"

extern "C" void ZebDosMain() {
    zeb::DosHost dos;
    dos.Terminate(zeb::RunSelfExtractor(dos));
}
