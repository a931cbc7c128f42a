// Writes the DOS program from the linked one: an MZ header of 32 bytes, then the code, padded to
// a paragraph, then the data. No relocation: the start-up code takes the data window's segment
// from SS, which the loader relocates itself.
//
//   mz_exe IN.elf OUT.exe ROOM LIMIT
//
// ROOM is the number of bytes that must stay free in the data window behind the program's own
// block: the blocks that the program takes at start and their memory control blocks. The build
// fails when the window cannot hold them, or when the program is larger than LIMIT bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Segment {
    uint32_t fileOffset;
    uint32_t address;   // the offset in its own segment
    uint32_t loadedAt;  // the offset in the program image
    uint32_t fileSize;
    uint32_t memorySize;
};

uint32_t Little(const std::vector<uint8_t>& bytes, std::size_t at, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes.at(at + i);
    return value;
}

void PutLittle16(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "mz_exe: %s\n", message.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) Fail("usage: mz_exe IN.elf OUT.exe ROOM LIMIT");
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> elf{std::istreambuf_iterator<char>(in), {}};
    const uint32_t room = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const uint32_t limit = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    if (elf.size() < 52 || elf[0] != 0x7F || elf[1] != 'E' || elf[4] != 1 || elf[5] != 1)
        Fail("not a 32-bit little-endian ELF file");

    const uint32_t entry = Little(elf, 24, 4);
    const uint32_t table = Little(elf, 28, 4);
    const uint32_t entrySize = Little(elf, 42, 2);
    const uint32_t count = Little(elf, 44, 2);
    std::vector<Segment> loaded;
    for (uint32_t i = 0; i < count; ++i) {
        const std::size_t at = table + i * entrySize;
        if (Little(elf, at, 4) != 1) continue;  // PT_LOAD only
        loaded.push_back({Little(elf, at + 4, 4), Little(elf, at + 8, 4), Little(elf, at + 12, 4),
                          Little(elf, at + 16, 4), Little(elf, at + 20, 4)});
    }
    if (loaded.size() != 2) Fail("expected a code and a data segment");
    const Segment& code = loaded[0];
    const Segment& data = loaded[1];
    // The data window begins 16 bytes before the data, on a paragraph.
    if (code.address != 0 || code.loadedAt != 0 || data.address != 16 || data.loadedAt % 16 != 0 ||
        data.loadedAt < code.fileSize)
        Fail("the segments are not laid out as the linker script lays them out");
    if (code.fileSize > 0xFFFF) Fail("the code does not fit into its segment");

    const uint32_t windowUsed = (data.address + data.memorySize + 15) / 16 * 16;
    if (windowUsed + room > 0x10000) {
        Fail("the data window holds " + std::to_string(windowUsed) + " bytes of data and stack; " +
             std::to_string(room) + " more do not fit into 65,536");
    }

    constexpr uint32_t kHeaderSize = 32;
    const uint32_t imageSize = data.loadedAt + data.fileSize;
    std::vector<uint8_t> exe(kHeaderSize + imageSize, 0);
    for (uint32_t i = 0; i < code.fileSize; ++i) exe[kHeaderSize + i] = elf.at(code.fileOffset + i);
    for (uint32_t i = 0; i < data.fileSize; ++i)
        exe[kHeaderSize + data.loadedAt + i] = elf.at(data.fileOffset + i);

    const uint32_t fileSize = static_cast<uint32_t>(exe.size());
    if (fileSize > limit) {
        Fail("the program is " + std::to_string(fileSize) + " bytes, more than the " +
             std::to_string(limit) + " it may take");
    }
    const uint32_t zeroed = data.address + data.memorySize - (data.address + data.fileSize);
    exe[0] = 'M';
    exe[1] = 'Z';
    PutLittle16(exe, 2, fileSize % 512);           // bytes in the last page
    PutLittle16(exe, 4, (fileSize + 511) / 512);   // pages
    PutLittle16(exe, 6, 0);                        // relocations
    PutLittle16(exe, 8, kHeaderSize / 16);         // header paragraphs
    PutLittle16(exe, 10, (zeroed + 15) / 16);      // paragraphs needed beyond the image
    PutLittle16(exe, 12, 0xFFFF);                  // and wanted: all, the program resizes itself
    PutLittle16(exe, 14, data.loadedAt / 16 - 1);  // SS: the data window
    PutLittle16(exe, 16, data.address + data.memorySize);  // SP: the end of the stack
    PutLittle16(exe, 20, entry);                           // IP
    PutLittle16(exe, 22, 0);                               // CS
    PutLittle16(exe, 24, 0x1C);                            // where the empty relocation table is

    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(exe.data()), static_cast<std::streamsize>(exe.size()));
    if (!out) Fail(std::string("cannot write ") + argv[2]);
    std::printf("DOS stub: %u bytes; data window: %u bytes of data and stack, %u left for blocks\n",
                fileSize, windowUsed, 0x10000 - windowUsed);
    return 0;
}
