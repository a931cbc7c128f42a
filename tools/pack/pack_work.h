// How far the packing of a member has come, for a progress line. Packers and checks running in
// any thread add what they have done; another thread reads it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zeb::pack {

class PackWork {
  public:
    // A pass (one packer over the data, or one check of a result) counts this much once done.
    static constexpr uint64_t kPassUnits = 1000;

    // A pass is about to start.
    void Expect() { expected_.fetch_add(kPassUnits, std::memory_order_relaxed); }
    void Add(uint64_t units) { done_.fetch_add(units, std::memory_order_relaxed); }
    // Of the passes started so far, the share done, 0 to 100.
    int Percent() const {
        const uint64_t expected = expected_.load(std::memory_order_relaxed);
        const uint64_t done = done_.load(std::memory_order_relaxed);
        return expected == 0 ? 0 : static_cast<int>(done * 100 / expected);
    }

    // A packing of the member larger than `size` bytes cannot be taken: a packer may give up
    // once what it has written passes the smallest size offered so far. Offered by the packings
    // that are done, and by the data's own size less one, which stored beats.
    void Offer(uint64_t size) {
        if (unbounded_.load(std::memory_order_relaxed)) return;
        uint64_t held = bound_.load(std::memory_order_relaxed);
        while (size < held &&
               !bound_.compare_exchange_weak(held, size, std::memory_order_relaxed)) {
        }
    }
    // Whether a packing that has written `written` bytes cannot be taken any more.
    bool Beyond(uint64_t written) const { return written > bound_.load(std::memory_order_relaxed); }
    // No packing is given up from here on, whatever is offered.
    void Unbound() {
        unbounded_.store(true, std::memory_order_relaxed);
        bound_.store(UINT64_MAX, std::memory_order_relaxed);
    }

    // Other packings of the member run beside its packers and take longer (best packs every
    // method side by side, and method 10's one thread is the longest): a packer's own side
    // thread would then buy no wall time, only cost processor time in hand-overs.
    void SetBesideLonger() { besideLonger_.store(true, std::memory_order_relaxed); }
    bool besideLonger() const { return besideLonger_.load(std::memory_order_relaxed); }

  private:
    std::atomic<uint64_t> expected_{0};
    std::atomic<uint64_t> done_{0};
    std::atomic<uint64_t> bound_{UINT64_MAX};
    std::atomic<bool> unbounded_{false};
    std::atomic<bool> besideLonger_{false};
};

// One pass over `length` items, reported to a PackWork (which may be null) as it goes. Cheap
// to call for every item: it reports only when another unit is complete.
class PassMeter {
  public:
    PassMeter(PackWork* work, std::size_t length) : work_(work), length_(length) {
        if (work_ != nullptr) work_->Expect();
        if (work_ == nullptr || length_ == 0) next_ = SIZE_MAX;
    }
    PassMeter(const PassMeter&) = delete;
    PassMeter& operator=(const PassMeter&) = delete;
    ~PassMeter() {
        if (work_ != nullptr) work_->Add(PackWork::kPassUnits - reported_);
    }

    // `position` items of the pass are done.
    void At(std::size_t position) {
        if (position >= next_) Report(position);
    }
    // The first position whose `At` reports; SIZE_MAX when none will.
    std::size_t due() const { return next_; }

  private:
    void Report(std::size_t position) {
        const uint64_t units =
            position >= length_ ? PackWork::kPassUnits
                                : static_cast<uint64_t>(position) * PackWork::kPassUnits / length_;
        work_->Add(units - reported_);
        reported_ = units;
        // The first position that completes the next unit.
        next_ = units >= PackWork::kPassUnits
                    ? SIZE_MAX
                    : static_cast<std::size_t>(((units + 1) * length_ + PackWork::kPassUnits - 1) /
                                               PackWork::kPassUnits);
    }

    PackWork* work_;
    std::size_t length_;
    std::size_t next_ = 0;
    uint64_t reported_ = 0;
};

}  // namespace zeb::pack
