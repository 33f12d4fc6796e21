#pragma once
// File services. Every path is Windows-1251 text (see path.h); sizes and offsets are 64-bit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brastovel::platform {

// Names (not paths) of the regular files in folder, in byte order of their Windows-1251 form.
// Symbolic links to regular files count; directories, devices, sockets, dangling links and
// names beginning with "." (hidden files) are never found, nor are names whose UTF-8 form has
// no exact Windows-1251 form (they could not be named again). folder may or may not end in
// "/"; an empty folder means the current directory. A folder that cannot be read gives an empty
// list. Wildcards are not interpreted here.
std::vector<std::string> FindFiles(std::string_view folder);

// True when path names a regular file (following symbolic links).
bool FileExists(std::string_view path);

// True when path names a directory (following symbolic links).
bool FolderExists(std::string_view path);

// Creates one folder (mode 0777 less the umask); false when it could not be created, including
// when it already exists.
bool CreateFolder(std::string_view path);

// Removes a file (a symbolic link itself, not its target); false when it could not be removed.
// Never removes a directory.
bool DeleteFile(std::string_view path);

// The size in bytes of a regular file, or nothing when path names no regular file.
std::optional<std::int64_t> FileSize(std::string_view path);

// Writes all of data to the descriptor, going on after interruptions and partial writes; false
// on the first error.
bool WriteAll(int fd, std::string_view data);

// Creates an empty file or truncates an existing one; false when that is refused.
bool CreateEmptyFile(std::string_view path);

enum class CopyResult : int {
    Copied,                   // every byte of the source is in the destination
    CannotOpenSource,         // the source is missing, unreadable or not a regular file
    CannotCreateDestination,  // the destination cannot be created or truncated
    CannotWrite,              // reading or writing failed midway; the partial destination is removed
};

// Copies the bytes of a regular file into destination, creating it or truncating it; the
// destination gets mode 0666 less the umask when it is created. When both paths name the same
// file nothing is touched and the result is Copied.
CopyResult CopyFile(std::string_view source, std::string_view destination);

}  // namespace brastovel::platform
