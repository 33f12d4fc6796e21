#pragma once
// File masks of an action: the table built from the action's FileMask text and the mask test
// MatchesFileMasks that the file-moving action kinds apply to bare file names (never to paths).

#include <bitset>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brastovel::runner {

// Raised when a name is matched against a malformed mask. The text is
// "'<mask>' is an invalid mask at (<1-based position>)".
class EMaskException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One mask against one whole file name.
//   "*"        any run of characters, including none
//   "?"        exactly one character
//   "[...]"    one character of the set; "a-z" is a range of byte values, "!" right after "[" negates
//   other      the character itself; Latin letters a-z match without regard to case (also in sets)
// Malformed masks and the position reported: a set without its closing "]" (the "["), an empty set
// (the "]"), a range without a start or without an end (the "-"). A malformed mask is accepted when
// parsed and raises EMaskException only when a name is matched against it.
class FileMask {
public:
    explicit FileMask(std::string_view mask);

    bool Matches(std::string_view name) const;

private:
    // "*" is a run; every other token matches one byte out of chars ("?" all of them, a letter
    // both of its cases, a set its members).
    struct Token {
        bool anyRun = false;
        std::bitset<256> chars;
    };

    void Parse();
    std::size_t ParseSet(std::size_t open);

    std::string m_text;
    std::vector<Token> m_tokens;
    std::size_t m_errorPosition = 0;  // 1-based; 0 = well formed
};

// An include mask or, when include is false, an exclude mask ("!" removed).
struct FileMaskEntry {
    bool include = true;
    FileMask mask;
};

// The ordered mask table of one action: at most kMaxFileMasks entries of at most kMaxMaskLength
// characters each.
class FileMaskTable {
public:
    static constexpr std::size_t kMaxFileMasks = 10;
    static constexpr std::size_t kMaxMaskLength = 25;

    // FileMask is split at ";" (pieces are not trimmed; each is cut to kMaxMaskLength characters
    // before a leading "!" makes it an exclude mask). An empty FileMask, or a negative account
    // number, gives the single include mask "*.*". Pieces after the tenth are not used; they are
    // kept in IgnoredMasks so that the driver can say so.
    static FileMaskTable FromFileMask(std::string_view fileMask, int account);

    // True when the name matches at least one include mask and no exclude mask; every mask is
    // tried, so a malformed one raises EMaskException for any name.
    bool MatchesFileMasks(std::string_view name) const;

    const std::vector<FileMaskEntry>& Entries() const { return m_entries; }
    const std::vector<std::string>& IgnoredMasks() const { return m_ignored; }

private:
    std::vector<FileMaskEntry> m_entries;
    std::vector<std::string> m_ignored;
};

}  // namespace brastovel::runner
