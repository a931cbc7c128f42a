// Running pieces of packing work side by side.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace zeb::pack {

// Below this many bytes a member is packed in one thread: starting threads would cost more
// than they save.
inline constexpr std::size_t kParallelFrom = 256 * 1024;

// Runs every task, each in a thread of its own when one can be started (else in the calling
// thread), and returns when all have ended. An exception from a task is passed on once all
// have ended; of several, the first task's.
void RunTogether(const std::vector<std::function<void()>>& tasks);

}  // namespace zeb::pack
