// zebpack extract as a process: it runs the self-extractor's own walk on an archive file, so for
// every archive, whole or damaged, its texts, files, time stamps and return code are the
// self-extractor's; and the options a tool needs (overwrite or not, a destination that is made,
// standard input).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pack/self_extractor.h"
#include "support/archive_builder.h"
#include "support/process.h"

namespace zeb::test {
namespace {

// Runs the built zebpack and the built stub as child processes inside a temporary directory and
// compares exit codes, console texts and the files left on disk. The base fixture starts the tool
// and holds the central check: one archive goes through a self-extractor and twice through
// zebpack, and the results must be equal. Derived fixtures feed that check with archives packed by
// the tool or built byte by byte, or prepare a directory for the overwrite options. The remaining
// tests drive standard input, destinations and refusals directly. Both program paths are macros
// set by the build, so the two programs must be built before these tests run.
const std::string kZebpack = ZEBPACK_PATH;
const std::string kStub = ZEB_STUB_PATH;

struct FileState {
    Bytes content;
    time_t modified = 0;
    // Lets whole directory maps be compared with one EXPECT_EQ: names are the map keys, and bytes
    // and seconds are compared here.
    bool operator==(const FileState&) const = default;
};

// Every file in `directory`: its bytes and modification time.
std::map<std::string, FileState> Contents(const std::string& directory) {
    std::map<std::string, FileState> files;
    // Looks at one level only. The iterator throws when the directory does not exist, so a run
    // that failed to make its destination fails the test here too.
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        struct stat info {};
        stat(entry.path().c_str(), &info);
        // Keeps the whole seconds of the time and drops the nanoseconds, as the archive's stamps
        // are no finer than that.
        files[entry.path().filename().string()] = {ReadWholeFile(entry.path().string()),
                                                   info.st_mtim.tv_sec};
    }
    return files;
}

std::string AsText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Appends whole 50-byte lines until there is enough, then cuts to the exact length: 120 gives
// three lines cut back from 150 bytes, 30000 gives exactly 600 lines. The repetition gives the
// packing methods something to shorten.
Bytes TextBytes(std::size_t length) {
    const std::string line = "It was a dark and stormy night; the archive held.\n";
    Bytes bytes;
    while (bytes.size() < length) bytes.insert(bytes.end(), line.begin(), line.end());
    bytes.resize(length);
    return bytes;
}

class ZebpackExtractTest : public ::testing::Test {
  protected:
    // The tool runs with the temporary directory as its current one, so tests pass bare names such
    // as "SET.ARC". `input` is all its standard input holds; with the default, a question meets
    // the end of input at once and counts as "no".
    ProcessResult Zebpack(const std::vector<std::string>& arguments,
                          const std::string& input = "") {
        return RunProcess(kZebpack, arguments, {dir.path(), input, -1});
    }

    // The self-extractor made from `archive` with the built program, run in the new directory
    // `where` (its return code and console), and the same archive extracted by zebpack, as a
    // plain archive and as that self-extractor, into directories of their own: all three must
    // agree in every text and every file.
    ProcessResult ExpectSameAsSelfExtractor(const Bytes& archive, const std::string& where) {
        std::string error;
        const auto image =
            pack::JoinSelfExtractor(ReadWholeFile(kStub), archive, "SETUP.EXE", error);
        // EXPECT with a plain return instead of ASSERT, because gtest's ASSERT macros return
        // nothing and cannot stand in a function with a result.
        EXPECT_TRUE(image.has_value()) << error;
        if (!image) return {};
        // The names derive from `where`: "built" gives built.EXE, built.ARC and the directory
        // built, then built-EXE and built-ARC for the two extractions. Two calls in one test
        // therefore need different values of `where`.
        WriteWholeFile(dir / (where + ".EXE"), *image, 0755);
        WriteWholeFile(dir / (where + ".ARC"), archive);
        std::filesystem::create_directory(dir / where);
        // The self-extractor takes no destination here and writes into its current directory,
        // which is new and empty, so no overwrite question can arise from earlier files. Its
        // result is the reference for both passes of the loop.
        const auto own = RunProcess(dir / (where + ".EXE"), {}, {dir / where, "", -1});
        for (const std::string& made : {where + ".EXE", where + ".ARC"}) {
            // The last three characters of the file name become the suffix: "methods.EXE" is
            // extracted into "methods-EXE".
            const std::string into = where + "-" + made.substr(made.size() - 3);
            const auto extracted = Zebpack({"extract", made, into});
            EXPECT_EQ(extracted.exitCode, own.exitCode) << made << "\n" << extracted.errors;
            EXPECT_EQ(extracted.output, own.output) << made;
            // Holds for damaged archives too: warnings and CRC messages belong to the console text
            // on standard output, and standard error stays empty.
            EXPECT_EQ(extracted.errors, "") << made;
            // Modification times are part of this comparison, so a file stamped with the moment of
            // extraction instead of the member's date would differ.
            EXPECT_EQ(Contents(dir / into), Contents(dir / where)) << made;
        }
        return own;
    }

    // gtest builds a new fixture object for each test, so fixed names like DATA.ARC can be used
    // again in other tests and parameter values.
    TempDirectory dir;
};

// Members of every method, made by the tool, come out as they went in, with their times.
class ZebpackExtractMethodTest : public ZebpackExtractTest,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(ZebpackExtractMethodTest, RestoresWhatTheToolPacked) {
    // Inputs chosen to strain the methods differently: nothing at all, repetitive text, one byte
    // value 5000 times over, and patterned bytes. The byte 0x90 is also the marker of the
    // run-length coding, so a run of it has to be escaped correctly.
    const std::map<std::string, Bytes> inputs = {
        {"empty.dat", {}},
        {"notes.txt", TextBytes(30000)},
        {"runs.bin", Bytes(5000, 0x90)},
        {"noise.bin", PatternBytes(20000, 3)},
    };
    std::vector<std::string> arguments = {"archive", "-m", GetParam(), "DATA.ARC"};
    for (const auto& [name, content] : inputs) {
        WriteWholeFile(dir / name, content);
        arguments.push_back(name);
    }
    const auto made = Zebpack(arguments);
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    // Both extractions and the self-extractor are compared here, so the loop below may check
    // contents in one directory and times in another.
    const auto run = ExpectSameAsSelfExtractor(ReadWholeFile(dir / "DATA.ARC"), "methods");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    for (const auto& [name, content] : inputs) {
        // The tool records names in upper case: notes.txt is looked for as NOTES.TXT.
        std::string member = name;
        std::transform(member.begin(), member.end(), member.begin(), ::toupper);
        EXPECT_EQ(ReadWholeFile(dir / ("methods-ARC/" + member)), content) << member;
        struct stat original {};
        struct stat restored {};
        ASSERT_EQ(stat((dir / name).c_str(), &original), 0);
        ASSERT_EQ(stat((dir / ("methods-EXE/" + member)).c_str(), &restored), 0);
        // DOS time words count seconds in steps of two, so an odd second is rounded down: an
        // original ending in 37 comes back as 36, while 36 stays 36.
        EXPECT_EQ(restored.st_mtim.tv_sec, original.st_mtim.tv_sec - original.st_mtim.tv_sec % 2);
    }
}

// Each string is handed unchanged to the tool's -m option, so a new method needs only its option
// name added here.
INSTANTIATE_TEST_SUITE_P(Methods, ZebpackExtractMethodTest,
                         ::testing::Values("best", "stored", "packed", "crunched", "squashed",
                                           "recycled"));

// One archive with the exit code it must give and a piece of text its console output must contain.
// The piece guards against both programs agreeing on a wrong result.
struct BuiltCase {
    const char* name;
    Bytes archive;
    int exitCode;
    const char* consolePart;
};

class ZebpackExtractBuiltTest : public ZebpackExtractTest,
                                public ::testing::WithParamInterface<BuiltCase> {};

// Archives made byte by byte: messages, damage of every kind, methods the walk does not serve.
TEST_P(ZebpackExtractBuiltTest, BehavesAsTheSelfExtractor) {
    const auto run = ExpectSameAsSelfExtractor(GetParam().archive, "built");
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.output;
    EXPECT_NE(run.output.find(GetParam().consolePart), std::string::npos) << run.output;
}

// XOR with a nonzero constant changes the sum whatever it was, so the mismatch is certain. The
// bytes are returned without an end marker, because callers splice them into the middle of a
// larger archive with Raw.
Bytes WithBadCrc(pack::MemberRecord member) {
    member.crc ^= 0x5A5A;
    return ArchiveBuilder().Member(member).bytes();
}

// Damage of any kind gives exit code 1, yet the walk goes on to later members. In the first case
// the escape byte 0x1B must come out as the arrow that code page 437 shows for it (E2 86 90 in
// UTF-8), so "[2J" cannot clear a terminal. In PackedMembersDamaged the first member is whole:
// 'a', 0x90, 5 stands for five times 'a', and 'b' follows, giving "aaaaab"; the members after it
// cause the failure.
const BuiltCase kBuiltCases[] = {
    {"MessagesAndMembers",
     ArchiveBuilder()
         .Message("Welcome\x1b[2J to the archive")
         .Stored("A.TXT", ToBytes("alpha"))
         .Message("")
         .Stored("B.TXT", ToBytes("beta"))
         .End()
         .bytes(),
     0, "Welcome\xE2\x86\x90[2J to the archive\r\n"},
    {"CrcMismatch",
     ArchiveBuilder()
         .Stored("A.TXT", ToBytes("alpha"))
         .Raw(WithBadCrc(StoredMember("BAD.TXT", ToBytes("damaged"))))
         .Stored("C.TXT", ToBytes("gamma"))
         .End()
         .bytes(),
     1, "CRC mismatch, file damaged."},
    {"UnsupportedMethod",
     ArchiveBuilder()
         .Member(PackedMember("OLD.TXT", 4, ToBytes("xyz"), ToBytes("xyz")))
         .Stored("A.TXT", ToBytes("alpha"))
         .End()
         .bytes(),
     1, "compression type 4 not supported."},
    {"BadHeaderThenResync",
     ArchiveBuilder()
         .Stored("A.TXT", ToBytes("alpha"))
         .Raw({0x00, 0x1A, 0x7F, 0x33})
         .Stored("B.TXT", ToBytes("beta"))
         .End()
         .bytes(),
     1, "Warning!  Encountered bad archive header!"},
    {"CutShort", ArchiveBuilder().Stored("A.TXT", ToBytes("alpha")).Raw({0x1A, 0x02, 'B'}).bytes(),
     1, "Expanding A.TXT"},
    {"DirectoryInName",
     ArchiveBuilder()
         .Stored("DIR\\X.TXT", ToBytes("x"))
         .Stored("Y.TXT", ToBytes("y"))
         .End()
         .bytes(),
     1, "Could not open DIR\\X.TXT"},
    {"PackedMembersDamaged",
     ArchiveBuilder()
         .Member(PackedMember("RUN.BIN", 3, {'a', 0x90, 0x05, 'b'}, ToBytes("aaaaab")))
         .Member(PackedMember("LZW.BIN", 8, {12, 0x41, 0x00, 0x02}, ToBytes("AB")))
         .Member(PackedMember("SQ.BIN", 9, {0xFF, 0xFF, 0xFF}, ToBytes("zz")))
         .Member(PackedMember("REC.BIN", 10, {0x00, 0x01}, ToBytes("q")))
         .End()
         .bytes(),
     1, "RUN.BIN"},
    {"EmptyArchive", ArchiveBuilder().End().bytes(), 0, ""},
    // Found without a locator, a plain archive is walked from its first byte, damage and all.
    {"JunkBeforeTheFirstHeader",
     ArchiveBuilder().Raw({0x42, 0x1A, 0x0B}).Stored("A.TXT", ToBytes("alpha")).End().bytes(), 1,
     "Warning!  Encountered bad archive header!\r\nSkipped 3 bytes.\r\n"},
};

// Names each test after its case instead of a number. gtest demands that such names be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Built, ZebpackExtractBuiltTest, ::testing::ValuesIn(kBuiltCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ZebpackExtractOverwriteTest : public ZebpackExtractTest {
  protected:
    // Two of the three members already exist in "out" and C.TXT does not, so each run meets two
    // conflicts and one plain extraction. The words "old" and "new" in the contents tell which
    // side won.
    void SetUp() override {
        WriteWholeFile(dir / "SET.ARC", ArchiveBuilder()
                                            .Stored("A.TXT", ToBytes("new a"))
                                            .Stored("B.TXT", ToBytes("new b"))
                                            .Stored("C.TXT", ToBytes("new c"))
                                            .End()
                                            .bytes());
        std::filesystem::create_directory(dir / "out");
        WriteWholeFile(dir / "out/A.TXT", ToBytes("old a"));
        WriteWholeFile(dir / "out/B.TXT", ToBytes("old b"));
    }

    std::string Out(const std::string& name) {
        return AsText(ReadWholeFile(dir / ("out/" + name)));
    }
};

TEST_F(ZebpackExtractOverwriteTest, AsksAsTheSelfExtractorDoes) {
    // One character for two questions: A.TXT takes the "y", and B.TXT finds the input at its end.
    // Keeping a file by a "no" is not a failure, so the exit code stays 0.
    const auto run = Zebpack({"extract", "SET.ARC", "out"}, "y");
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_NE(run.output.find("A.TXT exists.  Overwrite it? [Y/N]:y\r\n"), std::string::npos)
        << run.output;
    // The end of input is "no".
    EXPECT_NE(run.output.find("B.TXT exists.  Overwrite it? [Y/N]:\r\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(Out("A.TXT"), "new a");
    EXPECT_EQ(Out("B.TXT"), "old b");
    EXPECT_EQ(Out("C.TXT"), "new c");
}

TEST_F(ZebpackExtractOverwriteTest, OverwriteAnswersYesWithoutReading) {
    // The input would refuse each file if it were read, so new contents prove that the option
    // decided and not the answers.
    const auto run = Zebpack({"x", "-o", "SET.ARC", "out"}, "nnnn");
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    // Nobody is asked, so no question is shown.
    EXPECT_EQ(run.output.find("Overwrite it?"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Expanding B.TXT"), std::string::npos) << run.output;
    EXPECT_EQ(Out("A.TXT"), "new a");
    EXPECT_EQ(Out("B.TXT"), "new b");
    EXPECT_EQ(Out("C.TXT"), "new c");
}

TEST_F(ZebpackExtractOverwriteTest, NoOverwriteKeepsEveryFile) {
    for (const char* option : {"-n", "--no-overwrite"}) {
        const auto run = Zebpack({"extract", option, "SET.ARC", "--directory=out"}, "yyyy");
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        // rfind with position 0 tests for a beginning. Only the beginning is the same in both
        // passes: the first pass creates C.TXT, and in the second that file exists as well.
        EXPECT_EQ(run.output.rfind("A.TXT exists.  Kept.\r\nB.TXT exists.  Kept.\r\n", 0), 0u)
            << run.output;
        EXPECT_EQ(run.output.find("Overwrite it?"), std::string::npos) << run.output;
        EXPECT_EQ(Out("A.TXT"), "old a");
        EXPECT_EQ(Out("B.TXT"), "old b");
    }
}

// --quiet leaves out the members expanded whole and the archive's messages: what is left are
// the questions someone is asked, the warnings and the errors.
TEST_F(ZebpackExtractOverwriteTest, QuietShowsOnlyQuestionsWarningsAndErrors) {
    struct QuietCase {
        std::vector<std::string> options;
        std::string output;
        std::string replacedA;
    };
    // The order matters, since the cases share one directory: the first two must leave A.TXT old,
    // and the last one replaces it. "-qo" also shows that short options can be joined.
    const QuietCase cases[] = {
        {{"-q"},
         "A.TXT exists.  Overwrite it? [Y/N]:\r\nB.TXT exists.  Overwrite it? [Y/N]:\r\n",
         "old a"},
        {{"--quiet", "--no-overwrite"}, "", "old a"},
        {{"-qo"}, "", "new a"},
    };
    for (const auto& quiet : cases) {
        // Without this, C.TXT from the previous case would be a third conflict and add a question
        // to the first expected text's pattern.
        std::filesystem::remove(dir / "out/C.TXT");
        std::vector<std::string> arguments = {"x"};
        arguments.insert(arguments.end(), quiet.options.begin(), quiet.options.end());
        arguments.insert(arguments.end(), {"SET.ARC", "out"});
        const auto run = Zebpack(arguments);
        EXPECT_EQ(run.exitCode, 0) << quiet.options[0];
        EXPECT_EQ(run.output, quiet.output) << quiet.options[0];
        EXPECT_EQ(Out("A.TXT"), quiet.replacedA) << quiet.options[0];
        EXPECT_EQ(Out("C.TXT"), "new c") << quiet.options[0];
    }

    WriteWholeFile(dir / "DAMAGED.ARC",
                   ArchiveBuilder()
                       .Message("Welcome")
                       .Stored("GOOD.TXT", ToBytes("good"))
                       .Raw(WithBadCrc(StoredMember("BAD.TXT", ToBytes("damaged"))))
                       .Raw({0x42, 0x42})
                       .Stored("LAST.TXT", ToBytes("last"))
                       .End()
                       .bytes());
    // Extracts into a directory of its own, away from the conflicts in "out", so the output holds
    // nothing but what the damage causes.
    const auto damaged = Zebpack({"x", "-q", "DAMAGED.ARC", "damaged"});
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_EQ(damaged.output.find("Welcome"), std::string::npos) << damaged.output;
    EXPECT_EQ(damaged.output.find("Finished."), std::string::npos) << damaged.output;
    // The output must begin with BAD.TXT, so neither the message nor GOOD.TXT's line came before
    // it: a member's "Expanding" line appears under --quiet only once the member has gone wrong.
    EXPECT_EQ(damaged.output.rfind("Expanding BAD.TXT", 0), 0u) << damaged.output;
    EXPECT_NE(damaged.output.find("CRC mismatch, file damaged.\r\n"), std::string::npos)
        << damaged.output;
    EXPECT_NE(
        damaged.output.find("Warning!  Encountered bad archive header!\r\nSkipped 2 bytes.\r\n"),
        std::string::npos)
        << damaged.output;
    // The two stray bytes before LAST.TXT are skipped and the member is still written, so quiet
    // changes the text and not the walk.
    EXPECT_EQ(AsText(ReadWholeFile(dir / "damaged/LAST.TXT")), "last");
}

TEST_F(ZebpackExtractOverwriteTest, ReadsTheArchiveFromStandardInput) {
    const std::string archive = AsText(ReadWholeFile(dir / "SET.ARC"));
    const auto run = Zebpack({"extract", "-", "out"}, archive);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    // Standard input held the archive, so nobody is left to answer: the old files stay.
    EXPECT_EQ(Out("A.TXT"), "old a");
    EXPECT_EQ(Out("B.TXT"), "old b");
    EXPECT_EQ(Out("C.TXT"), "new c");
    // With -o no answer is needed, so the archive on standard input and replacing files go
    // together.
    const auto replaced = Zebpack({"extract", "-o", "-", "out"}, archive);
    EXPECT_EQ(replaced.exitCode, 0) << replaced.errors;
    EXPECT_EQ(Out("A.TXT"), "new a");

    // A self-extractor through a pipe too; list and test read one the same way.
    std::string error;
    const auto image = pack::JoinSelfExtractor(ReadWholeFile(kStub), ReadWholeFile(dir / "SET.ARC"),
                                               "SETUP.EXE", error);
    ASSERT_TRUE(image.has_value()) << error;
    // Here the archive starts only after the program's own bytes, so the tool must find it inside
    // what came through the pipe.
    const auto piped = Zebpack({"x", "-", "piped"}, AsText(*image));
    EXPECT_EQ(piped.exitCode, 0) << piped.errors;
    EXPECT_EQ(AsText(ReadWholeFile(dir / "piped/C.TXT")), "new c");
    const auto listed = Zebpack({"list", "-"}, AsText(*image));
    EXPECT_EQ(listed.exitCode, 0) << listed.errors;
    EXPECT_EQ(listed.output.rfind(
                  "Self-extractor on standard input for x86-64 (recorded name SETUP.EXE)", 0),
              0u)
        << listed.output;
    EXPECT_EQ(Zebpack({"test", "-"}, archive).exitCode, 0);
}

// Through a pipe, list and test print what they print for the file itself, of an archive larger
// than any block they read at once, with damage to pass over and a member cut short.
TEST_F(ZebpackExtractTest, ListAndTestReadStandardInputAsTheFile) {
    // The 70000 bytes of 0x1A are the hardest junk to pass, since each has the value that begins a
    // header. The last piece stops 17 bytes into a header, inside the size field, and no end
    // marker follows. These two places are the "2 bad headers" expected below.
    const Bytes archive = ArchiveBuilder()
                              .Message("large")
                              .Stored("A.BIN", PatternBytes(1500000, 5))
                              .Raw(Bytes(70000, 0x1A))
                              .Stored("B.BIN", PatternBytes(900000, 6))
                              .Raw({0x1A, 0x02, 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF})
                              .bytes();
    std::string error;
    const auto image = pack::JoinSelfExtractor(ReadWholeFile(kStub), archive, "SETUP.EXE", error);
    ASSERT_TRUE(image.has_value()) << error;
    WriteWholeFile(dir / "BIG.ARC", archive);
    WriteWholeFile(dir / "SETUP.EXE", *image, 0755);
    // Replaces the first occurrence only: the listing of a self-extractor names SETUP.EXE once as
    // the file and again as the recorded name, and the second must stay. Text without the name,
    // such as an empty error output, comes back unchanged.
    const auto replaceFirst = [](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    for (const std::string file : {"BIG.ARC", "SETUP.EXE"}) {
        for (const std::string command : {"list", "test"}) {
            const auto fromFile = Zebpack({command, file});
            const auto piped = Zebpack({command, "-"}, AsText(ReadWholeFile(dir / file)));
            // Both archives are damaged, so 1 is expected even from list; a 0 here would mean that
            // the damage went unnoticed.
            EXPECT_EQ(fromFile.exitCode, 1) << command << " " << file << "\n" << fromFile.output;
            EXPECT_EQ(piped.exitCode, fromFile.exitCode) << command << " " << file;
            EXPECT_EQ(piped.output, replaceFirst(fromFile.output, file, "on standard input"))
                << command << " " << file;
            EXPECT_EQ(piped.errors, replaceFirst(fromFile.errors, file, "standard input"))
                << command << " " << file;
        }
    }
    const auto tested = Zebpack({"test", "SETUP.EXE"});
    EXPECT_NE(tested.output.find("A.BIN         stored    ok"), std::string::npos) << tested.output;
    EXPECT_NE(tested.output.find("skipped 70,000 bytes"), std::string::npos) << tested.output;
    EXPECT_NE(tested.output.find("B.BIN         stored    ok"), std::string::npos);
    EXPECT_NE(tested.output.find("2 members: 2 ok; 2 bad headers"), std::string::npos);
}

// Standard input is kept in a file of TMPDIR that has no name: nothing of it is left there after
// a run, nor when the tool is ended by a signal while it reads.
TEST_F(ZebpackExtractTest, LeavesNothingOfStandardInputBehind) {
    const std::string temporary = dir / "tmp";
    std::filesystem::create_directory(temporary);
    const Bytes archive = ArchiveBuilder().Stored("A.BIN", PatternBytes(200000, 2)).End().bytes();
    // Set in the test's own environment, which the child processes inherit.
    ASSERT_EQ(setenv("TMPDIR", temporary.c_str(), 1), 0);
    const auto listed = Zebpack({"list", "-"}, AsText(archive));
    EXPECT_EQ(listed.exitCode, 0) << listed.errors;
    EXPECT_TRUE(std::filesystem::is_empty(temporary));

    // A pipe and fork by hand, because the tool must be caught halfway through reading, with its
    // input neither complete nor closed.
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (dup2(input[0], STDIN_FILENO) < 0) _exit(127);
        close(input[0]);
        // The child must not keep a copy of the write end, or its own standard input could never
        // come to an end.
        close(input[1]);
        // An ignored signal stays ignored across exec, so the default is restored in case the test
        // runner was started with SIGTERM ignored.
        signal(SIGTERM, SIG_DFL);
        execl(kZebpack.c_str(), "zebpack", "list", "-", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    // The child got its copy of the environment at the fork, so this affects only later processes.
    unsetenv("TMPDIR");
    // Part of the archive, and the tool holds its file in TMPDIR, waiting for the rest.
    const ssize_t written = write(input[1], archive.data(), 4096);
    EXPECT_EQ(written, 4096);
    bool holding = false;
    // Polls for up to about ten seconds, 1000 waits of 10 ms, since nothing tells the test when
    // the tool has opened its file.
    for (int tries = 0; tries < 1000 && !holding; ++tries) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(
                 "/proc/" + std::to_string(child) + "/fd", ignored)) {
            // An open file without a name still shows in /proc as a link whose text begins with
            // its directory, followed by a "(deleted)" mark, so the beginning is compared and not
            // the whole path. Errors are ignored because a descriptor may close between the
            // listing and the reading.
            const auto target = std::filesystem::read_symlink(entry.path(), ignored).string();
            holding = holding || target.rfind(temporary + "/", 0) == 0;
        }
        if (!holding) usleep(10000);
    }
    EXPECT_TRUE(holding) << "the tool kept standard input elsewhere";
    kill(child, SIGTERM);
    int status = 0;
    // The write end is closed only after this wait: closing it earlier would give the tool an end
    // of input, and it might exit by itself instead of by the signal.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(input[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

TEST_F(ZebpackExtractTest, MakesTheDestinationAndDefaultsToTheCurrentDirectory) {
    WriteWholeFile(dir / "ONE.ARC", ArchiveBuilder().Stored("ONE.TXT", ToBytes("1")).End().bytes());
    // Several levels, one with a space in its name, none of which exist beforehand.
    const auto deep = Zebpack({"extract", "-d", "a/b c/d", "ONE.ARC"});
    EXPECT_EQ(deep.exitCode, 0) << deep.errors;
    EXPECT_EQ(AsText(ReadWholeFile(dir / "a/b c/d/ONE.TXT")), "1");
    const auto here = Zebpack({"extract", "ONE.ARC"});
    EXPECT_EQ(here.exitCode, 0) << here.errors;
    EXPECT_EQ(AsText(ReadWholeFile(dir / "ONE.TXT")), "1");
}

// Arguments that must be turned down before any work is done, and a piece of the error text that
// names the reason.
struct RefusalCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* errorPart;
};

class ZebpackExtractRefusalTest : public ZebpackExtractTest,
                                  public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ZebpackExtractRefusalTest, RefusesAndWritesNothing) {
    WriteWholeFile(dir / "ONE.ARC", ArchiveBuilder().Stored("ONE.TXT", ToBytes("1")).End().bytes());
    WriteWholeFile(dir / "text.txt", ToBytes("no archive here"));
    // ONE.TXT stands before the member that bears the archive's own name. Its absence afterwards
    // shows that the clash was found before the first member was written, not on reaching the
    // second.
    const Bytes selfArchive = ArchiveBuilder()
                                  .Stored("ONE.TXT", ToBytes("1"))
                                  .Stored("SELF.ARC", ToBytes("not the archive"))
                                  .End()
                                  .bytes();
    WriteWholeFile(dir / "SELF.ARC", selfArchive);
    const auto result = Zebpack(GetParam().arguments);
    // 2 means that the request itself was refused; 1, in the tests above, means that an archive
    // was read and found damaged.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_NE(result.errors.find(GetParam().errorPart), std::string::npos) << result.errors;
    EXPECT_FALSE(PathExists(dir / "ONE.TXT"));
    EXPECT_FALSE(PathExists(dir / "new"));
    EXPECT_EQ(ReadWholeFile(dir / "SELF.ARC"), selfArchive);
}

// "new" is the destination in most rows, and the test checks that it was not created.
// MemberIsTheArchive gives no destination, so members would land beside the archive, and -o would
// let SELF.ARC be replaced while it is read.
const RefusalCase kRefusalCases[] = {
    {"Missing", {"extract", "absent.arc", "new"}, "absent.arc: No such file"},
    {"NoArchive", {"extract", "text.txt", "new"}, "text.txt: neither an archive"},
    {"DestinationIsAFile", {"extract", "ONE.ARC", "text.txt"}, "text.txt: cannot be made"},
    {"TwoDestinations", {"extract", "-d", "new", "ONE.ARC", "other"}, "give the directory once"},
    {"BothAnswers", {"extract", "-on", "ONE.ARC", "new"}, "exclude each other"},
    {"Force", {"extract", "-f", "ONE.ARC", "new"}, "--overwrite"},
    {"NoArchiveGiven", {"extract"}, "extract takes"},
    {"OverwriteForList", {"list", "-o", "ONE.ARC"}, "--overwrite applies to extract only"},
    {"MemberIsTheArchive", {"extract", "-o", "SELF.ARC"}, "would replace the archive itself"},
};

INSTANTIATE_TEST_SUITE_P(Refusals, ZebpackExtractRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeb::test
