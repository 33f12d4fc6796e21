#pragma once
// The built brastovel as tests start it: in a working directory of its own, its standard output on a
// pipe or a terminal, read and waited for with deadlines. Also the process helpers that such tests
// share with the servers they start.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace brastovel::testing {

using Clock = std::chrono::steady_clock;

// argv or envp for posix_spawn: pointers into texts, then nullptr. Valid while texts is unchanged.
std::vector<char*> Pointers(std::vector<std::string>& texts);
// Waits (until deadline) for the child to end; its exit status (128 + signal when a signal ended it),
// or nothing.
std::optional<int> WaitFor(pid_t pid, Clock::time_point deadline);
// Ends the child: SIGTERM, and SIGKILL when it has not ended 5 s later. Nothing for pid <= 0.
void Stop(pid_t pid);
// Reads from fd until end of file (or EIO of a terminal whose other side closed) or the deadline.
std::string ReadAll(int fd, Clock::time_point deadline);

// Where a program writes its standard output (output) and the test reads it (reader). Both close on
// exec; neither is valid when they could not be made.
struct OutputChannel {
    platform::UniqueFd output;
    platform::UniqueFd reader;
};
OutputChannel PipeChannel();
OutputChannel TerminalChannel();

// One started brastovel (from BRASTOVEL_BIN). Its working directory is dir; its temporary and runtime
// folders (dir/tmp and dir/run, made here), and so its single-instance lock, lie inside dir; its
// standard output goes to output, which stays open here. A start that fails is a test failure.
class RunnerProcess {
public:
    RunnerProcess(const std::filesystem::path& dir, const std::vector<std::string>& arguments, int output);
    // Kills the program when it has not ended.
    ~RunnerProcess();
    RunnerProcess(const RunnerProcess&) = delete;
    RunnerProcess& operator=(const RunnerProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // The exit status, or -1 when the program was not started or has not ended by deadline.
    int Wait(Clock::time_point deadline);

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

struct RunOutcome {
    int status = -1;     // exit status; -1 when the run did not start or did not end within its deadline
    std::string output;  // what it wrote to standard output
};

// Runs brastovel as RunnerProcess does with its standard output on channel (closed here), reads all of
// it and waits for the end, both within limit. A run that does not end in time is a test failure.
RunOutcome RunToEnd(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                    OutputChannel channel, Clock::duration limit);

}  // namespace brastovel::testing
