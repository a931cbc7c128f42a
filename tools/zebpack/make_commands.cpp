// make, archive and join: the commands that write an archive or a self-extractor.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "commands.h"
#include "pack/archive_reader.h"
#include "pack/archive_writer.h"
#include "pack/dos_time.h"
#include "pack/host_files.h"
#include "pack/local_text.h"
#include "pack/member_name.h"
#include "pack/message_text.h"
#include "pack/pack_work.h"
#include "pack/parallel.h"
#include "pack/program_image.h"
#include "pack/self_extractor.h"

namespace zeb::zebpack {
namespace {

// The self-extractor's positions are 32-bit values.
constexpr uint64_t kMaxImageSize = 0xFFFFFFFFu;

// A file's whole contents; "-" is standard input.
std::optional<std::vector<uint8_t>> ReadInput(const std::string& path, std::string& error) {
    if (path != "-") return pack::ReadWholeFile(path, pack::kMaxArchiveFileSize, error);
    const auto input = pack::SpoolStandardInput(pack::kMaxArchiveFileSize, error);
    if (!input) return std::nullopt;
    std::vector<uint8_t> bytes(input->size());
    if (input->ReadAt(0, bytes.size(), bytes.data()) != bytes.size()) {
        error = input->error().empty() ? "was cut short while it was read" : input->error();
        return std::nullopt;
    }
    return bytes;
}

// The stub's image, checked to hold exactly one archive locator: the file --stub names, else the
// stub built into zebpack for the target processor.
std::optional<std::vector<uint8_t>> LoadStub(const Options& options) {
    const std::string architecture =
        options.target.empty() ? std::string(NativeArchitecture()) : options.target;
    if (options.stubPath.empty()) {
        const BuiltInStub* builtIn = FindBuiltInStub(architecture);
        if (builtIn == nullptr) {
            ReportError("no self-extractor program for " + architecture +
                        " is built into zebpack; name one with --stub PATH");
            return std::nullopt;
        }
        return std::vector<uint8_t>(builtIn->image.begin(), builtIn->image.end());
    }
    const std::string& path = options.stubPath;
    std::string error;
    auto stub = ReadInput(path, error);
    if (!stub) {
        ReportFileError(InputName(path), error);
        return std::nullopt;
    }
    if (!pack::FindArchiveLocator(*stub, error)) {
        ReportFileError(path, error);
        return std::nullopt;
    }
    const std::string given = pack::ProgramArchitecture(*stub);
    if (!options.target.empty() && given != options.target) {
        ReportFileError(path, "is a program for " + (given.empty() ? "no known processor" : given) +
                                  ", not for " + options.target);
        return std::nullopt;
    }
    return stub;
}

// The output path for a self-extractor made from `stub`: Windows and DOS start a program by its
// extension only, so a name for them without one gets ".EXE".
std::string OutputPathFor(const std::string& given, std::span<const uint8_t> stub) {
    const std::string architecture = pack::ProgramArchitecture(stub);
    const bool startedByExtension = architecture.starts_with("windows-") ||
                                    architecture.starts_with("PE machine") || architecture == "dos";
    const std::string name = pack::LastPathPart(given);
    if (!startedByExtension || given == "-" || given.back() == '/' || name.empty() || name == "." ||
        name == ".." || name.find('.') != std::string::npos) {
        return given;
    }
    return given + ".EXE";
}

// The longest name a self-extractor records.
constexpr std::size_t kMaxOwnNameLength = 12;

// What a self-extractor made on standard output records, unless --recorded-name says.
constexpr std::string_view kStandardOutputName = "SETUP.EXE";

// The name a self-extractor written to `outPath` records, and opens itself by where the system
// cannot tell it which file it was started from: --recorded-name's, else the file's own where
// it can be recorded, else the 8.3 form of it.
std::optional<std::string> OwnNameFor(const std::string& outPath, const Options& options) {
    if (!options.recordedName.empty()) return options.recordedName;
    if (outPath == "-") return std::string(kStandardOutputName);
    const std::string name = pack::LastPathPart(outPath);
    if (name.empty() || name == "." || name == ".." || outPath.back() == '/') {
        ReportFileError(outPath, "is not a file name");
        return std::nullopt;
    }
    if (IsAcceptedOwnName(name)) return name;
    auto shortName = pack::MemberNameFor(name);
    if (!shortName) {
        ReportFileError(outPath, "has no 8.3 form to record; give one with --recorded-name");
        return std::nullopt;
    }
    return shortName;
}

// ", recorded name NAME" where the name recorded is not the output file's.
std::string RecordedNameNote(const std::string& outPath, const std::string& ownName) {
    if (outPath != "-" && pack::LastPathPart(outPath) == ownName) return {};
    return ", recorded name " + ownName;
}

// Whether the output can be written, checked before any work is done.
bool CheckOutputPath(const Options& options, const std::string& outPath) {
    std::string error;
    if (outPath.empty()) {
        ReportFileError(outPath, "is not a file name");
        return false;
    }
    if (!pack::CheckReplaceable(outPath, options.force, error)) {
        ReportFileError(outPath, error);
        return false;
    }
    if (!pack::CanCreateFileAt(outPath, error)) {
        ReportFileError(outPath, error);
        return false;
    }
    return true;
}

// Whether the output is one of the files it is made from, under this name or another: replacing
// it would lose the input. Checked once the inputs are known, before any work is done.
bool OutputIsAnInput(const std::string& outPath, const std::vector<std::string>& inputs) {
    const auto output = pack::IdentityOf(outPath);
    if (!output) return false;
    for (const auto& input : inputs) {
        if (input != "-" && pack::IdentityOf(input) == output) {
            ReportFileError(input, "is the output file " + Printable(outPath) +
                                       " as well as an input; nothing written");
            return true;
        }
    }
    return false;
}

// The files a command reads besides its members: the program and the message files.
std::vector<std::string> OtherInputs(const Options& options, bool usesStub) {
    std::vector<std::string> inputs;
    if (usesStub && !options.stubPath.empty()) inputs.push_back(options.stubPath);
    for (const auto& source : options.messages) {
        if (source.fromFile) inputs.push_back(source.value);
    }
    return inputs;
}

std::string Upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The message records the options ask for, in code page 437; nothing after a message file could
// not be read. `warned` is set when a character had no place in code page 437.
std::optional<std::vector<std::string>> CollectMessages(const Options& options,
                                                        std::ostream& report, bool& warned) {
    std::vector<std::string> records;
    const auto add = [&](const std::string& text, const std::string& what) {
        const auto converted = pack::ToCp437(text);
        if (!converted.lost.empty()) {
            ReportWarning(what, "has characters that code page 437, the self-extractor's, lacks: " +
                                    converted.lost + "; each written as \"?\"");
            warned = true;
        }
        const auto pieces = pack::SplitMessage(converted.bytes);
        if (pieces.size() > 1 && !options.quiet) {
            report << what << " of " << converted.bytes.size() << " bytes split into "
                   << pieces.size() << " message records of at most 255 bytes\n";
        }
        records.insert(records.end(), pieces.begin(), pieces.end());
    };
    for (const auto& source : options.messages) {
        if (!source.fromFile) {
            add(source.value, "Message");
            continue;
        }
        std::string error;
        const auto contents = ReadInput(source.value, error);
        if (!contents) {
            ReportFileError(InputName(source.value), error);
            return std::nullopt;
        }
        const auto lines = pack::MessageFileLines(
            std::string_view(reinterpret_cast<const char*>(contents->data()), contents->size()));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            add(lines[i], "Line " + std::to_string(i + 1) + " of " + Printable(source.value));
        }
    }
    return records;
}

// One member on its way: the file's contents and their packing, in a thread of its own.
struct PackJob {
    pack::InputFile file;
    pack::PackWork work;
    std::future<pack::PackChoice> choice;
};

// Members packed at once at the most, and the bytes they may hold together (one member may
// hold more). Members read ahead wait for a thread; enough of them that a thread is seldom idle
// and the members are rarely waited for one by one.
std::size_t MembersAtOnce() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}
constexpr std::size_t kMembersAhead = 64;
constexpr std::size_t kBytesAtOnce = 64 << 20;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Where no thread can be had, the member is packed when its result is asked for.
std::unique_ptr<PackJob> StartPacking(pack::InputFile file, const Options& options,
                                      pack::WorkerPool& pool) {
    auto job = std::make_unique<PackJob>();
    job->file = std::move(file);
    job->choice = pool.Run<pack::PackChoice>([job = job.get(), &options] {
        return pack::PackMember(job->file.data, options.method, options.maxBits,
                                options.clearPolicy, &job->work);
    });
    return job;
}

std::string Percent(uint64_t part, uint64_t whole) {
    if (whole == 0) return "-";
    return std::to_string((part * 100 + whole / 2) / whole) + "%";
}

// The directory a path names its file in: "docs" for "docs/a.txt" and "./docs//a.txt", "." for
// "a.txt" and "./a.txt".
std::string DirectoryOf(const std::string& path) {
    const auto parent = std::filesystem::path(path).parent_path().lexically_normal();
    return parent.empty() ? std::string(".") : parent.string();
}

// Once per run, and only when it matters for these files: execute bits do not come back, nor
// directories where the files come from more than one, which a user who packs a script or a
// tree would otherwise learn only later.
void SayWhatTheFormatDoesNotKeep(const std::vector<pack::InputFile>& files,
                                 const std::vector<std::string>& names, std::ostream& report) {
    const auto firstWith = [&](const auto& holds) {
        std::size_t first = files.size();
        std::size_t count = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!holds(files[i])) continue;
            if (count++ == 0) first = i;
        }
        return std::pair{first, count};
    };
    const auto more = [](std::size_t count) {
        return count > 1 ? " (and " + std::to_string(count - 1) + " more)" : std::string{};
    };
    const auto [executable, executables] =
        firstWith([](const pack::InputFile& file) { return file.executable; });
    if (executables > 0) {
        report << "Note: the format keeps no execute bits; " << Printable(files[executable].path)
               << more(executables) << " will be extracted as a plain file\n";
    }
    // Directories told apart by what they are, not by how they were named ("/x/d", "d"): the
    // key is the device and inode where the directory can be reached, else its name.
    std::map<std::string, std::string> keys;
    const auto directoryOf = [&](const pack::InputFile& file) {
        const std::string directory = DirectoryOf(file.path);
        auto found = keys.find(directory);
        if (found == keys.end()) {
            const auto identity = pack::IdentityOf(directory);
            found = keys.emplace(directory, identity ? std::to_string(identity->device) + ":" +
                                                           std::to_string(identity->inode)
                                                     : "name " + directory)
                        .first;
        }
        return found->second;
    };
    const std::string firstDirectory = files.empty() ? std::string() : directoryOf(files[0]);
    const auto [nested, nestedCount] =
        firstWith([&](const pack::InputFile& file) { return directoryOf(file) != firstDirectory; });
    if (nestedCount > 0) {
        report << "Note: the format keeps no directories; " << Printable(files[nested].path)
               << more(nestedCount) << " will be extracted as " << names[nested]
               << ", beside the other members\n";
    }
}

// The output as it is made, a block at a time: into the output file, put in place once whole,
// or for standard output into a spool copied out once whole. A run that fails half-way leaves
// nothing behind, and a member's data is given back once written.
class MadeOutput {
  public:
    bool Open(const std::string& path, bool replace, std::string& error) {
        toStandardOutput_ = path == "-";
        pending_.reserve(kBlock);
        return toStandardOutput_ ? spool_.Open(error) : file_.Open(path, replace, error);
    }

    // Small pieces are gathered into blocks; a large one goes out as it is.
    bool Write(std::span<const uint8_t> bytes, std::string& error) {
        size_ += bytes.size();
        if (pending_.size() + bytes.size() > kBlock && !Flush(error)) return false;
        if (bytes.size() >= kBlock) return Put(bytes, error);
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        return true;
    }

    bool Commit(bool executable, std::string& error) {
        if (!Flush(error)) return false;
        return toStandardOutput_ ? spool_.Commit(error) : file_.Commit(executable, error);
    }

    // The bytes written so far.
    uint64_t size() const { return size_; }

  private:
    static constexpr std::size_t kBlock = 1 << 20;

    bool Put(std::span<const uint8_t> bytes, std::string& error) {
        return toStandardOutput_ ? spool_.Write(bytes, error) : file_.Write(bytes, error);
    }
    bool Flush(std::string& error) {
        const bool put = Put(pending_, error);
        pending_.clear();
        return put;
    }

    bool toStandardOutput_ = false;
    pack::OutputFile file_;
    pack::StandardOutputSpool spool_;
    std::vector<uint8_t> pending_;
    uint64_t size_ = 0;
};

// Writes the self-extractor made from `stub` and the archive that begins at `offset` in `file`
// to `outPath`, the archive copied a block at a time.
bool WriteJoined(const Options& options, const std::string& outPath,
                 const std::vector<uint8_t>& stub, const std::string& ownName,
                 pack::FileSource& file, uint64_t offset, const std::string& archivePath,
                 uint64_t& writtenSize) {
    std::string error;
    const uint64_t archiveSize = file.size() - offset;
    const auto head = pack::SelfExtractorHead(stub, archiveSize, ownName, error);
    if (!head) {
        ReportFileError(outPath, error);
        return false;
    }
    MadeOutput output;
    if (!output.Open(outPath, options.force, error) || !output.Write(*head, error)) {
        ReportFileError(outPath, error);
        return false;
    }
    std::vector<uint8_t> block(std::min<uint64_t>(archiveSize, 1 << 20));
    for (uint64_t at = 0; at < archiveSize;) {
        const uint64_t wanted = std::min<uint64_t>(block.size(), archiveSize - at);
        const uint64_t got = file.ReadAt(offset + at, wanted, block.data());
        if (got != wanted) {
            // The output is given up when the output object goes.
            ReportFileError(InputName(archivePath), file.error().empty()
                                                        ? "was cut short while it was read"
                                                        : "cannot be read: " + file.error());
            return false;
        }
        if (!output.Write({block.data(), static_cast<std::size_t>(got)}, error)) {
            ReportFileError(outPath, error);
            return false;
        }
        at += got;
    }
    if (!output.Commit(true, error)) {
        ReportFileError(outPath, error);
        return false;
    }
    writtenSize = head->size() + archiveSize;
    return true;
}

// Adds the files in `directory` and in the directories below it to `files`, in the order of
// their names. False after a failure was reported.
bool AddTree(const std::string& directory, std::vector<std::string>& files, bool& warned) {
    namespace fs = std::filesystem;
    std::error_code failure;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator entry(directory, failure), end; !failure && entry != end;
         entry.increment(failure)) {
        entries.push_back(*entry);
    }
    if (failure) {
        ReportFileError(directory, "cannot be read: " + failure.message());
        return false;
    }
    std::sort(entries.begin(), entries.end(), [](const auto& left, const auto& right) {
        return left.path().filename() < right.path().filename();
    });
    const std::string prefix = directory.ends_with('/') ? directory : directory + "/";
    bool whole = true;
    for (const auto& entry : entries) {
        const std::string path = prefix + entry.path().filename().string();
        const auto status = entry.symlink_status(failure);
        if (fs::is_directory(status)) {
            whole = AddTree(path, files, warned) && whole;
        } else if (fs::is_symlink(status) && fs::is_directory(entry.status(failure))) {
            // A link may lead back up the tree: followed, it could go round for ever.
            ReportWarning(path, "is a symbolic link to a directory; not followed");
            warned = true;
        } else {
            files.push_back(path);
        }
    }
    return whole;
}

// The files to pack: the inputs as given, and for a directory among them with --recursive the
// files in it and below it. Nothing after the refusals were reported.
std::optional<std::vector<std::string>> FilesToPack(const Options& options, bool& warned) {
    std::vector<std::string> files;
    bool refused = false;
    for (auto input = options.arguments.begin() + 1; input != options.arguments.end(); ++input) {
        std::error_code failure;
        if (*input == "-") {
            ReportFileError(*input,
                            "standard input has no name to be a member by; a file of that name "
                            "is reached as ./-");
            refused = true;
        } else if (!options.recursive || !std::filesystem::is_directory(*input, failure)) {
            // Without -r a directory is refused when the files are checked, at no cost to
            // the others.
            files.push_back(*input);
        } else {
            refused = !AddTree(*input, files, warned) || refused;
        }
    }
    if (!refused && files.empty()) ReportError("the directories given hold no files");
    if (refused || files.empty()) {
        ReportError("nothing written");
        return std::nullopt;
    }
    return files;
}

// The inputs, each checked and given its member name, in the order given.
struct NamedInputs {
    std::vector<pack::InputFile> files;  // without their data, which is read when packed
    std::vector<std::string> names;
};

// Every file is checked and named before anything is packed: one refused file stops the whole
// run, and then nothing is written. Nothing after the refusals were reported.
std::optional<NamedInputs> NameInputs(const std::vector<std::string>& inputs,
                                      const std::string& ownName, Progress& progress) {
    NamedInputs named;
    pack::MemberNameSet nameSet;
    bool refused = false;
    for (const auto& input : inputs) {
        progress.Show("Checking " + Printable(input));
        std::string error;
        auto file = pack::ProbeInputFile(input, kMaxOriginalSize, error);
        if (!file) {
            progress.Clear();
            std::error_code failure;
            if (std::filesystem::is_directory(input, failure)) {
                error = "is a directory; --recursive (-r) packs the files in it";
            }
            ReportFileError(input, error);
            refused = true;
            continue;
        }
        auto name = nameSet.Claim(file->hostName);
        if (!name) {
            progress.Clear();
            ReportFileError(input, "cannot be given a member name: \"" + Printable(file->hostName) +
                                       "\" holds nothing but dots");
            refused = true;
            continue;
        }
        if (!ownName.empty() && Upper(*name) == Upper(ownName)) {
            progress.Clear();
            ReportFileError(input, "its member name " + *name +
                                       " is the self-extractor's own name; it would "
                                       "overwrite the self-extractor when it runs");
            refused = true;
            continue;
        }
        named.files.push_back(std::move(*file));
        named.names.push_back(std::move(*name));
    }
    progress.Clear();
    if (refused) {
        ReportError("nothing written");
        return std::nullopt;
    }
    return named;
}

// What packing the members came to.
struct PackedTotals {
    int status = kDone;
    uint64_t original = 0;
    uint64_t packed = 0;
};

// The member's line in the report: its name, method, sizes and where its name came from.
std::string MemberLine(const std::string& name, const pack::InputFile& file,
                       const pack::MemberRecord& member) {
    std::string line = "  " + name;
    line.resize(16, ' ');
    std::string method = pack::MethodName(member.method);
    method.resize(10, ' ');
    line += method + Grouped(file.data.size()) + " -> " + Grouped(member.packed.size()) +
            " bytes (" + Percent(member.packed.size(), file.data.size()) + ")";
    // Upper case alone is no change of name to DOS, which ignores case.
    if (Upper(name) != Upper(file.hostName)) {
        line += ", renamed from " + Printable(file.path);
    } else if (name != file.hostName) {
        line += ", upper-cased from " + Printable(file.hostName);
    }
    return line;
}

// The warnings about one packed member; true when there were any.
bool WarnAbout(const pack::InputFile& file, const pack::PackChoice& choice,
               const pack::DosStamp& stamp) {
    bool warned = false;
    if (!choice.fallbackReason.empty()) {
        ReportWarning(file.path, choice.fallbackReason + "; stored instead");
        warned = true;
    }
    for (const auto& why : choice.rejected) {
        ReportWarning(file.path, why + "; not used");
        warned = true;
    }
    if (stamp.clamped) {
        ReportWarning(file.path,
                      "its modification time lies outside the years 1980 to "
                      "2107; stamped " +
                          pack::FormatDosDate(stamp.date) + " " + pack::FormatDosTime(stamp.time) +
                          " instead");
        warned = true;
    }
    return warned;
}

// Reads, packs and writes every member after what `output` holds, `headSize` bytes of it the
// program's. Members are packed side by side, a few at a time, and taken in their order, so the
// archive and the report are those of packing one after the other. Nothing after a failure was
// reported.
std::optional<PackedTotals> PackMembers(const Options& options, const NamedInputs& inputs,
                                        const std::string& outPath, std::size_t headSize,
                                        MadeOutput& output, Progress& progress,
                                        std::ostream& report) {
    const auto& files = inputs.files;
    PackedTotals totals;
    std::string error;
    const auto fail = [&](const std::string& cause) {
        ReportFileError(outPath, cause);
        return std::nullopt;
    };
    const std::string methodShown = options.method == pack::MethodRequest::Best
                                        ? "best method"
                                        : std::string(pack::RequestName(options.method));
    std::deque<std::unique_ptr<PackJob>> jobs;
    // Gone before the jobs it works on, whichever way the run ends.
    pack::WorkerPool pool(MembersAtOnce());
    std::size_t bytesInFlight = 0;
    std::size_t nextToRead = 0;
    std::vector<uint8_t> header;
    for (std::size_t i = 0; i < files.size(); ++i) {
        while (nextToRead < files.size() &&
               (jobs.empty() || (jobs.size() < kMembersAhead && bytesInFlight < kBytesAtOnce))) {
            if (jobs.empty()) progress.Show("Reading " + Printable(files[nextToRead].path));
            std::string cause;
            auto read = pack::ReadInputFile(files[nextToRead].path, kMaxOriginalSize, cause);
            if (!read) {
                progress.Clear();
                ReportFileError(files[nextToRead].path, cause + "; nothing written");
                return std::nullopt;
            }
            bytesInFlight += read->data.size();
            jobs.push_back(StartPacking(std::move(*read), options, pool));
            ++nextToRead;
        }
        PackJob& job = *jobs.front();
        const auto& file = job.file;
        const std::string& name = inputs.names[i];
        // Appended piece by piece: a literal before a temporary string trips a false warning
        // of the compiler's at high optimisation.
        std::string step = "[";
        step.append(std::to_string(i + 1)).append("/").append(std::to_string(files.size()));
        step.append("] Packing ").append(name).append(" (");
        step.append(Grouped(file.data.size())).append(" bytes): ").append(methodShown);
        progress.Show(step);
        // Passes that start late add to the whole: the share shown never goes back.
        int shown = 0;
        while (job.choice.wait_for(kProgressInterval) == std::future_status::timeout) {
            shown = std::max(shown, job.work.Percent());
            progress.Show(step + " " + std::to_string(shown) + "%");
        }
        auto choice = job.choice.get();
        progress.Clear();
        const auto stamp = pack::DosStampFromTime(file.modified);
        if (WarnAbout(file, choice, stamp)) totals.status = kDoneWithProblems;
        pack::MemberRecord member;
        member.name = name;
        member.method = choice.method;
        member.originalSize = static_cast<uint32_t>(file.data.size());
        member.crc = pack::Crc16(file.data);
        member.date = stamp.date;
        member.time = stamp.time;
        member.packed = std::move(choice.packed);
        totals.original += file.data.size();
        totals.packed += member.packed.size();
        if (!options.quiet) report << MemberLine(name, file, member) << '\n';
        // A report nobody can read any more stops the run, as a full disk does.
        if (&report == &std::cout && StandardOutputFailed(false, "nothing written")) {
            return std::nullopt;
        }
        header.clear();
        pack::AppendMemberHeader(header, member);
        if (output.size() - headSize + header.size() + member.packed.size() > kMaxImageSize) {
            return fail("the archive would exceed 4 GiB; nothing written");
        }
        if (!output.Write(header, error) || !output.Write(member.packed, error)) {
            return fail(error);
        }
        bytesInFlight -= file.data.size();
        jobs.pop_front();
    }
    return totals;
}

// The last line of the report: what was made and how much it holds.
void ReportMade(bool selfExtractor, const std::string& outPath, std::size_t members,
                std::size_t messages, const PackedTotals& totals, uint64_t written,
                std::ostream& report) {
    report << "Made " << (selfExtractor ? "self-extractor " : "archive ")
           << (outPath == "-" ? "on standard output" : Printable(outPath)) << ": " << members
           << (members == 1 ? " member" : " members");
    if (messages > 0) report << ", " << messages << (messages == 1 ? " message" : " messages");
    report << ", " << Grouped(totals.original) << " bytes packed into " << Grouped(totals.packed)
           << " (" << Percent(totals.packed, totals.original) << "), " << Grouped(written)
           << " bytes written";
}

}  // namespace

int MakeCommand(const Options& options, bool selfExtractor) {
    std::string outPath = options.arguments[0];

    std::string ownName;
    std::optional<std::vector<uint8_t>> stub;
    if (selfExtractor) {
        stub = LoadStub(options);
        if (!stub) return kRefused;
        outPath = OutputPathFor(outPath, *stub);
        const auto name = OwnNameFor(outPath, options);
        if (!name) return kRefused;
        ownName = *name;
    }
    // An archive may go to standard output; then what the tool has to say goes to standard
    // error.
    const bool toStandardOutput = outPath == "-";
    std::ostream& report = toStandardOutput ? std::cerr : std::cout;
    if (!toStandardOutput && !CheckOutputPath(options, outPath)) return kRefused;
    bool warned = false;
    const auto inputs = FilesToPack(options, warned);
    if (!inputs) return kRefused;
    if (!toStandardOutput) {
        std::vector<std::string> readFiles = OtherInputs(options, selfExtractor);
        readFiles.insert(readFiles.end(), inputs->begin(), inputs->end());
        if (OutputIsAnInput(outPath, readFiles)) return kRefused;
    }
    const auto messages = CollectMessages(options, report, warned);
    if (!messages) return kRefused;

    Progress progress(options.quiet);
    const auto named = NameInputs(*inputs, ownName, progress);
    if (!named) return kRefused;
    if (!options.quiet) SayWhatTheFormatDoesNotKeep(named->files, named->names, report);

    // The program in front of the archive needs only its own size and name: it goes first, and
    // each member follows as soon as it is packed.
    MadeOutput output;
    std::string error;
    const auto fail = [&](const std::string& cause) {
        ReportFileError(outPath, cause);
        return kRefused;
    };
    std::size_t headSize = 0;
    if (stub) {
        const auto head = pack::SelfExtractorHead(*stub, 0, ownName, error);
        if (!head) return fail(error);
        if (!output.Open(outPath, options.force, error) || !output.Write(*head, error)) {
            return fail(error);
        }
        headSize = head->size();
        stub.reset();
    } else if (!output.Open(outPath, options.force, error)) {
        return fail(error);
    }
    std::vector<uint8_t> records;
    for (const auto& text : *messages) pack::AppendMessage(records, text);
    if (!output.Write(records, error)) return fail(error);

    const auto totals = PackMembers(options, *named, outPath, headSize, output, progress, report);
    if (!totals) return kRefused;
    records.clear();
    pack::AppendEnd(records);
    if (!output.Write(records, error)) return fail(error);
    const uint64_t archiveSize = output.size() - headSize;
    if (selfExtractor ? !pack::SelfExtractorFits(headSize, archiveSize, error)
                      : archiveSize > kMaxImageSize) {
        return fail(selfExtractor ? error : "the archive would exceed 4 GiB");
    }
    if (&report == &std::cout && StandardOutputFailed(true, "nothing written")) return kRefused;
    if (!output.Commit(selfExtractor, error)) return fail(error);
    if (!options.quiet) {
        ReportMade(selfExtractor, outPath, named->files.size(), messages->size(), *totals,
                   output.size(), report);
        if (selfExtractor) report << RecordedNameNote(outPath, ownName);
        report << '\n';
    }
    return warned ? kDoneWithProblems : totals->status;
}

int JoinCommand(const Options& options) {
    const std::string& archivePath = options.arguments[0];
    const std::string archiveName = InputName(archivePath);
    const auto stub = LoadStub(options);
    if (!stub) return kRefused;
    const std::string outPath = OutputPathFor(options.arguments[1], *stub);
    const auto ownName = OwnNameFor(outPath, options);
    if (!ownName) return kRefused;
    // A self-extractor may go to standard output; then what the tool has to say goes to
    // standard error.
    const bool toStandardOutput = outPath == "-";
    std::ostream& report = toStandardOutput ? std::cerr : std::cout;
    if (!toStandardOutput) {
        if (!CheckOutputPath(options, outPath)) return kRefused;
        std::vector<std::string> readFiles = OtherInputs(options, true);
        readFiles.push_back(archivePath);
        if (OutputIsAnInput(outPath, readFiles)) return kRefused;
    }
    std::string error;
    const auto file = archivePath == "-"
                          ? pack::SpoolStandardInput(pack::kMaxArchiveFileSize, error)
                          : pack::OpenArchiveFile(archivePath, pack::kMaxArchiveFileSize, error);
    if (!file) {
        ReportFileError(archiveName, error);
        return kRefused;
    }
    const auto location = pack::LocateArchive(*file, error, *stub);
    if (!location) {
        if (!ReadWithoutFailure(archivePath, *file)) return kRefused;
        ReportFileError(archiveName, error);
        return kRefused;
    }
    int status = kDone;
    pack::ArchiveWalker walker(*file, location->offset);
    std::size_t members = 0;
    bool damaged = false;
    while (const auto record = walker.Next()) {
        damaged = damaged || record->kind == pack::ArchiveRecord::Kind::BadHeader;
        if (record->kind == pack::ArchiveRecord::Kind::Member) {
            ++members;
            if (Upper(record->name) == Upper(*ownName)) {
                ReportFileError(archiveName, "its member " + record->name +
                                                 " has the self-extractor's own name; it would "
                                                 "overwrite the self-extractor when it runs");
                return kRefused;
            }
        }
    }
    if (!ReadWithoutFailure(archivePath, *file)) return kRefused;
    if (!walker.endSeen() || damaged) {
        ReportWarning(archiveName, "the archive is damaged (see 'zebpack test'); joined as it is");
        status = kDoneWithProblems;
    }
    uint64_t written = 0;
    if (!WriteJoined(options, outPath, *stub, *ownName, *file, location->offset, archivePath,
                     written)) {
        return kRefused;
    }
    if (!options.quiet) {
        report << "Made self-extractor "
               << (toStandardOutput ? "on standard output" : Printable(outPath)) << ": " << members
               << (members == 1 ? " member" : " members") << ", " << Grouped(written)
               << " bytes written" << RecordedNameNote(outPath, *ownName) << '\n';
    }
    return status;
}

bool IsAcceptedOwnName(std::string_view name) {
    if (name.empty() || name.size() > kMaxOwnNameLength) return false;
    for (const char c : name) {
        const auto code = static_cast<unsigned char>(c);
        if (c == '\\' || c == '/' || c == ':' || code < 33 || code > 126) return false;
    }
    return true;
}

}  // namespace zeb::zebpack
