// Files on the host: reading the files that become members, writing the tool's output.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <vector>

#include "pack/byte_source.h"

namespace zeb::pack {

struct InputFile {
    std::string path;      // as given
    std::string hostName;  // its last part
    std::vector<uint8_t> data;
    std::time_t modified = 0;
    bool executable = false;  // any of the host's execute bits is set
};

// Reads a regular file of at most `sizeLimit` bytes. Nothing, with `error` set to the cause
// (without the path), for a directory, anything else that is not a regular file, a larger file
// or a failed read.
std::optional<InputFile> ReadInputFile(const std::string& path, uint64_t sizeLimit,
                                       std::string& error);
// The same checks without reading: the file's name and time, and no data.
std::optional<InputFile> ProbeInputFile(const std::string& path, uint64_t sizeLimit,
                                        std::string& error);

// The largest archive or self-extractor: its positions are 32-bit values.
inline constexpr uint64_t kMaxArchiveFileSize = 0xFFFFFFFFu;

// Reads a regular file of at most `sizeLimit` bytes whole; nothing with `error` set to the cause
// for a directory, a device, a FIFO, a larger file or a failed read.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, uint64_t sizeLimit,
                                                  std::string& error);

// Opens a regular file of at most `sizeLimit` bytes for reading where it is needed, with the
// checks and causes of ReadWholeFile.
std::unique_ptr<FileSource> OpenArchiveFile(const std::string& path, uint64_t sizeLimit,
                                            std::string& error);

// Gives every closed standard handle (0, 1, 2) a stand-in through the self-extractor's own host
// layer, and notes a closed standard input for SpoolStandardInput. Called before anything is
// opened, so that no file takes a standard handle's number: the spooled archive would be read as
// standard input, or receive what goes to standard output. As input a stand-in reads as its end; as
// output it takes nothing, and its writes fail (with SIGPIPE ignored) as those to a full disk do.
void GiveClosedStandardHandlesStandIns();

// Text for standard output, written by the system's own calls so that the cause of the first
// failed write is kept: a closed, refused or full standard output is told apart from one that
// took everything. Once a write failed, nothing more is written.
class StandardOutputText final : public std::streambuf {
  public:
    StandardOutputText();
    // Empty while every write went out; else what went wrong, as "standard output ...".
    const std::string& failure() const { return failure_; }

  protected:
    int_type overflow(int_type c) override;
    int sync() override;

  private:
    bool Drain();

    char buffer_[16384];
    std::string failure_;
};

// Reads standard input to its end, at most `sizeLimit` bytes, into a file without a name (in
// TMPDIR or /tmp, else in memory), which the system removes however the program ends. Nothing,
// with `error` set to the cause, for a terminal (nobody types an archive), a standard input that
// was closed when the program started, a larger input, a failed read or a file that could not be
// kept.
std::unique_ptr<FileSource> SpoolStandardInput(uint64_t sizeLimit, std::string& error);

// The last part of a path: "dir/NAME.EXT" gives "NAME.EXT".
std::string LastPathPart(const std::string& path);

// False, with `error` set, when `path` names something that must not be replaced: a directory,
// or with `replace` anything but a regular file (a device, a FIFO, a symbolic link); without
// `replace`, anything at all.
bool CheckReplaceable(const std::string& path, bool replace, std::string& error);

// A file written under a temporary name beside its final one and put in place only whole, so
// that a failure leaves nothing behind. From Open until Commit, a failure or destruction, SIGINT,
// SIGTERM, SIGHUP and SIGQUIT remove the temporary file before the program ends as they would end
// it. One at a time.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Checks what stands at `path` (see CheckReplaceable) and makes the temporary file.
    bool Open(const std::string& path, bool replace, std::string& error);
    bool Write(std::span<const uint8_t> bytes, std::string& error);
    // Puts the file in place; `executable` sets the run bits that the umask allows.
    bool Commit(bool executable, std::string& error);
    const std::string& temporaryPath() const { return temporary_; }

  private:
    void Discard();

    std::string path_;
    std::string temporary_;
    bool replace_ = false;
    int fd_ = -1;
};

// Writes `bytes` to `path` through an OutputFile. An existing regular file is replaced only when
// `replace` is set.
bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, bool replace,
                         bool executable, std::string& error);

// Writes `bytes` to standard output whole; false with `error` set to the cause.
bool WriteStandardOutput(std::span<const uint8_t> bytes, std::string& error);

// Output for standard output that goes out whole or not at all: what is written waits in a file
// without a name (as SpoolStandardInput keeps one) until Commit copies it out a block at a time,
// so that a run that fails half-way sends nothing down the pipe.
class StandardOutputSpool {
  public:
    StandardOutputSpool() = default;
    ~StandardOutputSpool();
    StandardOutputSpool(const StandardOutputSpool&) = delete;
    StandardOutputSpool& operator=(const StandardOutputSpool&) = delete;

    bool Open(std::string& error);
    bool Write(std::span<const uint8_t> bytes, std::string& error);
    // Copies what was written to standard output.
    bool Commit(std::string& error);

  private:
    int fd_ = -1;
};

// What tells two names of one file apart from two files: device and inode.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the file `path` names, links followed; nothing when there is none.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// True when a file can be made at `path`: its directory exists and may be written. Else false,
// with `error` set to the cause.
bool CanCreateFileAt(const std::string& path, std::string& error);

// True when something exists at `path` (a dangling symbolic link too).
bool PathExists(const std::string& path);

}  // namespace zeb::pack
