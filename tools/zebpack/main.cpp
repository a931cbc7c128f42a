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
#include "pack/host_files.h"
#include "pack/local_text.h"

// The C library's own header (see main), where there is one.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#ifndef ZEB_VERSION
// Turns a command line into the run of one command and its exit status. main prepares the process
// and calls Run, where ParseArguments collects options and operands before it is known whether the
// command takes them. Run then finds the command's row, CheckCommand holds the collected options
// against it, and the row's function does the work. The tables of options, commands and notes feed
// parsing, checks and help texts alike, so a change to a row shows in all of them. A usage error
// is printed where it is found, and a plain false then travels up to become kRefused.
#define ZEB_VERSION "unknown"
#endif

namespace zeb::zebpack {
namespace {

// The command whose help a usage error points to, once it is known.
std::string_view gHelpCommand;

// Only prints; the caller must still return its failure. With gHelpCommand set to make the hint
// reads 'zebpack make --help', and while it is empty 'zebpack --help', the blank left out with the
// name.
void UsageError(std::string_view text) {
    ReportError(text);
    std::cerr << "Try 'zebpack " << gHelpCommand << (gHelpCommand.empty() ? "" : " ")
              << "--help' for more information.\n";
}

// The values serve as bit numbers in an OptionSet, so they must stay below 32.
enum OptionId : uint8_t {
    kMethod,
    kMaxBits,
    kNeverClear,
    kMessage,
    kMessageFile,
    kRecursive,
    kForce,
    kTarget,
    kStub,
    kRecordedName,
    kOverwrite,
    kNoOverwrite,
    kDirectory,
    kQuiet,
    kHelp,
    kVersion,
};

using OptionSet = uint32_t;

// Each id becomes one bit: kMethod is 0 and kNeverClear is 2, so a set of both is 1 | 4 = 5. Being
// constexpr, it can fill the tables below at compile time.
constexpr OptionSet Set(std::initializer_list<OptionId> ids) {
    OptionSet set = 0;
    for (const OptionId id : ids) set |= OptionSet{1} << id;
    return set;
}

constexpr bool Holds(OptionSet set, OptionId id) {
    return (set & (OptionSet{1} << id)) != 0;
}

// One row describes an option for the parser and for the help. An empty valueName makes it a flag,
// which refuses a value; any other text makes the parser demand one. A shortName of 0 means the
// option has a long form only.
struct OptionForm {
    OptionId id;
    std::string_view longName;
    char shortName;
    std::string_view valueName;  // empty for an option that takes no value
    std::string_view help;
    // Said after "--NAME applies to ... only" when a command that does not take it is given it.
    std::string_view elsewhere;
};

// The order here is the order of the help rows, and also the order in which CheckCommand looks for
// options a command does not take. Rows are found by name or id and never by position, so they
// need not follow the enum. A new option also needs its case in ApplyOption.
constexpr OptionForm kOptionForms[] = {
    {kMethod,
     "method",
     'm',
     "METHOD",
     "how members are packed: best (the default: the smallest result), stored, packed, "
     "crunched, squashed, recycled",
     {}},
    {kMaxBits,
     "max-bits",
     'b',
     "N",
     "the largest code width of crunched members, 9 to 13 (default 13); 9 never packs smaller "
     "than 10",
     {}},
    {kNeverClear,
     "never-clear",
     0,
     {},
     "crunched and squashed members keep one code table to the end, as many archives made "
     "elsewhere do (mostly larger)",
     {}},
    {kMessage,
     "message",
     'M',
     "TEXT",
     "put a message record before the members; repeatable; text over 255 bytes is split into "
     "several records",
     {}},
    {kMessageFile,
     "message-file",
     0,
     "FILE",
     "put each line of FILE in a message record of its own (\"-\": standard input)",
     {}},
    {kRecursive,
     "recursive",
     'r',
     {},
     "a FILE that is a directory gives the files in it and in the directories below it, all "
     "side by side in the archive",
     {}},
    {kForce, "force", 'f', {}, "replace OUT if it exists", "; extract takes --overwrite"},
    {kTarget,
     "target",
     't',
     "TARGET",
     "the system and processor the self-extractor runs on, one of the targets built in "
     "(default: this machine's)",
     {}},
    {kStub,
     "stub",
     's',
     "PATH",
     "the self-extractor program to join instead of the one built into zebpack; list, test "
     "and extract use it to find the archive behind a damaged first header",
     {}},
    {kRecordedName,
     "recorded-name",
     0,
     "NAME",
     "the name the self-extractor records, and opens itself by where the system cannot tell "
     "it which file it was started from (default: OUT's name, or its 8.3 form)",
     {}},
    {kOverwrite, "overwrite", 'o', {}, "replace existing files without asking", {}},
    {kNoOverwrite, "no-overwrite", 'n', {}, "keep existing files without asking, saying which", {}},
    {kDirectory, "directory", 'd', "DIR", "expand into DIR", {}},
    {kQuiet,
     "quiet",
     'q',
     {},
     "print only warnings, errors and the questions someone is asked",
     {}},
    {kHelp, "help", 'h', {}, "show this help and exit", {}},
    {kVersion, "version", 'V', {}, "show the version and exit", {}},
};

// Every command takes these.
constexpr OptionSet kCommonOptions = Set({kQuiet, kHelp, kVersion});

// Only whole names match: "--rec" is unknown rather than a short way to write --recursive or
// --recorded-name.
const OptionForm* FindLong(std::string_view name) {
    for (const auto& form : kOptionForms) {
        if (form.longName == name) return &form;
    }
    return nullptr;
}

// Rows without a short letter hold 0 and are passed over. Case counts: -m is the method, -M a
// message.
const OptionForm* FindShort(char name) {
    for (const auto& form : kOptionForms) {
        if (form.shortName != 0 && form.shortName == name) return &form;
    }
    return nullptr;
}

// The notes that close a help text, each shown by the commands it concerns.
enum NoteId : uint8_t {
    // These values are both bit numbers in a NoteSet and positions in kNoteTexts.
    kStandardStreamsNote,
    kMemberNamesNote,
    kTextNote,
    kTimesNote,
    kFormatNote,
    kSelfExtractorNote,
};

using NoteSet = uint32_t;

// Codes note ids as Set codes options; NotesText reads the bits back by position.
constexpr NoteSet Notes(std::initializer_list<NoteId> ids) {
    NoteSet set = 0;
    for (const NoteId id : ids) set |= NoteSet{1} << id;
    return set;
}

// The texts must stand in the order of NoteId: NotesText pairs entry number i with bit i, so a
// note inserted in only one of the two places would put the wrong text under a command.
constexpr std::string_view kNoteTexts[] = {
    // kStandardStreamsNote
    "A FILE of list, test or extract, an ARCHIVE of join, a --message-file and a --stub of "
    "\"-\" are standard input (read once), an OUT of \"-\" is standard output (never a "
    "terminal); a file of that name is reached as ./-. A self-extractor made on standard "
    "output records the name SETUP.EXE unless --recorded-name gives another.",
    // kMemberNamesNote
    "Member names are the file names in upper case, cut to 8 characters, a dot and 3; "
    "characters DOS refuses become \"_\", and clashing names get \"~1\", \"~2\". The tool says "
    "which names it changed, case alone included. Names hold ASCII only: a Latin letter "
    "beyond it loses its accent (Grüße.txt gives GRUSSE.TXT).",
    // kTextNote
    "Message texts are taken as UTF-8 and written in code page 437, the self-extractor's, "
    "where it has the character (é, ü, ß, box drawing and others); the tool names those it "
    "lacks, written as \"?\". A message file that is no UTF-8 is taken for code page 437 "
    "already. Names and messages are shown in UTF-8 where the locale is, with control "
    "characters and bytes that are no text escaped as \\xNN.",
    // kTimesNote
    "Members keep the files' modification times, to two seconds, from 1980 to 2107. The "
    "format records them as local times, without a zone: a file packed in one time zone and "
    "extracted in another shows the same clock time there, which is another instant.",
    // kFormatNote
    "A member holds at most 30,081,023 bytes. The format keeps neither execute bits nor "
    "directories: every member comes back as a plain file, all of them in one directory.",
    // kSelfExtractorNote
    "A self-extractor reads the file it was started from, by any path or name, with an "
    "optional destination directory as its argument. It records a name of at most 12 "
    "characters too (OUT's name where that fits, else its 8.3 form, or --recorded-name's), and "
    "looks for that name in the current directory only where the system cannot tell it which "
    "file it was started from. The built-in programs are linked statically: they need no "
    "shared library.",
};

// Checks of a command's own, beyond the count of its operands and the options it takes; false
// after a usage error was reported.
using CommandCheck = bool (*)(const Options& options);

// Each row must set `run`, which Run calls without a test. The limits on operands are enforced by
// CheckCommand only where `takes` has the text to report; a row that leaves it empty must have a
// `check` that counts them.
struct Command {
    std::string_view name = {};
    std::string_view alias = {};     // another name it answers to; empty when none
    std::string_view operands = {};  // as the usage line shows them
    std::size_t minOperands = 0;
    std::size_t maxOperands = 0;
    // What it takes, said when the count of operands is not that; empty where `check` says it.
    std::string_view takes = {};
    OptionSet options = 0;         // besides the common ones
    // Called after the count of operands was tested against `takes`, and before the options are
    // compared with `options`.
    CommandCheck check = nullptr;  // checks of its own; may be null
    int (*run)(const Options& options) = nullptr;
    std::string_view summary = {};  // its line in the list of commands
    std::string_view about = {};    // the first paragraph of its own help
    NoteSet notes = 0;              // the notes its own help ends with
};

// make and archive leave `takes` empty, so their operands are counted here, where the message can
// say whether OUT or the files are missing.
bool CheckPackingOperands(const Options& options) {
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

// Standard output takes an archive or self-extractor only when it goes to a file or a pipe.
bool CheckStandardOutput(const Options& options, const std::string& out) {
    // Only the bare "-" means standard output here; a file of that name, given as ./-, passes.
    if (out == "-" && isatty(STDOUT_FILENO) == 1) {
        UsageError(options.command +
                   ": standard output is a terminal; redirect it to a file or a pipe");
        return false;
    }
    return true;
}

// Standard input can be read once: by one of the archive, the stub and the message files.
bool CheckStandardInput(const Options& options) {
    // Every use of "-" as an input adds one: --stub - together with --message-file - makes 2 and
    // is refused, since the second reader would find the input used up.
    int readers = options.stubPath == "-" ? 1 : 0;
    // The comparison adds 1 or 0. A message whose text is "-" reads nothing, so fromFile must be
    // true as well.
    for (const auto& source : options.messages) readers += source.fromFile && source.value == "-";
    // Of the commands that come through this check only join reads its first operand; for make and
    // archive that operand is the output.
    if (options.command == "join" && options.arguments[0] == "-") ++readers;
    if (readers > 1) {
        UsageError(options.command + ": standard input (\"-\") can be read only once");
        return false;
    }
    return true;
}

// The operands are counted first because the next line reads arguments[0]. Each check stops the
// ones after it, so only one usage error is reported.
bool CheckMakes(const Options& options) {
    if (!CheckPackingOperands(options)) return false;
    return CheckStandardOutput(options, options.arguments[0]) && CheckStandardInput(options);
}

// CheckCommand has already made sure of exactly two operands, since join has a `takes` text, so
// arguments[1] is there.
bool CheckJoin(const Options& options) {
    return CheckStandardOutput(options, options.arguments[1]) && CheckStandardInput(options);
}

// Two operands mean FILE and DIR, so a directory given by the option as well would leave two
// destinations.
bool CheckExtract(const Options& options) {
    if (options.arguments.size() == 2 && options.directoryGiven) {
        UsageError("extract: give the directory once, as DIR or with --directory");
        return false;
    }
    return true;
}

// A row of kCommands holds a function that takes the options alone; this wrapper and the next one
// supply the flag that tells make from archive.
int RunMake(const Options& options) {
    return MakeCommand(options, true);
}

int RunArchive(const Options& options) {
    return MakeCommand(options, false);
}

// Declared ahead because the two depend on each other: kCommands points to this function, and its
// body looks commands up in kCommands.
int RunHelp(const Options& options);

// All bits set, the largest count there is, so the test for too many operands can never be true.
constexpr std::size_t kAny = ~std::size_t{0};
// What make and archive share; make adds the options that concern the self-extractor program.
constexpr OptionSet kPackingOptions =
    Set({kMethod, kMaxBits, kNeverClear, kMessage, kMessageFile, kRecursive, kForce});
constexpr NoteSet kPackingNotes =
    Notes({kStandardStreamsNote, kMemberNamesNote, kTextNote, kTimesNote, kFormatNote});

// The order is that of the general help and of the lists CommandsTaking builds. Fields a row
// leaves out keep the defaults of Command: no alias, no options beyond the common ones, no check
// and no notes.
constexpr Command kCommands[] = {
    {.name = "make",
     .operands = "OUT FILE...",
     .minOperands = 2,
     .maxOperands = kAny,
     .options = kPackingOptions | Set({kTarget, kStub, kRecordedName}),
     .check = CheckMakes,
     .run = RunMake,
     .summary = "make the self-extractor OUT holding the FILEs",
     .about = "Make the self-extractor OUT: the self-extractor program, with an archive of the "
              "FILEs joined to its end. Run, it expands them into the current directory or into "
              "the directory named as its argument.",
     .notes = kPackingNotes | Notes({kSelfExtractorNote})},
    {.name = "archive",
     .operands = "OUT FILE...",
     .minOperands = 2,
     .maxOperands = kAny,
     .options = kPackingOptions,
     .check = CheckMakes,
     .run = RunArchive,
     .summary = "make the plain archive OUT holding the FILEs",
     .about = "Make the plain archive OUT, holding the FILEs.",
     .notes = kPackingNotes},
    {.name = "join",
     .operands = "ARCHIVE OUT",
     .minOperands = 2,
     .maxOperands = 2,
     .takes = "an archive and an output file",
     .options = Set({kForce, kTarget, kStub, kRecordedName}),
     .check = CheckJoin,
     .run = JoinCommand,
     .summary = "make the self-extractor OUT from an archive, or from the archive inside another "
                "self-extractor",
     .about = "Make the self-extractor OUT from the archive ARCHIVE, or from the archive inside "
              "the self-extractor ARCHIVE, as it is: the members are not packed again.",
     .notes = Notes({kStandardStreamsNote, kSelfExtractorNote})},
    {.name = "list",
     .operands = "FILE",
     .minOperands = 1,
     .maxOperands = 1,
     .takes = "one archive or self-extractor",
     .options = Set({kStub}),
     .run = ListCommand,
     .summary = "list the messages and members of an archive or self-extractor",
     .about = "List the messages and members of the archive or self-extractor FILE, and the "
              "processor a self-extractor runs on.",
     .notes = Notes({kStandardStreamsNote, kTextNote, kTimesNote})},
    {.name = "test",
     .operands = "FILE",
     .minOperands = 1,
     .maxOperands = 1,
     .takes = "one archive or self-extractor",
     .options = Set({kStub}),
     .run = TestCommand,
     .summary = "expand every member in memory and check its CRC; writes nothing",
     .about = "Expand every member of the archive or self-extractor FILE in memory and check its "
              "CRC; write nothing.",
     .notes = Notes({kStandardStreamsNote})},
    {.name = "extract",
     .alias = "x",
     .operands = "FILE [DIR]",
     .minOperands = 1,
     .maxOperands = 2,
     .takes = "an archive or self-extractor and a directory",
     .options = Set({kStub, kOverwrite, kNoOverwrite, kDirectory}),
     .check = CheckExtract,
     .run = ExtractCommand,
     .summary = "expand the members of an archive or self-extractor into DIR (default: the "
                "current directory; made if missing) just as the self-extractor does; also "
                "called x",
     .about = "Expand the members of the archive or self-extractor FILE into DIR (default: the "
              "current directory; made if missing) just as the self-extractor does: the same "
              "texts, question, files and exit status. Also called x.",
     .notes = Notes({kStandardStreamsNote, kTimesNote})},
    {.name = "help",
     .operands = "[COMMAND]",
     .minOperands = 0,
     .maxOperands = 1,
     .takes = "at most the name of a command",
     .run = RunHelp,
     .summary = "show the help of COMMAND, or this help",
     .about = "Show the help of COMMAND, or of them all."},
};

// The alias is compared only when there is one. Without that test an empty word on the command
// line would equal the empty alias of the first row and run make.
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
    // Built from the table, so help and error texts follow it. The common options stand in no row
    // and would give an empty text; both callers leave them out beforehand.
    std::vector<std::string_view> names;
    for (const auto& command : kCommands) {
        if (Holds(command.options, id)) names.push_back(command.name);
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The last name is joined by "and", those before it by commas: with three names, i = 1
        // adds ", " and i = 2 adds " and ".
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

// With the two values here, the text beside a name has 79 - 23 = 56 characters a line.
constexpr std::size_t kHelpWidth = 79;
constexpr std::size_t kHelpColumn = 23;

// `text` in lines of at most kHelpWidth characters, each but the first indented by `indent`
// blanks; the first goes on from `used` characters already on its line.
std::string Wrap(std::string_view text, std::size_t indent, std::size_t used = 0) {
    // Cuts the text at each blank and puts it together again, choosing a blank or a line break
    // before each word. Words are never split, so one longer than the line runs over its end. An
    // empty text still gives a line end, which HelpRow relies on for a target without a
    // description.
    std::string wrapped;
    std::size_t column = used;
    // True for the very first word only: the caller has already placed it, so neither a blank nor
    // a break may come before it.
    bool lineStart = true;
    while (!text.empty()) {
        const auto blank = text.find(' ');
        const std::string_view word = text.substr(0, blank);
        text = blank == std::string_view::npos ? std::string_view{} : text.substr(blank + 1);
        // The 1 is the blank before the word: at column 75 a word of 3 characters ends exactly at
        // 79 and stays, one of 4 would reach 80 and moves down.
        if (!lineStart && column + 1 + word.size() > kHelpWidth) {
            wrapped += '\n' + std::string(indent, ' ');
            column = indent;
        } else if (!lineStart) {
            wrapped += ' ';
            ++column;
        }
        wrapped += word;
        // This counts bytes, so a word with letters beyond ASCII, as in the note on member names,
        // counts longer than it looks and its line may break a little early.
        column += word.size();
        lineStart = false;
    }
    return wrapped + '\n';
}

// "  NAME TEXT" with TEXT from the help column on, NAME alone on its line when it reaches it.
std::string HelpRow(const std::string& name, std::string_view text) {
    std::string row = "  " + name;
    // At least two blanks must separate name and text: a row of 21 characters still fits before
    // column 23, one of 22 gets a line to itself.
    if (row.size() + 2 > kHelpColumn) {
        row += '\n' + std::string(kHelpColumn, ' ');
    } else {
        row.resize(kHelpColumn, ' ');
    }
    // Both branches leave the row's last line exactly kHelpColumn characters long, and Wrap has to
    // count from there.
    return row + Wrap(text, kHelpColumn, kHelpColumn);
}

// `scoped` adds the commands that take the option, for the general help; the help of one command
// needs no such list, and common options never get one.
std::string OptionRow(const OptionForm& form, bool scoped) {
    // The braces make a string of these two characters; parentheses would take '-' as a count and
    // repeat the letter 45 times. The four blanks are as wide as "-m, ", so the long names line
    // up.
    std::string name = form.shortName != 0 ? std::string{'-', form.shortName} + ", " : "    ";
    name += "--" + std::string(form.longName);
    if (!form.valueName.empty()) name += " " + std::string(form.valueName);
    std::string text(form.help);
    if (scoped && !Holds(kCommonOptions, form.id)) text += " [" + CommandsTaking(form.id) + "]";
    return HelpRow(name, text);
}

struct TargetDescription {
    std::string_view name;
    std::string_view text;
};

// These are descriptions only and do not decide which targets exist. TargetsText goes through the
// built-in stubs: a row here without a stub is not shown, and a stub without a row is listed by
// its name alone.
constexpr TargetDescription kTargetDescriptions[] = {
    {"x86-64", "Linux on 64-bit x86"},
    {"i386", "Linux on 32-bit x86"},
    {"aarch64", "Linux on 64-bit ARM"},
    {"armhf", "Linux on 32-bit ARM with hardware floating point"},
    {"ppc64el", "Linux on 64-bit POWER, little-endian"},
    {"s390x", "Linux on IBM Z"},
    {"riscv64", "Linux on 64-bit RISC-V"},
    {"windows-x86-64", "Windows on 64-bit x86; an OUT without an extension gets .EXE"},
    {"dos", "DOS; an OUT without an extension gets .EXE"},
};

// The targets whose stubs this zebpack carries, one a row.
std::string TargetsText() {
    std::string text = "\nTargets built in (--target TARGET):\n";
    for (const BuiltInStub& stub : BuiltInStubs()) {
        std::string description;
        for (const TargetDescription& known : kTargetDescriptions) {
            if (known.name == stub.architecture) description = known.text;
        }
        // The default is marked in brackets after a description, or takes the place of a missing
        // one.
        if (stub.architecture == NativeArchitecture()) {
            description += description.empty() ? "this machine's, the default"
                                               : " (this machine's, the default)";
        }
        text += HelpRow(std::string(stub.architecture), description);
    }
    return text;
}

constexpr std::string_view kBundling =
    "Short options may be bundled: -qf is -q -f, -qm stored is -q -m stored.\n";

// Broken into lines by hand and added as it stands; Wrap knows only blanks and would count a line
// end as part of a word.
constexpr std::string_view kExitStatus =
    "  0  done\n"
    "  1  done with problems: a warning, a damaged member\n"
    "  2  wrong usage or refused input; nothing is written then\n";

// extract returns the status of the self-extractor's walk unchanged, so it has a table of its own.
constexpr std::string_view kExtractStatus =
    "  0  every member extracted, or kept as the answer or --no-overwrite said\n"
    "  1  a member not extracted whole, or a damaged header met\n"
    "  2  wrong usage or refused input (nothing is written then), or not enough\n"
    "     memory\n"
    "  7  a disk error: a read error or a full disk; the walk stopped there\n";

// The notes come out in the order of kNoteTexts, whatever order a command named them in, each
// after an empty line.
std::string NotesText(NoteSet notes) {
    std::string text;
    for (std::size_t i = 0; i < std::size(kNoteTexts); ++i) {
        if ((notes & (NoteSet{1} << i)) != 0) text += '\n' + Wrap(kNoteTexts[i], 0);
    }
    return text;
}

// The help of all commands.
std::string GeneralHelp() {
    std::string text =
        "Usage: zebpack COMMAND [OPTION]... ARGUMENT...\n"
        "Make, list, test and extract self-extracting archives.\n\nCommands:\n";
    for (const auto& command : kCommands) {
        text += HelpRow(std::string(command.name) + " " + std::string(command.operands),
                        command.summary);
    }
    text += "\nOptions (the commands that take them in brackets):\n";
    for (const auto& form : kOptionForms) text += OptionRow(form, true);
    text += kBundling;
    text += TargetsText();
    // Joining the sets first shows each note once, though several commands share it.
    NoteSet all = 0;
    for (const auto& command : kCommands) all |= command.notes;
    text += NotesText(all);
    text += "\nExit status:\n" + std::string(kExitStatus);
    text += "extract ends as the self-extractor does:\n" + std::string(kExtractStatus);
    text +=
        "\n'zebpack help COMMAND' or 'zebpack COMMAND --help' shows the help of one\n"
        "command.\n";
    return text;
}

std::string CommandHelp(const Command& command) {
    std::string text = "Usage: zebpack " + std::string(command.name) + " [OPTION]... " +
                       std::string(command.operands) + "\n";
    text += Wrap(command.about, 0) + "\nOptions:\n";
    for (const auto& form : kOptionForms) {
        // The common options are in no command's own set and have to be added here, or the help
        // would leave out --quiet, --help and --version.
        if (Holds(command.options | kCommonOptions, form.id)) text += OptionRow(form, false);
    }
    text += kBundling;
    // This holds for make and join, the commands that choose a self-extractor program.
    if (Holds(command.options, kTarget)) text += TargetsText();
    text += NotesText(command.notes);
    text += "\nExit status:\n";
    // The row is recognized by its function, which holds for extract under either of its names.
    text += command.run == ExtractCommand ? kExtractStatus : kExitStatus;
    return text;
}

int RunHelp(const Options& options) {
    if (options.arguments.empty()) {
        std::cout << GeneralHelp();
        return kDone;
    }
    // An alias works here too: "zebpack help x" shows the help of extract.
    const Command* command = FindCommand(options.arguments[0]);
    if (command == nullptr) {
        UsageError("help: unknown command '" + options.arguments[0] + "'");
        return kRefused;
    }
    // "zebpack help help" gives the general help, as plain "zebpack help" does.
    std::cout << (command->run == RunHelp ? GeneralHelp() : CommandHelp(*command));
    return kDone;
}

// What the command line gave, before the command is known to take it.
struct Parsed {
    // The command's own name comes first, if there is one; Run separates it from the arguments.
    std::vector<std::string> operands;
    // Keeps which options appeared, even those whose value equals the default, so that
    // CheckCommand can refuse one the command does not take.
    OptionSet given = 0;
};

// Applies one option; false after a usage error was reported.
bool ApplyOption(const OptionForm& form, std::string_view value, Options& options) {
    // A repeated option replaces its earlier value, except that messages add up and the two
    // answers on overwriting must agree. Values are checked here, before the command is known, so
    // a bad value is reported ahead of an option that does not apply.
    switch (form.id) {
        // These two leave nothing in `options`; Run finds them in the set of given options.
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
            // Repeating the same answer is fine, while -o with -n is refused in either order. The
            // flag is needed because the default, Ask, differs from both and would make even the
            // first one look like a clash.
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
            // Kept apart from the value, so that "--directory=" with nothing after it still counts
            // as given.
            options.directoryGiven = true;
            break;
        case kStub:
            options.stubPath = value;
            break;
        case kRecursive:
            options.recursive = true;
            break;
        case kRecordedName:
            if (!IsAcceptedOwnName(value)) {
                UsageError(
                    "--recorded-name takes 1 to 12 characters without blanks, \\, / or "
                    ":, in ASCII, not '" +
                    std::string(value) + "'");
                return false;
            }
            options.recordedName = value;
            break;
        case kTarget:
            // Only the names of stubs this program carries pass, and the message lists them, so it
            // always fits the build.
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
            // from_chars stops at the first character that is no digit, and the test of `end`
            // turns that into an error: "12x" reads 12 but is refused. An empty value or a number
            // too large for int is caught by `error`, and 8 or 14 by the range.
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
    // The option is marked as given before its value is applied. Both the bundled letters and the
    // ordinary path go through here, so neither can miss the marking.
    const auto apply = [&](const OptionForm& form, std::string_view value) {
        parsed.given |= Set({form.id});
        return ApplyOption(form, value, options);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // A lone "-" is an operand, standing for a standard stream, as is everything after "--".
        // Options and operands may otherwise be mixed in any order, as in "make OUT FILE --force".
        if (onlyOperands || argument.size() < 2 || argument[0] != '-') {
            if (parsed.operands.empty()) {
                // What is wrong from here on is said with the hint of this command's help.
                const Command* command = FindCommand(argument);
                // The table's own name is taken rather than the word typed, so "x" points to the
                // help of extract; it also lives as long as the program. For help itself the hint
                // stays the general one.
                if (command != nullptr && command->run != RunHelp) gHelpCommand = command->name;
            }
            parsed.operands.emplace_back(argument);
            continue;
        }
        // Only the first "--" is dropped. A second one is caught by the operand test above and
        // becomes an operand.
        if (argument == "--") {
            onlyOperands = true;
            continue;
        }
        const OptionForm* form = nullptr;
        std::optional<std::string_view> value;
        if (argument.starts_with("--")) {
            auto name = argument.substr(2);
            const auto equals = name.find('=');
            // The first "=" divides name and value, so "--message=a=b" gives the text "a=b". With
            // "--stub=" the value is set but empty, which differs from no value at all: the next
            // word is then not taken.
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
            // In "-qm stored", q is a flag with letters after it, so it is applied at once and the
            // loop goes on; m takes a value and ends the loop. The letter that ends it is applied
            // further down, like a long option. The index stays in range because the word has at
            // least two characters and the last letter always ends the loop.
            for (;; ++letter) {
                form = FindShort(argument[letter]);
                if (form == nullptr) {
                    UsageError("unknown option '-" + std::string(1, argument[letter]) + "'");
                    return false;
                }
                if (!form->valueName.empty() || letter + 1 == argument.size()) break;
                if (!apply(*form, "")) return false;
            }
            // Letters can be left over only behind an option that takes a value, since a flag ends
            // the loop only as the last letter. "-mstored" thus gives "stored".
            if (letter + 1 < argument.size()) value = argument.substr(letter + 1);
        }
        if (!form->valueName.empty() && !value) {
            if (i + 1 >= argc) {
                UsageError("option '--" + std::string(form->longName) + "' needs a value");
                return false;
            }
            // The next word is taken whatever it looks like, even one that begins with "-", which
            // lets "--stub -" name standard input. Moving i past it keeps it from being read again
            // as an operand or option.
            value = argv[++i];
        }
        if (!apply(*form, value.value_or(""))) return false;
    }
    return true;
}

// Checks the operands and the options against what the command takes.
bool CheckCommand(const Command& command, const Options& options, OptionSet given) {
    // The order is part of the work: the count makes the operands fit to be indexed, the command's
    // own check may then read them, and only after that come options that do not apply or do not
    // go together. The first failure ends it.
    const std::size_t count = options.arguments.size();
    if (!command.takes.empty() && (count < command.minOperands || count > command.maxOperands)) {
        UsageError(options.command + " takes " + std::string(command.takes));
        return false;
    }
    if (command.check != nullptr && !command.check(options)) return false;
    for (const auto& form : kOptionForms) {
        // Options are judged by whether they were given, not by their values, so "list --force" is
        // refused rather than ignored.
        if (!Holds(given, form.id) || Holds(command.options | kCommonOptions, form.id)) continue;
        UsageError(options.command + ": --" + std::string(form.longName) + " applies to " +
                   CommandsTaking(form.id) + " only" + std::string(form.elsewhere));
        return false;
    }
    // Best passes both tests below because it may itself choose crunched or squashed for a member.
    // Squashed passes only the second: it can keep one code table to the end, but its code width
    // is not for --max-bits to set.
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
    // This has to come before the first use of the standard streams, so it stands ahead of
    // everything that may print.
    std::ios::sync_with_stdio(false);
    UseStandardOutputText();
    pack::TakeUserLocale();
    Options options;
    Parsed parsed;
    if (!ParseArguments(argc, argv, options, parsed)) return kRefused;
    // Help goes before every check of the command, so "zebpack make --help" works without
    // operands. A bad option has already ended the run in ParseArguments, and when both are given
    // help wins over the version.
    if (Holds(parsed.given, kHelp)) {
        // "zebpack make --help" is the help of make.
        const Command* command =
            parsed.operands.empty() ? nullptr : FindCommand(parsed.operands.front());
        // An unknown or missing command gives the general help here, and still kDone.
        std::cout << (command != nullptr && command->run != RunHelp ? CommandHelp(*command)
                                                                    : GeneralHelp());
        return kDone;
    }
    if (Holds(parsed.given, kVersion)) {
        // ZEB_VERSION is joined to its neighbours by the compiler, so a build that defines it must
        // give a quoted string.
        std::cout << "zebpack " ZEB_VERSION ", free software under the zlib licence\n";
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
    // The full name replaces an alias, so messages name the command alike; CheckStandardInput also
    // compares this text with "join".
    options.command = command->name;
    // The first operand was the command; the commands count their arguments from the one after it.
    options.arguments.assign(parsed.operands.begin() + 1, parsed.operands.end());
    if (!CheckCommand(*command, options, parsed.given)) return kRefused;
    return command->run(options);
}

}  // namespace
}  // namespace zeb::zebpack

// The settings here hold for the whole process and must be in place before Run opens a file,
// writes or starts packing. The exit status is the command's own, raised if standard output
// failed, or kRefused after an exception.
int main(int argc, char** argv) {
    // Before anything is opened: no file may take the number of a closed standard handle.
    zeb::pack::GiveClosedStandardHandlesStandIns();
    // A closed pipe is a failed write, reported as one, and the output given up cleanly.
    signal(SIGPIPE, SIG_IGN);
    // A file size limit fails the write that would pass it, which is reported and the output
    // file given up, instead of ending the program with its temporary file left behind.
    signal(SIGXFSZ, SIG_IGN);
#if defined(__GLIBC__)
    // Members' data and packings are blocks of megabytes that come and go with each member, in
    // several threads. Taken from the system and given back whole, they cannot pile up in the
    // allocator's free lists, where a run of 30 members of 30 MB held twice the memory it needs.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // The smaller blocks (a code table of 180 KiB for each small member) stay with the thread
    // that freed them: given back at once, each was mapped afresh, page by page, for the next
    // member (10,000 small members: 10 page faults and 2 calls of the system each).
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
    try {
        // The check wraps Run, so text that never reached its reader turns a status of 0 into at
        // least 1, for help and version too.
        return zeb::zebpack::WithStandardOutputChecked(zeb::zebpack::Run(argc, argv));
    } catch (const std::bad_alloc&) {
        // This handler must stand before the next one: bad_alloc is itself a std::exception and
        // would otherwise be caught there.
        zeb::zebpack::ReportError("out of memory; nothing written");
    } catch (const std::exception& failure) {
        zeb::zebpack::ReportError(std::string(failure.what()) + "; nothing written");
    }
    // Reached only from the two handlers, as the try block returns its own status.
    return zeb::zebpack::kRefused;
}
