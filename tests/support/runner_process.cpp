/*
 * Launches the brastovel binary as a child process for end-to-end tests. Its working, temporary
 * and runtime folders lie inside a test folder, and its standard output goes to a pipe or a
 * pseudo-terminal. RunToEnd links the steps: it starts a RunnerProcess on the channel's output
 * end, closes the parent's copy, and reads the reader end until end of file or the deadline. It
 * then collects the exit status. WaitFor polls waitpid with WNOHANG, so every wait, including
 * Stop's, is bounded.
 */
#include "support/runner_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <thread>

extern char** environ;

namespace brastovel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The caller's environment with TMPDIR and XDG_RUNTIME_DIR inside dir.
std::vector<std::string> EnvironmentIn(const fs::path& dir) {
    // TMPDIR gets a trailing slash; the loop below drops the caller's own TMPDIR and
    // XDG_RUNTIME_DIR, so the child sees only these.
    std::vector<std::string> env{"TMPDIR=" + (dir / "tmp").string() + "/",
                                 "XDG_RUNTIME_DIR=" + (dir / "run").string()};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (!entry.starts_with("TMPDIR=") && !entry.starts_with("XDG_RUNTIME_DIR=")) env.emplace_back(entry);
    }
    return env;
}

}  // namespace

// The pointers point into texts, so texts must stay alive and unresized while they are used; a
// final null ends the array as exec expects.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::optional<int> WaitFor(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

void Stop(pid_t pid) {
    if (pid <= 0 || ::kill(pid, SIGTERM) != 0) return;
    // Allows 5 s to end after SIGTERM, then kills and reaps the process.
    if (!WaitFor(pid, Clock::now() + 5s)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

std::string ReadAll(int fd, Clock::time_point deadline) {
    std::string text;
    while (Clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        // Polls in 100 ms slices, so the deadline is checked again even when no data arrives.
        if (::poll(&ready, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // End of file ends the read, and so does an error such as EIO, which a terminal master may
        // report once the slave side is closed.
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

OutputChannel PipeChannel() {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
    // The first member is the write end, given to the child; the second is the read end, kept by
    // the test.
    return {platform::UniqueFd(pipe[1]), platform::UniqueFd(pipe[0])};
}

OutputChannel TerminalChannel() {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    // The slave is the child's output and the master is the test's reader; both are close-on-exec,
    // so only the dup2 copy on fd 1 reaches the child.
    return {platform::UniqueFd(slave), platform::UniqueFd(master)};
}

RunnerProcess::RunnerProcess(const fs::path& dir, const std::vector<std::string>& arguments, int output) {
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "run");
    const char* bin = std::getenv("BRASTOVEL_BIN");
    if (bin == nullptr) {
        ADD_FAILURE() << "BRASTOVEL_BIN is not set: run through ctest";
        return;
    }
    const std::string program = (fs::path(bin) / "brastovel").string();
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = EnvironmentIn(dir);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child starts in dir, so the relative paths it writes land inside the test folder.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    const auto argv = Pointers(args);
    const auto envp = Pointers(env);
    // argv and envp point into args and env, which live until after the spawn.
    const int error = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        m_pid = -1;
        ADD_FAILURE() << "cannot start " << program;
    }
}

RunnerProcess::~RunnerProcess() {
    // A process that was never waited for to its end is killed and reaped, so a failed test leaves
    // no child behind.
    if (Started() && !m_status) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

int RunnerProcess::Wait(Clock::time_point deadline) {
    // The status is cached once a wait succeeds; after a timeout m_status stays empty, and -1 is
    // returned.
    if (Started() && !m_status) m_status = WaitFor(m_pid, deadline);
    return m_status.value_or(-1);
}

RunOutcome RunToEnd(const fs::path& dir, const std::vector<std::string>& arguments, OutputChannel channel,
                    Clock::duration limit) {
    if (!channel.output || !channel.reader) return {};
    RunnerProcess runner(dir, arguments, channel.output.Get());
    // The parent's copy of the output end is closed here, so the reader sees end of file once the
    // child exits.
    channel.output.Reset();
    if (!runner.Started()) return {};
    const auto deadline = Clock::now() + limit;
    RunOutcome outcome;
    outcome.output = ReadAll(channel.reader.Get(), deadline);
    channel.reader.Reset();
    // Waiting uses the same deadline as reading, so the whole run stays within limit.
    outcome.status = runner.Wait(deadline);
    if (outcome.status == -1) ADD_FAILURE() << "brastovel did not end in time";
    return outcome;
}

}  // namespace brastovel::testing
