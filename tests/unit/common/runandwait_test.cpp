/*
 * Tests RunAndWait, which takes a command line, starts the program it names, waits for it, and
 * reports whether the program could be started. The fixture puts a recorder program inside a
 * folder whose name holds a blank, then reads back the arguments the recorder saved to run.args.
 * The tests check how the line is split into program and arguments, and that shell syntax is never
 * interpreted. They also check that the exit code is ignored while the wait is not, and which
 * lines fail to start.
 */
#include "common/runandwait.h"

#include <gtest/gtest.h>

#include "../platform/child_helpers.h"

namespace brastovel::common {
namespace {

using testing::ReadFile;
using testing::ScratchFolder;

class RunAndWaitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The blank in this folder name makes an unquoted program path split in more than one way.
        std::filesystem::create_directory(m_scratch.Native() / "my tools");
        testing::WriteRecorderAt(m_scratch.Native() / "my tools/run", m_scratch.Native() / "run");
    }
    std::string Recorded() const { return ReadFile(m_scratch.Native() / "run.args"); }

    ScratchFolder m_scratch;
};

TEST_F(RunAndWaitTest, ProgramWordAndArguments) {
    struct Case {
        std::string line;
        std::string arguments;  // as recorded, one per line
    };
    const std::string program = m_scratch.Path("my tools/run");
    // The rows cover quoted and unquoted program paths containing a blank, an empty trailing
    // argument, and shell syntax that must arrive as plain words split at blanks.
    const Case cases[] = {
        {"\"" + program + "\" \"a b\" c", "a b\nc\n"},
        {program + " \"a b\" c", "a b\nc\n"},  // quotes of a whole value are gone: prefixes are tried
        {program + " ", ""},                   // an empty FileMask leaves a trailing blank
        {program + " ; rm -rf ~", ";\nrm\n-rf\n~\n"},
        {program + " $(touch pwned) `id` > out", "$(touch\npwned)\n`id`\n>\nout\n"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(m_scratch.Native() / "run.args");
        EXPECT_TRUE(RunAndWait(c.line)) << c.line;
        EXPECT_EQ(Recorded(), c.arguments) << c.line;  // there at once: the run was waited for
    }
    // A shell redirect or command substitution would have created these files; "pwned" is looked
    // for in the working directory, where touch would have put it.
    EXPECT_FALSE(std::filesystem::exists(m_scratch.Native() / "out"));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(RunAndWaitTest, ExitCodeDoesNotMatterButTheWaitDoes) {
    // The script pauses, writes its marker next to itself and exits with 3; a true result plus the
    // marker present right after the call show both points.
    m_scratch.Write("slow", "#!/bin/sh\nsleep 0.3\necho done > \"$0.out\"\nexit 3\n", 0755);
    EXPECT_TRUE(RunAndWait(m_scratch.Path("slow")));
    EXPECT_EQ(ReadFile(m_scratch.Native() / "slow.out"), "done\n");
}

TEST_F(RunAndWaitTest, ProgramsThatCannotStartGiveFalse) {
    m_scratch.Write("plain", "data", 0644);
    const std::string lines[] = {
        m_scratch.Path("missing") + " a",
        "\"" + m_scratch.Path("my tools") + "\" run",
        m_scratch.Path("plain"),
        "no-such-program-brastovel",
        "",
    };
    for (const std::string& line : lines) EXPECT_FALSE(RunAndWait(line)) << line;
}

}  // namespace
}  // namespace brastovel::common
