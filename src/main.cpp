// The self-extractor: expands the archive joined to its own file.
#include "platform/paragraph_arena.h"
#include "platform/posix/posix_host.h"
#include "startup/entry.h"

// Only a test build asks for less conventional memory than DOS has.
#ifndef ZEB_ARENA_PARAGRAPHS
#define ZEB_ARENA_PARAGRAPHS zeb::kConventionalParagraphs
#endif

int main(int argc, char** argv) {
    zeb::HostDos dos(argc, argv, ZEB_ARENA_PARAGRAPHS);
    dos.Terminate(zeb::RunSelfExtractor(dos));
    return 0;
}
