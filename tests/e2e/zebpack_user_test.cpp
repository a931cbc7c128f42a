// zebpack as a new user meets it: the help of each command, output names of any length,
// standard input and output wherever a file is taken.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/process.h"

namespace zeb::test {
namespace {

const std::string kZebpack = ZEBPACK_PATH;

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::string AsString(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class ZebpackUserTest : public ::testing::Test {
  protected:
    ProcessResult Zebpack(const std::vector<std::string>& arguments,
                          const std::string& input = {}) {
        return RunProcess(kZebpack, arguments, {dir.path(), input, -1});
    }

    // Runs the self-extractor at dir/path in the new directory dir/where.
    ProcessResult RunIn(const std::string& where, const std::string& path) {
        std::filesystem::create_directories(dir / where);
        return RunProcess(dir / path, {}, {dir / where, "", -1});
    }

    // Writes dir/path holding its own path.
    void Input(const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(dir / path).parent_path());
        WriteWholeFile(dir / path, ToBytes(path));
    }

    TempDirectory dir;
};

// Each command has its help, by "help COMMAND" and by "COMMAND --help", with the options it takes
// and none it refuses, and its exit codes; the help of them all has every code and says that
// member times are local.
TEST_F(ZebpackUserTest, HelpOfEachCommand) {
    struct HelpCase {
        std::string command;
        std::vector<std::string> shown;
        std::vector<std::string> notShown;
    };
    const HelpCase cases[] = {
        {"make",
         {"Usage: zebpack make [OPTION]... OUT FILE...", "--recorded-name NAME", "--target",
          "--recursive", "8.3 form", "local times", "  2  wrong usage"},
         {"--overwrite", "--directory", "  7  "}},
        {"archive", {"Usage: zebpack archive", "--method", "--force"}, {"--stub PATH", "--target"}},
        {"join",
         {"Usage: zebpack join [OPTION]... ARCHIVE OUT", "--stub", "standard input"},
         {"--method", "--message TEXT"}},
        {"list", {"Usage: zebpack list [OPTION]... FILE", "--quiet"}, {"--force"}},
        {"test", {"Usage: zebpack test", "write nothing", "--quiet"}, {"--force"}},
        {"extract",
         {"Usage: zebpack extract [OPTION]... FILE [DIR]", "--overwrite", "--no-overwrite",
          "  7  a disk error", "another instant"},
         {"--force", "--method"}},
    };
    for (const auto& help : cases) {
        const auto byHelp = Zebpack({"help", help.command});
        EXPECT_EQ(byHelp.exitCode, 0) << help.command;
        EXPECT_EQ(byHelp.errors, "") << help.command;
        EXPECT_EQ(Zebpack({help.command, "--help"}).output, byHelp.output) << help.command;
        EXPECT_EQ(Zebpack({help.command, "-h", "any", "operand"}).output, byHelp.output);
        for (const auto& part : help.shown) {
            EXPECT_NE(byHelp.output.find(part), std::string::npos) << help.command << ": " << part;
        }
        for (const auto& part : help.notShown) {
            EXPECT_EQ(byHelp.output.find(part), std::string::npos) << help.command << ": " << part;
        }
        for (const auto& line :
             {std::string("Exit status:\n"), std::string("  0  "), std::string("  1  ")}) {
            EXPECT_NE(byHelp.output.find(line), std::string::npos) << help.command;
        }
    }
    EXPECT_EQ(Zebpack({"x", "--help"}).output, Zebpack({"help", "extract"}).output);

    const auto all = Zebpack({"help"});
    EXPECT_EQ(all.exitCode, 0);
    EXPECT_EQ(all.output, Zebpack({"--help"}).output);
    EXPECT_EQ(all.output, Zebpack({"-h", "help"}).output);
    EXPECT_EQ(all.output, Zebpack({"help", "help"}).output);
    for (const char* part : {"  help [COMMAND]", "  2  wrong usage", "  7  a disk error",
                             "local times", "another instant", "zebpack help COMMAND"}) {
        EXPECT_NE(all.output.find(part), std::string::npos) << part;
    }
    std::size_t start = 0;
    for (std::size_t end; (end = all.output.find('\n', start)) != std::string::npos;
         start = end + 1) {
        EXPECT_LE(end - start, 79u) << all.output.substr(start, end - start);
    }

    const auto unknown = Zebpack({"help", "frobnicate"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.output, "");
    EXPECT_NE(unknown.errors.find("unknown command 'frobnicate'"), std::string::npos);
}

// A self-extractor may have a file name of any length: it records the name where that fits in
// the 12 characters it has, else the name's 8.3 form, or the name given with --recorded-name,
// and says so when the name recorded is not the file's.
TEST_F(ZebpackUserTest, OutputNamesOfAnyLength) {
    struct NameCase {
        std::string out;
        std::vector<std::string> options;
        std::string recorded;
    };
    const NameCase cases[] = {
        {"setup.run", {}, "setup.run"},
        {"my-installer.run", {}, "MY-INSTA.RUN"},
        {"a long name with blanks", {}, "A_LONG_N"},
        {"very-long-name", {"--recorded-name", "setup"}, "setup"},
        {"short", {"--recorded-name=OTHER.EXE"}, "OTHER.EXE"},
    };
    WriteWholeFile(dir / "notes.txt", ToBytes("some notes\n"));
    for (const auto& name : cases) {
        std::vector<std::string> arguments = {"make"};
        arguments.insert(arguments.end(), name.options.begin(), name.options.end());
        arguments.insert(arguments.end(), {name.out, "notes.txt"});
        const auto made = Zebpack(arguments);
        ASSERT_EQ(made.exitCode, 0) << name.out << made.errors;
        EXPECT_EQ(made.output.find("recorded name") != std::string::npos, name.recorded != name.out)
            << made.output;
        const auto listed = Zebpack({"list", name.out});
        EXPECT_NE(listed.output.find("(recorded name " + name.recorded + ")"), std::string::npos)
            << listed.output;
        const auto run = RunIn("out-" + name.recorded, name.out);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(ReadWholeFile(dir / ("out-" + name.recorded) + "/NOTES.TXT"),
                  ToBytes("some notes\n"));
    }
    // The recorded name cannot be one the self-extractor would write over itself by.
    const auto clash = Zebpack({"make", "--recorded-name", "NOTES.TXT", "X.RUN", "notes.txt"});
    EXPECT_EQ(clash.exitCode, 2);
    EXPECT_NE(clash.errors.find("own name"), std::string::npos) << clash.errors;
    EXPECT_FALSE(PathExists(dir / "X.RUN"));
}

// "-" is standard input or output wherever the tool takes a file: a self-extractor made or
// joined onto standard output, an archive or a message file read from standard input.
TEST_F(ZebpackUserTest, StandardInputAndOutputWhereverAFileIsTaken) {
    WriteWholeFile(dir / "notes.txt", ToBytes("some notes\n"));
    const Bytes archive = ArchiveBuilder().Stored("ONE.TXT", ToBytes("1")).End().bytes();
    WriteWholeFile(dir / "ONE.ARC", archive);

    const auto made = Zebpack({"make", "-", "notes.txt"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    EXPECT_NE(made.errors.find("Made self-extractor on standard output"), std::string::npos)
        << made.errors;
    EXPECT_NE(made.errors.find("recorded name SETUP.EXE"), std::string::npos) << made.errors;
    WriteWholeFile(dir / "made.run", ToBytes(made.output), 0755);
    EXPECT_EQ(RunIn("made", "made.run").exitCode, 0);
    EXPECT_EQ(ReadWholeFile(dir / "made/NOTES.TXT"), ToBytes("some notes\n"));
    EXPECT_NE(Zebpack({"list", "-"}, made.output).output.find("(recorded name SETUP.EXE)"),
              std::string::npos);

    const auto fromInput = Zebpack({"join", "-", "joined.run"}, AsString(archive));
    ASSERT_EQ(fromInput.exitCode, 0) << fromInput.errors;
    EXPECT_EQ(RunIn("joined", "joined.run").exitCode, 0);
    EXPECT_EQ(ReadWholeFile(dir / "joined/ONE.TXT"), ToBytes("1"));
    EXPECT_FALSE(PathExists(dir / "-"));

    const auto toOutput = Zebpack({"join", "--recorded-name", "PIPED", "ONE.ARC", "-"});
    ASSERT_EQ(toOutput.exitCode, 0) << toOutput.errors;
    EXPECT_EQ(toOutput.output.substr(toOutput.output.size() - archive.size()), AsString(archive));
    EXPECT_NE(Zebpack({"list", "-"}, toOutput.output).output.find("(recorded name PIPED)"),
              std::string::npos);
    EXPECT_FALSE(PathExists(dir / "-"));
    const auto through = Zebpack({"join", "-", "-"}, AsString(archive));
    EXPECT_EQ(through.exitCode, 0) << through.errors;
    EXPECT_EQ(through.output, Zebpack({"join", "ONE.ARC", "-"}).output);

    const auto messages = Zebpack({"archive", "--message-file", "-", "M.ARC", "notes.txt"},
                                  "first line\nsecond line\n");
    ASSERT_EQ(messages.exitCode, 0) << messages.errors;
    const auto listed = Zebpack({"list", "M.ARC"});
    EXPECT_NE(listed.output.find("Message: first line\nMessage: second line\n"), std::string::npos)
        << listed.output;

    const auto twice = Zebpack({"make", "--message-file", "-", "-s", "-", "OUT.RUN", "notes.txt"});
    EXPECT_EQ(twice.exitCode, 2);
    EXPECT_NE(twice.errors.find("read only once"), std::string::npos) << twice.errors;
    const auto twiceStub = Zebpack({"join", "--stub", "-", "-", "OUT.RUN"});
    EXPECT_EQ(twiceStub.exitCode, 2);
    EXPECT_NE(twiceStub.errors.find("read only once"), std::string::npos) << twiceStub.errors;
    EXPECT_FALSE(PathExists(dir / "OUT.RUN"));
}

// The note that the format keeps no directories comes once, and only when the files come from
// more than one directory, however each is named.
TEST_F(ZebpackUserTest, DirectoryNoteOnlyForFilesFromSeveralDirectories) {
    Input("in/a.txt");
    Input("in/b.txt");
    Input("other/a.txt");
    const std::string note = "Note: the format keeps no directories";
    struct NoteCase {
        std::vector<std::string> files;
        std::size_t notes;
    };
    const NoteCase cases[] = {
        {{"in/a.txt", "in/b.txt"}, 0},
        {{"in/a.txt", "./in//b.txt", dir / "in/../in/b.txt"}, 0},
        {{"in/a.txt", "in/b.txt", "other/a.txt"}, 1},
    };
    for (const auto& notes : cases) {
        std::vector<std::string> arguments = {"archive", "-f", "OUT.ARC"};
        arguments.insert(arguments.end(), notes.files.begin(), notes.files.end());
        const auto made = Zebpack(arguments);
        ASSERT_EQ(made.exitCode, 0) << made.errors;
        EXPECT_EQ(Count(made.output, note), notes.notes) << made.output;
    }
    const auto two = Zebpack({"archive", "-f", "OUT.ARC", "in/a.txt", "other/a.txt"});
    EXPECT_NE(two.output.find(note + "; other/a.txt will be extracted as A~1.TXT, beside the "
                                     "other members\n"),
              std::string::npos)
        << two.output;
}

// --recursive packs the files of a tree side by side, in the order of their names, each name
// made unique and said when it changed; a link to a directory is not followed.
TEST_F(ZebpackUserTest, RecursivePacksATreeFlattened) {
    for (const char* path : {"tree/readme.txt", "tree/docs/a.txt", "tree/docs/deep/a.txt",
                             "tree/src/main.c", "tree/.hidden", "alone.txt"}) {
        Input(path);
    }
    std::filesystem::create_directory(dir / "tree/empty");
    ASSERT_EQ(symlink("..", (dir / "tree/docs/up").c_str()), 0);

    const auto made = Zebpack({"make", "-r", "SETUP.EXE", "tree", "alone.txt"});
    EXPECT_EQ(made.exitCode, 1) << made.errors;
    EXPECT_EQ(made.errors,
              "zebpack: warning: tree/docs/up: is a symbolic link to a directory; "
              "not followed\n");
    const std::vector<std::string> order = {"HIDDEN",     "A.TXT",  "A~1.TXT",
                                            "README.TXT", "MAIN.C", "ALONE.TXT"};
    std::size_t at = 0;
    for (const auto& name : order) {
        const auto found = made.output.find("  " + name + " ", at);
        ASSERT_NE(found, std::string::npos) << name << "\n" << made.output;
        at = found;
    }
    EXPECT_NE(made.output.find("  A~1.TXT       stored    20 -> 20 bytes (100%), renamed from "
                               "tree/docs/deep/a.txt\n"),
              std::string::npos)
        << made.output;
    EXPECT_EQ(Count(made.output, "Note: the format keeps no directories"), 1u) << made.output;
    const auto run = RunIn("out", "SETUP.EXE");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(ReadWholeFile(dir / "out/A~1.TXT"), ToBytes("tree/docs/deep/a.txt"));
    EXPECT_EQ(ReadWholeFile(dir / "out/MAIN.C"), ToBytes("tree/src/main.c"));
    EXPECT_EQ(ReadWholeFile(dir / "out/ALONE.TXT"), ToBytes("alone.txt"));

    const auto withoutOption = Zebpack({"archive", "X.ARC", "alone.txt", "tree"});
    EXPECT_EQ(withoutOption.exitCode, 2);
    EXPECT_NE(withoutOption.errors.find("tree: is a directory; --recursive (-r) packs"),
              std::string::npos)
        << withoutOption.errors;
    const auto empty = Zebpack({"archive", "--recursive", "X.ARC", "tree/empty"});
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_NE(empty.errors.find("hold no files"), std::string::npos) << empty.errors;
    const auto input = Zebpack({"archive", "X.ARC", "-"});
    EXPECT_EQ(input.exitCode, 2);
    EXPECT_NE(input.errors.find("reached as ./-"), std::string::npos) << input.errors;
    EXPECT_FALSE(PathExists(dir / "X.ARC"));
}

// The locale the programs started meanwhile run in, as LC_ALL; the one before comes back after.
class LocaleForChildren {
  public:
    explicit LocaleForChildren(const char* locale) {
        if (const char* before = getenv("LC_ALL")) before_ = before;
        setenv("LC_ALL", locale, 1);
    }
    ~LocaleForChildren() {
        if (before_) {
            setenv("LC_ALL", before_->c_str(), 1);
        } else {
            unsetenv("LC_ALL");
        }
    }
    LocaleForChildren(const LocaleForChildren&) = delete;
    LocaleForChildren& operator=(const LocaleForChildren&) = delete;

  private:
    std::optional<std::string> before_;
};

// Text beyond ASCII: messages go into code page 437 where it has the characters, and the tool
// says which it lacks; names lose their accents, since member names hold ASCII only; the report
// and the list show names and messages in UTF-8 where the locale is, escaped where it is not
// and wherever a character could make a name show as another.
TEST_F(ZebpackUserTest, TextBeyondAscii) {
    const std::string grusse =
        "Gr\xC3\xBC\xC3\x9F"
        "e.txt";
    WriteWholeFile(dir / grusse, ToBytes("hallo"));
    const std::string turned = "evil\xE2\x80\xAEtxt.exe";  // U+202E turns what follows
    WriteWholeFile(dir / turned, ToBytes("x"));
    WriteWholeFile(dir / "box.txt", {0xC9, 0xCD, 0xBB, '\n'});  // code page 437 already

    {
        LocaleForChildren utf8("C.UTF-8");
        const auto made =
            Zebpack({"make", "-M", "caf\xC3\xA9 \xC3\x9F \xE2\x9C\x93\xE2\x82\xAC\xE2\x9C\x93",
                     "--message-file", "box.txt", "SETUP.EXE", grusse, turned});
        EXPECT_EQ(made.exitCode, 1) << made.errors;
        EXPECT_NE(made.errors.find("lacks: \xE2\x9C\x93\xE2\x82\xAC; each written as \"?\""),
                  std::string::npos)
            << made.errors;
        EXPECT_NE(made.output.find("  GRUSSE.TXT    stored    5 -> 5 bytes (100%), renamed from " +
                                   grusse + "\n"),
                  std::string::npos)
            << made.output;
        EXPECT_NE(made.output.find("renamed from evil\\xE2\\x80\\xAEtxt.exe\n"), std::string::npos)
            << made.output;

        const auto listed = Zebpack({"list", "SETUP.EXE"});
        EXPECT_NE(listed.output.find("Message: caf\xC3\xA9 \xC3\x9F ???\n"), std::string::npos)
            << listed.output;
        EXPECT_NE(listed.output.find("Message: \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\n"),
                  std::string::npos)
            << listed.output;
        const auto run = RunIn("out", "SETUP.EXE");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.rfind("caf\xC3\xA9 \xC3\x9F ???\r\n", 0), 0u) << run.output;
        EXPECT_EQ(ReadWholeFile(dir / "out/GRUSSE.TXT"), ToBytes("hallo"));
    }
    {
        LocaleForChildren ascii("C");
        const auto listed = Zebpack({"list", "SETUP.EXE"});
        EXPECT_NE(listed.output.find("Message: caf\\x82 \\xE1 ???\n"), std::string::npos)
            << listed.output;
        const auto made = Zebpack({"archive", "PLAIN.ARC", grusse});
        EXPECT_NE(made.output.find("renamed from Gr\\xC3\\xBC\\xC3\\x9Fe.txt\n"), std::string::npos)
            << made.output;
    }
}

}  // namespace
}  // namespace zeb::test
