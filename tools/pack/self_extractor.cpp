/*
 * Turns a self-extractor program and an archive into one file. The program carries a placeholder
 * record, which is found by its shipped bytes and overwritten with the archive's offset and the
 * file's own name; the archive then follows directly. Names and sizes are checked before the
 * program is copied, and a failure returns nothing and leaves the reason in `error`.
 */
#include "pack/self_extractor.h"

#include <algorithm>

#include "startup/archive_locator.h"

namespace zeb::pack {

std::optional<std::size_t> FindArchiveLocator(std::span<const uint8_t> stub, std::string& error) {
    const auto* first = std::begin(kShippedArchiveLocator);
    const auto* end = std::end(kShippedArchiveLocator);
    std::optional<std::size_t> found;
    auto from = stub.begin();
    for (;;) {
        const auto at = std::search(from, stub.end(), first, end);
        if (at == stub.end()) break;
        if (found) {
            error = "the program holds more than one archive locator record";
            return std::nullopt;
        }
        found = static_cast<std::size_t>(at - stub.begin());
        // Moving on by one byte, not by the record's length, also finds a second match that
        // overlaps the first.
        from = at + 1;
    }
    if (!found) error = "the program holds no archive locator record; is it the self-extractor?";
    return found;
}

bool SelfExtractorFits(uint64_t stubSize, uint64_t archiveSize, std::string& error) {
    // Testing the archive alone first keeps the subtraction from wrapping; adding the two sizes
    // could overflow.
    if (archiveSize > 0xFFFFFFFFu || stubSize > 0xFFFFFFFFu - archiveSize) {
        error = "the self-extractor would exceed 4 GiB";
        return false;
    }
    return true;
}

std::optional<std::vector<uint8_t>> SelfExtractorHead(std::span<const uint8_t> stub,
                                                      uint64_t archiveSize,
                                                      std::string_view ownName,
                                                      std::string& error) {
    // One byte of the name field stays free, so that a zero always ends the name.
    if (ownName.empty() || ownName.size() > kOwnNameSize - 1) {
        error = "the self-extractor's file name \"" + std::string(ownName) +
                "\" must have 1 to 12 characters";
        return std::nullopt;
    }
    if (ownName.find('\0') != std::string_view::npos) {
        error = "the self-extractor's file name holds a NUL";
        return std::nullopt;
    }
    if (!SelfExtractorFits(stub.size(), archiveSize, error)) return std::nullopt;
    const auto at = FindArchiveLocator(stub, error);
    if (!at) return std::nullopt;

    std::vector<uint8_t> image(stub.begin(), stub.end());
    // The archive starts where the program ends. The size check above makes the cast lossless.
    const auto offset = static_cast<uint32_t>(stub.size());
    // Least significant byte first: a program of 0x12345 bytes gives 45 23 01 00.
    for (int i = 0; i < 4; ++i) image[*at + i] = static_cast<uint8_t>(offset >> (8 * i));
    for (std::size_t i = 0; i < kOwnNameSize; ++i) {
        image[*at + 4 + i] = i < ownName.size() ? static_cast<uint8_t>(ownName[i]) : 0;
    }
    return image;
}

std::optional<std::vector<uint8_t>> JoinSelfExtractor(std::span<const uint8_t> stub,
                                                      std::span<const uint8_t> archive,
                                                      std::string_view ownName,
                                                      std::string& error) {
    auto image = SelfExtractorHead(stub, archive.size(), ownName, error);
    if (image) image->insert(image->end(), archive.begin(), archive.end());
    return image;
}

}  // namespace zeb::pack
