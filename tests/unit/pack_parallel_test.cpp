// The pool that packs many members side by side.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pack/parallel.h"

namespace zeb::pack {
namespace {

// Every task's result or exception comes through its own future, in whatever order the threads
// took them, and no more threads run than the pool may start.
TEST(WorkerPoolTest, EachFutureGetsItsTasksResultOnAFewThreads) {
    std::vector<std::future<int>> results;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    {
        WorkerPool pool(3);
        for (int i = 0; i < 200; ++i) {
            results.push_back(pool.Run<int>([i, &mutex, &threads] {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    threads.insert(std::this_thread::get_id());
                }
                if (i % 7 == 3) throw std::runtime_error("task " + std::to_string(i));
                return i * i;
            }));
        }
        for (int i = 0; i < 200; ++i) {
            if (i % 7 == 3) {
                EXPECT_THROW(results[i].get(), std::runtime_error) << i;
            } else {
                EXPECT_EQ(results[i].get(), i * i);
            }
        }
    }
    EXPECT_GE(threads.size(), 1u);
    EXPECT_LE(threads.size(), 3u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

}  // namespace
}  // namespace zeb::pack
