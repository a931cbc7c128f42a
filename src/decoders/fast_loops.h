// The switch of the decoders' fast loops. They are on unless a test or a fuzz target turns them
// off to expand along the resumable path alone: both paths must give the same bytes, and one
// program can then expand the same member both ways and compare. A step reads the switch once,
// so the cost in a real expansion is one load per call.
#pragma once

#include <cstdint>

// Stubs at their size goal: i386, short of registers, where inlining makes much more code, and
// those whose fast code is compiled for size. Their decoders keep fewer copies of the loops.
#if defined(__i386__) || defined(__OPTIMIZE_SIZE__)
#define ZEB_DECODERS_FOR_SIZE 1
#endif

namespace zeb {

namespace fast_loops_detail {
inline uint8_t fastLoopsOn = 1;
}  // namespace fast_loops_detail

// A build where every byte of code counts (the DOS program, which must fit into 32 KiB) defines
// ZEB_WITHOUT_FAST_LOOPS: the switch is then off for good, and the compiler leaves the fast loops
// out, so that only the resumable path remains.
#ifdef ZEB_WITHOUT_FAST_LOOPS
constexpr bool FastLoopsOn() {
    return false;
}
#else
inline bool FastLoopsOn() {
    return fast_loops_detail::fastLoopsOn != 0;
}
#endif

// Takes effect from the next step on; switch it between members, not in the middle of one.
inline void SetFastLoops(bool on) {
    fast_loops_detail::fastLoopsOn = on ? 1 : 0;
}

}  // namespace zeb
