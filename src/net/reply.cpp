/*
 * Parses reply lines of a control connection. ParseReply reads the leading digit code and the '-'
 * continuation mark, and two helpers pull a number or a quoted name out of the text after the
 * code. All three rely on EndOfCode, which only counts leading digits, so for a line with no code
 * they start at index 0.
 */
#include "net/reply.h"

#include <charconv>
#include <climits>

namespace brastovel::net {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Index of the first character after the leading code digits.
std::size_t EndOfCode(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && IsDigit(line[i])) ++i;
    return i;
}

}  // namespace

Reply ParseReply(std::string_view line) {
    Reply reply;
    reply.Line = std::string(line);
    if (line.empty() || !IsDigit(line.front())) return reply;
    reply.HasCode = true;
    const std::size_t end = EndOfCode(line);
    long long code = 0;
    // Accumulation stops once the value passes INT_MAX, so long digit runs can't overflow and get
    // clamped. Example: '250-OK' gives Code 250 and Continuation true.
    for (std::size_t i = 0; i < end && code <= INT_MAX; ++i) code = code * 10 + (line[i] - '0');
    reply.Code = code > INT_MAX ? INT_MAX : static_cast<int>(code);
    reply.Continuation = end < line.size() && line[end] == '-';
    return reply;
}

long long NumberAfterCode(std::string_view line) {
    std::size_t i = EndOfCode(line);
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] == '+') ++i;
    long long value = 0;
    const char* first = line.data() + i;
    const auto [ptr, ec] = std::from_chars(first, line.data() + line.size(), value);
    // A failed conversion, including an out-of-range value, gives 0.
    return ec == std::errc() ? value : 0;
}

QuotedName QuotedNameAfterCode(std::string_view line) {
    QuotedName result;
    std::size_t i = line.find('"', EndOfCode(line));
    if (i == std::string_view::npos) return result;
    result.Found = true;
    for (++i; i < line.size(); ++i) {
        if (line[i] != '"') {
            result.Name += line[i];
        } else if (i + 1 < line.size() && line[i + 1] == '"') {
            result.Name += '"';
            ++i;
        } else {
            break;
        }
    }
    return result;
}

}  // namespace brastovel::net
