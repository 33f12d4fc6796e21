#include "runner/filemasks.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace brastovel::runner {
namespace {

using platform::operator""_cp1251;

TEST(FileMask, MatchesWholeNames) {
    struct Case {
        std::string_view mask;
        std::string_view name;
        bool matches;
    };
    const Case cases[] = {
        {"*.*", "a.txt", true},
        {"*.*", "README", false},  // "*.*" needs a dot
        {"*.*", ".", true},
        {"*", "", true},
        {"*", "anything at all", true},
        {"", "", true},
        {"", "a", false},
        {"a.txt", "a.txt", true},
        {"a.txt", "a.txt.bak", false},  // whole name, not a prefix
        {"a.txt", "xa.txt", false},
        {"?.txt", "a.txt", true},
        {"?.txt", ".txt", false},
        {"?.txt", "ab.txt", false},
        {"*.txt", ".txt", true},
        {"a*b*c", "abc", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "acb", false},
        {"**a", "bba", true},
        {"*?", "", false},
        {"*?", "x", true},
        {"*a?", "ba", false},
        {"*a?", "bab", true},
        {"*.t?t", "report.txt", true},
        {"*.t?t", "report.tx", false},
        {"README.TXT", "readme.txt", true},  // Latin letters without regard to case
        {"readme.txt", "README.TXT", true},
        {"[a-c]*", "Beta", true},
        {"[A-C]*", "beta", true},
        {"[a-c]*", "delta", false},
        {"[!a-c]*", "delta", true},
        {"[!a-c]*", "Alpha", false},
        {"[!a-c]", "", false},
        {"[abc].doc", "b.doc", true},
        {"[abc].doc", "ab.doc", false},
        {"[0-9][0-9].log", "42.log", true},
        {"[0-9][0-9].log", "4x.log", false},
        {"[z-a]x", "zx", false},  // a reversed range holds nothing, the "z" either
        {"[za-a]x", "zx", true},
        {"[*?]", "*", true},  // inside a set "*" and "?" are plain characters
        {"[*?]", "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileMask(c.mask).Matches(c.name), c.matches) << c.mask << " / " << c.name;
}

TEST(FileMask, CyrillicMatchesItselfOnly) {
    const std::string_view upper = "ОТЧЁТ.TXT"_cp1251;
    const std::string_view lower = "отчёт.txt"_cp1251;
    EXPECT_TRUE(FileMask(upper).Matches(upper));
    EXPECT_FALSE(FileMask(upper).Matches(lower));  // only Latin letters ignore case
    EXPECT_TRUE(FileMask("[а-я]*"_cp1251).Matches(lower));
    EXPECT_TRUE(FileMask("?????.txt").Matches(lower));  // one byte per letter
}

TEST(FileMask, MalformedMaskRaisesOnlyWhenMatched) {
    struct Case {
        std::string_view mask;
        std::string_view message;
    };
    const Case cases[] = {
        {"[abc", "'[abc' is an invalid mask at (1)"},  // no closing "]": the "[" is named
        {"x*[a-", "'x*[a-' is an invalid mask at (3)"},
        {"a[]b", "'a[]b' is an invalid mask at (3)"},  // empty set: its "]"
        {"[!]", "'[!]' is an invalid mask at (3)"},
        {"[-z]", "'[-z]' is an invalid mask at (2)"},  // range without a start: its "-"
        {"[a-c-e]", "'[a-c-e]' is an invalid mask at (5)"},
        {"*.[a-]", "'*.[a-]' is an invalid mask at (5)"},  // range without an end: its "-"
    };
    for (const auto& c : cases) {
        const FileMask mask(c.mask);  // building the table never raises
        try {
            mask.Matches("abc");
            ADD_FAILURE() << c.mask << " was accepted";
        } catch (const EMaskException& e) {
            EXPECT_EQ(std::string_view(e.what()), c.message);
        }
    }
}

struct TableCase {
    std::string_view fileMask;
    std::string_view name;
    bool accepted;
};

TEST(FileMaskTable, IncludeAndExcludeMasks) {
    const TableCase cases[] = {
        {"*.txt;!a*.txt", "b.txt", true},
        {"*.txt;!a*.txt", "a1.txt", false},
        {"*.txt;!a*.txt", "b.doc", false},
        {"!a*.txt", "b.txt", false},  // exclude masks alone accept nothing
        {"!a*;!b*", "c.txt", false},
        {"!a*.txt;*.txt", "a.txt", false},  // excludes win whatever their place
        {"", "a.b", true},                  // empty FileMask is "*.*"
        {"", "ab", false},
        {"*.doc;*.xls", "t.xls", true},
        {"*.doc;*.xls;", "t.xls", true},  // a trailing ";" adds nothing
        {" *.doc", "t.doc", false},       // blanks belong to the mask
        {" *.doc", " t.doc", true},
        {"*.doc;;*.xls", "t.xls", true},
        {"a.txt;!", "a.txt", true},  // "!" alone excludes the empty name only
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileMaskTable::FromFileMask(c.fileMask, 1).MatchesFileMasks(c.name), c.accepted)
            << c.fileMask << " / " << c.name;
}

TEST(FileMaskTable, MasksAreCutToTwentyFiveCharacters) {
    const std::string_view long26 = "abcdefghijklmnopqrstuvwxyz";  // 26 characters
    const auto include = FileMaskTable::FromFileMask(long26, 1);
    EXPECT_TRUE(include.MatchesFileMasks(long26.substr(0, 25)));
    EXPECT_FALSE(include.MatchesFileMasks(long26));

    // The cut comes before the "!" is removed: 24 characters are left of an exclude mask.
    const auto exclude = FileMaskTable::FromFileMask("*;!" + std::string(long26), 1);
    EXPECT_TRUE(exclude.MatchesFileMasks(long26.substr(0, 25)));
    EXPECT_FALSE(exclude.MatchesFileMasks(long26.substr(0, 24)));

    // A set cut in the middle becomes malformed.
    const auto cut = FileMaskTable::FromFileMask(std::string(23, 'a') + "[bc]", 1);
    EXPECT_THROW(cut.MatchesFileMasks("x"), EMaskException);
}

TEST(FileMaskTable, TenMasksAreUsedTheRestIgnored) {
    std::string fileMask;
    for (int i = 1; i <= 12; ++i) fileMask += std::to_string(i) + ".txt;";
    const auto table = FileMaskTable::FromFileMask(fileMask, 1);
    EXPECT_EQ(table.Entries().size(), 10u);
    EXPECT_TRUE(table.MatchesFileMasks("10.txt"));
    EXPECT_FALSE(table.MatchesFileMasks("11.txt"));
    EXPECT_EQ(table.IgnoredMasks(), (std::vector<std::string>{"11.txt", "12.txt"}));

    fileMask.pop_back();
    EXPECT_EQ(FileMaskTable::FromFileMask(fileMask.substr(0, fileMask.find("11.txt") - 1), 1).IgnoredMasks(),
              std::vector<std::string>{});
}

TEST(FileMaskTable, NegativeAccountUsesAllNamesWithADot) {
    const auto table = FileMaskTable::FromFileMask("*.doc", -1);
    EXPECT_TRUE(table.MatchesFileMasks("a.txt"));
    EXPECT_FALSE(table.MatchesFileMasks("atxt"));
}

TEST(FileMaskTable, MalformedMaskRaisesForEveryNameButNotWhenNothingIsMatched) {
    const auto table = FileMaskTable::FromFileMask("*.txt;!x[", 1);  // built without complaint
    EXPECT_THROW(table.MatchesFileMasks("a.txt"), EMaskException);
    EXPECT_THROW(table.MatchesFileMasks("a.doc"), EMaskException);  // every mask is tried
}

}  // namespace
}  // namespace brastovel::runner
