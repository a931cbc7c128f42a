// Reading the archive one record at a time: message records are shown, member headers read and
// validated, and after a damaged header the archive is searched for the next valid one.
#pragma once

#include <cstdint>

namespace zeb {

// Expects the archive to stand at the start of a record. Returns 1 when the current header
// holds a member (methods 1 to 10), the archive then standing at its packed data; 0 when the
// walk must end: the end-of-archive header, the end of the file, or a read error reported.
uint8_t ReadNextHeader();

// The archive file's current position.
uint32_t TellArchive();
// Moves the archive to `position` from its start; on a DOS error reports it and gives 0.
uint8_t SeekArchive(uint32_t position);

// 1 when the current header is valid, else 0.
uint8_t ValidateHeader();

// Marker 0, method 0xFF and 0xFF in every other byte: bytes that a short read leaves untouched
// then fail validation.
void ResetHeader();

}  // namespace zeb
