#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "platform/codepage.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace brastovel::platform {
namespace {

// The operating system's form of a program and its arguments, prepared before fork: the child
// may only call async-signal-safe functions.
class ExecImage {
public:
    ExecImage(std::string_view executable, const std::vector<std::string>& argv)
        : m_path(Utf8FromCp1251(executable)) {
        m_arguments.reserve(argv.size());
        for (const std::string& argument : argv) m_arguments.push_back(Utf8FromCp1251(argument));
        for (std::string& argument : m_arguments) m_pointers.push_back(argument.data());
        m_pointers.push_back(nullptr);
    }

    // Runs in the child: gives the program a clean start (default signal handling, no blocked
    // signals, no descriptor but the standard three) and replaces the process. Reports errno
    // through reportFd when exec fails.
    [[noreturn]] void Exec(int reportFd) const {
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // reportFd is close-on-exec as well, so a successful exec closes it.
        ::close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC);
        ::execve(m_path.c_str(), m_pointers.data(), environ);
        ReportAndExit(reportFd, errno);
    }

    [[noreturn]] static void ReportAndExit(int reportFd, int error) {
        [[maybe_unused]] const ssize_t ignored = ::write(reportFd, &error, sizeof error);
        ::_exit(127);
    }

private:
    std::string m_path;
    std::vector<std::string> m_arguments;
    std::vector<char*> m_pointers;
};

// The child's report: 0 when the program started (the pipe closed without a word), else errno.
int ReadReport(int reportFd) {
    int error = 0;
    ssize_t got;
    do got = ::read(reportFd, &error, sizeof error);
    while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof error) ? error : got < 0 ? errno : 0;
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Forks a child that executes image (detached: through a grandchild that the child leaves to
// init). Returns the child's pid and whether exec succeeded.
std::pair<pid_t, bool> Spawn(const ExecImage& image, bool detached) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {-1, false};
    UniqueFd reportRead(ends[0]);
    UniqueFd reportWrite(ends[1]);
    const pid_t pid = ::fork();
    if (pid < 0) return {-1, false};
    if (pid == 0) {
        if (detached) {
            const pid_t grandchild = ::fork();
            if (grandchild < 0) ExecImage::ReportAndExit(reportWrite.Get(), errno);
            if (grandchild > 0) ::_exit(0);
            ::setsid();
        }
        image.Exec(reportWrite.Get());
    }
    reportWrite.Reset();
    const bool started = ReadReport(reportRead.Get()) == 0;
    return {pid, started};
}

}  // namespace

std::optional<Process> Process::Start(std::string_view executable, const std::vector<std::string>& argv) {
    const auto [pid, started] = Spawn(ExecImage(executable, argv), false);
    if (pid < 0) return std::nullopt;
    Process process(pid);
    if (!started) return std::nullopt;  // the destructor reaps the failed child
    return process;
}

Process::Process(Process&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_status(std::exchange(other.m_status, std::nullopt)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        if (m_pid > 0) Wait();
        m_pid = std::exchange(other.m_pid, -1);
        m_status = std::exchange(other.m_status, std::nullopt);
    }
    return *this;
}

Process::~Process() {
    if (m_pid > 0) Wait();
}

int Process::Wait() {
    if (!m_status) m_status = WaitFor(m_pid);
    return *m_status;
}

bool StartDetached(std::string_view executable, const std::vector<std::string>& argv) {
    const auto [pid, started] = Spawn(ExecImage(executable, argv), true);
    if (pid < 0) return false;
    WaitFor(pid);  // the intermediate child ends at once
    return started;
}

}  // namespace brastovel::platform
