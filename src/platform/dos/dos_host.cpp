#include "platform/dos/dos_host.h"

#include "platform/dos/memory_window.h"

namespace zeb {
namespace {

// The registers a DOS function takes and gives; ES always equals DS.
struct Registers {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
    uint16_t si;
    uint16_t di;
};

// Calls `int 21h`; true when DOS reports an error through the carry flag.
bool CallDos(Registers& r) {
    bool carry;
    asm volatile("int $0x21"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di),
                   "=@ccc"(carry)
                 :
                 : "memory");
    return carry;
}

// The window offset of a pointer, as DOS takes it in DX, DI or BX.
uint16_t Near(const void* pointer) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

// A byte outside the window: the program segment prefix, the environment.
uint8_t FarByte(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(value) : "r"(segment), "b"(offset));
    return value;
}

uint16_t FarWord(uint16_t segment, uint16_t offset) {
    return static_cast<uint16_t>(FarByte(segment, offset) |
                                 FarByte(segment, static_cast<uint16_t>(offset + 1)) << 8);
}

DosResult Result(bool failed, const Registers& r) {
    return failed ? DosResult{r.ax, 0} : DosResult{0, r.ax};
}

constexpr uint8_t kCtrlZ = 0x1A;  // ends redirected input
// A DOS path, the destination prefix and a member name with the NUL, fits.
constexpr uint16_t kPathSize = 128;
// Handles DOS gives out with the default FILES=20.
constexpr uint16_t kHandleSlots = 20;
constexpr uint16_t kDeviceBit = 0x80;  // of the information 44h/00h gives
constexpr uint16_t kConsoleOutputBit = 0x02;
constexpr uint8_t kEscape = 0x1B;

// Files made by 3Ch or 5Bh and neither closed, put in place nor deleted yet, by handle: the
// break handler removes them, so that no half-written member stays behind.
struct CreatedFile {
    volatile uint8_t active;
    char path[kPathSize];
};
CreatedFile gCreated[kHandleSlots];

// A file being put in place of another: a break in the middle finishes the step first, so that
// neither the old file is lost nor the new one left under its temporary name.
struct PendingRename {
    volatile uint8_t active;
    const char* from;
    const char* to;
};
PendingRename gRenaming;

uint16_t Length(const char* text) {
    uint16_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

bool SamePath(const char* a, const char* b) {
    while (*a == *b && *a != '\0') {
        ++a;
        ++b;
    }
    return *a == *b;
}

// DOS would take "?" and "*" as wildcards and act on whatever file matches.
bool HoldsWildcard(const char* path) {
    for (; *path != '\0'; ++path) {
        if (*path == '?' || *path == '*') return true;
    }
    return false;
}

uint16_t Close(DosHandle handle) {
    Registers r{0x3E00, handle, 0, 0, 0, 0};
    return CallDos(r) ? r.ax : 0;
}

uint16_t Delete(const char* path) {
    Registers r{0x4100, 0, 0, Near(path), 0, 0};
    return CallDos(r) ? r.ax : 0;
}

uint16_t Rename(const char* from, const char* to) {
    Registers r{0x5600, 0, 0, Near(from), 0, Near(to)};
    return CallDos(r) ? r.ax : 0;
}

// 60h: the full name DOS knows a file by, drive and directories resolved, in upper case; ""
// when DOS cannot make one.
void TrueName(const char* path, char* name) {
    Registers r{0x6000, 0, 0, 0, Near(path), Near(name)};
    if (CallDos(r)) name[0] = '\0';
}

// The program's own file by its full name, while the run reads it; "" when unknown.
char gProgramName[kPathSize];

// The program's own file is never cut, deleted or replaced: the run still reads its archive,
// and without file sharing DOS would give its clusters to the next file written.
bool IsProgramFile(const char* path) {
    if (gProgramName[0] == '\0') return false;
    char name[kPathSize];
    TrueName(path, name);
    return name[0] != '\0' && SamePath(name, gProgramName);
}

// 56h refuses a name that is taken: the old file goes first, when it may.
uint16_t Replace(const char* from, const char* to) {
    if (IsProgramFile(to)) return kDosAccessDenied;
    uint16_t error = Rename(from, to);
    if (error == kDosAccessDenied || error == kDosFileExists) {
        const uint16_t deleted = Delete(to);
        if (deleted != 0) return deleted;
        error = Rename(from, to);
    }
    return error;
}

#ifdef ZEB_DOS_BREAK_PROBE
// For tests only: the break key, pressed once, at the first write into a file the run made. DOS
// calls int 23h and ends the program when the handler returns by a far return with the carry
// set (the flags then stay on the stack); an interrupt return goes on with the program.
bool gBreakPressed = false;

void PressBreak() {
    asm volatile(
        "movw %%sp, %%dx\n\t"
        "int $0x23\n\t"
        "cmpw %%sp, %%dx\n\t"
        "je 1f\n\t"
        "movw $0x4C00, %%ax\n\t"
        "int $0x21\n"
        "1:"
        :
        :
        : "ax", "dx", "cc", "memory");
}
#endif

void Forget(DosHandle handle) {
    if (handle < kHandleSlots) gCreated[handle].active = 0;
}

// Whether the handle is a device's rather than a file's (44h/00h).
bool IsDeviceHandle(DosHandle handle) {
    Registers info{0x4400, handle, 0, 0, 0, 0};
    return !CallDos(info) && (info.dx & kDeviceBit) != 0;
}

// Whether `path` names a device: DOS gives its names ("CON", "NUL.TXT") to devices whatever the
// directory and extension, and says a file of the name exists.
bool NamesDevice(const char* path) {
    Registers r{static_cast<uint16_t>(0x3D00 | kDosAccessRead), 0, 0, Near(path), 0, 0};
    if (CallDos(r)) return false;
    const bool device = IsDeviceHandle(r.ax);
    Close(r.ax);
    return device;
}

// Records a file just made, or refuses a device that took the name ("CON", "NUL.TXT").
DosResult Adopt(bool failed, const Registers& made, const char* path) {
    if (failed) return {made.ax, 0};
    const DosHandle handle = made.ax;
    if (IsDeviceHandle(handle)) {
        Close(handle);
        return {kDosAccessDenied, 0};
    }
    const uint16_t length = Length(path);
    if (handle < kHandleSlots && length < kPathSize) {
        for (uint16_t i = 0; i <= length; ++i) gCreated[handle].path[i] = path[i];
        gCreated[handle].active = 1;
    }
    return {0, handle};
}

}  // namespace

// The break handler's entry, and the end of the stack: the start-up code's and the linker's.
extern "C" char ZebBreakEntry[];
extern "C" char __stack_top[];

// Called by the break handler (int 23h) with DS, ES and SS the window's: removes every file of
// this run that is not whole, and returns for DOS to end the program as on any break.
extern "C" void ZebOnBreak() {
    if (gRenaming.active) {
        // A whole file, already closed: it takes its place before the program ends.
        if (Replace(gRenaming.from, gRenaming.to) == 0) {
            for (CreatedFile& file : gCreated) {
                if (file.active && SamePath(file.path, gRenaming.from)) file.active = 0;
            }
        }
        gRenaming.active = 0;
    }
    for (DosHandle handle = 0; handle < kHandleSlots; ++handle) {
        if (!gCreated[handle].active) continue;
        Close(handle);
        Delete(gCreated[handle].path);
        gCreated[handle].active = 0;
    }
}

DosHost::DosHost() {
    // The tail fills the prefix from 81h to its end; DOS ends it with a carriage return, and a
    // damaged one ends at the last byte.
    constexpr uint16_t kTailLength = 0x100 - 0x81;
    for (uint16_t i = 0; i < kTailLength; ++i)
        commandTail_[i] = FarByte(gDosPrefixSegment, static_cast<uint16_t>(0x81 + i));
    commandTail_[kTailLength] = '\r';
    nextBlockSegment_ = 0;
    inputEnded_ = false;
    // Standard output is the screen when 44h/00h names a device that is the console's output.
    Registers output{0x4400, 1, 0, 0, 0, 0};
    escapeToScreen_ =
        !CallDos(output) && (output.dx & kDeviceBit) != 0 && (output.dx & kConsoleOutputBit) != 0;
    for (uint8_t& byte : defaultTransferArea_) byte = 0;
    SetDiskTransferAddress(defaultTransferArea_);
    // The break handler: 25h, set the vector of int 23h; DOS puts the old one back at the end.
    Registers r{0x2523, 0, 0, Near(ZebBreakEntry), 0, 0};
    asm volatile(
        "pushw %%ds\n\t"
        "pushw %%cs\n\t"
        "popw %%ds\n\t"
        "int $0x21\n\t"
        "popw %%ds"
        : "+a"(r.ax)
        : "d"(r.dx)
        : "memory");
}

const uint8_t* DosHost::CommandTail() {
    return commandTail_;
}

uint16_t DosHost::ResizeProgramBlock(uint16_t) {
    // The program's block ends behind its stack, which lies far beyond 16,384 bytes: the block
    // is made exactly that long, and the rest of memory becomes free.
    const uint16_t windowUsed = static_cast<uint16_t>((Near(__stack_top) + 15u) >> 4);
    auto paragraphs = static_cast<uint16_t>(gDosDataSegment - gDosPrefixSegment + windowUsed);
    uint16_t error;
    asm volatile(
        "movw %%es, %%dx\n\t"
        "movw %[prefix], %%es\n\t"
        "int $0x21\n\t"
        "movw %%dx, %%es\n\t"
        "sbbw %[error], %[error]"
        : [error] "=r"(error), "+b"(paragraphs)
        : "a"(uint16_t{0x4A00}), [prefix] "r"(gDosPrefixSegment)
        : "dx", "cc", "memory");
    // The first block 48h gives lies behind the program's block and its memory control block.
    nextBlockSegment_ = static_cast<uint16_t>(gDosPrefixSegment + paragraphs + 1);
    return error != 0 ? kDosNotEnoughMemory : 0;
}

namespace {

// DOS's memory functions as the window takes them.
struct DosMemoryCalls {
    uint16_t Largest() {
        Registers probe{0x4800, 0xFFFF, 0, 0, 0, 0};
        CallDos(probe);
        return probe.bx;
    }
    bool Allocate(uint16_t paragraphs, uint16_t& segment) {
        Registers r{0x4800, paragraphs, 0, 0, 0, 0};
        if (CallDos(r)) return false;
        segment = r.ax;
        return true;
    }
    void Free(uint16_t segment) {
        uint16_t ax = 0x4900;
        asm volatile(
            "pushw %%es\n\t"
            "movw %%bx, %%es\n\t"
            "int $0x21\n\t"
            "popw %%es"
            : "+a"(ax)
            : "b"(segment)
            : "cc", "memory");
    }
};

}  // namespace

DosAllocation DosHost::AllocateMemory(uint16_t paragraphs) {
    DosMemoryCalls calls;
    return AllocateInWindow(calls, gDosDataSegment, nextBlockSegment_, paragraphs);
}

DosResult DosHost::OpenProgramFile() {
    // DOS 3 and later put the program's path behind the environment's strings: after the empty
    // string that ends them, a word count of 1 and the path.
    Registers version{0x3000, 0, 0, 0, 0, 0};
    CallDos(version);
    const uint16_t environment = FarWord(gDosPrefixSegment, 0x2C);
    if ((version.ax & 0xFF) < 3 || environment == 0) return {kDosInvalidFunction, 0};
    uint16_t at = 0;
    while (FarByte(environment, at) != 0 || FarByte(environment, static_cast<uint16_t>(at + 1))) {
        if (++at >= 0x8000) return {kDosInvalidFunction, 0};  // no end: no path to trust
    }
    at = static_cast<uint16_t>(at + 2);
    if (FarWord(environment, at) < 1) return {kDosInvalidFunction, 0};
    at = static_cast<uint16_t>(at + 2);
    char path[kPathSize];
    uint16_t length = 0;
    for (;;) {
        const char c = static_cast<char>(FarByte(environment, static_cast<uint16_t>(at + length)));
        if (length == kPathSize) return {kDosInvalidFunction, 0};
        path[length] = c;
        if (c == '\0') break;
        ++length;
    }
    if (length == 0) return {kDosInvalidFunction, 0};
    Registers r{static_cast<uint16_t>(0x3D00 | kDosAccessRead), 0, 0, Near(path), 0, 0};
    const bool failed = CallDos(r);
    if (!failed) TrueName(path, gProgramName);
    return Result(failed, r);
}

DosResult DosHost::OpenFile(const char* path, uint8_t access) {
    if (HoldsWildcard(path)) return {kDosPathNotFound, 0};
    Registers r{static_cast<uint16_t>(0x3D00 | access), 0, 0, Near(path), 0, 0};
    const bool failed = CallDos(r);
    return Result(failed, r);
}

DosResult DosHost::CreateFile(const char* path, uint16_t attributes) {
    if (HoldsWildcard(path)) return {kDosPathNotFound, 0};
    if (IsProgramFile(path)) return {kDosAccessDenied, 0};
    Registers r{0x3C00, 0, attributes, Near(path), 0, 0};
    const bool failed = CallDos(r);
    return Adopt(failed, r, path);
}

DosResult DosHost::CreateNewFile(const char* path, uint16_t attributes) {
    if (HoldsWildcard(path)) return {kDosPathNotFound, 0};
    Registers r{0x5B00, 0, attributes, Near(path), 0, 0};
    const bool failed = CallDos(r);
    // Neither the program's own file nor a device is a member's to replace: no question is
    // asked for them.
    if (failed && r.ax == kDosFileExists && (IsProgramFile(path) || NamesDevice(path)))
        return {kDosAccessDenied, 0};
    return Adopt(failed, r, path);
}

DosResult DosHost::ReadFile(DosHandle handle, void* buffer, uint16_t count) {
    Registers r{0x3F00, handle, count, Near(buffer), 0, 0};
    const bool failed = CallDos(r);
    return Result(failed, r);
}

DosResult DosHost::WriteFile(DosHandle handle, const void* buffer, uint16_t count) {
    Registers r{0x4000, handle, count, Near(buffer), 0, 0};
    const bool failed = CallDos(r);
#ifdef ZEB_DOS_BREAK_PROBE
    if (!gBreakPressed && handle < kHandleSlots && gCreated[handle].active) {
        gBreakPressed = true;
        PressBreak();
    }
#endif
    return Result(failed, r);
}

DosSeekResult DosHost::MoveFilePointer(DosHandle handle, uint8_t origin, int32_t distance) {
    const auto bits = static_cast<uint32_t>(distance);
    Registers r{static_cast<uint16_t>(0x4200 | origin),
                handle,
                static_cast<uint16_t>(bits >> 16),
                static_cast<uint16_t>(bits),
                0,
                0};
    if (CallDos(r)) return {r.ax, 0};
    return {0, static_cast<uint32_t>(r.dx) << 16 | r.ax};
}

uint16_t DosHost::CommitFile(DosHandle handle) {
    Registers r{0x6800, handle, 0, 0, 0, 0};
    if (!CallDos(r)) return 0;
    // Before DOS 3.3 there is no commit; the writes' counts told of a full disk already.
    return r.ax == kDosInvalidFunction ? 0 : r.ax;
}

uint16_t DosHost::CloseFile(DosHandle handle) {
    Forget(handle);
    return Close(handle);
}

uint16_t DosHost::DeleteFile(const char* path) {
    if (HoldsWildcard(path)) return kDosPathNotFound;
    if (IsProgramFile(path)) return kDosAccessDenied;
    return Delete(path);
}

uint16_t DosHost::DiscardFile(DosHandle handle, const char* path) {
    // The record stays until the file is gone, so that a break in between removes it too.
    Close(handle);
    const uint16_t error = HoldsWildcard(path) ? kDosPathNotFound : Delete(path);
    Forget(handle);
    return error;
}

uint16_t DosHost::RenameFile(const char* from, const char* to) {
    if (HoldsWildcard(from) || HoldsWildcard(to)) return kDosPathNotFound;
    // A file of this run is closed first (DOS with file sharing refuses to rename an open file),
    // so that it is whole on the disk before it takes the place of another.
    for (DosHandle handle = 0; handle < kHandleSlots; ++handle) {
        CreatedFile& file = gCreated[handle];
        if (!file.active || !SamePath(file.path, from)) continue;
        Registers commit{0x6800, handle, 0, 0, 0, 0};
        CallDos(commit);
        if (Close(handle) != 0) return kDosGeneralFailure;
        // The handle is closed: a later close of it is answered by DOS as an invalid handle,
        // which the program does not look at; the path stays recorded until the file is placed.
    }
    gRenaming = {0, from, to};
    gRenaming.active = 1;
    const uint16_t error = Replace(from, to);
    gRenaming.active = 0;
    if (error == 0) {
        for (CreatedFile& file : gCreated) {
            if (file.active && SamePath(file.path, from)) file.active = 0;
        }
    }
    return error;
}

uint16_t DosHost::SetFileDateTime(DosHandle handle, uint16_t time, uint16_t date) {
    Registers r{0x5701, handle, time, date, 0, 0};
    return CallDos(r) ? r.ax : 0;
}

uint8_t* DosHost::GetDiskTransferAddress() {
    uint16_t segment;
    uint16_t offset;
    asm volatile(
        "pushw %%es\n\t"
        "int $0x21\n\t"
        "movw %%es, %0\n\t"
        "popw %%es"
        : "=r"(segment), "=b"(offset)
        : "a"(uint16_t{0x2F00})
        : "memory");
    // Only ever set to an area inside the window.
    const uint32_t at = (static_cast<uint32_t>(segment - gDosDataSegment) << 4) + offset;
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(at));
}

void DosHost::SetDiskTransferAddress(uint8_t* area) {
    Registers r{0x1A00, 0, 0, Near(area), 0, 0};
    CallDos(r);
}

uint16_t DosHost::FindFirstFile(const char* path, uint16_t attributes) {
    if (HoldsWildcard(path)) return kDosFileNotFound;
    Registers r{0x4E00, 0, attributes, Near(path), 0, 0};
    return CallDos(r) ? r.ax : 0;
}

void DosHost::DisplayOutput(uint8_t character) {
    if (character == kEscape && escapeToScreen_) {
        // A console driver that reads escape sequences (ANSI.SYS) would take an archive's text
        // for commands, key assignments among them: on the screen ESC goes round it, through
        // the BIOS, which shows its glyph.
        asm volatile("int $0x10" : : "a"(uint16_t{0x0E00 | kEscape}), "b"(uint16_t{0}) : "memory");
        return;
    }
    Registers r{0x0200, 0, 0, character, 0, 0};
    CallDos(r);
}

int16_t DosHost::ReadKeyWithEcho() {
    // Redirected input read past its end waits for ever: once ended, it stays so.
    if (inputEnded_) return kDosEndOfInput;
    Registers r{0x0100, 0, 0, 0, 0, 0};
    CallDos(r);
    const auto key = static_cast<uint8_t>(r.ax);
    if (key == kCtrlZ) {
        inputEnded_ = true;
        return kDosEndOfInput;
    }
    return key;
}

void DosHost::Terminate(uint8_t returnCode) {
    Registers r{static_cast<uint16_t>(0x4C00 | returnCode), 0, 0, 0, 0, 0};
    CallDos(r);
    __builtin_unreachable();
}

}  // namespace zeb
