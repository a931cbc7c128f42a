/*
 * Reads fields straight out of an ELF image's bytes, once the first 64 bytes are known to be there
 * and to mark it as 64-bit little-endian. Both queries pass that check first, so their reads at
 * fixed header offsets stay inside the image.
 */
#include "pack/program_image.h"

namespace zeb::pack {
namespace {

constexpr uint16_t kMachineX8664 = 62;
constexpr uint16_t kMachineAarch64 = 183;
constexpr uint32_t kSegmentDynamic = 2;
constexpr uint32_t kSegmentInterpreter = 3;
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kSegmentEntrySize = 56;

// Starts at the highest byte, so the bytes 3E 00 give 62. The caller must make sure that `width`
// bytes exist at `at`.
uint64_t Little(std::span<const uint8_t> image, std::size_t at, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | image[at + i];
    return value;
}

bool IsElf64Little(std::span<const uint8_t> image) {
    return image.size() >= kHeaderSize && image[0] == 0x7F && image[1] == 'E' && image[2] == 'L' &&
           image[3] == 'F' && image[4] == 2 && image[5] == 1;
}

}  // namespace

std::string ProgramArchitecture(std::span<const uint8_t> image) {
    if (!IsElf64Little(image)) return "";
    const auto machine = static_cast<uint16_t>(Little(image, 18, 2));
    if (machine == kMachineX8664) return "x86-64";
    if (machine == kMachineAarch64) return "aarch64";
    return "ELF machine " + std::to_string(machine);
}

bool IsSelfContained(std::span<const uint8_t> image) {
    if (!IsElf64Little(image)) return false;
    const uint64_t table = Little(image, 32, 8);
    const uint64_t entrySize = Little(image, 54, 2);
    const uint64_t count = Little(image, 56, 2);
    // The order matters: a zero entry size never reaches the division, and the subtraction cannot
    // wrap. With 1,000 bytes, a table at 64 and 56-byte entries, at most 16 entries pass.
    if (entrySize < kSegmentEntrySize || table > image.size() ||
        count > (image.size() - table) / entrySize) {
        return false;  // a segment table outside the file: nothing can be said for it
    }
    for (uint64_t i = 0; i < count; ++i) {
        const auto type = static_cast<uint32_t>(Little(image, table + i * entrySize, 4));
        if (type == kSegmentDynamic || type == kSegmentInterpreter) return false;
    }
    return true;
}

}  // namespace zeb::pack
