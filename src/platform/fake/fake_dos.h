// The test double of the DOS services: an in-memory file system, a console that records every
// character, keys from a script, a small memory arena on request, and faults injected into any
// call of any service.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/paragraph_arena.h"

namespace zeb {

class FakeDos final : public Dos {
  public:
    enum class Service {
        Resize,
        Allocate,
        OpenProgram,
        Open,
        Create,
        Read,
        Write,
        Seek,
        Close,
        Delete,
        SetDateTime,
        FindFirst,
        CreateNew,
        Rename,
        Discard,
        Commit,
        Count,
    };

    // A fault on call number `call` (counted from 0) of `service`: it fails with `error`, or,
    // for a write with `error` 0, stores at most `writeLimit` bytes and reports that count.
    struct Fault {
        Service service;
        uint32_t call;
        uint16_t error;
        int32_t writeLimit = -1;
    };

    struct File {
        std::vector<uint8_t> bytes;
        uint16_t attributes = 0;
        uint16_t date = 0;
        uint16_t time = 0;
    };

    explicit FakeDos(uint32_t arenaParagraphs = kConventionalParagraphs);
    FakeDos(const FakeDos&) = delete;
    FakeDos& operator=(const FakeDos&) = delete;
    ~FakeDos();

    // The words after the program name; stored as DOS does, behind a blank and before a CR.
    void SetCommandLine(std::string_view words);
    // The host's arguments held a first word that no command tail can carry.
    void SetUncarriedCommandLine() { tailCarried_ = false; }
    // Paths use "/" and no drive, as the files are reached after the drive is removed.
    void AddFile(const std::string& path, std::vector<uint8_t> bytes, uint16_t attributes = 0);
    void AddDirectory(const std::string& path);
    // The file the program was started from, as the host names it; until it is set the host
    // cannot tell, and the program looks for itself under its recorded name.
    void SetProgramFile(const std::string& path) { programFile_ = path; }
    const File* FindFile(const std::string& path) const;
    std::vector<std::string> FileNames() const;
    // Keys that 01h returns, one per call; end of input after the last.
    void SetKeys(std::string_view keys);
    // At most this many bytes more can be written to all files together.
    void SetDiskFree(uint64_t bytes);
    void InjectFault(const Fault& fault);

    const std::string& Console() const { return console_; }
    uint32_t Calls(Service service) const { return calls_[static_cast<int>(service)]; }
    int OpenHandleCount() const;
    std::optional<uint8_t> TerminatedWith() const { return terminatedWith_; }
    uint8_t* DefaultTransferArea() { return defaultTransferArea_; }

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
    void Terminate(uint8_t returnCode) override;

  private:
    struct OpenFileEntry {
        bool inUse = false;
        std::string path;
        uint32_t position = 0;
        uint8_t access = 0;
    };
    static constexpr DosHandle kFirstHandle = 5;
    static constexpr int kHandleCount = 15;

    // Counts the call; returns the error of a fault injected there, or 0.
    uint16_t Enter(Service service, int32_t* writeLimit = nullptr);
    uint16_t Resolve(const char* dosPath, std::string& path) const;
    bool ParentExists(const std::string& path) const;
    OpenFileEntry* Entry(DosHandle handle);
    // True when a handle reads the file at `path`: no member's file may take its place.
    bool IsRead(const std::string& path) const;
    DosResult AddHandle(const std::string& path, uint8_t access);

    std::unique_ptr<uint8_t[]> arenaMemory_;
    uint8_t* arenaStart_;
    ParagraphArena arena_;
    std::vector<uint8_t> commandTail_;
    bool tailCarried_ = true;
    std::map<std::string, File> files_;
    std::optional<std::string> programFile_;
    std::set<std::string> directories_;
    OpenFileEntry handles_[kHandleCount];
    std::string keys_;
    std::size_t nextKey_ = 0;
    std::string console_;
    std::vector<Fault> faults_;
    uint32_t calls_[static_cast<int>(Service::Count)] = {};
    uint64_t diskFree_ = UINT64_MAX;
    uint8_t defaultTransferArea_[128] = {};
    uint8_t* transferArea_ = defaultTransferArea_;
    std::optional<uint8_t> terminatedWith_;
};

}  // namespace zeb
