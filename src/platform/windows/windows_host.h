// The DOS services on Windows, through the wide-character calls of kernel32 alone.
//
// One instance per process: the arena of conventional memory, the console buffer and the table
// of open files are static, so that nothing is taken from the heap and the console's control
// handler, which Windows runs on a thread of its own, can reach the files being made.
#pragma once

#include <cstdint>

#include "platform/dos.h"
#include "platform/paragraph_arena.h"

namespace zeb::windows {

class WindowsDos final : public Dos {
  public:
    // Takes the command line, the standard handles and the arena (`arenaParagraphs`, at most
    // 640 KiB) once, at start, and installs the control handler.
    explicit WindowsDos(uint32_t arenaParagraphs);
    WindowsDos(const WindowsDos&) = delete;
    WindowsDos& operator=(const WindowsDos&) = delete;
    ~WindowsDos() = default;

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

    // DOS's default FILES=20: handles 0 to 4 are the standard devices, files get 5 to 19.
    static constexpr DosHandle kFirstFileHandle = 5;
    static constexpr int kHandleTableSize = 20;
    static constexpr int kFileHandleCount = kHandleTableSize - kFirstFileHandle;

  private:
    ParagraphArena arena_;
    uint8_t commandTail_[128];
    bool tailCarriesArguments_;
    uint8_t defaultTransferArea_[128] = {};
    uint8_t* transferArea_ = defaultTransferArea_;
};

// Runs the constructors of the objects whose first value is worked out when the program starts
// (the CRC's choice of instructions among them), which a C library would have run.
void RunConstructors();

}  // namespace zeb::windows
