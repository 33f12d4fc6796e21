/*
 * Decodes base64, quoted-printable and uuencoded body text into buffers the caller supplies. The
 * two line decoders take a line piece by piece through Decode, then Finish writes out what the
 * last piece left open and resets the state for the next line. Base64 takes a fast path over whole
 * groups of four alphabet characters. It falls back to collecting characters one by one in the
 * object's group when a group holds padding, a space or other bytes. Uudecode works on a whole
 * line at once and keeps no state.
 */
#include "net/mimedec_codecs.h"

#include <array>
#include <cstring>

namespace brastovel::net::mime {

namespace {

// Base64 decoding table: 0..63 for the alphabet, then three marks. Each mark has bit 6 set, so one
// test tells a plain group of four from one that needs care.
constexpr std::uint8_t kPad = 64;
constexpr std::uint8_t kSpace = 65;
constexpr std::uint8_t kIgnored = 66;

// Every byte starts as kIgnored. Then the 64 alphabet characters get their index, and '=' and
// space get their marks.
constexpr std::array<std::uint8_t, 256> MakeBase64Table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kIgnored);
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    table['='] = kPad;
    table[' '] = kSpace;
    return table;
}

constexpr auto kBase64 = MakeBase64Table();

// Whole groups of four alphabet characters, the bulk of any base64 body; stops before the first group
// holding anything else.
char* DecodePlainGroups(const unsigned char*& p, const unsigned char* end, char* out) {
    // A tail shorter than four bytes is left to the caller's one-by-one path.
    while (end - p >= 4) {
        const unsigned a = kBase64[p[0]], b = kBase64[p[1]], c = kBase64[p[2]], d = kBase64[p[3]];
        // The marks are 64 to 66, so any of them sets a bit of 0xC0. That stops the fast path with
        // p still at the group's first character.
        if ((a | b | c | d) & 0xC0) break;
        // Example: values 16, 16, 0, 0 give bytes 65, 0, 0, because the char casts drop the bits
        // shifted above eight.
        out[0] = static_cast<char>(a << 2 | b >> 4);
        out[1] = static_cast<char>(b << 4 | c >> 2);
        out[2] = static_cast<char>(c << 6 | d);
        out += 3;
        p += 4;
    }
    return out;
}

unsigned HexDigitValue(char c) {
    const auto u = static_cast<unsigned char>(c);
    // No check is made on the byte, so 'A' and 'a' (low bits 1) give 10 and 'F' and 'f' give 15.
    return (u >= '0' && u <= '9') ? u - '0' : (u & 15u) + 9;
}

}  // namespace

std::size_t Base64LineDecoder::Decode(std::string_view piece, char* out) {
    auto p = reinterpret_cast<const unsigned char*>(piece.data());
    const auto end = p + piece.size();
    char* o = out;
    // Once a space has ended the data, every later piece of the line yields nothing until Finish
    // resets the object.
    if (m_stopped) return 0;
    // Leading spaces may span several pieces, so m_started stays false while a piece holds only
    // spaces.
    if (!m_started) {
        while (p != end && *p == ' ') ++p;
        m_started = p != end;
    }
    while (p != end) {
        // The fast path is tried only between groups. Once a group is partly collected, characters
        // go one by one until it has four.
        if (m_count == 0) {
            o = DecodePlainGroups(p, end, o);
            if (p == end) break;
        }
        const std::uint8_t value = kBase64[*p++];
        if (value == kSpace) {
            m_stopped = true;
            break;
        }
        // Ignored bytes don't count toward the group, so a group may span them and even span
        // pieces.
        if (value == kIgnored) continue;
        m_group[m_count++] = value;
        // A full group containing '=' is emitted here, and isPad decides whether it gives one, two
        // or three bytes.
        if (m_count == 4) {
            o += EmitGroup(o);
            m_count = 0;
        }
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t Base64LineDecoder::Finish(char* out) {
    const std::size_t written = EmitGroup(out);
    *this = Base64LineDecoder{};
    return written;
}

// Characters missing from a short group count as padding.
std::size_t Base64LineDecoder::EmitGroup(char* out) const {
    // A single leftover character carries only six bits, which is not a whole byte.
    if (m_count < 2) return 0;
    // Missing characters and '=' both count as zero bits, since kPad masked by 63 is 0. Example:
    // two 'Q' characters (value 16 each) give one byte, 65.
    const auto sextet = [&](int i) -> unsigned { return i < m_count ? m_group[i] & 63u : 0u; };
    const auto isPad = [&](int i) { return i >= m_count || m_group[i] == kPad; };
    const unsigned bits = sextet(0) << 18 | sextet(1) << 12 | sextet(2) << 6 | sextet(3);
    std::size_t n = 0;
    out[n++] = static_cast<char>(bits >> 16);
    if (!isPad(2)) out[n++] = static_cast<char>(bits >> 8);
    if (!isPad(3)) out[n++] = static_cast<char>(bits);
    return n;
}

std::size_t QuotedPrintableLineDecoder::Decode(std::string_view piece, char* out) {
    char* o = out;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        switch (m_state) {
            case State::Text: {
                // Copy the run of plain text up to the next "=" at once.
                const void* eq = std::memchr(piece.data() + i, '=', piece.size() - i);
                const std::size_t stop = eq ? static_cast<const char*>(eq) - piece.data() : piece.size();
                std::memcpy(o, piece.data() + i, stop - i);
                o += stop - i;
                // i lands on the '=' itself (or the piece end), and the loop's ++i then steps past
                // it.
                i = stop;
                if (eq) m_state = State::Escape;
                break;
            }
            case State::Escape:
                // The first hex digit is kept in the object because the second may arrive in the
                // next piece.
                m_digit = c;
                m_state = State::EscapeDigit;
                break;
            case State::EscapeDigit:
                *o++ = static_cast<char>(HexDigitValue(m_digit) * 16 + HexDigitValue(c));
                m_state = State::Text;
                break;
        }
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t QuotedPrintableLineDecoder::Finish(char* out, bool& softBreak) {
    // A line that ends just after '=' is a soft break. A pending first digit instead yields its
    // value alone: '=' 'A' at the end gives byte 10.
    softBreak = m_state == State::Escape;
    std::size_t written = 0;
    if (m_state == State::EscapeDigit) out[written++] = static_cast<char>(HexDigitValue(m_digit));
    m_state = State::Text;
    return written;
}

std::size_t UudecodeLine(std::string_view line, char* out) {
    if (line.empty()) return 0;
    const auto sextet = [&](std::size_t i) -> unsigned {
        // Each character is taken minus 32 and masked to six bits, so positions past the line's
        // end read as 0.
        return i < line.size() ? (static_cast<unsigned char>(line[i]) - 32u) & 63u : 0u;
    };
    const std::size_t count = sextet(0);
    std::size_t made = 0;
    // Groups are read until count bytes exist, however short the line is. The last group stops
    // part-way once count is reached.
    for (std::size_t i = 1; made < count; i += 4) {
        const unsigned bits = sextet(i) << 18 | sextet(i + 1) << 12 | sextet(i + 2) << 6 | sextet(i + 3);
        for (int shift = 16; shift >= 0 && made < count; shift -= 8)
            out[made++] = static_cast<char>(bits >> shift);
    }
    // The result is the count from the first character, not the number of characters present.
    return count;
}

}  // namespace brastovel::net::mime
