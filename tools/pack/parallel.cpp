#include "pack/parallel.h"

#include <exception>
#include <future>
#include <system_error>
#include <utility>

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

namespace zeb::pack {

namespace {

std::atomic<bool> gSideThreads{true};

}  // namespace

void SetSideThreads(bool on) {
    gSideThreads.store(on);
}

SideThread::SideThread() {
    if (!gSideThreads.load()) return;
    try {
        thread_ = std::thread([this] { Serve(); });
    } catch (const std::system_error&) {
        // Each task runs where it is handed over.
    }
}

SideThread::~SideThread() {
    if (!thread_.joinable()) return;
    // A task begun uses what its caller holds: it ends before the caller can go.
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return state_ != kBegun; });
    }
    Set(kQuit);
    thread_.join();
}

void SideThread::WaitFor(State state) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return state_ == state; });
}

void SideThread::Set(State state) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = state;
    }
    changed_.notify_all();
}

void SideThread::Begin(const std::function<void()>& task) {
    failure_ = nullptr;
    if (!thread_.joinable()) {
        try {
            task();
        } catch (...) {
            failure_ = std::current_exception();
        }
        return;
    }
    task_ = &task;
    Set(kBegun);
}

void SideThread::End() {
    if (thread_.joinable()) {
        WaitFor(kEnded);
        Set(kIdle);
    }
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void SideThread::Serve() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return state_ == kBegun || state_ == kQuit; });
            if (state_ == kQuit) return;
        }
        try {
            (*task_)();
        } catch (...) {
            failure_ = std::current_exception();
        }
        Set(kEnded);
    }
}

}  // namespace zeb::pack
