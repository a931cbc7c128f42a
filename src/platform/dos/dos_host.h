// The DOS services on DOS itself: every call is the `int 21h` function of its name.
//
// The program runs in real mode on a 386 or later, built as a small-model MZ program: the code in
// a segment of its own, and the data, the stack and every memory block DOS gives it inside one
// 64 KiB window that DS, ES and SS all address. A pointer is a near offset into that window.
//
//   window offset 0        16 bytes left unused, so that no object has the address 0
//                 16       constant and initialised data, then zeroed data
//                 ...      the stack, then the end of the program's own block
//                 ...      the blocks of function 48h, each behind its memory control block,
//                          up to 64 KiB
//
// The program's block is resized to its real end, and function 48h is asked for blocks only
// where they fit below the window's end; a block DOS places elsewhere is given back and refused.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace zeb {

// The paragraph where the data window begins, and the program segment prefix's, as the start-up
// code found them.
extern "C" uint16_t gDosDataSegment;
extern "C" uint16_t gDosPrefixSegment;

// The program, which the start-up code calls once the data window is set up.
extern "C" [[noreturn]] void ZebDosMain();

class DosHost final : public Dos {
  public:
    // Copies the command tail out of the program segment prefix, points the disk transfer area
    // into the window and takes the break key.
    DosHost();
    DosHost(const DosHost&) = delete;
    DosHost& operator=(const DosHost&) = delete;
    ~DosHost() = default;

    const uint8_t* CommandTail() override;
    uint16_t ResizeProgramBlock(uint16_t paragraphs) override;
    DosAllocation AllocateMemory(uint16_t paragraphs) override;
    DosResult OpenProgramFile() override;
    DosResult OpenFile(const char* path, uint8_t access) override;
    DosResult CreateFile(const char* path, uint16_t attributes) override;
    DosResult CreateNewFile(const char* path, uint16_t attributes) override;
    DosResult ReadFile(DosHandle handle, void* buffer, uint16_t count) override;
    DosResult WriteFile(DosHandle handle, const void* buffer, uint16_t count) override;
    DosSeekResult MoveFilePointer(DosHandle handle, uint8_t origin, int32_t distance) override;
    uint16_t CommitFile(DosHandle handle) override;
    uint16_t CloseFile(DosHandle handle) override;
    uint16_t DeleteFile(const char* path) override;
    uint16_t DiscardFile(DosHandle handle, const char* path) override;
    uint16_t RenameFile(const char* from, const char* to) override;
    uint16_t SetFileDateTime(DosHandle handle, uint16_t time, uint16_t date) override;
    uint8_t* GetDiskTransferAddress() override;
    void SetDiskTransferAddress(uint8_t* area) override;
    uint16_t FindFirstFile(const char* path, uint16_t attributes) override;
    void DisplayOutput(uint8_t character) override;
    int16_t ReadKeyWithEcho() override;
    [[noreturn]] void Terminate(uint8_t returnCode) override;

  private:
    uint8_t commandTail_[128];
    uint8_t defaultTransferArea_[128];
    uint16_t nextBlockSegment_;  // where the next block of 48h lies: the first free paragraph
    bool inputEnded_;            // Ctrl-Z was read: the end of redirected input
    bool escapeToScreen_;        // standard output is the screen, and ESC goes to it by the BIOS
};

}  // namespace zeb
