#include "extract/extract_member.h"

#include "console/console.h"
#include "context/member_header.h"
#include "context/program_context.h"
#include "decoders/decode_step.h"
#include "extract/expand_member.h"

namespace zeb {
namespace {

// Normal, read-only, hidden and system files all count as existing.
inline constexpr uint16_t kExistingFileAttributes = 7;
// Where 4Eh leaves the attribute byte in the disk transfer area.
inline constexpr uint16_t kFindAreaAttribute = 21;
// Names ZEB00000.TMP to ZEB00099.TMP are tried for the file that replaces an existing one.
inline constexpr uint16_t kTemporaryNameAttempts = 100;
// The destination prefix and a name of 12 characters, with the NUL.
inline constexpr uint16_t kTemporaryPathSize = kDestinationPrefixSize + 12;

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

// 1 when the existing file at `path` is read-only, so that it cannot be replaced. A search that
// fails tells nothing, and the replacement is tried.
uint8_t IsReadOnlyFile(const char* path) {
    uint8_t findArea[kDosFindAreaSize];
    uint8_t* const savedArea = program.dos->GetDiskTransferAddress();
    program.dos->SetDiskTransferAddress(findArea);
    const uint16_t error = program.dos->FindFirstFile(path, kExistingFileAttributes);
    program.dos->SetDiskTransferAddress(savedArea);
    return error == 0 && (findArea[kFindAreaAttribute] & kDosAttrReadOnly) != 0;
}

// Expands the member into the file just made at `path`, stamps it and, when the expansion
// failed, removes it again. 1 when the member came out whole.
uint8_t FillFile(DosHandle handle, const char* path) {
    const MemberHeader& header = program.header;
    program.outputHandle = handle;
    const uint8_t expanded = ExpandMember();
    program.dos->SetFileDateTime(handle, header.Time(), header.Date());
    if (!expanded) program.dos->DiscardFile(handle, path);
    return expanded;
}

// Makes a file of a name of its own in the destination: the prefix and ZEBnnnnn.TMP, the first
// such name not taken. The handle, or -1 after the failure was reported for `outputPath`.
int32_t CreateTemporaryFile(const char* destinationPrefix, char* temporaryPath,
                            const char* outputPath) {
    uint16_t length = Length(destinationPrefix);
    for (uint16_t i = 0; i < length; ++i) temporaryPath[i] = destinationPrefix[i];
    static const char kPattern[] = "ZEB00000.TMP";
    for (uint16_t i = 0; i < sizeof kPattern; ++i) temporaryPath[length + i] = kPattern[i];
    char* const digits = temporaryPath + length + 3;
    for (uint16_t attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        uint16_t number = attempt;
        for (int place = 4; place >= 0; --place) {
            digits[place] = static_cast<char>('0' + number % 10);
            number = static_cast<uint16_t>(number / 10);
        }
        const DosResult created = program.dos->CreateNewFile(temporaryPath, 0);
        if (created.error == kDosFileExists) continue;  // left by another run, or running one
        return HandleOrReport(created, outputPath);
    }
    ReportCouldNotOpen(outputPath);
    return -1;
}

// After "yes": the member is written beside the old file and takes its place only once whole,
// so that a member that fails (damage, a full disk, an interruption) leaves the old file as it
// was, and a link planted at the name is replaced, never written through.
void ReplaceFile(const char* destinationPrefix, const char* outputPath) {
    if (IsReadOnlyFile(outputPath)) {
        ReportCouldNotOpen(outputPath);
        return;
    }
    char temporaryPath[kTemporaryPathSize];
    const int32_t handle = CreateTemporaryFile(destinationPrefix, temporaryPath, outputPath);
    if (handle < 0) return;
    if (!FillFile(static_cast<DosHandle>(handle), temporaryPath)) return;
    const uint16_t error = program.dos->RenameFile(temporaryPath, outputPath);
    if (error != 0) {
        // The old file was changed meanwhile into something that is not replaced.
        program.dos->DiscardFile(static_cast<DosHandle>(handle), temporaryPath);
        HandleOrReport({error, 0}, outputPath);
        return;
    }
    program.dos->CloseFile(static_cast<DosHandle>(handle));
}

}  // namespace

// Stored members need no decoder; the others are served when the method table has a row.
uint8_t MethodServed(uint8_t method) {
    return method == kMethodStored || FindDecoder(method) != nullptr;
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
        ReportCouldNotOpen(outputPath);
        return;
    }

    // Making the file is the test whether it exists: a name not taken costs one call.
    const DosResult created = program.dos->CreateNewFile(outputPath, 0);
    if (created.error == kDosFileExists) {
        PrintText(outputPath);
        PrintText(" exists.  Overwrite it?");
        if (AskYesNo()) ReplaceFile(destinationPrefix, outputPath);
        return;
    }
    const int32_t handle = HandleOrReport(created, outputPath);
    if (handle < 0) return;
    if (FillFile(static_cast<DosHandle>(handle), outputPath)) {
        program.dos->CloseFile(static_cast<DosHandle>(handle));
    }
}

}  // namespace zeb
