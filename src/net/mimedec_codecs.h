#pragma once
// Line decoders of the MIME decoder (net/mimedec.h): base64, quoted-printable and uuencode.
// A body line may reach a decoder in several pieces (very long lines are handed out piecewise), so
// the base64 and quoted-printable decoders keep what a piece leaves unfinished until the next piece
// or the end of the line. Decoded bytes go to a caller buffer; nothing is allocated here.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brastovel::net::mime {

// Base64 of one line (RFC 2045 §6.8). Leading spaces are skipped; after that the first space
// ends the data and the rest of the line is ignored. Characters outside the alphabet are ignored, as
// RFC 2045 asks. "=" is padding: a group of four gives its first byte, its second when the third
// character is not "=", its third when the fourth is not "=". A short last group (a line whose length
// is not a multiple of four) decodes as if padded: two characters give one byte, three give two, a
// single character (six bits) gives none.
class Base64LineDecoder {
public:
    // Decodes the next piece of the current line into out, which has room for piece.size() + 3 bytes;
    // returns the number of bytes written.
    std::size_t Decode(std::string_view piece, char* out);
    // Ends the line: writes what the short last group gives (at most 2 bytes) and gets ready for the
    // next line.
    std::size_t Finish(char* out);

private:
    std::size_t EmitGroup(char* out) const;

    std::uint8_t m_group[4] = {};
    int m_count = 0;         // characters of the open group
    bool m_started = false;  // leading spaces are behind us
    bool m_stopped = false;  // a space ended the data of this line
};

// Quoted-printable of one line (RFC 2045 §6.7). "=" and two characters give the byte of those
// two hexadecimal digits; "=" and one character at the end of the line give that one digit's value;
// "=" at the very end of the line is a soft line break. Digit values: "0" to "9" as such, any other
// character its low four bits plus 9 ("A" and "a" are 10).
class QuotedPrintableLineDecoder {
public:
    // Decodes the next piece of the current line into out (room for piece.size() bytes); returns the
    // number of bytes written.
    std::size_t Decode(std::string_view piece, char* out);
    // Ends the line: writes a pending one-digit escape (at most 1 byte), tells whether the line ended
    // in a soft break, and gets ready for the next line.
    std::size_t Finish(char* out, bool& softBreak);

private:
    enum class State : int { Text, Escape, EscapeDigit };
    State m_state = State::Text;
    char m_digit = 0;
};

// Most bytes one uuencoded line can give.
inline constexpr std::size_t kUuMaxLineBytes = 63;

// Decodes one uuencoded line: the first character gives the byte count n as (code - 32) and 63; then
// groups of four characters, each (code - 32) and 63, give three bytes each until n bytes are made.
// Characters missing at the end of a short line count as zero (mail transports strip trailing blanks,
// which encode zero). out has room for kUuMaxLineBytes; returns n (0 for an empty line).
std::size_t UudecodeLine(std::string_view line, char* out);

}  // namespace brastovel::net::mime
