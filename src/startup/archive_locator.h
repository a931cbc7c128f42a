// Where the program finds its archive: a 17-byte record inside its own image, filled in by the
// tool that joins an archive to the program.
//
//   offset 0, 4 bytes little-endian: position of the archive's first record in the own file
//   offset 4, 13 bytes: the own file name, at most 12 characters, NUL-terminated
#pragma once

#include <cstdint>

namespace zeb {

inline constexpr uint16_t kArchiveLocatorSize = 17;
inline constexpr uint16_t kOwnNameSize = 13;

struct ArchiveLocator {
    uint32_t archiveOffset;
    char ownName[kOwnNameSize];  // always NUL-terminated
};

// The record as the shipped program carries it: offset 6,744 and "ZEB.EXE", NUL-padded.
inline constexpr uint8_t kShippedArchiveLocator[kArchiveLocatorSize] = {
    0x58, 0x1A, 0x00, 0x00, 'Z', 'E', 'B', '.', 'E', 'X', 'E', 0, 0, 0, 0, 0, 0};

// Reads the record from the program image as it stands at run time.
ArchiveLocator ReadArchiveLocator();

}  // namespace zeb
