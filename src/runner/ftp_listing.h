#pragma once
// The file names of an FTP folder listing (the LIST reply data, saved to a file and read as lines).
// Names come from the server: IsUsableLocalName decides whether one may name a local file.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brastovel::runner {

inline constexpr std::size_t kMaxListedNameLength = 120;

// The lines of a listing: CR LF, LF and CR each end a line; text after the last end is a line too.
std::vector<std::string> ListingLines(std::string_view text);

// The file name that a listing line offers for fetching, or nothing for an empty line and a folder
// (a line beginning with "d", as the Unix format marks folders).
//
// The rule is made for the Unix format: when the line's last ":" stands after its first character,
// the name begins 4 characters after it (past the colon, the two minute digits and a blank), so a
// name with blanks survives next to a time of day; otherwise the name is the text after the line's
// last blank (a year instead of a time: a name with blanks keeps only its last word), or the whole
// line. The name is cut to kMaxListedNameLength bytes. Other formats (DOS, with AM/PM times) give
// wrong names, and so does a "total" line (its number).
std::optional<std::string> ListedFileName(std::string_view line);

// True when a name from a server can name a file inside the local folder: not empty, not "." or
// "..", and without "/" or a control character. Other names could leave the folder or confuse the
// journal and the terminal.
bool IsUsableLocalName(std::string_view name);

}  // namespace brastovel::runner
