/*
 * Tests command-line handling. SplitArguments turns text into words by quote and backslash rules,
 * and FindExecutable accepts only existing executable files, given either as a path or as a bare
 * name such as sh that resolves to a full path. ResolveCommandLine picks the program word of a
 * quoted or unquoted line and splits the rest into arguments. A scratch folder whose subfolder
 * name holds a space drives the cases where the program path itself contains spaces.
 */
#include "platform/commandline.h"

#include <gtest/gtest.h>

#include "scratch_folder.h"

namespace brastovel::platform {
namespace {

using testing::ScratchFolder;

using Words = std::vector<std::string>;

TEST(SplitArguments, WindowsRules) {
    struct Case {
        std::string_view text;
        Words words;
    };
    // Backslashes count only before a quote. For example, two backslashes then a quote give one
    // backslash, and the quote opens a quoted part, so the rest stays one word. Three backslashes
    // then a quote give one backslash and a literal quote.
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  a   b  ", {"a", "b"}},
        {R"("a b" c)", {"a b", "c"}},
        {R"(x"a b"y)", {"xa by"}},
        {R"("")", {""}},
        {R"(a "" b)", {"a", "", "b"}},
        {R"("a ""quoted"" word")", {R"(a "quoted" word)"}},
        {R"(a\"b)", {R"(a"b)"}},
        {R"(a\\"b c")", {R"(a\b c)"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"(C:\dir\file)", {R"(C:\dir\file)"}},
        {R"("unterminated quote)", {"unterminated quote"}},
        {"; rm -rf ~ | $HOME *", {";", "rm", "-rf", "~", "|", "$HOME", "*"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitArguments(c.text), c.words) << c.text;
}

// Each test gets a fresh scratch folder. SetUp puts an executable script and a non-executable file
// inside "my tools" so that program paths with a space can be tried.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(m_scratch.Native() / "my tools");
        m_scratch.Write("my tools/run", "#!/bin/sh\n", 0755);
        m_scratch.Write("my tools/plain", "not a program", 0644);
    }
    std::string Path(std::string_view name) const { return m_scratch.Path(name); }

    ScratchFolder m_scratch;
};

TEST_F(CommandLine, FindExecutable) {
    EXPECT_EQ(FindExecutable(Path("my tools/run")), Path("my tools/run"));
    EXPECT_FALSE(FindExecutable(Path("my tools/plain"))) << "not executable";
    EXPECT_FALSE(FindExecutable(Path("my tools"))) << "a folder";
    EXPECT_FALSE(FindExecutable(Path("missing")));
    EXPECT_FALSE(FindExecutable(""));
    const std::optional<std::string> sh = FindExecutable("sh");
    ASSERT_TRUE(sh);
    EXPECT_TRUE(sh->ends_with("/sh"));
    EXPECT_FALSE(FindExecutable("no-such-program-brastovel"));
}

TEST_F(CommandLine, ProgramWordResolution) {
    struct Case {
        std::string line;
        std::string program;  // empty: nothing can be started
        Words arguments;
    };
    // An unquoted path with a space still resolves to the script. A quoted word that is not
    // executable, or that wraps the arguments inside its quotes, yields no command rather than a
    // shorter program.
    const Case cases[] = {
        {"\"" + Path("my tools/run") + "\" a \"b c\"", Path("my tools/run"), {"a", "b c"}},
        {"  \"" + Path("my tools/run") + "\"", Path("my tools/run"), {}},
        {Path("my tools/run") + " x y", Path("my tools/run"), {"x", "y"}},
        {Path("my tools/run") + " ", Path("my tools/run"), {}},
        {Path("my tools/run"), Path("my tools/run"), {}},
        {"sh -c \"echo a\"", "sh", {"-c", "echo a"}},
        {"sh ; rm -rf ~", "sh", {";", "rm", "-rf", "~"}},
        {"\"" + Path("my tools/plain") + "\" x", "", {}},
        {Path("my tools/plain") + " x", "", {}},
        {"\"" + Path("my tools") + "/run x\"", "", {}},
        {"no-such-program-brastovel a b", "", {}},
        {"", "", {}},
        {"   ", "", {}},
    };
    for (const Case& c : cases) {
        const std::optional<ProgramCommand> command = ResolveCommandLine(c.line);
        if (c.program.empty()) {
            EXPECT_FALSE(command) << c.line;
            continue;
        }
        ASSERT_TRUE(command) << c.line;
        EXPECT_EQ(command->program, c.program) << c.line;
        EXPECT_EQ(command->arguments, c.arguments) << c.line;
        // program keeps the word as written, for example sh, while executable only has to be
        // something FindExecutable accepts.
        EXPECT_TRUE(FindExecutable(command->executable)) << c.line;
    }
}

TEST_F(CommandLine, ShortestExecutablePrefixWins) {
    // As on the original platform, "<folder>/my" shadows "<folder>/my tools/run" once it exists.
    const std::string line = Path("my tools/run") + " x";
    // Creating "my" in the scratch root makes "<folder>/my" an executable prefix of the unquoted
    // line. It is chosen as the program, and the rest of the path, "tools/run", becomes the first
    // argument.
    m_scratch.Write("my", "#!/bin/sh\n", 0755);
    const std::optional<ProgramCommand> command = ResolveCommandLine(line);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->program, Path("my"));
    EXPECT_EQ(command->arguments, Words({"tools/run", "x"}));
}

}  // namespace
}  // namespace brastovel::platform
