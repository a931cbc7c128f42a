// Archives read from their file a block at a time: every read, walk and search for the archive
// gives what the same bytes give in memory, wherever records fall against the blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pack/archive_reader.h"
#include "pack/byte_source.h"
#include "pack/host_files.h"
#include "pack/self_extractor.h"
#include "startup/archive_locator.h"
#include "support/archive_builder.h"
#include "support/process.h"

namespace zeb::pack {
namespace {

using test::ArchiveBuilder;
using test::Bytes;
using test::PatternBytes;
using test::TempDirectory;
using test::ToBytes;
using test::WriteWholeFile;

// The file reads block by block in 64 KiB and searches in 1 MiB: the figures the records are
// laid against.
constexpr uint64_t kBlock = 64 << 10;
constexpr uint64_t kSearchBlock = 1 << 20;

std::unique_ptr<FileSource> Written(const TempDirectory& dir, const Bytes& bytes) {
    WriteWholeFile(dir / "file", bytes);
    std::string error;
    auto file = OpenArchiveFile(dir / "file", kMaxArchiveFileSize, error);
    EXPECT_NE(file, nullptr) << error;
    return file;
}

// What a record holds, for comparison.
std::string Described(const ArchiveRecord& r) {
    return std::to_string(static_cast<int>(r.kind)) + " at " + std::to_string(r.offset) + " " +
           r.text + "|" + r.name + " m" + std::to_string(r.method) + " p" +
           std::to_string(r.packedSize) + " o" + std::to_string(r.originalSize) + " c" +
           std::to_string(r.crc) + " d" + std::to_string(r.date) + "/" + std::to_string(r.time) +
           " data " + std::to_string(r.dataOffset) + "+" + std::to_string(r.dataPresent) +
           " skipped " + std::to_string(r.skipped) + (r.atEnd ? " at end" : "") +
           (r.resynced ? " resynced" : "");
}

std::vector<std::string> WalkedFromFile(FileSource& file, uint64_t start, bool& endSeen) {
    std::vector<std::string> records;
    ArchiveWalker walker(file, start);
    while (const auto record = walker.Next()) records.push_back(Described(*record));
    endSeen = walker.endSeen();
    return records;
}

std::vector<std::string> WalkedInMemory(const Bytes& bytes, uint64_t start, bool& endSeen) {
    std::vector<std::string> records;
    const auto walk = WalkArchiveImage(bytes, start);
    for (const auto& record : walk.records) records.push_back(Described(record));
    endSeen = walk.endSeen;
    return records;
}

TEST(PackFileSourceTest, ReadsWhatTheBytesHoldWhereverTheReadFalls) {
    TempDirectory dir;
    const Bytes bytes = PatternBytes(3 * kBlock + 1234, 9);
    const auto file = Written(dir, bytes);
    ASSERT_NE(file, nullptr);
    SpanSource memory(bytes);
    const struct {
        uint64_t at;
        uint64_t count;
    } reads[] = {
        {0, 1},
        {kBlock - 1, 2},               // across a block's end
        {5, 29},                       // from the block kept
        {2 * kBlock - 3, kBlock + 7},  // one large read across three blocks
        {100, 3 * kBlock},             // larger than a block
        {bytes.size() - 3, 10},        // past the end
        {bytes.size(), 1},             // at the end
        {bytes.size() + 5, 1},         // beyond it
        {kBlock + 10, 0},              // nothing
    };
    for (const auto& read : reads) {
        Bytes fromFile(read.count + 1, 0xEE);
        Bytes fromMemory(read.count + 1, 0xEE);
        EXPECT_EQ(file->ReadAt(read.at, read.count, fromFile.data()),
                  memory.ReadAt(read.at, read.count, fromMemory.data()))
            << read.at << " " << read.count;
        EXPECT_EQ(fromFile, fromMemory) << read.at << " " << read.count;
    }
    EXPECT_EQ(file->error(), "");
}

// An archive of more than two search blocks: headers across the ends of blocks, damage whose
// scan runs across a search block's end, a message, and a member that the file cuts short.
Bytes LargeDamagedArchive() {
    ArchiveBuilder builder;
    builder.Message("first");
    // The next header's 29 bytes cross the end of the first block.
    builder.Stored("A.BIN", PatternBytes(kBlock - 2 - 7 - 29 - 10, 1));
    builder.Stored("B.BIN", PatternBytes(3 * kBlock, 2));
    // Junk with 0x1A in it that begins no valid header, across the first search block's end.
    Bytes junk = PatternBytes(kSearchBlock, 3);
    std::replace(junk.begin(), junk.end(), uint8_t{0x1A}, uint8_t{0x1B});
    for (std::size_t i = 0; i < junk.size(); i += 997) {
        junk[i] = 0x1A;
        if (i + 1 < junk.size()) junk[i + 1] = 0xEE;
    }
    builder.Raw(junk);
    builder.Stored("C.BIN", PatternBytes(kSearchBlock / 2, 4));
    builder.Raw({0x00});
    builder.Message("after");
    builder.Stored("D.BIN", PatternBytes(2 * kBlock, 5));
    Bytes bytes = builder.bytes();
    bytes.resize(bytes.size() - kBlock);
    return bytes;
}

TEST(PackFileSourceTest, WalksAsTheBytesInMemory) {
    TempDirectory dir;
    const Bytes whole = ArchiveBuilder()
                            .Stored("A.BIN", PatternBytes(kBlock + 100, 1))
                            .Message("m")
                            .Stored("B.BIN", PatternBytes(2 * kBlock, 2))
                            .End()
                            .bytes();
    for (const Bytes& bytes : {whole, LargeDamagedArchive()}) {
        const auto file = Written(dir, bytes);
        ASSERT_NE(file, nullptr);
        bool endFromFile = false;
        bool endInMemory = false;
        const auto fromFile = WalkedFromFile(*file, 0, endFromFile);
        const auto inMemory = WalkedInMemory(bytes, 0, endInMemory);
        EXPECT_EQ(fromFile, inMemory);
        EXPECT_EQ(endFromFile, endInMemory);
        EXPECT_GE(inMemory.size(), 4u);
    }
    // The damaged one: every kind of record met.
    bool end = true;
    const auto records = WalkedInMemory(LargeDamagedArchive(), 0, end);
    EXPECT_FALSE(end);
    ASSERT_EQ(records.size(), 8u);
    EXPECT_NE(records[3].find("resynced"), std::string::npos) << records[3];
    EXPECT_NE(records[5].find("resynced"), std::string::npos) << records[5];
    EXPECT_NE(records[7].find("at end"), std::string::npos) << records[7];
}

// A program whose locator's 17 bytes cross the end of the first search block, with look-alikes
// in front of it that point at a damaged archive and at the real one.
TEST(PackFileSourceTest, FindsTheArchiveAsInMemory) {
    TempDirectory dir;
    const Bytes archive = ArchiveBuilder().Message("hi").Stored("A", ToBytes("x")).End().bytes();
    Bytes stub = PatternBytes(kSearchBlock + 500, 7);
    const std::size_t at = kSearchBlock - 8;
    std::copy(std::begin(kShippedArchiveLocator), std::end(kShippedArchiveLocator),
              stub.begin() + static_cast<std::ptrdiff_t>(at));
    std::string error;
    auto image = JoinSelfExtractor(stub, archive, "SETUP.EXE", error);
    ASSERT_TRUE(image.has_value()) << error;
    Bytes damagedImage = *image;
    // A look-alike early on, pointing at the archive's last record: a walk from it is clean too,
    // so it is the one chosen, in memory and from the file alike.
    const auto lookAlike = [&](std::size_t where, uint64_t offset) {
        for (int b = 0; b < 4; ++b) (*image)[where + b] = static_cast<uint8_t>(offset >> (8 * b));
        const Bytes name = ToBytes("OTHER");
        std::copy(name.begin(), name.end(),
                  image->begin() + static_cast<std::ptrdiff_t>(where + 4));
        std::fill_n(image->begin() + static_cast<std::ptrdiff_t>(where + 4 + name.size()),
                    kOwnNameSize - name.size(), 0);
    };
    for (const bool withLookAlike : {false, true}) {
        if (withLookAlike) lookAlike(1000, image->size() - 2);
        const auto file = Written(dir, *image);
        ASSERT_NE(file, nullptr);
        LocateCost fromFileCost;
        LocateCost inMemoryCost;
        const auto fromFile = LocateArchive(*file, error, {}, &fromFileCost);
        const auto inMemory = LocateArchive(*image, error, {}, &inMemoryCost);
        ASSERT_TRUE(fromFile.has_value()) << error;
        ASSERT_TRUE(inMemory.has_value()) << error;
        EXPECT_EQ(fromFile->offset, inMemory->offset);
        EXPECT_EQ(fromFile->ownName, inMemory->ownName);
        EXPECT_EQ(fromFileCost.recordsRead, inMemoryCost.recordsRead);
        EXPECT_EQ(inMemory->ownName, withLookAlike ? "OTHER" : "SETUP.EXE");
    }
    // Damaged at its first record, it is found through the program, from the file as well.
    damagedImage[stub.size()] = 0x55;
    const auto file = Written(dir, damagedImage);
    ASSERT_NE(file, nullptr);
    const auto damaged = LocateArchive(*file, error, stub);
    ASSERT_TRUE(damaged.has_value()) << error;
    EXPECT_EQ(damaged->offset, stub.size());
}

}  // namespace
}  // namespace zeb::pack
