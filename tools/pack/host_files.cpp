#include "pack/host_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pack/grouped_digits.h"
#include "platform/posix/posix_host.h"

namespace zeb::pack {
namespace {

std::string Cause(int error) {
    return std::strerror(error);
}

// What a failed write to standard output says; a closed one is a pipe without reader here.
std::string StandardOutputCause(int error) {
    return error == EPIPE ? "standard output is closed, or nothing reads it any more"
                          : "standard output: " + Cause(error);
}

bool gStandardInputClosed = false;

// Reads to the end, but never more than `limit` + 1 bytes: one byte past the limit is enough to
// know that a file is too large, whatever it is.
bool ReadAll(int fd, std::vector<uint8_t>& data, uint64_t limit, std::string& error) {
    uint8_t chunk[65536];
    for (;;) {
        const uint64_t room = limit + 1 - data.size();
        const ssize_t got = read(fd, chunk, room < sizeof chunk ? room : sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = Cause(errno);
            return false;
        }
        if (got == 0) return true;
        // Grown as a vector grows, but never past what the limit lets it hold: an endless input
        // costs the limit, not twice that.
        const std::size_t needed = data.size() + static_cast<std::size_t>(got);
        if (needed > data.capacity()) {
            const uint64_t cap = limit + 1;
            const uint64_t doubled = std::max<uint64_t>(2 * data.capacity(), needed);
            data.reserve(static_cast<std::size_t>(std::min(doubled, cap)));
        }
        data.insert(data.end(), chunk, chunk + got);
        // The file may have grown since it was measured.
        if (data.size() > limit) {
            error = "is more than " + Grouped(limit) + " bytes";
            return false;
        }
    }
}

}  // namespace

std::string LastPathPart(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

namespace {

constexpr const char* kNoMemberDirectory = "is a directory; only files can become members";

// True, with `error` set, when `path` names something other than a regular file. Looked at
// before it is opened: opening a FIFO or a device acts on it (a writer waiting at a FIFO goes
// on and then finds its reader gone; a tape rewinds).
bool RefusedUnopened(const std::string& path, const char* directoryCause, std::string& error) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return false;
    error = S_ISDIR(info.st_mode) ? directoryCause : "is not a regular file";
    return true;
}

// Opens `path` and checks that it can become a member; -1 with `error` set otherwise.
int OpenInputFile(const std::string& path, uint64_t sizeLimit, struct stat& info,
                  std::string& error) {
    if (RefusedUnopened(path, kNoMemberDirectory, error)) return -1;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = Cause(errno);
        return -1;
    }
    if (fstat(fd, &info) != 0) {
        error = Cause(errno);
    } else if (S_ISDIR(info.st_mode)) {
        error = kNoMemberDirectory;
    } else if (!S_ISREG(info.st_mode)) {
        error = "is not a regular file";
    } else if (static_cast<uint64_t>(info.st_size) > sizeLimit) {
        error = "is " + Grouped(static_cast<uint64_t>(info.st_size)) +
                " bytes; a member holds at most " + Grouped(sizeLimit) + " bytes";
    }
    if (!error.empty()) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::optional<InputFile> ProbeInputFile(const std::string& path, uint64_t sizeLimit,
                                        std::string& error) {
    struct stat info {};
    const int fd = OpenInputFile(path, sizeLimit, info, error);
    if (fd < 0) return std::nullopt;
    close(fd);
    InputFile file;
    file.path = path;
    file.hostName = LastPathPart(path);
    file.modified = info.st_mtim.tv_sec;
    file.executable = (info.st_mode & 0111) != 0;
    return file;
}

std::optional<InputFile> ReadInputFile(const std::string& path, uint64_t sizeLimit,
                                       std::string& error) {
    struct stat info {};
    const int fd = OpenInputFile(path, sizeLimit, info, error);
    if (fd < 0) return std::nullopt;
    InputFile file;
    file.path = path;
    file.hostName = LastPathPart(path);
    file.modified = info.st_mtim.tv_sec;
    file.data.reserve(static_cast<std::size_t>(info.st_size));
    const bool read = ReadAll(fd, file.data, sizeLimit, error);
    close(fd);
    if (!read) return std::nullopt;
    return file;
}

namespace {

// Opens `path` for reading whole, checked as ReadWholeFile says; -1 with `error` set otherwise.
int OpenWholeFile(const std::string& path, uint64_t sizeLimit, struct stat& info,
                  std::string& error) {
    if (RefusedUnopened(path, "is a directory", error)) return -1;
    // Not blocking: a FIFO put in place since is refused below instead of waiting for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = Cause(errno);
        return -1;
    }
    if (fstat(fd, &info) != 0) {
        error = Cause(errno);
    } else if (S_ISDIR(info.st_mode)) {
        error = "is a directory";
    } else if (!S_ISREG(info.st_mode)) {
        // A device or a FIFO could run on without end.
        error = "is not a regular file";
    } else if (static_cast<uint64_t>(info.st_size) > sizeLimit) {
        error = "is " + Grouped(static_cast<uint64_t>(info.st_size)) + " bytes, more than " +
                Grouped(sizeLimit);
    }
    if (!error.empty()) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, uint64_t sizeLimit,
                                                  std::string& error) {
    struct stat info {};
    const int fd = OpenWholeFile(path, sizeLimit, info, error);
    if (fd < 0) return std::nullopt;
    std::vector<uint8_t> data;
    data.reserve(static_cast<std::size_t>(info.st_size));
    const bool read = ReadAll(fd, data, sizeLimit, error);
    close(fd);
    if (!read) return std::nullopt;
    return data;
}

std::unique_ptr<FileSource> OpenArchiveFile(const std::string& path, uint64_t sizeLimit,
                                            std::string& error) {
    struct stat info {};
    const int fd = OpenWholeFile(path, sizeLimit, info, error);
    if (fd < 0) return nullptr;
    return std::make_unique<FileSource>(fd, static_cast<uint64_t>(info.st_size));
}

bool CanCreateFileAt(const std::string& path, std::string& error) {
    const auto slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct stat info {};
    if (stat(directory.c_str(), &info) != 0) {
        error = "cannot write in " + directory + ": " + Cause(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = "cannot write in " + directory + ": " + Cause(ENOTDIR);
        return false;
    }
    if (access(directory.c_str(), W_OK) != 0) {
        error = "cannot write in " + directory + ": " + Cause(errno);
        return false;
    }
    return true;
}

bool PathExists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

namespace {

// The temporary file being written, which SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl-\) remove. The
// handler reads these, so the path is whole before `gTemporaryActive` is set, and neither changes
// while a handled signal could run (they are blocked then).
char gTemporaryPath[4096];
volatile sig_atomic_t gTemporaryActive = 0;

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kCleanupCount = sizeof kCleanupSignals / sizeof kCleanupSignals[0];
struct sigaction gPreviousActions[kCleanupCount];
bool gHandlerInstalled[kCleanupCount] = {};

extern "C" void RemoveTemporaryAndEnd(int signalNumber) {
    if (gTemporaryActive) unlink(gTemporaryPath);
    // End as the signal would have ended the program: the default action, once we return.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

sigset_t CleanupSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : kCleanupSignals) sigaddset(&set, signalNumber);
    return set;
}

// Holds the handled signals back for its lifetime, so that a change of the temporary file's
// record and of the file itself happen together.
class SignalsHeld {
  public:
    SignalsHeld() {
        const sigset_t set = CleanupSignalSet();
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t previous_;
};

void InstallCleanup() {
    struct sigaction cleanup {};
    cleanup.sa_handler = RemoveTemporaryAndEnd;
    cleanup.sa_mask = CleanupSignalSet();
    for (std::size_t i = 0; i < kCleanupCount; ++i) {
        sigaction(kCleanupSignals[i], nullptr, &gPreviousActions[i]);
        // A signal ignored by whoever started the program (nohup) stays ignored.
        gHandlerInstalled[i] = gPreviousActions[i].sa_handler != SIG_IGN;
        if (gHandlerInstalled[i]) sigaction(kCleanupSignals[i], &cleanup, nullptr);
    }
}

void RemoveCleanup() {
    for (std::size_t i = 0; i < kCleanupCount; ++i) {
        if (gHandlerInstalled[i]) sigaction(kCleanupSignals[i], &gPreviousActions[i], nullptr);
        gHandlerInstalled[i] = false;
    }
}

}  // namespace

namespace {

// A file for reading and writing that has no name, so nothing is left of it however the program
// ends: made without a name where the file system can, else named and unlinked at once with the
// signals that remove temporary files held back, else kept in memory. -1 with `error` set to the
// cause when none can be had.
int UnnamedFile(const char* memoryName, std::string& error) {
    const char* const given = std::getenv("TMPDIR");
    const std::string directory = given != nullptr && given[0] != '\0' ? given : "/tmp";
    int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = directory + "/.zebpack-XXXXXX";
    {
        SignalsHeld held;
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) unlink(name.c_str());
    }
    if (fd >= 0) return fd;
    fd = memfd_create(memoryName, MFD_CLOEXEC);
    if (fd >= 0) return fd;
    error = Cause(errno);
    return -1;
}

// Writes `bytes` to `fd` whole; false with `error` set to the cause.
bool WriteWhole(int fd, std::span<const uint8_t> bytes, std::string& error) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = Cause(n < 0 ? errno : ENOSPC);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void GiveClosedStandardHandlesStandIns() {
    gStandardInputClosed = (zeb::GiveClosedStandardHandlesStandIns() & 1u << STDIN_FILENO) != 0;
}

StandardOutputText::StandardOutputText() {
    setp(buffer_, buffer_ + sizeof buffer_);
}

bool StandardOutputText::Drain() {
    const auto waiting = static_cast<std::size_t>(pptr() - pbase());
    setp(buffer_, buffer_ + sizeof buffer_);
    if (!failure_.empty()) return false;
    std::string cause;
    if (waiting != 0 &&
        !WriteStandardOutput({reinterpret_cast<const uint8_t*>(buffer_), waiting}, cause)) {
        failure_ = cause;
        return false;
    }
    return true;
}

StandardOutputText::int_type StandardOutputText::overflow(int_type c) {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int StandardOutputText::sync() {
    return Drain() ? 0 : -1;
}

std::unique_ptr<FileSource> SpoolStandardInput(uint64_t sizeLimit, std::string& error) {
    if (gStandardInputClosed) {
        error = "is closed; give the archive through a pipe or a redirection";
        return nullptr;
    }
    if (isatty(STDIN_FILENO) == 1) {
        error = "is a terminal; give the archive through a pipe or a redirection";
        return nullptr;
    }
    const int fd = UnnamedFile("zebpack-standard-input", error);
    if (fd < 0) {
        error = "cannot be kept for reading: " + error;
        return nullptr;
    }
    const auto fail = [fd](std::string& cause, std::string text) {
        cause = std::move(text);
        close(fd);
        return nullptr;
    };
    std::vector<uint8_t> chunk(1 << 20);
    uint64_t size = 0;
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(error, Cause(errno));
        if (got == 0) break;
        size += static_cast<uint64_t>(got);
        if (size > sizeLimit) return fail(error, "is more than " + Grouped(sizeLimit) + " bytes");
        std::string cause;
        if (!WriteWhole(fd, {chunk.data(), static_cast<std::size_t>(got)}, cause)) {
            return fail(error, "cannot be kept for reading: " + cause);
        }
    }
    return std::make_unique<FileSource>(fd, size);
}

bool CheckReplaceable(const std::string& path, bool replace, std::string& error) {
    struct stat existing {};
    if (lstat(path.c_str(), &existing) != 0) return true;
    if (S_ISDIR(existing.st_mode)) {
        error = "is a directory";
        return false;
    }
    if (!replace) {
        error = "exists already; use --force to replace it";
        return false;
    }
    if (S_ISLNK(existing.st_mode)) {
        error = "is a symbolic link; --force replaces only regular files";
        return false;
    }
    if (!S_ISREG(existing.st_mode)) {
        error = "is not a regular file; --force replaces only regular files";
        return false;
    }
    return true;
}

OutputFile::~OutputFile() {
    Discard();
}

void OutputFile::Discard() {
    if (fd_ < 0) return;
    {
        SignalsHeld held;
        close(fd_);
        unlink(temporary_.c_str());
        gTemporaryActive = 0;
        fd_ = -1;
    }
    RemoveCleanup();
}

bool OutputFile::Open(const std::string& path, bool replace, std::string& error) {
    if (!CheckReplaceable(path, replace, error)) return false;
    path_ = path;
    replace_ = replace;
    const auto slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    temporary_ = (slash == std::string::npos ? std::string{} : directory) + ".zebpack-XXXXXX";
    if (temporary_.size() >= sizeof gTemporaryPath) {
        error = "cannot write in " + directory + ": " + Cause(ENAMETOOLONG);
        return false;
    }
    InstallCleanup();
    SignalsHeld held;
    fd_ = mkstemp(temporary_.data());
    if (fd_ < 0) {
        error = "cannot write in " + directory + ": " + Cause(errno);
        RemoveCleanup();
        return false;
    }
    std::memcpy(gTemporaryPath, temporary_.c_str(), temporary_.size() + 1);
    gTemporaryActive = 1;
    return true;
}

bool OutputFile::Write(std::span<const uint8_t> bytes, std::string& error) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd_, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = Cause(errno);
            Discard();
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

bool OutputFile::Commit(bool executable, std::string& error) {
    const auto fail = [&](int cause) {
        error = Cause(cause);
        Discard();
        return false;
    };
    const mode_t mask = umask(0);
    umask(mask);
    const mode_t mode = (executable ? 0777 : 0666) & ~mask;
    if (fchmod(fd_, mode) != 0) return fail(errno);
    if (fsync(fd_) != 0) return fail(errno);
    // What stands at the name now is checked again: it may have changed while we worked.
    if (!CheckReplaceable(path_, replace_, error)) {
        Discard();
        return false;
    }
    bool placed = false;
    int cause = 0;
    {
        SignalsHeld held;
        if (close(fd_) != 0) cause = errno;
        fd_ = -1;
        if (cause == 0 && !replace_) {
            // Without --force the name is taken only if it is still free: link fails on an
            // existing one.
            if (link(temporary_.c_str(), path_.c_str()) == 0) {
                placed = true;
            } else {
                cause = errno;
                // A file system without hard links: the name was free a moment ago.
                if ((cause == EPERM || cause == EOPNOTSUPP || cause == ENOSYS) &&
                    !PathExists(path_) && rename(temporary_.c_str(), path_.c_str()) == 0) {
                    placed = true;
                    cause = 0;
                }
            }
        } else if (cause == 0) {
            if (rename(temporary_.c_str(), path_.c_str()) == 0) {
                placed = true;
            } else {
                cause = errno;
            }
        }
        unlink(temporary_.c_str());  // after link, or after a failure; gone after rename
        gTemporaryActive = 0;
    }
    RemoveCleanup();
    if (placed) return true;
    error = cause == EEXIST ? "exists already; use --force to replace it" : Cause(cause);
    return false;
}

bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, bool replace,
                         bool executable, std::string& error) {
    OutputFile output;
    return output.Open(path, replace, error) && output.Write(bytes, error) &&
           output.Commit(executable, error);
}

bool WriteStandardOutput(std::span<const uint8_t> bytes, std::string& error) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = StandardOutputCause(n < 0 ? errno : ENOSPC);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

StandardOutputSpool::~StandardOutputSpool() {
    if (fd_ >= 0) close(fd_);
}

bool StandardOutputSpool::Open(std::string& error) {
    fd_ = UnnamedFile("zebpack-standard-output", error);
    if (fd_ < 0) error = "cannot be kept until it is whole: " + error;
    return fd_ >= 0;
}

bool StandardOutputSpool::Write(std::span<const uint8_t> bytes, std::string& error) {
    if (WriteWhole(fd_, bytes, error)) return true;
    error = "cannot be kept until it is whole: " + error;
    return false;
}

bool StandardOutputSpool::Commit(std::string& error) {
    if (lseek(fd_, 0, SEEK_SET) != 0) {
        error = "cannot be kept until it is whole: " + Cause(errno);
        return false;
    }
    std::vector<uint8_t> block(1 << 20);
    for (;;) {
        const ssize_t got = read(fd_, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "cannot be kept until it is whole: " + Cause(errno);
            return false;
        }
        if (got == 0) return true;
        if (!WriteStandardOutput({block.data(), static_cast<std::size_t>(got)}, error)) {
            return false;
        }
    }
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

}  // namespace zeb::pack
