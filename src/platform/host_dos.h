// The DOS services on a POSIX host.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace zeb {

class HostDos final : public Dos {
public:
    // Takes the command line and the arena of conventional memory once, at start. The arena has
    // `arenaParagraphs` paragraphs, at most 640 KiB; only tests ask for less.
    HostDos(int argc, char** argv, uint32_t arenaParagraphs);
    HostDos(const HostDos&) = delete;
    HostDos& operator=(const HostDos&) = delete;
    ~HostDos();

    const uint8_t* CommandTail() override;
    uint16_t ResizeProgramBlock(uint16_t paragraphs) override;
    DosAllocation AllocateMemory(uint16_t paragraphs) override;
    DosResult OpenFile(const char* path, uint8_t access) override;
    DosResult CreateFile(const char* path, uint16_t attributes) override;
    DosResult ReadFile(DosHandle handle, void* buffer, uint16_t count) override;
    DosResult WriteFile(DosHandle handle, const void* buffer, uint16_t count) override;
    DosSeekResult MoveFilePointer(DosHandle handle, uint8_t origin, int32_t distance) override;
    uint16_t CloseFile(DosHandle handle) override;
    uint16_t DeleteFile(const char* path) override;
    uint16_t SetFileDateTime(DosHandle handle, uint16_t time, uint16_t date) override;
    uint8_t* GetDiskTransferAddress() override;
    void SetDiskTransferAddress(uint8_t* area) override;
    uint16_t FindFirstFile(const char* path, uint16_t attributes) override;
    void DisplayOutput(uint8_t character) override;
    int16_t ReadKeyWithEcho() override;
    void Terminate(uint8_t returnCode) override;
};

}  // namespace zeb
