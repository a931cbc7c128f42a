#include "startup/archive_locator.h"

namespace zeb {

// The joining tool rewrites these bytes in the executable file, so they are read through a
// volatile object: the compiler must not fold the shipped values into the code.
extern const volatile uint8_t kArchiveLocatorRecord[kArchiveLocatorSize];
[[gnu::used]] const volatile uint8_t kArchiveLocatorRecord[kArchiveLocatorSize] = {
    0x58, 0x1A, 0x00, 0x00, 'Z', 'E', 'B', '.', 'E', 'X', 'E', 0, 0, 0, 0, 0, 0};

ArchiveLocator ReadArchiveLocator() {
    ArchiveLocator locator{};
    locator.archiveOffset = 0;
    for (int i = 3; i >= 0; --i) {
        locator.archiveOffset = (locator.archiveOffset << 8) | kArchiveLocatorRecord[i];
    }
    // Bytes after the NUL are ignored; the last byte is always a NUL.
    for (uint16_t i = 0; i + 1 < kOwnNameSize; ++i) {
        locator.ownName[i] = static_cast<char>(kArchiveLocatorRecord[4 + i]);
        if (locator.ownName[i] == '\0') break;
    }
    locator.ownName[kOwnNameSize - 1] = '\0';
    return locator;
}

}  // namespace zeb
