// list and test: the commands that read an archive or self-extractor and write nothing.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "pack/archive_reader.h"
#include "pack/archive_writer.h"
#include "pack/dos_time.h"
#include "pack/expander.h"
#include "pack/host_files.h"
#include "pack/local_text.h"
#include "pack/program_image.h"

namespace zeb::zebpack {
namespace {

using pack::ArchiveRecord;

// Reports on an archive by walking its records and never changes it. Both commands start with
// FindArchive, which opens the file or spools standard input, finds where the archive begins and
// hands back the open source with that offset. Every walk after that uses a new ArchiveWalker from
// the same offset: list walks once to measure and once to print, and test walks once more
// beforehand when progress is shown. A refused read is kept in the source, so both commands ask
// ReadWithoutFailure after their last walk and before they judge damage. That gives kRefused for a
// file that cannot be read and kDoneWithProblems for one that is damaged.
std::string Describe(const std::string& path, const FoundArchive& found) {
    const std::string where = path == "-" ? "on standard input" : Printable(path);
    if (!found.location.selfExtractor) return "archive " + where;
    return "self-extractor " + where +
           (found.architecture.empty() ? "" : " for " + found.architecture) + " (recorded name " +
           Printable(found.location.ownName) + "), archive at offset " +
           Grouped(found.location.offset);
}

// Four digits and the closing null fit in the buffer whatever the value, since 16 bits never need
// more: 0x1F gives "001F".
std::string Hex16(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// Text already as wide as the column comes back uncut, so a long value pushes the rest of its row
// aside instead of losing characters. With `right` the blanks go in front, as figures need.
std::string Padded(std::string text, std::size_t width, bool right = false) {
    if (text.size() >= width) return text;
    const std::string fill(width - text.size(), ' ');
    return right ? fill + text : text + fill;
}

// Packed size as a share of the original, in the column's five characters. A damaged header
// may claim an original of a few bytes for megabytes of data: anything above 999% says only that.
std::string Ratio(uint64_t packed, uint64_t original) {
    // An empty original has no ratio, and the division below must not see a zero.
    if (original == 0) return "-";
    // Adding half the divisor rounds to the nearest percent: 2 bytes of 3 give (200 + 1) / 3 = 67,
    // where plain division would give 66.
    const uint64_t percent = (packed * 100 + original / 2) / original;
    if (percent > 999) return ">999%";
    return std::to_string(percent) + "%";
}

// The lines for records other than members, as the walk met them; empty for a member.
std::string NoteFor(const ArchiveRecord& record) {
    switch (record.kind) {
        case ArchiveRecord::Kind::Message:
            return "Message: " + pack::ShownCp437(record.text);
        case ArchiveRecord::Kind::BadHeader:
            // The order matters: a later valid header was found, or the file simply ended, or
            // neither, which leaves the rest of the archive unreachable.
            if (record.resynced) {
                return "** bad archive header at offset " + Grouped(record.offset) + "; skipped " +
                       Grouped(record.skipped) + " bytes";
            }
            if (record.atEnd) return "** the archive ends without an end-of-archive header";
            return "** bad archive header at offset " + Grouped(record.offset) +
                   "; no valid header follows";
        // Members and the end record have no note. Both commands skip the end record and handle
        // members themselves, so neither prints an empty line for them.
        default:
            return {};
    }
}

// Decides what counts towards the exit status among the records that are no members: a message is
// printed as a note but is no damage. Members cut short are counted apart by the commands.
bool IsProblem(const ArchiveRecord& record) {
    return record.kind == ArchiveRecord::Kind::BadHeader;
}

// Makes sense only when fewer bytes are present than the header claims, which both callers test
// first.
std::string CutShortNote(const ArchiveRecord& record) {
    return "cut short: " + Grouped(record.dataPresent) + " of " + Grouped(record.packedSize) +
           " packed bytes present";
}

// What a test of one member found; empty when it is whole. The packed data is read a block at a
// time.
std::string TestMember(const ArchiveRecord& record, pack::ByteSource& file) {
    // Findings are gathered rather than returned at the first one, so a member with a refused name
    // and damaged data shows both.
    std::vector<std::string> findings;
    for (const char c : record.name) {
        if (c == '\\' || c == '/' || c == ':') {
            findings.push_back(
                "the name holds a drive or directory part; the self-extractor "
                "will not write it");
            // One finding covers the name, however many such characters it holds.
            break;
        }
    }
    // The test goes on with the bytes that are there, so a member cut short can also get a finding
    // from its expansion.
    if (record.dataPresent < record.packedSize) findings.push_back(CutShortNote(record));
    std::vector<uint8_t> block;
    // `at` counts from the start of this member's packed data, not of the file. The one buffer
    // serves every call and only grows, so a returned pointer holds its bytes until the next call.
    // A short read gives nullptr rather than a partly filled block.
    const auto read = [&](uint64_t at, std::size_t count) -> const uint8_t* {
        if (block.size() < count) block.resize(count);
        return file.ReadAt(record.dataOffset + at, count, block.data()) == count ? block.data()
                                                                                 : nullptr;
    };
    // The length given is what the file really holds, not what the header claims, which may reach
    // past the end of the file.
    const auto result = pack::ExpandPacked(record.method, record.dataPresent, read, {});
    switch (result.outcome) {
        case pack::ExpandOutcome::NotSupported:
            findings.push_back("not supported: the self-extractor skips " +
                               pack::MethodName(record.method) + " members");
            break;
        case pack::ExpandOutcome::NoMaxBits:
            findings.push_back("damaged: the max-bits byte is missing");
            break;
        case pack::ExpandOutcome::TooManyBits:
            findings.push_back("packed with too many bits (" + std::to_string(result.maxBits) +
                               ")");
            break;
        case pack::ExpandOutcome::TooLarge:
            findings.push_back("damaged: expands beyond " + Grouped(kMaxOriginalSize) + " bytes");
            break;
        case pack::ExpandOutcome::Stalled:
            findings.push_back("damaged: the decoder stopped before the end of the data");
            break;
        case pack::ExpandOutcome::Unreadable:
            findings.push_back("the packed data could not be read");
            break;
        case pack::ExpandOutcome::Finished:
        case pack::ExpandOutcome::Stopped:
            // The CRC is compared first and the size only when it matches, so wrong data gives one
            // finding and not two. Both outcomes that share this branch are judged by the same
            // figures.
            if (result.crc != record.crc) {
                findings.push_back("CRC mismatch: the header says " + Hex16(record.crc) +
                                   ", the data gives " + Hex16(result.crc));
            } else if (result.produced != record.originalSize) {
                findings.push_back("the CRC matches, but the data expands to " +
                                   Grouped(result.produced) + " bytes and the header says " +
                                   Grouped(record.originalSize));
            }
            break;
    }
    std::string text;
    // With no findings the text stays empty, which TestCommand takes as "ok".
    for (const auto& finding : findings) text += (text.empty() ? "" : "; ") + finding;
    return text;
}

}  // namespace

std::string InputName(const std::string& path) {
    return path == "-" ? "standard input" : path;
}

// The message from LocateArchive is held back until the end, because the fallback walk may still
// find an archive and a refused read would be the truer cause.
std::optional<FoundArchive> FindArchive(const std::string& path, const Options& options) {
    std::string error;
    auto file = path == "-" ? pack::SpoolStandardInput(pack::kMaxArchiveFileSize, error)
                            : pack::OpenArchiveFile(path, pack::kMaxArchiveFileSize, error);
    if (!file) {
        ReportFileError(InputName(path), error);
        return std::nullopt;
    }
    // The program's header says which processor it is for.
    uint8_t head[1024];
    // Only the bytes really read are passed on, so a file shorter than the buffer gives a shorter
    // span and never uninitialized bytes.
    const std::string architecture = pack::ProgramArchitecture(
        {head, static_cast<std::size_t>(file->ReadAt(0, sizeof head, head))});
    // The program helps find the archive of a self-extractor whose first record is damaged;
    // without it only that case is lost.
    std::optional<std::vector<uint8_t>> given;
    // This is only a view. When it shows the file given with --stub, the bytes belong to `given`,
    // which is declared out here so that it outlives the search.
    std::span<const uint8_t> stub;
    // A stub named by the user goes before the built-in one for the detected processor. If it
    // cannot be read, the span stays empty and the search goes on without it.
    if (!options.stubPath.empty()) {
        std::string stubError;
        given = pack::ReadWholeFile(options.stubPath, pack::kMaxArchiveFileSize, stubError);
        if (given) stub = *given;
    } else if (const BuiltInStub* builtIn = FindBuiltInStub(architecture)) {
        stub = builtIn->image;
    }
    auto location = pack::LocateArchive(*file, error, stub);
    // An empty file is left out: there is nothing to walk, and the error already set is the one to
    // report.
    if (!location && file->size() > 0) {
        // The self-extractor's walk passes over damage in front of the first header it finds;
        // a file in which it finds one is an archive, damaged at its start.
        pack::ArchiveWalker walker(*file, 0);
        const auto first = walker.Next();
        // Damage alone proves nothing, since any file that is no archive starts with a bad header.
        // Only a valid header found after it makes the file an archive.
        if (first && first->kind == ArchiveRecord::Kind::BadHeader && first->resynced) {
            location = pack::ArchiveLocation{};
        }
    }
    // This comes before the report that no archive was found, because a failed read can be the
    // reason that none was.
    if (!ReadWithoutFailure(path, *file)) return std::nullopt;
    if (!location) {
        ReportFileError(InputName(path), error);
        return std::nullopt;
    }
    // The open source moves into the result, so the later walks read the same file; standard input
    // could not be read a second time.
    return FoundArchive{std::move(file), *location, architecture};
}

// ReadAt returns only a count, so its callers cannot tell a refused read from the end of the file.
// The cause waits in error() until it is asked for here.
bool ReadWithoutFailure(const std::string& path, const pack::FileSource& file) {
    if (file.error().empty()) return true;
    ReportFileError(InputName(path), "cannot be read: " + file.error());
    return false;
}

// Problems are printed among the rows where the walk meets them and counted on the way; the count
// then decides the exit status.
int ListCommand(const Options& options) {
    const std::string& path = options.arguments[0];
    const auto found = FindArchive(path, options);
    if (!found) return kRefused;

    // The size columns are as wide as their widest figure, the totals included: a first walk
    // over the headers measures them.
    std::size_t packedWidth = 9;
    // These are least widths; only a longer figure widens its column.
    std::size_t originalWidth = 10;
    uint64_t totalPacked = 0;
    uint64_t totalOriginal = 0;
    pack::ArchiveWalker measure(*found->file, found->location.offset);
    while (const auto record = measure.Next()) {
        if (record->kind != ArchiveRecord::Kind::Member) continue;
        // The totals add the sizes the headers claim, as the rows show them, even for a member cut
        // short.
        totalPacked += record->packedSize;
        totalOriginal += record->originalSize;
        packedWidth = std::max(packedWidth, Grouped(record->packedSize).size());
        originalWidth = std::max(originalWidth, Grouped(record->originalSize).size());
    }
    // A total can be wider than any of its members: two of 60,000,000 take ten characters each,
    // their sum 120,000,000 takes eleven.
    packedWidth = std::max(packedWidth, Grouped(totalPacked).size());
    originalWidth = std::max(originalWidth, Grouped(totalOriginal).size());
    const std::string packedRule(packedWidth, '-');
    const std::string originalRule(originalWidth, '-');

    std::string title = Describe(path, *found);
    // Describe starts its text with "archive" or "self-extractor". The arithmetic turns a
    // lower-case ASCII letter into its capital and would spoil any other first character.
    title[0] = static_cast<char>(title[0] - 'a' + 'A');
    std::cout << title << '\n';
    std::cout << "Name          Method    " << Padded("Packed", packedWidth, true) << "  "
              << Padded("Original", originalWidth, true) << "  Ratio  Date        Time      CRC\n"
              << "------------  --------  " << packedRule << "  " << originalRule
              << "  -----  ----------  --------  ----\n";
    uint64_t members = 0;
    int problems = 0;
    // The measuring walk has run to its end, so the printing needs a walker of its own.
    pack::ArchiveWalker walker(*found->file, found->location.offset);
    while (const auto record = walker.Next()) {
        if (record->kind == ArchiveRecord::Kind::End) continue;
        if (record->kind != ArchiveRecord::Kind::Member) {
            std::cout << NoteFor(*record) << '\n';
            if (IsProblem(*record)) ++problems;
            continue;
        }
        ++members;
        std::cout << Padded(record->name, 12) << "  " << Padded(pack::MethodName(record->method), 8)
                  << "  " << Padded(Grouped(record->packedSize), packedWidth, true) << "  "
                  << Padded(Grouped(record->originalSize), originalWidth, true) << "  "
                  << Padded(Ratio(record->packedSize, record->originalSize), 5, true) << "  "
                  << pack::FormatDosDate(record->date) << "  " << pack::FormatDosTime(record->time)
                  << "  " << Hex16(record->crc) << '\n';
        // A member cut short keeps its row and its share of the totals; the note follows right
        // below it and counts as one problem.
        if (record->dataPresent < record->packedSize) {
            std::cout << "** " << record->name << ": " << CutShortNote(*record) << '\n';
            ++problems;
        }
    }
    // The blanks span the method column. The member count below is padded to 22 characters, which
    // is 12 for the name, 2 between and 8 for the method, so the totals stand under their columns.
    std::cout << "------------            " << packedRule << "  " << originalRule << "  -----\n"
              << Padded(Grouped(members) + (members == 1 ? " member" : " members"), 22) << "  "
              << Padded(Grouped(totalPacked), packedWidth, true) << "  "
              << Padded(Grouped(totalOriginal), originalWidth, true) << "  "
              << Padded(Ratio(totalPacked, totalOriginal), 5, true) << '\n';
    // A refused read can look like missing data, so it goes before the verdict that the archive is
    // damaged.
    if (!ReadWithoutFailure(path, *found->file)) return kRefused;
    if (problems > 0) {
        ReportFileError(InputName(path), "the archive is damaged: " + std::to_string(problems) +
                                             (problems == 1 ? " problem" : " problems") +
                                             " listed");
        return kDoneWithProblems;
    }
    return kDone;
}

// With --quiet only bad headers and members with findings are printed, yet the closing error line
// and the exit status stay the same.
int TestCommand(const Options& options) {
    const std::string& path = options.arguments[0];
    const auto found = FindArchive(path, options);
    if (!found) return kRefused;

    if (!options.quiet) std::cout << "Testing " << Describe(path, *found) << '\n';
    Progress progress(options.quiet);
    // Only the progress line tells how many members there are: counted by a walk of their
    // headers when it is shown.
    std::size_t total = 0;
    if (progress.enabled()) {
        pack::ArchiveWalker count(*found->file, found->location.offset);
        while (const auto record = count.Next()) {
            total += record->kind == ArchiveRecord::Kind::Member ? 1 : 0;
        }
    }
    std::size_t members = 0;
    std::size_t damaged = 0;
    int headerProblems = 0;
    pack::ArchiveWalker walker(*found->file, found->location.offset);
    while (const auto record = walker.Next()) {
        if (record->kind == ArchiveRecord::Kind::End) continue;
        if (record->kind != ArchiveRecord::Kind::Member) {
            // A bad header is shown even with --quiet; a message only without it.
            if (IsProblem(*record)) {
                ++headerProblems;
                std::cout << NoteFor(*record) << '\n';
            } else if (!options.quiet) {
                std::cout << NoteFor(*record) << '\n';
            }
            continue;
        }
        ++members;
        progress.Show("[" + std::to_string(members) + "/" + std::to_string(total) + "] Testing " +
                      record->name);
        const std::string finding = TestMember(*record, *found->file);
        // The progress line must be gone before the result is printed, or the two would share a
        // line on a terminal.
        progress.Clear();
        // This counts every member with a finding, including one packed by an unsupported method
        // or bearing a name the self-extractor refuses, not just corrupt data.
        if (!finding.empty()) ++damaged;
        if (!finding.empty() || !options.quiet) {
            std::cout << "  " << Padded(record->name, 12) << "  "
                      << Padded(pack::MethodName(record->method), 9) << " "
                      << (finding.empty() ? "ok" : finding) << '\n';
        }
    }
    if (!options.quiet) {
        // `damaged` grows at most once for each member, so the subtraction of unsigned counts
        // cannot wrap.
        std::cout << members << (members == 1 ? " member" : " members") << ": " << members - damaged
                  << " ok";
        if (damaged > 0) std::cout << ", " << damaged << " not whole";
        if (headerProblems > 0) {
            std::cout << "; " << headerProblems
                      << (headerProblems == 1 ? " bad header" : " bad headers");
        }
        std::cout << '\n';
    }
    if (!ReadWithoutFailure(path, *found->file)) return kRefused;
    if (damaged > 0 || headerProblems > 0) {
        ReportFileError(InputName(path),
                        std::to_string(damaged) + " of " + std::to_string(members) +
                            " members not whole, " + std::to_string(headerProblems) +
                            (headerProblems == 1 ? " bad header" : " bad headers"));
        return kDoneWithProblems;
    }
    return kDone;
}

}  // namespace zeb::zebpack
