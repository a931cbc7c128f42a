// Files on the host: reading the files that become members, writing the tool's output.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zeb::pack {

struct InputFile {
    std::string path;      // as given
    std::string hostName;  // its last part
    std::vector<uint8_t> data;
    std::time_t modified = 0;
};

// Reads a regular file of at most `sizeLimit` bytes. Nothing, with `error` set to the cause
// (without the path), for a directory, anything else that is not a regular file, a larger file
// or a failed read.
std::optional<InputFile> ReadInputFile(const std::string& path, uint64_t sizeLimit,
                                       std::string& error);
// The same checks without reading: the file's name and time, and no data.
std::optional<InputFile> ProbeInputFile(const std::string& path, uint64_t sizeLimit,
                                        std::string& error);

// Reads any file whole, for listing and testing; nothing with `error` set to the cause.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, std::string& error);

// The last part of a path: "dir/NAME.EXT" gives "NAME.EXT".
std::string LastPathPart(const std::string& path);

// Writes `bytes` to `path` through a temporary file beside it that is renamed into place, so
// that a failure leaves nothing behind. An existing file is replaced only when `replace` is
// set. `executable` sets the run bits that the umask allows.
bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, bool replace,
                         bool executable, std::string& error);

// True when a file can be made at `path`: its directory exists and may be written. Else false,
// with `error` set to the cause.
bool CanCreateFileAt(const std::string& path, std::string& error);

// True when something exists at `path` (a dangling symbolic link too).
bool PathExists(const std::string& path);

}  // namespace zeb::pack
