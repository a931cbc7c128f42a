// The user's text into code page 437, and text of either kind made safe for the terminal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "pack/local_text.h"

namespace zeb::pack {
namespace {

struct Cp437Case {
    const char* name;
    std::string text;   // as the user gave it
    std::string bytes;  // in code page 437
    std::string lost;
};

class PackCp437Test : public ::testing::TestWithParam<Cp437Case> {};

TEST_P(PackCp437Test, ConvertsWhatCodePage437Has) {
    const auto converted = ToCp437(GetParam().text);
    EXPECT_EQ(converted.bytes, GetParam().bytes);
    EXPECT_EQ(converted.lost, GetParam().lost);
}

const Cp437Case kCp437Cases[] = {
    {"Ascii", "plain text, \t tab", "plain text, \t tab", ""},
    {"Accents", "caf\xC3\xA9 \xC3\xBC\xC3\x9F \xC3\x89", "caf\x82 \x81\xE1 \x90", ""},
    {"BoxAndGreek", "\xE2\x95\x94\xE2\x95\x90 \xCE\xB1\xCF\x80", "\xC9\xCD \xE0\xE3", ""},
    {"NoPlace", "5 \xE2\x82\xAC \xE2\x9C\x93 \xE2\x82\xAC", "5 ? ? ?", "\xE2\x82\xAC\xE2\x9C\x93"},
    {"FourBytes",
     "a\xF0\x9F\x98\x80"
     "b",
     "a?b", "\xF0\x9F\x98\x80"},
    // The glyphs of the control codes are not taken: those bytes would act as controls.
    {"ControlGlyph", "\xE2\x98\xBA", "?", "\xE2\x98\xBA"},
    // Text that is no UTF-8 is code page 437 already.
    {"AlreadyCp437", "\xC9\xCD\xBB caf\x82", "\xC9\xCD\xBB caf\x82", ""},
    // A NUL would end the record: the self-extractor would show nothing after it.
    {"Nul", std::string("a\0b\0c", 5), "a?b?c", std::string(1, '\0')},
    {"NulInCp437", std::string("\xC9\0\xBB", 3), "\xC9?\xBB", std::string(1, '\0')},
};

INSTANTIATE_TEST_SUITE_P(Texts, PackCp437Test, ::testing::ValuesIn(kCp437Cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ShownCase {
    const char* name;
    std::string text;
    std::string inUtf8;   // shown where the locale is UTF-8
    std::string inAscii;  // shown where it is not
};

class PackShownTest : public ::testing::TestWithParam<ShownCase> {
  protected:
    // The locale is taken from LC_ALL, as the program takes it; the one before comes back.
    static std::string ShownIn(const char* locale, const std::string& text) {
        const char* before = getenv("LC_ALL");
        const std::string kept = before != nullptr ? before : "";
        setenv("LC_ALL", locale, 1);
        TakeUserLocale();
        std::string shown = Shown(text, true);
        if (before != nullptr) {
            setenv("LC_ALL", kept.c_str(), 1);
        } else {
            unsetenv("LC_ALL");
        }
        TakeUserLocale();
        return shown;
    }
};

TEST_P(PackShownTest, EscapesWhatCouldActOnTheTerminal) {
    EXPECT_EQ(ShownIn("C.UTF-8", GetParam().text), GetParam().inUtf8);
    EXPECT_EQ(ShownIn("C", GetParam().text), GetParam().inAscii);
}

const ShownCase kShownCases[] = {
    {"Ascii", "a b.txt", "a b.txt", "a b.txt"},
    {"Backslash", "a\\b", "a\\x5Cb", "a\\x5Cb"},
    {"Letters",
     "Gr\xC3\xBC\xC3\x9F"
     "e",
     "Gr\xC3\xBC\xC3\x9F"
     "e",
     "Gr\\xC3\\xBC\\xC3\\x9Fe"},
    {"Escape", "\x1B[2J", "\\x1B[2J", "\\x1B[2J"},
    {"Delete", "a\x7F", "a\\x7F", "a\\x7F"},
    {"C1Control",
     "\xC2\x9B"
     "2J",
     "\\xC2\\x9B2J", "\\xC2\\x9B2J"},
    {"TurnsDirection",
     "a\xE2\x80\xAE"
     "b",
     "a\\xE2\\x80\\xAEb", "a\\xE2\\x80\\xAEb"},
    {"Isolate", "\xE2\x81\xA6x", "\\xE2\\x81\\xA6x", "\\xE2\\x81\\xA6x"},
    {"NoUtf8", "\xFF\xC3", "\\xFF\\xC3", "\\xFF\\xC3"},
    {"Overlong", "\xC0\xAF", "\\xC0\\xAF", "\\xC0\\xAF"},
};

INSTANTIATE_TEST_SUITE_P(Texts, PackShownTest, ::testing::ValuesIn(kShownCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PackShownCp437Test, GlyphsWhereTheLocaleIsUtf8) {
    setenv("LC_ALL", "C.UTF-8", 1);
    TakeUserLocale();
    EXPECT_EQ(ShownCp437("caf\x82 \xC9\xCD\xBB"),
              "caf\xC3\xA9 \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97");
    EXPECT_EQ(ShownCp437("\x1B[2J\\"), "\\x1B[2J\\x5C");
    setenv("LC_ALL", "C", 1);
    TakeUserLocale();
    EXPECT_EQ(ShownCp437("caf\x82"), "caf\\x82");
    unsetenv("LC_ALL");
}

}  // namespace
}  // namespace zeb::pack
