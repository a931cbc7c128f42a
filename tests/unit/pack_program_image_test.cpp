// Reading a program's header: its target, and whether it needs a program interpreter or shared
// libraries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/program_image.h"

namespace zeb::pack {
namespace {

// The two flags act separately in Elf: `wide` picks the header size and the place of the fields,
// `big` only the order of the bytes within a field.
struct ElfForm {
    bool wide;  // 64-bit
    bool big;   // big-endian
};
constexpr ElfForm k64Little{true, false}, k32Little{false, false}, k64Big{true, true};

// An ELF header of `form` for `machine` with a segment table of `segments` (their types) right
// behind it.
std::vector<uint8_t> Elf(uint16_t machine, const std::vector<uint32_t>& segments,
                         ElfForm form = k64Little, uint32_t flags = 0) {
    // The table starts where the header ends, so a 64-bit image with two segments is 64 + 2 * 56 =
    // 176 bytes long.
    const std::size_t header = form.wide ? 64 : 52, entry = form.wide ? 56 : 32;
    std::vector<uint8_t> image(header + entry * segments.size(), 0);
    const uint8_t ident[] = {0x7F,
                             'E',
                             'L',
                             'F',
                             static_cast<uint8_t>(form.wide ? 2 : 1),
                             static_cast<uint8_t>(form.big ? 2 : 1),
                             1};
    std::copy(std::begin(ident), std::end(ident), image.begin());
    // Writes the low `width` bytes of `value` in the form's byte order: machine 22 at 18 puts 0x16
    // into byte 19 when big-endian, into byte 18 when little-endian.
    auto put = [&](std::size_t at, uint64_t value, int width) {
        for (int i = 0; i < width; ++i) {
            image[at + (form.big ? width - 1 - i : i)] = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    put(18, machine, 2);
    // The table's offset is 8 bytes wide here and 4 in the 32-bit header, which moves the fields
    // behind it.
    if (form.wide) {
        put(32, header, 8);  // the segment table's offset
        put(48, flags, 4);
        put(54, entry, 2);
        put(56, segments.size(), 2);
    } else {
        put(28, header, 4);
        put(36, flags, 4);
        put(42, entry, 2);
        put(44, segments.size(), 2);
    }
    // A segment's type is the first field of its entry in both classes; the rest of the entry
    // stays zero.
    for (std::size_t i = 0; i < segments.size(); ++i) put(header + entry * i, segments[i], 4);
    return image;
}

// A DOS header whose relocation table lies at `relocations`, pointing at a PE header for
// `machine` at 0x80 when `machine` is not 0.
std::vector<uint8_t> Mz(uint16_t relocations, uint16_t machine) {
    std::vector<uint8_t> image(0x100, 0);
    image[0] = 'M';
    image[1] = 'Z';
    // Only the low byte is stored, so `relocations` must stay below 0x100.
    image[0x18] = static_cast<uint8_t>(relocations);
    // Set even without a PE header: the offset then leads to zeros, which must not pass for a
    // signature.
    image[0x3C] = 0x80;
    if (machine != 0) {
        image[0x80] = 'P';
        image[0x81] = 'E';
        // The two zero bytes before this complete the signature "PE\0\0"; the machine follows, low
        // byte first.
        image[0x84] = static_cast<uint8_t>(machine);
        image[0x85] = static_cast<uint8_t>(machine >> 8);
    }
    return image;
}

// Of these types, kInterpreter and kDynamic each make a program depend on others; kLoad and kStack
// do not.
constexpr uint32_t kLoad = 1, kDynamic = 2, kInterpreter = 3, kStack = 0x6474E551;
constexpr uint32_t kArmHardFloat = 0x400;

TEST(ProgramImage, NamesTheTargetAndTellsAStaticProgram) {
    struct Case {
        const char* label;
        std::vector<uint8_t> image;
        std::string architecture;
        bool selfContained;
    };
    std::vector<uint8_t> unknownClass = Elf(62, {kLoad});
    // Byte 4 is the class, which decides where the other fields lie; with an unknown one not even
    // the target is named.
    unknownClass[4] = 3;
    std::vector<uint8_t> tableOutside = Elf(62, {kLoad});
    // 200 entries would need 64 + 200 * 56 = 11264 bytes, but the image has 120. The target is
    // still read from the header, while the program no longer counts as static.
    tableOutside[56] = 200;  // more segments than the file holds
    std::vector<uint8_t> shortPe = Mz(0x40, 0x8664);
    // Keeps the letters "PE" but cuts off the machine at 0x84, so the image counts as plain DOS.
    shortPe.resize(0x82);
    // A machine number gets its name only in the expected class: 62 in a 32-bit header stays "ELF
    // machine 62", though its segments still tell a static program. Unnamed machines appear in
    // decimal, so 0x14C becomes 332.
    const Case cases[] = {
        {"static x86-64", Elf(62, {kLoad, kLoad, kStack}), "x86-64", true},
        {"static aarch64", Elf(183, {kLoad, kStack}), "aarch64", true},
        {"static i386", Elf(3, {kLoad, kStack}, k32Little), "i386", true},
        {"armhf", Elf(40, {kLoad}, k32Little, 0x05000000 | kArmHardFloat), "armhf", true},
        {"arm with soft float", Elf(40, {kLoad}, k32Little, 0x05000000), "armel", true},
        {"ppc64el", Elf(21, {kLoad}), "ppc64el", true},
        {"big-endian ppc64", Elf(21, {kLoad}, k64Big), "ppc64", true},
        {"static s390x", Elf(22, {kLoad, kStack}, k64Big), "s390x", true},
        {"s390x with an interpreter", Elf(22, {kInterpreter, kLoad}, k64Big), "s390x", false},
        {"riscv64", Elf(243, {kLoad}), "riscv64", true},
        {"32-bit with a dynamic section", Elf(3, {kLoad, kDynamic}, k32Little), "i386", false},
        {"with an interpreter", Elf(62, {kInterpreter, kLoad, kDynamic}), "x86-64", false},
        {"with a dynamic section only", Elf(183, {kLoad, kDynamic}), "aarch64", false},
        {"another machine", Elf(2, {kLoad}), "ELF machine 2", true},
        {"a known machine in another class", Elf(62, {kLoad}, k32Little), "ELF machine 62", true},
        {"unknown class", unknownClass, "", false},
        {"table outside the file", tableOutside, "x86-64", false},
        {"Windows x86-64", Mz(0x40, 0x8664), "windows-x86-64", false},
        {"another PE machine", Mz(0x40, 0x14C), "PE machine 332", false},
        {"DOS", Mz(0x1C, 0), "dos", false},
        {"DOS with a new header's room but no PE header", Mz(0x40, 0), "dos", false},
        {"PE header cut off", shortPe, "dos", false},
        {"not a program", std::vector<uint8_t>(100, 'M'), "", false},
        {"too short", {0x7F, 'E', 'L', 'F'}, "", false},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, as all cases share the two checks below.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ProgramArchitecture(c.image), c.architecture);
        EXPECT_EQ(IsSelfContained(c.image), c.selfContained);
    }
}

}  // namespace
}  // namespace zeb::pack
