#include "common/dialup.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <fstream>

#include "platform/files.h"
#include "platform/path.h"
#include "platform/unique_fd.h"

namespace brastovel::common {
namespace {

constexpr std::string_view kPppdName = "pppd";

std::optional<pid_t> PidFromFile(const std::string& path) {
    std::ifstream in(platform::NativePath(path));
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), pid);
    if (error != std::errc() || end != line.data() + line.size() || pid <= 1) return std::nullopt;
    return pid;
}

// The pid file may be stale and its number reused: only a process named pppd is a link.
bool IsPppd(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    return std::getline(in, name) && name == kPppdName;
}

// Called through syscall(): the C library's header for these lacks C++ linkage.
int PidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void PidfdTerminate(int pidfd) {
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
}

bool IsPppPidFile(std::string_view name) {
    return name.starts_with("ppp") && name.ends_with(".pid");
}

}  // namespace

std::string DefaultPppPidFolder() {
    return platform::FolderExists("/run") ? "/run/" : "/var/run/";
}

void HangUpDialUp(std::string_view pidFolder) {
    std::string folder(pidFolder);
    if (!folder.empty() && !folder.ends_with('/')) folder += '/';
    for (const std::string& name : platform::FindFiles(folder)) {
        if (!IsPppPidFile(name)) continue;
        const std::optional<pid_t> pid = PidFromFile(folder + name);
        if (!pid) continue;
        // The descriptor pins the process: if it ends and its number is reused after the name
        // check, the signal goes nowhere instead of to the newcomer.
        const platform::UniqueFd process(PidfdOpen(*pid));
        if (process && IsPppd(*pid)) PidfdTerminate(process.Get());
    }
}

void HangUpDialUp() {
    HangUpDialUp(DefaultPppPidFolder());
}

}  // namespace brastovel::common
