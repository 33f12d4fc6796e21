/*
 * Reads header lines with ASCII-only case folding and a cursor over one joined header line.
 * HeaderFieldReader keeps a position, the delimiter that ended the last token, and whether that
 * delimiter was ';'. NextName and NextValueToken read lower-cased tokens through ReadToken, while
 * QuotedOrRest and ParameterValue read a value at the cursor. NextParameter moves on to the next
 * parameter unless a token already stopped at ';', which lets these calls be chained without
 * skipping a parameter.
 */
#include "net/mimedec_fields.h"

namespace brastovel::net::mime {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsDelimiter(char c) {
    return c == ' ' || c == '\t' || c == ':' || c == ';' || c == '=';
}
bool IsSeparator(char c) {
    return c == ':' || c == ';' || c == '=';
}

}  // namespace

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = AsciiLower(c);
    return lower;
}

bool EqualsLower(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && StartsWithLower(text, lower);
}

// Only text is folded, so lowerPrefix must already be in lower case, or letters in it never match.
bool StartsWithLower(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i)
        if (AsciiLower(text[i]) != lowerPrefix[i]) return false;
    return true;
}

std::string HeaderFieldReader::NextName() {
    return ReadToken(false);
}

std::string HeaderFieldReader::NextValueToken() {
    return ReadToken(true);
}

std::string HeaderFieldReader::ReadToken(bool valueToken) {
    while (m_pos < m_line.size() &&
           (IsBlank(m_line[m_pos]) || m_line[m_pos] == '\r' || m_line[m_pos] == '\n'))
        ++m_pos;
    std::string token;
    int depth = 0;
    for (; m_pos < m_line.size(); ++m_pos) {
        const char c = m_line[m_pos];
        // Inside parentheses delimiters don't end a value token, and a ')' with no open '(' is
        // kept as a plain character. Example: 'text/plain(x; y);' reads as 'text/plain(x; y)'.
        if (valueToken && c == '(') ++depth;
        if (valueToken && c == ')' && depth > 0) --depth;
        if (depth == 0 && IsDelimiter(c)) break;
        token += AsciiLower(c);
    }
    m_delimiter = '\0';
    if (m_pos < m_line.size()) {
        m_delimiter = m_line[m_pos++];
        SkipBlanks();
        // A blank delimiter followed, after more blanks, by ':', ';' or '=' gives way to that
        // separator, so 'charset = x' ends with '='.
        if (IsBlank(m_delimiter) && m_pos < m_line.size() && IsSeparator(m_line[m_pos])) {
            m_delimiter = m_line[m_pos++];
            SkipBlanks();
        }
    }
    // Only a ';' delimiter marks the cursor as standing at a parameter, which NextParameter then
    // accepts without scanning.
    m_atParameter = m_delimiter == ';';
    return token;
}

void HeaderFieldReader::SkipBlanks() {
    while (m_pos < m_line.size() && IsBlank(m_line[m_pos])) ++m_pos;
}

std::string HeaderFieldReader::ReadQuoted() {
    // Called with the cursor on the opening quote. No escapes are handled, so the first quote
    // after it closes the value.
    const std::size_t start = m_pos + 1;
    const std::size_t close = m_line.find('"', start);
    const std::size_t stop = close == std::string_view::npos ? m_line.size() : close;
    m_pos = close == std::string_view::npos ? m_line.size() : close + 1;
    // The cursor is left after the closing quote, not after a ';', so NextParameter has to scan
    // for the next ';'.
    m_atParameter = false;
    return std::string(m_line.substr(start, stop - start));
}

std::string HeaderFieldReader::QuotedOrRest() {
    if (m_pos < m_line.size() && m_line[m_pos] == '"') return ReadQuoted();
    // RFC 2045 §5.1: an unquoted value is a token and ends at ";", where the next parameter
    // begins. Blanks inside are kept because some mailers leave names with blanks unquoted.
    const std::size_t semicolon = m_line.find(';', m_pos);
    const std::size_t stop = semicolon == std::string_view::npos ? m_line.size() : semicolon;
    std::string_view value = m_line.substr(m_pos, stop - m_pos);
    while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
    m_pos = semicolon == std::string_view::npos ? m_line.size() : semicolon + 1;
    m_atParameter = semicolon != std::string_view::npos;
    if (m_atParameter) SkipBlanks();
    return std::string(value);
}

std::string HeaderFieldReader::ParameterValue() {
    if (m_pos < m_line.size() && m_line[m_pos] == '"') return ReadQuoted();
    return ReadToken(false);
}

bool HeaderFieldReader::NextParameter() {
    if (m_atParameter) {
        m_atParameter = false;
        return true;
    }
    bool quoted = false;
    for (; m_pos < m_line.size(); ++m_pos) {
        const char c = m_line[m_pos];
        // Quotes toggle, so a ';' inside a quoted value the callback left unread does not start a
        // parameter.
        if (c == '"') quoted = !quoted;
        if (c == ';' && !quoted) {
            ++m_pos;
            SkipBlanks();
            return true;
        }
    }
    return false;
}

std::string_view WithoutAngleBrackets(std::string_view text) {
    // Both brackets must be present. '<>' gives an empty view, and a lone '<' comes back
    // unchanged.
    if (text.size() >= 2 && text.front() == '<' && text.back() == '>') return text.substr(1, text.size() - 2);
    return text;
}

}  // namespace brastovel::net::mime
