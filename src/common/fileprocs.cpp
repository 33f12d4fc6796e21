/*
 * Matches file names against wildcards and runs two file operations on platform helpers.
 * DeleteFilesByMask splits a path into folder and mask, lists the folder, and deletes each name
 * that MatchesWildcard accepts. CopyFileReplacing turns each failing platform copy result into an
 * EFileError naming the file.
 */
#include "common/fileprocs.h"

#include <string>

#include "platform/files.h"

namespace brastovel::common {
namespace {

// Only A–Z are folded, so Windows-1251 Cyrillic letters compare with case.
char LowerLatin(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// "*" and "?" against the whole name, with backtracking to the last "*".
bool MatchStars(std::string_view mask, std::string_view name) {
    std::size_t m = 0, n = 0;
    // starMask is the last '*' seen; starName is the first name character not yet given to that
    // star.
    std::size_t starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() && (mask[m] == '?' || LowerLatin(mask[m]) == LowerLatin(name[n]))) {
            ++m;
            ++n;
        } else if (starMask != std::string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

}  // namespace

bool MatchesWildcard(std::string_view mask, std::string_view name) {
    if (MatchStars(mask, name)) return true;
    // The search rule of the original platform: "name.*" also finds "name" without a dot.
    return mask.ends_with(".*") && MatchStars(mask.substr(0, mask.size() - 2), name);
}

void DeleteFilesByMask(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    const std::string_view mask = path.substr(folder.size());
    for (const std::string& name : platform::FindFiles(folder))
        if (MatchesWildcard(mask, name)) platform::DeleteFile(std::string(folder) + name);
}

void CopyFileReplacing(std::string_view source, std::string_view destination) {
    switch (platform::CopyFile(source, destination)) {
        case platform::CopyResult::Copied:
            return;
        case platform::CopyResult::CannotOpenSource:
            throw EFileError("Cannot open file " + std::string(source));
        case platform::CopyResult::CannotCreateDestination:
            throw EFileError("Cannot create file " + std::string(destination));
        case platform::CopyResult::CannotWrite:
            throw EFileError("Cannot write file " + std::string(destination));
    }
}

}  // namespace brastovel::common
