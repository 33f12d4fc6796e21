/*
 * Checks how FTP listing text is split into lines, how a file name is taken from one listing line,
 * and which names may be used as local file names, calling ListingLines, ListedFileName and
 * IsUsableLocalName directly on literal text.
 */
#include "runner/ftp_listing.h"

#include <gtest/gtest.h>

namespace brastovel::runner {
namespace {

TEST(ListingLinesTest, EveryLineEndEndsALine) {
    // CR LF, a lone LF and a lone CR each end a line; text after the last end still forms a line,
    // and a final end adds no empty one.
    EXPECT_EQ(ListingLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(ListingLines("a\r\n\r\nb\r\n"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(ListingLines("\r\n"), std::vector<std::string>{""});
    EXPECT_TRUE(ListingLines("").empty());
    EXPECT_EQ(ListingLines("a\n\rb"), (std::vector<std::string>{"a", "", "b"}));  // LF CR is two ends
}

TEST(ListedFileNameTest, UnixListingLines) {
    struct Case {
        std::string_view line;
        std::optional<std::string> name;
    };
    // The expected names follow one rule: an empty line or one starting with "d" gives none;
    // otherwise the name starts three characters after the last colon past the first character,
    // and with no such colon it is the text after the last blank.
    const Case cases[] = {
        {"-rw-r--r-- 1 user group 120 Jan 10 12:34 report.txt", "report.txt"},
        {"-rw-r--r-- 1 user group 120 Jan 10  2020 report.txt", "report.txt"},
        {"-rw-r--r-- 1 user group 120 Jan 10 12:34 my report.txt", "my report.txt"},
        {"-rw-r--r-- 1 user group 120 Jan 10  2020 my report.txt", "report.txt"},
        {"-rw-r--r-- 1 user group 120 Jan 10 12:34 a:b.txt", "xt"},  // the last colon counts
        {"lrwxrwxrwx 1 user group 9 Jan 10 12:34 link -> target", "link -> target"},
        {"drwxr-xr-x 2 user group 4096 Jan 10 12:34 folder.txt", std::nullopt},
        {"d", std::nullopt},
        {"", std::nullopt},
        {"total 12", "12"},
        {"plain.txt", "plain.txt"},
        {":starts with a colon", "colon"},  // a colon in the first place does not count
        {"-rw-r--r-- 1 user group 120 Jan 10 12:3", ""},
        {"-rw-r--r-- 1 user group 120 Jan 10 12:34 ", ""},
        {"ends with a blank ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ListedFileName(c.line), c.name) << c.line;
}

TEST(ListedFileNameTest, NamesAreCutTo120Characters) {
    // Both date forms must cut a 130-character name to kMaxListedNameLength: the time form, found
    // by its colon, and the year form, found by the last blank.
    const std::string name(130, 'n');
    EXPECT_EQ(ListedFileName("-rw-r--r-- 1 u g 1 Jan 10 12:34 " + name),
              name.substr(0, kMaxListedNameLength));
    EXPECT_EQ(ListedFileName("-rw-r--r-- 1 u g 1 Jan 10  2020 " + name),
              name.substr(0, kMaxListedNameLength));
}

TEST(IsUsableLocalNameTest, NamesThatStayInTheFolder) {
    for (const std::string_view name :
         {"report.txt", "my report.txt", "..txt", "...", "a\\b", "x -> y", "отчёт"})
        EXPECT_TRUE(IsUsableLocalName(name)) << name;
    // Refused names are empty, "." or "..", contain "/", or hold a control byte, DEL included.
    for (const std::string_view name : {"", ".", "..", "../escape.txt", "sub/inner.txt", "/etc/passwd", "a/",
                                        "bell\a.txt", "tab\t.txt", "esc\x1b[2J", "del\x7f"})
        EXPECT_FALSE(IsUsableLocalName(name)) << name;
}

}  // namespace
}  // namespace brastovel::runner
