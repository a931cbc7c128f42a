#include "platform/posix/posix_host.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>  // rename
#include <sys/auxv.h>
#include <sys/file.h>  // flock
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/dos_path.h"
#include "platform/posix/local_zone.h"

namespace zeb {

void (*gCriticalStepProbe)() = nullptr;

namespace {

// Host paths are DOS paths without the drive, so a DOS path that fits the program's buffers
// always fits here; longer ones are refused as path not found.
constexpr uint32_t kHostPathSize = 1024;

alignas(kParagraphBytes) uint8_t gConventionalMemory[kConventionalParagraphs * kParagraphBytes];

// Console output waits here until a line ends, a key is read, the buffer fills or the program
// ends; and text that has waited through kConsoleWaitServices file services goes out before the
// next, so that the bar moves while a large member is expanded. A small member's line, which
// waits through its reads, its write and its commit, then costs one host call instead of three.
constexpr uint32_t kConsoleBufferSize = 4096;
constexpr uint32_t kConsoleWaitServices = 5;
char gConsole[kConsoleBufferSize];
uint32_t gConsoleFill = 0;
uint32_t gConsoleWaited = 0;  // file services called since the text in the buffer began

// Writes to a file made anew wait here until a block is full, so that a large member costs a
// host call per block instead of one per output buffer. The block's space on disk is reserved
// before it takes any byte, so that a full disk shows at the very write it did before; where
// nothing can be reserved the writes go straight to the file. The last block goes out when the
// program commits the file, and a refusal then (a failing disk, a reservation the file system
// did not keep) fails the commit.
alignas(4096) uint8_t gWriteBlock[HostDos::kWriteBlockBytes];

int64_t HostWrite(int fd, const void* bytes, uint32_t count, uint64_t position) {
    return pwrite(fd, bytes, count, static_cast<off_t>(position));
}

int HostReserve(int fd, uint64_t position, uint32_t length) {
    return fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(position),
                     static_cast<off_t>(length));
}

int HostTruncate(int fd, uint64_t length) {
    return ftruncate(fd, static_cast<off_t>(length));
}

constexpr HostDiskCalls kHostDiskCalls = {HostWrite, HostReserve, HostTruncate};

// Files made by 3Ch or 5Bh and not yet closed, put in place or deleted, by handle slot: an
// interrupted run removes them, so that no half-written member stays behind. The handler reads
// these, so they are plain static arrays written before `active` is set and never while it is
// set. `fd` is open while `active` is set: the path is removed only while it still names that
// descriptor's file, never one that another run put there meanwhile.
struct CreatedFile {
    volatile sig_atomic_t active;
    int fd;
    char path[kHostPathSize];
};
CreatedFile gCreated[HostDos::kFileHandleCount];

// While a file is made and recorded, or closed and deleted, or put in place, an interruption is
// held back until the step is whole: in between, the record and the file system disagree, and
// the handler would leave an empty or damaged file behind. Holding back costs no host call.
volatile sig_atomic_t gHoldingSignals = 0;
volatile sig_atomic_t gHeldSignal = 0;

// The terminal's settings before a key is read without waiting for Enter, and while it is.
struct termios gSavedTerminal;
struct termios gKeyTerminal;
volatile sig_atomic_t gTerminalChanged = 0;

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};
constexpr int kCleanupCount = static_cast<int>(sizeof kCleanupSignals / sizeof kCleanupSignals[0]);
constexpr int kIgnoredCount = static_cast<int>(sizeof kIgnoredSignals / sizeof kIgnoredSignals[0]);
struct sigaction gPreviousCleanup[kCleanupCount];
struct sigaction gPreviousIgnored[kIgnoredCount];
bool gCleanupInstalled[kCleanupCount] = {};

// Removes `path` when it names the file open as `fd`: another run may have put a file of its
// own at the name since this one made it (after "yes" to its question), and that file is
// not ours to remove. The check and the removal hold the lock of the directory, which a run
// also holds while it puts a file in place, so that no other run's file can take the name in
// between. Every call here is safe in a signal handler; `probe` lets a test stop between the
// check and the removal. Returns a DOS error code; 0 also when the name is another file's now
// or nobody's, as ours is gone from it either way.
uint16_t UnlinkIfStillOurs(int fd, const char* path, bool probe);

extern "C" void OnInterrupt(int signalNumber) {
    if (gHoldingSignals) {
        gHeldSignal = signalNumber;
        return;
    }
    const int savedErrno = errno;
    for (CreatedFile& file : gCreated) {
        if (file.active) UnlinkIfStillOurs(file.fd, file.path, false);
    }
    if (gTerminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    // End as an interrupted program does: the default action, delivered once we return.
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(signalNumber, &byDefault, nullptr);
    raise(signalNumber);
    errno = savedErrno;
}

// Stopped at the question (Ctrl-Z), the program finds on going on the terminal as the shell set
// it for itself: line by line, so the key would wait for Enter. It takes keys one at a time again.
extern "C" void OnContinue(int) {
    const int savedErrno = errno;
    if (gTerminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &gKeyTerminal);
    errno = savedErrno;
}

// The fences are the compiler's own: the library's <atomic> brings in threads and locales, which
// the self-contained program cannot carry.
void HoldSignals() {
    gHoldingSignals = 1;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
}

// Ends a step begun with HoldSignals; an interruption that came meanwhile takes effect now.
void ReleaseSignals() {
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    gHoldingSignals = 0;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    const int held = gHeldSignal;
    if (held != 0) {
        gHeldSignal = 0;
        OnInterrupt(held);
    }
}

// Where a test may raise a signal in the middle of a step.
void ProbeCriticalStep() {
    if (gCriticalStepProbe != nullptr) gCriticalStepProbe();
}

void Record(int slot, int fd, const char* path) {
    CreatedFile& record = gCreated[slot];
    record.fd = fd;
    std::memcpy(record.path, path, std::strlen(path) + 1);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);  // the path is whole before it counts
    record.active = 1;
}

void WriteAll(int fd, const char* bytes, uint32_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a closed or failing console loses the text, as on DOS
        bytes += n;
        count -= static_cast<uint32_t>(n);
    }
}

void FlushConsole() {
    if (gConsoleFill == 0) return;
    WriteAll(STDOUT_FILENO, gConsole, gConsoleFill);
    gConsoleFill = 0;
    gConsoleWaited = 0;
}

// At the start of every file service.
void LetConsoleWait() {
    if (gConsoleFill != 0 && ++gConsoleWaited >= kConsoleWaitServices) FlushConsole();
}

// The moment a DOS date and time word name in local time, by the zone loaded at start. Of two
// moments with the same local time (the hour the clocks go back) this takes the first one it
// meets.
time_t LocalStamp(uint16_t date, uint16_t time) {
    const int64_t asUniversal =
        DaysFromCivil(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F) * 86400 +
        (time >> 11) * 3600 + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
    auto guess = static_cast<time_t>(asUniversal);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto next = static_cast<time_t>(asUniversal - LocalOffsetAt(guess));
        if (next == guess) break;
        guess = next;
    }
    return guess;
}

// The value of TZ, or nullptr. The C library's getenv would bring 460 bytes of string search
// into the stub for this one look-up.
const char* ZoneVariable() {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* text = *entry;
        if (text[0] == 'T' && text[1] == 'Z' && text[2] == '=') return text + 3;
    }
    return nullptr;
}

// The kernel's call itself: musl's open follows O_CLOEXEC with an fcntl for kernels older than
// the flag, one host call more for every member's file.
int OpenRetrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

uint16_t MapHostError(int error) {
    switch (error) {
        case ENOENT:
            return kDosFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
            return kDosPathNotFound;
        case EMFILE:
        case ENFILE:
            return kDosTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case ETXTBSY:
        case EBUSY:
        case ELOOP:
            return kDosAccessDenied;
        case EBADF:
            return kDosInvalidHandle;
        default:
            return kDosGeneralFailure;
    }
}

bool IsDiskFull(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// A name that does not exist is "file not found" when its directory exists, else "path not
// found", as DOS tells the two apart.
uint16_t MissingNameError(const char* hostPath) {
    const char* slash = std::strrchr(hostPath, '/');
    if (slash == nullptr) return kDosFileNotFound;  // the current directory
    char parent[kHostPathSize];
    const size_t length = slash == hostPath ? 1 : static_cast<size_t>(slash - hostPath);
    std::memcpy(parent, hostPath, length);
    parent[length] = '\0';
    struct stat info;
    if (stat(parent, &info) != 0 || !S_ISDIR(info.st_mode)) return kDosPathNotFound;
    return kDosFileNotFound;
}

uint16_t MapMissing(int error, const char* hostPath) {
    return error == ENOENT ? MissingNameError(hostPath) : MapHostError(error);
}

}  // namespace

// A closed standard handle would be given to the next file opened: the program's own file would
// answer the overwrite question, a member's file would receive the console. Each closed one gets
// a pipe end of its own instead, whose other end is closed at once: as input it reads as its end,
// as output it takes nothing (the writes fail, and SIGPIPE is ignored). Pipes need no device
// file, which may be missing, or a link into /proc that cannot be opened while 0 is closed.
uint8_t GiveClosedStandardHandlesStandIns() {
    uint8_t closed = 0;
    for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
        struct stat info;  // fstat tells an open handle as well as fcntl, at no added code
        if (fstat(target, &info) == 0 || errno != EBADF) continue;
        closed |= static_cast<uint8_t>(1u << target);
        int ends[2];
        if (pipe(ends) != 0)
            return closed;  // nothing to be had: no file can take the handle either
        const int wanted = target == STDIN_FILENO ? ends[0] : ends[1];
        const int other = target == STDIN_FILENO ? ends[1] : ends[0];
        if (wanted != target) {
            // `target` is the lowest free descriptor, so only `other` can have taken it.
            dup2(wanted, target);
            close(wanted);
        }
        if (other != target) close(other);
    }
    return closed;
}

uint16_t MapCreateError(int error) {
    switch (error) {
        case ENOENT:  // the name itself is being made, so its directory is missing
        case EINVAL:  // a name the file system refuses, such as "A|B" on FAT
        case EILSEQ:  // a name that is no text in the file system's encoding
            return kDosPathNotFound;
        default:
            return MapHostError(error);
    }
}

namespace {

// The lock, among runs of this program, of the directory that holds `path`: an advisory lock on
// the directory itself, released by closing what this gives. -1 where the directory cannot be
// locked (a file system without locks): the steps then go on unguarded, as before.
int LockDirectoryOf(const char* path) {
    char directory[kHostPathSize] = ".";
    const char* slash = std::strrchr(path, '/');
    if (slash != nullptr) {
        const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
        std::memcpy(directory, path, length);
        directory[length] = '\0';
    }
    const int fd = OpenRetrying(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    int locked;
    do {
        locked = flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void UnlockDirectory(int lock) {
    if (lock >= 0) close(lock);
}

uint16_t UnlinkIfStillOurs(int fd, const char* path, bool probe) {
    struct stat ours;
    if (fstat(fd, &ours) != 0) return MapHostError(errno);
    const int lock = LockDirectoryOf(path);
    uint16_t error = 0;
    struct stat named;
    if (lstat(path, &named) != 0) {
        if (errno != ENOENT) error = MapHostError(errno);
    } else if (named.st_dev == ours.st_dev && named.st_ino == ours.st_ino) {
        if (probe) ProbeCriticalStep();
        if (unlink(path) != 0 && errno != ENOENT) error = MapHostError(errno);
    }
    UnlockDirectory(lock);
    return error;
}

// DOS has a read-only attribute; the host has permission bits, which root may ignore. A file
// that nobody may write is treated as read-only whoever runs the program.
bool IsReadOnly(const struct stat& info) {
    return S_ISREG(info.st_mode) && (info.st_mode & 0222) == 0;
}

ssize_t ReadAt(int fd, uint8_t* buffer, size_t count, uint64_t position) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n =
            pread(fd, buffer + done, count - done, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

void PutLittle16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// The DOS date and time words of a host time stamp, in local time; clamped to the years DOS
// can hold (1980 to 2107).
void DosDateTime(time_t stamp, uint16_t& time, uint16_t& date) {
    const int64_t local = static_cast<int64_t>(stamp) + LocalOffsetAt(stamp);
    const int64_t seconds = (local % 86400 + 86400) % 86400;
    int64_t year;
    unsigned month, day;
    CivilFromDays((local - seconds) / 86400, year, month, day);
    if (year < 1980) {
        time = 0;
        date = (1 << 5) | 1;  // 1 January 1980
        return;
    }
    if (year > 2107) {
        time = (23 << 11) | (59 << 5) | 29;
        date = (127 << 9) | (12 << 5) | 31;
        return;
    }
    time = static_cast<uint16_t>((seconds / 3600) << 11 | (seconds / 60 % 60) << 5 |
                                 (seconds % 60) / 2);
    date = static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}

}  // namespace

HostDos::HostDos(int argc, char** argv, uint32_t arenaParagraphs, const char* programFile,
                 const HostDiskCalls* diskCalls, uint8_t standingAnswer)
    : arena_(gConventionalMemory,
             arenaParagraphs < kConventionalParagraphs ? arenaParagraphs : kConventionalParagraphs),
      programFile_(programFile),
      standingAnswer_(standingAnswer),
      disk_(diskCalls != nullptr ? *diskCalls : kHostDiskCalls) {
    // A file size limit fails writes that reserved space does not protect, so no block is
    // gathered past it.
    struct rlimit sizeLimit;
    fileSizeLimit_ = getrlimit(RLIMIT_FSIZE, &sizeLimit) == 0 && sizeLimit.rlim_cur != RLIM_INFINITY
                         ? static_cast<uint64_t>(sizeLimit.rlim_cur)
                         : UINT64_MAX;
    // Before anything is opened, the time zone file included.
    GiveClosedStandardHandlesStandIns();
    // The time zone is loaded now, at start, so that stamping a member's file later reads
    // nothing.
    LoadLocalZone(ZoneVariable());
    // The command tail as DOS keeps it: a blank before every word, at most 126 characters, and
    // the carriage return.
    constexpr uint32_t kTailMax = 126;
    uint32_t length = 0;
    for (int i = 1; i < argc && length < kTailMax; ++i) {
        commandTail_[length++] = ' ';
        for (const char* c = argv[i]; *c != '\0' && length < kTailMax; ++c) {
            commandTail_[length++] = static_cast<uint8_t>(*c);
        }
    }
    commandTail_[length] = '\r';
    // The argument that holds the first word must be that word alone: the tail would split
    // "my dir" into the destination "my" and a word that is ignored.
    for (int i = 1; i < argc; ++i) {
        const auto* first = reinterpret_cast<const uint8_t*>(argv[i]);
        while (*first != '\0' && *first <= ' ') ++first;
        if (*first == '\0') continue;
        const uint8_t* end = first;
        while (*end > ' ') ++end;
        while (*end != '\0' && *end <= ' ') ++end;
        tailCarriesArguments_ = *end == '\0';
        break;
    }

    for (CreatedFile& file : gCreated) file.active = 0;
    gConsoleFill = 0;
    gConsoleWaited = 0;

    // Interrupted, the program removes the member it is writing; but a signal ignored by whoever
    // started the program (nohup, a background job) stays ignored.
    struct sigaction cleanup = {};
    cleanup.sa_handler = OnInterrupt;
    sigemptyset(&cleanup.sa_mask);
    for (int signalNumber : kCleanupSignals) sigaddset(&cleanup.sa_mask, signalNumber);
    for (int i = 0; i < kCleanupCount; ++i) {
        sigaction(kCleanupSignals[i], nullptr, &gPreviousCleanup[i]);
        gCleanupInstalled[i] = gPreviousCleanup[i].sa_handler != SIG_IGN;
        if (gCleanupInstalled[i]) sigaction(kCleanupSignals[i], &cleanup, nullptr);
    }
    // A closed console must not end the program, and a file size limit must show as a full disk.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int i = 0; i < kIgnoredCount; ++i)
        sigaction(kIgnoredSignals[i], &ignore, &gPreviousIgnored[i]);
}

HostDos::~HostDos() {
    FlushConsole();
    for (int i = 0; i < kFileHandleCount; ++i) {
        if (files_[i].fd < 0) continue;
        Settle(i);
        gCreated[i].active = 0;
        close(files_[i].fd);
        files_[i].fd = -1;
    }
    for (int i = 0; i < kIgnoredCount; ++i)
        sigaction(kIgnoredSignals[i], &gPreviousIgnored[i], nullptr);
    for (int i = 0; i < kCleanupCount; ++i) {
        if (gCleanupInstalled[i]) sigaction(kCleanupSignals[i], &gPreviousCleanup[i], nullptr);
    }
}

const uint8_t* HostDos::CommandTail() {
    return tailCarriesArguments_ ? commandTail_ : nullptr;
}

uint16_t HostDos::ResizeProgramBlock(uint16_t paragraphs) {
    return arena_.ResizeProgramBlock(paragraphs);
}

DosAllocation HostDos::AllocateMemory(uint16_t paragraphs) {
    return arena_.Allocate(paragraphs);
}

HostDos::OpenFileEntry* HostDos::Entry(DosHandle handle) {
    if (handle < kFirstFileHandle || handle >= kHandleTableSize) return nullptr;
    OpenFileEntry& entry = files_[handle - kFirstFileHandle];
    return entry.fd >= 0 ? &entry : nullptr;
}

int HostDos::FreeSlot() const {
    for (int i = 0; i < kFileHandleCount; ++i) {
        if (files_[i].fd < 0) return i;
    }
    return -1;
}

// Any write or truncation may change bytes that some handle holds ahead.
void HostDos::DropReadAhead() {
    for (OpenFileEntry& entry : files_) entry.aheadCount = 0;
}

DosResult HostDos::OpenFile(const char* dosPath, uint8_t access) {
    LetConsoleWait();
    // The new handle may name the file whose bytes wait in the block.
    FlushBlock();
    char path[kHostPathSize];
    if (const uint16_t error = DosPathToHost(dosPath, path, sizeof path)) return {error, 0};
    // The low three bits are the access; the sharing and inheritance bits above them mean
    // nothing to a single program.
    access &= 0x07;
    if (access > kDosAccessReadWrite) return {kDosInvalidFunction, 0};
    const int slot = FreeSlot();
    if (slot < 0) return {kDosTooManyOpenFiles, 0};

    static constexpr int kFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    const int fd = OpenRetrying(path, kFlags[access] | O_CLOEXEC, 0);
    if (fd < 0) return {MapMissing(errno, path), 0};
    struct stat info;
    uint16_t refusal = 0;
    if (fstat(fd, &info) != 0) {
        refusal = MapHostError(errno);
    } else if (S_ISDIR(info.st_mode) || (access != kDosAccessRead && IsReadOnly(info))) {
        refusal = kDosAccessDenied;
    }
    if (refusal != 0) {
        close(fd);
        return {refusal, 0};
    }
    return Adopt(slot, fd, access, info);
}

DosResult HostDos::Adopt(int slot, int fd, uint8_t access, const struct stat& info) {
    OpenFileEntry& entry = files_[slot];
    entry.fd = fd;
    entry.access = access;
    entry.read = access == kDosAccessRead;
    entry.device = static_cast<uint64_t>(info.st_dev);
    entry.inode = static_cast<uint64_t>(info.st_ino);
    entry.position = 0;
    entry.aheadCount = 0;
    entry.direct = false;
    entry.lost = 0;
    entry.reservedEnd = 0;
    // The new handle may name a file made earlier: from now on, writes to it must drop what
    // this handle reads ahead.
    for (OpenFileEntry& other : files_) other.unshared = false;
    return {0, static_cast<uint16_t>(kFirstFileHandle + slot)};
}

bool HostDos::IsRead(const struct stat& info) const {
    for (const OpenFileEntry& entry : files_) {
        if (entry.fd >= 0 && entry.read && entry.device == static_cast<uint64_t>(info.st_dev) &&
            entry.inode == static_cast<uint64_t>(info.st_ino))
            return true;
    }
    return false;
}

DosResult HostDos::OpenProgramFile() {
    LetConsoleWait();
    FlushBlock();  // the handle is shared from now on, whatever file it names
    const int slot = FreeSlot();
    if (slot < 0) return {kDosTooManyOpenFiles, 0};
    int fd;
    if (programFile_ != nullptr) {
        fd = OpenRetrying(programFile_, O_RDONLY | O_CLOEXEC, 0);
        if (fd < 0) return {MapMissing(errno, programFile_), 0};
    } else {
        // The kernel's link to the very file it started, whatever path or name that took.
        fd = OpenRetrying("/proc/self/exe", O_RDONLY | O_CLOEXEC, 0);
        if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
            // No /proc (an empty root, a container): the path the kernel was handed at the
            // start, which still names the same file, as the directory has not changed since.
            // Failing that, the program is left to find itself by its recorded name.
            const auto started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
            if (started == nullptr || *started == '\0') return {kDosInvalidFunction, 0};
            fd = OpenRetrying(started, O_RDONLY | O_CLOEXEC, 0);
            if (fd < 0) return {kDosInvalidFunction, 0};
        }
        if (fd < 0) return {MapHostError(errno), 0};
    }
    struct stat info;
    uint16_t refusal = 0;
    if (fstat(fd, &info) != 0) {
        refusal = MapHostError(errno);
    } else if (!S_ISREG(info.st_mode)) {
        refusal = kDosAccessDenied;
    }
    if (refusal != 0) {
        close(fd);
        return {refusal, 0};
    }
    return Adopt(slot, fd, kDosAccessRead, info);
}

DosResult HostDos::CreateFile(const char* dosPath, uint16_t attributes) {
    LetConsoleWait();
    FlushBlock();  // the name may be the one being written, to be cut short now
    char path[kHostPathSize];
    if (const uint16_t error = DosPathToHost(dosPath, path, sizeof path)) return {error, 0};
    const int slot = FreeSlot();
    if (slot < 0) return {kDosTooManyOpenFiles, 0};

    // A new file needs no checks; an existing name is looked at first: never write through a
    // link, and never into what is not a plain writable file.
    const mode_t mode = (attributes & kDosAttrReadOnly) ? 0444 : 0666;
    HoldSignals();
    int fd = OpenRetrying(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    const bool made = fd >= 0;
    if (!made) {
        const int error = errno;
        struct stat info;
        uint16_t refusal = 0;
        if (error != EEXIST) {
            refusal = MapCreateError(error);
        } else if (lstat(path, &info) != 0) {
            refusal = MapMissing(errno, path);
        } else if (!S_ISREG(info.st_mode) || IsReadOnly(info) || IsRead(info)) {
            refusal = kDosAccessDenied;
        } else {
            fd = OpenRetrying(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd < 0) refusal = MapCreateError(errno);
        }
        if (refusal != 0) {
            ReleaseSignals();
            return {refusal, 0};
        }
        DropReadAhead();  // the file cut short may be one that another handle reads
    }
    ProbeCriticalStep();
    AdoptCreated(slot, fd, path, made);
    ReleaseSignals();
    return {0, static_cast<uint16_t>(kFirstFileHandle + slot)};
}

void HostDos::AdoptCreated(int slot, int fd, const char* path, bool made) {
    OpenFileEntry& entry = files_[slot];
    entry.fd = fd;
    entry.access = kDosAccessReadWrite;
    entry.read = false;
    entry.position = 0;
    entry.aheadCount = 0;
    entry.unshared = made;
    entry.direct = false;
    entry.lost = 0;
    entry.reservedEnd = 0;
    Record(slot, fd, path);
}

DosResult HostDos::CreateNewFile(const char* dosPath, uint16_t attributes) {
    LetConsoleWait();
    char path[kHostPathSize];
    if (const uint16_t error = DosPathToHost(dosPath, path, sizeof path)) return {error, 0};
    const int slot = FreeSlot();
    if (slot < 0) return {kDosTooManyOpenFiles, 0};

    // One host call for a name not yet taken; only a taken one is looked at.
    const mode_t mode = (attributes & kDosAttrReadOnly) ? 0444 : 0666;
    HoldSignals();
    const int fd = OpenRetrying(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        const int error = errno;
        ReleaseSignals();
        if (error != EEXIST) return {MapCreateError(error), 0};
        // A directory of the name is no file, as the search of 4Eh does not find it either;
        // and the program's own file, which the run still reads, is never replaced by a member.
        struct stat info;
        if (lstat(path, &info) == 0 && (S_ISDIR(info.st_mode) || IsRead(info)))
            return {kDosAccessDenied, 0};
        return {kDosFileExists, 0};
    }
    ProbeCriticalStep();
    AdoptCreated(slot, fd, path, true);
    ReleaseSignals();
    return {0, static_cast<uint16_t>(kFirstFileHandle + slot)};
}

DosResult HostDos::ReadSmall(OpenFileEntry& entry, uint8_t* buffer, uint16_t count) {
    uint16_t done = 0;
    while (done < count) {
        const uint64_t position = entry.position;
        const uint64_t aheadEnd = entry.aheadStart + entry.aheadCount;
        if (position >= entry.aheadStart && position < aheadEnd) {
            const uint64_t available = aheadEnd - position;
            const uint16_t n = available < static_cast<uint64_t>(count - done)
                                   ? static_cast<uint16_t>(available)
                                   : static_cast<uint16_t>(count - done);
            std::memcpy(buffer + done, entry.ahead + (position - entry.aheadStart), n);
            done = static_cast<uint16_t>(done + n);
            entry.position += n;
            continue;
        }
        const ssize_t got = ReadAt(entry.fd, entry.ahead, kReadAheadBytes, position);
        if (got < 0) {
            entry.aheadCount = 0;
            if (done > 0) break;
            return {MapHostError(errno), 0};
        }
        entry.aheadStart = position;
        entry.aheadCount = static_cast<uint16_t>(got);
        if (got == 0) break;  // the end of the file
    }
    return {0, done};
}

DosResult HostDos::ReadFile(DosHandle handle, void* buffer, uint16_t count) {
    LetConsoleWait();
    OpenFileEntry* entry = Entry(handle);
    if (entry == nullptr) return {kDosInvalidHandle, 0};
    if (entry->access == kDosAccessWrite) return {kDosAccessDenied, 0};
    if (!FlushBlockOf(handle - kFirstFileHandle)) return {MapHostError(errno), 0};
    // DOS file positions stop at 4 GiB: the file ends there for the program, which would
    // otherwise go on reading from its start.
    const uint32_t room = UINT32_MAX - entry->position;
    if (count > room) count = static_cast<uint16_t>(room);
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    if (count < kSmallRead) return ReadSmall(*entry, bytes, count);
    // A large read takes what the read-ahead holds at the position, and the rest directly.
    uint16_t done = 0;
    const uint64_t aheadEnd = entry->aheadStart + entry->aheadCount;
    if (entry->position >= entry->aheadStart && entry->position < aheadEnd) {
        const uint64_t available = aheadEnd - entry->position;
        done = available < count ? static_cast<uint16_t>(available) : count;
        std::memcpy(bytes, entry->ahead + (entry->position - entry->aheadStart), done);
        entry->position += done;
        if (done == count) return {0, done};
    }
    const ssize_t got = ReadAt(entry->fd, bytes + done, count - done, entry->position);
    if (got < 0) return done > 0 ? DosResult{0, done} : DosResult{MapHostError(errno), 0};
    entry->position += static_cast<uint32_t>(got);
    return {0, static_cast<uint16_t>(done + got)};
}

DosResult HostDos::WriteFile(DosHandle handle, const void* buffer, uint16_t count) {
    LetConsoleWait();
    OpenFileEntry* entry = Entry(handle);
    if (entry == nullptr) return {kDosInvalidHandle, 0};
    if (entry->access == kDosAccessRead) return {kDosAccessDenied, 0};
    const int slot = handle - kFirstFileHandle;
    // What this handle itself holds ahead may be overwritten; other handles' only when they
    // may name the same file.
    entry->aheadCount = 0;
    if (!entry->unshared) DropReadAhead();
    if (entry->lost != 0) return {entry->lost == kDosDiskFull ? uint16_t{0} : entry->lost, 0};
    if (count == 0) {
        // As on DOS, a write of nothing sets the file's length to the file pointer.
        if (!FlushBlockOf(slot)) return {IsDiskFull(errno) ? uint16_t{0} : MapHostError(errno), 0};
        if (disk_.truncate(entry->fd, entry->position) != 0) {
            return {IsDiskFull(errno) ? uint16_t{0} : MapHostError(errno), 0};
        }
        return {0, 0};
    }
    // DOS file positions stop at 4 GiB; what lies beyond cannot be written.
    const uint32_t room = UINT32_MAX - entry->position;
    const uint16_t wanted = count < room ? count : static_cast<uint16_t>(room);
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    if (entry->unshared && !entry->direct && entry->position >= kGatherFrom) {
        return WriteGathered(slot, bytes, wanted);
    }
    return WriteDirect(*entry, bytes, wanted);
}

DosResult HostDos::WriteDirect(OpenFileEntry& entry, const uint8_t* bytes, uint16_t count) {
    uint16_t done = 0;
    while (done < count) {
        const int64_t n = disk_.write(entry.fd, bytes + done, static_cast<uint32_t>(count - done),
                                      static_cast<uint64_t>(entry.position) + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // A full disk gives the short count, which the program reports itself.
            if (IsDiskFull(errno) || done > 0) break;
            return {MapHostError(errno), 0};
        }
        if (n == 0) break;
        done = static_cast<uint16_t>(done + n);
    }
    entry.position += done;
    return {0, done};
}

// Reserves the space of a block starting at the entry's position. The reservation stays until
// the file is settled, whatever part of it the writes use.
bool HostDos::ReserveBlock(OpenFileEntry& entry) {
    const uint64_t end = static_cast<uint64_t>(entry.position) + kWriteBlockBytes;
    if (end > fileSizeLimit_) return false;
    if (end > entry.reservedEnd) entry.reservedEnd = end;  // a refusal may have reserved part
    int result;
    do {
        result = disk_.reserve(entry.fd, entry.position, kWriteBlockBytes);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

DosResult HostDos::WriteGathered(int slot, const uint8_t* bytes, uint16_t count) {
    OpenFileEntry& entry = files_[slot];
    uint16_t done = 0;
    while (done < count) {
        if (blockOwner_ != slot || blockFill_ == kWriteBlockBytes ||
            blockStart_ + blockFill_ != entry.position) {
            if (!FlushBlock()) {
                entry.direct = true;
                return {IsDiskFull(errno) ? uint16_t{0} : MapHostError(errno), 0};
            }
            if (!ReserveBlock(entry)) {
                // From here on the file is written as it comes, and a full disk shows at the
                // write where it happens.
                entry.direct = true;
                const DosResult rest =
                    WriteDirect(entry, bytes + done, static_cast<uint16_t>(count - done));
                if (rest.error != 0 && done == 0) return rest;
                return {0, static_cast<uint16_t>(done + rest.value)};
            }
            blockOwner_ = slot;
            blockStart_ = entry.position;
        }
        const uint32_t space = kWriteBlockBytes - blockFill_;
        const uint32_t left = static_cast<uint32_t>(count - done);
        const uint16_t n = static_cast<uint16_t>(left < space ? left : space);
        std::memcpy(gWriteBlock + blockFill_, bytes + done, n);
        blockFill_ += n;
        done = static_cast<uint16_t>(done + n);
        entry.position += n;
    }
    return {0, done};
}

bool HostDos::FlushBlock() {
    if (blockOwner_ < 0) return true;
    const int fd = files_[blockOwner_].fd;
    uint32_t written = 0;
    bool whole = true;
    while (written < blockFill_) {
        const int64_t n =
            disk_.write(fd, gWriteBlock + written, blockFill_ - written, blockStart_ + written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            files_[blockOwner_].lost = IsDiskFull(errno) ? kDosDiskFull : MapHostError(errno);
            whole = false;
            break;
        }
        written += static_cast<uint32_t>(n);
    }
    blockOwner_ = -1;
    blockFill_ = 0;
    return whole;
}

void HostDos::Settle(int slot) {
    const int savedErrno = errno;
    FlushBlockOf(slot);
    OpenFileEntry& entry = files_[slot];
    if (entry.reservedEnd != 0) {
        struct stat info;
        if (fstat(entry.fd, &info) == 0 && static_cast<uint64_t>(info.st_size) < entry.reservedEnd)
            disk_.truncate(entry.fd, static_cast<uint64_t>(info.st_size));
        entry.reservedEnd = 0;
    }
    errno = savedErrno;
}

DosSeekResult HostDos::MoveFilePointer(DosHandle handle, uint8_t origin, int32_t distance) {
    LetConsoleWait();
    OpenFileEntry* entry = Entry(handle);
    if (entry == nullptr) return {kDosInvalidHandle, 0};
    if (!FlushBlockOf(handle - kFirstFileHandle)) return {MapHostError(errno), 0};
    int64_t base = 0;
    int64_t offset = distance;
    if (origin == kDosSeekFromStart) {
        offset = static_cast<uint32_t>(distance);
    } else if (origin == kDosSeekFromCurrent) {
        base = entry->position;
    } else if (origin == kDosSeekFromEnd) {
        struct stat info;
        if (fstat(entry->fd, &info) != 0) return {MapHostError(errno), 0};
        base = static_cast<int64_t>(info.st_size);
    } else {
        return {kDosInvalidFunction, 0};
    }
    const int64_t target = base + offset;
    if (target < 0 || target > static_cast<int64_t>(UINT32_MAX)) return {kDosInvalidFunction, 0};
    entry->position = static_cast<uint32_t>(target);
    return {0, entry->position};
}

uint16_t HostDos::CommitFile(DosHandle handle) {
    LetConsoleWait();
    OpenFileEntry* entry = Entry(handle);
    if (entry == nullptr) return kDosInvalidHandle;
    // Only a gathered block waits in the program; what went straight through is the host's
    // already, so a file written so costs no host call here. The host's cache is not forced
    // to the device: that would cost far more than the file itself on many small ones.
    FlushBlockOf(handle - kFirstFileHandle);
    return entry->lost;
}

uint16_t HostDos::CloseFile(DosHandle handle) {
    LetConsoleWait();
    OpenFileEntry* entry = Entry(handle);
    if (entry == nullptr) return kDosInvalidHandle;
    Settle(handle - kFirstFileHandle);
    gCreated[handle - kFirstFileHandle].active = 0;
    const int fd = entry->fd;
    entry->fd = -1;
    entry->aheadCount = 0;
    // After close the descriptor is gone whatever it reports; EINTR must not be retried.
    if (close(fd) != 0 && errno != EINTR) return MapHostError(errno);
    return 0;
}

uint16_t HostDos::DeleteFile(const char* dosPath) {
    LetConsoleWait();
    FlushBlock();
    char path[kHostPathSize];
    if (const uint16_t error = DosPathToHost(dosPath, path, sizeof path)) return error;
    struct stat info;
    if (lstat(path, &info) != 0) return MapMissing(errno, path);
    if (S_ISDIR(info.st_mode) || IsReadOnly(info)) return kDosAccessDenied;
    if (unlink(path) != 0) return MapMissing(errno, path);
    return 0;
}

uint16_t HostDos::DiscardFile(DosHandle handle, const char* dosPath) {
    LetConsoleWait();
    OpenFileEntry* entry = Entry(handle);
    if (entry == nullptr) return kDosInvalidHandle;
    const int slot = handle - kFirstFileHandle;
    if (blockOwner_ == slot) {
        blockOwner_ = -1;  // bytes of a file about to go need not reach it
        blockFill_ = 0;
    }
    char path[kHostPathSize];
    const uint16_t pathError = DosPathToHost(dosPath, path, sizeof path);
    HoldSignals();
    const int fd = entry->fd;
    entry->fd = -1;
    entry->aheadCount = 0;
    entry->reservedEnd = 0;
    // The name is checked against the file while it is still open, and removed only if it is
    // this file: the descriptor goes last.
    const uint16_t error = pathError != 0 ? pathError : UnlinkIfStillOurs(fd, path, true);
    close(fd);
    gCreated[slot].active = 0;
    ReleaseSignals();
    return error;
}

uint16_t HostDos::RenameFile(const char* dosFrom, const char* dosTo) {
    LetConsoleWait();
    char from[kHostPathSize];
    char to[kHostPathSize];
    if (const uint16_t error = DosPathToHost(dosFrom, from, sizeof from)) return error;
    if (const uint16_t error = DosPathToHost(dosTo, to, sizeof to)) return error;
    // A file of this run still open under the name goes out whole first, and one whose bytes
    // the host refused never takes the place of another.
    int slot = -1;
    for (int i = 0; i < kFileHandleCount; ++i) {
        if (files_[i].fd >= 0 && gCreated[i].active && std::strcmp(gCreated[i].path, from) == 0)
            slot = i;
    }
    if (slot >= 0) {
        Settle(slot);
        if (files_[slot].lost != 0) return kDosGeneralFailure;
    } else {
        FlushBlock();
    }
    // Only a plain writable file is replaced, and never one that is read: a link stays a link,
    // a device a device, the program's own file the program.
    struct stat info;
    if (lstat(to, &info) == 0) {
        if (!S_ISREG(info.st_mode) || IsReadOnly(info) || IsRead(info)) return kDosAccessDenied;
        // The file keeps the permissions of the one it replaces, as when it was cut and rewritten.
        if (slot >= 0) fchmod(files_[slot].fd, info.st_mode & 07777);
    }
    HoldSignals();
    // Never while another run checks the name before it removes its own file there.
    const int lock = LockDirectoryOf(to);
    uint16_t error = 0;
    if (rename(from, to) != 0) {
        error = errno == ENOENT ? MapMissing(errno, from) : MapCreateError(errno);
    } else if (slot >= 0) {
        ProbeCriticalStep();
        gCreated[slot].active = 0;  // in place and whole: an interruption now keeps it
    }
    UnlockDirectory(lock);
    ReleaseSignals();
    DropReadAhead();  // a handle may read the file that was replaced
    return error;
}

uint16_t HostDos::SetFileDateTime(DosHandle handle, uint16_t time, uint16_t date) {
    LetConsoleWait();
    OpenFileEntry* entry = Entry(handle);
    if (entry == nullptr) return kDosInvalidHandle;
    // The stamp comes last: any later write or trim would move the time again.
    Settle(handle - kFirstFileHandle);
    const time_t stamp = LocalStamp(date, time);
    const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
    if (futimens(entry->fd, times) != 0) return MapHostError(errno);
    return 0;
}

uint8_t* HostDos::GetDiskTransferAddress() {
    return transferArea_;
}

void HostDos::SetDiskTransferAddress(uint8_t* area) {
    transferArea_ = area;
}

uint16_t HostDos::FindFirstFile(const char* dosPath, uint16_t attributes) {
    LetConsoleWait();
    FlushBlock();  // the size it reports may be that of the file being written
    char path[kHostPathSize];
    if (const uint16_t error = DosPathToHost(dosPath, path, sizeof path)) return error;
    // The name is taken as it stands: no wildcards. A link counts as an entry of its own, so
    // the question is asked and the create then refuses to write through it.
    struct stat info;
    if (lstat(path, &info) != 0) return MapMissing(errno, path);
    if (S_ISDIR(info.st_mode)) return kDosFileNotFound;
    // The host has no hidden or system files, and read-only files always match.
    (void)attributes;

    std::memset(transferArea_, 0, kDosFindAreaSize);
    // What is not a plain file (a link, a device) is never written through or replaced: it
    // shows as read-only.
    transferArea_[21] = IsReadOnly(info) || !S_ISREG(info.st_mode) ? kDosAttrReadOnly : 0;
    uint16_t time;
    uint16_t date;
    DosDateTime(info.st_mtime, time, date);
    PutLittle16(transferArea_ + 22, time);
    PutLittle16(transferArea_ + 24, date);
    const uint32_t size = info.st_size > static_cast<off_t>(UINT32_MAX)
                              ? UINT32_MAX
                              : static_cast<uint32_t>(info.st_size);
    PutLittle16(transferArea_ + 26, static_cast<uint16_t>(size));
    PutLittle16(transferArea_ + 28, static_cast<uint16_t>(size >> 16));
    const char* slash = std::strrchr(path, '/');
    const char* name = slash == nullptr ? path : slash + 1;
    for (int i = 0; i < 12 && name[i] != '\0'; ++i)
        transferArea_[30 + i] = static_cast<uint8_t>(name[i]);
    return 0;
}

void HostDos::DisplayOutput(uint8_t character) {
    // Room for the longest glyph, so that each is put straight into the buffer.
    if (gConsoleFill > kConsoleBufferSize - 3) FlushConsole();
    char* const at = gConsole + gConsoleFill;
    switch (character) {
        case 0x07:  // bell, backspace, tab, line feed and carriage return act on the terminal
        case 0x08:
        case 0x09:
        case 0x0D:
            *at = static_cast<char>(character);
            ++gConsoleFill;
            return;
        case 0x0A:
            *at = static_cast<char>(character);
            ++gConsoleFill;
            FlushConsole();
            return;
        default:
            // Printable ASCII, most of what is shown, is its own glyph; every other byte shows
            // its glyph too, so that no text can reach the terminal as a command.
            if (character >= 0x20 && character < 0x7F) {
                *at = static_cast<char>(character);
                ++gConsoleFill;
                return;
            }
            gConsoleFill += Cp437GlyphToUtf8(character, at);
    }
}

int16_t HostDos::ReadKeyWithEcho() {
    FlushConsole();
    if (standingAnswer_ != 0) {
        DisplayOutput(standingAnswer_);
        FlushConsole();
        return standingAnswer_;
    }
    // On a terminal one key counts, without Enter and without the terminal's own echo; Ctrl-C
    // still interrupts.
    const bool terminal = tcgetattr(STDIN_FILENO, &gSavedTerminal) == 0;
    struct sigaction previousContinue = {};
    if (terminal) {
        gKeyTerminal = gSavedTerminal;
        gKeyTerminal.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        gKeyTerminal.c_cc[VMIN] = 1;
        gKeyTerminal.c_cc[VTIME] = 0;
        struct sigaction onContinue = {};
        onContinue.sa_handler = OnContinue;
        onContinue.sa_flags = SA_RESTART;
        sigemptyset(&onContinue.sa_mask);
        sigaction(SIGCONT, &onContinue, &previousContinue);
        gTerminalChanged = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &gKeyTerminal);
    }
    uint8_t key = 0;
    ssize_t got;
    do {
        got = read(STDIN_FILENO, &key, 1);
    } while (got < 0 && errno == EINTR);
    if (terminal) {
        sigaction(SIGCONT, &previousContinue, nullptr);
        tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
        gTerminalChanged = 0;
    }
    if (got != 1) return kDosEndOfInput;
    DisplayOutput(key);
    FlushConsole();  // the user sees the key at once, not with the next one
    return key;
}

void HostDos::Terminate(uint8_t returnCode) {
    FlushConsole();
    for (int i = 0; i < kFileHandleCount; ++i) {
        if (files_[i].fd >= 0) Settle(i);
    }
    std::exit(returnCode);
}

}  // namespace zeb
