// The bytes of an archive or self-extractor, read where they are needed: from memory, or from
// the file a block at a time, so that reading an archive costs the same memory whatever its size.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zeb::pack {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Copies what the source holds of [at, at + count) to `out`; returns the count copied.
    virtual uint64_t ReadAt(uint64_t at, uint64_t count, uint8_t* out) = 0;
};

class SpanSource final : public ByteSource {
  public:
    explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    uint64_t ReadAt(uint64_t at, uint64_t count, uint8_t* out) override;

  private:
    std::span<const uint8_t> bytes_;
};

// An open file of a size measured once. Small reads are served from one block kept of the file;
// large ones go straight to the caller's memory.
class FileSource final : public ByteSource {
  public:
    // Takes over `fd`, which it closes.
    FileSource(int fd, uint64_t size);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    uint64_t size() const override { return size_; }
    uint64_t ReadAt(uint64_t at, uint64_t count, uint8_t* out) override;
    int fd() const { return fd_; }
    // The cause of the first read the system refused; empty while there was none. The bytes a
    // refused read should have brought count as missing.
    const std::string& error() const { return error_; }

  private:
    uint64_t ReadFromFile(uint64_t at, uint64_t count, uint8_t* out);

    int fd_;
    uint64_t size_;
    std::vector<uint8_t> block_;
    uint64_t blockStart_ = 0;
    uint64_t blockFill_ = 0;
    std::string error_;
};

}  // namespace zeb::pack
