// The whole program on arbitrary archive bytes, through the test double: it must end, never
// write outside the destination, and leave only members that came out whole.
//
// Input: byte 0 gives the number of keys (low 3 bits) and whether to extract into OUT (bit 3);
// that many answer keys follow, then the archive.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fake/fake_dos.h"
#include "startup/entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1 || size > 200000) return 0;
    const std::size_t keyCount = data[0] & 7;
    const bool intoSubdirectory = (data[0] & 8) != 0;
    if (size < 1 + keyCount) return 0;

    zeb::FakeDos dos;
    dos.SetKeys(std::string(reinterpret_cast<const char*>(data + 1), keyCount));
    // The archive's members may already exist: the question is then asked.
    dos.AddFile("A", {1, 2, 3});
    dos.AddFile("OUT/A", {1, 2, 3});
    dos.AddDirectory("OUT");
    std::vector<uint8_t> image(6744 + (size - 1 - keyCount), 0xCC);
    std::copy(data + 1 + keyCount, data + size, image.begin() + 6744);
    dos.AddFile("ZEB.EXE", image);
    dos.SetCommandLine(intoSubdirectory ? "OUT" : "");

    const uint8_t status = zeb::RunSelfExtractor(dos);
    if (status != 0 && status != 1 && status != 2 && status != 7) abort();
    const std::string prefix = intoSubdirectory ? "OUT/" : "";
    for (const std::string& name : dos.FileNames()) {
        if (name == "ZEB.EXE" || name == "A" || name == "OUT/A") continue;
        // Anything else is a member, and it must lie directly in the destination.
        if (name.compare(0, prefix.size(), prefix) != 0) abort();
        if (name.find('/', prefix.size()) != std::string::npos) abort();
    }
    if (dos.OpenHandleCount() > 1) abort();  // only the archive stays open
    return 0;
}
