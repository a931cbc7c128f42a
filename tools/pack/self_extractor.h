// Joining an archive to the self-extractor program.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zeb::pack {

// Finds the archive locator record in `stub`. Returns its offset, or nothing with `error` set
// when the stub holds no such record or more than one.
std::optional<std::size_t> FindArchiveLocator(std::span<const uint8_t> stub, std::string& error);

// Whether a self-extractor of a `stubSize`-byte program and an `archiveSize`-byte archive keeps
// within the 32-bit positions of its locator; false with `error` set otherwise.
bool SelfExtractorFits(uint64_t stubSize, uint64_t archiveSize, std::string& error);

// The stub with the locator filled in for an archive of `archiveSize` bytes that follows it
// directly: the part of the self-extractor in front of its archive.
std::optional<std::vector<uint8_t>> SelfExtractorHead(std::span<const uint8_t> stub,
                                                      uint64_t archiveSize,
                                                      std::string_view ownName, std::string& error);

// The stub followed by `archive`, with the locator filled in: the archive starts right behind
// the stub, and the program opens itself as `ownName` (at most 12 characters).
std::optional<std::vector<uint8_t>> JoinSelfExtractor(std::span<const uint8_t> stub,
                                                      std::span<const uint8_t> archive,
                                                      std::string_view ownName, std::string& error);

}  // namespace zeb::pack
