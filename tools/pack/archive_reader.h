// Reading an archive, plain or inside a self-extractor, record by record the way the
// self-extractor walks it: message records, member headers, bad headers and the scan that
// passes over them, the end-of-archive header.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pack/byte_source.h"

namespace zeb::pack {

struct ArchiveLocation {
    uint64_t offset = 0;         // where the archive's first record stands in the file
    bool selfExtractor = false;  // found through the locator of a self-extractor
    std::string ownName;         // the self-extractor's recorded own name
};

// What finding the archive took: the records read while the candidate locators were tried.
// However many look-alikes a file holds, each record position is read once.
struct LocateCost {
    uint64_t recordsRead = 0;
};

// A plain archive starts at 0; in a self-extractor the locator record tells where. When no
// locator points at a valid record (the archive's first record is damaged) and `stub`, the
// self-extractor program, is given, a file made from that stub is still found: it begins
// with the stub's bytes up to its locator. Nothing, with `error` set, when the file is neither.
// The file is searched from its start only as far as the locator of an archive that walks to
// its end: all of it only when it holds no such archive.
std::optional<ArchiveLocation> LocateArchive(ByteSource& file, std::string& error,
                                             std::span<const uint8_t> stub = {},
                                             LocateCost* cost = nullptr);
std::optional<ArchiveLocation> LocateArchive(std::span<const uint8_t> file, std::string& error,
                                             std::span<const uint8_t> stub = {},
                                             LocateCost* cost = nullptr);

// A 29-byte member header: the self-extractor's validation of its fields.
bool IsValidHeader(std::span<const uint8_t, 29> header);

struct ArchiveRecord {
    enum class Kind {
        Message,    // a message record; `text`
        Member,     // a member header and its packed data
        BadHeader,  // a bad record at `offset`; `skipped` bytes passed over to the next header
        End,        // the end-of-archive header
    };
    Kind kind = Kind::End;
    uint64_t offset = 0;  // position of the record's first byte in the file

    std::string text;

    uint8_t method = 0;
    std::string name;
    uint32_t packedSize = 0;
    uint16_t date = 0;
    uint16_t time = 0;
    uint16_t crc = 0;
    uint32_t originalSize = 0;
    uint64_t dataOffset = 0;   // position of the packed data
    uint64_t dataPresent = 0;  // packed bytes the file holds; below packedSize when it is cut

    uint64_t skipped = 0;
    bool atEnd = false;     // BadHeader: the file ended where a record should begin
    bool resynced = false;  // BadHeader: the scan found a further header
};

// Walks the archive that begins at `start` in `file` one record at a time, reading no more of
// the file than the records' own bytes (and, after a bad record, the bytes the scan passes).
class ArchiveWalker {
  public:
    ArchiveWalker(ByteSource& file, uint64_t start);
    // The next record; nothing once the walk has ended.
    std::optional<ArchiveRecord> Next();
    bool endSeen() const { return endSeen_; }  // the walk ended at an end-of-archive header

  private:
    // The position of the first `value` at or after `from`, or the file's size.
    uint64_t FindByte(uint64_t from, uint8_t value);

    ByteSource& file_;
    uint64_t position_;
    std::optional<ArchiveRecord> pending_;  // the header a scan found, behind its bad record
    bool ended_ = false;
    bool endSeen_ = false;
    std::vector<uint8_t> scan_;
    uint64_t scanStart_ = 0;  // the file position of scan_'s first byte
    uint64_t scanFill_ = 0;
};

struct ArchiveWalk {
    std::vector<ArchiveRecord> records;
    bool endSeen = false;  // the walk ended at an end-of-archive header
};

// Walks the archive that begins at `start` in `file`, every record kept.
ArchiveWalk WalkArchiveImage(std::span<const uint8_t> file, uint64_t start);

}  // namespace zeb::pack
