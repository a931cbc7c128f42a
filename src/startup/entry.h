// Start-up and the walk over the archive.
#pragma once

#include <cstdint>

#include "extract/extract_member.h"
#include "platform/dos.h"
#include "startup/archive_locator.h"

namespace zeb {

inline constexpr uint16_t kProgramBlockParagraphs = 1024;

// Builds the destination prefix from the command tail: the first word, with "\" appended
// unless it ends in "\" or ":". Returns 0 when the word does not fit into the 80-byte buffer.
uint8_t BuildDestinationPrefix(const uint8_t* commandTail, char* prefix);

// What the first word of the command tail asks for: a destination or nothing (kHelpNone), the
// usage line (kHelpAsked: "-h", "-?", "--help" or "/?"), or the usage line for a word that
// begins with "-" but is none of these (kHelpOther). Such a word is never a destination; a
// directory of such a name is reached as "./-dir".
inline constexpr uint8_t kHelpNone = 0;
inline constexpr uint8_t kHelpAsked = 1;
inline constexpr uint8_t kHelpOther = 2;
uint8_t AskedForHelp(const uint8_t* commandTail);

// Runs the whole program on `dos` and gives the exit status that becomes the return code.
uint8_t RunSelfExtractor(Dos& dos);
// The same run on the archive that `locator` describes instead of the one recorded in the
// program's image: for a tool that expands archives other than its own, with `dos` opening
// that archive's file as the program's own.
uint8_t RunSelfExtractor(Dos& dos, const ArchiveLocator& locator);

// Takes the memory blocks, opens the own file and extracts every member of the archive that
// `locator` places in it.
void WalkArchive(const char* destinationPrefix, const ArchiveLocator& locator);

struct Buffer {
    uint8_t* block;
    uint16_t size;  // 0: refused, "Insufficient Memory" was reported
};
Buffer AllocateBuffer(uint16_t divisor);

}  // namespace zeb
