// Talking to the user and reporting failures. Every character goes through `PrintText`; a
// failure is reported where it happens and leaves its mark in the exit status.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace zeb {

// Exit status levels.
inline constexpr uint8_t kStatusOk = 0;
inline constexpr uint8_t kStatusMemberFailed = 1;  // a member was not extracted whole
inline constexpr uint8_t kStatusNoMemory = 2;
inline constexpr uint8_t kStatusDosError = 7;

// The program's own error codes, beside DOS's.
inline constexpr uint16_t kErrorDiskRead = 100;
inline constexpr uint16_t kErrorDiskFull = 101;

inline constexpr uint16_t kDecimalBufferSize = 11;

void PrintText(const char* text);
void PrintLine(const char* text);
// Writes the decimal digits of `value` (1 to 10 of them) and a NUL into `buffer`.
void FormatDecimal(uint32_t value, char* buffer);
void PrintDecimal(uint32_t value);

void RaiseExitStatus(uint8_t level);
// Sets the exit status to 7 and prints the error table's text for `code`.
void ReportDosError(uint16_t code);
// The error table's text for `code`, compared on its low 8 bits.
const char* DosErrorText(uint16_t code);
void ReportNoMemory();

// Open an existing file for reading, or create (truncate) a file. The handle, or -1 after the
// failure was reported.
int32_t OpenFileOrReport(const char* path);
int32_t CreateFileOrReport(const char* path);
// Prints "Could not open " and `path`, and raises the exit status to 1: the file could not be
// reached, but the disk is sound.
void ReportCouldNotOpen(const char* path);
// The handle an open or create gave, or -1 after its failure was reported for `path`: "Could
// not open " for codes 1 to 5, else the DOS error.
int32_t HandleOrReport(const DosResult& result, const char* path);
// Opens the program's own file: the one it was started from where the host can tell, else the
// file of its recorded name `ownName`. A failure is reported with `ownName`.
int32_t OpenProgramFileOrReport(const char* ownName);

// Prints " [Y/N]:" and reads keys until Y, y, N or n; 1 for yes, 0 for no or end of input.
uint8_t AskYesNo();

}  // namespace zeb
