// zebpack as a process: making self-extractors and archives, running what it made, listing and
// testing good and damaged archives, names, refusals and wrong usage.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/archive_reader.h"
#include "pack/grouped_digits.h"
#include "pack/member_name.h"
#include "pack/program_image.h"
#include "pack/self_extractor.h"
#include "registered_stubs.h"
#include "support/archive_builder.h"
#include "support/process.h"
#include "support/stub_under_test.h"

namespace zeb::test {
namespace {

// Runs the packing tool as a separate process on files made in a temporary directory and judges it
// from outside, by exit code, printed text and files left behind. A fixture holds the directory
// and the helpers that write inputs, start the tool or a self-extractor there, and compare what
// came out. Parameterised suites feed it tables of method options, refused requests and wrong
// command lines. The damage tests first make a good self-extractor, change bytes of its image in
// memory, save it and run the tool on the result. Expected contents come from deterministic
// generators, so a test can build the same bytes again instead of keeping them.
const std::string kZebpack = ZEBPACK_PATH;
const std::string kStub = ZEB_STUB_PATH;

// Builds the time from calendar parts in the time zone of the machine, which is also the zone the
// expected listings are written in. The struct counts years from 1900 and months from 0, so
// LocalTime(2001, 2, 3, 4, 5, 6) stores year 101 and month 1.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // A negative value lets mktime work out whether summer time holds on that date. With a fixed
    // 0, a date in summer would come out an hour off in zones that change their clocks.
    parts.tm_isdst = -1;
    return mktime(&parts);
}

// Gives whole seconds and drops the fraction. The check is an EXPECT because an ASSERT cannot be
// used in a function that returns a value; if stat fails, the zeroed struct makes the result 0 and
// the test goes on with a recorded failure.
time_t ModificationTime(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mtim.tv_sec;
}

void SetModificationTime(const std::string& path, time_t when) {
    // utimes takes the access time first and the modification time second; both get the same value
    // with no microseconds.
    const timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// Counts overlapping matches too, since each search starts one character after the last match:
// "aa" is found twice in "aaa". The texts searched for in these tests cannot overlap themselves,
// so there it is a plain count.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Lists the names directly inside the directory, hidden ones included, without going into
// subdirectories. Two results compared before and after a run therefore show files added or
// removed at this level, but not a changed content or a change deeper down.
std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // The directory iterator gives no promised order, so without sorting two listings of the same
    // directory could compare as different.
    std::sort(names.begin(), names.end());
    return names;
}

// Text that packs well but does not repeat exactly: after each 55-byte line comes one letter that
// depends on the length so far. The first is 'd' (55 % 26 = 3), the second 'h' (111 % 26 = 7). A
// shorter result is the beginning of a longer one, so files made here with different lengths
// differ by length alone.
Bytes TextBytes(std::size_t length) {
    const std::string line = "All work and no play makes a dull archive; 0123456789.\n";
    Bytes bytes;
    while (bytes.size() < length) {
        bytes.insert(bytes.end(), line.begin(), line.end());
        bytes.push_back(static_cast<uint8_t>('a' + bytes.size() % 26));
    }
    // The loop stops at or past the wanted length, so the last line is cut here; a length of 0
    // gives no bytes.
    bytes.resize(length);
    return bytes;
}

// Runs of equal bytes that grow by one each time: one 0x00, two 0x90, three 0x02, four 0x90 and so
// on, up to 400 bytes before the length starts again at one. Even runs carry their own number, cut
// to a byte; odd ones carry 0x90.
Bytes RunBytes(std::size_t length) {
    Bytes bytes;
    for (std::size_t i = 0; bytes.size() < length; ++i) {
        bytes.insert(bytes.end(), i % 400 + 1, static_cast<uint8_t>(i % 2 ? 0x90 : i));
    }
    // Cuts the last run to fit. For 70000 bytes, 373 runs make 69751, and the next one, 374 long,
    // keeps its first 249.
    bytes.resize(length);
    return bytes;
}

// One file on its way through the tool: what it is called before packing, what it must be called
// after extraction, and the content and time it must come back with. ExpectRestored compares
// against these fields.
struct InputCase {
    std::string hostName;
    std::string memberName;
    Bytes content;
    time_t modified;
};

// The base of the suites below. googletest builds a new fixture for each test, so each starts with
// its own directory and may leave files in it without touching another test.
class ZebpackTest : public ::testing::Test {
  protected:
    ProcessResult Zebpack(const std::vector<std::string>& arguments) {
        // The temporary directory is the working directory of the tool, so bare names such as
        // "SETUP.EXE" in the arguments mean files in `dir`. The last field is the limit on file
        // size that one test below sets; -1 goes in where none is wanted.
        return RunProcess(kZebpack, arguments, {dir.path(), "", -1});
    }

    // Writes the file dir/name with `content` and the modification time `modified`.
    std::string Input(const std::string& name, const Bytes& content, time_t modified = 0) {
        const std::string path = dir / name;
        // Names such as "docs/more/b.txt" need their directories first; for a plain name the
        // parent is `dir` itself and nothing is made.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteWholeFile(path, content);
        // The time must be set after the content, since writing a file changes its modification
        // time. A value of 0 stands for "leave it as written", so the epoch itself cannot be asked
        // for.
        if (modified != 0) SetModificationTime(path, modified);
        return path;
    }

    // Runs the self-extractor `name` in directory `where`, where it must stand.
    ProcessResult RunSelfExtractor(const std::string& where, const std::string& name) {
        // The directory of the program is also its working directory, so the members land beside
        // it, where ExpectRestored looks for them.
        return RunProcess(where + "/" + name, {}, {where, "", -1});
    }

    // Every input came out of the self-extractor in `where` under its member name, byte for
    // byte, with its modification time (in steps of two seconds).
    void ExpectRestored(const std::string& where, const std::vector<InputCase>& inputs) {
        for (const auto& input : inputs) {
            const std::string path = where + "/" + input.memberName;
            // Stops at the first missing file, as the checks after it need the file to be there;
            // the checks of content and time go on after a failure.
            ASSERT_TRUE(PathExists(path)) << input.memberName;
            EXPECT_EQ(ReadWholeFile(path), input.content) << input.memberName;
            // An odd second is rounded down to the even one before it: a file of 09:10:11 must
            // come back with 09:10:10, while 04:05:06 stays as it is.
            EXPECT_EQ(ModificationTime(path), input.modified - input.modified % 2)
                << input.memberName;
        }
    }

    TempDirectory dir;
};

// Six files shared by the method tests, built once at the first call and handed out by reference.
// They range from an empty file to 700000 bytes, over text, runs and patterned data. Their times
// include the first moment a DOS date can hold, 1980-01-01, and its last, 2107-12-31 23:59:58, as
// well as one odd second.
const std::vector<InputCase>& SampleInputs() {
    static const std::vector<InputCase> inputs = {
        {"empty.dat", "EMPTY.DAT", {}, LocalTime(1980, 1, 1, 0, 0, 0)},
        {"notes.txt", "NOTES.TXT", TextBytes(20000), LocalTime(2001, 2, 3, 4, 5, 6)},
        {"odd.txt", "ODD.TXT", TextBytes(333), LocalTime(2019, 7, 8, 9, 10, 11)},
        {"runs.bin", "RUNS.BIN", RunBytes(70000), LocalTime(1999, 12, 31, 23, 59, 58)},
        {"random.bin", "RANDOM.BIN", PatternBytes(50000, 9), LocalTime(2107, 12, 31, 23, 59, 58)},
        {"big.txt", "BIG.TXT", TextBytes(700000), LocalTime(2024, 2, 29, 12, 0, 0)},
    };
    return inputs;
}

// The parameter is a list of option words, placed between the command and the output name; an
// empty list tests the tool's own choice of method.
class ZebpackMethodTest : public ZebpackTest,
                          public ::testing::WithParamInterface<std::vector<std::string>> {};

// Follows the same six files through three steps: make packs them, test reads the archive back
// without extracting, and the self-extractor restores them. The first two work with the tool
// alone; the last shows that the stub can unpack what the tool packed with these options.
TEST_P(ZebpackMethodTest, MadeSelfExtractorRestoresEveryFile) {
    std::vector<std::string> arguments = {"make"};
    arguments.insert(arguments.end(), GetParam().begin(), GetParam().end());
    arguments.push_back("out/SETUP.EXE");
    std::filesystem::create_directory(dir / "out");
    for (const auto& input : SampleInputs()) {
        arguments.push_back(Input("in/" + input.hostName, input.content, input.modified));
    }
    const auto made = Zebpack(arguments);
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    EXPECT_EQ(made.errors, "");  // no progress display when standard error is no terminal
    EXPECT_EQ(ModificationTime(dir / "out/SETUP.EXE") > 0, true);
    struct stat info {};
    ASSERT_EQ(stat((dir / "out/SETUP.EXE").c_str(), &info), 0);
    // Octal 0100 is the execute bit of the owner, without which the program could not be started
    // in the step below.
    EXPECT_NE(info.st_mode & 0100, 0u) << "the self-extractor is not executable";

    const auto tested = Zebpack({"test", "out/SETUP.EXE"});
    EXPECT_EQ(tested.exitCode, 0) << tested.output << tested.errors;
    // One line ending in "  ok" is wanted per member, so a member left out of the test fails this
    // check just as a damaged one would.
    EXPECT_EQ(Count(tested.output, "  ok\n"), SampleInputs().size()) << tested.output;

    const auto run = RunSelfExtractor(dir / "out", "SETUP.EXE");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Count(run.output, "Finished."), SampleInputs().size()) << run.output;
    ExpectRestored(dir / "out", SampleInputs());
}

INSTANTIATE_TEST_SUITE_P(
    Methods, ZebpackMethodTest,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--method", "stored"},
                      std::vector<std::string>{"--method=packed"},
                      std::vector<std::string>{"-m", "crunched", "--max-bits", "9"},
                      std::vector<std::string>{"--method", "crunched"},
                      std::vector<std::string>{"--method", "squashed"},
                      std::vector<std::string>{"-m", "squashed", "--never-clear"},
                      std::vector<std::string>{"-m", "crunched", "-b", "12", "--never-clear"},
                      std::vector<std::string>{"--method", "recycled"},
                      std::vector<std::string>{"--method", "best", "-b", "11"}),
    [](const auto& info) {
        // googletest accepts letters, digits and underscores in a test name, and each name must
        // differ. The words are joined with no gap and other characters become '_': {"-m",
        // "crunched", "--max-bits", "9"} gives "_mcrunched__max_bits9". The empty list would give
        // an empty name, so it becomes "Default".
        std::string name;
        for (const auto& word : info.param) {
            // The cast matters because isalnum is undefined for negative values, which a plain
            // char can hold.
            for (const char c : word) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name.empty() ? std::string("Default") : name;
    });

// The five contents have different lengths, 10 to 50 bytes, so ExpectRestored notices if two files
// were swapped while their names were changed. The blank in "my report.final.txt" becomes '_' and
// the base is cut to eight characters, which gives MY_REPOR.TXT.
TEST_F(ZebpackTest, MapsNamesMakesThemUniqueAndSaysSo) {
    const time_t when = LocalTime(2010, 10, 10, 10, 10, 10);
    const std::vector<InputCase> inputs = {
        {"a/readme.md", "README.MD", TextBytes(10), when},
        {"b/README.MD", "README~1.MD", TextBytes(20), when},
        {"my report.final.txt", "MY_REPOR.TXT", TextBytes(30), when},
        {".profile", "PROFILE", TextBytes(40), when},
        {"con", "CON_", TextBytes(50), when},
    };
    std::vector<std::string> arguments = {"make", "SETUP.EXE"};
    for (const auto& input : inputs) {
        arguments.push_back(Input("in/" + input.hostName, input.content, input.modified));
    }
    const auto made = Zebpack(arguments);
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    // Four of the five count as renamed. The first, readme.md, becomes README.MD by a change of
    // case alone, which the tool words differently; the second has to give way to it and becomes
    // README~1.MD.
    EXPECT_EQ(Count(made.output, "renamed from"), 4u) << made.output;
    EXPECT_NE(made.output.find("MY_REPOR.TXT"), std::string::npos);
    EXPECT_NE(made.output.find("renamed from " + (dir / "in/my report.final.txt") + "\n"),
              std::string::npos);
    EXPECT_NE(made.output.find("README~1.MD"), std::string::npos);

    const auto run = RunSelfExtractor(dir.path(), "SETUP.EXE");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ExpectRestored(dir.path(), inputs);
}

// A name that only changes case is said to; execute bits and directories, which the format
// cannot keep, are named once per run, by their first file and a count.
TEST_F(ZebpackTest, SaysWhatChangesOnlyInCaseAndWhatTheFormatDoesNotKeep) {
    Input("ls", TextBytes(10));
    Input("run.sh", TextBytes(20));
    Input("docs/a.txt", TextBytes(30));
    Input("docs/more/b.txt", TextBytes(40));
    Input("C.TXT", TextBytes(50));
    // The execute bits are set after the files are written. Mode 0755 on one and 0700 on the other
    // shows that the bit of the owner is enough for the note.
    chmod((dir / "ls").c_str(), 0755);
    chmod((dir / "run.sh").c_str(), 0700);
    const auto made =
        Zebpack({"make", "SETUP.EXE", "ls", "run.sh", "./C.TXT", "docs/a.txt", "docs/more/b.txt"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    EXPECT_NE(made.output.find("  LS            stored    10 -> 10 bytes (100%), upper-cased "
                               "from ls\n"),
              std::string::npos)
        << made.output;
    EXPECT_NE(made.output.find(", upper-cased from a.txt\n"), std::string::npos) << made.output;
    // The four are ls, run.sh, a.txt and b.txt; C.TXT is in upper case already.
    EXPECT_EQ(Count(made.output, "upper-cased"), 4u) << made.output;  // not C.TXT
    EXPECT_EQ(Count(made.output, "Note: "), 2u) << made.output;
    EXPECT_NE(made.output.find("Note: the format keeps no execute bits; ls (and 1 more) will be "
                               "extracted as a plain file\n"),
              std::string::npos)
        << made.output;
    // The count covers docs/a.txt and docs/more/b.txt. ./C.TXT is written with a slash too, but
    // the current directory is not one that gets lost, so it must not raise the number to 2 more.
    EXPECT_NE(made.output.find("Note: the format keeps no directories; docs/a.txt (and 1 more) "
                               "will be extracted as A.TXT, beside the other members\n"),
              std::string::npos)
        << made.output;

    // The opposite case: a file with no execute bit, no directory and no change of case must bring
    // no note at all.
    const auto plain = Zebpack({"archive", "PLAIN.ARC", "C.TXT"});
    ASSERT_EQ(plain.exitCode, 0) << plain.errors;
    EXPECT_EQ(plain.output.find("Note: "), std::string::npos) << plain.output;
    // Both of these files would cause a note, so an empty output shows that -q silences the notes
    // along with the member lines.
    EXPECT_EQ(Zebpack({"archive", "-q", "QUIET.ARC", "ls", "docs/a.txt"}).output, "");
}

// Names that clash after cutting to 8 characters, many of them: every file comes back under the
// name the tool gave it.
TEST_F(ZebpackTest, RestoresManyFilesWithClashingNames) {
    std::vector<InputCase> inputs;
    std::vector<std::string> arguments = {"make", "-m", "packed", "SETUP.EXE"};
    // The test asks the same name mapper as the tool for its expected names. What a name becomes
    // depends on those claimed before it, so the claims here must be made in the order in which
    // the files go on the command line.
    pack::MemberNameSet names;
    for (int i = 1; i <= 120; ++i) {
        const std::string host = "chapter-" + std::to_string(i) + ".txt";
        // Sizes run from 37 to 4440 bytes and the seed differs too, so no two files are alike and
        // a mix-up of names shows in the content.
        const Bytes content = PatternBytes(static_cast<std::size_t>(i * 37), i);
        // The remainders keep each part in range, with days up to 28 so that the date exists in
        // February as well. For i = 120 this is 2020-01-09 00:00:00.
        const time_t when =
            LocalTime(2000 + i % 50, 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 60);
        inputs.push_back({host, *names.Claim(host), content, when});
        arguments.push_back(Input("in/" + host, content, when));
    }
    const auto made = Zebpack(arguments);
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    EXPECT_EQ(Count(made.output, "renamed from"), 120u);  // every base has 9 characters or more
    const auto run = RunSelfExtractor(dir.path(), "SETUP.EXE");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Count(run.output, "Finished."), inputs.size());
    ExpectRestored(dir.path(), inputs);
    // An exact number of entries shows that no two members were written to one name and that
    // nothing else was left behind.
    EXPECT_EQ(Entries(dir.path()).size(), inputs.size() + 2);  // and in/, SETUP.EXE
}

// A request the tool must turn down: a name for the test, the command line, and a piece of the
// message that tells this reason from the others.
struct RefusalCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* errorPart;
};

class ZebpackRefusalTest : public ZebpackTest, public ::testing::WithParamInterface<RefusalCase> {
  protected:
    // Lays out the files that the refusal table names, anew for each row. A row can only use names
    // made here or, on purpose, names that do not exist, such as absent.txt.
    void SetUp() override {
        Input("good.txt", TextBytes(100));
        Input("README.MD", TextBytes(100));
        // A name of nothing but dots leaves no characters to build a member name from.
        Input("...", TextBytes(5));
        Input("text.txt", ToBytes("no program here"));
        std::filesystem::create_directory(dir / "folder");
        // One byte over the largest member; sparse, so it costs no disk.
        const std::string large = dir / "large.bin";
        WriteWholeFile(large, {});
        // The limit is 30,081,023 bytes, which AcceptsTheLargestMember packs with success;
        // together the two tests pin the limit to the byte.
        std::filesystem::resize_file(large, 30081024);
        WriteWholeFile(dir / "EXISTS.EXE", ToBytes("keep me"));
        // Things that must be neither read to their end nor replaced.
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
        // The link points to a file that exists, so a forced write that followed it would change
        // EXISTS.EXE, and one that replaced it would turn the link into a plain file. The test
        // checks for both.
        ASSERT_EQ(symlink("EXISTS.EXE", (dir / "link.exe").c_str()), 0);
        // A second name for the same file. Writing over same.txt while good.txt is an input would
        // endanger that input, although the two paths differ, so comparing names is not enough to
        // catch it.
        ASSERT_EQ(link((dir / "good.txt").c_str(), (dir / "same.txt").c_str()), 0);
        WriteWholeFile(dir / "plain.arc", ArchiveBuilder().Stored("A", ToBytes("a")).End().bytes());
        // One byte over the largest archive, sparse too.
        const std::string huge = dir / "huge.arc";
        // The file begins with a valid empty archive, so its size is what is left to refuse. The
        // size is 2 to the power of 32, or 4,294,967,296, and the shift is done in 64 bits because
        // a 32-bit int cannot hold it.
        WriteWholeFile(huge, ArchiveBuilder().End().bytes());
        std::filesystem::resize_file(huge, uint64_t{1} << 32);
    }
};

TEST_P(ZebpackRefusalTest, RefusesWithOneLineAndWritesNothing) {
    // Taken before the run and compared after it, which catches an output or a temporary file left
    // in the directory.
    const auto before = Entries(dir.path());
    const auto result = Zebpack(GetParam().arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.errors.find(GetParam().errorPart), std::string::npos) << result.errors;
    // rfind with position 0 can match at the very start or not at all, so this asks whether the
    // text begins with the prefix. The same form is used throughout for "starts with".
    EXPECT_EQ(result.errors.rfind("zebpack: ", 0), 0u) << result.errors;
    EXPECT_EQ(Entries(dir.path()), before) << "something was written";
    // The listing compares names alone, so the two files a forced write could hit are read again
    // to see that their contents are unchanged.
    EXPECT_EQ(ReadWholeFile(dir / "EXISTS.EXE"), ToBytes("keep me"));
    EXPECT_EQ(ReadWholeFile(dir / "good.txt"), TextBytes(100));
    struct stat info {};
    // lstat looks at the entry itself. stat would follow link.exe to EXISTS.EXE and report a
    // regular file, and the check for the link could not work.
    ASSERT_EQ(lstat((dir / "fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO was replaced";
    ASSERT_EQ(lstat((dir / "link.exe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced";
}

// The rows with -f mark where force ends: it replaces a regular file, but not a FIFO, a symbolic
// link or a directory, nor a file the same run reads, be it a member, a message file or the
// archive to join. In OwnNameIsAMember the names differ in case alone and are still taken as the
// same. In OutputNameEmpty the name between the two colons is empty.
const RefusalCase kRefusals[] = {
    {"Directory", {"make", "OUT.EXE", "good.txt", "folder"}, "folder: is a directory"},
    {"MissingFile", {"make", "OUT.EXE", "good.txt", "absent.txt"}, "absent.txt: No such file"},
    {"TooLarge", {"archive", "OUT.ARC", "large.bin"}, "at most 30,081,023 bytes"},
    {"Unnameable", {"make", "OUT.EXE", "good.txt", "..."}, "member name"},
    {"OwnNameIsAMember", {"make", "readme.md", "README.MD"}, "own name"},
    {"OutputExists", {"make", "EXISTS.EXE", "good.txt"}, "use --force"},
    {"OutputNameEmpty", {"archive", "", "good.txt"}, "zebpack: : is not a file name"},
    {"StubMissing", {"make", "--stub", "nostub", "OUT.EXE", "good.txt"}, "nostub:"},
    {"StubWithoutLocator", {"make", "--stub", "text.txt", "OUT.EXE", "good.txt"}, "locator"},
    {"JoinNoArchive", {"join", "text.txt", "OUT.EXE"}, "neither an archive"},
    {"ListNoArchive", {"list", "text.txt"}, "text.txt: neither an archive"},
    {"TestMissing", {"test", "absent.arc"}, "absent.arc: No such file"},
    {"MessageFileMissing", {"make", "--message-file", "absent", "OUT.EXE", "good.txt"}, "absent:"},
    {"ListFifo", {"list", "fifo"}, "fifo: is not a regular file"},
    {"TestDirectory", {"test", "folder"}, "folder: is a directory"},
    {"ListTooLarge", {"list", "huge.arc"}, "huge.arc: is 4,294,967,296 bytes, more than"},
    {"JoinFifo", {"join", "fifo", "OUT.EXE"}, "fifo: is not a regular file"},
    {"MessageFileFifo", {"make", "--message-file", "fifo", "OUT.EXE", "good.txt"}, "fifo: is not"},
    {"StubIsADirectory", {"make", "--stub", "folder", "OUT.EXE", "good.txt"}, "folder: is a dir"},
    {"MemberFifo", {"make", "OUT.EXE", "good.txt", "fifo"}, "fifo: is not a regular file"},
    {"ForceOverFifo", {"make", "-f", "fifo", "good.txt"}, "fifo: is not a regular file; --force"},
    {"ForceOverLink", {"archive", "-f", "link.exe", "good.txt"}, "link.exe: is a symbolic link"},
    {"ForceOverDirectory", {"archive", "-f", "folder", "good.txt"}, "folder: is a directory"},
    {"ForceOverTheInput", {"archive", "-f", "good.txt", "good.txt"}, "as well as an input"},
    {"ForceOverAHardLink", {"archive", "-f", "same.txt", "README.MD", "good.txt"}, "good.txt: is"},
    {"ForceOverTheArchive", {"join", "-f", "plain.arc", "plain.arc"}, "as well as an input"},
    {"ForceOverAMessageFile",
     {"make", "-f", "-M", "x", "--message-file", "good.txt", "good.txt", "README.MD"},
     "as well as an input"},
};

// The first field of each row becomes the last part of the test name, so it must be unique in the
// table and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Refusals, ZebpackRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// A wrong command line and its name. No message is kept, because the test checks the shape that
// all these errors share.
struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
};

// Adds no files of its own, so names such as X.EXE and f do not exist. The error has to come from
// reading the arguments, before a file is looked for, or the hint would not be the one expected.
class ZebpackUsageTest : public ZebpackTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(ZebpackUsageTest, WrongUsageGivesCodeTwoAndAHint) {
    const auto result = Zebpack(GetParam().arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors.rfind("zebpack: ", 0), 0u) << result.errors;
    // The hint points to the help of the command given, where there is one.
    const auto& arguments = GetParam().arguments;
    // With no arguments, or with a command that does not exist, the hint is "Try 'zebpack --help'
    // for"; otherwise it names the command, as in "Try 'zebpack make --help' for".
    const bool known = !arguments.empty() && arguments[0] != "frobnicate";
    const std::string hint = "Try 'zebpack " + (known ? arguments[0] + " " : "") + "--help' for";
    // The newline in front requires the hint to start a line of its own, and the count below
    // allows two lines in all: the error and the hint.
    EXPECT_NE(result.errors.find("\n" + hint), std::string::npos) << result.errors;
    EXPECT_EQ(Count(result.errors, "\n"), 2u) << result.errors;
}

// Some rows depend on how bundles are read: in "-qmzip" the rest of the word after m is its value,
// so "zip" is an unknown method, and in "-qM" the M needs a value that no word supplies. Others
// pair a good option with a command or method it does not belong to, such as --method with list or
// -b with squashed.
const UsageCase kUsages[] = {
    {"Nothing", {}},
    {"UnknownCommand", {"frobnicate", "x"}},
    {"UnknownOption", {"make", "--bogus", "X.EXE", "f"}},
    {"UnknownShortOption", {"list", "-z", "f"}},
    {"MakeWithoutFiles", {"make", "X.EXE"}},
    {"MakeWithoutAnything", {"make"}},
    {"ListTwoFiles", {"list", "a", "b"}},
    {"JoinOneFile", {"join", "a"}},
    {"UnknownMethod", {"make", "--method", "zip", "X.EXE", "f"}},
    {"MaxBitsTooLarge", {"make", "--max-bits", "14", "X.EXE", "f"}},
    {"MaxBitsNotANumber", {"make", "--max-bits=9x", "X.EXE", "f"}},
    {"MaxBitsWithSquashed", {"make", "-m", "squashed", "-b", "9", "X.EXE", "f"}},
    {"MethodForList", {"list", "--method", "stored", "f"}},
    {"NeverClearWithPacked", {"make", "-m", "packed", "--never-clear", "X.EXE", "f"}},
    {"NeverClearForTest", {"test", "--never-clear", "f"}},
    {"OptionWithoutValue", {"make", "X.EXE", "f", "--message"}},
    {"ValueForFlag", {"make", "--force=yes", "X.EXE", "f"}},
    {"UnknownBundledOption", {"make", "-qz", "X.EXE", "f"}},
    {"BundledValueMissing", {"make", "X.EXE", "f", "-qM"}},
    {"BundledUnknownMethod", {"make", "-qmzip", "X.EXE", "f"}},
    {"UnknownTarget", {"make", "--target", "mips", "X.EXE", "f"}},
    {"TargetForList", {"list", "--target", "x86-64", "f"}},
    {"RecordedNameTooLong", {"make", "--recorded-name", "SELFEXTRACTOR.EXE", "X.EXE", "f"}},
    {"RecordedNameWithABlank", {"join", "--recorded-name", "A B", "f", "X.EXE"}},
    {"RecordedNameForArchive", {"archive", "--recorded-name", "A", "X.ARC", "f"}},
};

INSTANTIATE_TEST_SUITE_P(Usage, ZebpackUsageTest, ::testing::ValuesIn(kUsages),
                         [](const auto& info) { return std::string(info.param.name); });

// zebpack carries the stubs: copied alone into an empty directory it still makes self-extractors,
// statically linked ones, and --stub puts another program in their place.
TEST_F(ZebpackTest, CarriesItsStubsInsideItself) {
    // The copy stands in a directory of its own with nothing beside it, so the stub it joins has
    // to come from inside the program. Mode 0755 makes the copy executable.
    const std::string alone = dir / "bin/zebpack";
    std::filesystem::create_directories(dir / "bin");
    WriteWholeFile(alone, ReadWholeFile(kZebpack), 0755);
    Input("notes.txt", TextBytes(5000), LocalTime(2011, 1, 2, 3, 4, 6));
    ASSERT_EQ(
        RunProcess(alone, {"make", "-q", "SETUP.EXE", "notes.txt"}, {dir.path(), "", -1}).exitCode,
        0);
    const Bytes image = ReadWholeFile(dir / "SETUP.EXE");
    EXPECT_EQ(pack::ProgramArchitecture(image), "x86-64");
    EXPECT_EQ(pack::IsSelfContained(image), kStubSelfContained);
    EXPECT_EQ(Zebpack({"list", "SETUP.EXE"}).output.rfind("Self-extractor SETUP.EXE for x86-64", 0),
              0u);
    std::filesystem::create_directory(dir / "OUT");
    // Here the program stands in one directory and runs in another; NOTES.TXT is expected in the
    // working directory, not next to the program.
    const ProcessResult run = RunProcess(dir / "SETUP.EXE", {}, {dir / "OUT", "", -1});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(ReadWholeFile(dir / "OUT/NOTES.TXT"), TextBytes(5000));

    // This stub answers differently from the built-in one: it exits with 2 and says that memory is
    // short. Seeing that answer proves that the program given with --stub was the one joined.
    ASSERT_EQ(
        Zebpack({"make", "-q", "--stub", ZEB_SMALL_MEMORY_STUB_PATH, "SMALL.EXE", "notes.txt"})
            .exitCode,
        0);
    const ProcessResult small = RunSelfExtractor(dir.path(), "SMALL.EXE");
    EXPECT_EQ(small.exitCode, 2);
    EXPECT_EQ(small.output, "Insufficient Memory\r\n");
}

// --target T joins the stub built in for T, which list names and which extracts under its runner
// where that is installed; join takes the archive back onto this machine's stub.
TEST_F(ZebpackTest, MakesSelfExtractorsForEveryTargetBuiltIn) {
    Input("notes.txt", TextBytes(5000), LocalTime(2011, 1, 2, 3, 4, 6));
    // Remembers the first stub in the table that is not for this machine; the mismatch check after
    // the loop needs a target that differs from kStub.
    const RegisteredStub* foreign = nullptr;
    for (const RegisteredStub& stub : kRegisteredStubs) {
        // Adds the target's name to failures inside the loop, which would otherwise not say which
        // round they belong to.
        SCOPED_TRACE(stub.name);
        const std::string target = stub.name;
        if (!stub.native && foreign == nullptr) foreign = &stub;
        const std::string name = "T-" + target + ".EXE";
        ASSERT_EQ(Zebpack({"make", "-q", "--target", target, name, "notes.txt"}).exitCode, 0);
        const Bytes image = ReadWholeFile(dir / name);
        EXPECT_EQ(pack::ProgramArchitecture(image), target);
        EXPECT_EQ(pack::IsSelfContained(image), stub.selfContained);
        EXPECT_EQ(
            Zebpack({"list", name}).output.rfind("Self-extractor " + name + " for " + target, 0),
            0u);
        EXPECT_NE(Zebpack({"--help"}).output.find(target), std::string::npos);
        // BACK.EXE is written in each round, so from the second one on it exists and -f is needed.
        // Without --target the archive moves onto this machine's stub, whatever machine the source
        // was made for.
        ASSERT_EQ(Zebpack({"join", "-q", "-f", name, "BACK.EXE"}).exitCode, 0);
        EXPECT_EQ(pack::ProgramArchitecture(ReadWholeFile(dir / "BACK.EXE")),
                  pack::ProgramArchitecture(ReadWholeFile(kStub)));
        // The checks above read the image and work for any target; those below have to start it,
        // which the table says is not possible for each one here.
        if (!stub.runs) continue;
        const std::string out = "OUT-" + target;
        std::filesystem::create_directory(dir / out);
        const std::string runner = stub.runner;
        // An empty runner means that the image starts directly. Otherwise the runner is the
        // program and the image its argument, with the same working directory in both cases.
        const ProcessResult run = runner.empty()
                                      ? RunProcess(dir / name, {}, {dir / out, "", -1})
                                      : RunProcess(runner, {dir / name}, {dir / out, "", -1});
        EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
        EXPECT_EQ(ReadWholeFile(dir / (out + "/NOTES.TXT")), TextBytes(5000));
    }
    // The loop has already checked the stubs that are there; what is skipped is the mismatch,
    // which needs a second architecture.
    if (foreign == nullptr) GTEST_SKIP() << "only this machine's stub is built in";
    const std::string target = foreign->name;
    // --target and --stub contradict each other here. The tool must refuse instead of letting one
    // win, name both architectures, and make no file.
    const auto mismatch =
        Zebpack({"make", "--target", target, "--stub", kStub, "X.EXE", "notes.txt"});
    EXPECT_EQ(mismatch.exitCode, 2);
    EXPECT_NE(
        mismatch.errors.find("is a program for " + pack::ProgramArchitecture(ReadWholeFile(kStub)) +
                             ", not for " + target),
        std::string::npos)
        << mismatch.errors;
    EXPECT_FALSE(PathExists(dir / "X.EXE"));
    const auto unknown = Zebpack({"make", "--target", "vax", "X.EXE", "notes.txt"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.errors.find("targets are "), std::string::npos) << unknown.errors;
    EXPECT_NE(unknown.errors.find(target), std::string::npos) << unknown.errors;
}

// Windows and DOS start a program by its extension: a self-extractor for them named without one
// is written with ".EXE"; a name with an extension, and any name for Linux, is kept.
TEST_F(ZebpackTest, NamesForWindowsAndDosGetTheExtension) {
    Input("notes.txt", TextBytes(300));
    // This machine's stub with a Windows header and a DOS header in front: the locator is found
    // all the same, and the header says what the program is for.
    Bytes windows = ReadWholeFile(kStub);
    // Clears the start of the program, its real header included, to make room for the forged one.
    // The longest part written below ends at 0x86, inside the 0x90 cleared bytes. The result is
    // not meant to run; it is read for its header and its locator.
    std::fill(windows.begin(), windows.begin() + 0x90, uint8_t{0});
    const uint8_t pe[] = {'P', 'E', 0, 0, 0x64, 0x86};
    windows[0] = 'M';
    windows[1] = 'Z';
    windows[0x18] = 0x40;  // the relocations after the room for the new header's position
    // In a DOS program the field at 0x3C holds the position of the newer header, here 0x80, where
    // the PE signature is copied. The two bytes after the signature are the machine number 0x8664,
    // low byte first, which the PE format gives to x86-64.
    windows[0x3C] = 0x80;
    std::copy(std::begin(pe), std::end(pe), windows.begin() + 0x80);
    Bytes dos = windows;
    // Relocations that start at 0x1C would overlap the field at 0x3C, so that field does not count
    // as a pointer to a newer header. The PE bytes are still there, yet the program must be taken
    // for a plain DOS one.
    dos[0x18] = 0x1C;
    WriteWholeFile(dir / "win.stub", windows);
    WriteWholeFile(dir / "dos.stub", dos);
    struct Case {
        const char* label;
        std::vector<std::string> arguments;
        const char* written;
        // A null pointer stands for the architecture of this machine's stub, which is read from
        // kStub when the case runs.
        const char* target;
    };
    // The order matters: the join row reads the SETUP.EXE that the first row wrote. In
    // "sub.d/INSTALL" the dot belongs to the directory, so the name itself has no extension and
    // still gets one, while "setup.bin" is kept.
    const Case cases[] = {
        {"Windows, make",
         {"make", "--stub", "win.stub", "SETUP", "notes.txt"},
         "SETUP.EXE",
         "windows-x86-64"},
        {"Windows, join",
         {"join", "--stub", "win.stub", "SETUP.EXE", "AGAIN"},
         "AGAIN.EXE",
         "windows-x86-64"},
        {"Windows, own extension",
         {"make", "--stub", "win.stub", "setup.bin", "notes.txt"},
         "setup.bin",
         "windows-x86-64"},
        {"Windows, in a directory",
         {"make", "--stub", "win.stub", "sub.d/INSTALL", "notes.txt"},
         "sub.d/INSTALL.EXE",
         "windows-x86-64"},
        {"DOS", {"make", "--stub", "dos.stub", "DOSSETUP", "notes.txt"}, "DOSSETUP.EXE", "dos"},
        {"Linux", {"make", "--stub", kStub, "linux", "notes.txt"}, "linux", nullptr},
    };
    std::filesystem::create_directory(dir / "sub.d");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto made = Zebpack(c.arguments);
        EXPECT_EQ(made.exitCode, 0) << made.errors;
        EXPECT_NE(made.output.find(c.written), std::string::npos) << made.output;
        ASSERT_TRUE(PathExists(dir / c.written));
        const std::string target =
            c.target != nullptr ? c.target : pack::ProgramArchitecture(ReadWholeFile(kStub));
        EXPECT_EQ(pack::ProgramArchitecture(ReadWholeFile(dir / c.written)), target);
        EXPECT_EQ(
            Zebpack({"list", c.written})
                .output.rfind(std::string("Self-extractor ") + c.written + " for " + target, 0),
            0u);
    }
    // The extension must replace the bare name, not come as a second file beside it, and the Linux
    // program must not have gained one.
    EXPECT_FALSE(PathExists(dir / "SETUP"));
    EXPECT_FALSE(PathExists(dir / "linux.EXE"));
}

TEST_F(ZebpackTest, HelpAndVersion) {
    const auto help = Zebpack({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.output.rfind("Usage: zebpack COMMAND", 0), 0u) << help.output;
    for (const char* part :
         {"make OUT FILE", "archive OUT FILE", "join ARCHIVE OUT", "list FILE", "test FILE",
          "--method", "--force", "Exit status", "extract FILE [DIR]", "--overwrite",
          "--no-overwrite", "--directory DIR", "standard input", "30,081,023 bytes",
          "9 never packs smaller than 10", "-qf", "execute"}) {
        EXPECT_NE(help.output.find(part), std::string::npos) << part;
    }
    // The command and the option must print the same text, so the parts checked above hold for
    // both.
    EXPECT_EQ(Zebpack({"help"}).output, help.output);

    const auto version = Zebpack({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output.rfind("zebpack ", 0), 0u) << version.output;
    EXPECT_EQ(Count(version.output, "\n"), 1u);
    EXPECT_NE(version.output.find("zlib licence"), std::string::npos) << version.output;
}

// Many members of many sizes are packed side by side, several at a time and the large ones by
// several threads each; the archive is still byte for byte the members packed one by one, in
// the order given.
TEST_F(ZebpackTest, MembersPackedSideBySideComeOutAsPackedOneByOne) {
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) {
        // Each fifth file is large, 304000 to 319000 bytes, and the rest grow from 100 to 54100.
        // Small members that come after a large one can finish packing before it, which would show
        // if the archive followed the order of finishing.
        const std::size_t size = i % 5 == 4 ? 300000 + 1000 * i : 100 + 3000 * i;
        const Bytes content = i % 3 == 0   ? TextBytes(size)
                              : i % 3 == 1 ? RunBytes(size)
                                           : PatternBytes(size, i);
        names.push_back("f" + std::to_string(i) + ".dat");
        Input(names.back(), content, LocalTime(2000, 1, 1 + i, 0, 0, 0));
    }
    std::vector<std::string> arguments = {"archive", "ALL.ARC"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    const auto made = Zebpack(arguments);
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    Bytes expected;
    for (const auto& name : names) {
        // ONE.ARC is written again for each name, so -f is needed from the second round on.
        ASSERT_EQ(Zebpack({"archive", "-f", "ONE.ARC", name}).exitCode, 0) << name;
        const Bytes one = ReadWholeFile(dir / "ONE.ARC");
        ASSERT_GE(one.size(), 2u);
        // A one-member archive ends with the two bytes 0x1A 0x00. They are cut from each piece and
        // put back once after the last, so that the joined pieces form one archive.
        expected.insert(expected.end(), one.begin(), one.end() - 2);  // without its end
    }
    expected.insert(expected.end(), {0x1A, 0x00});
    EXPECT_TRUE(ReadWholeFile(dir / "ALL.ARC") == expected);
}

// Short options bundle as getopt's do, and an archive can go to standard output, with the
// tool's own lines on standard error then.
TEST_F(ZebpackTest, BundledOptionsAndStandardOutput) {
    Input("a.txt", TextBytes(3000), LocalTime(2005, 5, 5, 5, 5, 6));
    Input("b.txt", RunBytes(3000), LocalTime(2006, 6, 6, 6, 6, 6));
    ASSERT_EQ(
        Zebpack({"archive", "-m", "crunched", "-b", "10", "REF.ARC", "a.txt", "b.txt"}).exitCode,
        0);
    const Bytes reference = ReadWholeFile(dir / "REF.ARC");
    // An output that exists makes the f in each bundle count: if it were lost while the bundle is
    // read, the run would be refused.
    WriteWholeFile(dir / "OUT.ARC", ToBytes("old"));
    // Three spellings of the same request. A value can be the next word ("-qfm" "crunched"), the
    // rest of the word ("-b10", "-fqmcrunched") or follow an equals sign, and the letters before
    // it in the bundle must still take effect.
    for (const auto& options : {std::vector<std::string>{"-qfm", "crunched", "-b10"},
                                std::vector<std::string>{"-fqmcrunched", "-qb", "10"},
                                std::vector<std::string>{"-qf", "--method=crunched", "-b", "10"}}) {
        std::vector<std::string> arguments = {"archive"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {"OUT.ARC", "a.txt", "b.txt"});
        const auto made = Zebpack(arguments);
        ASSERT_EQ(made.exitCode, 0) << options[0] << made.errors;
        EXPECT_EQ(made.output, "") << options[0];
        EXPECT_EQ(ReadWholeFile(dir / "OUT.ARC"), reference) << options[0];
    }

    const auto piped = Zebpack({"archive", "-m", "crunched", "-b", "10", "-", "a.txt", "b.txt"});
    ASSERT_EQ(piped.exitCode, 0) << piped.errors;
    // Standard output has to be the archive byte for byte, so a single line of report mixed into
    // it would fail here. The report is looked for on standard error instead.
    EXPECT_EQ(piped.output, std::string(reference.begin(), reference.end()));
    EXPECT_NE(piped.errors.find("  A.TXT "), std::string::npos) << piped.errors;
    EXPECT_NE(piped.errors.find("Made archive on standard output: 2 members"), std::string::npos)
        << piped.errors;
    const auto quiet = Zebpack({"archive", "-qmcrunched", "-b10", "-", "a.txt", "b.txt"});
    EXPECT_EQ(quiet.errors, "");
    EXPECT_EQ(quiet.output, piped.output);
}

// Members go out as they are packed, many more than are packed at once, small ones gathered and
// large ones written as they stand: the archive is the one-by-one archives joined, the same on
// standard output, and the self-extractor is that archive joined to the stub.
TEST_F(ZebpackTest, ArchiveWrittenAsItIsPackedIsWhole) {
    std::vector<std::string> names;
    Bytes expected;
    for (int i = 0; i < 14; ++i) {
        // Every third member, random data, packs to more than a write block.
        const std::size_t size = i % 3 == 0 ? 1200000 + 7 * i : 2000 + 50000 * (i % 4);
        names.push_back("f" + std::to_string(i) + ".dat");
        Input(names.back(), i % 2 == 0 ? PatternBytes(size, 50 + i) : TextBytes(size),
              LocalTime(2010, 3, 1 + i, 0, 0, 0));
        ASSERT_EQ(Zebpack({"archive", "-f", "-m", "squashed", "ONE.ARC", names.back()}).exitCode,
                  0);
        const Bytes one = ReadWholeFile(dir / "ONE.ARC");
        ASSERT_GE(one.size(), 2u);
        expected.insert(expected.end(), one.begin(), one.end() - 2);  // without its end
    }
    expected.insert(expected.end(), {0x1A, 0x00});
    std::filesystem::remove(dir / "ONE.ARC");

    std::vector<std::string> files = {"-m", "squashed", "OUT"};
    files.insert(files.end(), names.begin(), names.end());
    const auto run = [&](const std::string& command, const std::string& out) {
        std::vector<std::string> arguments = files;
        arguments.insert(arguments.begin(), command);
        // After the command is put in front, the words are the command, "-m", "squashed" and
        // "OUT", so index 3 is the output name to replace. A change to the words at the start of
        // `files` must change this index too.
        arguments[3] = out;
        return Zebpack(arguments);
    };
    const auto made = run("archive", "ALL.ARC");
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    EXPECT_TRUE(ReadWholeFile(dir / "ALL.ARC") == expected);
    EXPECT_NE(made.output.find(pack::Grouped(expected.size()) + " bytes written"),
              std::string::npos)
        << made.output;
    const auto piped = run("archive", "-");
    ASSERT_EQ(piped.exitCode, 0) << piped.errors;
    // Comparing inside EXPECT_TRUE keeps a failure from printing the two whole archives as text.
    EXPECT_TRUE(piped.output == std::string(expected.begin(), expected.end()));

    ASSERT_EQ(run("make", "SETUP.EXE").exitCode, 0);
    // The joined program goes into another directory so that it can have the same file name. The
    // self-extractor records its own name, so under a different one the two images could not be
    // equal.
    std::filesystem::create_directory(dir / "JOINED");
    ASSERT_EQ(Zebpack({"join", "ALL.ARC", "JOINED/SETUP.EXE"}).exitCode, 0);
    EXPECT_TRUE(ReadWholeFile(dir / "SETUP.EXE") == ReadWholeFile(dir / "JOINED/SETUP.EXE"));
}

// A write refused half-way through the members, or the last input failing to read after others
// went out, leaves neither the output nor its temporary file, and nothing on standard output.
TEST_F(ZebpackTest, FailureHalfWayLeavesNothing) {
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        names.push_back("f" + std::to_string(i) + ".dat");
        Input(names.back(), PatternBytes(300000, 80 + i));
    }
    const auto before = Entries(dir.path());
    const auto run = [&](const std::string& command, const std::string& out,
                         const std::string& extra, int64_t sizeLimit) {
        // Stored members keep their size, so the twelve files come to 3,600,000 bytes and a limit
        // of 2,000,000 is reached in the seventh, with others already gone out and more to come.
        std::vector<std::string> arguments = {command, "-m", "stored", out};
        arguments.insert(arguments.end(), names.begin(), names.end());
        if (!extra.empty()) arguments.push_back(extra);
        return RunProcess(kZebpack, arguments, {dir.path(), "", sizeLimit});
    };
    for (const auto& [command, out] : {std::pair{"make", "OUT.EXE"}, std::pair{"archive", "-"},
                                       std::pair{"archive", "OUT.ARC"}}) {
        const auto refused = run(command, out, "", 2000000);
        EXPECT_EQ(refused.exitCode, 2) << out << refused.errors;
        EXPECT_NE(refused.errors.find(std::string(out) + ": "), std::string::npos)
            << refused.errors;
        // `out` is a plain character pointer here, so it is made a string to compare the text and
        // not the address. The reader of a pipe must get nothing, rather than the first part of an
        // archive.
        if (std::string(out) == "-") {
            EXPECT_EQ(refused.output, "");
        }
        EXPECT_EQ(Entries(dir.path()), before) << out;
    }

    // The kernel's view of a process's memory is a regular file that fails at its first read.
    const int probe = open("/proc/self/mem", O_RDONLY);
    char byte = 0;
    // Tries the read in the test itself first. Where the file cannot be opened, or its first byte
    // can be read, it would not cause the failure this part needs, and the rest is skipped.
    const bool failsToRead = probe >= 0 && read(probe, &byte, 1) < 0;
    if (probe >= 0) close(probe);
    if (!failsToRead) GTEST_SKIP() << "no /proc/self/mem that fails to read";
    for (const auto& [command, out] : {std::pair{"make", "OUT.EXE"}, std::pair{"archive", "-"}}) {
        // The failing file is the last input, so the members before it can be packed and written
        // by the time its read fails. There is no size limit this time, which leaves the read as
        // the cause.
        const auto refused = run(command, out, "/proc/self/mem", -1);
        EXPECT_EQ(refused.exitCode, 2) << out << refused.errors;
        EXPECT_NE(refused.errors.find("/proc/self/mem: "), std::string::npos) << refused.errors;
        EXPECT_NE(refused.errors.find("; nothing written"), std::string::npos) << refused.errors;
        if (std::string(out) == "-") {
            EXPECT_EQ(refused.output, "");
        }
        EXPECT_EQ(Entries(dir.path()), before) << out;
    }
}

// Ended by SIGTERM while members are packed in threads and written, the tool leaves neither the
// output nor its temporary file, whichever thread the signal reaches.
TEST_F(ZebpackTest, TerminatedWhilePackingLeavesNothing) {
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i) {
        names.push_back("f" + std::to_string(i) + ".txt");
        // Eight files of about three million bytes each, so that packing takes long enough for the
        // loop below to see the temporary file and send the signal while the tool is at work.
        Input(names.back(), i % 2 == 0 ? TextBytes(3000000 + i) : PatternBytes(3000000, 30 + i));
    }
    const auto before = Entries(dir.path());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As a program started normally: whoever runs the tests may ignore the signal.
        signal(SIGTERM, SIG_DFL);
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        std::vector<const char*> argv = {"zebpack", "make", "-q", "OUT.EXE"};
        for (const auto& name : names) argv.push_back(name.c_str());
        argv.push_back(nullptr);
        execv(kZebpack.c_str(), const_cast<char* const*>(argv.data()));
        // Reached if execv fails. _exit ends the child at once, without going back into the test
        // runner, of which it is a copy.
        _exit(127);
    }
    const auto temporary = [&] {
        for (const auto& name : Entries(dir.path())) {
            if (name.rfind(".zebpack-", 0) == 0) return true;
        }
        return false;
    };
    bool seen = false;
    // Looks once a millisecond, for some twenty seconds at most, so a tool that makes no temporary
    // file ends in a failure and not in an endless wait.
    for (int i = 0; i < 20000 && !seen; ++i) {
        seen = temporary();
        if (!seen) usleep(1000);
    }
    // An EXPECT, so that the test goes on after a failure and still ends the child and collects it
    // below.
    EXPECT_TRUE(seen) << "no temporary output file while packing";
    ASSERT_EQ(kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The tool must be seen to end by the signal itself. Cleaning up and then leaving with an
    // ordinary exit code would hide from the caller that it was terminated.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the tool ended before the signal: " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(Entries(dir.path()), before);
}

TEST_F(ZebpackTest, ForceReplacesAnExistingOutput) {
    const std::string file = Input("a.txt", TextBytes(100), LocalTime(2000, 1, 1, 0, 0, 0));
    WriteWholeFile(dir / "SETUP.EXE", ToBytes("old"));
    const auto made = Zebpack({"make", "--force", "SETUP.EXE", "a.txt"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    // With the input gone, the listing at the end can be exact: A.TXT, which the self-extractor
    // writes, and the self-extractor.
    std::filesystem::remove(file);
    const auto run = RunSelfExtractor(dir.path(), "SETUP.EXE");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(ReadWholeFile(dir / "A.TXT"), TextBytes(100));
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"A.TXT", "SETUP.EXE"}));
}

TEST_F(ZebpackTest, MessagesComeFirstInTheirOrder) {
    Input("a.txt", TextBytes(10));
    // One blank between 200 and 100 letters makes a line of 301 bytes, too long for one record,
    // with a single place where it can be broken between words.
    const std::string longLine = std::string(200, 'x') + " " + std::string(100, 'y');
    WriteWholeFile(dir / "motd.txt", ToBytes("from the file\r\n" + longLine + "\n"));
    const auto made = Zebpack({"make", "--message", "first", "--message-file", "motd.txt", "-M",
                               "last", "SETUP.EXE", "a.txt"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    EXPECT_NE(made.output.find("Line 2 of motd.txt of 301 bytes split into 2 message records"),
              std::string::npos)
        << made.output;

    const auto run = RunSelfExtractor(dir.path(), "SETUP.EXE");
    EXPECT_EQ(run.exitCode, 0);
    // The messages appear in the order of their options, with the file's lines between the two
    // given directly. The long line breaks at its blank, which is dropped, and each record ends in
    // a carriage return and line feed.
    const std::string expected = "first\r\nfrom the file\r\n" + std::string(200, 'x') + "\r\n" +
                                 std::string(100, 'y') + "\r\nlast\r\nExpanding A.TXT";
    EXPECT_EQ(run.output.rfind(expected, 0), 0u) << run.output;

    const auto listed = Zebpack({"list", "SETUP.EXE"});
    EXPECT_EQ(listed.exitCode, 0);
    // Five records: "first", the short line, the two halves of the long one, and "last". The
    // file's first line ends in \r\n, and the match below shows that the carriage return did not
    // become part of the message.
    EXPECT_EQ(Count(listed.output, "Message: "), 5u) << listed.output;
    EXPECT_NE(listed.output.find("Message: from the file\n"), std::string::npos);
}

TEST_F(ZebpackTest, ListsMembersWithTheirFields) {
    Input("notes.txt", TextBytes(20000), LocalTime(2001, 2, 3, 4, 5, 6));
    Input("random.bin", PatternBytes(1000, 4), LocalTime(1995, 6, 7, 8, 9, 10));
    ASSERT_EQ(Zebpack({"make", "-M", "hello", "SETUP.EXE", "notes.txt", "random.bin"}).exitCode, 0);
    ASSERT_EQ(Zebpack({"archive", "-m", "stored", "PLAIN.ARC", "random.bin"}).exitCode, 0);

    const auto listed = Zebpack({"list", "SETUP.EXE"});
    EXPECT_EQ(listed.exitCode, 0) << listed.errors;
    EXPECT_NE(listed.output.find("Self-extractor SETUP.EXE for x86-64 (recorded name SETUP.EXE), "
                                 "archive at offset "),
              std::string::npos)
        << listed.output;
    EXPECT_NE(listed.output.find("Message: hello\nNOTES.TXT"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("20,000  "), std::string::npos);
    EXPECT_NE(listed.output.find("2001-02-03  04:05:06"), std::string::npos);
    char crc[8];
    // The listing shows the checksum of the original data as four hexadecimal digits; the zeros in
    // front must be kept, or a small value would not match.
    std::snprintf(crc, sizeof crc, "%04X", pack::Crc16(PatternBytes(1000, 4)));
    EXPECT_NE(listed.output.find("RANDOM.BIN    stored        1,000       1,000   100%  "
                                 "1995-06-07  08:09:10  " +
                                 std::string(crc)),
              std::string::npos)
        << listed.output;
    EXPECT_NE(listed.output.find("2 members"), std::string::npos);

    const Bytes plain = ReadWholeFile(dir / "PLAIN.ARC");
    ASSERT_FALSE(plain.empty());
    // 0x1A opens each header of an archive, so a plain archive starts with it at once, with no
    // stub in front.
    EXPECT_EQ(plain[0], 0x1A);
    const auto plainListed = Zebpack({"list", "PLAIN.ARC"});
    EXPECT_EQ(plainListed.exitCode, 0);
    EXPECT_EQ(plainListed.output.rfind("Archive PLAIN.ARC\n", 0), 0u) << plainListed.output;
}

// A header that claims a tiny original for much packed data (damage, or a method that grew the
// data) still lists in its five-character column.
TEST_F(ZebpackTest, ListsRatiosAPersonCanRead) {
    // The ratio is packed size over original size. HUGE.BIN has 240001 bytes for 1, which would
    // read 24000100%; GREW.BIN gives 999%, the largest figure shown as it is; HALF.BIN gives 50%;
    // and NONE.BIN has nothing to divide by and gets a dash.
    const Bytes archive = ArchiveBuilder()
                              .Member(PackedMember("HUGE.BIN", 3, PatternBytes(240001), {7}))
                              .Member(PackedMember("GREW.BIN", 3, PatternBytes(9990), Bytes(1000)))
                              .Member(PackedMember("HALF.BIN", 3, PatternBytes(500), Bytes(1000)))
                              .Member(PackedMember("NONE.BIN", 3, {}, {}))
                              .End()
                              .bytes();
    WriteWholeFile(dir / "ODD.ARC", archive);
    const auto listed = Zebpack({"list", "ODD.ARC"});
    EXPECT_EQ(listed.exitCode, 0) << listed.errors;
    EXPECT_NE(listed.output.find("      1  >999%  "), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("  1,000   999%  "), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("  1,000    50%  "), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("      0      -  "), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("24000100%"), std::string::npos) << listed.output;
    // The total line follows the same rule: 250,491 packed bytes for 2,001 original ones is about
    // 12518%.
    EXPECT_NE(listed.output.find("   2,001  >999%\n"), std::string::npos) << listed.output;
}

// Sizes wider than the columns were made for widen their column on every line, totals included:
// a header that claims nearly 2 GiB of packed data, and originals of the largest size that add
// up to more than 10 GB.
TEST_F(ZebpackTest, ListsLargeSizesInAlignedColumns) {
    Bytes claimsMuch = ArchiveBuilder().Stored("CLAIMS.BIN", ToBytes("abc")).bytes();
    // The packed size sits 15 bytes into the header, after the marker, the method and 13 bytes of
    // name, lowest byte first. The loop writes FF FF FF 7F, which is 2,147,483,647.
    for (int i = 0; i < 4; ++i) claimsMuch[15 + i] = static_cast<uint8_t>(0x7FFFFFFFu >> (8 * i));
    pack::MemberRecord largest = StoredMember("L.BIN", ToBytes("l"));
    largest.originalSize = 30081023;
    ArchiveBuilder builder;
    builder.Stored("SMALL.TXT", ToBytes("small"));
    for (int i = 0; i < 340; ++i) builder.Member(largest);
    // The member with the false size comes last because it claims far more data than follows, so
    // nothing after it could be found. That, and the end header left out, is why the list exits
    // with 1.
    const Bytes archive = builder.Raw(claimsMuch).bytes();
    WriteWholeFile(dir / "WIDE.ARC", archive);
    const auto listed = Zebpack({"list", "WIDE.ARC"});
    EXPECT_EQ(listed.exitCode, 1) << listed.errors;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < listed.output.size();) {
        const auto end = listed.output.find('\n', at);
        lines.push_back(listed.output.substr(at, end - at));
        at = end + 1;
    }
    // A title, a heading and a rule, then 342 members at index 3 to 344, two more lines, and the
    // foot rule and totals at 347 and 348. The indexes below rely on this count.
    ASSERT_EQ(lines.size(), 349u) << listed.output;
    // Every blank between the rule's columns is blank in every line under it.
    const auto aligned = [](const std::string& rule, const std::string& line) {
        if (line.size() != rule.size()) return false;
        for (std::size_t i = 0; i < rule.size(); ++i) {
            if (rule[i] == ' ' && line[i] != ' ') return false;
        }
        return true;
    };
    const std::string& rule = lines[2];
    EXPECT_TRUE(aligned(rule, lines[1] + " ")) << lines[1];  // "CRC" heads four digits
    for (std::size_t i = 3; i < 345; ++i) EXPECT_TRUE(aligned(rule, lines[i])) << lines[i];
    EXPECT_NE(lines[344].find("  2,147,483,647  "), std::string::npos) << lines[344];
    const std::string& footRule = lines[347];
    EXPECT_TRUE(aligned(rule.substr(0, footRule.size()), footRule)) << footRule;
    EXPECT_TRUE(aligned(footRule, lines[348])) << lines[348];
    // The totals add up as 5 + 340 + 2,147,483,647 packed bytes and 5 + 340 * 30,081,023 + 3
    // original ones. Both are too large for a signed 32-bit number, so they also show that the
    // sums are kept in a wider type.
    EXPECT_NE(lines[348].find("  2,147,483,992  10,227,547,828  "), std::string::npos)
        << lines[348];
}

// A self-extractor whose archive is damaged in the way `damage` says; gives its path.
class ZebpackDamageTest : public ZebpackTest {
  protected:
    // Makes a good self-extractor with three members, then finds the archive and walks it with the
    // tool's own reader to learn where each part lies. If one of these steps fails, googletest
    // does not run the test body, which may therefore index `members` from 0 to 2.
    void SetUp() override {
        Input("a.txt", TextBytes(3000));
        Input("b.txt", TextBytes(5000));
        Input("c.txt", TextBytes(7000));
        ASSERT_EQ(Zebpack({"make", "SETUP.EXE", "a.txt", "b.txt", "c.txt"}).exitCode, 0);
        image = ReadWholeFile(dir / "SETUP.EXE");
        std::string error;
        const auto location = pack::LocateArchive(image, error);
        ASSERT_TRUE(location.has_value()) << error;
        archiveOffset = location->offset;
        for (const auto& record : pack::WalkArchiveImage(image, location->offset).records) {
            // Keeps the members and leaves out other kinds of record, so index 0, 1 and 2 are
            // A.TXT, B.TXT and C.TXT.
            if (record.kind == pack::ArchiveRecord::Kind::Member) members.push_back(record);
        }
        ASSERT_EQ(members.size(), 3u);
    }

    // Changes to `image` have no effect until this puts them in the file. The mode keeps the
    // damaged program executable, since some tests run it.
    void Save() { WriteWholeFile(dir / "SETUP.EXE", image, 0755); }

    // The whole program, stub and archive together. The offsets below count from its start, so
    // they index it directly, and they describe it as it was made: once bytes are inserted,
    // whatever lies after them has moved.
    Bytes image;
    uint64_t archiveOffset = 0;
    std::vector<pack::ArchiveRecord> members;
};

TEST_F(ZebpackDamageTest, FindsTheArchiveBehindADamagedFirstHeader) {
    // Wipes out the marker of the first header. A.TXT is lost, but the archive must still be
    // reported at its true offset, not at the next good header, and the two members after it must
    // survive.
    image[archiveOffset] = 0x00;
    Save();
    const auto listed = Zebpack({"list", "SETUP.EXE"});
    EXPECT_EQ(listed.exitCode, 1) << listed.errors;
    EXPECT_NE(listed.output.find("archive at offset " + pack::Grouped(archiveOffset)),
              std::string::npos)
        << listed.output;
    EXPECT_NE(listed.output.find("2 members"), std::string::npos) << listed.output;

    const auto tested = Zebpack({"test", "SETUP.EXE"});
    EXPECT_EQ(tested.exitCode, 1);
    EXPECT_NE(tested.output.find("2 members: 2 ok; 1 bad header"), std::string::npos)
        << tested.output;

    const auto run = RunSelfExtractor(dir.path(), "SETUP.EXE");
    // The stub has to recover in the same way as the tool and extract the two remaining members.
    EXPECT_EQ(Count(run.output, "Finished."), 2u) << run.output;
}

TEST_F(ZebpackDamageTest, TestFindsTheDamagedMember) {
    // Flips two bits in the middle of B.TXT's packed data. The headers stay whole, so the damage
    // shows only when the data is unpacked and checked, and A.TXT and C.TXT are not touched.
    image[members[1].dataOffset + members[1].packedSize / 2] ^= 0x24;
    Save();
    const auto before = Entries(dir.path());
    const auto tested = Zebpack({"test", "SETUP.EXE"});
    EXPECT_EQ(tested.exitCode, 1);
    EXPECT_NE(tested.output.find("A.TXT"), std::string::npos);
    EXPECT_NE(tested.output.find("B.TXT"), std::string::npos);
    EXPECT_EQ(Count(tested.output, "  ok\n"), 2u) << tested.output;
    EXPECT_EQ(Count(tested.output, "CRC mismatch"), 1u) << tested.output;
    EXPECT_NE(tested.output.find("3 members: 2 ok, 1 not whole"), std::string::npos);
    EXPECT_EQ(Count(tested.errors, "\n"), 1u) << tested.errors;
    EXPECT_EQ(Entries(dir.path()), before) << "test wrote something";

    // The self-extractor agrees.
    const auto run = RunSelfExtractor(dir.path(), "SETUP.EXE");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(Count(run.output, "CRC mismatch, file damaged."), 1u);
}

TEST_F(ZebpackDamageTest, ListAndTestShowTheSkippedBytes) {
    // Three stray bytes in front of the second header. The middle one is 0x1A, the value that
    // opens a header, so a search that trusted it alone would stop too early; skipping all three
    // shows that what follows the marker is checked as well.
    image.insert(image.begin() + static_cast<std::ptrdiff_t>(members[1].offset),
                 {0x00, 0x1A, 0x7F});
    Save();
    const auto listed = Zebpack({"list", "SETUP.EXE"});
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_NE(listed.output.find("** bad archive header at offset " /* a member's start */),
              std::string::npos)
        << listed.output;
    EXPECT_NE(listed.output.find("; skipped 3 bytes"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("3 members"), std::string::npos);

    const auto tested = Zebpack({"test", "SETUP.EXE"});
    EXPECT_EQ(tested.exitCode, 1);
    EXPECT_EQ(Count(tested.output, "  ok\n"), 3u) << tested.output;
    EXPECT_NE(tested.output.find("1 bad header"), std::string::npos) << tested.output;
}

TEST_F(ZebpackDamageTest, CutShortArchive) {
    // Cuts the file in the middle of C.TXT's packed data, so two things are missing: the rest of
    // that member and the end-of-archive header. The list must name both, and the two members
    // before the cut must still test as good.
    image.resize(members[2].dataOffset + members[2].packedSize / 2);
    Save();
    const auto listed = Zebpack({"list", "SETUP.EXE"});
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_NE(listed.output.find("C.TXT: cut short"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("without an end-of-archive header"), std::string::npos);

    const auto tested = Zebpack({"test", "SETUP.EXE"});
    EXPECT_EQ(tested.exitCode, 1);
    EXPECT_EQ(Count(tested.output, "  ok\n"), 2u) << tested.output;
    EXPECT_NE(tested.output.find("cut short"), std::string::npos) << tested.output;
}

TEST_F(ZebpackTest, TestNamesMethodsTheSelfExtractorSkips) {
    const Bytes content = TextBytes(100);
    // Three members each meet a different obstacle: a method that is not supported, a first data
    // byte asking for 14 bits, and a name with a directory in it. GOOD.TXT comes last to show that
    // they do not stop the test from going on.
    const Bytes archive = ArchiveBuilder()
                              .Member(PackedMember("OLD.TXT", 4, content, content))
                              .Member(PackedMember("WIDE.TXT", 8, {14, 1, 2}, content))
                              .Stored("DIR\\X.TXT", content)
                              .Stored("GOOD.TXT", content)
                              .End()
                              .bytes();
    WriteWholeFile(dir / "OLD.ARC", archive);
    const auto tested = Zebpack({"test", "OLD.ARC"});
    EXPECT_EQ(tested.exitCode, 1);
    EXPECT_NE(tested.output.find("not supported"), std::string::npos) << tested.output;
    EXPECT_NE(tested.output.find("packed with too many bits (14)"), std::string::npos);
    EXPECT_NE(tested.output.find("drive or directory part"), std::string::npos);
    EXPECT_NE(tested.output.find("4 members: 1 ok, 3 not whole"), std::string::npos);
}

TEST_F(ZebpackTest, ArchiveThenJoinAndJoinAgain) {
    const std::vector<InputCase> inputs = {
        {"one.txt", "ONE.TXT", TextBytes(1234), LocalTime(2003, 3, 3, 3, 3, 4)},
        {"two.bin", "TWO.BIN", RunBytes(5678), LocalTime(2004, 4, 4, 4, 4, 4)},
    };
    for (const auto& input : inputs) Input(input.hostName, input.content, input.modified);
    ASSERT_EQ(Zebpack({"archive", "-M", "hi", "DATA.ARC", "one.txt", "two.bin"}).exitCode, 0);
    // The missing directory is an error and is not created. The same command succeeds once the
    // directory is there.
    const auto joined = Zebpack({"join", "DATA.ARC", "sfx/SETUP.EXE"});
    ASSERT_EQ(joined.exitCode, 2) << "the directory does not exist yet";
    std::filesystem::create_directory(dir / "sfx");
    const auto made = Zebpack({"join", "DATA.ARC", "sfx/SETUP.EXE"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    const Bytes archive = ReadWholeFile(dir / "DATA.ARC");
    const Bytes image = ReadWholeFile(dir / "sfx/SETUP.EXE");
    ASSERT_GT(image.size(), archive.size());
    // The archive must be the very end of the program, unchanged byte for byte.
    EXPECT_TRUE(std::equal(archive.begin(), archive.end(), image.end() - archive.size()));

    // A self-extractor made from another one carries the same archive under its own name.
    std::filesystem::create_directory(dir / "again");
    // join takes a self-extractor as its source as well and must carry over the archive without
    // the old stub. The message "hi" coming first in the output shows that the message records
    // came along.
    ASSERT_EQ(Zebpack({"join", "sfx/SETUP.EXE", "again/AGAIN"}).exitCode, 0);
    const auto run = RunSelfExtractor(dir / "again", "AGAIN");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.rfind("hi\r\n", 0), 0u) << run.output;
    ExpectRestored(dir / "again", inputs);
}

TEST_F(ZebpackTest, AcceptsTheLargestMember) {
    const std::string large = dir / "large.bin";
    WriteWholeFile(large, {});
    // A sparse file of zeros, exactly at the limit that ZebpackRefusalTest passes by one byte.
    // Stored, it stays at its full size in the archive.
    std::filesystem::resize_file(large, 30081023);
    const auto made = Zebpack({"archive", "--method", "stored", "LARGE.ARC", "large.bin"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    const auto tested = Zebpack({"test", "LARGE.ARC"});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
}

// On a terminal the work shows on standard error, on one line that is taken back at the end.
TEST_F(ZebpackTest, ShowsProgressOnATerminal) {
    Input("a.txt", TextBytes(3000));
    Input("b.txt", TextBytes(4000));
    Input("c\x1b[2J.txt", TextBytes(10));  // a name that would clear the screen
    int terminal = -1;
    // Gives the child a new terminal as its standard input, output and error and leaves the other
    // end in `terminal`, from which the test reads what would appear on the screen.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only standard error stays on the terminal; standard output goes to a file.
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        // Moves standard output to a file, so the text read from the terminal is what the tool
        // wrote to standard error.
        const int aside = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (aside < 0 || dup2(aside, 1) < 0) _exit(127);
        // The list of arguments has to end in a null pointer of pointer type. The cast sees to
        // that, since a variadic call does not convert a bare constant.
        execl(kZebpack.c_str(), "zebpack", "make", "-m", "crunched", "SETUP.EXE", "a.txt", "b.txt",
              "c\x1b[2J.txt", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string screen;
    char buffer[4096];
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        // Gives up after 20 seconds of silence, so a tool that hangs does not hold up the test
        // run.
        if (poll(&ready, 1, 20000) <= 0) break;
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0) break;  // the child has gone: EIO on the terminal
        screen.append(buffer, static_cast<std::size_t>(got));
    }
    close(terminal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << screen;
    // The carriage return goes back to the start of the line and the escape sequence ESC [ K
    // clears what is left of it, so a shorter text leaves nothing of a longer one behind.
    EXPECT_NE(screen.find("\r[1/3] Packing A.TXT (3,000 bytes): crunched\x1b[K"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("\r[2/3] Packing B.TXT"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\rChecking c\\x1B[2J.txt\x1b[K"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\x1b[2J"), std::string::npos) << screen;
    ASSERT_GE(screen.size(), 4u);
    // The last four characters are a return and a clear with no text after them, so the line is
    // empty when the tool ends. The size is checked first because the subtraction would wrap round
    // on a shorter text.
    EXPECT_EQ(screen.substr(screen.size() - 4), "\r\x1b[K") << screen;
}

// Names given on the command line reach the terminal only in their printable form: in errors,
// in what the tool reports having made, and in the list's title.
TEST_F(ZebpackTest, NamesReachTheTerminalEscaped) {
    const std::string fifo = "\x1b[2J\x1b[H.dat";
    ASSERT_EQ(mkfifo((dir / fifo).c_str(), 0644), 0);
    Input("ok\x1b[31m.txt", TextBytes(10));
    // Four ways to fail on a name with control characters: as a member, as a list source, as a
    // join source, and as a file that does not exist. The good file before the bad one has control
    // characters too and must not bring them into the message.
    for (const auto& arguments :
         {std::vector<std::string>{"make", "OUT.EXE", "ok\x1b[31m.txt", fifo},
          std::vector<std::string>{"list", fifo}, std::vector<std::string>{"join", fifo, "X.EXE"},
          std::vector<std::string>{"archive", "O.ARC", "ok\x1b[31m.txt", "absent\x07"}}) {
        const auto refused = Zebpack(arguments);
        EXPECT_EQ(refused.exitCode, 2) << arguments[0];
        EXPECT_EQ(refused.errors.find('\x1b'), std::string::npos) << refused.errors;
        EXPECT_EQ(refused.errors.find('\x07'), std::string::npos) << refused.errors;
        const bool named = refused.errors.find("\\x1B[2J\\x1B[H.dat: is not a regular file") !=
                               std::string::npos ||
                           refused.errors.find("absent\\x07: No such file") != std::string::npos;
        EXPECT_TRUE(named) << refused.errors;
    }
    const auto made = Zebpack({"archive", "o\x1b[1m.arc", "ok\x1b[31m.txt"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    EXPECT_EQ(made.output.find('\x1b'), std::string::npos) << made.output;
    EXPECT_NE(made.output.find("Made archive o\\x1B[1m.arc: 1 member"), std::string::npos)
        << made.output;
    const auto listed = Zebpack({"list", "o\x1b[1m.arc"});
    EXPECT_EQ(listed.exitCode, 0) << listed.errors;
    EXPECT_EQ(listed.output.rfind("Archive o\\x1B[1m.arc\n", 0), 0u) << listed.output;

    // A recorded name the locator should not hold, found by the stub in front of the archive.
    std::string error;
    const Bytes stub = ReadWholeFile(kStub);
    // The self-extractor is joined in the test itself, because the tool has no reason to record
    // such a name. The image is good up to here and is then changed in one place.
    auto image =
        pack::JoinSelfExtractor(stub, ReadWholeFile(dir / "o\x1b[1m.arc"), "SETUP.EXE", error);
    ASSERT_TRUE(image.has_value()) << error;
    const auto locator = pack::FindArchiveLocator(stub, error);
    ASSERT_TRUE(locator.has_value()) << error;
    // The stub stands at the front of the image, so a locator offset found in the stub holds for
    // the image too. The recorded name starts 4 bytes into the locator; the 6 bytes copied are the
    // five characters of the name and its terminating zero.
    std::memcpy(image->data() + *locator + 4, "A\x1b[2J", 6);
    WriteWholeFile(dir / "HOSTILE.EXE", *image);
    const auto hostile = Zebpack({"list", "HOSTILE.EXE"});
    EXPECT_EQ(hostile.exitCode, 0) << hostile.errors;
    EXPECT_EQ(hostile.output.find('\x1b'), std::string::npos) << hostile.output;
    EXPECT_NE(hostile.output.find("(recorded name A\\x1B[2J)"), std::string::npos)
        << hostile.output;
}

TEST_F(ZebpackTest, WarnsAboutTimesOutsideTheDosRange) {
    Input("old.txt", TextBytes(10), LocalTime(1975, 5, 5, 5, 5, 5));
    const auto made = Zebpack({"make", "SETUP.EXE", "old.txt"});
    // Exit code 1 with the output in place: the time is a warning, unlike the refusals, which give
    // 2 and write nothing.
    EXPECT_EQ(made.exitCode, 1);
    EXPECT_NE(made.errors.find("old.txt: its modification time lies outside"), std::string::npos)
        << made.errors;
    ASSERT_TRUE(PathExists(dir / "SETUP.EXE"));
    std::filesystem::remove(dir / "old.txt");
    EXPECT_EQ(RunSelfExtractor(dir.path(), "SETUP.EXE").exitCode, 0);
    // A time before the range becomes its first moment, so 1975 comes back as 1980-01-01 00:00:00.
    EXPECT_EQ(ModificationTime(dir / "OLD.TXT"), LocalTime(1980, 1, 1, 0, 0, 0));
}

}  // namespace
}  // namespace zeb::test
