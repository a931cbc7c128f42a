// Placeholder until the host layer lands.
#include "platform/host_dos.h"

namespace zeb {
HostDos::HostDos(int, char**, uint32_t) {}
HostDos::~HostDos() = default;
// A lone CR is an empty command tail, so the program sees no arguments.
static const uint8_t kEmptyTail[] = {'\r'};
const uint8_t* HostDos::CommandTail() { return kEmptyTail; }
// The numbers returned here are DOS error codes: 2 file not found, 6 invalid handle, 8 not enough
// memory.
uint16_t HostDos::ResizeProgramBlock(uint16_t) { return 8; }
// A largest block of 0 tells the caller that no smaller request would succeed.
DosAllocation HostDos::AllocateMemory(uint16_t) { return {8, nullptr, 0}; }
DosResult HostDos::OpenFile(const char*, uint8_t) { return {2, 0}; }
DosResult HostDos::CreateFile(const char*, uint16_t) { return {2, 0}; }
// No open or create succeeds here, so no handle can be valid.
DosResult HostDos::ReadFile(DosHandle, void*, uint16_t) { return {6, 0}; }
DosResult HostDos::WriteFile(DosHandle, const void*, uint16_t) { return {6, 0}; }
DosSeekResult HostDos::MoveFilePointer(DosHandle, uint8_t, int32_t) { return {6, 0}; }
uint16_t HostDos::CloseFile(DosHandle) { return 6; }
uint16_t HostDos::DeleteFile(const char*) { return 2; }
uint16_t HostDos::SetFileDateTime(DosHandle, uint16_t, uint16_t) { return 6; }
uint8_t* HostDos::GetDiskTransferAddress() { return nullptr; }
void HostDos::SetDiskTransferAddress(uint8_t*) {}
uint16_t HostDos::FindFirstFile(const char*, uint16_t) { return 2; }
void HostDos::DisplayOutput(uint8_t) {}
// Negative, so it cannot be taken for a character.
int16_t HostDos::ReadKeyWithEcho() { return -1; }
void HostDos::Terminate(uint8_t) {}
}  // namespace zeb
