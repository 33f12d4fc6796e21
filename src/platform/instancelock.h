#pragma once
// The per-user single-instance lock: at most one holder among the user's processes.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/unique_fd.h"

namespace brastovel::platform {

// An exclusive flock on "<folder><name>.lock", held while the object lives (and dropped by the
// system when the process ends in any way, so no stale lock survives a crash).
class InstanceLock {
public:
    // Takes the lock in $XDG_RUNTIME_DIR when it is set, else in TempFolder(). Nothing when another
    // holder has it. Throws std::system_error when the lock file cannot be opened.
    static std::optional<InstanceLock> Acquire(std::string_view name);

    // The same in the given folder (with or without a trailing "/").
    static std::optional<InstanceLock> Acquire(std::string_view name, std::string_view folder);

    // The lock file in use (Windows-1251 text).
    const std::string& FileName() const { return m_fileName; }

private:
    InstanceLock(UniqueFd fd, std::string fileName) : m_fd(std::move(fd)), m_fileName(std::move(fileName)) {}

    UniqueFd m_fd;
    std::string m_fileName;
};

}  // namespace brastovel::platform
