// The self-extractor with the C library's allocator counted: every allocation made while the
// archive is walked is reported on standard error, so a test can show there is none.
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "platform/paragraph_arena.h"
#include "platform/posix/posix_host.h"
#include "startup/entry.h"

extern "C" {
// glibc's own entry points, reached by names that the replacements below do not take over;
// forwarding to malloc itself would recurse.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {
// True only while RunSelfExtractor runs, so allocations made by process start-up or by the report
// stay out of the count.
bool gCounting = false;
unsigned long gAllocations = 0;
}  // namespace

// Counts the request before forwarding it, so one that fails counts too.
extern "C" void* malloc(std::size_t size) {
    if (gCounting) ++gAllocations;
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
    if (gCounting) ++gAllocations;
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, std::size_t size) {
    if (gCounting) ++gAllocations;
    return __libc_realloc(block, size);
}
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
    if (gCounting) ++gAllocations;
    return __libc_memalign(alignment, size);
}
extern "C" void* memalign(std::size_t alignment, std::size_t size) {
    if (gCounting) ++gAllocations;
    return __libc_memalign(alignment, size);
}
// Unlike the others, hands the block back through a pointer and returns an error number, 0 for
// success.
extern "C" int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
    if (gCounting) ++gAllocations;
    *block = __libc_memalign(alignment, size);
    return *block == nullptr ? 12 : 0;
}

int main(int argc, char** argv) {
    // Constructed before counting starts, so whatever the host object allocates here is not
    // counted.
    zeb::HostDos dos(argc, argv, zeb::kConventionalParagraphs);
    gCounting = true;
    const uint8_t status = zeb::RunSelfExtractor(dos);
    gCounting = false;
    // The allocation test compares all of standard error with this line, so its wording must stay
    // exact.
    std::fprintf(stderr, "allocations: %lu\n", gAllocations);
    dos.Terminate(status);
    return 0;
}
