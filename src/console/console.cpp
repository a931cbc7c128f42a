#include "console/console.h"

#include "context/program_context.h"

namespace zeb {
namespace {

const char kLineEnd[] = "\r\n";

// Each entry is a code byte and its text; the entry with code 0 ends the table and answers every
// code not listed.
const char kDosErrorTable[] =
    "\x0F"
    "Invalid drive\0"
    "\x64"
    "Disk read error\0"
    "\x65"
    "Disk full or write error\0"
    "\x00"
    "Disk Error";

}  // namespace

void PrintText(const char* text) {
    if (program.countOnly) return;
    for (; *text != '\0'; ++text) program.dos->DisplayOutput(static_cast<uint8_t>(*text));
}

void PrintLine(const char* text) {
    PrintText(text);
    PrintText(kLineEnd);
}

void FormatDecimal(uint32_t value, char* buffer) {
    // Digits come least significant first from a shift-and-subtract division by 10, and are
    // reversed at the end.
    uint16_t length = 0;
    do {
        uint32_t remainder = 0;
        for (int bit = 0; bit < 32; ++bit) {
            remainder = (remainder << 1) | (value >> 31);
            value <<= 1;
            if (remainder >= 10) {
                remainder -= 10;
                value |= 1;
            }
        }
        buffer[length++] = static_cast<char>('0' + remainder);
    } while (value != 0);
    buffer[length] = '\0';
    for (uint16_t low = 0, high = length - 1; low < high; ++low, --high) {
        const char digit = buffer[low];
        buffer[low] = buffer[high];
        buffer[high] = digit;
    }
}

void PrintDecimal(uint32_t value) {
    char digits[kDecimalBufferSize];
    FormatDecimal(value, digits);
    PrintText(digits);
}

void RaiseExitStatus(uint8_t level) {
    if (level > program.exitStatus) program.exitStatus = level;
}

const char* DosErrorText(uint16_t code) {
    const auto wanted = static_cast<uint8_t>(code & 0xFF);
    const char* entry = kDosErrorTable;
    for (;;) {
        const auto entryCode = static_cast<uint8_t>(entry[0]);
        if (entryCode == wanted || entryCode == 0) return entry + 1;
        entry += 1;
        while (*entry != '\0') ++entry;
        entry += 1;
    }
}

void ReportDosError(uint16_t code) {
    program.exitStatus = kStatusDosError;
    PrintLine(DosErrorText(code));
}

void ReportNoMemory() {
    PrintLine("Insufficient Memory");
    RaiseExitStatus(kStatusNoMemory);
}

void ReportCouldNotOpen(const char* path) {
    PrintText("Could not open ");
    PrintLine(path);
    RaiseExitStatus(kStatusMemberFailed);
}

// Codes 1 to 5 mean the file could not be reached; the member (or the run) is not done, but the
// disk is sound. Anything else is a DOS error that ends the walk.
int32_t HandleOrReport(const DosResult& result, const char* path) {
    if (result.error == 0) return result.value;
    if (result.error < kDosInvalidHandle) {
        ReportCouldNotOpen(path);
    } else {
        ReportDosError(result.error);
    }
    return -1;
}

int32_t OpenFileOrReport(const char* path) {
    // Read access is all the program needs of its own file; a running program cannot be opened
    // for writing on most hosts.
    return HandleOrReport(program.dos->OpenFile(path, kDosAccessRead), path);
}

int32_t CreateFileOrReport(const char* path) {
    return HandleOrReport(program.dos->CreateFile(path, 0), path);
}

int32_t OpenProgramFileOrReport(const char* ownName) {
    // Started by any path or under any name, the program reads its own file and no other; only
    // where the host cannot tell does the recorded name find it, in the current directory.
    const DosResult own = program.dos->OpenProgramFile();
    if (own.error != kDosInvalidFunction) return HandleOrReport(own, ownName);
    return OpenFileOrReport(ownName);
}

uint8_t AskYesNo() {
    PrintText(" [Y/N]:");
    uint8_t answer = 0;
    for (;;) {
        const int16_t key = program.dos->ReadKeyWithEcho();
        if (key == kDosEndOfInput) break;  // nobody left to answer: keep the file
        if (key == 'N' || key == 'n') break;
        if (key == 'Y' || key == 'y') {
            answer = 1;
            break;
        }
    }
    PrintText(kLineEnd);
    return answer;
}

}  // namespace zeb
