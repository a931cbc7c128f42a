// What the header of a self-extractor program says of it: the processor it is built for, and
// whether it needs anything of the machine beyond the kernel.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zeb::pack {

// The target an ELF, PE or DOS program is built for, named as zebpack's --target takes it:
// "x86-64", "i386", "aarch64", "armhf", "ppc64el", "s390x", "riscv64", "windows-x86-64", "dos";
// other ELF or PE machines as "ELF machine N" or "PE machine N"; "" when the image is none of
// these programs. A PE program is told from a DOS program by the header its DOS header points to,
// when `image` reaches that far.
std::string ProgramArchitecture(std::span<const uint8_t> image);

// An ELF program (of either class and byte order) that names no program interpreter and has no
// dynamic section: linked statically, it starts on any kernel of its processor whatever C library
// the machine has.
bool IsSelfContained(std::span<const uint8_t> image);

}  // namespace zeb::pack
