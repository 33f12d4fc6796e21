#pragma once
// The per-user temporary folder, the stand-in for the system temporary folder of the original
// platform.

#include <string>
#include <string_view>

namespace brastovel::platform {

// $TMPDIR when it is set and not empty; otherwise "/tmp/brastovel-<uid>/", created with mode
// 0700 when missing. The result always ends in "/".
//
// The private folder is refused (std::system_error) when it is not a real directory (for
// example a symbolic link planted by someone else) or is owned by another user; a folder of the
// user that others may enter is made private again (mode 0700). $TMPDIR is taken as the user
// set it and is not checked.
std::string TempFolder();

// The same rule with the environment value and the parent of the private folder given, so that
// tests need not touch the real /tmp. Both are in the operating system's form (UTF-8), as the
// environment holds them; an empty tmpdir counts as unset.
std::string TempFolder(std::string_view tmpdir, std::string_view parent);

}  // namespace brastovel::platform
