/*
 * Checks OpenProgram and OpenDocument by putting recorder scripts on a PATH that holds only the
 * scratch folder, then waiting for the file of arguments each recorder writes. OpenProgram takes a
 * bare name and prefers a program beside the running binary over one on PATH. OpenDocument passes
 * the document to xdg-open as a single argument.
 */
#include "platform/shellopen.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "child_helpers.h"
#include "platform/path.h"

namespace brastovel::platform {
namespace {

using testing::AwaitFile;
using testing::ScopedEnv;
using testing::ScratchFolder;

TEST(ShellOpen, ProgramFromPath) {
    ScratchFolder scratch;
    testing::WriteRecorder(scratch, "brastovel-fake");
    ScopedEnv path("PATH", scratch.Native().string());
    ASSERT_TRUE(OpenProgram("brastovel-fake", {"about", "two words"}));
    EXPECT_EQ(AwaitFile(scratch.Native() / "brastovel-fake.args"), "about\ntwo words\n");
    // An unknown name fails, and so does a full path, because only bare names are looked up.
    EXPECT_FALSE(OpenProgram("brastovel-missing", {}));
    EXPECT_FALSE(OpenProgram(scratch.Path("brastovel-fake"), {})) << "a name, not a path";
}

TEST(ShellOpen, SiblingProgramComesFirst) {
    ScratchFolder scratch;
    // The pid in the name keeps parallel runs from clashing in the shared program folder.
    const std::string name = "brastovel-sibling-" + std::to_string(::getpid());
    const std::filesystem::path sibling = NativePath(ProgramFolder() + name);
    // The sibling records into the scratch folder; a program of the same name on PATH must not run.
    testing::WriteRecorder(scratch, name);
    // The sibling goes next to the test binary but records into scratch/sibling.args, which tells
    // its run apart from the PATH one.
    testing::WriteRecorderAt(sibling, scratch.Native() / "sibling");
    ScopedEnv path("PATH", scratch.Native().string());
    const bool opened = OpenProgram(name, {"x"});
    const std::optional<std::string> args = AwaitFile(scratch.Native() / "sibling.args");
    // Removed before the assertions, so a failing check does not leave it beside the binary.
    std::filesystem::remove(sibling);
    ASSERT_TRUE(opened);
    EXPECT_EQ(args, "x\n");
    EXPECT_FALSE(std::filesystem::exists(scratch.Native() / (name + ".args")));
}

TEST(ShellOpen, DocumentsGoThroughXdgOpenAsOneArgument) {
    ScratchFolder scratch;
    testing::WriteRecorder(scratch, "xdg-open");
    {
        ScopedEnv path("PATH", scratch.Native().string());
        ASSERT_TRUE(OpenDocument("Read Me.htm; rm -rf ~"));
        // Spaces and the semicolon reach xdg-open unchanged, as one argument.
        EXPECT_EQ(AwaitFile(scratch.Native() / "xdg-open.args"), "Read Me.htm; rm -rf ~\n");
    }
    // With PATH pointing at a missing folder no xdg-open can be found, and OpenDocument returns
    // false.
    ScopedEnv emptyPath("PATH", scratch.Path("missing"));
    EXPECT_FALSE(OpenDocument("ReadMe.htm"));
}

}  // namespace
}  // namespace brastovel::platform
