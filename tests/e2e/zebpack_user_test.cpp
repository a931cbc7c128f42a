// zebpack as a new user meets it: the help of each command, output names of any length,
// standard input and output wherever a file is taken.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/process.h"

namespace zeb::test {
namespace {

const std::string kZebpack = ZEBPACK_PATH;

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
        {"archive", {"Usage: zebpack archive", "--method", "--force"}, {"--stub", "--target"}},
        {"join",
         {"Usage: zebpack join [OPTION]... ARCHIVE OUT", "--stub", "standard input"},
         {"--method", "--message"}},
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

}  // namespace
}  // namespace zeb::test
