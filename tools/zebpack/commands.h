// The commands of zebpack and what they share.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "built_in_stubs.h"
#include "pack/archive_reader.h"
#include "pack/byte_source.h"
#include "pack/grouped_digits.h"
#include "pack/method_choice.h"

namespace zeb::zebpack {

// Return codes.
inline constexpr int kDone = 0;
inline constexpr int kDoneWithProblems = 1;
inline constexpr int kRefused = 2;

struct Options {
    std::string command;
    std::vector<std::string> arguments;
    pack::MethodRequest method = pack::MethodRequest::Best;
    bool methodGiven = false;
    int maxBits = pack::kMaxCrunchBits;
    bool maxBitsGiven = false;
    pack::ClearPolicy clearPolicy = pack::ClearPolicy::Smallest;
    // Message texts (--message) and message files (--message-file), in the order given.
    struct MessageSource {
        bool fromFile = false;
        std::string value;
    };
    std::vector<MessageSource> messages;
    // What extract does with a member whose file exists: ask, as the self-extractor does, or
    // answer every question with yes or with no.
    enum class Overwrite { Ask, Always, Never };
    Overwrite overwrite = Overwrite::Ask;
    bool overwriteGiven = false;
    std::string directory;  // --directory's value
    bool directoryGiven = false;
    bool force = false;
    bool recursive = false;    // --recursive: directories among the inputs give their files
    std::string recordedName;  // --recorded-name's value
    bool quiet = false;
    std::string stubPath;  // --stub's value: the self-extractor program to join
    std::string target;    // --target's value: the processor of the built-in stub to join
};

// A name a self-extractor can record and open itself by: 1 to 12 characters of ASCII from 33
// to 126 but "\\", "/" and ":".
bool IsAcceptedOwnName(std::string_view name);

int MakeCommand(const Options& options, bool selfExtractor);
int JoinCommand(const Options& options);
int ListCommand(const Options& options);
int TestCommand(const Options& options);
int ExtractCommand(const Options& options);

// An archive or self-extractor opened for reading, and where its archive begins.
struct FoundArchive {
    std::unique_ptr<pack::FileSource> file;
    pack::ArchiveLocation location;
    std::string architecture;  // the processor of a self-extractor's program, if known
};
// Opens `path` ("-": standard input, kept in a temporary file) and finds its archive; nothing
// after the failure was reported. A file without locator whose walk from its start meets a
// valid header after damage is a plain archive damaged at its start, walked as the
// self-extractor walks it.
std::optional<FoundArchive> FindArchive(const std::string& path, const Options& options);
// After a command has read the file: false, with the failure reported, when the system refused
// a read of it.
bool ReadWithoutFailure(const std::string& path, const pack::FileSource& file);
// How a path is named in messages: "-" is standard input.
std::string InputName(const std::string& path);

// Standard output's text from here on through pack::StandardOutputText, which keeps the cause
// of a failed write. After the streams are set up, before anything is written.
void UseStandardOutputText();
// Whether text for standard output failed to go out: closed, refused or full. `flush` first
// sends what waits. The failure is reported once, with `consequence` after it.
bool StandardOutputFailed(bool flush, std::string_view consequence);
// `status`, raised to at least kDoneWithProblems when standard output failed at any time.
int WithStandardOutputChecked(int status);

// One line on standard error: "zebpack: " and the text.
void ReportError(std::string_view text);
// "zebpack: PATH: cause".
void ReportFileError(std::string_view path, std::string_view cause);
void ReportWarning(std::string_view path, std::string_view cause);

// Progress on standard error, shown only when it is a terminal and --quiet is not given.
class Progress {
  public:
    explicit Progress(bool quiet);
    ~Progress();
    void Show(std::string_view text);
    void Clear();
    bool enabled() const { return enabled_; }

  private:
    bool enabled_ = false;
    bool shown_ = false;
};

using pack::Grouped;
// Bytes that may hold anything, made safe to print: other than printable characters (in UTF-8
// where the user's locale is), and the backslash, as \xNN.
std::string Printable(std::string_view bytes);

}  // namespace zeb::zebpack
