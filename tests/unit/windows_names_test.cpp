// The Windows host's rules for names and the command line, which need no Windows to be checked.
#include "platform/windows/windows_names.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/cp437.h"

namespace zeb::windows {
namespace {

std::string TailOf(const char16_t* commandLine, bool* oneWord = nullptr) {
    uint8_t tail[128];
    const uint8_t result = BuildCommandTail(commandLine, tail);
    if (oneWord != nullptr) *oneWord = result != 0;
    std::string text;
    for (const uint8_t* c = tail; *c != '\r'; ++c) text += static_cast<char>(*c);
    return text;
}

struct TailCase {
    const char16_t* commandLine;
    const char* tail;  // as DOS keeps it, without the carriage return
    bool oneWord;      // the first word's argument is that word alone
};

TEST(WindowsCommandTail, ArgumentsAreSplitAsWindowsProgramsSplitThem) {
    const TailCase cases[] = {
        {u"SETUP.EXE", "", true},
        {u"SETUP.EXE OUT", " OUT", true},
        {u"SETUP.EXE  OUT\tignored", " OUT ignored", true},
        {u"\"C:\\Program Files\\SETUP.EXE\" OUT", " OUT", true},  // a quoted name with a blank
        {u"\"C:\\a b\\SETUP.EXE\"OUT", " OUT", true},
        {u"SETUP.EXE \"OUT\"", " OUT", true},
        {u"SETUP.EXE \"my dir\"", " my dir", false},           // DOS's tail would cut it in two
        {u"SETUP.EXE \"  OUT \" next", "   OUT  next", true},  // blanks around the word alone
        {u"SETUP.EXE \"\" OUT", "  OUT", true},                // an empty argument first
        {u"SETUP.EXE OUT\\", " OUT\\", true},
        {u"SETUP.EXE a\\\\\"b c\"", " a\\b c", false},  // 2n backslashes: n, and a quote
        {u"SETUP.EXE a\\\"b", " a\"b", true},           // 2n+1: n, and a plain quote
        {u"SETUP.EXE \"a\"\"b\"", " a\"b", true},       // "" inside quotes is a quote
        {u"SETUP.EXE C:\\x\\y", " C:\\x\\y", true},     // lone backslashes stay
        {u"SETUP.EXE Donn\u00e9es",
         " Donn\x82"
         "es",
         true},                                    // é is 82h in code page 437
        {u"SETUP.EXE \u76ee\u5f55", " ??", true},  // no byte shows these
    };
    for (const TailCase& c : cases) {
        bool oneWord = false;
        EXPECT_EQ(TailOf(c.commandLine, &oneWord), c.tail);
        EXPECT_EQ(oneWord, c.oneWord) << c.tail;
    }
}

TEST(WindowsCommandTail, KeepsAtMost126Bytes) {
    std::u16string line = u"SETUP.EXE ";
    line += std::u16string(200, u'x');
    EXPECT_EQ(TailOf(line.c_str()), " " + std::string(125, 'x'));
}

struct NameCase {
    const char* path;
    uint16_t error;
};

TEST(WindowsPaths, NamesWindowsWouldMakeOtherwiseAreRefused) {
    const NameCase cases[] = {
        {"A.TXT", 0},
        {"OUT\\A.TXT", 0},
        {"C:A.TXT", 0},
        {"..\\A.TXT", 0},
        {".\\..", 0},
        {"CONFIG.SYS", 0},
        {"COM10", 0},
        {"COM0", 0},
        {"NULL.TXT", 0},
        {"LPT", 0},
        {"", kDosPathNotFound},
        {"A.", kDosPathNotFound},  // Windows would make "A"
        {"OUT\\A.TXT ", kDosPathNotFound},
        {"CON", kDosPathNotFound},
        {"con", kDosPathNotFound},
        {"OUT\\NUL.TXT", kDosPathNotFound},
        {"C:AUX", kDosPathNotFound},
        {"PRN.A.B", kDosPathNotFound},
        {"NUL .TXT", kDosPathNotFound},
        {"COM1", kDosPathNotFound},
        {"lpt9.doc", kDosPathNotFound},
        {"COM\xFD", kDosPathNotFound},  // the superscript two
        {"CONIN$", kDosPathNotFound},
        {"CONOUT$.X", kDosPathNotFound},
        {"NUL\\A.TXT", 0},  // only the last part names a device
    };
    for (const NameCase& c : cases) {
        char16_t wide[64];
        EXPECT_EQ(DosPathToWide(c.path, wide, 64), c.error) << c.path;
    }
}

TEST(WindowsPaths, BytesBecomeTheirGlyphsAndTheLengthIsChecked) {
    char16_t wide[16];
    ASSERT_EQ(DosPathToWide("\x82T\\\xE1/x", wide, 16), 0);
    EXPECT_EQ(std::u16string(wide), u"\u00e9T\\\u00df/x");
    EXPECT_EQ(DosPathToWide("ABCDEFGHIJKLMNO", wide, 16), 0);
    EXPECT_EQ(DosPathToWide("ABCDEFGHIJKLMNOP", wide, 16), kDosPathNotFound);
}

TEST(WindowsGlyphs, EveryByteComesBackFromItsGlyph) {
    for (uint32_t code = 0; code < 256; ++code) {
        EXPECT_EQ(GlyphOf(static_cast<uint8_t>(code)), kCp437Glyphs[code]) << code;
        if (code >= 0x80) {
            EXPECT_EQ(Cp437FromUtf16(kCp437Glyphs[code]), code) << code;
        }
    }
}

}  // namespace
}  // namespace zeb::windows
