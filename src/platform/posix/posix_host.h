// The DOS services on a POSIX host.
//
// One instance per process at a time: the arena of conventional memory, the console buffer and
// the record of files being created (which the interrupt handler removes) are static, so that
// nothing is taken from the heap and the handler can reach them.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/dos.h"
#include "platform/paragraph_arena.h"

namespace zeb {

// The DOS error code for a host error met while a file's name is made. A name the host's file
// system refuses is that one file's failure, like a missing directory, not a disk error.
uint16_t MapCreateError(int hostError);

// For tests only: called inside every step during which an interruption is held back, so that
// a test can raise a signal at exactly that point. Null in the program.
extern void (*gCriticalStepProbe)();

// Gives every closed standard handle (0, 1, 2) a pipe end whose other end is closed at once, so
// that no file opened later takes its number: as input it reads as its end, as output it takes
// nothing. Returns which handles were closed, bit N for handle N. Called before anything is
// opened.
uint8_t GiveClosedStandardHandlesStandIns();

// The host calls that put a file's bytes on disk, each as its POSIX namesake: -1 with errno set
// on failure. `reserve` allocates space for bytes to come without changing the file's size.
// Tests stand a disk of limited size in for them.
struct HostDiskCalls {
    int64_t (*write)(int fd, const void* bytes, uint32_t count, uint64_t position);
    int (*reserve)(int fd, uint64_t position, uint32_t length);
    int (*truncate)(int fd, uint64_t length);
};

// The services behind the `Dos` interface. The class is final, so that calls on a HostDos
// itself bind without the virtual table.
class HostDos final : public Dos {
  public:
    // Takes the command line and the arena of conventional memory once, at start. The arena has
    // `arenaParagraphs` paragraphs, at most 640 KiB; only tests ask for less. `programFile`, a
    // host path, stands for the program's own file when given; otherwise the host's own
    // knowledge of it is used. `diskCalls`, given by tests only, replace the host's calls that
    // write files. `standingAnswer`, when not 0, is the key every wait for a key gets at once,
    // as if typed, without reading standard input.
    HostDos(int argc, char** argv, uint32_t arenaParagraphs, const char* programFile = nullptr,
            const HostDiskCalls* diskCalls = nullptr, uint8_t standingAnswer = 0);
    HostDos(const HostDos&) = delete;
    HostDos& operator=(const HostDos&) = delete;
    ~HostDos();

    const uint8_t* CommandTail() override;
    uint16_t ResizeProgramBlock(uint16_t paragraphs) override;
    DosAllocation AllocateMemory(uint16_t paragraphs) override;
    DosResult OpenProgramFile() override;
    DosResult OpenFile(const char* path, uint8_t access) override;
    DosResult CreateFile(const char* path, uint16_t attributes) override;
    DosResult CreateNewFile(const char* path, uint16_t attributes) override;
    uint16_t RenameFile(const char* from, const char* to) override;
    uint16_t DiscardFile(DosHandle handle, const char* path) override;
    DosResult ReadFile(DosHandle handle, void* buffer, uint16_t count) override;
    DosResult WriteFile(DosHandle handle, const void* buffer, uint16_t count) override;
    DosSeekResult MoveFilePointer(DosHandle handle, uint8_t origin, int32_t distance) override;
    uint16_t CommitFile(DosHandle handle) override;
    uint16_t CloseFile(DosHandle handle) override;
    uint16_t DeleteFile(const char* path) override;
    uint16_t SetFileDateTime(DosHandle handle, uint16_t time, uint16_t date) override;
    uint8_t* GetDiskTransferAddress() override;
    void SetDiskTransferAddress(uint8_t* area) override;
    uint16_t FindFirstFile(const char* path, uint16_t attributes) override;
    void DisplayOutput(uint8_t character) override;
    int16_t ReadKeyWithEcho() override;
    [[noreturn]] void Terminate(uint8_t returnCode) override;

    // DOS's default FILES=20: handles 0 to 4 are the standard devices, files get 5 to 19.
    static constexpr DosHandle kFirstFileHandle = 5;
    static constexpr int kHandleTableSize = 20;
    static constexpr int kFileHandleCount = kHandleTableSize - kFirstFileHandle;
    // Writes to a file made anew are gathered into blocks of this size from its second block
    // on. Before, they go straight through: giving back the space reserved past a file's end
    // costs about a millisecond where the file system passes freed space on to the device,
    // more than gathering saves on a file of a few blocks.
    static constexpr uint32_t kWriteBlockBytes = 1u << 20;
    static constexpr uint32_t kGatherFrom = kWriteBlockBytes;

  private:
    // Reads below kSmallRead bytes are served from a read-ahead of kReadAheadBytes, so that the
    // header scan's one-byte reads, and the data of small members between their headers, cost
    // a host call only once per block.
    static constexpr uint16_t kSmallRead = 4096;
    static constexpr uint16_t kReadAheadBytes = 4096;

    struct OpenFileEntry {
        int fd = -1;  // -1: the handle is free
        uint8_t access = 0;
        uint32_t position = 0;    // the DOS file pointer; the host offset is not used
        uint64_t aheadStart = 0;  // file position of ahead[0]
        uint16_t aheadCount = 0;  // valid bytes in ahead; 0 when nothing is held
        // A file this run made anew and no other handle was opened since: writing it cannot
        // change what another handle holds ahead.
        bool unshared = false;
        // Writes go straight to the file: space for a block could not be reserved.
        bool direct = false;
        // Gathered bytes the host refused when they went out: the DOS error code, which every
        // later write and commit give; 0 while none was refused.
        uint16_t lost = 0;
        uint64_t reservedEnd = 0;  // the end of the space reserved past the writes; 0: none
        // A file opened for reading (the program's own, above all): its device and inode, so
        // that no member's file is made or put in its place while it is read.
        bool read = false;
        uint64_t device = 0;
        uint64_t inode = 0;
        uint8_t ahead[kReadAheadBytes];
    };

    OpenFileEntry* Entry(DosHandle handle);
    int FreeSlot() const;
    // `info` is the file's own, from fstat.
    DosResult Adopt(int slot, int fd, uint8_t access, const struct stat& info);
    // True when the entry `info` describes is a file some handle reads.
    bool IsRead(const struct stat& info) const;
    // A file just made at `path` becomes the handle of `slot`, recorded for the interrupt.
    void AdoptCreated(int slot, int fd, const char* path, bool made);
    void DropReadAhead();
    DosResult ReadSmall(OpenFileEntry& entry, uint8_t* buffer, uint16_t count);
    DosResult WriteDirect(OpenFileEntry& entry, const uint8_t* bytes, uint16_t count);
    DosResult WriteGathered(int slot, const uint8_t* bytes, uint16_t count);
    bool ReserveBlock(OpenFileEntry& entry);
    // Writes out what the block holds. False when the host refused it; errno tells why.
    bool FlushBlock();
    // Writes out the block when `slot` owns it.
    bool FlushBlockOf(int slot) { return slot != blockOwner_ || FlushBlock(); }
    // The block written out and the space reserved past the file's end given back, so that
    // the file is exactly as long as its bytes.
    void Settle(int slot);

    ParagraphArena arena_;
    const char* programFile_;
    uint8_t standingAnswer_;
    uint8_t commandTail_[128];
    bool tailCarriesArguments_ = true;
    uint8_t defaultTransferArea_[128] = {};
    uint8_t* transferArea_ = defaultTransferArea_;
    OpenFileEntry files_[kFileHandleCount];
    const HostDiskCalls& disk_;
    uint64_t fileSizeLimit_;   // the largest file the host lets this process write
    int blockOwner_ = -1;      // the slot whose bytes the write block holds; -1: none
    uint64_t blockStart_ = 0;  // the file position of the block's first byte
    uint32_t blockFill_ = 0;
};

}  // namespace zeb
