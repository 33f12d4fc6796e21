#pragma once
// Reading the fields of header lines for the MIME decoder (net/mimedec.h): names, value tokens,
// parameters and their values, by the decoder's rules.

#include <cstddef>
#include <string>
#include <string_view>

namespace brastovel::net::mime {

// Lower case of the ASCII letters only; every other byte (Windows-1251 letters included) is kept.
char AsciiLower(char c);
std::string AsciiLower(std::string_view text);
// text equals lower, which is already in lower case, without regard to the case of ASCII letters.
bool EqualsLower(std::string_view text, std::string_view lower);
// text begins with lowerPrefix without regard to the case of ASCII letters.
bool StartsWithLower(std::string_view text, std::string_view lowerPrefix);

// A cursor over one header line (a folded header already joined into one line).
class HeaderFieldReader {
public:
    explicit HeaderFieldReader(std::string_view line) : m_line(line) {}

    // A field name, parameter name or word: skips spaces, TABs, CR and LF, then reads up to a TAB, space,
    // ":", ";" or "=", in lower case. The delimiter found is kept in Delimiter() ('\0' at the end of the
    // line) and passed, together with the blanks after it; when blanks come first and ":", ";" or "="
    // follows them ("charset = x"), that character is the delimiter.
    std::string NextName();
    // A value token ("text/plain", "base64"): as NextName, but a parenthesised comment belongs to the
    // token, delimiters inside it included.
    std::string NextValueToken();
    char Delimiter() const { return m_delimiter; }

    // The rest of the line from the cursor, as is.
    std::string_view Rest() const { return m_line.substr(m_pos); }

    // Quoted-or-rest rule (file names, boundary, charset of the message): a value in double quotes is
    // the text up to the closing quote (the rest of the line when it is missing); an unquoted value is
    // the text up to the next ";" or the end of the line, trailing blanks removed. Case is kept; blanks
    // inside stay.
    std::string QuotedOrRest();
    // Parameter value rule (part name, part charset, nested boundaries): a quoted value as above; an
    // unquoted one is a name token (up to TAB, space, ":", ";" or "="), in lower case.
    std::string ParameterValue();

    // Moves to the start of the next parameter: just past the next ";" outside double quotes, or stays
    // when the last token already ended at a ";". False when no parameter follows.
    bool NextParameter();

private:
    std::string ReadToken(bool valueToken);
    std::string ReadQuoted();
    void SkipBlanks();

    std::string_view m_line;
    std::size_t m_pos = 0;
    char m_delimiter = '\0';
    bool m_atParameter = false;  // the cursor stands just past a ";"
};

// Walks the parameters of a header value: after its value token, for each parameter whose name is
// followed by "=", calls onParameter(name) with the reader at the value; the callback may read the
// value by either rule or leave it (it is then skipped, quotes respected).
template <typename OnParameter>
void ForEachParameter(HeaderFieldReader& reader, OnParameter&& onParameter) {
    while (reader.NextParameter()) {
        const std::string name = reader.NextName();
        if (reader.Delimiter() == '=') onParameter(name);
    }
}

// The text with one pair of enclosing angle brackets removed ("<a@b>" gives "a@b").
std::string_view WithoutAngleBrackets(std::string_view text);

}  // namespace brastovel::net::mime
