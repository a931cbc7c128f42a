#include "archive/header_reader.h"

#include "console/console.h"
#include "context/program_context.h"

namespace zeb {
namespace {

inline constexpr uint16_t kNameLimit = 12;
// Only the high 16 bits are compared, so sizes up to 0x1CAFFFF, or 30,081,023, pass.
inline constexpr uint16_t kMaxOriginalSizeHigh = 0x1CA;

// Reads `count` bytes of the archive into `buffer`. On a DOS error it reports it and gives 0;
// `bytesRead` gets the count (which may be short at the end of the file).
uint8_t ReadArchive(void* buffer, uint16_t count, uint16_t& bytesRead) {
    const DosResult result = program.dos->ReadFile(program.archiveHandle, buffer, count);
    if (result.error != 0) {
        ReportDosError(result.error);
        return 0;
    }
    bytesRead = result.value;
    return 1;
}

// Searches forward from the byte after `badStart` for a header that passes validation.
uint8_t Resynchronise(uint32_t badStart) {
    // No file position lies past 4 GiB - 1: nothing follows a bad record there, and the search
    // would wrap to the start of the file and walk the archive again.
    if (badStart == UINT32_MAX) return 0;
    if (!SeekArchive(badStart + 1)) return 0;
    for (;;) {
        uint8_t byte = 0;
        uint16_t bytesRead = 0;
        if (!ReadArchive(&byte, 1, bytesRead)) return 0;
        if (bytesRead == 0) return 0;
        if (byte != kHeaderMarker) continue;

        const uint32_t markerPosition = TellArchive() - 1;
        ResetHeader();
        program.header.bytes[0] = kHeaderMarker;
        if (!ReadArchive(program.header.bytes + 1, kMemberHeaderSize - 1, bytesRead)) return 0;
        if (!ValidateHeader()) {
            // The bytes just read may hold the real header: search them again.
            if (!SeekArchive(markerPosition + 1)) return 0;
            continue;
        }
        PrintText("Skipped ");
        PrintDecimal(markerPosition - badStart);
        PrintLine(" bytes.");
        return program.header.Method() == kMethodEnd ? 0 : 1;
    }
}

}  // namespace

uint32_t TellArchive() {
    return program.dos->MoveFilePointer(program.archiveHandle, kDosSeekFromCurrent, 0).position;
}

uint8_t SeekArchive(uint32_t position) {
    // The position goes over as its 32 bits; the host takes them as unsigned.
    const DosSeekResult result = program.dos->MoveFilePointer(
        program.archiveHandle, kDosSeekFromStart, static_cast<int32_t>(position));
    if (result.error != 0) {
        // Reading on from wherever the file stands would take member data for headers.
        ReportDosError(result.error);
        return 0;
    }
    return 1;
}

void ResetHeader() {
    program.header.bytes[0] = 0;
    for (uint16_t i = 1; i < kMemberHeaderSize; ++i) program.header.bytes[i] = 0xFF;
}

uint8_t ValidateHeader() {
    const MemberHeader& header = program.header;
    if (header.Method() > kHighestMethod) return 0;
    if (header.Method() == kMethodEnd) return 1;
    if (header.PackedSize() >= 0x80000000u) return 0;
    if ((header.OriginalSize() >> 16) > kMaxOriginalSizeHigh) return 0;

    const char* name = header.Name();
    uint16_t length = 0;
    while (length < kNameLimit && name[length] >= 33 && name[length] <= 126) ++length;
    // The scan stops at index 12 at the latest, the last byte of the name field, so an
    // unterminated name fails here without reading past it.
    if (name[length] != '\0') return 0;

    uint16_t dot = 0;
    while (dot < length && name[dot] != '.') ++dot;
    // "A.BIN" gives 5 - 1 = 4 and passes, "A.HTML" gives 5 and fails; without a dot the difference
    // is 0.
    if (length - dot > 4) return 0;  // at most 3 characters after the dot
    if (dot == length) return 1;
    for (uint16_t i = dot + 1; i < length; ++i) {
        if (name[i] == '.') return 0;
    }
    return 1;
}

uint8_t ReadNextHeader() {
    for (;;) {
        const uint32_t recordStart = TellArchive();
        ResetHeader();
        uint16_t bytesRead = 0;
        // Two bytes come first because a message record can be shorter than a member header. At
        // the end of the file the marker stays 0, which leads to the warning and a search that
        // ends at once.
        if (!ReadArchive(program.header.bytes, 2, bytesRead)) return 0;

        const uint8_t marker = program.header.Marker();
        if (marker == kMessageMarker) {
            // In a message record the second byte is the text length, so at most 255.
            const uint16_t length = program.header.Method();
            if (!ReadArchive(program.inputBuffer, length, bytesRead)) return 0;
            program.inputBuffer[bytesRead] = '\0';
            PrintLine(reinterpret_cast<const char*>(program.inputBuffer));
            continue;
        }
        if (marker == kHeaderMarker) {
            if (!ReadArchive(program.header.bytes + 2, kMemberHeaderSize - 2, bytesRead)) return 0;
            if (ValidateHeader()) return program.header.Method() == kMethodEnd ? 0 : 1;
        }
        PrintLine("Warning!  Encountered bad archive header!");
        RaiseExitStatus(kStatusMemberFailed);
        return Resynchronise(recordStart);
    }
}

}  // namespace zeb
