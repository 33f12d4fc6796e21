#pragma once
// File procedures of the runner's actions. Paths are Windows-1251 text.

#include <stdexcept>
#include <string_view>

namespace brastovel::common {

// A file operation that failed; the text names the file.
class EFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Deletes every regular file that matches path: the folder is the text up to and including its
// last "/" (the current directory when there is none), the rest is a wildcard mask ("*" any run,
// "?" one character, Latin letters without regard to case; a mask ending in ".*" also matches
// names without a dot, so "*.*" matches every name). Directories and hidden files (names
// beginning with ".") are never touched. Failures to delete are ignored.
void DeleteFilesByMask(std::string_view path);

// True when name matches the wildcard mask of DeleteFilesByMask.
bool MatchesWildcard(std::string_view mask, std::string_view name);

// Copies source to destination, replacing it. Raises EFileError "Cannot open file %s" (source)
// when the source cannot be opened, "Cannot create file %s" (destination) when the destination
// cannot be created, and "Cannot write file %s" (destination) when the copy fails midway (the
// partial destination is removed). The source is always left in place; when both name the same
// file nothing happens.
void CopyFileReplacing(std::string_view source, std::string_view destination);

}  // namespace brastovel::common
