/*
 * Answers DOS calls from maps, vectors and counters in memory, so that a test can set up files,
 * keys and faults and then inspect what the calls left behind. Memory and file services first pass
 * through Enter, which counts the call and may end it with an injected error before anything else
 * changes. Calls that take a DOS path turn it into a key of files_ with Resolve; calls that take a
 * handle find their slot with Entry. A slot stores a path and a position, not the bytes, so reads
 * and writes look the file up in files_ again.
 */
#include "platform/fake/fake_dos.h"

#include <algorithm>
#include <cstring>

#include "platform/dos_path.h"

namespace zeb {

// One spare paragraph is allocated because rounding the start up to a 16-byte boundary can skip up
// to 15 bytes. A block at an address 8 past a boundary skips (16 - 8) % 16 = 8; the outer
// remainder makes an aligned block skip 0, not 16. The members must stay declared in this order,
// as each is built from the one before.
FakeDos::FakeDos(uint32_t arenaParagraphs)
    : arenaMemory_(new uint8_t[arenaParagraphs * kParagraphBytes + kParagraphBytes]),
      arenaStart_(
          arenaMemory_.get() +
          (kParagraphBytes - reinterpret_cast<uintptr_t>(arenaMemory_.get()) % kParagraphBytes) %
              kParagraphBytes),
      arena_(arenaStart_, arenaParagraphs) {
    SetCommandLine("");
    directories_.insert("/");
}

FakeDos::~FakeDos() = default;

// "a b" is stored as blank, a, blank, b, CR; empty words leave the CR alone. Refilling the vector
// can invalidate a pointer that CommandTail returned earlier.
void FakeDos::SetCommandLine(std::string_view words) {
    commandTail_.clear();
    if (!words.empty()) commandTail_.push_back(' ');
    commandTail_.insert(commandTail_.end(), words.begin(), words.end());
    commandTail_.push_back('\r');
}

// Replaces the bytes and attributes of a file already there but keeps its date and time. The
// parent directory is not registered, so creating a sibling later still needs AddDirectory.
void FakeDos::AddFile(const std::string& path, std::vector<uint8_t> bytes, uint16_t attributes) {
    File& file = files_[path];
    file.bytes = std::move(bytes);
    file.attributes = attributes;
}

void FakeDos::AddDirectory(const std::string& path) {
    directories_.insert(path);
}

// The pointer leads into the map: it stays good while other files come and go, but not once this
// file is deleted or renamed.
const FakeDos::File* FakeDos::FindFile(const std::string& path) const {
    const auto it = files_.find(path);
    return it == files_.end() ? nullptr : &it->second;
}

std::vector<std::string> FakeDos::FileNames() const {
    std::vector<std::string> names;
    for (const auto& [name, file] : files_) names.push_back(name);
    return names;
}

// Starts the new script at its first key; unread keys of the previous one are dropped.
void FakeDos::SetKeys(std::string_view keys) {
    keys_ = keys;
    nextKey_ = 0;
}

// UINT64_MAX, the initial value, means no limit, and WriteFile then leaves it uncounted.
void FakeDos::SetDiskFree(uint64_t bytes) {
    diskFree_ = bytes;
}

// Call numbers run from construction, not from this moment, so a fault for a call already made
// does not fire. Calls gives the number the next call will have.
void FakeDos::InjectFault(const Fault& fault) {
    faults_.push_back(fault);
}

int FakeDos::OpenHandleCount() const {
    return static_cast<int>(std::count_if(std::begin(handles_), std::end(handles_),
                                          [](const OpenFileEntry& e) { return e.inUse; }));
}

uint16_t FakeDos::Enter(Service service, int32_t* writeLimit) {
    // Counted before the faults are checked, so a call that fails by injection uses up its number
    // too.
    const uint32_t call = calls_[static_cast<int>(service)]++;
    for (const Fault& fault : faults_) {
        if (fault.service != service || fault.call != call) continue;
        if (fault.error != 0) return fault.error;
        // The search goes on after a write limit, so a later fault for the same call can still
        // fail it or replace the limit.
        if (writeLimit != nullptr) *writeLimit = fault.writeLimit;
    }
    return 0;
}

// `path` is written only on success. The result must be spelled as the paths given to AddFile,
// since lookups compare the strings exactly.
uint16_t FakeDos::Resolve(const char* dosPath, std::string& path) const {
    char host[512];
    const uint16_t error = DosPathToHost(dosPath, host, sizeof host);
    if (error != 0) return error;
    path = host;
    return 0;
}

// "a/b.txt" needs "a" and "/b.txt" needs "/". Only the direct parent is looked up; registering
// "a/b" does not register "a".
bool FakeDos::ParentExists(const std::string& path) const {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return true;  // the current directory
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    return directories_.count(parent) != 0;
}

// Valid handles are 5 to 19, the numbers below being the standard handles of DOS. A closed slot
// gives nullptr just as a number out of range does.
FakeDos::OpenFileEntry* FakeDos::Entry(DosHandle handle) {
    if (handle < kFirstHandle || handle >= kFirstHandle + kHandleCount) return nullptr;
    OpenFileEntry& entry = handles_[handle - kFirstHandle];
    return entry.inUse ? &entry : nullptr;
}

// Handles opened for writing or for both do not count, only those opened purely for reading.
bool FakeDos::IsRead(const std::string& path) const {
    return std::any_of(std::begin(handles_), std::end(handles_), [&](const OpenFileEntry& e) {
        return e.inUse && e.access == kDosAccessRead && e.path == path;
    });
}

// Takes the lowest free slot, so a closed handle's number is soon used again. With all 15 in use
// nothing changes and the error is returned.
DosResult FakeDos::AddHandle(const std::string& path, uint8_t access) {
    for (int i = 0; i < kHandleCount; ++i) {
        if (handles_[i].inUse) continue;
        handles_[i] = {true, path, 0, access};
        return {0, static_cast<uint16_t>(kFirstHandle + i)};
    }
    return {kDosTooManyOpenFiles, 0};
}

const uint8_t* FakeDos::CommandTail() {
    return tailCarried_ ? commandTail_.data() : nullptr;
}

uint16_t FakeDos::ResizeProgramBlock(uint16_t paragraphs) {
    if (const uint16_t error = Enter(Service::Resize)) return error;
    return arena_.ResizeProgramBlock(paragraphs);
}

DosAllocation FakeDos::AllocateMemory(uint16_t paragraphs) {
    if (const uint16_t error = Enter(Service::Allocate)) {
        // An injected failure still reports the true free space, capped at 16 bits as the arena
        // itself does, so that a caller can retry with a smaller size.
        return {error, nullptr,
                static_cast<uint16_t>(std::min<uint32_t>(arena_.FreeParagraphs(), 0xFFFF))};
    }
    return arena_.Allocate(paragraphs);
}

// The program's path is already a host name and skips Resolve. Without one the error differs from
// that of a missing file, which lets the caller tell the two apart.
DosResult FakeDos::OpenProgramFile() {
    if (const uint16_t error = Enter(Service::OpenProgram)) return {error, 0};
    if (!programFile_) return {kDosInvalidFunction, 0};
    if (files_.count(*programFile_) == 0) return {kDosFileNotFound, 0};
    return AddHandle(*programFile_, kDosAccessRead);
}

DosResult FakeDos::OpenFile(const char* dosPath, uint8_t access) {
    if (const uint16_t error = Enter(Service::Open)) return {error, 0};
    std::string path;
    if (const uint16_t error = Resolve(dosPath, path)) return {error, 0};
    if (directories_.count(path) != 0) return {kDosAccessDenied, 0};
    const auto it = files_.find(path);
    // A missing file in a known directory and a missing directory give different codes, as in DOS.
    if (it == files_.end()) return {ParentExists(path) ? kDosFileNotFound : kDosPathNotFound, 0};
    if (access != kDosAccessRead && (it->second.attributes & kDosAttrReadOnly)) {
        return {kDosAccessDenied, 0};
    }
    return AddHandle(path, access);
}

DosResult FakeDos::CreateFile(const char* dosPath, uint16_t attributes) {
    if (const uint16_t error = Enter(Service::Create)) return {error, 0};
    std::string path;
    if (const uint16_t error = Resolve(dosPath, path)) return {error, 0};
    if (!ParentExists(path)) return {kDosPathNotFound, 0};
    if (directories_.count(path) != 0) return {kDosAccessDenied, 0};
    const auto it = files_.find(path);
    if (it != files_.end() && ((it->second.attributes & kDosAttrReadOnly) || IsRead(path))) {
        return {kDosAccessDenied, 0};
    }
    // The handle is taken before the file is touched: with a full table the old contents survive.
    const DosResult result = AddHandle(path, kDosAccessReadWrite);
    if (result.error != 0) return result;
    File& file = files_[path];
    file.bytes.clear();
    file.attributes = attributes;
    return result;
}

DosResult FakeDos::CreateNewFile(const char* dosPath, uint16_t attributes) {
    if (const uint16_t error = Enter(Service::CreateNew)) return {error, 0};
    std::string path;
    if (const uint16_t error = Resolve(dosPath, path)) return {error, 0};
    if (!ParentExists(path)) return {kDosPathNotFound, 0};
    // Tested before existence, so a file that is being read reports access denied rather than file
    // exists.
    if (directories_.count(path) != 0 || IsRead(path)) return {kDosAccessDenied, 0};
    if (files_.count(path) != 0) return {kDosFileExists, 0};
    const DosResult result = AddHandle(path, kDosAccessReadWrite);
    if (result.error != 0) return result;
    files_[path].attributes = attributes;
    return result;
}

DosResult FakeDos::ReadFile(DosHandle handle, void* buffer, uint16_t count) {
    if (const uint16_t error = Enter(Service::Read)) return {error, 0};
    OpenFileEntry* entry = Entry(handle);
    if (entry == nullptr) return {kDosInvalidHandle, 0};
    if (entry->access == kDosAccessWrite) return {kDosAccessDenied, 0};
    const std::vector<uint8_t>& bytes = files_[entry->path].bytes;
    // At or past the end a read succeeds with 0 bytes, which is how DOS signals end of file.
    if (entry->position >= bytes.size()) return {0, 0};
    const auto n =
        static_cast<uint16_t>(std::min<std::size_t>(count, bytes.size() - entry->position));
    std::memcpy(buffer, bytes.data() + entry->position, n);
    entry->position += n;
    return {0, n};
}

DosResult FakeDos::WriteFile(DosHandle handle, const void* buffer, uint16_t count) {
    int32_t writeLimit = -1;
    if (const uint16_t error = Enter(Service::Write, &writeLimit)) return {error, 0};
    OpenFileEntry* entry = Entry(handle);
    if (entry == nullptr) return {kDosInvalidHandle, 0};
    if (entry->access == kDosAccessRead) return {kDosAccessDenied, 0};
    uint16_t n = count;
    // A negative limit means none. The smallest of count, limit and free space wins: 100 bytes
    // with a limit of 30 and 10 free store 10, and the short count comes back with error 0.
    if (writeLimit >= 0 && n > writeLimit) n = static_cast<uint16_t>(writeLimit);
    if (n > diskFree_) n = static_cast<uint16_t>(diskFree_);
    std::vector<uint8_t>& bytes = files_[entry->path].bytes;
    // A position beyond the end, reached by a seek, leaves a gap that resize fills with zeros.
    if (bytes.size() < entry->position + n) bytes.resize(entry->position + n);
    if (n > 0) std::memcpy(bytes.data() + entry->position, buffer, n);
    entry->position += n;
    // Overwriting existing bytes uses up free space as well, since the budget counts bytes
    // written, not file growth.
    if (diskFree_ != UINT64_MAX) diskFree_ -= n;
    return {0, n};
}

DosSeekResult FakeDos::MoveFilePointer(DosHandle handle, uint8_t origin, int32_t distance) {
    if (const uint16_t error = Enter(Service::Seek)) return {error, 0};
    OpenFileEntry* entry = Entry(handle);
    if (entry == nullptr) return {kDosInvalidHandle, 0};
    int64_t base = 0;
    int64_t offset = distance;
    // From the start the distance is unsigned, so -1 means 4294967295; from the other origins it
    // is signed. The sum is made in 64 bits so that a result outside 32 bits is refused, not
    // wrapped, and the old position stays.
    if (origin == kDosSeekFromStart) offset = static_cast<uint32_t>(distance);
    if (origin == kDosSeekFromCurrent) base = entry->position;
    if (origin == kDosSeekFromEnd) base = static_cast<int64_t>(files_[entry->path].bytes.size());
    if (origin > kDosSeekFromEnd) return {kDosInvalidFunction, 0};
    const int64_t target = base + offset;
    if (target < 0 || target > static_cast<int64_t>(UINT32_MAX)) return {kDosInvalidFunction, 0};
    entry->position = static_cast<uint32_t>(target);
    return {0, entry->position};
}

// Every byte is in the file as it is written: a commit has nothing to do but fail on request.
uint16_t FakeDos::CommitFile(DosHandle handle) {
    if (const uint16_t error = Enter(Service::Commit)) return error;
    return Entry(handle) == nullptr ? kDosInvalidHandle : 0;
}

// An injected error leaves the slot in use, which OpenHandleCount then shows. Closing the same
// handle twice gives an invalid handle error.
uint16_t FakeDos::CloseFile(DosHandle handle) {
    if (const uint16_t error = Enter(Service::Close)) return error;
    OpenFileEntry* entry = Entry(handle);
    if (entry == nullptr) return kDosInvalidHandle;
    entry->inUse = false;
    return 0;
}

uint16_t FakeDos::DeleteFile(const char* dosPath) {
    if (const uint16_t error = Enter(Service::Delete)) return error;
    std::string path;
    if (const uint16_t error = Resolve(dosPath, path)) return error;
    const auto it = files_.find(path);
    if (it == files_.end()) return ParentExists(path) ? kDosFileNotFound : kDosPathNotFound;
    if (it->second.attributes & kDosAttrReadOnly) return kDosAccessDenied;
    files_.erase(it);
    return 0;
}

uint16_t FakeDos::DiscardFile(DosHandle handle, const char* dosPath) {
    if (const uint16_t error = Enter(Service::Discard)) return error;
    OpenFileEntry* entry = Entry(handle);
    if (entry == nullptr) return kDosInvalidHandle;
    // The handle is released first, so it is gone even when the deletion below fails.
    entry->inUse = false;
    std::string path;
    if (const uint16_t error = Resolve(dosPath, path)) return error;
    const auto it = files_.find(path);
    if (it == files_.end()) return ParentExists(path) ? kDosFileNotFound : kDosPathNotFound;
    if (it->second.attributes & kDosAttrReadOnly) return kDosAccessDenied;
    files_.erase(it);
    return 0;
}

uint16_t FakeDos::RenameFile(const char* dosFrom, const char* dosTo) {
    if (const uint16_t error = Enter(Service::Rename)) return error;
    std::string from;
    std::string to;
    if (const uint16_t error = Resolve(dosFrom, from)) return error;
    if (const uint16_t error = Resolve(dosTo, to)) return error;
    const auto source = files_.find(from);
    if (source == files_.end()) return ParentExists(from) ? kDosFileNotFound : kDosPathNotFound;
    if (!ParentExists(to)) return kDosPathNotFound;
    if (directories_.count(to) != 0 || IsRead(to)) return kDosAccessDenied;
    const auto target = files_.find(to);
    if (target != files_.end() && (target->second.attributes & kDosAttrReadOnly))
        return kDosAccessDenied;
    // All checks are done by now, so a refused rename changes nothing. Taking the file out before
    // storing it under the new name also keeps it when both names are equal.
    File moved = std::move(source->second);
    files_.erase(source);
    files_[to] = std::move(moved);
    // Slots find their file by path, so open handles must follow it to the new name.
    for (OpenFileEntry& entry : handles_) {
        if (entry.inUse && entry.path == from) entry.path = to;
    }
    return 0;
}

uint16_t FakeDos::SetFileDateTime(DosHandle handle, uint16_t time, uint16_t date) {
    if (const uint16_t error = Enter(Service::SetDateTime)) return error;
    OpenFileEntry* entry = Entry(handle);
    if (entry == nullptr) return kDosInvalidHandle;
    File& file = files_[entry->path];
    file.time = time;
    file.date = date;
    return 0;
}

uint8_t* FakeDos::GetDiskTransferAddress() {
    return transferArea_;
}

void FakeDos::SetDiskTransferAddress(uint8_t* area) {
    transferArea_ = area;
}

uint16_t FakeDos::FindFirstFile(const char* dosPath, uint16_t attributes) {
    if (const uint16_t error = Enter(Service::FindFirst)) return error;
    std::string path;
    if (const uint16_t error = Resolve(dosPath, path)) return error;
    const auto it = files_.find(path);
    if (it == files_.end()) return ParentExists(path) ? kDosFileNotFound : kDosPathNotFound;
    const uint16_t special = it->second.attributes & (kDosAttrHidden | kDosAttrSystem);
    // Each hidden or system bit of the file must be asked for: a file with both is not found by a
    // search for hidden alone. The name is matched literally, without wildcards.
    if ((special & ~attributes) != 0) return kDosNoMoreFiles;
    // Fill the area as DOS does, so that a wrong transfer address would show as damage.
    std::memset(transferArea_, 0, kDosFindAreaSize);
    // Byte 21 is where DOS puts the attribute of the file found.
    transferArea_[21] = static_cast<uint8_t>(it->second.attributes);
    return 0;
}

void FakeDos::DisplayOutput(uint8_t character) {
    console_.push_back(static_cast<char>(character));
}

int16_t FakeDos::ReadKeyWithEcho() {
    if (nextKey_ >= keys_.size()) return kDosEndOfInput;
    // The cast keeps characters above 127 positive, so that none comes back as a negative number.
    const auto key = static_cast<uint8_t>(keys_[nextKey_++]);
    DisplayOutput(key);
    return key;
}

// Only records the code and returns, so the caller goes on running; a later call overwrites it.
void FakeDos::Terminate(uint8_t returnCode) {
    terminatedWith_ = returnCode;
}

}  // namespace zeb
