// Host file names becoming member names the self-extractor accepts.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "pack/archive_reader.h"
#include "pack/member_name.h"

namespace zeb::pack {
namespace {

struct NameCase {
    const char* hostName;
    const char* memberName;  // nullptr: no name can be made
};

class PackMemberNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PackMemberNameTest, MapsHostName) {
    const auto& c = GetParam();
    const auto name = MemberNameFor(c.hostName);
    if (c.memberName == nullptr) {
        EXPECT_FALSE(name.has_value()) << *name;
        return;
    }
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, c.memberName);
    EXPECT_TRUE(IsWellFormedMemberName(*name)) << *name;
}

const NameCase kNameCases[] = {
    {"README.MD", "README.MD"},
    {"readme.md", "README.MD"},
    {"Makefile", "MAKEFILE"},
    {"a", "A"},
    {"verylongname.text", "VERYLONG.TEX"},
    {"archive.tar.gz", "ARCHIVE_.GZ"},
    {"new file.txt", "NEW_FILE.TXT"},
    {"a*b?c\"d.<>|", "A_B_C_D.___"},
    {"x+y,z;w=v[1]", "X_Y_Z_W_"},
    {"back\\slash:colon", "BACK_SLA"},
    {".gitignore", "GITIGNOR"},
    {"..hidden.cfg", "HIDDEN.CFG"},
    {"trailing.", "TRAILING"},
    {"name.", "NAME"},
    // Latin letters beyond ASCII lose their accents; other characters beyond ASCII, and bytes
    // that are no UTF-8, become one "_" each.
    {"r\xC3\xA9sum\xC3\xA9.doc", "RESUME.DOC"},
    {"Gr\xC3\xBC\xC3\x9F"
     "e.txt",
     "GRUSSE.TXT"},
    {"\xC3\x86sir.\xC5\x93uf", "AESIR.OEU"},
    {"\xC3\x98rsted-\xC3\x85ngstr\xC3\xB6m.txt", "ORSTED-A.TXT"},
    {"\xE2\x9C\x93.txt", "_.TXT"},        // ✓
    {"\xF0\x9F\x98\x80smile", "_SMILE"},  // an emoji, four bytes
    {"2\xC3\x97"
     "3.txt",
     "2_3.TXT"},                 // ×, a sign, not a letter
    {"\xFF\xC3.txt", "__.TXT"},  // no UTF-8
    {"\xC0\xAF.txt", "__.TXT"},  // an overlong "/"
    {"\xED\xA0\x80x", "___X"},   // a surrogate
    {"tab\there", "TAB_HERE"},
    {"con", "CON_"},
    {"lpt1.txt", "LPT1_.TXT"},
    {"console.txt", "CONSOLE.TXT"},
    {"~$lock.tmp", "~$LOCK.TMP"},
    {".", nullptr},
    {"...", nullptr},
    {"", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Names, PackMemberNameTest, ::testing::ValuesIn(kNameCases));

TEST(PackMemberNameSetTest, MakesClashingNamesUnique) {
    MemberNameSet set;
    EXPECT_EQ(set.Claim("readme.md"), "README.MD");
    EXPECT_EQ(set.Claim("README.MD"), "README~1.MD");
    EXPECT_EQ(set.Claim("Readme.md"), "README~2.MD");
    EXPECT_EQ(set.Claim("x"), "X");
    EXPECT_EQ(set.Claim("X"), "X~1");
    // A generated name that a later file would have had by itself pushes that file on.
    EXPECT_EQ(set.Claim("readme~1.md"), "README~3.MD");
    EXPECT_EQ(set.Claim("..."), std::nullopt);
}

TEST(PackMemberNameSetTest, KeepsNamesUniqueBeyondNineClashes) {
    MemberNameSet set;
    std::set<std::string> seen;
    for (int i = 0; i < 120; ++i) {
        const auto name = set.Claim("longfilename.txt");
        ASSERT_TRUE(name.has_value());
        EXPECT_TRUE(IsWellFormedMemberName(*name)) << *name;
        EXPECT_TRUE(seen.insert(*name).second) << *name;
    }
    EXPECT_TRUE(seen.count("LONGFILE.TXT"));
    EXPECT_TRUE(seen.count("LONGFI~9.TXT"));
    EXPECT_TRUE(seen.count("LONGF~10.TXT"));
    EXPECT_TRUE(seen.count("LONG~100.TXT"));
}

// Many files of one name: each new name is found after a few tries, not after all the earlier
// ones, and names taken by other files are still passed over.
TEST(PackMemberNameSetTest, NumbersManyClashesInOnePass) {
    MemberNameSet set;
    EXPECT_EQ(set.Claim("DATA~2"), "DATA~2");
    std::set<std::string> seen;
    constexpr int kFiles = 20000;
    for (int i = 0; i < kFiles; ++i) {
        const auto name = set.Claim("data");
        ASSERT_TRUE(name.has_value());
        EXPECT_TRUE(seen.insert(*name).second) << *name;
    }
    EXPECT_TRUE(seen.count("DATA~1"));
    EXPECT_FALSE(seen.count("DATA~2"));
    EXPECT_TRUE(seen.count("DATA~3"));
    EXPECT_TRUE(seen.count("DA~20000"));
    EXPECT_LE(set.ClashesTried(), 2u * kFiles);
}

// Every byte value in every place: whatever a host name holds, the name made from it is one the
// self-extractor's header check passes and that it writes into its destination.
TEST(PackMemberNameSetTest, EveryMadeNamePassesTheHeaderCheck) {
    for (int code = 1; code < 256; ++code) {
        const char c = static_cast<char>(code);
        for (const std::string& host :
             {std::string(1, c) + "name.txt", "na" + std::string(1, c) + "me.txt",
              "name.t" + std::string(1, c), std::string(10, c)}) {
            const auto name = MemberNameFor(host);
            if (!name) {
                EXPECT_EQ(c, '.');
                continue;
            }
            EXPECT_TRUE(IsWellFormedMemberName(*name)) << code << ": " << *name;
            std::array<uint8_t, 29> header{};
            header[0] = 0x1A;
            header[1] = 2;
            std::copy(name->begin(), name->end(), header.begin() + 2);
            EXPECT_TRUE(IsValidHeader(header)) << code << ": " << *name;
        }
    }
}

struct AcceptCase {
    const char* name;
    bool accepted;
    bool wellFormed;
};

class PackMemberNameCheckTest : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(PackMemberNameCheckTest, ChecksName) {
    const auto& c = GetParam();
    EXPECT_EQ(IsAcceptedMemberName(c.name), c.accepted);
    EXPECT_EQ(IsWellFormedMemberName(c.name), c.wellFormed);
}

const AcceptCase kAcceptCases[] = {
    {"README", true, true},
    // The self-extractor takes 12 characters in any arrangement; DOS wants 8.3.
    {"ABCDEFGHIJKL", true, false},
    {"ABCDEFGHIJ.K", true, false},
    {"LETTER.TEXT", false, false},
    {"A.B.C", false, false},
    {"NEW FILE", false, false},
    {"ABCDEFGHIJKLM", false, false},
    {"", false, false},
    {"DIR\\FILE", false, false},
    {"C:FILE", false, false},
    {"A/B", false, false},
    {"readme", true, false},
    {"NAME.", true, false},
    {"A*B", true, false},
    {"NUL.TXT", true, false},
};

INSTANTIATE_TEST_SUITE_P(Checks, PackMemberNameCheckTest, ::testing::ValuesIn(kAcceptCases));

}  // namespace
}  // namespace zeb::pack
