// extract: expands an archive, plain or inside a self-extractor, by the self-extractor's own
// walk. The host layer opens the archive's file where the program would open itself, so every
// text, file, time stamp, question and return code is the self-extractor's.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <string_view>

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

// The host's services with the console as extract shows it. The self-extractor's texts pass as
// they are, but for two kinds of line: the question whether to replace a file, which the
// standing answer of --overwrite or --no-overwrite makes nobody's, and, with --quiet, the lines
// of members expanded whole and the archive's messages. A line is held back until it is known
// to be shown; a member's line, not quiet, goes out as it comes, its progress bar live.
class ExtractConsole final : public Dos {
  public:
    ExtractConsole(Dos& host, bool quiet, uint8_t standingAnswer, std::set<std::string> messages)
        : host_(host), quiet_(quiet), answer_(standingAnswer), messages_(std::move(messages)) {}
    ExtractConsole(const ExtractConsole&) = delete;
    ExtractConsole& operator=(const ExtractConsole&) = delete;
    ~ExtractConsole() = default;

    // What is still held back, shown.
    void Finish() { Pass(); }

    const uint8_t* CommandTail() override { return host_.CommandTail(); }
    uint16_t ResizeProgramBlock(uint16_t paragraphs) override {
        return host_.ResizeProgramBlock(paragraphs);
    }
    DosAllocation AllocateMemory(uint16_t paragraphs) override {
        return host_.AllocateMemory(paragraphs);
    }
    DosResult OpenProgramFile() override { return host_.OpenProgramFile(); }
    DosResult OpenFile(const char* path, uint8_t access) override {
        return host_.OpenFile(path, access);
    }
    DosResult CreateFile(const char* path, uint16_t attributes) override {
        return host_.CreateFile(path, attributes);
    }
    DosResult CreateNewFile(const char* path, uint16_t attributes) override {
        return host_.CreateNewFile(path, attributes);
    }
    DosResult ReadFile(DosHandle handle, void* buffer, uint16_t count) override {
        return host_.ReadFile(handle, buffer, count);
    }
    DosResult WriteFile(DosHandle handle, const void* buffer, uint16_t count) override {
        return host_.WriteFile(handle, buffer, count);
    }
    DosSeekResult MoveFilePointer(DosHandle handle, uint8_t origin, int32_t distance) override {
        return host_.MoveFilePointer(handle, origin, distance);
    }
    uint16_t CommitFile(DosHandle handle) override { return host_.CommitFile(handle); }
    uint16_t CloseFile(DosHandle handle) override { return host_.CloseFile(handle); }
    uint16_t DeleteFile(const char* path) override { return host_.DeleteFile(path); }
    uint16_t DiscardFile(DosHandle handle, const char* path) override {
        return host_.DiscardFile(handle, path);
    }
    uint16_t RenameFile(const char* from, const char* to) override {
        return host_.RenameFile(from, to);
    }
    uint16_t SetFileDateTime(DosHandle handle, uint16_t time, uint16_t date) override {
        return host_.SetFileDateTime(handle, time, date);
    }
    uint8_t* GetDiskTransferAddress() override { return host_.GetDiskTransferAddress(); }
    void SetDiskTransferAddress(uint8_t* area) override { host_.SetDiskTransferAddress(area); }
    uint16_t FindFirstFile(const char* path, uint16_t attributes) override {
        return host_.FindFirstFile(path, attributes);
    }

    void DisplayOutput(uint8_t character) override {
        if (swallowLineEnd_) {
            swallowLineEnd_ = character != '\n';
            return;
        }
        if (passing_) {
            host_.DisplayOutput(character);
            passing_ = character != '\n';
            return;
        }
        line_ += static_cast<char>(character);
        if (!quiet_ && line_ == kExpanding) {
            Pass();
            passing_ = true;
        } else if (character == '\n') {
            if (!quiet_ || !Unwanted()) Pass();
            line_.clear();
        }
    }

    int16_t ReadKeyWithEcho() override {
        if (answer_ == 0) {
            Pass();
            return host_.ReadKeyWithEcho();
        }
        // Nobody is asked: with --no-overwrite, and not quiet, the line says the file stays.
        const auto question = line_.rfind(kQuestion);
        if (answer_ == 'N' && !quiet_ && question != std::string::npos) {
            line_.resize(question);
            line_ += kKept;
            Pass();
        }
        line_.clear();
        swallowLineEnd_ = true;
        return answer_;
    }

    void Terminate(uint8_t returnCode) override {
        Pass();
        host_.Terminate(returnCode);
    }

  private:
    static constexpr std::string_view kExpanding = "Expanding ";
    static constexpr std::string_view kFinished = "Finished. \r\n";
    static constexpr std::string_view kQuestion = "  Overwrite it? [Y/N]:";
    static constexpr std::string_view kKept = "  Kept.\r\n";

    // Whether the whole line just held is one that --quiet leaves out.
    bool Unwanted() const {
        const std::string_view line = line_;
        if (line.starts_with(kExpanding) && line.ends_with(kFinished)) return true;
        return line.ends_with("\r\n") && messages_.count(line_.substr(0, line.size() - 2)) != 0;
    }

    void Pass() {
        for (const char c : line_) host_.DisplayOutput(static_cast<uint8_t>(c));
        line_.clear();
    }

    Dos& host_;
    const bool quiet_;
    const uint8_t answer_;
    const std::set<std::string> messages_;  // the texts of the archive's message records
    std::string line_;
    bool passing_ = false;         // the rest of the line goes out as it comes
    bool swallowLineEnd_ = false;  // the line end after an answer nobody was asked for
};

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
    // Its messages are what --quiet leaves out besides the members expanded whole.
    std::set<std::string> messages;
    {
        const auto archive =
            path != "-" ? pack::IdentityOf(archiveFile) : std::optional<pack::FileIdentity>{};
        pack::ArchiveWalker walker(*found->file, found->location.offset);
        while (const auto record = walker.Next()) {
            if (record->kind == pack::ArchiveRecord::Kind::Message) messages.insert(record->text);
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
    HostDos host(1, argv, kConventionalParagraphs, archiveFile.c_str());
    ExtractConsole console(host, options.quiet, StandingAnswer(options.overwrite),
                           options.quiet ? std::move(messages) : std::set<std::string>{});
    const int status = RunSelfExtractor(console, LocatorFor(path, found->location));
    console.Finish();
    return status;
}

}  // namespace zeb::zebpack
