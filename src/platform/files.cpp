/*
 * Wraps POSIX file calls for paths given as text: each public function turns its path into native
 * form through NativePath, makes one or a few system calls, and reduces the outcome to a bool, an
 * optional or a CopyResult. FindFiles filters directory entries by name, text form and type before
 * sorting them. CopyFile checks the source, refuses to truncate the same file, then streams it
 * through CopyBytes and WriteAll. No state is kept between calls.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "platform/path.h"
#include "platform/unique_fd.h"

namespace brastovel::platform {
namespace {

std::string Native(std::string_view path) {
    return NativePath(path).native();
}

// stat, not lstat, so a symbolic link reports its target; a dangling link fails and so counts as
// absent.
bool StatFollowing(std::string_view path, struct stat& info) {
    return ::stat(Native(path).c_str(), &info) == 0;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// fstatat with flags 0 follows links and resolves name against the open folder, so the entry name
// never has to be joined to the folder path.
bool IsRegularEntry(int folderFd, const char* name) {
    struct stat info {};
    return ::fstatat(folderFd, name, &info, 0) == 0 && S_ISREG(info.st_mode);
}

// Copies until the end of the source; false on any read or write error.
bool CopyBytes(int from, int to) {
    std::array<char, 128 * 1024> buffer;
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        // An interrupted read is retried rather than reported as a failure.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!WriteAll(to, {buffer.data(), static_cast<std::size_t>(got)})) return false;
    }
}

}  // namespace

std::vector<std::string> FindFiles(std::string_view folder) {
    const std::string native = folder.empty() ? std::string(".") : Native(folder);
    std::unique_ptr<DIR, DirCloser> dir(::opendir(native.c_str()));
    if (!dir) return {};
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name.starts_with('.')) continue;
        // Names that cannot be turned back into text are dropped before any stat, so every
        // returned name converts through TextPath.
        if (!PathHasTextForm(std::filesystem::path(name))) continue;
        if (!IsRegularEntry(::dirfd(dir.get()), entry->d_name)) continue;
        names.push_back(TextPath(std::filesystem::path(name)));
    }
    // readdir gives no particular order, so the converted text names are sorted for a stable
    // result.
    std::sort(names.begin(), names.end());
    return names;
}

bool FileExists(std::string_view path) {
    struct stat info {};
    return StatFollowing(path, info) && S_ISREG(info.st_mode);
}

bool FolderExists(std::string_view path) {
    struct stat info {};
    return StatFollowing(path, info) && S_ISDIR(info.st_mode);
}

bool CreateFolder(std::string_view path) {
    return ::mkdir(Native(path).c_str(), 0777) == 0;
}

bool DeleteFile(std::string_view path) {
    return ::unlink(Native(path).c_str()) == 0;
}

std::optional<std::int64_t> FileSize(std::string_view path) {
    struct stat info {};
    if (!StatFollowing(path, info) || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

bool CreateEmptyFile(std::string_view path) {
    return UniqueFd(::open(Native(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)).Valid();
}

CopyResult CopyFile(std::string_view source, std::string_view destination) {
    const std::string destinationNative = Native(destination);
    UniqueFd from(::open(Native(source).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat sourceInfo {};
    // fstat on the opened descriptor, not on the path, so the type checked is that of the file
    // actually being read.
    if (!from || ::fstat(from.Get(), &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode))
        return CopyResult::CannotOpenSource;

    // Truncating the destination when it is the source itself would destroy the data.
    struct stat destinationInfo {};
    // A destination that does not exist yet fails stat here and goes on to be created below.
    if (::stat(destinationNative.c_str(), &destinationInfo) == 0 &&
        destinationInfo.st_dev == sourceInfo.st_dev && destinationInfo.st_ino == sourceInfo.st_ino)
        return CopyResult::Copied;

    UniqueFd to(::open(destinationNative.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!to) return CopyResult::CannotCreateDestination;
    struct stat createdInfo {};
    // The type is taken before copying because it alone decides whether a failed copy may unlink
    // the destination.
    const bool regular = ::fstat(to.Get(), &createdInfo) == 0 && S_ISREG(createdInfo.st_mode);
    // Release hands the descriptor to close so that its result is checked; a failing close counts
    // as a write failure.
    if (!CopyBytes(from.Get(), to.Get()) || ::close(to.Release()) != 0) {
        // Only a partial regular file is removed; a device or pipe given as destination stays.
        if (regular) ::unlink(destinationNative.c_str());
        return CopyResult::CannotWrite;
    }
    return CopyResult::Copied;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        // A write of 0 bytes is treated as an error, so the loop cannot spin without progress.
        if (written <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace brastovel::platform
