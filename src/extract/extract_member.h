// One member into one file: the method gate, the output path, the overwrite question, and the
// file's creation, time stamp, closing and, when the expansion failed, deletion.
#pragma once

#include <cstdint>

namespace zeb {

// The destination prefix the walk hands over: at most 79 characters and the NUL.
inline constexpr uint16_t kDestinationPrefixSize = 80;
inline constexpr uint16_t kOutputPathSize = 80;

// 1 for the methods the program expands: 2, 3, 8, 9 and 10.
uint8_t MethodServed(uint8_t method);

// Extracts the current member into `destinationPrefix` followed by its name.
void ExtractMember(const char* destinationPrefix);

}  // namespace zeb
