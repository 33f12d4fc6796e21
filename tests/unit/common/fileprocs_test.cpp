/*
 * Checks the file helpers: whole-name wildcard matching, deleting the regular files a mask selects
 * in one folder, and replacing a file with a copy of another, with errors that name the file
 * involved.
 */
#include "common/fileprocs.h"

#include <gtest/gtest.h>

#include "../platform/scratch_folder.h"

namespace brastovel::common {
namespace {

using testing::ReadFile;
using testing::ScratchFolder;

TEST(Wildcard, WholeNameMatch) {
    struct Case {
        std::string_view mask;
        std::string_view name;
        bool matches;
    };
    // Matching ignores case and spans the whole name. Both '*.*' and 'report.*' also match names
    // without a dot, '?' takes exactly one character, and brackets are plain characters rather
    // than a set.
    const Case cases[] = {
        {"*.*", "a.txt", true},
        {"*.*", "noext", true},
        {"*", "anything", true},
        {"*.txt", "a.TXT", true},
        {"*.txt", "a.txt.bak", false},
        {"*.txt", "txt", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"A*Z", "abcz", true},
        {"*a*b*", "xxaybzz", true},
        {"*a*b*", "xxbya", false},
        {"report.*", "report", true},
        {"", "", true},
        {"", "a", false},
        {"[ab]", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesWildcard(c.mask, c.name), c.matches) << c.mask << " " << c.name;
}

TEST(DeleteFilesByMask, DeletesMatchingRegularFilesOnly) {
    ScratchFolder scratch;
    for (const char* name : {"a.txt", "B.TXT", "c.dat", "noext", ".hidden.txt"}) scratch.Write(name, "x");
    std::filesystem::create_directory(scratch.Native() / "dir.txt");
    DeleteFilesByMask(scratch.Path("*.txt"));
    EXPECT_FALSE(std::filesystem::exists(scratch.Native() / "a.txt"));
    EXPECT_FALSE(std::filesystem::exists(scratch.Native() / "B.TXT"));
    EXPECT_TRUE(std::filesystem::exists(scratch.Native() / "c.dat"));
    // Names starting with a dot are kept even when they fit the mask. The directory dir.txt is
    // kept because only regular files are deleted.
    EXPECT_TRUE(std::filesystem::exists(scratch.Native() / ".hidden.txt"));
    EXPECT_TRUE(std::filesystem::exists(scratch.Native() / "dir.txt"));

    DeleteFilesByMask(scratch.Path("*.*"));
    EXPECT_FALSE(std::filesystem::exists(scratch.Native() / "c.dat"));
    EXPECT_FALSE(std::filesystem::exists(scratch.Native() / "noext"));
    EXPECT_TRUE(std::filesystem::exists(scratch.Native() / ".hidden.txt"));
    EXPECT_TRUE(std::filesystem::exists(scratch.Native() / "dir.txt"));

    // A mask in a folder that does not exist deletes nothing and raises nothing.
    EXPECT_NO_THROW(DeleteFilesByMask(scratch.Path("missing/*.*")));
}

TEST(CopyFileReplacing, ReplacesTheDestination) {
    ScratchFolder scratch;
    // An embedded zero byte and a source shorter than the target check that the copy is binary and
    // that the old, longer content is cut off.
    scratch.Write("source.bin", std::string("new\0content", 11));
    scratch.Write("target.bin", "old and longer content");
    CopyFileReplacing(scratch.Path("source.bin"), scratch.Path("target.bin"));
    EXPECT_EQ(ReadFile(scratch.Native() / "target.bin"), std::string("new\0content", 11));
    EXPECT_EQ(ReadFile(scratch.Native() / "source.bin"), std::string("new\0content", 11));
    // Copying a file onto itself must keep its content rather than emptying it.
    CopyFileReplacing(scratch.Path("source.bin"), scratch.Path("source.bin"));
    EXPECT_EQ(ReadFile(scratch.Native() / "source.bin"), std::string("new\0content", 11)) << "same file";
}

TEST(CopyFileReplacing, FailuresNameTheFile) {
    ScratchFolder scratch;
    scratch.Write("source", "data");
    // Every write to /dev/full fails, so through this link the open succeeds and the write step is
    // what fails.
    std::filesystem::create_symlink("/dev/full", scratch.Native() / "full");  // a disk that is always full
    struct Case {
        std::string source;
        std::string destination;
        std::string message;
    };
    const Case cases[] = {
        {scratch.Path("missing"), scratch.Path("target"), "Cannot open file " + scratch.Path("missing")},
        {scratch.Path("source"), scratch.Path("no/target"),
         "Cannot create file " + scratch.Path("no/target")},
        {scratch.Path("source"), scratch.Path("full"), "Cannot write file " + scratch.Path("full")},
    };
    for (const Case& c : cases) {
        try {
            CopyFileReplacing(c.source, c.destination);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const EFileError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // After the failures the source is unchanged, and the failed copy from a missing source
    // created no target.
    EXPECT_EQ(ReadFile(scratch.Native() / "source"), "data");
    EXPECT_FALSE(std::filesystem::exists(scratch.Native() / "target"));
}

}  // namespace
}  // namespace brastovel::common
