#pragma once
// Splits a mail message read from a stream into lines for the MIME decoder (net/mimedec.h).

#include <cstddef>
#include <istream>
#include <string_view>
#include <vector>

namespace brastovel::net::mime {

// A line, or a piece of a very long one.
struct LinePiece {
    std::string_view text;   // without the line end; valid until the next call of Next
    bool startsLine = true;  // the first piece of its line
    bool endsLine = true;    // the last piece of its line
    bool hadLineEnd = true;  // the line ended with LF (false only for a last line without one)
};

// Reads the stream in large chunks into one reusable buffer. Each LF ends a line; a CR right before it
// is removed. A last line without LF is handed out unchanged.
//
// Header lines (joinFolded): a non-empty line followed by a line that begins with a TAB or a space is
// joined with it (RFC 5322 §2.2.3): the CR, the LF and that TAB or space become three spaces
// (two without CR). A header line is always handed out whole, however long: the buffer grows for it.
//
// Body lines (splitAbove > 0): a line longer than splitAbove bytes is handed out in pieces, so that the
// buffer stays bounded whatever the line length.
//
// A read error of the stream (badbit) throws std::ios_base::failure.
class MimeLineReader {
public:
    static constexpr std::size_t kInitialBufferSize = 128 * 1024;

    explicit MimeLineReader(std::istream& stream, std::size_t initialSize = kInitialBufferSize);

    // The next line or piece; false at the end of the stream.
    bool Next(LinePiece& piece, bool joinFolded, std::size_t splitAbove);

    // The current size of the buffer: it grows (doubling) only while a header line or a body line of
    // up to splitAbove bytes does not fit.
    std::size_t BufferSize() const { return m_buffer.size(); }

private:
    bool JoinFolded(std::size_t lf);
    void Fill();

    std::istream& m_stream;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;  // first byte not yet handed out
    std::size_t m_scan = 0;   // bytes before this one hold no LF that ends the current line
    std::size_t m_end = 0;    // end of the bytes read
    bool m_eof = false;
    bool m_inLongLine = false;  // pieces of the current line were handed out already
};

}  // namespace brastovel::net::mime
