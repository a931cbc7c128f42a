// DOS path to host path: the one drive "C:" is the current drive, any other drive letter is
// invalid, and "\" and "/" both separate directories. Names keep their case.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace zeb {

// Writes the host form of `dosPath` into `hostPath` (NUL-terminated, at most `hostSize` bytes
// with the NUL). Returns 0, kDosInvalidDrive for another drive, or kDosPathNotFound for a path
// that names nothing (empty after the drive) or does not fit.
inline uint16_t DosPathToHost(const char* dosPath, char* hostPath, uint32_t hostSize) {
    const char* rest = dosPath;
    const char letter = dosPath[0];
    if (letter != '\0' && dosPath[1] == ':') {
        const bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
        if (!isLetter || (letter != 'C' && letter != 'c')) return kDosInvalidDrive;
        rest = dosPath + 2;
    }
    if (*rest == '\0') return kDosPathNotFound;
    uint32_t length = 0;
    for (; rest[length] != '\0'; ++length) {
        if (length + 1 >= hostSize) return kDosPathNotFound;
        const char c = rest[length];
        hostPath[length] = c == '\\' ? '/' : c;
    }
    hostPath[length] = '\0';
    return 0;
}

}  // namespace zeb
