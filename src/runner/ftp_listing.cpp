/*
 * Splits the saved LIST reply into lines, takes from each line the name offered for fetching, and
 * decides whether a server name may name a local file. ListingLines feeds ListedFileName line by
 * line, and IsUsableLocalName is checked separately before a fetch.
 */
#include "runner/ftp_listing.h"

#include <algorithm>

namespace brastovel::runner {
namespace {

// The colon, two minute digits and the blank before the name.
constexpr std::size_t kTimeTail = 4;

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

}  // namespace

std::vector<std::string> ListingLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // find_first_of gives npos when no break is left, and min turns that into the end of the
        // text. For "a\r\nb", end is 1 and "a" is taken; start skips both CR and LF to 3; then end
        // becomes 4 and "b" is taken.
        const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++start;
    }
    return lines;
}

std::optional<std::string> ListedFileName(std::string_view line) {
    // Listing folders would otherwise be fetched as files.
    if (line.empty() || line.front() == 'd') return std::nullopt;
    std::string_view name;
    const std::size_t colon = line.rfind(':');
    if (colon != std::string_view::npos && colon > 0) {
        // Take "-rw-r--r-- 1 u g 10 Jan 5 12:34 my file": the name begins 4 bytes past the last
        // colon, giving "my file". The min keeps a colon near the line's end from reaching past
        // it; such a line yields an empty name.
        name = line.substr(std::min(colon + kTimeTail, line.size()));
    } else {
        const std::size_t blank = line.rfind(' ');
        name = blank == std::string_view::npos ? line : line.substr(blank + 1);
    }
    return std::string(name.substr(0, kMaxListedNameLength));
}

bool IsUsableLocalName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) { return c == '/' || IsControl(c); });
}

}  // namespace brastovel::runner
