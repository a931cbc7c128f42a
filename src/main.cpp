// The self-extractor: expands the archive joined to its own file.
#include "platform/host_dos.h"
#include "platform/paragraph_arena.h"
#include "startup/entry.h"

int main(int argc, char** argv) {
    zeb::HostDos dos(argc, argv, zeb::kConventionalParagraphs);
    dos.Terminate(zeb::RunSelfExtractor(dos));
    return 0;
}
