// The DOS services the self-extractor uses, behind one interface.
//
// Every subsystem reaches the operating system through a `Dos` and nothing else; only the hosts,
// each in a folder of its own below this one, include host headers: `HostDos` in posix/ provides
// the services on a POSIX host, `FakeDos` in fake/ is the in-memory test double with fault
// injection. The pieces beside this header are shared by the hosts and include none.
#pragma once

#include <cstdint>

namespace zeb {

using DosHandle = uint16_t;

// DOS error codes that the program tells apart.
inline constexpr uint16_t kDosInvalidFunction = 1;
inline constexpr uint16_t kDosFileNotFound = 2;
inline constexpr uint16_t kDosPathNotFound = 3;
inline constexpr uint16_t kDosTooManyOpenFiles = 4;
inline constexpr uint16_t kDosAccessDenied = 5;
inline constexpr uint16_t kDosInvalidHandle = 6;
inline constexpr uint16_t kDosInvalidDrive = 15;
inline constexpr uint16_t kDosNoMoreFiles = 18;
inline constexpr uint16_t kDosFileExists = 80;
inline constexpr uint16_t kDosGeneralFailure = 31;  // anything the host cannot name better
inline constexpr uint16_t kDosNotEnoughMemory = 8;
inline constexpr uint16_t kDosDiskFull = 39;  // DOS 4: insufficient disk space

// Access codes of function 3Dh.
inline constexpr uint8_t kDosAccessRead = 0;
inline constexpr uint8_t kDosAccessWrite = 1;
inline constexpr uint8_t kDosAccessReadWrite = 2;

// Origins of function 42h.
inline constexpr uint8_t kDosSeekFromStart = 0;
inline constexpr uint8_t kDosSeekFromCurrent = 1;
inline constexpr uint8_t kDosSeekFromEnd = 2;

// Attribute bits of a directory entry (3Ch, 4Eh).
inline constexpr uint16_t kDosAttrReadOnly = 0x01;
inline constexpr uint16_t kDosAttrHidden = 0x02;
inline constexpr uint16_t kDosAttrSystem = 0x04;

// Size of the disk transfer area that function 4Eh fills.
inline constexpr uint16_t kDosFindAreaSize = 43;

// What 01h returns once standard input has no more keys.
inline constexpr int16_t kDosEndOfInput = -1;

// What a DOS call leaves behind: the carry flag as `error` (0 = success) and AX as `value`.
struct DosResult {
    uint16_t error;
    uint16_t value;
};

struct DosSeekResult {
    uint16_t error;
    uint32_t position;  // the new position from the start of the file
};

struct DosAllocation {
    uint16_t error;
    uint8_t* block;    // on success: the block, paragraph aligned
    uint16_t largest;  // on failure: the largest free block, in paragraphs
};

class Dos {
  public:
    // Program segment prefix: the command tail as DOS stores it at offset 81h, the characters
    // after the program name, ended by a carriage return (13). Null when the host's arguments
    // say what no command tail can: a first word with a blank or control byte inside it.
    virtual const uint8_t* CommandTail() = 0;

    // 4Ah: resize the program's own memory block to `paragraphs`. Returns a DOS error code.
    virtual uint16_t ResizeProgramBlock(uint16_t paragraphs) = 0;
    // 48h: allocate `paragraphs` of 16 bytes. A refusal reports the largest free block.
    virtual DosAllocation AllocateMemory(uint16_t paragraphs) = 0;

    // The program's own file, opened for reading: the file the program was started from, as
    // DOS 3 and later name it behind the environment. `error` is kDosInvalidFunction when the
    // host cannot tell which file that is.
    virtual DosResult OpenProgramFile() = 0;
    // 3Dh: open an existing file. `value` is the handle.
    virtual DosResult OpenFile(const char* path, uint8_t access) = 0;
    // A file that a handle holds open for reading (the program's own file above all, also when
    // another name or a hard link reaches it) is never cut, replaced or made anew by 3Ch, 5Bh
    // or 56h: each gives access denied for it, so that a renamed self-extractor never writes a
    // member over itself. Hosts compare the files themselves (device and inode, or the file
    // identity the host keeps), not their names.
    //
    // 3Ch: create a file, or cut an existing one to length 0. `value` is the handle.
    virtual DosResult CreateFile(const char* path, uint16_t attributes) = 0;
    // 5Bh: create a file whose name is not taken yet; kDosFileExists when a file has it (a
    // directory of the name, or a file being read, is access denied). `value` is the handle.
    virtual DosResult CreateNewFile(const char* path, uint16_t attributes) = 0;
    // 3Fh: read up to `count` bytes. `value` is the count read, 0 at the end of the file. The
    // file pointer never passes 4 GiB - 1: a larger file ends there, and what lies beyond is
    // never read (a position that wrapped would read the file's start as if it came next).
    virtual DosResult ReadFile(DosHandle handle, void* buffer, uint16_t count) = 0;
    // 40h: write `count` bytes. `value` is the count written; less than asked on a full disk.
    virtual DosResult WriteFile(DosHandle handle, const void* buffer, uint16_t count) = 0;
    // 42h: move the file pointer. A position past the end is accepted. From the start the
    // distance is the 32-bit position itself, unsigned as DOS takes CX:DX, so every position
    // up to 4 GiB is reached; from the current position or the end it is signed.
    virtual DosSeekResult MoveFilePointer(DosHandle handle, uint8_t origin, int32_t distance) = 0;
    // 68h: commit the file: every byte written through the handle reaches the file (the
    // host's own cache at least), so that a refusal shows here and not only when the file is
    // stamped or closed. Returns a DOS error code; kDosDiskFull when the bytes found no room.
    virtual uint16_t CommitFile(DosHandle handle) = 0;
    // 3Eh: close a handle. Returns a DOS error code.
    virtual uint16_t CloseFile(DosHandle handle) = 0;
    // 41h: delete a file by path. Returns a DOS error code.
    virtual uint16_t DeleteFile(const char* path) = 0;
    // 3Eh and 41h as one step: close the handle, then delete its file by `path`, with no moment
    // between them at which an interruption leaves the file behind. Only the handle's own file
    // goes: where another program may have put a file of its own at `path` since the handle's
    // file was made there (a second run that replaced it after "yes"), the host compares the
    // two (device and inode, or deletes through the handle) and leaves that file alone; so does
    // the removal of an interrupted run's files. No other run's 56h may put its file at `path`
    // between the check and the delete (the POSIX host locks the directory for both). Returns a
    // DOS error code; 0 also when `path` no longer names the handle's file.
    virtual uint16_t DiscardFile(DosHandle handle, const char* path) = 0;
    // 56h: give the file `from` the name `to`, in the same directory. A plain, writable file at
    // `to` is replaced in the same step (where DOS refuses, 41h on `to` comes first); anything
    // else there is access denied. Returns a DOS error code.
    virtual uint16_t RenameFile(const char* from, const char* to) = 0;
    // 57h/01h: set the file's date and time from the DOS words. Returns a DOS error code.
    virtual uint16_t SetFileDateTime(DosHandle handle, uint16_t time, uint16_t date) = 0;

    // 2Fh and 1Ah: the disk transfer address, which 4Eh fills.
    virtual uint8_t* GetDiskTransferAddress() = 0;
    virtual void SetDiskTransferAddress(uint8_t* area) = 0;
    // 4Eh: find the first entry matching `path` whose attributes fit `attributes` (normal files
    // always match). Fills the disk transfer area. Returns a DOS error code; 0 when found.
    virtual uint16_t FindFirstFile(const char* path, uint16_t attributes) = 0;

    // 02h: display one character on standard output.
    virtual void DisplayOutput(uint8_t character) = 0;
    // 01h: wait for one key from standard input and echo it. kDosEndOfInput once input ended.
    virtual int16_t ReadKeyWithEcho() = 0;

    // 4Ch: end the process with the return code. On the host it does not return.
    virtual void Terminate(uint8_t returnCode) = 0;

  protected:
    ~Dos() = default;
};

}  // namespace zeb
