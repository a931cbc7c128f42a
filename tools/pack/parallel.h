// Running pieces of packing work side by side.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zeb::pack {

// Below this many bytes a member is packed in one thread: starting threads would cost more
// than they save.
inline constexpr std::size_t kParallelFrom = 256 * 1024;

// Runs every task, each in a thread of its own when one can be started (else in the calling
// thread), and returns when all have ended. An exception from a task is passed on once all
// have ended; of several, the first task's.
void RunTogether(const std::vector<std::function<void()>>& tasks);

// Up to `threads` threads that take tasks in the order given and stay for the next one, so that
// many small tasks (members of a few KiB) cost no thread start each, nor the memory a thread
// brings up afresh. Going away, the pool drops the tasks not started and waits for the others.
class WorkerPool {
  public:
    explicit WorkerPool(std::size_t threads) : most_(threads) {}
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `task` in a thread of the pool; where no thread can be had, the future runs it when
    // its result is asked for.
    template <typename Result>
    std::future<Result> Run(std::function<Result()> task) {
        if (!HaveThread()) return std::async(std::launch::deferred, std::move(task));
        auto packaged = std::make_shared<std::packaged_task<Result()>>(std::move(task));
        std::future<Result> result = packaged->get_future();
        Queue([packaged] { (*packaged)(); });
        return result;
    }

  private:
    // Starts a thread when every one is busy and there may be more; false when none runs and
    // none could be started.
    bool HaveThread();
    void Queue(std::function<void()> task);
    void Serve();

    std::size_t most_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// One thread of its own for short tasks handed over one at a time, again and again, each waited
// for: a task of a few hundred microseconds costs no thread start, only a wake-up. Where no
// thread can be had, or side threads are switched off, each task runs in the caller's thread
// when it is handed over.
// Whether SideThreads made from here on start a thread (the default); tests compare the two.
void SetSideThreads(bool on);

class SideThread {
  public:
    SideThread();
    ~SideThread();
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;

    // Starts `task`, which must stay until `End`.
    void Begin(const std::function<void()>& task);
    // Waits for the task begun to end; passes on its exception.
    void End();

  private:
    enum State : int { kIdle, kBegun, kEnded, kQuit };
    void Serve();
    void WaitFor(State state);
    void Set(State state);

    // A waiting thread sleeps: spinning would cost processor time the packing needs.
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = kIdle;
    const std::function<void()>* task_ = nullptr;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace zeb::pack
