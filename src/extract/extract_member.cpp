#include "extract/extract_member.h"

#include "archive/member_header.h"
#include "console/console.h"
#include "extract/expand_member.h"
#include "startup/program_context.h"

namespace zeb {
namespace {

// Normal, read-only, hidden and system files all count as existing.
inline constexpr uint16_t kExistingFileAttributes = 7;

uint16_t Length(const char* text) {
    uint16_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

uint8_t HoldsPathPart(const char* name) {
    for (; *name != '\0'; ++name) {
        if (*name == '\\' || *name == '/' || *name == ':') return 1;
    }
    return 0;
}

uint8_t FileExists(const char* path) {
    uint8_t findArea[kDosFindAreaSize];
    uint8_t* const savedArea = program.dos->GetDiskTransferAddress();
    program.dos->SetDiskTransferAddress(findArea);
    const uint16_t error = program.dos->FindFirstFile(path, kExistingFileAttributes);
    program.dos->SetDiskTransferAddress(savedArea);
    return error == 0;
}

}  // namespace

uint8_t MethodServed(uint8_t method) {
    switch (method) {
        case kMethodStored:
        case kMethodPacked:
        case kMethodCrunched:
        case kMethodSquashed:
        case kMethodRecycled:
            return 1;
        default:
            return 0;
    }
}

void ExtractMember(const char* destinationPrefix) {
    const MemberHeader& header = program.header;
    if (!MethodServed(header.Method())) {
        PrintText("compression type ");
        PrintDecimal(header.Method());
        PrintLine(" not supported.");
        RaiseExitStatus(kStatusMemberFailed);
        return;
    }

    const char* name = header.Name();
    const uint16_t prefixLength = Length(destinationPrefix);
    const uint16_t nameLength = Length(name);
    if (prefixLength + nameLength >= kOutputPathSize) {
        // Cutting the path would write somewhere else.
        PrintText("Path too long: ");
        PrintText(destinationPrefix);
        PrintLine(name);
        RaiseExitStatus(kStatusMemberFailed);
        return;
    }
    char outputPath[kOutputPathSize];
    for (uint16_t i = 0; i < prefixLength; ++i) outputPath[i] = destinationPrefix[i];
    for (uint16_t i = 0; i <= nameLength; ++i) outputPath[prefixLength + i] = name[i];

    // A member never lands outside the destination, on another drive or in the root; and a
    // name with nothing before its dot, which DOS cannot make, never becomes a hidden file.
    if (HoldsPathPart(name) || name[0] == '.') {
        PrintText("Could not open ");
        PrintLine(outputPath);
        RaiseExitStatus(kStatusMemberFailed);
        return;
    }

    if (FileExists(outputPath)) {
        PrintText(outputPath);
        PrintText(" exists.  Overwrite it?");
        if (!AskYesNo()) return;
    }

    const int32_t handle = CreateFileOrReport(outputPath);
    if (handle < 0) return;
    program.outputHandle = static_cast<DosHandle>(handle);

    const uint8_t expanded = ExpandMember();
    program.dos->SetFileDateTime(program.outputHandle, header.Time(), header.Date());
    program.dos->CloseFile(program.outputHandle);
    if (!expanded) program.dos->DeleteFile(outputPath);
}

}  // namespace zeb
