#include "pack/packed_stream.h"

#include <algorithm>

namespace zeb::pack {

void PackedStream::Publish(const uint8_t* data, std::size_t size) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        data_ = data;
        size_ = size;
    }
    written_.notify_all();
}

void PackedStream::Close(const uint8_t* data, std::size_t size) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        data_ = data;
        size_ = size;
        closed_ = true;
        whole_ = true;
    }
    written_.notify_all();
}

void PackedStream::Abandon(std::vector<uint8_t>&& written) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        kept_ = std::move(written);
        closed_ = true;
        whole_ = false;
    }
    written_.notify_all();
}

const uint8_t* PackedStream::Read(uint64_t at, std::size_t& count, bool& last) {
    static constexpr uint8_t kNothing = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    written_.wait(lock, [&] { return closed_ || size_ > at + count; });
    if (closed_ && !whole_) return nullptr;
    last = closed_ && at + count >= size_;
    if (last) count = at < size_ ? static_cast<std::size_t>(size_ - at) : 0;
    return count == 0 ? &kNothing : data_ + at;
}

}  // namespace zeb::pack
