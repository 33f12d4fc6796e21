/*
 * Compiles wildcard masks into token lists and matches names against them; FileMaskTable splits a
 * semicolon list into include and exclude masks. Each token is either a run of any bytes or a
 * 256-bit set that must hold the next byte, and Latin letters match without regard to case. A
 * malformed mask keeps no tokens and throws EMaskException only when it is matched, not when it is
 * built.
 */
#include "runner/filemasks.h"

namespace brastovel::runner {
namespace {

using CharSet = std::bitset<256>;

unsigned char Byte(char c) {
    return static_cast<unsigned char>(c);
}

// Latin letters match without regard to case: a set holding one case of a letter gets the other.
CharSet WithBothCases(CharSet chars) {
    for (char lower = 'a'; lower <= 'z'; ++lower) {
        const char upper = static_cast<char>(lower - 'a' + 'A');
        if (chars[Byte(lower)] || chars[Byte(upper)]) chars.set(Byte(lower)).set(Byte(upper));
    }
    return chars;
}

CharSet Range(char first, char last) {
    CharSet chars;
    // Bytes are compared unsigned, so ranges above 127 work; a reversed range such as "z-a" sets
    // nothing.
    for (unsigned c = Byte(first); c <= Byte(last); ++c) chars.set(c);
    return chars;
}

}  // namespace

FileMask::FileMask(std::string_view mask) : m_text(mask) {
    Parse();
}

void FileMask::Parse() {
    std::size_t pos = 0;
    while (pos < m_text.size()) {
        const char c = m_text[pos];
        if (c == '[') {
            pos = ParseSet(pos);
            continue;
        }
        if (c == '*') {
            // Adjacent stars collapse into a single run token.
            if (m_tokens.empty() || !m_tokens.back().anyRun) m_tokens.push_back({true, {}});
        } else if (c == '?') {
            m_tokens.push_back({false, CharSet().set()});
        } else {
            m_tokens.push_back({false, WithBothCases(CharSet().set(Byte(c)))});
        }
        ++pos;
    }
    // m_errorPosition is 1-based, so 0 means no error.
    if (m_errorPosition != 0) m_tokens.clear();
}

// Reads the set opened at `open`; returns the position after its "]", or the end of the mask after
// recording where a malformed set went wrong.
std::size_t FileMask::ParseSet(std::size_t open) {
    const auto fail = [this](std::size_t at) {
        m_errorPosition = at + 1;
        return m_text.size();
    };
    std::size_t pos = open + 1;
    const bool negate = pos < m_text.size() && m_text[pos] == '!';
    if (negate) ++pos;
    const std::size_t first = pos;
    CharSet chars;
    while (pos < m_text.size() && m_text[pos] != ']') {
        if (m_text[pos] == '-') return fail(pos);  // a range without a start
        const bool range = pos + 1 < m_text.size() && m_text[pos + 1] == '-';
        // A "-" as the last character leaves the set unclosed, so the error points at its "[".
        if (range && pos + 2 == m_text.size()) return fail(open);
        if (range && m_text[pos + 2] == ']') return fail(pos + 1);  // a range without an end
        chars |= range ? Range(m_text[pos], m_text[pos + 2]) : CharSet().set(Byte(m_text[pos]));
        pos += range ? 3 : 1;
    }
    if (pos == m_text.size()) return fail(open);
    // An empty set such as "[]" or "[!]" is an error at its "]".
    if (pos == first) return fail(pos);
    chars = WithBothCases(chars);
    // Negation comes after case folding, so "[!a]" rejects "A" as well.
    if (negate) chars.flip();
    m_tokens.push_back({false, chars});
    return pos + 1;
}

bool FileMask::Matches(std::string_view name) const {
    if (m_errorPosition != 0)
        throw EMaskException("'" + m_text + "' is an invalid mask at (" + std::to_string(m_errorPosition) +
                             ")");
    // Greedy match that backtracks to the latest "*" only: every other token takes exactly one byte,
    // so that is enough and stays linear in practice.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t token = 0;
    std::size_t pos = 0;
    std::size_t runToken = kNone;
    std::size_t runStart = 0;
    while (pos < name.size()) {
        if (token < m_tokens.size() && m_tokens[token].anyRun) {
            runToken = token++;
            runStart = pos;
        } else if (token < m_tokens.size() && m_tokens[token].chars[Byte(name[pos])]) {
            ++token;
            ++pos;
        } else if (runToken != kNone) {
            token = runToken + 1;
            pos = ++runStart;
        } else {
            return false;
        }
    }
    while (token < m_tokens.size() && m_tokens[token].anyRun) ++token;
    return token == m_tokens.size();
}

FileMaskTable FileMaskTable::FromFileMask(std::string_view fileMask, int account) {
    FileMaskTable table;
    // An empty list or a negative account yields the single include mask "*.*".
    if (fileMask.empty() || account < 0) {
        table.m_entries.push_back({true, FileMask("*.*")});
        return table;
    }
    std::string text(fileMask);
    // With a closing ";" the find always succeeds, so end is never npos; "a;b" and "a;b;" split
    // the same way.
    if (text.back() != ';') text += ';';
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find(';', start);
        std::string_view piece = std::string_view(text).substr(start, end - start);
        start = end + 1;
        // Pieces beyond kMaxFileMasks go to m_ignored and are never matched.
        if (table.m_entries.size() == kMaxFileMasks) {
            table.m_ignored.emplace_back(piece);
            continue;
        }
        piece = piece.substr(0, kMaxMaskLength);
        // A leading "!" makes an exclude mask; an empty piece stays an include and matches only an
        // empty name.
        const bool include = piece.empty() || piece.front() != '!';
        if (!include) piece.remove_prefix(1);
        table.m_entries.push_back({include, FileMask(piece)});
    }
    return table;
}

bool FileMaskTable::MatchesFileMasks(std::string_view name) const {
    bool result = false;
    // Excludes win whatever the order: with "*.txt;!a*", "abc.txt" is false. Every entry is
    // matched, so any invalid mask in the table throws.
    for (const auto& entry : m_entries)
        if (entry.include && entry.mask.Matches(name)) result = true;
    for (const auto& entry : m_entries)
        if (!entry.include && entry.mask.Matches(name)) result = false;
    return result;
}

}  // namespace brastovel::runner
