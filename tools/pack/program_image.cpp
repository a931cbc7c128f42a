#include "pack/program_image.h"

namespace zeb::pack {
namespace {

constexpr uint32_t kSegmentDynamic = 2;
constexpr uint32_t kSegmentInterpreter = 3;
constexpr uint32_t kArmHardFloat = 0x400;  // e_flags: the VFP registers carry arguments

// Where the fields of an ELF header lie for its class, and in which byte order they are.
struct ElfLayout {
    bool wide;  // 64-bit
    bool big;   // big-endian
    std::size_t headerSize, segmentEntrySize;
    std::size_t flagsAt, segmentTableAt, segmentEntrySizeAt, segmentCountAt;
};

constexpr ElfLayout kElf32{false, false, 52, 32, 36, 28, 42, 44};
constexpr ElfLayout kElf64{true, false, 64, 56, 48, 32, 54, 56};

uint64_t Field(std::span<const uint8_t> image, std::size_t at, int width, bool big) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | image[at + (big ? i : width - 1 - i)];
    return value;
}

// The layout of an ELF program's header, or false when `image` holds none.
bool ReadElfLayout(std::span<const uint8_t> image, ElfLayout& layout) {
    if (image.size() < 6 || image[0] != 0x7F || image[1] != 'E' || image[2] != 'L' ||
        image[3] != 'F') {
        return false;
    }
    if (image[4] == 1) {
        layout = kElf32;
    } else if (image[4] == 2) {
        layout = kElf64;
    } else {
        return false;
    }
    if (image[5] != 1 && image[5] != 2) return false;
    layout.big = image[5] == 2;
    return image.size() >= layout.headerSize;
}

struct KnownElf {
    uint16_t machine;
    bool wide, big;
    const char* name;
};

// Named as `zebpack make --target` takes them.
constexpr KnownElf kKnownElf[] = {
    {62, true, false, "x86-64"}, {3, false, false, "i386"},     {183, true, false, "aarch64"},
    {40, false, false, "armhf"}, {21, true, false, "ppc64el"},  {21, true, true, "ppc64"},
    {22, true, true, "s390x"},   {243, true, false, "riscv64"},
};

std::string ElfArchitecture(std::span<const uint8_t> image, const ElfLayout& layout) {
    const auto machine = static_cast<uint16_t>(Field(image, 18, 2, layout.big));
    for (const KnownElf& known : kKnownElf) {
        if (known.machine != machine || known.wide != layout.wide || known.big != layout.big) {
            continue;
        }
        if (machine == 40 && (Field(image, layout.flagsAt, 4, layout.big) & kArmHardFloat) == 0) {
            return "armel";
        }
        return known.name;
    }
    return "ELF machine " + std::to_string(machine);
}

// A PE program behind its DOS header names its processor; a DOS program alone is for DOS.
std::string MzArchitecture(std::span<const uint8_t> image) {
    constexpr std::size_t kRelocationTableAt = 0x18, kNewHeaderAt = 0x3C;
    if (image.size() < 0x40 || Field(image, kRelocationTableAt, 2, false) < 0x40) return "dos";
    const uint64_t header = Field(image, kNewHeaderAt, 4, false);
    if (header > image.size() || image.size() - header < 6 || image[header] != 'P' ||
        image[header + 1] != 'E' || image[header + 2] != 0 || image[header + 3] != 0) {
        return "dos";
    }
    const auto machine = static_cast<uint16_t>(Field(image, header + 4, 2, false));
    if (machine == 0x8664) return "windows-x86-64";
    return "PE machine " + std::to_string(machine);
}

}  // namespace

std::string ProgramArchitecture(std::span<const uint8_t> image) {
    ElfLayout layout{};
    if (ReadElfLayout(image, layout)) return ElfArchitecture(image, layout);
    if (image.size() >= 2 && image[0] == 'M' && image[1] == 'Z') return MzArchitecture(image);
    return "";
}

bool IsSelfContained(std::span<const uint8_t> image) {
    ElfLayout layout{};
    if (!ReadElfLayout(image, layout)) return false;
    const uint64_t table = Field(image, layout.segmentTableAt, layout.wide ? 8 : 4, layout.big);
    const uint64_t entrySize = Field(image, layout.segmentEntrySizeAt, 2, layout.big);
    const uint64_t count = Field(image, layout.segmentCountAt, 2, layout.big);
    if (entrySize < layout.segmentEntrySize || table > image.size() ||
        count > (image.size() - table) / entrySize) {
        return false;  // a segment table outside the file: nothing can be said for it
    }
    for (uint64_t i = 0; i < count; ++i) {
        const auto type = static_cast<uint32_t>(Field(image, table + i * entrySize, 4, layout.big));
        if (type == kSegmentDynamic || type == kSegmentInterpreter) return false;
    }
    return true;
}

}  // namespace zeb::pack
