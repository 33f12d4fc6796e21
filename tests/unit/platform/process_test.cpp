/*
 * Checks Process and StartDetached by running real programs: exit codes, signals, failed starts,
 * argument passing, what the child inherits, and reaping. Process::Start gives an empty optional
 * when the program cannot be started, and Wait gives the exit code. Recorder scripts from
 * child_helpers write their arguments, one per line, to a .args file that the test reads back.
 */
#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_helpers.h"
#include "platform/codepage.h"

namespace brastovel::platform {
namespace {

using testing::AwaitFile;
using testing::ReadFile;
using testing::ScratchFolder;

int RunShell(const std::string& script) {
    std::optional<Process> process = Process::Start("/bin/sh", {"sh", "-c", script});
    // Gives -1 when the shell could not be started.
    return process ? process->Wait() : -1;
}

TEST(Process, ExitCodesAndSignals) {
    std::optional<Process> process = Process::Start("/bin/sh", {"sh", "-c", "exit 7"});
    ASSERT_TRUE(process);
    EXPECT_GT(process->Pid(), 0);
    EXPECT_EQ(process->Wait(), 7);
    EXPECT_EQ(process->Wait(), 7) << "a second wait gives the same";
    // A child killed by a signal reports 128 plus the signal number, as shells do, so SIGKILL (9)
    // gives 137.
    EXPECT_EQ(RunShell("kill -9 $$"), 128 + SIGKILL);
}

TEST(Process, ProgramsThatCannotStartAreKnownAtOnce) {
    ScratchFolder scratch;
    scratch.Write("plain", "data", 0644);
    scratch.Write("broken", "#!/no/such/interpreter\n", 0755);
    // A missing file, a file without execute permission, a script whose interpreter is missing,
    // and a folder are all rejected by Start itself.
    EXPECT_FALSE(Process::Start(scratch.Path("missing"), {"missing"}));
    EXPECT_FALSE(Process::Start(scratch.Path("plain"), {"plain"}));
    EXPECT_FALSE(Process::Start(scratch.Path("broken"), {"broken"}));
    EXPECT_FALSE(Process::Start(scratch.Folder(), {"folder"}));
}

TEST(Process, ArgumentsArriveExactlyInUtf8) {
    ScratchFolder scratch;
    const auto recorder = testing::WriteRecorder(scratch, "rec");
    const std::string cyrillic(("Привет мир"_cp1251));
    std::optional<Process> process =
        Process::Start(recorder.string(), {"rec", "a b", "", "; rm -rf ~", "$HOME", cyrillic});
    ASSERT_TRUE(process);
    EXPECT_EQ(process->Wait(), 0);
    EXPECT_EQ(ReadFile(scratch.Native() / "rec.args"), "a b\n\n; rm -rf ~\n$HOME\nПривет мир\n");
}

TEST(Process, ChildGetsNoExtraDescriptorAndDefaultSignals) {
    ScratchFolder scratch;
    // The duplicate of stderr lacks close-on-exec, so it would stay open in the child unless Start
    // closes it.
    const int leaked = ::dup(STDERR_FILENO);  // not close-on-exec
    ASSERT_GE(leaked, 3);
    struct sigaction ignore {
    }, previous{};
    // An ignored signal stays ignored across exec, so a SigIgn mask of all zeros shows that Start
    // resets SIGPIPE for the child.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    const std::string out = scratch.Path("out");
    // $$ is the shell's own pid. grep reads /proc/self/status of its own process, which inherits
    // the shell's signal settings.
    const int status = RunShell("if [ -e /proc/$$/fd/" + std::to_string(leaked) +
                                " ]; then echo open; else echo closed; fi > '" + out +
                                "'; grep SigIgn /proc/self/status >> '" + out + "'");
    ::sigaction(SIGPIPE, &previous, nullptr);
    ::close(leaked);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(scratch.Native() / "out"), "closed\nSigIgn:\t0000000000000000\n");
}

TEST(Process, DestructorReapsTheChild) {
    pid_t pid;
    {
        std::optional<Process> process = Process::Start("/bin/sh", {"sh", "-c", "exit 0"});
        ASSERT_TRUE(process);
        pid = process->Pid();
    }
    // kill with signal 0 still succeeds on a zombie, so failure shows that the destructor waited
    // for the child.
    EXPECT_EQ(::kill(pid, 0), -1) << "no zombie is left";
}

TEST(Process, DetachedProgramBelongsToInit) {
    ScratchFolder scratch;
    const auto recorder = testing::WriteRecorder(scratch, "rec");
    ASSERT_TRUE(StartDetached(recorder.string(), {"rec", "x y"}));
    const std::optional<std::string> args = AwaitFile(scratch.Native() / "rec.args");
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, "x y\n");
    // The recorder also writes its parent pid to rec.ppid, and that pid must not be this test
    // process.
    EXPECT_NE(std::stol(ReadFile(scratch.Native() / "rec.ppid")), static_cast<long>(::getpid()));
    // A missing program makes StartDetached return false.
    EXPECT_FALSE(StartDetached(scratch.Path("missing"), {"missing"}));
}

}  // namespace
}  // namespace brastovel::platform
