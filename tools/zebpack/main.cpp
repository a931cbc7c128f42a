// zebpack: makes self-extractors and plain archives from files, joins an archive to the
// self-extractor program, lists and tests archives and self-extractors.
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"

// The C library's own header (see main), where there is one.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#ifndef ZEB_VERSION
// The fallback when the build defines no version. The value must be a string literal, because Run
// joins it to the literals on either side of it.
#define ZEB_VERSION "unknown"
#endif

namespace zeb::zebpack {
namespace {

// Printed as it stands by --help. The options listed here repeat kOptionForms, and the range 9 to
// 13 repeats the constants that ApplyOption checks against, so a change there has to be made here
// as well.
constexpr std::string_view kUsage =
    R"(Usage: zebpack COMMAND [OPTION]... ARGUMENT...
Make, list, test and extract self-extracting archives.

Commands:
  make OUT FILE...     make the self-extractor OUT holding the FILEs
  archive OUT FILE...  make the plain archive OUT holding the FILEs
  join ARCHIVE OUT     make the self-extractor OUT from an archive, or from the
                       archive inside another self-extractor
  list FILE            list the messages and members of an archive or
                       self-extractor
  test FILE            expand every member in memory and check its CRC;
                       writes nothing
  extract FILE [DIR]   expand the members of an archive or self-extractor into
                       DIR (default: the current directory; made if missing)
                       just as the self-extractor does: the same texts,
                       question, files and exit status; also called x

A FILE of "-" is standard input for list, test and extract, and an OUT of "-"
is standard output for archive.

Options:
  -m, --method METHOD  how members are packed: best (the default: the smallest
                       result), stored, packed, crunched, squashed, recycled
  -b, --max-bits N     the largest code width of crunched members, 9 to 13
                       (default 13); 9 never packs smaller than 10
      --never-clear    crunched and squashed members keep one code table to the
                       end, as many archives made elsewhere do (mostly larger)
  -M, --message TEXT   put a message record before the members; repeatable;
                       text over 255 bytes is split into several records
      --message-file FILE
                       put each line of FILE in a message record of its own
  -f, --force          replace OUT if it exists
  -t, --target ARCH    make and join: the processor the self-extractor runs on,
                       x86-64 or aarch64 where built in (default: this machine's)
  -s, --stub PATH      the self-extractor program to join instead of the one
                       built into zebpack
  -o, --overwrite      extract: replace existing files without asking
  -n, --no-overwrite   extract: keep existing files without asking
  -d, --directory DIR  extract: expand into DIR
  -q, --quiet          print only warnings and errors
  -h, --help           show this help and exit
  -V, --version        show the version and exit
Short options may be bundled: -qf is -q -f, -qm stored is -q -m stored.

Member names are the file names in upper case, cut to 8 characters, a dot
and 3; characters DOS refuses become "_", and clashing names get "~1", "~2".
Members keep the files' modification times (to two seconds, 1980 to 2107).
A member holds at most 30,081,023 bytes. The format keeps neither execute
bits nor directories: every member comes back as a plain file, all of them in
one directory.

A self-extractor reads the file it was started from, by any path or name, with
an optional destination directory as its argument. It records its own file
name (at most 12 characters) too, and looks for that name in the current
directory only where the system cannot tell it which file it was started from.
The built-in programs are linked statically: they need no shared library.

Exit status: 0 done, 1 done with problems (a warning, a damaged member),
2 wrong usage or refused input (nothing is written then). extract ends as the
self-extractor does: 0 every member extracted or kept, 1 a member not
extracted whole, 2 not enough memory, 7 a disk error.
)";

// Only prints; the caller still has to return its failure, which Run turns into kRefused.
void UsageError(std::string_view text) {
    ReportError(text);
    std::cerr << "Try 'zebpack --help' for more information.\n";
}

// One option as the parser needs to know it: how it is spelled and whether a value belongs to it.
// What it does is decided in ApplyOption by the long name.
struct OptionForm {
    std::string_view longName;
    // Zero for an option that has only a long name.
    char shortName;
    bool takesValue;
};

// A new row also needs a branch in ApplyOption. Without one the option would be accepted and have
// no effect, since an unmatched name falls through to success there.
constexpr OptionForm kOptionForms[] = {
    {"method", 'm', true},    {"max-bits", 'b', true},   {"never-clear", 0, false},
    {"message", 'M', true},   {"message-file", 0, true}, {"force", 'f', false},
    {"stub", 's', true},      {"quiet", 'q', false},     {"help", 'h', false},
    {"version", 'V', false},  {"overwrite", 'o', false}, {"no-overwrite", 'n', false},
    {"directory", 'd', true}, {"target", 't', true},
};

// Names must match in full: "--quie" is not taken for "--quiet".
const OptionForm* FindLong(std::string_view name) {
    for (const auto& form : kOptionForms) {
        if (form.longName == name) return &form;
    }
    return nullptr;
}

// Options without a letter hold 0 here, and the test for it keeps them from matching any
// character.
const OptionForm* FindShort(char name) {
    for (const auto& form : kOptionForms) {
        if (form.shortName != 0 && form.shortName == name) return &form;
    }
    return nullptr;
}

// Run means the options and operands are ready for CheckCommand, and Wrong that the error has
// already been reported. Help and Version end the program without looking at a command.
enum class ParseResult { Run, Help, Version, Wrong };

// Applies one option; false after a usage error was reported.
bool ApplyOption(const OptionForm& form, std::string_view value, Options& options,
                 ParseResult& result) {
    const std::string_view name = form.longName;
    // Help and version are only noted and parsing goes on. A wrong option after them still ends in
    // a usage error, and of "-h -V" the last one counts.
    if (name == "help") {
        result = ParseResult::Help;
    } else if (name == "version") {
        result = ParseResult::Version;
    } else if (name == "force") {
        options.force = true;
    } else if (name == "never-clear") {
        options.clearPolicy = pack::ClearPolicy::Never;
    } else if (name == "quiet") {
        options.quiet = true;
    } else if (name == "overwrite" || name == "no-overwrite") {
        const auto overwrite =
            name == "overwrite" ? Options::Overwrite::Always : Options::Overwrite::Never;
        // Giving the same option twice is fine; only the opposite one is refused. `overwriteGiven`
        // is needed because the default, Ask, differs from both and would otherwise look like a
        // conflict.
        if (options.overwriteGiven && options.overwrite != overwrite) {
            UsageError("--overwrite and --no-overwrite exclude each other");
            return false;
        }
        options.overwrite = overwrite;
        options.overwriteGiven = true;
    } else if (name == "directory") {
        options.directory = value;
        // The flag is separate from the text so that even an empty value counts as given, both for
        // ExtractCommand's choice of destination and for the checks in CheckCommand.
        options.directoryGiven = true;
    } else if (name == "stub") {
        options.stubPath = value;
    } else if (name == "target") {
        // Checked while parsing, so that an unknown processor is refused before any file is
        // touched. The message lists the programs that really are built in.
        if (FindBuiltInStub(value) == nullptr) {
            std::string known;
            for (const BuiltInStub& stub : BuiltInStubs()) {
                known += (known.empty() ? "" : ", ") + std::string(stub.architecture);
            }
            UsageError("no self-extractor program for '" + std::string(value) +
                       "' is built in; targets are " + known);
            return false;
        }
        options.target = value;
    } else if (name == "message") {
        // Texts and files go into one list, told apart by the flag, because the message records
        // have to follow the order on the command line across both options.
        options.messages.push_back({false, std::string(value)});
    } else if (name == "message-file") {
        options.messages.push_back({true, std::string(value)});
    } else if (name == "method") {
        const auto method = pack::ParseMethodRequest(value);
        if (!method) {
            UsageError("unknown method '" + std::string(value) +
                       "'; methods are best, stored, packed, crunched, squashed, recycled");
            return false;
        }
        options.method = *method;
        options.methodGiven = true;
    } else if (name == "max-bits") {
        int bits = 0;
        // from_chars stops at the first character that is no digit, so the end is compared too:
        // "12x" yields 12 but is refused. Empty text and numbers too large for an int come back as
        // an error, and a leading plus sign is not accepted.
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), bits);
        if (error != std::errc{} || end != value.data() + value.size() ||
            bits < pack::kMinCrunchBits || bits > pack::kMaxCrunchBits) {
            UsageError("--max-bits takes a number from 9 to 13, not '" + std::string(value) + "'");
            return false;
        }
        options.maxBits = bits;
        options.maxBitsGiven = true;
    }
    return true;
}

// Options and operands may be mixed in any order. The operands are collected on the side, and the
// first of them becomes the command once all words have been read.
ParseResult ParseArguments(int argc, char** argv, Options& options) {
    ParseResult result = ParseResult::Run;
    bool onlyOperands = false;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // A lone "-" is an operand, as it stands for standard input or output, and so is an empty
        // word. After "--" every word is one, which lets file names begin with a dash.
        if (onlyOperands || argument.size() < 2 || argument[0] != '-') {
            operands.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            onlyOperands = true;
            continue;
        }
        const OptionForm* form = nullptr;
        std::optional<std::string_view> value;
        if (argument.starts_with("--")) {
            auto name = argument.substr(2);
            const auto equals = name.find('=');
            // The split is at the first equals sign, so "--message=a=b" gives the value "a=b".
            if (equals != std::string_view::npos) {
                value = name.substr(equals + 1);
                name = name.substr(0, equals);
            }
            form = FindLong(name);
            if (form == nullptr) {
                UsageError("unknown option '--" + std::string(name) + "'");
                return ParseResult::Wrong;
            }
            // The optional tells an empty value from none: "--quiet=" is refused, although nothing
            // follows the sign.
            if (!form->takesValue && value) {
                UsageError("option '--" + std::string(name) + "' takes no value");
                return ParseResult::Wrong;
            }
        } else {
            // Short options bundle: "-qf", "-qm stored", "-mstored". A letter that takes a value
            // takes the rest of the word, or the next word.
            std::size_t letter = 1;
            // Applies every letter except the one it stops at, which is left to the common code
            // below. For "-qm stored", q is applied here, the loop stops at m, and m then takes
            // the next word.
            for (;; ++letter) {
                form = FindShort(argument[letter]);
                if (form == nullptr) {
                    UsageError("unknown option '-" + std::string(1, argument[letter]) + "'");
                    return ParseResult::Wrong;
                }
                // Stopping at the last letter also keeps `letter` inside the word. The length test
                // above guarantees that there is a first letter.
                if (form->takesValue || letter + 1 == argument.size()) break;
                if (!ApplyOption(*form, "", options, result)) return ParseResult::Wrong;
            }
            // An option without a value stops the loop only at the last letter, so a remainder can
            // exist only for one that takes a value: "-mstored" gives "stored".
            if (letter + 1 < argument.size()) value = argument.substr(letter + 1);
        }
        // The next word is taken as it is, even when it starts with a dash: in "-m -f" the method
        // is "-f", and no -f option is seen.
        if (form->takesValue && !value) {
            if (i + 1 >= argc) {
                UsageError("option '--" + std::string(form->longName) + "' needs a value");
                return ParseResult::Wrong;
            }
            // Moving `i` on keeps the loop from reading the value again as an operand or option.
            value = argv[++i];
        }
        if (!ApplyOption(*form, value.value_or(""), options, result)) return ParseResult::Wrong;
    }
    // Must come before the test for a command, so that "zebpack --help" works without one.
    if (result != ParseResult::Run) return result;
    if (operands.empty()) {
        UsageError("no command given");
        return ParseResult::Wrong;
    }
    // The short name is replaced here once, so the checks and Run only need to know "extract".
    options.command = operands.front() == "x" ? "extract" : operands.front();
    options.arguments.assign(operands.begin() + 1, operands.end());
    return ParseResult::Run;
}

// Checks the operands and the options that only some commands take.
bool CheckCommand(const Options& options) {
    // The number of operands is checked first, because later tests look at `arguments[0]`, and the
    // commands index their operands without checking again.
    const std::string& command = options.command;
    const std::size_t count = options.arguments.size();
    const bool makes = command == "make" || command == "archive";
    if (makes) {
        if (count < 1) {
            UsageError(command + ": the output file is missing");
            return false;
        }
        // With one operand the output file is there but nothing to put in it, so the message can
        // name that file.
        if (count < 2) {
            UsageError(command + ": no files given to put in " + options.arguments[0]);
            return false;
        }
    } else if (command == "join") {
        if (count != 2) {
            UsageError("join takes an archive and an output file");
            return false;
        }
    } else if (command == "list" || command == "test") {
        if (count != 1) {
            UsageError(command + " takes one archive or self-extractor");
            return false;
        }
    } else if (command == "extract") {
        if (count < 1 || count > 2) {
            UsageError("extract takes an archive or self-extractor and a directory");
            return false;
        }
        // Both forms set the same destination, and two different ones would leave it unclear which
        // is meant.
        if (count == 2 && options.directoryGiven) {
            UsageError("extract: give the directory once, as DIR or with --directory");
            return false;
        }
    } else {
        // Refusing unknown commands here is what allows Run to treat whatever remains at its end
        // as "test".
        UsageError("unknown command '" + command + "'");
        return false;
    }
    // This option needs no flag of its own: nothing sets the policy back to its default, so the
    // value Never shows that it was given.
    const bool neverClear = options.clearPolicy == pack::ClearPolicy::Never;
    if (!makes &&
        (options.methodGiven || options.maxBitsGiven || neverClear || !options.messages.empty())) {
        UsageError(command +
                   ": --method, --max-bits, --never-clear and --message apply to make and "
                   "archive only");
        return false;
    }
    // Best is allowed because it may settle on crunched members, and it is also the value when no
    // --method was given.
    if (options.maxBitsGiven && options.method != pack::MethodRequest::Best &&
        options.method != pack::MethodRequest::Crunched) {
        UsageError("--max-bits applies to crunched members only");
        return false;
    }
    if (neverClear && options.method != pack::MethodRequest::Best &&
        options.method != pack::MethodRequest::Crunched &&
        options.method != pack::MethodRequest::Squashed) {
        UsageError("--never-clear applies to crunched and squashed members only");
        return false;
    }
    if (!options.target.empty() && command != "make" && command != "join") {
        UsageError(command + ": --target applies to make and join only");
        return false;
    }
    // The reading commands accept --stub, since FindArchive uses that program to find an archive
    // whose first record is damaged. A plain archive has no program at all.
    if (command == "archive" && !options.stubPath.empty()) {
        UsageError("archive: --stub applies to commands that handle self-extractors");
        return false;
    }
    if ((command == "list" || command == "test" || command == "extract") && options.force) {
        UsageError(command +
                   ": --force applies to commands that write one file; extract takes "
                   "--overwrite");
        return false;
    }
    if (command != "extract" && (options.overwriteGiven || options.directoryGiven)) {
        UsageError(command + ": --overwrite, --no-overwrite and --directory apply to extract only");
        return false;
    }
    // Keeps binary data off the screen. The test is for standard output itself, so a redirection
    // or a pipe passes.
    if (command == "archive" && options.arguments[0] == "-" && isatty(STDOUT_FILENO) == 1) {
        UsageError("archive: standard output is a terminal; redirect it to a file or a pipe");
        return false;
    }
    if (command == "make" && options.arguments[0] == "-") {
        UsageError(
            "make: a self-extractor opens itself by its name; it cannot go to standard "
            "output");
        return false;
    }
    return true;
}

int Run(int argc, char** argv) {
    // Has to come before the first output. From here on std::cout has a buffer of its own, so code
    // that writes to the same descriptor by other means must flush it first, as ExtractCommand
    // does before its walk.
    std::ios::sync_with_stdio(false);
    Options options;
    switch (ParseArguments(argc, argv, options)) {
        case ParseResult::Help:
            std::cout << kUsage;
            return kDone;
        case ParseResult::Version:
            std::cout << "zebpack " ZEB_VERSION "\n";
            return kDone;
        case ParseResult::Wrong:
            return kRefused;
        case ParseResult::Run:
            break;
    }
    // Nothing is opened or written until the whole command line has passed, so a usage error
    // leaves the disk as it was.
    if (!CheckCommand(options)) return kRefused;
    if (options.command == "make") return MakeCommand(options, true);
    if (options.command == "archive") return MakeCommand(options, false);
    if (options.command == "join") return JoinCommand(options);
    if (options.command == "list") return ListCommand(options);
    if (options.command == "extract") return ExtractCommand(options);
    // Only "test" is left here, as CheckCommand let no other name through.
    return TestCommand(options);
}

}  // namespace
}  // namespace zeb::zebpack

// The process-wide settings are made first, before Run allocates or writes anything, and
// exceptions from any command end here as a message and a return code.
int main(int argc, char** argv) {
    // A file size limit fails the write that would pass it, which is reported and the output
    // file given up, instead of ending the program with its temporary file left behind.
    signal(SIGXFSZ, SIG_IGN);
#if defined(__GLIBC__)
    // Members' data and packings are blocks of megabytes that come and go with each member, in
    // several threads. Taken from the system and given back whole, they cannot pile up in the
    // allocator's free lists, where a run of 30 members of 30 MB held twice the memory it needs.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    try {
        return zeb::zebpack::Run(argc, argv);
    } catch (const std::bad_alloc&) {
        // std::bad_alloc is itself a std::exception, so its handler has to stand before the
        // general one to be reached.
        zeb::zebpack::ReportError("out of memory; nothing written");
    } catch (const std::exception& failure) {
        zeb::zebpack::ReportError(std::string(failure.what()) + "; nothing written");
    }
    // Reached only after an exception: both handlers end the program with the code for refused
    // input.
    return zeb::zebpack::kRefused;
}
