/*
 * Gives command tails to BuildDestinationPrefix and checks the path prefix it makes from the first
 * word. A word that ends in neither a colon nor a backslash gets a backslash, so that a file name
 * can follow directly; no word gives an empty prefix. The result is 1 when the prefix fits its
 * buffer and 0 when it does not.
 */
#include <gtest/gtest.h>

#include <string>

#include "startup/entry.h"

namespace zeb {
namespace {

struct PrefixCase {
    std::string tail;  // without the closing carriage return
    std::string prefix;
};

class DestinationPrefixTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(DestinationPrefixTest, TakesTheFirstWord) {
    const std::string tail = GetParam().tail + "\r";
    char prefix[kDestinationPrefixSize];
    // Stops the test on a refusal, because `prefix` is uninitialised and might hold no string to
    // compare.
    ASSERT_EQ(BuildDestinationPrefix(reinterpret_cast<const uint8_t*>(tail.c_str()), prefix), 1);
    EXPECT_EQ(std::string(prefix), GetParam().prefix);
}

// 78 letters and a backslash or colon make 79 characters, 80 bytes with the terminating zero. The
// "\x1F" literal is split because the D of "DIR" would otherwise count as another hex digit.
INSTANTIATE_TEST_SUITE_P(Forms, DestinationPrefixTest,
                         ::testing::ValuesIn(std::vector<PrefixCase>{
                             {"", ""},
                             {"    ", ""},
                             {" A:", "A:"},
                             {" C:\\OUT", "C:\\OUT\\"},
                             {"\tSUB  more words", "SUB\\"},
                             {" \\", "\\"},
                             {" OUT\\", "OUT\\"},
                             {" \x01\x1F"
                              "DIR",
                              "DIR\\"},                    // control codes are skipped like blanks
                             {" \x80\xFF", "\x80\xFF\\"},  // codes from 128 up belong to the word
                             {" " + std::string(78, 'D'), std::string(78, 'D') + "\\"},
                             {" " + std::string(78, 'D') + ":", std::string(78, 'D') + ":"},
                         }));

TEST(DestinationPrefix, RefusesAWordThatDoesNotFit) {
    char prefix[kDestinationPrefixSize + 8];
    // The 8 spare bytes catch a write past the size inside the array, where the '#' shows it.
    std::fill(std::begin(prefix), std::end(prefix), '#');
    for (const std::string& word :
         {std::string(79, 'D'), std::string(80, 'D') + "\\", std::string(125, 'D')}) {
        const std::string tail = " " + word + "\r";
        EXPECT_EQ(BuildDestinationPrefix(reinterpret_cast<const uint8_t*>(tail.c_str()), prefix), 0)
            << word.size();
        EXPECT_EQ(prefix[kDestinationPrefixSize], '#');  // nothing beyond the buffer
    }
}

}  // namespace
}  // namespace zeb
