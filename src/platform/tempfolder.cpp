#include "platform/tempfolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/path.h"

namespace brastovel::platform {
namespace {

std::string WithSlash(std::string folder) {
    if (!folder.ends_with('/')) folder += '/';
    return folder;
}

[[noreturn]] void Refuse(int error, const std::string& folder, std::string_view why) {
    throw std::system_error(error, std::generic_category(),
                            "Temporary folder " + folder + " " + std::string(why));
}

// Creates the private folder or checks the one found: it must be a real directory of this user,
// and nobody else may enter it.
void EnsurePrivateFolder(const std::string& folder) {
    // Without the trailing "/", so that lstat sees a symbolic link instead of following it.
    const std::string native = NativePath(folder).parent_path().native();
    if (::mkdir(native.c_str(), 0700) != 0 && errno != EEXIST) Refuse(errno, folder, "cannot be created");
    struct stat info {};
    if (::lstat(native.c_str(), &info) != 0) Refuse(errno, folder, "cannot be examined");
    if (!S_ISDIR(info.st_mode)) Refuse(ENOTDIR, folder, "is not a directory");
    if (info.st_uid != ::geteuid()) Refuse(EPERM, folder, "belongs to another user");
    if ((info.st_mode & 077) != 0 && ::chmod(native.c_str(), 0700) != 0)
        Refuse(errno, folder, "cannot be made private");
}

}  // namespace

std::string TempFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    return TempFolder(tmpdir ? std::string_view(tmpdir) : std::string_view(), "/tmp");
}

std::string TempFolder(std::string_view tmpdir, std::string_view parent) {
    if (!tmpdir.empty()) return WithSlash(TextPath(std::filesystem::path(tmpdir)));
    const std::string folder =
        WithSlash(TextPath(std::filesystem::path(parent))) + "brastovel-" + std::to_string(::geteuid()) + "/";
    EnsurePrivateFolder(folder);
    return folder;
}

}  // namespace brastovel::platform
