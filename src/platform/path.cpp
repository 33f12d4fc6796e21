/*
 * Converts paths between Windows-1251 text and the native form, and reports the current directory
 * and the running program's folder as text. Each text result passes through TextPath and carries
 * its lossy conversion.
 */
#include "platform/path.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/codepage.h"

namespace brastovel::platform {

std::filesystem::path NativePath(std::string_view cp1251) {
    return std::filesystem::path(Utf8FromCp1251(cp1251));
}

std::string TextPath(const std::filesystem::path& native) {
    return Cp1251FromUtf8(native.native());
}

bool PathHasTextForm(const std::filesystem::path& native) {
    // A name has a text form only if converting it to text and back gives the same path, so any
    // character that TextPath changed makes the comparison fail.
    return NativePath(TextPath(native)) == native;
}

std::string CurrentDirectory() {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error) throw std::system_error(error, "Cannot determine the current directory");
    return TextPath(current);
}

std::string ProgramFolder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // Empty when /proc/self/exe cannot be read as a link or has no parent.
    if (error || !self.has_parent_path()) return {};
    std::string folder = TextPath(self.parent_path());
    if (!folder.ends_with('/')) folder += '/';
    return folder;
}

}  // namespace brastovel::platform
