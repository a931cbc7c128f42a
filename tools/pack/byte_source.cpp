/*
 * Copies bytes from any position of a memory span or an open file, and returns a smaller count
 * where the data ends or cannot be read. A file read is served in turns: from the kept block where
 * it covers the position, straight from the file for a large remainder, otherwise after loading
 * the block around the position.
 */
#include "pack/byte_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zeb::pack {
namespace {

// Headers, message texts and the scan for a header after damage read a few bytes at a time.
constexpr uint64_t kBlockSize = 64 << 10;

}  // namespace

uint64_t SpanSource::ReadAt(uint64_t at, uint64_t count, uint8_t* out) {
    if (at >= bytes_.size()) return 0;
    // Subtracting from the size, instead of adding `at` and `count`, cannot overflow.
    const uint64_t n = std::min<uint64_t>(count, bytes_.size() - at);
    if (n > 0) std::memcpy(out, bytes_.data() + at, n);
    return n;
}

FileSource::FileSource(int fd, uint64_t size) : fd_(fd), size_(size), block_(kBlockSize) {}

FileSource::~FileSource() {
    if (fd_ >= 0) close(fd_);
}

uint64_t FileSource::ReadFromFile(uint64_t at, uint64_t count, uint8_t* out) {
    uint64_t done = 0;
    while (done < count) {
        // pread may bring less than asked, so the loop goes on from where it stopped.
        const ssize_t got = pread(fd_, out + done, count - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            if (error_.empty()) error_ = std::strerror(errno);
            break;
        }
        if (got == 0) break;  // the file was cut short since it was measured
        done += static_cast<uint64_t>(got);
    }
    return done;
}

uint64_t FileSource::ReadAt(uint64_t at, uint64_t count, uint8_t* out) {
    if (at >= size_) return 0;
    count = std::min(count, size_ - at);
    uint64_t done = 0;
    while (done < count) {
        const uint64_t position = at + done;
        const uint64_t wanted = count - done;
        if (position >= blockStart_ && position < blockStart_ + blockFill_) {
            const uint64_t n = std::min(wanted, blockStart_ + blockFill_ - position);
            std::memcpy(out + done, block_.data() + (position - blockStart_), n);
            done += n;
            continue;
        }
        if (wanted >= kBlockSize) {
            const uint64_t got = ReadFromFile(position, wanted, out + done);
            done += got;
            if (got < wanted) break;
            continue;
        }
        // Blocks begin at multiples of 65,536: 10 bytes at 65,530 take 6 from the first block and
        // 4 from the next.
        blockStart_ = position - position % kBlockSize;
        blockFill_ =
            ReadFromFile(blockStart_, std::min(kBlockSize, size_ - blockStart_), block_.data());
        // The block ends before the position; another turn would load it again without end.
        if (blockStart_ + blockFill_ <= position) break;
    }
    return done;
}

}  // namespace zeb::pack
