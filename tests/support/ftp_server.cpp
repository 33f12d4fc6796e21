/*
 * Starts an external FTP server through scripts/ftp-server.sh in a fresh temporary folder and
 * parses the port and pid that the script prints. On destruction it stops that process and removes
 * the folder. RunAndRead spawns the script with its standard output sent into a pipe and reads
 * until end of file. Running checks the pid through /proc, so the destructor can wait for the
 * server to end without reaping it. The file helpers work inside the served root and pass new
 * files to the owner of the root folder.
 */
#include "support/ftp_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace brastovel::testing {
namespace {

// Runs a program and returns what it wrote to standard output; throws when it fails.
std::string RunAndRead(const std::vector<std::string>& argv) {
    int fds[2];
    // O_CLOEXEC keeps both ends out of the child, except the dup2 copy on fd 1, because dup2
    // clears close-on-exec on the new descriptor.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string output;
    char buffer[256];
    // When the spawn failed, nothing is read and the check below throws.
    for (ssize_t got; spawned == 0 && (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, got);
    ::close(fds[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("failed: " + argv[0] + " " + argv[1] + " " + argv[2]);
    return output;
}

// False once the process has ended, also when nobody has reaped it yet.
bool Running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t end = line.rfind(')');
    // The state letter sits two characters after the last ')', which closes the command name;
    // rfind is used because the name itself may contain ')'. 'Z' marks a process that has ended
    // but is not yet reaped.
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
}

}  // namespace

std::filesystem::path ScriptsFolder() {
    if (const char* source = std::getenv("BRASTOVEL_SOURCE"))
        return std::filesystem::path(source) / "scripts";
    // Three parent_path calls go from tests/support/ftp_server.cpp up to the source root.
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "scripts";
}

FtpServer::FtpServer(std::string_view kind) {
    // mkdtemp replaces the trailing XXXXXX in place, so afterwards pattern holds the name of the
    // created folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "brastovel-ftp-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_folder = pattern;
    m_root = m_folder / "root";
    m_state = m_folder / "state";
    const std::string output = RunAndRead({(ScriptsFolder() / "ftp-server.sh").string(), "start",
                                           std::string(kind), m_root.string(), m_state.string()});
    // Expects the output to start with the port and then the pid, separated by whitespace, such as
    // "2121 4242".
    std::istringstream(output) >> m_port >> m_pid;
    if (m_port == 0 || m_pid <= 0) throw std::runtime_error("no port from ftp-server.sh: " + output);
}

FtpServer::~FtpServer() {
    // Sends SIGTERM first, polls every 20 ms for up to 5 s, then sends SIGKILL if the process
    // still runs.
    if (m_pid > 0 && ::kill(m_pid, SIGTERM) == 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Running(m_pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (Running(m_pid)) ::kill(m_pid, SIGKILL);
    }
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(m_folder, ignored);
}

void FtpServer::GiveToServer(const std::filesystem::path& path) const {
    struct stat root {};
    // Copies the root folder's owner and group to the file; chown fails without privilege, and
    // that result is ignored.
    if (::stat(m_root.c_str(), &root) == 0 && ::chown(path.c_str(), root.st_uid, root.st_gid) != 0) {
        // Not root: the file already belongs to the server's user.
    }
}

void FtpServer::WriteFile(std::string_view name, std::string_view content) const {
    const std::filesystem::path path = m_root / name;
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    GiveToServer(path);
}

void FtpServer::MakeSparseFile(std::string_view name, std::int64_t size) const {
    const std::filesystem::path path = m_root / name;
    // Creates an empty file, and resize_file then extends it to size without writing data, so the
    // filesystem can leave it sparse.
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
    GiveToServer(path);
}

std::string FtpServer::ReadFile(std::string_view name) const {
    std::ifstream in(m_root / name, std::ios::binary);
    // Returns an empty string when the file cannot be opened.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace brastovel::testing
