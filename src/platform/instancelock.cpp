/*
 * Builds "<folder><name>.lock", opens or creates it with O_NOFOLLOW and mode 0600, and takes a
 * non-blocking exclusive flock. The descriptor moves into the returned InstanceLock, so the lock
 * lasts as long as that object.
 */
#include "platform/instancelock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/path.h"
#include "platform/tempfolder.h"

namespace brastovel::platform {

std::optional<InstanceLock> InstanceLock::Acquire(std::string_view name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return Acquire(name, TextPath(std::filesystem::path(runtime)));
    return Acquire(name, TempFolder());
}

std::optional<InstanceLock> InstanceLock::Acquire(std::string_view name, std::string_view folder) {
    std::string fileName(folder);
    // "/tmp" with name "app" gives "/tmp/app.lock"; an empty folder leaves a name relative to the
    // current directory.
    if (!fileName.empty() && !fileName.ends_with('/')) fileName += '/';
    fileName.append(name).append(".lock");
    UniqueFd fd(::open(NativePath(fileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) throw std::system_error(errno, std::generic_category(), "Cannot open the lock file " + fileName);
    int result;
    // flock is retried only on EINTR; EWOULDBLOCK means another holder has the lock, and any other
    // error throws.
    do result = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        if (errno == EWOULDBLOCK) return std::nullopt;
        throw std::system_error(errno, std::generic_category(), "Cannot lock " + fileName);
    }
    return InstanceLock(std::move(fd), std::move(fileName));
}

}  // namespace brastovel::platform
