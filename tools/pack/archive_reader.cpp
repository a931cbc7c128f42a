#include "pack/archive_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "archive/member_header.h"
#include "pack/self_extractor.h"
#include "startup/archive_locator.h"

namespace zeb::pack {
namespace {

constexpr uint64_t kHeaderSize = kMemberHeaderSize;
constexpr uint8_t kHighestMethodNumber = 10;
constexpr uint32_t kPackedSizeLimit = 0x80000000u;
constexpr std::size_t kMaxNameLength = 12;

using HeaderBytes = std::array<uint8_t, kMemberHeaderSize>;

uint32_t Word32(const HeaderBytes& h, int at) {
    return static_cast<uint32_t>(h[at]) | static_cast<uint32_t>(h[at + 1]) << 8 |
           static_cast<uint32_t>(h[at + 2]) << 16 | static_cast<uint32_t>(h[at + 3]) << 24;
}
uint16_t Word16(const HeaderBytes& h, int at) {
    return static_cast<uint16_t>(h[at] | h[at + 1] << 8);
}

// Marker 0, method 0xFF, 0xFF in every other byte: a header cut short by the end of the file
// keeps these and never passes validation unless its method is 0.
HeaderBytes ResetHeader() {
    HeaderBytes h;
    h.fill(0xFF);
    h[0] = 0;
    return h;
}

// Copies what the file holds of [at, at + count) to `out`; returns the count copied.
uint64_t ReadAt(std::span<const uint8_t> file, uint64_t at, uint64_t count, uint8_t* out) {
    if (at >= file.size()) return 0;
    const uint64_t n = std::min<uint64_t>(count, file.size() - at);
    if (n > 0) std::memcpy(out, file.data() + at, n);
    return n;
}

ArchiveRecord MemberFrom(const HeaderBytes& h, uint64_t at, std::span<const uint8_t> file) {
    ArchiveRecord record;
    record.kind = h[1] == kMethodEnd ? ArchiveRecord::Kind::End : ArchiveRecord::Kind::Member;
    record.offset = at;
    record.method = h[1];
    const char* name = reinterpret_cast<const char*>(h.data() + 2);
    record.name.assign(name, strnlen(name, kMemberNameSize));
    record.packedSize = Word32(h, 15);
    record.date = Word16(h, 19);
    record.time = Word16(h, 21);
    record.crc = Word16(h, 23);
    record.originalSize = Word32(h, 25);
    record.dataOffset = at + kHeaderSize;
    if (record.dataOffset < file.size()) {
        record.dataPresent = std::min<uint64_t>(record.packedSize, file.size() - record.dataOffset);
    }
    return record;
}

// The 17-byte records in `file` that read as a filled-in archive locator: an offset behind
// the record itself where a valid record begins, and a name of 1 to 12 printable characters
// padded with NULs.
std::vector<ArchiveLocation> FindFilledLocators(std::span<const uint8_t> file) {
    std::vector<ArchiveLocation> found;
    for (std::size_t at = 0; at + kArchiveLocatorSize <= file.size(); ++at) {
        const uint8_t* record = file.data() + at;
        // The name comes first in the test: it rules out nearly every position at once.
        std::size_t length = 0;
        while (length < kOwnNameSize && record[4 + length] >= 33 && record[4 + length] <= 126) {
            ++length;
        }
        if (length == 0 || length > kMaxNameLength) continue;
        bool padded = true;
        for (std::size_t i = length; i < kOwnNameSize; ++i) padded = padded && record[4 + i] == 0;
        if (!padded) continue;
        const uint64_t offset = static_cast<uint64_t>(record[0]) | record[1] << 8 |
                                record[2] << 16 | static_cast<uint64_t>(record[3]) << 24;
        if (offset < at + kArchiveLocatorSize || offset >= file.size()) continue;
        const uint8_t marker = file[offset];
        bool starts = marker == kMessageMarker;
        if (marker == kHeaderMarker) {
            HeaderBytes h = ResetHeader();
            ReadAt(file, offset, kHeaderSize, h.data());
            starts = IsValidHeader(h);
        }
        if (!starts) continue;
        ArchiveLocation location;
        location.offset = offset;
        location.selfExtractor = true;
        location.ownName.assign(reinterpret_cast<const char*>(record + 4), length);
        found.push_back(std::move(location));
    }
    return found;
}

// The locator of a file made from `stub`, read where the stub has its own.
std::optional<ArchiveLocation> LocatorAsInStub(std::span<const uint8_t> file,
                                               std::span<const uint8_t> stub) {
    std::string ignored;
    const auto at = FindArchiveLocator(stub, ignored);
    if (!at || file.size() < stub.size() ||
        !std::equal(stub.begin(), stub.begin() + static_cast<std::ptrdiff_t>(*at), file.begin())) {
        return std::nullopt;
    }
    const uint8_t* record = file.data() + *at;
    ArchiveLocation location;
    location.offset = static_cast<uint64_t>(record[0]) | record[1] << 8 | record[2] << 16 |
                      static_cast<uint64_t>(record[3]) << 24;
    location.selfExtractor = true;
    const char* name = reinterpret_cast<const char*>(record + 4);
    location.ownName.assign(name, strnlen(name, kOwnNameSize - 1));
    return location;
}

// Whether the archive that begins at a position walks to its end-of-archive header without a
// bad record. Look-alike locators point into the same chains of records, so the answer for every
// position passed is kept: each record of the file is read once, however many candidates lead
// to it, and no candidate pays for a scan past a bad record.
class CleanWalks {
  public:
    explicit CleanWalks(std::span<const uint8_t> file) : file_(file) {}

    bool From(uint64_t start) {
        std::vector<uint64_t> passed;
        uint64_t position = start;
        bool clean = false;
        for (;;) {
            if (const auto known = known_.find(position); known != known_.end()) {
                clean = known->second;
                break;
            }
            passed.push_back(position);
            ++recordsRead_;
            HeaderBytes h = ResetHeader();
            const uint64_t leadRead = ReadAt(file_, position, 2, h.data());
            if (h[0] == kMessageMarker) {
                // As the walk reads it: the text as far as the file holds it.
                position = std::min<uint64_t>(position + leadRead + h[1], file_.size());
                continue;
            }
            if (h[0] != kHeaderMarker) break;
            ReadAt(file_, position + 2, kHeaderSize - 2, h.data() + 2);
            if (!IsValidHeader(h)) break;
            if (h[1] == kMethodEnd) {
                clean = true;
                break;
            }
            position += kHeaderSize + Word32(h, 15);
        }
        for (const uint64_t at : passed) known_.emplace(at, clean);
        return clean;
    }

    uint64_t recordsRead() const { return recordsRead_; }

  private:
    std::span<const uint8_t> file_;
    std::unordered_map<uint64_t, bool> known_;
    uint64_t recordsRead_ = 0;
};

}  // namespace

bool IsValidHeader(std::span<const uint8_t, 29> header) {
    const uint8_t method = header[1];
    if (method > kHighestMethodNumber) return false;
    if (method == kMethodEnd) return true;
    HeaderBytes h;
    std::copy(header.begin(), header.end(), h.begin());
    if (Word32(h, 15) >= kPackedSizeLimit) return false;
    if (Word32(h, 25) > kMaxOriginalSize) return false;
    std::size_t length = 0;
    while (length < kMaxNameLength && h[2 + length] >= 33 && h[2 + length] <= 126) ++length;
    if (h[2 + length] != 0) return false;
    const uint8_t* name = h.data() + 2;
    std::size_t dot = 0;
    while (dot < length && name[dot] != '.') ++dot;
    if (length - dot > 4) return false;
    for (std::size_t i = dot + 1; i < length; ++i) {
        if (name[i] == '.') return false;
    }
    return true;
}

std::optional<ArchiveLocation> LocateArchive(std::span<const uint8_t> file, std::string& error,
                                             std::span<const uint8_t> stub, LocateCost* cost) {
    if (file.empty()) {
        error = "the file is empty";
        return std::nullopt;
    }
    if (file[0] == kHeaderMarker || file[0] == kMessageMarker) return ArchiveLocation{};
    // Program bytes could pass for a locator by chance; the record whose archive can be walked
    // to its end is the one, and the first found stands in when the archive is damaged.
    const auto candidates = FindFilledLocators(file);
    CleanWalks walks(file);
    const ArchiveLocation* chosen = nullptr;
    for (const auto& candidate : candidates) {
        if (walks.From(candidate.offset)) {
            chosen = &candidate;
            break;
        }
    }
    if (cost != nullptr) cost->recordsRead = walks.recordsRead();
    if (chosen != nullptr) return *chosen;
    if (!candidates.empty()) return candidates.front();
    if (auto location = LocatorAsInStub(file, stub)) return location;
    error = "neither an archive nor a self-extractor with an archive";
    return std::nullopt;
}

ArchiveWalk WalkArchiveImage(std::span<const uint8_t> file, uint64_t start) {
    ArchiveWalk walk;
    uint64_t position = start;
    for (;;) {
        const uint64_t recordStart = position;
        HeaderBytes h = ResetHeader();
        const uint64_t leadRead = ReadAt(file, position, 2, h.data());
        if (h[0] == kMessageMarker) {
            ArchiveRecord message;
            message.kind = ArchiveRecord::Kind::Message;
            message.offset = recordStart;
            std::vector<uint8_t> text(h[1]);
            const uint64_t got = ReadAt(file, position + 2, h[1], text.data());
            message.text.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(got));
            walk.records.push_back(std::move(message));
            position += leadRead + got;
            continue;
        }
        if (h[0] == kHeaderMarker) {
            ReadAt(file, position + 2, kHeaderSize - 2, h.data() + 2);
            if (IsValidHeader(h)) {
                walk.records.push_back(MemberFrom(h, recordStart, file));
                if (h[1] == kMethodEnd) {
                    walk.endSeen = true;
                    return walk;
                }
                position = recordStart + kHeaderSize + walk.records.back().packedSize;
                continue;
            }
        }

        // A bad record: look for the next byte 0x1A that begins a valid header.
        ArchiveRecord bad;
        bad.kind = ArchiveRecord::Kind::BadHeader;
        bad.offset = recordStart;
        bad.atEnd = recordStart >= file.size();
        std::optional<ArchiveRecord> found;
        for (uint64_t candidate = recordStart + 1; candidate < file.size(); ++candidate) {
            if (file[candidate] != kHeaderMarker) continue;
            HeaderBytes c = ResetHeader();
            c[0] = kHeaderMarker;
            ReadAt(file, candidate + 1, kHeaderSize - 1, c.data() + 1);
            if (!IsValidHeader(c)) continue;
            found = MemberFrom(c, candidate, file);
            break;
        }
        if (!found) {
            walk.records.push_back(std::move(bad));
            return walk;
        }
        bad.resynced = true;
        bad.skipped = found->offset - recordStart;
        walk.records.push_back(std::move(bad));
        walk.records.push_back(*found);
        if (found->kind == ArchiveRecord::Kind::End) {
            walk.endSeen = true;
            return walk;
        }
        position = found->offset + kHeaderSize + found->packedSize;
    }
}

}  // namespace zeb::pack
