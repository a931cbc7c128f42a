/*
 * Checks console output, DOS error reporting, the yes/no question and file opening against a fake
 * DOS. Code under test reaches that fake through the global program context, which also holds the
 * exit status, so tests arrange keys, files or faults on the fake, make the call, then compare the
 * captured console text and the status. The number formatting and error text tables need neither
 * and run without the fixture.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <string>

#include "context/program_context.h"
#include "platform/fake/fake_dos.h"

namespace zeb {
namespace {

class ConsoleTest : public ::testing::Test {
  protected:
    // The reset must come first, because it overwrites the whole context, the dos pointer
    // included. It also keeps an exit status raised by one test out of the next.
    void SetUp() override {
        program = ProgramContext{};
        program.dos = &dos;
    }
    FakeDos dos;
};

struct DecimalCase {
    uint32_t value;
    const char* digits;
};

class FormatDecimalTest : public ::testing::TestWithParam<DecimalCase> {};

// The largest value, 4294967295, has ten digits, so the buffer must hold 11 characters with the
// terminator. 2147483648 would come out negative if the value were taken as signed.
TEST_P(FormatDecimalTest, WritesDigitsWithoutSignFillOrGrouping) {
    char buffer[kDecimalBufferSize];
    FormatDecimal(GetParam().value, buffer);
    EXPECT_STREQ(buffer, GetParam().digits);
}

INSTANTIATE_TEST_SUITE_P(Values, FormatDecimalTest,
                         ::testing::ValuesIn(std::vector<DecimalCase>{
                             {0, "0"},
                             {7, "7"},
                             {10, "10"},
                             {65535, "65535"},
                             {30081023, "30081023"},
                             {2147483648u, "2147483648"},
                             {4294967295u, "4294967295"},
                         }));

// One string covers all four calls, so it also shows that PrintText and PrintDecimal add no line
// end of their own.
TEST_F(ConsoleTest, PrintLineEndsWithCarriageReturnLineFeed) {
    PrintLine("");
    PrintText("A");
    PrintLine("B");
    PrintDecimal(0);
    EXPECT_EQ(dos.Console(), "\r\nAB\r\n0");
}

struct ErrorTextCase {
    uint16_t code;
    const char* text;
};

class DosErrorTableTest : public ::testing::TestWithParam<ErrorTextCase> {};

// Codes without a text of their own, such as 0, 6 and 31, give the general "Disk Error". 0x010F
// has the low byte 15 and so finds the drive message.
TEST_P(DosErrorTableTest, LooksUpLowByte) {
    EXPECT_STREQ(DosErrorText(GetParam().code), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Codes, DosErrorTableTest,
                         ::testing::ValuesIn(std::vector<ErrorTextCase>{
                             {15, "Invalid drive"},
                             {100, "Disk read error"},
                             {101, "Disk full or write error"},
                             {0, "Disk Error"},
                             {6, "Disk Error"},
                             {31, "Disk Error"},
                             {0x010F, "Invalid drive"},  // only the low 8 bits count
                         }));

TEST_F(ConsoleTest, ExitStatusIsOnlyRaised) {
    struct Step {
        uint8_t before;
        // A plain function pointer is enough: the lambdas capture nothing, as the status they
        // change is global.
        void (*report)();
        uint8_t after;
    };
    const Step steps[] = {
        {0, [] { RaiseExitStatus(1); }, 1}, {1, [] { ReportNoMemory(); }, 2},
        {7, [] { RaiseExitStatus(1); }, 7}, {2, [] { ReportDosError(101); }, 7},
        {7, [] { ReportNoMemory(); }, 7},
    };
    // Each step sets its own starting status, so the steps don't depend on each other. From 2 a
    // DOS error raises it to 7, while from 7 a report of no memory, worth 2, leaves it at 7.
    for (const Step& step : steps) {
        program.exitStatus = step.before;
        step.report();
        EXPECT_EQ(program.exitStatus, step.after) << "from " << int{step.before};
    }
}

TEST_F(ConsoleTest, ReportDosErrorPrintsLineAndSetsSeven) {
    ReportDosError(101);
    EXPECT_EQ(dos.Console(), "Disk full or write error\r\n");
    EXPECT_EQ(program.exitStatus, kStatusDosError);
}

struct KeysCase {
    const char* keys;
    uint8_t answer;
    const char* shown;
};

// ConsoleTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class AskYesNoTest : public ConsoleTest, public ::testing::WithParamInterface<KeysCase> {};

// Other keys are echoed and waited past without repeating the prompt. With "qn" the console shows
// " [Y/N]:qn" and a line end, and the answer is 0. Running out of keys also answers 0 and still
// ends the line.
TEST_P(AskYesNoTest, OnlyYesOrNoEndsTheQuestion) {
    dos.SetKeys(GetParam().keys);
    EXPECT_EQ(AskYesNo(), GetParam().answer);
    EXPECT_EQ(dos.Console(), std::string(" [Y/N]:") + GetParam().shown + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Keys, AskYesNoTest,
                         ::testing::ValuesIn(std::vector<KeysCase>{
                             {"y", 1, "y"},
                             {"Y", 1, "Y"},
                             {"n", 0, "n"},
                             {"N", 0, "N"},
                             {"x \r1Y", 1, "x \r1Y"},
                             {"qn", 0, "qn"},
                             {"yn", 1, "y"},  // the first answer ends it; the next key waits
                             {"", 0, ""},     // end of input keeps the file
                             {"abc", 0, "abc"},
                         }));

struct OpenFailureCase {
    uint16_t error;
    const char* shown;
    uint8_t status;
};

class OpenFailureTest : public ConsoleTest,
                        public ::testing::WithParamInterface<OpenFailureCase> {};

// The cases 5 and 6 sit on either side of the boundary: up to 5 the message names the file and the
// status is 1, from 6 on the text comes from the DOS error table and the status is 7. The caller
// gets -1 both ways.
TEST_P(OpenFailureTest, CodesBelowSixAreCouldNotOpen) {
    dos.InjectFault({FakeDos::Service::Create, 0, GetParam().error});
    EXPECT_EQ(CreateFileOrReport("OUT\\A.TXT"), -1);
    EXPECT_EQ(dos.Console(), GetParam().shown);
    EXPECT_EQ(program.exitStatus, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Codes, OpenFailureTest,
                         ::testing::ValuesIn(std::vector<OpenFailureCase>{
                             {1, "Could not open OUT\\A.TXT\r\n", 1},
                             {2, "Could not open OUT\\A.TXT\r\n", 1},
                             {3, "Could not open OUT\\A.TXT\r\n", 1},
                             {4, "Could not open OUT\\A.TXT\r\n", 1},
                             {5, "Could not open OUT\\A.TXT\r\n", 1},
                             {6, "Disk Error\r\n", 7},
                             {15, "Invalid drive\r\n", 7},
                             {31, "Disk Error\r\n", 7},
                         }));

TEST_F(ConsoleTest, OwnFileIsOpenedForReadingOnly) {
    // DOS refuses write access to a file with the read-only attribute, so the attribute makes the
    // access mode matter here.
    dos.AddFile("RO.EXE", {1, 2, 3}, kDosAttrReadOnly);
    const int32_t handle = OpenFileOrReport("RO.EXE");
    // A failed open gives a negative number, which must not reach the cast to DosHandle below, so
    // the test stops here.
    ASSERT_GE(handle, 0);
    uint8_t byte = 0;
    EXPECT_EQ(dos.ReadFile(static_cast<DosHandle>(handle), &byte, 1).value, 1);
    EXPECT_EQ(dos.Console(), "");
}

}  // namespace
}  // namespace zeb
