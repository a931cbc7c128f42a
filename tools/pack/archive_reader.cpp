#include "pack/archive_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "context/member_header.h"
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

// Bytes of the file scanned at a time for locators, and for a header after a bad record.
constexpr uint64_t kScanBlockSize = 1 << 20;

uint64_t Word32At(const uint8_t* bytes) {
    return static_cast<uint64_t>(bytes[0]) | bytes[1] << 8 | bytes[2] << 16 |
           static_cast<uint64_t>(bytes[3]) << 24;
}

ArchiveRecord MemberFrom(const HeaderBytes& h, uint64_t at, uint64_t fileSize) {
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
    if (record.dataOffset < fileSize) {
        record.dataPresent = std::min<uint64_t>(record.packedSize, fileSize - record.dataOffset);
    }
    return record;
}

// Whether the 17 bytes at `record`, at position `at` in `file`, read as a filled-in archive
// locator: an offset behind the record itself where a valid record begins, and a name of 1 to 12
// printable characters padded with NULs.
std::optional<ArchiveLocation> FilledLocatorAt(ByteSource& file, uint64_t at,
                                               const uint8_t* record) {
    // The name comes first in the test: it rules out nearly every position at once.
    std::size_t length = 0;
    while (length < kOwnNameSize && record[4 + length] >= 33 && record[4 + length] <= 126) {
        ++length;
    }
    if (length == 0 || length > kMaxNameLength) return std::nullopt;
    for (std::size_t i = length; i < kOwnNameSize; ++i) {
        if (record[4 + i] != 0) return std::nullopt;
    }
    const uint64_t offset = Word32At(record);
    if (offset < at + kArchiveLocatorSize || offset >= file.size()) return std::nullopt;
    HeaderBytes h = ResetHeader();
    file.ReadAt(offset, 1, h.data());
    bool starts = h[0] == kMessageMarker;
    if (h[0] == kHeaderMarker) {
        h = ResetHeader();
        file.ReadAt(offset, kHeaderSize, h.data());
        starts = IsValidHeader(h);
    }
    if (!starts) return std::nullopt;
    ArchiveLocation location;
    location.offset = offset;
    location.selfExtractor = true;
    location.ownName.assign(reinterpret_cast<const char*>(record + 4), length);
    return location;
}

// Hands the filled-in locators of `file` to `take` in the order they stand, until it returns
// true. The file is read a block at a time, each block with the 16 bytes before it.
template <typename Take>
void ForEachFilledLocator(ByteSource& file, Take take) {
    if (file.size() < kArchiveLocatorSize) return;
    const uint64_t last = file.size() - kArchiveLocatorSize;  // the last position to test
    std::vector<uint8_t> window(kScanBlockSize + kArchiveLocatorSize - 1);
    for (uint64_t start = 0; start <= last; start += kScanBlockSize) {
        const uint64_t got = file.ReadAt(start, window.size(), window.data());
        if (got < kArchiveLocatorSize) return;
        const uint64_t positions = std::min(got - kArchiveLocatorSize + 1, kScanBlockSize);
        for (uint64_t i = 0; i < positions; ++i) {
            if (auto location = FilledLocatorAt(file, start + i, window.data() + i)) {
                if (take(std::move(*location))) return;
            }
        }
    }
}

// The locator of a file made from `stub`, read where the stub has its own.
std::optional<ArchiveLocation> LocatorAsInStub(ByteSource& file, std::span<const uint8_t> stub) {
    std::string ignored;
    const auto at = FindArchiveLocator(stub, ignored);
    if (!at || file.size() < stub.size()) return std::nullopt;
    std::vector<uint8_t> head(*at + kArchiveLocatorSize);
    if (file.ReadAt(0, head.size(), head.data()) != head.size() ||
        !std::equal(stub.begin(), stub.begin() + static_cast<std::ptrdiff_t>(*at), head.begin())) {
        return std::nullopt;
    }
    const uint8_t* record = head.data() + *at;
    ArchiveLocation location;
    location.offset = Word32At(record);
    location.selfExtractor = true;
    const char* name = reinterpret_cast<const char*>(record + 4);
    location.ownName.assign(name, strnlen(name, kOwnNameSize - 1));
    return location;
}

// Whether the archive that begins at a position walks to its end-of-archive header without a
// bad record. Look-alike locators point into the same chains of records, so the answer for every
// position passed is kept: each record of the file is read once, however many candidates lead
// to it, and no candidate pays for a scan past a bad record. Only so many answers are kept: past
// them an archive of millions of records costs further candidates a walk again, not memory that
// grows with it. So that look-alikes leading one by one into such a chain cannot cost a walk of
// it each (hours for a file of 18 MB), the records read in all are bounded by twice the file's
// bytes, more than the records it can hold: past that, no walk counts as clean.
class CleanWalks {
  public:
    explicit CleanWalks(ByteSource& file)
        : file_(file), readLimit_(2 * file.size() + kLeastReadLimit) {}

    bool From(uint64_t start) {
        std::vector<uint64_t> passed;
        uint64_t position = start;
        bool clean = false;
        for (;;) {
            if (const auto known = known_.find(position); known != known_.end()) {
                clean = known->second;
                break;
            }
            if (recordsRead_ >= readLimit_) break;
            if (known_.size() + passed.size() < kKeptAnswers) passed.push_back(position);
            ++recordsRead_;
            HeaderBytes h = ResetHeader();
            const uint64_t leadRead = file_.ReadAt(position, 2, h.data());
            if (h[0] == kMessageMarker) {
                // As the walk reads it: the text as far as the file holds it.
                position = std::min<uint64_t>(position + leadRead + h[1], file_.size());
                continue;
            }
            if (h[0] != kHeaderMarker) break;
            file_.ReadAt(position + 2, kHeaderSize - 2, h.data() + 2);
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
    static constexpr std::size_t kKeptAnswers = 1 << 16;
    static constexpr uint64_t kLeastReadLimit = 1 << 20;

    ByteSource& file_;
    const uint64_t readLimit_;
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

std::optional<ArchiveLocation> LocateArchive(ByteSource& file, std::string& error,
                                             std::span<const uint8_t> stub, LocateCost* cost) {
    uint8_t first = 0;
    if (file.ReadAt(0, 1, &first) == 0) {
        error = "the file is empty";
        return std::nullopt;
    }
    if (first == kHeaderMarker || first == kMessageMarker) return ArchiveLocation{};
    // Program bytes could pass for a locator by chance; the record whose archive can be walked
    // to its end is the one, and the first found stands in when the archive is damaged.
    std::optional<ArchiveLocation> chosen;
    std::optional<ArchiveLocation> firstFound;
    CleanWalks walks(file);
    ForEachFilledLocator(file, [&](ArchiveLocation&& candidate) {
        if (walks.From(candidate.offset)) {
            chosen = std::move(candidate);
            return true;
        }
        if (!firstFound) firstFound = std::move(candidate);
        return false;
    });
    if (cost != nullptr) cost->recordsRead = walks.recordsRead();
    if (chosen) return chosen;
    if (firstFound) return firstFound;
    if (auto location = LocatorAsInStub(file, stub)) return location;
    error = "neither an archive nor a self-extractor with an archive";
    return std::nullopt;
}

std::optional<ArchiveLocation> LocateArchive(std::span<const uint8_t> file, std::string& error,
                                             std::span<const uint8_t> stub, LocateCost* cost) {
    SpanSource source(file);
    return LocateArchive(source, error, stub, cost);
}

ArchiveWalker::ArchiveWalker(ByteSource& file, uint64_t start) : file_(file), position_(start) {}

uint64_t ArchiveWalker::FindByte(uint64_t from, uint8_t value) {
    if (scan_.empty()) scan_.resize(kScanBlockSize);
    while (from < file_.size()) {
        // The block read last serves the candidates that follow one another in it.
        if (from < scanStart_ || from >= scanStart_ + scanFill_) {
            scanStart_ = from;
            scanFill_ = file_.ReadAt(from, scan_.size(), scan_.data());
            if (scanFill_ == 0) break;
        }
        const uint8_t* const begin = scan_.data() + (from - scanStart_);
        const auto count = static_cast<std::size_t>(scanStart_ + scanFill_ - from);
        if (const void* found = std::memchr(begin, value, count)) {
            return from + static_cast<uint64_t>(static_cast<const uint8_t*>(found) - begin);
        }
        from = scanStart_ + scanFill_;
    }
    return file_.size();
}

std::optional<ArchiveRecord> ArchiveWalker::Next() {
    if (pending_) {
        std::optional<ArchiveRecord> found = std::move(pending_);
        pending_.reset();
        return found;
    }
    if (ended_) return std::nullopt;
    const uint64_t size = file_.size();
    const uint64_t recordStart = position_;
    HeaderBytes h = ResetHeader();
    const uint64_t leadRead = file_.ReadAt(position_, 2, h.data());
    if (h[0] == kMessageMarker) {
        ArchiveRecord message;
        message.kind = ArchiveRecord::Kind::Message;
        message.offset = recordStart;
        std::vector<uint8_t> text(h[1]);
        const uint64_t got = file_.ReadAt(position_ + 2, h[1], text.data());
        message.text.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(got));
        position_ += leadRead + got;
        return message;
    }
    if (h[0] == kHeaderMarker) {
        file_.ReadAt(position_ + 2, kHeaderSize - 2, h.data() + 2);
        if (IsValidHeader(h)) {
            ArchiveRecord record = MemberFrom(h, recordStart, size);
            if (h[1] == kMethodEnd) {
                ended_ = true;
                endSeen_ = true;
            }
            position_ = recordStart + kHeaderSize + record.packedSize;
            return record;
        }
    }

    // A bad record: look for the next byte 0x1A that begins a valid header.
    ArchiveRecord bad;
    bad.kind = ArchiveRecord::Kind::BadHeader;
    bad.offset = recordStart;
    bad.atEnd = recordStart >= size;
    for (uint64_t candidate = FindByte(recordStart + 1, kHeaderMarker); candidate < size;
         candidate = FindByte(candidate + 1, kHeaderMarker)) {
        HeaderBytes c = ResetHeader();
        c[0] = kHeaderMarker;
        file_.ReadAt(candidate + 1, kHeaderSize - 1, c.data() + 1);
        if (!IsValidHeader(c)) continue;
        pending_ = MemberFrom(c, candidate, size);
        break;
    }
    if (!pending_) {
        ended_ = true;
        return bad;
    }
    bad.resynced = true;
    bad.skipped = pending_->offset - recordStart;
    if (pending_->kind == ArchiveRecord::Kind::End) {
        ended_ = true;
        endSeen_ = true;
    }
    position_ = pending_->offset + kHeaderSize + pending_->packedSize;
    return bad;
}

ArchiveWalk WalkArchiveImage(std::span<const uint8_t> file, uint64_t start) {
    SpanSource source(file);
    ArchiveWalker walker(source, start);
    ArchiveWalk walk;
    while (auto record = walker.Next()) walk.records.push_back(std::move(*record));
    walk.endSeen = walker.endSeen();
    return walk;
}

}  // namespace zeb::pack
