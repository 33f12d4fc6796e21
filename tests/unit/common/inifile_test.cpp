/*
 * Checks IniFile against the private profile rules it follows: line ends, case-insensitive names,
 * trimming and quotes, duplicates, integers and flags, and a 2047-byte limit on read values. For
 * writing, it checks that only the affected line changes and that the file's own line ends and
 * unknown bytes stay. Refused writes must raise EIniFileException and leave the file as it was,
 * and texts that would break the line structure are rejected. Files must also be rewritten in
 * place when their folder refuses new files, written through symlinks, and keep their mode.
 */
#include "common/inifile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "../platform/scratch_folder.h"
#include "platform/codepage.h"

namespace brastovel::common {
namespace {

using platform::operator""_cp1251;
using testing::ReadFile;
using testing::ScratchFolder;

class IniFileTest : public ::testing::Test {
protected:
    // Each call rewrites the one scratch Brastovel.ini, so every table case starts from fresh
    // content.
    IniFile WithContent(std::string_view content) {
        m_scratch.Write("Brastovel.ini", content);
        return IniFile(FileName());
    }
    std::string FileName() const { return m_scratch.Path("Brastovel.ini"); }
    std::string Content() const { return ReadFile(m_scratch.Native() / "Brastovel.ini"); }

    ScratchFolder m_scratch;
};

// Blanks around section names, keys and values are trimmed, while inner blanks stay. One pair of
// matching quotes around a value is removed, so "a"b" gives a"b, while mixed quotes or a lone
// quote stay as they are.
TEST_F(IniFileTest, ReadingFollowsPrivateProfileRules) {
    struct Case {
        std::string_view content;
        std::string_view section;
        std::string_view key;
        std::string_view expected;
    };
    // '<default>' marks a key that is not found. This happens for a comment, a key before any
    // section, a line without '=', a key under a broken section line, or a key in the second of
    // two sections with the same name, since only the first is searched.
    const Case cases[] = {
        {"[a]\r\nk=crlf\r\n", "a", "k", "crlf"},
        {"[a]\nk=lf\n", "a", "k", "lf"},
        {"[a]\rk=cr\r", "a", "k", "cr"},
        {"[a]\r\nk=last line without end", "a", "k", "last line without end"},
        {"[Common]\r\nTimeOut=5\r\n", "COMMON", "timeout", "5"},
        {"  [  a b  ]  \r\n \t key one \t=\t value  with  blanks \t\r\n", "a b", "key one",
         "value  with  blanks"},
        {"[a]\r\nk=\"quoted value \"\r\n", "a", "k", "quoted value "},
        {"[a]\r\nk='single'\r\n", "a", "k", "single"},
        {"[a]\r\nk=\"mixed'\r\n", "a", "k", "\"mixed'"},
        {"[a]\r\nk=\"a\"b\"\r\n", "a", "k", "a\"b"},
        {"[a]\r\nk=\"\r\n", "a", "k", "\""},
        {"[a]\r\nk=\"\"\r\n", "a", "k", ""},
        {"[a]\r\nk=\r\n", "a", "k", ""},
        {"[a]\r\nk=a=b;c\r\n", "a", "k", "a=b;c"},
        {"[a]\r\n;k=comment\r\nk=value\r\n", "a", "k", "value"},
        {"[a]\r\n  ; k=comment\r\n", "a", "k", "<default>"},
        {"[a]\r\nk=first\r\nK=second\r\n", "a", "k", "first"},
        {"[a]\r\nx=1\r\n[A]\r\nk=in duplicate\r\n", "a", "k", "<default>"},
        {"k=before any section\r\n[a]\r\n", "a", "k", "<default>"},
        {"[a]\r\nk\r\n", "a", "k", "<default>"},
        {"[a\r\nk=broken section line\r\n", "a", "k", "<default>"},
        {"[a] trailing text\r\nk=v\r\n", "a", "k", "v"},
        {"[b]\r\nk=other section\r\n", "a", "k", "<default>"},
        {"", "a", "k", "<default>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WithContent(c.content).ReadString(c.section, c.key, "<default>"), c.expected) << c.content;
}

TEST_F(IniFileTest, CyrillicNamesIgnoreCase) {
    const IniFile ini = WithContent("[Раздел]\r\nКлюч=Значение\r\n"_cp1251);
    EXPECT_EQ(ini.ReadString("раздел"_cp1251, "КЛЮЧ"_cp1251, ""), "Значение"_cp1251);
}

TEST_F(IniFileTest, ValuesAreReadUpTo2047Bytes) {
    const std::string value(3000, 'v');
    // Both values come back as 2047 bytes: the 3000-byte one loses its last 953 bytes, and the
    // exact one is read whole.
    const IniFile ini = WithContent("[a]\r\nk=" + value + "\r\nexact=" + value.substr(0, 2047) + "\r\n");
    EXPECT_EQ(ini.ReadString("a", "k", ""), value.substr(0, 2047));
    EXPECT_EQ(ini.ReadString("a", "exact", ""), value.substr(0, 2047));
}

TEST_F(IniFileTest, MissingFileReadsDefaults) {
    const IniFile ini(m_scratch.Path("missing.ini"));
    EXPECT_EQ(ini.ReadString("a", "k", "d"), "d");
    EXPECT_EQ(ini.ReadInteger("a", "k", 7), 7);
    EXPECT_TRUE(ini.ReadBool("a", "k", true));
    EXPECT_FALSE(ini.SectionExists("a"));
}

TEST_F(IniFileTest, IntegersAndFlags) {
    struct Case {
        std::string_view text;
        int expected;  // 99 is the default
    };
    // Hexadecimal may start with 0x, $ or a bare x. Decimal must fit the signed 32-bit range, so
    // 2147483648 gives the default. Hexadecimal is taken as a 32-bit pattern, so $FFFFFFFF is -1,
    // while $100000000, trailing text or an empty number gives the default.
    const Case cases[] = {
        {"21", 21},
        {"0x15", 21},
        {"0X15", 21},
        {"$15", 21},
        {"x15", 21},
        {"X15", 21},
        {"-5", -5},
        {"+5", 5},
        {"0", 0},
        {"-0x10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"$FFFFFFFF", -1},
        {"2147483648", 99},
        {"-2147483649", 99},
        {"$100000000", 99},
        {"1a", 99},
        {"", 99},
        {"0x", 99},
        {"$", 99},
        {"-", 99},
        {"1 2", 99},
        {"abc", 99},
        {"12.5", 99},
        {"0x1G", 99},
        {"99999999999999999999", 99},
    };
    for (const Case& c : cases) {
        const IniFile ini = WithContent("[a]\r\nk=" + std::string(c.text) + "\r\n");
        EXPECT_EQ(ini.ReadInteger("a", "k", 99), c.expected) << c.text;
    }
    // A leading blank is accepted and a trailing one is not, so ' 5' parses while '5 ' gives
    // nothing.
    EXPECT_EQ(ParseProfileInteger(" 5"), 5);
    EXPECT_EQ(ParseProfileInteger("5 "), std::nullopt);

    const IniFile ini = WithContent("[a]\r\nzero=0\r\none=1\r\ntwo=2\r\nword=yes\r\n");
    EXPECT_FALSE(ini.ReadBool("a", "zero", true));
    EXPECT_TRUE(ini.ReadBool("a", "one", false));
    EXPECT_TRUE(ini.ReadBool("a", "two", false));
    // A flag is true for any integer other than zero. A value that is not an integer gives the
    // default, so 'yes' reads as whichever default is passed.
    EXPECT_FALSE(ini.ReadBool("a", "word", false));
    EXPECT_TRUE(ini.ReadBool("a", "word", true));
    EXPECT_TRUE(ini.ReadBool("a", "missing", true));
}

TEST_F(IniFileTest, WritesEditOnlyTheAffectedLine) {
    using Operation = std::function<void(IniFile&)>;
    struct Case {
        std::string_view name;
        std::string_view before;
        Operation operation;
        std::string_view after;
    };
    const auto write = [](std::string_view section, std::string_view key,
                          std::string_view value) -> Operation {
        return [=](IniFile& ini) { ini.WriteString(section, key, value); };
    };
    // A replaced line is rewritten as key=value, keeping the file's key spelling and dropping the
    // blanks. A new key goes after the last key line of its section, before blank and comment
    // lines, or right after the header when the section has no keys.
    const Case cases[] = {
        {"replace keeps spelling and neighbours", "; head\r\n[Sec]\r\n  Key = old \r\nnext=1\r\n\r\n",
         write("sec", "KEY", "new"), "; head\r\n[Sec]\r\nKey=new\r\nnext=1\r\n\r\n"},
        {"new key after the last key line", "[a]\r\nx=1\r\n\r\n;comment\r\n[b]\r\ny=2\r\n",
         write("A", "z", "3"), "[a]\r\nx=1\r\nz=3\r\n\r\n;comment\r\n[b]\r\ny=2\r\n"},
        {"new key in a section without keys", "[a]\r\n;c\r\n[b]\r\n", write("a", "k", "v"),
         "[a]\r\nk=v\r\n;c\r\n[b]\r\n"},
        {"new key after a last line without end", "[a]\r\nx=1", write("a", "y", "2"), "[a]\r\nx=1\r\ny=2"},
        {"new section at the end", "[a]\r\nx=1\r\n", write("b", "k", "v"), "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"},
        {"new section after a missing line end", "[a]\r\nx=1", write("b", "k", "v"),
         "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"},
        {"new section in an empty file", "", write("b", "k", "v"), "[b]\r\nk=v\r\n"},
        {"line ends of the file stay", "[a]\nx=1\ny=2\n", write("a", "x", "9"), "[a]\nx=9\ny=2\n"},
        {"CR line ends stay", "[a]\rx=1\r", write("a", "x", "9"), "[a]\rx=9\r"},
        {"first duplicate key is written", "[a]\r\nx=1\r\nx=2\r\n", write("a", "x", "3"),
         "[a]\r\nx=3\r\nx=2\r\n"},
        {"first duplicate section is written", "[a]\r\nx=1\r\n[a]\r\ny=2\r\n", write("a", "y", "3"),
         "[a]\r\nx=1\r\ny=3\r\n[a]\r\ny=2\r\n"},
        {"unknown lines and bytes stay", "junk\x01\xFF\r\n[a]\r\nno equals\r\nx=1\r\n", write("a", "x", "2"),
         "junk\x01\xFF\r\n[a]\r\nno equals\r\nx=2\r\n"},
        {"integer", "[a]\r\n", [](IniFile& ini) { ini.WriteInteger("a", "n", -42); }, "[a]\r\nn=-42\r\n"},
        {"flags", "",
         [](IniFile& ini) {
             ini.WriteBool("a", "t", true);
             ini.WriteBool("a", "f", false);
         },
         "[a]\r\nt=1\r\nf=0\r\n"},
        {"delete key", "[a]\r\nx=1\r\ny=2\r\n", [](IniFile& ini) { ini.DeleteKey("A", "X"); },
         "[a]\r\ny=2\r\n"},
        {"delete missing key", "[a]\r\nx=1\r\n", [](IniFile& ini) { ini.DeleteKey("a", "z"); },
         "[a]\r\nx=1\r\n"},
        {"erase section", "[a]\r\nx=1\r\n;c\r\n[b]\r\ny=2\r\n", [](IniFile& ini) { ini.EraseSection("A"); },
         "[b]\r\ny=2\r\n"},
        {"erase last section", "[a]\r\nx=1\r\n[b]\r\ny=2", [](IniFile& ini) { ini.EraseSection("b"); },
         "[a]\r\nx=1\r\n"},
        {"erase missing section", "[a]\r\n", [](IniFile& ini) { ini.EraseSection("b"); }, "[a]\r\n"},
    };
    // A new key after a last line without an end is joined with CRLF and itself stays without an
    // end, whereas a new section appended there ends every line with CRLF. Erasing a section
    // removes its header and every line up to the next section, comments included.
    for (const Case& c : cases) {
        IniFile ini = WithContent(c.before);
        c.operation(ini);
        EXPECT_EQ(Content(), c.after) << c.name;
    }
}

TEST_F(IniFileTest, MissingFileIsCreatedByTheFirstWriteOnly) {
    IniFile ini(FileName());
    // Deleting from a missing file has nothing to write, so no file appears; the first real write
    // creates it with CRLF line ends.
    ini.DeleteKey("a", "k");
    ini.EraseSection("a");
    EXPECT_FALSE(std::filesystem::exists(m_scratch.Native() / "Brastovel.ini"));
    ini.WriteString("common", "Proxy", "proxy.example");
    EXPECT_EQ(Content(), "[common]\r\nProxy=proxy.example\r\n");
    EXPECT_EQ(ini.ReadString("Common", "proxy", ""), "proxy.example");
}

TEST_F(IniFileTest, RefusedWritesRaiseAndChangeNothing) {
    IniFile readOnly = WithContent("[a]\r\nx=1\r\n");
    ::chmod(FileName().c_str(), 0444);
    // Each refused write must raise with the file name and leave the content unchanged. A delete
    // that finds nothing has nothing to write, so it raises nothing even on the read-only file.
    const std::function<void()> writes[] = {
        [&] { readOnly.WriteString("a", "x", "2"); },
        [&] { readOnly.DeleteKey("a", "x"); },
        [&] { readOnly.EraseSection("a"); },
    };
    for (const auto& write : writes) {
        try {
            write();
            ADD_FAILURE() << "no error";
        } catch (const EIniFileException& error) {
            EXPECT_EQ(std::string(error.what()), "Unable to write to " + FileName());
        }
    }
    EXPECT_EQ(Content(), "[a]\r\nx=1\r\n");
    EXPECT_NO_THROW(readOnly.DeleteKey("a", "missing")) << "nothing to write";

    IniFile inMissingFolder(m_scratch.Path("missing/Brastovel.ini"));
    // A file in a folder that does not exist cannot be created, so the first write raises.
    EXPECT_THROW(inMissingFolder.WriteString("a", "x", "1"), EIniFileException);
}

TEST_F(IniFileTest, TextsThatWouldBreakTheLineStructureAreRefused) {
    IniFile ini = WithContent("[a]\r\nx=1\r\n");
    // A CR or LF would start a new line such as a section header, and a zero byte would end the
    // text. A '=' in a key would split it, and ']' would close a section name early, so all of
    // these are refused before the file is touched.
    EXPECT_THROW(ini.WriteString("a", "x", "1\r\n[evil]"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("a", "x", std::string("nul\0byte", 8)), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("a", "k=v", "1"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("a", "", "1"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("a]", "k", "1"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("a\nb", "k", "1"), std::invalid_argument);
    EXPECT_EQ(Content(), "[a]\r\nx=1\r\n");
}

TEST_F(IniFileTest, WritableFileInAFolderThatRefusesNewFilesIsRewrittenInPlace) {
    if (::geteuid() == 0) GTEST_SKIP() << "folder permissions do not bind a privileged user";
    IniFile ini = WithContent("[a]\r\nx=1\r\n");
    ::chmod(FileName().c_str(), 0666);
    ::chmod(m_scratch.Native().c_str(), 0555);
    // The folder is read-only, so no temporary file can be made beside the ini file. The write
    // must still succeed by rewriting the writable file itself.
    ini.WriteString("a", "x", "2");
    ::chmod(m_scratch.Native().c_str(), 0755);
    EXPECT_EQ(Content(), "[a]\r\nx=2\r\n");
}

TEST_F(IniFileTest, WritesKeepFileAttributesAndLeaveNoTemporaryFile) {
    IniFile ini = WithContent("[a]\r\nx=1\r\n");
    ::chmod(FileName().c_str(), 0640);
    std::filesystem::create_symlink(m_scratch.Native() / "Brastovel.ini", m_scratch.Native() / "link.ini");
    IniFile throughLink(m_scratch.Path("link.ini"));
    // Writing through the link must leave the link in place and change the file it points to.
    throughLink.WriteString("a", "x", "2");
    EXPECT_TRUE(std::filesystem::is_symlink(m_scratch.Native() / "link.ini"));
    EXPECT_EQ(Content(), "[a]\r\nx=2\r\n");
    struct stat info {};
    ::stat(FileName().c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // Only Brastovel.ini and link.ini may remain, so no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_scratch.Native()), {}), 2)
        << "no temporary left";
}

}  // namespace
}  // namespace brastovel::common
