#pragma once
// Paths cross the system as Windows-1251 text; the file system speaks UTF-8. These functions
// are the only place where a path changes form.

#include <filesystem>
#include <string>
#include <string_view>

namespace brastovel::platform {

// The operating system's form of a Windows-1251 path ("/" separates folders). Every byte of
// Windows-1251 has a UTF-8 form, so this never fails.
std::filesystem::path NativePath(std::string_view cp1251);

// The Windows-1251 form of a path from the operating system. Characters without a Windows-1251
// form, and bytes that are not valid UTF-8, become '?'; such a text does not name the original
// file again (see PathHasTextForm).
std::string TextPath(const std::filesystem::path& native);

// True when the native name survives TextPath followed by NativePath unchanged.
bool PathHasTextForm(const std::filesystem::path& native);

// The process's current directory without a trailing "/" ("/" itself for the root).
// Throws std::system_error when the directory cannot be determined.
std::string CurrentDirectory();

// The folder that holds the running program (from /proc/self/exe), ending in "/"; empty when
// it cannot be determined.
std::string ProgramFolder();

}  // namespace brastovel::platform
