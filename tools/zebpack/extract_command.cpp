// extract: expands an archive, plain or inside a self-extractor, by the self-extractor's own
// walk. The host layer opens the archive's file where the program would open itself, so every
// text, file, time stamp, question and return code is the self-extractor's.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "commands.h"
#include "pack/host_files.h"
#include "platform/paragraph_arena.h"
#include "platform/posix/posix_host.h"
#include "startup/archive_locator.h"
#include "startup/entry.h"

namespace zeb::zebpack {
namespace {

// The locator the walk starts from: where the archive begins, and the name the program would
// report if its file could not be opened.
ArchiveLocator LocatorFor(const std::string& path, const pack::ArchiveLocation& location) {
    ArchiveLocator locator{};
    locator.archiveOffset = static_cast<uint32_t>(location.offset);
    std::string name = location.selfExtractor ? location.ownName
                       : path == "-"          ? std::string("-")
                                              : pack::LastPathPart(path);
    if (name.size() > kOwnNameSize - 1) name.resize(kOwnNameSize - 1);
    std::memcpy(locator.ownName, name.c_str(), name.size() + 1);
    return locator;
}

uint8_t StandingAnswer(Options::Overwrite overwrite) {
    switch (overwrite) {
        case Options::Overwrite::Always:
            return 'Y';
        case Options::Overwrite::Never:
            return 'N';
        case Options::Overwrite::Ask:
            break;
    }
    return 0;
}

}  // namespace

int ExtractCommand(const Options& options) {
    const std::string& path = options.arguments[0];
    const std::string destination = options.directoryGiven         ? options.directory
                                    : options.arguments.size() > 1 ? options.arguments[1]
                                                                   : std::string(".");
    const auto found = FindArchive(path, options);
    if (!found) return kRefused;

    // The walk opens the archive's file itself, after the move into the destination: by a path
    // that does not depend on the current directory. Standard input was kept in a file without
    // a name, which the system opens by its descriptor.
    std::string archiveFile;
    if (path == "-") {
        archiveFile = "/proc/self/fd/" + std::to_string(found->file->fd());
        struct stat info {};
        if (stat(archiveFile.c_str(), &info) != 0) {
            ReportFileError(InputName(path), "cannot be kept for the walk: " + archiveFile + ": " +
                                                 std::strerror(errno));
            return kRefused;
        }
    } else {
        std::error_code failure;
        archiveFile = std::filesystem::absolute(path, failure).string();
        if (failure) {
            ReportFileError(path, failure.message());
            return kRefused;
        }
    }

    // Members land in the destination under their own names: the walk runs there, with no
    // destination word, so no name of the host's has to pass as a DOS path.
    std::error_code failure;
    std::filesystem::create_directories(destination, failure);
    if (failure) {
        ReportFileError(destination, "cannot be made: " + failure.message());
        return kRefused;
    }
    if (chdir(destination.c_str()) != 0) {
        ReportFileError(destination, std::strerror(errno));
        return kRefused;
    }

    // A member of the archive's own name, extracted where the archive lies, would be written
    // over the file the walk still reads.
    if (path != "-") {
        const auto archive = pack::IdentityOf(archiveFile);
        pack::ArchiveWalker walker(*found->file, found->location.offset);
        while (const auto record = walker.Next()) {
            if (record->kind != pack::ArchiveRecord::Kind::Member) continue;
            if (archive && pack::IdentityOf(record->name) == archive) {
                ReportFileError(path, "its member " + record->name +
                                          " would replace the archive itself while it is read; "
                                          "extract it into another directory");
                return kRefused;
            }
        }
        if (!ReadWithoutFailure(path, *found->file)) return kRefused;
    }

    std::cout.flush();
    char programName[] = "zebpack";
    char* argv[] = {programName, nullptr};
    HostDos dos(1, argv, kConventionalParagraphs, archiveFile.c_str(), nullptr,
                StandingAnswer(options.overwrite));
    return RunSelfExtractor(dos, LocatorFor(path, found->location));
}

}  // namespace zeb::zebpack
