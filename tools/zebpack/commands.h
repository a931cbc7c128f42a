// The commands of zebpack and what they share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    pack::ClearPolicy clearPolicy = pack::ClearPolicy::WhenRatioDrops;
    // Message texts (--message) and message files (--message-file), in the order given.
    struct MessageSource {
        bool fromFile = false;
        std::string value;
    };
    std::vector<MessageSource> messages;
    bool force = false;
    bool quiet = false;
    std::string stubPath;
};

// The self-extractor program: --stub's path, else "zeb" beside this program.
std::string StubPath(const Options& options);

int MakeCommand(const Options& options, bool selfExtractor);
int JoinCommand(const Options& options);
int ListCommand(const Options& options);
int TestCommand(const Options& options);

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

  private:
    bool enabled_ = false;
    bool shown_ = false;
};

using pack::Grouped;
// Bytes that may hold anything, made safe to print: other than printable ASCII as \xNN.
std::string Printable(std::string_view bytes);

}  // namespace zeb::zebpack
