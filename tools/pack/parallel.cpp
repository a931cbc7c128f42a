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

namespace zeb::pack {

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        tasks_.clear();
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

bool WorkerPool::HaveThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_ <= tasks_.size() && threads_.size() < most_) {
        try {
            threads_.emplace_back([this] { Serve(); });
        } catch (const std::system_error&) {
            // Those there are take the task in turn.
        }
    }
    return !threads_.empty();
}

void WorkerPool::Queue(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        --idle_;
        if (stopping_) return;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace zeb::pack
