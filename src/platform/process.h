#pragma once
// Child processes, started without a shell. All texts are Windows-1251 and are converted to the
// operating system's form here.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brastovel::platform {

// A started child process. The owner waits for it: Wait() explicitly, or the destructor, which
// blocks until the child has ended so that no zombie is left behind.
class Process {
public:
    // Starts executable (a path; see FindExecutable) with argv (argv[0] first) in the current
    // directory and environment of the caller. The child inherits standard input, output and
    // error and no other descriptor. Nothing when the program cannot be started: failures of the
    // exec itself are known here, before any wait.
    static std::optional<Process> Start(std::string_view executable, const std::vector<std::string>& argv);

    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    pid_t Pid() const { return m_pid; }

    // Waits without limit until the child ends. Returns its exit code, or 128 + the signal number
    // when a signal ended it. A second call returns the same value.
    int Wait();

private:
    explicit Process(pid_t pid) : m_pid(pid) {}

    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// Starts a program that the caller does not wait for: it becomes a child of init, so it neither
// ends with the caller nor stays behind as a zombie. Same rules as Process::Start; false when it
// cannot be started.
bool StartDetached(std::string_view executable, const std::vector<std::string>& argv);

}  // namespace brastovel::platform
