/*
 * Checks HangUpDialUp against real child processes. Sleepers run under the name pppd or sleep, pid
 * files in a scratch run folder name them, and the test watches which children end. EndsWithin
 * polls without reaping, so Process::Wait can still collect each exit status afterwards.
 */
#include "common/dialup.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../platform/scratch_folder.h"
#include "platform/process.h"

namespace brastovel::common {
namespace {

using testing::ScratchFolder;

// A child that sleeps under the given program name (the name the kernel reports for it).
platform::Process StartSleeper(const ScratchFolder& scratch, const std::string& name) {
    // A symlink named after the program makes the started process carry that name. It is made once
    // per folder, so the two pppd sleepers share one link.
    const auto link = scratch.Native() / name;
    if (!std::filesystem::exists(link)) std::filesystem::create_symlink("/bin/sleep", link);
    std::optional<platform::Process> process = platform::Process::Start(link.string(), {name, "30"});
    if (!process) throw std::runtime_error("cannot start " + name);
    return std::move(*process);
}

// True once the child has ended (without reaping it), within a deadline.
bool EndsWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the child unreaped; reaping it here would leave nothing for link0.Wait()
        // to report.
        if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(HangUpDialUp, TerminatesEveryPppdNamedByAPidFile) {
    ScratchFolder scratch;
    std::filesystem::create_directory(scratch.Native() / "run");
    platform::Process link0 = StartSleeper(scratch, "pppd");
    platform::Process link1 = StartSleeper(scratch, "pppd");
    platform::Process stranger = StartSleeper(scratch, "sleep");
    scratch.Write("run/ppp0.pid", std::to_string(link0.Pid()) + "\nppp0\n");
    scratch.Write("run/ppp1.pid", std::to_string(link1.Pid()));
    // ppp2.pid and other.pid name a living process that is not called pppd, and ppp3.pid holds no
    // number. None of these may be signalled, and none may stop the real pppd entries from being
    // handled.
    scratch.Write("run/ppp2.pid", std::to_string(stranger.Pid()) + "\n");  // stale number, reused
    scratch.Write("run/other.pid", std::to_string(stranger.Pid()) + "\n");
    scratch.Write("run/ppp3.pid", "garbage\n");

    HangUpDialUp(scratch.Path("run"));

    EXPECT_TRUE(EndsWithin(link0.Pid(), std::chrono::seconds(10)));
    EXPECT_TRUE(EndsWithin(link1.Pid(), std::chrono::seconds(10)));
    // Both pppd sleepers must have ended by SIGTERM, reported as 128 plus the signal number.
    EXPECT_EQ(link0.Wait(), 128 + SIGTERM);
    EXPECT_EQ(link1.Wait(), 128 + SIGTERM);
    EXPECT_FALSE(EndsWithin(stranger.Pid(), std::chrono::milliseconds(200)))
        << "no unrelated process is signalled";
    ::kill(stranger.Pid(), SIGKILL);
}

TEST(HangUpDialUp, NothingToDoIsNoError) {
    ScratchFolder scratch;
    EXPECT_NO_THROW(HangUpDialUp(scratch.Folder()));
    EXPECT_NO_THROW(HangUpDialUp(scratch.Path("missing")));
    // The default pid folder may be either of two locations, each with a trailing slash.
    const std::string folder = DefaultPppPidFolder();
    EXPECT_TRUE(folder == "/run/" || folder == "/var/run/");
}

}  // namespace
}  // namespace brastovel::common
