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
#define ZEB_VERSION "unknown"
#endif

namespace zeb::zebpack {
namespace {

void UsageError(std::string_view text) {
    ReportError(text);
    std::cerr << "Try 'zebpack --help' for more information.\n";
}

enum OptionId : uint8_t {
    kMethod,
    kMaxBits,
    kNeverClear,
    kMessage,
    kMessageFile,
    kForce,
    kTarget,
    kStub,
    kOverwrite,
    kNoOverwrite,
    kDirectory,
    kQuiet,
    kHelp,
    kVersion,
};

using OptionSet = uint32_t;

constexpr OptionSet Set(std::initializer_list<OptionId> ids) {
    OptionSet set = 0;
    for (const OptionId id : ids) set |= OptionSet{1} << id;
    return set;
}

constexpr bool Holds(OptionSet set, OptionId id) {
    return (set & (OptionSet{1} << id)) != 0;
}

struct OptionForm {
    OptionId id;
    std::string_view longName;
    char shortName;
    std::string_view valueName;  // empty for an option that takes no value
    // Said after "--NAME applies to ... only" when a command that does not take it is given it.
    std::string_view elsewhere;
};

constexpr OptionForm kOptionForms[] = {
    {kMethod, "method", 'm', "METHOD", {}},
    {kMaxBits, "max-bits", 'b', "N", {}},
    {kNeverClear, "never-clear", 0, {}, {}},
    {kMessage, "message", 'M', "TEXT", {}},
    {kMessageFile, "message-file", 0, "FILE", {}},
    {kForce, "force", 'f', {}, "; extract takes --overwrite"},
    {kTarget, "target", 't', "ARCH", {}},
    {kStub, "stub", 's', "PATH", {}},
    {kOverwrite, "overwrite", 'o', {}, {}},
    {kNoOverwrite, "no-overwrite", 'n', {}, {}},
    {kDirectory, "directory", 'd', "DIR", {}},
    {kQuiet, "quiet", 'q', {}, {}},
    {kHelp, "help", 'h', {}, {}},
    {kVersion, "version", 'V', {}, {}},
};

// Every command takes these.
constexpr OptionSet kCommonOptions = Set({kQuiet, kHelp, kVersion});

const OptionForm* FindLong(std::string_view name) {
    for (const auto& form : kOptionForms) {
        if (form.longName == name) return &form;
    }
    return nullptr;
}

const OptionForm* FindShort(char name) {
    for (const auto& form : kOptionForms) {
        if (form.shortName != 0 && form.shortName == name) return &form;
    }
    return nullptr;
}

// Checks of a command's own, beyond the count of its operands and the options it takes; false
// after a usage error was reported.
using CommandCheck = bool (*)(const Options& options);

struct Command {
    std::string_view name;
    std::string_view alias;     // another name it answers to; empty when none
    std::string_view operands;  // as the usage line shows them
    std::size_t minOperands;
    std::size_t maxOperands;
    std::string_view takes;  // what it takes, said when the operands are not that
    OptionSet options;       // besides the common ones
    CommandCheck check;      // may be null
    int (*run)(const Options& options);
};

bool CheckMakes(const Options& options) {
    const std::string& command = options.command;
    if (options.arguments.empty()) {
        UsageError(command + ": the output file is missing");
        return false;
    }
    if (options.arguments.size() < 2) {
        UsageError(command + ": no files given to put in " + options.arguments[0]);
        return false;
    }
    return true;
}

bool CheckMake(const Options& options) {
    if (!CheckMakes(options)) return false;
    if (options.arguments[0] == "-") {
        UsageError(
            "make: a self-extractor opens itself by its name; it cannot go to standard "
            "output");
        return false;
    }
    return true;
}

bool CheckArchive(const Options& options) {
    if (!CheckMakes(options)) return false;
    if (options.arguments[0] == "-" && isatty(STDOUT_FILENO) == 1) {
        UsageError("archive: standard output is a terminal; redirect it to a file or a pipe");
        return false;
    }
    return true;
}

bool CheckExtract(const Options& options) {
    if (options.arguments.size() == 2 && options.directoryGiven) {
        UsageError("extract: give the directory once, as DIR or with --directory");
        return false;
    }
    return true;
}

int RunMake(const Options& options) {
    return MakeCommand(options, true);
}

int RunArchive(const Options& options) {
    return MakeCommand(options, false);
}

constexpr std::size_t kAny = ~std::size_t{0};
constexpr OptionSet kPackingOptions = Set({kMethod, kMaxBits, kNeverClear, kMessage, kMessageFile});

constexpr Command kCommands[] = {
    {"make",
     {},
     "OUT FILE...",
     2,
     kAny,
     {},
     kPackingOptions | Set({kForce, kTarget, kStub}),
     CheckMake,
     RunMake},
    {"archive",
     {},
     "OUT FILE...",
     2,
     kAny,
     {},
     kPackingOptions | Set({kForce}),
     CheckArchive,
     RunArchive},
    {"join",
     {},
     "ARCHIVE OUT",
     2,
     2,
     "an archive and an output file",
     Set({kForce, kTarget, kStub}),
     nullptr,
     JoinCommand},
    {"list", {}, "FILE", 1, 1, "one archive or self-extractor", Set({kStub}), nullptr, ListCommand},
    {"test", {}, "FILE", 1, 1, "one archive or self-extractor", Set({kStub}), nullptr, TestCommand},
    {"extract", "x", "FILE [DIR]", 1, 2, "an archive or self-extractor and a directory",
     Set({kStub, kOverwrite, kNoOverwrite, kDirectory}), CheckExtract, ExtractCommand},
};

const Command* FindCommand(std::string_view name) {
    for (const auto& command : kCommands) {
        if (command.name == name || (!command.alias.empty() && command.alias == name)) {
            return &command;
        }
    }
    return nullptr;
}

// "make and archive", "make, archive and join": the commands that take the option.
std::string CommandsTaking(OptionId id) {
    std::vector<std::string_view> names;
    for (const auto& command : kCommands) {
        if (Holds(command.options, id)) names.push_back(command.name);
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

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

enum class ParseResult { Run, Help, Version, Wrong };

// What the command line gave, before the command is known to take it.
struct Parsed {
    std::vector<std::string> operands;
    OptionSet given = 0;
};

// Applies one option; false after a usage error was reported.
bool ApplyOption(const OptionForm& form, std::string_view value, Options& options) {
    switch (form.id) {
        case kHelp:
        case kVersion:
            break;
        case kForce:
            options.force = true;
            break;
        case kNeverClear:
            options.clearPolicy = pack::ClearPolicy::Never;
            break;
        case kQuiet:
            options.quiet = true;
            break;
        case kOverwrite:
        case kNoOverwrite: {
            const auto overwrite =
                form.id == kOverwrite ? Options::Overwrite::Always : Options::Overwrite::Never;
            if (options.overwriteGiven && options.overwrite != overwrite) {
                UsageError("--overwrite and --no-overwrite exclude each other");
                return false;
            }
            options.overwrite = overwrite;
            options.overwriteGiven = true;
            break;
        }
        case kDirectory:
            options.directory = value;
            options.directoryGiven = true;
            break;
        case kStub:
            options.stubPath = value;
            break;
        case kTarget:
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
            break;
        case kMessage:
            options.messages.push_back({false, std::string(value)});
            break;
        case kMessageFile:
            options.messages.push_back({true, std::string(value)});
            break;
        case kMethod: {
            const auto method = pack::ParseMethodRequest(value);
            if (!method) {
                UsageError("unknown method '" + std::string(value) +
                           "'; methods are best, stored, packed, crunched, squashed, recycled");
                return false;
            }
            options.method = *method;
            options.methodGiven = true;
            break;
        }
        case kMaxBits: {
            int bits = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), bits);
            if (error != std::errc{} || end != value.data() + value.size() ||
                bits < pack::kMinCrunchBits || bits > pack::kMaxCrunchBits) {
                UsageError("--max-bits takes a number from 9 to 13, not '" + std::string(value) +
                           "'");
                return false;
            }
            options.maxBits = bits;
            options.maxBitsGiven = true;
            break;
        }
    }
    return true;
}

// Reads the options and operands; false after a usage error was reported.
bool ParseArguments(int argc, char** argv, Options& options, Parsed& parsed) {
    bool onlyOperands = false;
    const auto apply = [&](const OptionForm& form, std::string_view value) {
        parsed.given |= Set({form.id});
        return ApplyOption(form, value, options);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (onlyOperands || argument.size() < 2 || argument[0] != '-') {
            parsed.operands.emplace_back(argument);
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
            if (equals != std::string_view::npos) {
                value = name.substr(equals + 1);
                name = name.substr(0, equals);
            }
            form = FindLong(name);
            if (form == nullptr) {
                UsageError("unknown option '--" + std::string(name) + "'");
                return false;
            }
            if (form->valueName.empty() && value) {
                UsageError("option '--" + std::string(name) + "' takes no value");
                return false;
            }
        } else {
            // Short options bundle: "-qf", "-qm stored", "-mstored". A letter that takes a value
            // takes the rest of the word, or the next word.
            std::size_t letter = 1;
            for (;; ++letter) {
                form = FindShort(argument[letter]);
                if (form == nullptr) {
                    UsageError("unknown option '-" + std::string(1, argument[letter]) + "'");
                    return false;
                }
                if (!form->valueName.empty() || letter + 1 == argument.size()) break;
                if (!apply(*form, "")) return false;
            }
            if (letter + 1 < argument.size()) value = argument.substr(letter + 1);
        }
        if (!form->valueName.empty() && !value) {
            if (i + 1 >= argc) {
                UsageError("option '--" + std::string(form->longName) + "' needs a value");
                return false;
            }
            value = argv[++i];
        }
        if (!apply(*form, value.value_or(""))) return false;
    }
    return true;
}

// Checks the operands and the options against what the command takes.
bool CheckCommand(const Command& command, const Options& options, OptionSet given) {
    const std::size_t count = options.arguments.size();
    if (!command.takes.empty() && (count < command.minOperands || count > command.maxOperands)) {
        UsageError(options.command + " takes " + std::string(command.takes));
        return false;
    }
    if (command.check != nullptr && !command.check(options)) return false;
    for (const auto& form : kOptionForms) {
        if (!Holds(given, form.id) || Holds(command.options | kCommonOptions, form.id)) continue;
        UsageError(options.command + ": --" + std::string(form.longName) + " applies to " +
                   CommandsTaking(form.id) + " only" + std::string(form.elsewhere));
        return false;
    }
    const bool neverClear = options.clearPolicy == pack::ClearPolicy::Never;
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
    return true;
}

int Run(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    Options options;
    Parsed parsed;
    if (!ParseArguments(argc, argv, options, parsed)) return kRefused;
    if (Holds(parsed.given, kHelp)) {
        std::cout << kUsage;
        return kDone;
    }
    if (Holds(parsed.given, kVersion)) {
        std::cout << "zebpack " ZEB_VERSION "\n";
        return kDone;
    }
    if (parsed.operands.empty()) {
        UsageError("no command given");
        return kRefused;
    }
    const Command* command = FindCommand(parsed.operands.front());
    if (command == nullptr) {
        UsageError("unknown command '" + parsed.operands.front() + "'");
        return kRefused;
    }
    options.command = command->name;
    options.arguments.assign(parsed.operands.begin() + 1, parsed.operands.end());
    if (!CheckCommand(*command, options, parsed.given)) return kRefused;
    return command->run(options);
}

}  // namespace
}  // namespace zeb::zebpack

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
        zeb::zebpack::ReportError("out of memory; nothing written");
    } catch (const std::exception& failure) {
        zeb::zebpack::ReportError(std::string(failure.what()) + "; nothing written");
    }
    return zeb::zebpack::kRefused;
}
