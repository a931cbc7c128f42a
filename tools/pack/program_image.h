// What the header of a self-extractor program says of it: the processor it is built for, and
// whether it needs anything of the machine beyond the kernel.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zeb::pack {

// The processor an ELF program is built for: "x86-64", "aarch64", another machine's number as
// "ELF machine N", or "" when the image is no 64-bit little-endian ELF program.
std::string ProgramArchitecture(std::span<const uint8_t> image);

// An ELF program that names no program interpreter and has no dynamic section: linked
// statically, it starts on any kernel of its processor whatever C library the machine has.
bool IsSelfContained(std::span<const uint8_t> image);

}  // namespace zeb::pack
