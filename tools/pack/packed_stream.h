// Packed bytes handed from a packer to a check that runs beside it, as they are written, so that
// the check ends soon after the packing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace zeb::pack {

class PackedStream {
  public:
    // The packer: the first `size` bytes at `data` are written, and stay where they are.
    void Publish(const uint8_t* data, std::size_t size);
    // The packer: no more bytes come; those given are the whole packing, and stay where they
    // are until the stream goes.
    void Close(const uint8_t* data, std::size_t size);
    // The packer: the packing stopped and gives nothing. `written` holds the bytes published
    // so far, which the check may still be reading: the stream keeps them.
    void Abandon(std::vector<uint8_t>&& written);

    // The check: waits until more than `count` bytes from `at` on are written, or the packing
    // ended, and returns the first `count` of them, fewer at the end, with `last` set when they
    // end the packing. Null when the packing stopped and gives nothing.
    const uint8_t* Read(uint64_t at, std::size_t& count, bool& last);

  private:
    std::mutex mutex_;
    std::condition_variable written_;
    const uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool closed_ = false;
    bool whole_ = false;
    std::vector<uint8_t> kept_;
};

// Abandons `stream`, when given, handing it `written` (when given), unless the packer closed it
// first: whatever way the packer leaves, the check does not wait for ever, nor reads bytes freed.
// Made after `written`, so that it goes first.
class PackedStreamCloser {
  public:
    PackedStreamCloser(PackedStream* stream, std::vector<uint8_t>* written)
        : stream_(stream), written_(written) {}
    ~PackedStreamCloser() {
        if (stream_ != nullptr) {
            stream_->Abandon(written_ != nullptr ? std::move(*written_) : std::vector<uint8_t>());
        }
    }
    PackedStreamCloser(const PackedStreamCloser&) = delete;
    PackedStreamCloser& operator=(const PackedStreamCloser&) = delete;

    // The packer closed the stream itself.
    void Closed() { stream_ = nullptr; }

  private:
    PackedStream* stream_;
    std::vector<uint8_t>* written_;
};

}  // namespace zeb::pack
