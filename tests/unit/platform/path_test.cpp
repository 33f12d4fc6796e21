/*
 * Checks the conversion between Windows-1251 path text and native UTF-8 filesystem paths, plus the
 * two folder queries. NativePath turns text into a path, TextPath goes back, and PathHasTextForm
 * tells whether the way back loses nothing.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace brastovel::platform {
namespace {

TEST(Path, CyrillicNamesCrossTheBoundary) {
    const std::string text(("/tmp/Отчёт за май.txt"_cp1251));
    EXPECT_EQ(NativePath(text).native(), "/tmp/Отчёт за май.txt");
    EXPECT_EQ(TextPath(NativePath(text)), text);
    EXPECT_TRUE(PathHasTextForm(NativePath(text)));
}

TEST(Path, NamesWithoutWindows1251FormAreRecognised) {
    EXPECT_EQ(TextPath(std::filesystem::path("/tmp/日本.txt")), "/tmp/??.txt");
    EXPECT_FALSE(PathHasTextForm(std::filesystem::path("/tmp/日本.txt")));
    EXPECT_FALSE(PathHasTextForm(std::filesystem::path("/tmp/bad\xFF.txt")));
}

TEST(Path, CurrentDirectoryHasNoTrailingSlash) {
    const std::string current = CurrentDirectory();
    ASSERT_FALSE(current.empty());
    EXPECT_EQ(NativePath(current), std::filesystem::current_path());
    // The root is the only directory allowed to end in a slash.
    if (current != "/") {
        EXPECT_NE(current.back(), '/');
    }
}

TEST(Path, ProgramFolderHoldsTheRunningProgram) {
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // The folder must hold platform_tests, so this check passes only when run from that binary.
    EXPECT_TRUE(std::filesystem::exists(NativePath(folder + "platform_tests")));
}

}  // namespace
}  // namespace brastovel::platform
