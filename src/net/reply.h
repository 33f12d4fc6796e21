#pragma once
// One reply line of a line-oriented Internet protocol (FTP, SMTP) as a value, and the named tests of its
// code (RFC 959 §4.2, RFC 5321 §4.2).

#include <string>
#include <string_view>

namespace brastovel::net {

// A line received on a control connection, without its line end.
struct Reply {
    std::string Line;
    // The number the line begins with (after blanks, tabs, CR and LF; an optional sign is allowed);
    // meaningful only when HasCode is true.
    int Code = 0;
    // The line begins with a number: it belongs to a reply. Lines that do not (the text lines inside a
    // multi-line reply) are never reply lines.
    bool HasCode = false;
    // The number is followed directly by '-': a continuation line of a multi-line reply ("xyz-").
    bool Continuation = false;

    // The line that ends a reply: a code not followed by '-'.
    bool IsFinal() const { return HasCode && !Continuation; }
};

// Splits a line into its code and continuation mark. Never fails: a line that does not begin with a
// number gives HasCode false; numbers beyond the range of int are clamped.
Reply ParseReply(std::string_view line);

// The number written after the code of a reply line ("213 1048576" gives 1048576), 0 when there is none.
long long NumberAfterCode(std::string_view line);

// The text between the first pair of double quotes after the code, with "" standing for one quote
// (RFC 959 appendix II). Empty optional-like result: found is false when no quote follows the code.
struct QuotedName {
    std::string Name;
    bool Found = false;
};
QuotedName QuotedNameAfterCode(std::string_view line);

constexpr bool IsPositivePreliminary(int code) {
    return code >= 100 && code < 200;
}
constexpr bool IsPositiveCompletion(int code) {
    return code >= 200 && code < 300;
}
constexpr bool IsPositiveIntermediate(int code) {
    return code >= 300 && code < 400;
}
constexpr bool IsTransientNegative(int code) {
    return code >= 400 && code < 500;
}
constexpr bool IsPermanentNegative(int code) {
    return code >= 500 && code < 600;
}
// Codes below 500 count as success where a command accepts "anything but a permanent failure".
constexpr bool IsBelowPermanentFailure(int code) {
    return code < 500;
}

}  // namespace brastovel::net
