#include "pack/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pack/grouped_digits.h"

namespace zeb::pack {
namespace {

std::string Cause(int error) {
    return std::strerror(error);
}

bool ReadAll(int fd, std::vector<uint8_t>& data, uint64_t limit, std::string& error) {
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = Cause(errno);
            return false;
        }
        if (got == 0) return true;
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

// Opens `path` and checks that it can become a member; -1 with `error` set otherwise.
int OpenInputFile(const std::string& path, uint64_t sizeLimit, struct stat& info,
                  std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = Cause(errno);
        return -1;
    }
    if (fstat(fd, &info) != 0) {
        error = Cause(errno);
    } else if (S_ISDIR(info.st_mode)) {
        error = "is a directory; only files can become members";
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

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = Cause(errno);
        return std::nullopt;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        error = "is a directory";
        return std::nullopt;
    }
    std::vector<uint8_t> data;
    // Far more than any archive of this format needs: a member holds at most 30,081,023 bytes,
    // but an archive may hold many; the limit only keeps a mistaken device path from running on.
    const bool read = ReadAll(fd, data, uint64_t{1} << 32, error);
    close(fd);
    if (!read) return std::nullopt;
    return data;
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

bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, bool replace,
                         bool executable, std::string& error) {
    struct stat existing {};
    if (lstat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            error = "is a directory";
            return false;
        }
        if (!replace) {
            error = "exists already; use --force to replace it";
            return false;
        }
    }
    const auto slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string temporary =
        (slash == std::string::npos ? std::string{} : directory) + ".zebpack-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error = "cannot write in " + directory + ": " + Cause(errno);
        return false;
    }
    const auto fail = [&](const std::string& why) {
        error = why;
        close(fd);
        unlink(temporary.c_str());
        return false;
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Cause(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    const mode_t mask = umask(0);
    umask(mask);
    const mode_t mode = (executable ? 0777 : 0666) & ~mask;
    if (fchmod(fd, mode) != 0) return fail(Cause(errno));
    if (fsync(fd) != 0) return fail(Cause(errno));
    if (close(fd) != 0) {
        unlink(temporary.c_str());
        error = Cause(errno);
        return false;
    }
    // Without --force the name is taken only if it is still free: link fails on an existing one.
    if (!replace) {
        if (link(temporary.c_str(), path.c_str()) != 0) {
            const int cause = errno;
            // A file system without hard links: the name was free a moment ago.
            if ((cause == EPERM || cause == EOPNOTSUPP || cause == ENOSYS) && !PathExists(path) &&
                rename(temporary.c_str(), path.c_str()) == 0) {
                return true;
            }
            unlink(temporary.c_str());
            error = cause == EEXIST ? "exists already; use --force to replace it" : Cause(cause);
            return false;
        }
        unlink(temporary.c_str());
        return true;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int cause = errno;
        unlink(temporary.c_str());
        error = Cause(cause);
        return false;
    }
    return true;
}

}  // namespace zeb::pack
