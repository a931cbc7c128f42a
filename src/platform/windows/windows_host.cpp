#include "platform/windows/windows_host.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

// The services bear DOS's names; these are the host's macros for its own calls.
#undef CreateFile
#undef DeleteFile
#undef FindFirstFile

#include "platform/windows/windows_names.h"

namespace zeb::windows {
namespace {

// Wide units of a host path: Windows's limit for a path without the long-path prefix. DOS paths
// are far shorter; the program's own path may not be.
constexpr uint32_t kWidePathSize = 260;
constexpr uint32_t kProgramPathSize = 32768;
// What Windows's own handling of Ctrl-C ends a program with.
constexpr UINT kControlCExit = 0xC000013A;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int kFileCount = WindowsDos::kFileHandleCount;

// Reads below kSmallRead bytes are served from a read-ahead of kReadAheadBytes, so that the
// header scan's one-byte reads, and the data of small members between their headers, cost a
// host call only once per block.
constexpr uint16_t kSmallRead = 4096;
constexpr uint16_t kReadAheadBytes = 4096;

alignas(kParagraphBytes) uint8_t gConventionalMemory[kConventionalParagraphs * kParagraphBytes];

struct OpenFileEntry {
    HANDLE handle;  // null: the slot is free
    uint8_t access;
    // Made by this run and not yet closed, put in place or deleted: an interruption deletes it.
    bool created;
    // Made anew and no handle opened since: writing it cannot change what another handle holds
    // ahead.
    bool unshared;
    // Opened for reading: the file this handle reads is never cut, made anew or replaced.
    bool read;
    // The file's identity, as the volume and the file system number it; kept for read handles.
    uint32_t volume;
    uint64_t index;
    uint32_t position;  // the DOS file pointer; the host's is not used
    uint32_t aheadStart;
    uint16_t aheadCount;  // valid bytes in ahead; 0 when nothing is held
    uint8_t ahead[kReadAheadBytes];
};
OpenFileEntry gFiles[kFileCount];
// The host path each created file was made under, by slot.
wchar_t gCreatedPath[kFileCount][kWidePathSize];
wchar_t gProgramPath[kProgramPathSize];

// Windows runs the control handler on a thread of its own. While a file is made and recorded,
// closed or deleted, or put in place, the step holds this lock, and the handler takes it before
// it deletes the files being made: the record and the file system never disagree when it looks.
SRWLOCK gStepLock = SRWLOCK_INIT;

// The standard handles, or null where the starter left one closed: that handle's value may
// later name a member's file, which must not take console text or answer the question.
HANDLE gInput;
HANDLE gOutput;
bool gInputIsConsole;
bool gOutputIsConsole;
// The console's input mode while one key is read, for the handler to put back.
volatile DWORD gSavedInputMode;
volatile bool gInputModeChanged;

// Console output waits here until a line ends, a key is read, the buffer fills or the program
// ends; and text that has waited through kConsoleWaitServices file services goes out before the
// next, so that the bar moves while a large member is expanded.
constexpr uint32_t kConsoleBufferSize = 4096;
constexpr uint32_t kConsoleWaitServices = 5;
uint8_t gConsole[kConsoleBufferSize];
uint32_t gConsoleFill;
uint32_t gConsoleWaited;
// The buffer as the console takes it (UTF-16) or as a file or pipe does (UTF-8).
wchar_t gConsoleWide[kConsoleBufferSize];
char gConsoleUtf8[kConsoleBufferSize * 3];

// Bell, backspace, tab, line feed and carriage return act on the console; every other byte shows
// its glyph (printable ASCII is its own), so that no text reaches the console as a command.
bool ActsOnConsole(uint8_t c) {
    return (c >= 0x07 && c <= 0x0A) || c == 0x0D;
}

void WriteAll(HANDLE handle, const char* bytes, uint32_t count) {
    while (count > 0) {
        DWORD written = 0;
        if (!::WriteFile(handle, bytes, count, &written, nullptr) || written == 0) return;
        bytes += written;
        count -= written;
    }
}

void FlushConsole() {
    const uint32_t fill = gConsoleFill;
    gConsoleFill = 0;
    gConsoleWaited = 0;
    if (fill == 0 || gOutput == nullptr) return;  // a closed console loses the text, as on DOS
    uint32_t length = 0;
    for (uint32_t i = 0; i < fill; ++i) {
        const uint8_t c = gConsole[i];
        const uint16_t unit = ActsOnConsole(c) ? c : GlyphOf(c);
        if (gOutputIsConsole) {
            gConsoleWide[length++] = static_cast<wchar_t>(unit);
        } else if (unit < 0x80) {
            gConsoleUtf8[length++] = static_cast<char>(unit);
        } else if (unit < 0x800) {
            gConsoleUtf8[length++] = static_cast<char>(0xC0 | unit >> 6);
            gConsoleUtf8[length++] = static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            gConsoleUtf8[length++] = static_cast<char>(0xE0 | unit >> 12);
            gConsoleUtf8[length++] = static_cast<char>(0x80 | (unit >> 6 & 0x3F));
            gConsoleUtf8[length++] = static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    if (gOutputIsConsole) {
        DWORD written = 0;
        WriteConsoleW(gOutput, gConsoleWide, length, &written, nullptr);
    } else {
        WriteAll(gOutput, gConsoleUtf8, length);
    }
}

// At the start of every file service.
void LetConsoleWait() {
    if (gConsoleFill != 0 && ++gConsoleWaited >= kConsoleWaitServices) FlushConsole();
}

void MarkForDeletion(HANDLE handle, bool& marked) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    marked = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                        sizeof disposition) != 0;
}

BOOL WINAPI OnControl(DWORD) {
    // Ctrl-C, Ctrl-Break, the console closed, the user logging off or the system shutting down:
    // the files being made go, and the program ends as Ctrl-C ends it. Each is closed here, so
    // that it is gone before the program ends, not when the system gets round to the handles of
    // an ended process (wine's server, busy, did so after the parent had looked). The lock is
    // never given back; the other thread ends with the process.
    AcquireSRWLockExclusive(&gStepLock);
    for (int slot = 0; slot < kFileCount; ++slot) {
        OpenFileEntry& entry = gFiles[slot];
        if (entry.handle == nullptr || !entry.created) continue;
        bool marked = false;
        MarkForDeletion(entry.handle, marked);
        CloseHandle(entry.handle);
        if (!marked) DeleteFileW(gCreatedPath[slot]);
    }
    if (gInputModeChanged) SetConsoleMode(gInput, gSavedInputMode);
    ExitProcess(kControlCExit);
}

// The standard handle `which`, or null when it is none: missing, or a value no object has.
HANDLE UsableStandardHandle(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    SetLastError(NO_ERROR);
    if (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return nullptr;
    return handle;
}

bool IsConsole(HANDLE handle) {
    DWORD mode;
    return handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

// Windows kept DOS's numbers for the errors DOS had; the few that mean the same to this program
// as one of those are folded into it.
uint16_t DosErrorOf(DWORD error) {
    switch (error) {
        case ERROR_INVALID_NAME:  // a name the file system refuses, such as "A|B"
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_DIRECTORY:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return kDosPathNotFound;
        case ERROR_SHARING_VIOLATION:  // another program holds the file
        case ERROR_LOCK_VIOLATION:
        case ERROR_DELETE_PENDING:
        case ERROR_CANT_ACCESS_FILE:
        case ERROR_CANT_RESOLVE_FILENAME:  // a loop of links
            return kDosAccessDenied;
        case ERROR_ALREADY_EXISTS:
            return kDosFileExists;
        case ERROR_DISK_FULL:
            return kDosDiskFull;
        case ERROR_OUTOFMEMORY:
            return kDosNotEnoughMemory;
        default:
            return error < 90 ? static_cast<uint16_t>(error) : kDosGeneralFailure;
    }
}

uint16_t LastDosError() {
    return DosErrorOf(GetLastError());
}

bool IsDiskFull(DWORD error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

// The host form of `dosPath` in `widePath`; 0, or the DOS error that refuses it. Another drive
// than those Windows has is an invalid drive, as DOS tells it apart from a missing directory.
uint16_t HostPath(const char* dosPath, wchar_t* widePath) {
    if (const uint16_t error = DosPathToWide(dosPath, widePath, kWidePathSize)) return error;
    if (dosPath[1] == ':') {
        const uint8_t letter = UpperAscii(static_cast<uint8_t>(dosPath[0]));
        if (letter < 'A' || letter > 'Z') return kDosInvalidDrive;
        if ((GetLogicalDrives() & (DWORD{1} << (letter - 'A'))) == 0) return kDosInvalidDrive;
    }
    return 0;
}

DWORD HostAttributes(uint16_t attributes) {
    const DWORD kept = attributes & (kDosAttrReadOnly | kDosAttrHidden | kDosAttrSystem);
    return kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
}

bool SameText(const wchar_t* a, const wchar_t* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

void CopyText(wchar_t* to, const wchar_t* from) {
    while ((*to++ = *from++) != 0) {
    }
}

// The moment that DOS date and time words name in local time, by the zone's rule for that date.
// False for words that name no moment (a month 13, a 30 February), which a damaged header holds.
bool UniversalFromDos(uint16_t date, uint16_t time, FILETIME& universal) {
    SYSTEMTIME local = {};
    local.wYear = static_cast<WORD>(1980 + (date >> 9));
    local.wMonth = static_cast<WORD>(date >> 5 & 0x0F);
    local.wDay = static_cast<WORD>(date & 0x1F);
    local.wHour = static_cast<WORD>(time >> 11);
    local.wMinute = static_cast<WORD>(time >> 5 & 0x3F);
    local.wSecond = static_cast<WORD>((time & 0x1F) * 2);
    SYSTEMTIME universalParts;
    FILETIME check;
    return SystemTimeToFileTime(&local, &check) &&
           TzSpecificLocalTimeToSystemTime(nullptr, &local, &universalParts) &&
           SystemTimeToFileTime(&universalParts, &universal);
}

// The DOS date and time words of a host time stamp, in local time; clamped to the years DOS can
// hold (1980 to 2107).
void DosDateTime(const FILETIME& universal, uint16_t& time, uint16_t& date) {
    SYSTEMTIME universalParts;
    SYSTEMTIME local;
    if (!FileTimeToSystemTime(&universal, &universalParts) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &universalParts, &local)) {
        local = {};
    }
    if (local.wYear < 1980) {
        time = 0;
        date = (1 << 5) | 1;  // 1 January 1980
    } else if (local.wYear > 2107) {
        time = (23 << 11) | (59 << 5) | 29;
        date = (127 << 9) | (12 << 5) | 31;
    } else {
        time = static_cast<uint16_t>(local.wHour << 11 | local.wMinute << 5 | local.wSecond / 2);
        date = static_cast<uint16_t>((local.wYear - 1980) << 9 | local.wMonth << 5 | local.wDay);
    }
}

void PutLittle16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

OpenFileEntry* Entry(DosHandle handle) {
    if (handle < WindowsDos::kFirstFileHandle || handle >= WindowsDos::kHandleTableSize)
        return nullptr;
    OpenFileEntry& entry = gFiles[handle - WindowsDos::kFirstFileHandle];
    return entry.handle != nullptr ? &entry : nullptr;
}

int FreeSlot() {
    for (int i = 0; i < kFileCount; ++i) {
        if (gFiles[i].handle == nullptr) return i;
    }
    return -1;
}

// Any write or truncation may change bytes that some handle holds ahead.
void DropReadAhead() {
    for (OpenFileEntry& entry : gFiles) entry.aheadCount = 0;
}

// Where `handle`'s file lies: its volume's serial number and its number there, as two names
// or hard links of one file give the same.
bool IdentityOf(HANDLE handle, uint32_t& volume, uint64_t& index) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return false;
    volume = info.dwVolumeSerialNumber;
    index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    return true;
}

// Whether the file at `path` is one a handle reads (the program's own file above all), under
// whatever name or hard link.
bool IsRead(const wchar_t* path) {
    const HANDLE handle =
        CreateFileW(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    uint32_t volume;
    uint64_t index;
    const bool known = IdentityOf(handle, volume, index);
    CloseHandle(handle);
    if (!known) return false;
    for (const OpenFileEntry& entry : gFiles) {
        if (entry.handle != nullptr && entry.read && entry.volume == volume && entry.index == index)
            return true;
    }
    return false;
}

DosResult Adopt(int slot, HANDLE handle, uint8_t access, bool created, bool unshared) {
    // The new handle may name a file made earlier: from now on, writes to it must drop what
    // this handle reads ahead.
    for (OpenFileEntry& other : gFiles) other.unshared = false;
    OpenFileEntry& entry = gFiles[slot];
    entry.handle = handle;
    entry.access = access;
    entry.created = created;
    entry.unshared = unshared;
    entry.read = access == kDosAccessRead && IdentityOf(handle, entry.volume, entry.index);
    entry.position = 0;
    entry.aheadCount = 0;
    return {0, static_cast<uint16_t>(WindowsDos::kFirstFileHandle + slot)};
}

// A file just made at `path` becomes the handle of `slot`, recorded for the control handler.
// Called with the step lock held.
DosResult AdoptCreated(int slot, HANDLE handle, const wchar_t* path, bool made) {
    CopyText(gCreatedPath[slot], path);
    return Adopt(slot, handle, kDosAccessReadWrite, true, made);
}

// Only a plain file is read or written: a name may lead to a device, a pipe or a console.
bool IsPlainFile(HANDLE handle) {
    return GetFileType(handle) == FILE_TYPE_DISK;
}

// Opens the existing file at `path` as the handle of `slot`, with the DOS access `access`. A
// directory is access denied, and so is writing a read-only file.
DosResult OpenExisting(int slot, const wchar_t* path, uint8_t access) {
    static constexpr DWORD kAccess[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
    const HANDLE handle = CreateFileW(path, kAccess[access], kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {LastDosError(), 0};
    if (!IsPlainFile(handle)) {
        CloseHandle(handle);
        return {kDosAccessDenied, 0};
    }
    return Adopt(slot, handle, access, false, false);
}

// Reads at `position`; false with the host's error when the read failed.
bool ReadAt(HANDLE handle, uint8_t* buffer, uint32_t count, uint32_t position, uint32_t& got) {
    OVERLAPPED at = {};
    at.Offset = position;
    DWORD n = 0;
    got = 0;
    if (!::ReadFile(handle, buffer, count, &n, &at)) return GetLastError() == ERROR_HANDLE_EOF;
    got = n;
    return true;
}

DosResult ReadSmall(OpenFileEntry& entry, uint8_t* buffer, uint16_t count) {
    uint16_t done = 0;
    while (done < count) {
        const uint32_t position = entry.position;
        const uint64_t aheadEnd = uint64_t{entry.aheadStart} + entry.aheadCount;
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
        uint32_t got;
        if (!ReadAt(entry.handle, entry.ahead, kReadAheadBytes, position, got)) {
            entry.aheadCount = 0;
            if (done > 0) break;
            return {LastDosError(), 0};
        }
        entry.aheadStart = position;
        entry.aheadCount = static_cast<uint16_t>(got);
        if (got == 0) break;  // the end of the file
    }
    return {0, done};
}

}  // namespace

WindowsDos::WindowsDos(uint32_t arenaParagraphs)
    : arena_(gConventionalMemory, arenaParagraphs < kConventionalParagraphs
                                      ? arenaParagraphs
                                      : kConventionalParagraphs) {
    gInput = UsableStandardHandle(STD_INPUT_HANDLE);
    gOutput = UsableStandardHandle(STD_OUTPUT_HANDLE);
    gInputIsConsole = IsConsole(gInput);
    gOutputIsConsole = IsConsole(gOutput);
    tailCarriesArguments_ = BuildCommandTail(GetCommandLineW(), commandTail_) != 0;
    // Interrupted, the program deletes the member it is writing. Where the starter had Ctrl-C
    // ignored, Windows keeps ignoring it and the handler never hears of it.
    SetConsoleCtrlHandler(OnControl, TRUE);
}

const uint8_t* WindowsDos::CommandTail() {
    return tailCarriesArguments_ ? commandTail_ : nullptr;
}

uint16_t WindowsDos::ResizeProgramBlock(uint16_t paragraphs) {
    return arena_.ResizeProgramBlock(paragraphs);
}

DosAllocation WindowsDos::AllocateMemory(uint16_t paragraphs) {
    return arena_.Allocate(paragraphs);
}

DosResult WindowsDos::OpenProgramFile() {
    LetConsoleWait();
    const int slot = FreeSlot();
    if (slot < 0) return {kDosTooManyOpenFiles, 0};
    // The file the process was started from, whatever path or name that took.
    const DWORD length = GetModuleFileNameW(nullptr, gProgramPath, kProgramPathSize);
    if (length == 0 || length >= kProgramPathSize) return {kDosInvalidFunction, 0};
    return OpenExisting(slot, gProgramPath, kDosAccessRead);
}

DosResult WindowsDos::OpenFile(const char* dosPath, uint8_t access) {
    LetConsoleWait();
    wchar_t path[kWidePathSize];
    if (const uint16_t error = HostPath(dosPath, path)) return {error, 0};
    // The low three bits are the access; the sharing and inheritance bits above them mean
    // nothing to a single program.
    access &= 0x07;
    if (access > kDosAccessReadWrite) return {kDosInvalidFunction, 0};
    const int slot = FreeSlot();
    if (slot < 0) return {kDosTooManyOpenFiles, 0};
    return OpenExisting(slot, path, access);
}

DosResult WindowsDos::CreateFile(const char* dosPath, uint16_t attributes) {
    // A new file needs no checks; an existing name is looked at first: never write through a
    // link, and never into what is not a plain writable file or is read (5Bh refused those).
    const DosResult made = CreateNewFile(dosPath, attributes);
    if (made.error != kDosFileExists) return made;
    wchar_t path[kWidePathSize];
    HostPath(dosPath, path);
    const DWORD found = GetFileAttributesW(path);
    if (found == INVALID_FILE_ATTRIBUTES) return {LastDosError(), 0};
    if ((found & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return {kDosAccessDenied, 0};
    const int slot = FreeSlot();
    AcquireSRWLockExclusive(&gStepLock);
    const HANDLE handle =
        CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr,
                    TRUNCATE_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DosResult result = {kDosAccessDenied, 0};
    if (handle == INVALID_HANDLE_VALUE) {
        result.error = LastDosError();
    } else if (!IsPlainFile(handle)) {
        CloseHandle(handle);
    } else {
        DropReadAhead();  // the file cut short may be one that another handle reads
        result = AdoptCreated(slot, handle, path, false);
    }
    ReleaseSRWLockExclusive(&gStepLock);
    return result;
}

DosResult WindowsDos::CreateNewFile(const char* dosPath, uint16_t attributes) {
    LetConsoleWait();
    wchar_t path[kWidePathSize];
    if (const uint16_t error = HostPath(dosPath, path)) return {error, 0};
    const int slot = FreeSlot();
    if (slot < 0) return {kDosTooManyOpenFiles, 0};
    // One host call for a name not yet taken; only a taken one is looked at.
    AcquireSRWLockExclusive(&gStepLock);
    const HANDLE handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll,
                                      nullptr, CREATE_NEW, HostAttributes(attributes), nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        ReleaseSRWLockExclusive(&gStepLock);
        const bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        if (taken || error == ERROR_ACCESS_DENIED) {
            // A directory of the name is no file, as the search of 4Eh does not find it either;
            // and the program's own file, which the run still reads, is never replaced.
            const DWORD found = GetFileAttributesW(path);
            if (found != INVALID_FILE_ATTRIBUTES &&
                ((found & FILE_ATTRIBUTE_DIRECTORY) != 0 || IsRead(path)))
                return {kDosAccessDenied, 0};
            if (taken) return {kDosFileExists, 0};
        }
        return {DosErrorOf(error), 0};
    }
    const DosResult result = AdoptCreated(slot, handle, path, true);
    ReleaseSRWLockExclusive(&gStepLock);
    return result;
}

DosResult WindowsDos::ReadFile(DosHandle handle, void* buffer, uint16_t count) {
    LetConsoleWait();
    OpenFileEntry* entry = Entry(handle);
    if (entry == nullptr) return {kDosInvalidHandle, 0};
    if (entry->access == kDosAccessWrite) return {kDosAccessDenied, 0};
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    if (count < kSmallRead) return ReadSmall(*entry, bytes, count);
    // A large read goes to the file whatever the read-ahead holds: the two agree, as every
    // write that could change the file drops what is held.
    uint32_t got;
    if (!ReadAt(entry->handle, bytes, count, entry->position, got)) return {LastDosError(), 0};
    entry->position += got;
    return {0, static_cast<uint16_t>(got)};
}

DosResult WindowsDos::WriteFile(DosHandle handle, const void* buffer, uint16_t count) {
    LetConsoleWait();
    OpenFileEntry* entry = Entry(handle);
    if (entry == nullptr) return {kDosInvalidHandle, 0};
    if (entry->access == kDosAccessRead) return {kDosAccessDenied, 0};
    // What this handle itself holds ahead may be overwritten; other handles' only when they
    // may name the same file.
    entry->aheadCount = 0;
    if (!entry->unshared) DropReadAhead();
    if (count == 0) {
        // As on DOS, a write of nothing sets the file's length to the file pointer.
        LARGE_INTEGER end;
        end.QuadPart = entry->position;
        if (!SetFilePointerEx(entry->handle, end, nullptr, FILE_BEGIN) ||
            !SetEndOfFile(entry->handle)) {
            const DWORD error = GetLastError();
            return {IsDiskFull(error) ? uint16_t{0} : DosErrorOf(error), 0};
        }
        return {0, 0};
    }
    // DOS file positions stop at 4 GiB; what lies beyond cannot be written.
    const uint32_t room = UINT32_MAX - entry->position;
    const DWORD wanted = count < room ? count : room;
    OVERLAPPED at = {};
    at.Offset = entry->position;
    DWORD written = 0;
    if (!::WriteFile(entry->handle, buffer, wanted, &written, &at)) {
        const DWORD error = GetLastError();
        // A full disk gives the short count, which the program reports itself.
        if (!IsDiskFull(error) && written == 0) return {DosErrorOf(error), 0};
    }
    entry->position += written;
    return {0, static_cast<uint16_t>(written)};
}

DosSeekResult WindowsDos::MoveFilePointer(DosHandle handle, uint8_t origin, int32_t distance) {
    LetConsoleWait();
    OpenFileEntry* entry = Entry(handle);
    if (entry == nullptr) return {kDosInvalidHandle, 0};
    int64_t base = 0;
    int64_t offset = distance;
    if (origin == kDosSeekFromStart) {
        offset = static_cast<uint32_t>(distance);
    } else if (origin == kDosSeekFromCurrent) {
        base = entry->position;
    } else if (origin == kDosSeekFromEnd) {
        LARGE_INTEGER size;
        if (!GetFileSizeEx(entry->handle, &size)) return {LastDosError(), 0};
        base = size.QuadPart;
    } else {
        return {kDosInvalidFunction, 0};
    }
    const int64_t target = base + offset;
    if (target < 0 || target > static_cast<int64_t>(UINT32_MAX)) return {kDosInvalidFunction, 0};
    entry->position = static_cast<uint32_t>(target);
    return {0, entry->position};
}

uint16_t WindowsDos::CommitFile(DosHandle handle) {
    LetConsoleWait();
    // Every write went to the host as it came, and a refusal showed there. The host's cache is
    // not forced to the device: that would cost far more than the file itself on many small ones.
    return Entry(handle) == nullptr ? kDosInvalidHandle : 0;
}

uint16_t WindowsDos::CloseFile(DosHandle handle) {
    LetConsoleWait();
    OpenFileEntry* entry = Entry(handle);
    if (entry == nullptr) return kDosInvalidHandle;
    AcquireSRWLockExclusive(&gStepLock);
    const bool closed = CloseHandle(entry->handle) != 0;
    const DWORD error = GetLastError();
    entry->handle = nullptr;
    entry->created = false;
    entry->aheadCount = 0;
    ReleaseSRWLockExclusive(&gStepLock);
    return closed ? 0 : DosErrorOf(error);
}

uint16_t WindowsDos::DeleteFile(const char* dosPath) {
    LetConsoleWait();
    wchar_t path[kWidePathSize];
    if (const uint16_t error = HostPath(dosPath, path)) return error;
    // Windows itself refuses a read-only file or a directory as access denied.
    return DeleteFileW(path) ? 0 : LastDosError();
}

uint16_t WindowsDos::DiscardFile(DosHandle handle, const char* dosPath) {
    LetConsoleWait();
    OpenFileEntry* entry = Entry(handle);
    if (entry == nullptr) return kDosInvalidHandle;
    wchar_t path[kWidePathSize];
    const uint16_t pathError = HostPath(dosPath, path);
    AcquireSRWLockExclusive(&gStepLock);
    // A file this run made goes by its handle, so that the name, if another file took it
    // meanwhile, keeps that one.
    bool marked = false;
    if (entry->created) MarkForDeletion(entry->handle, marked);
    CloseHandle(entry->handle);
    entry->handle = nullptr;
    entry->created = false;
    entry->aheadCount = 0;
    uint16_t error = 0;
    if (!marked) {
        error = pathError;
        if (error == 0) error = DeleteFile(dosPath);
    }
    ReleaseSRWLockExclusive(&gStepLock);
    return error;
}

uint16_t WindowsDos::RenameFile(const char* dosFrom, const char* dosTo) {
    LetConsoleWait();
    wchar_t from[kWidePathSize];
    wchar_t to[kWidePathSize];
    if (const uint16_t error = HostPath(dosFrom, from)) return error;
    if (const uint16_t error = HostPath(dosTo, to)) return error;
    // Only a plain writable file is replaced, and never one that is read: a link stays a link,
    // the program's own file the program.
    const DWORD found = GetFileAttributesW(to);
    if (found != INVALID_FILE_ATTRIBUTES &&
        ((found & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                   FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
         IsRead(to)))
        return kDosAccessDenied;
    AcquireSRWLockExclusive(&gStepLock);
    uint16_t error = 0;
    if (!MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING)) {
        error = LastDosError();
    } else {
        // In place and whole: an interruption now keeps it.
        for (int i = 0; i < kFileCount; ++i) {
            if (gFiles[i].handle != nullptr && gFiles[i].created && SameText(gCreatedPath[i], from))
                gFiles[i].created = false;
        }
    }
    ReleaseSRWLockExclusive(&gStepLock);
    DropReadAhead();  // a handle may read the file that was replaced
    return error;
}

uint16_t WindowsDos::SetFileDateTime(DosHandle handle, uint16_t time, uint16_t date) {
    LetConsoleWait();
    OpenFileEntry* entry = Entry(handle);
    if (entry == nullptr) return kDosInvalidHandle;
    FILETIME stamp;
    if (!UniversalFromDos(date, time, stamp)) return kDosInvalidFunction;
    if (!SetFileTime(entry->handle, nullptr, &stamp, &stamp)) return LastDosError();
    return 0;
}

uint8_t* WindowsDos::GetDiskTransferAddress() {
    return transferArea_;
}

void WindowsDos::SetDiskTransferAddress(uint8_t* area) {
    transferArea_ = area;
}

uint16_t WindowsDos::FindFirstFile(const char* dosPath, uint16_t attributes) {
    LetConsoleWait();
    wchar_t path[kWidePathSize];
    if (const uint16_t error = HostPath(dosPath, path)) return error;
    // The name is taken as it stands: no wildcards.
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &info)) return LastDosError();
    const DWORD found = info.dwFileAttributes;
    if ((found & FILE_ATTRIBUTE_DIRECTORY) != 0) return kDosFileNotFound;
    // Hidden and system files match only when asked for, as on DOS.
    if ((found & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM) & ~DWORD{attributes}) != 0)
        return kDosFileNotFound;

    for (uint16_t i = 0; i < kDosFindAreaSize; ++i) transferArea_[i] = 0;
    // A link is never written through or replaced: it shows as read-only.
    uint8_t shown = static_cast<uint8_t>(found & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
    if ((found & FILE_ATTRIBUTE_REPARSE_POINT) != 0) shown |= kDosAttrReadOnly;
    transferArea_[21] = shown;
    uint16_t time;
    uint16_t date;
    DosDateTime(info.ftLastWriteTime, time, date);
    PutLittle16(transferArea_ + 22, time);
    PutLittle16(transferArea_ + 24, date);
    const uint32_t size = info.nFileSizeHigh != 0 ? UINT32_MAX : info.nFileSizeLow;
    PutLittle16(transferArea_ + 26, static_cast<uint16_t>(size));
    PutLittle16(transferArea_ + 28, static_cast<uint16_t>(size >> 16));
    const char* name = dosPath;
    for (const char* c = dosPath; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '/' || *c == ':') name = c + 1;
    }
    for (int i = 0; i < 12 && name[i] != '\0'; ++i)
        transferArea_[30 + i] = static_cast<uint8_t>(name[i]);
    return 0;
}

void WindowsDos::DisplayOutput(uint8_t character) {
    gConsole[gConsoleFill++] = character;
    if (character == 0x0A || gConsoleFill == kConsoleBufferSize) FlushConsole();
}

int16_t WindowsDos::ReadKeyWithEcho() {
    FlushConsole();
    if (gInput == nullptr) return kDosEndOfInput;
    uint8_t key = 0;
    if (gInputIsConsole) {
        // One key counts, without Enter and without the console's own echo; Ctrl-C still
        // interrupts.
        DWORD mode = 0;
        GetConsoleMode(gInput, &mode);
        gSavedInputMode = mode;
        gInputModeChanged = true;
        SetConsoleMode(gInput, ENABLE_PROCESSED_INPUT);
        wchar_t unit = 0;
        DWORD got = 0;
        const bool read = ReadConsoleW(gInput, &unit, 1, &got, nullptr) != 0 && got == 1;
        SetConsoleMode(gInput, mode);
        gInputModeChanged = false;
        if (!read) return kDosEndOfInput;
        key = Cp437FromUtf16(unit);
    } else {
        DWORD got = 0;
        if (!::ReadFile(gInput, &key, 1, &got, nullptr) || got != 1) return kDosEndOfInput;
    }
    DisplayOutput(key);
    FlushConsole();  // the user sees the key at once, not with the next one
    return key;
}

void WindowsDos::Terminate(uint8_t returnCode) {
    FlushConsole();
    ExitProcess(returnCode);
}

}  // namespace zeb::windows
