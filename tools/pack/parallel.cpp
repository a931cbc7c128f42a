#include "pack/parallel.h"

#include <exception>
#include <future>
#include <system_error>

namespace zeb::pack {

void RunTogether(const std::vector<std::function<void()>>& tasks) {
    if (tasks.empty()) return;
    std::vector<std::future<void>> others;
    for (std::size_t i = 1; i < tasks.size(); ++i) {
        try {
            others.push_back(std::async(std::launch::async, tasks[i]));
        } catch (const std::system_error&) {
            // No thread to be had: the task runs in this thread when its result is asked for.
            others.push_back(std::async(std::launch::deferred, tasks[i]));
        }
    }
    std::exception_ptr failure;
    try {
        tasks[0]();
    } catch (...) {
        failure = std::current_exception();
    }
    for (auto& other : others) {
        try {
            other.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace zeb::pack
