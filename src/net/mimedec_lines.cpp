#include "net/mimedec_lines.h"

#include <algorithm>
#include <cstring>
#include <ios>

namespace brastovel::net::mime {

MimeLineReader::MimeLineReader(std::istream& stream, std::size_t initialSize)
    : m_stream(stream), m_buffer(std::max<std::size_t>(initialSize, 1)) {}

bool MimeLineReader::Next(LinePiece& piece, bool joinFolded, std::size_t splitAbove) {
    for (;;) {
        const void* found = std::memchr(m_buffer.data() + m_scan, '\n', m_end - m_scan);
        if (found) {
            const std::size_t lf =
                static_cast<std::size_t>(static_cast<const char*>(found) - m_buffer.data());
            std::size_t length = lf - m_begin;
            if (length > 0 && m_buffer[lf - 1] == '\r') --length;
            if (joinFolded && !m_inLongLine && length > 0) {
                if (lf + 1 == m_end && !m_eof) {  // one more byte tells whether the field goes on
                    m_scan = lf;
                    Fill();
                    continue;
                }
                if (JoinFolded(lf)) continue;
            }
            piece = {std::string_view(m_buffer.data() + m_begin, length), !m_inLongLine, true, true};
            m_begin = m_scan = lf + 1;
            m_inLongLine = false;
            return true;
        }
        m_scan = m_end;
        const std::size_t pending = m_end - m_begin;
        if (splitAbove > 0 && pending > splitAbove) {
            // A CR at the end may be the first half of the line end: it stays for the next piece.
            const std::size_t take = m_buffer[m_end - 1] == '\r' ? pending - 1 : pending;
            piece = {std::string_view(m_buffer.data() + m_begin, take), !m_inLongLine, false, false};
            m_begin += take;
            m_inLongLine = true;
            return true;
        }
        if (m_eof) {
            if (pending == 0 && !m_inLongLine) return false;
            piece = {std::string_view(m_buffer.data() + m_begin, pending), !m_inLongLine, true, false};
            m_begin = m_scan = m_end;
            m_inLongLine = false;
            return true;
        }
        Fill();
    }
}

// The header field at lf goes on in the next line: the line end and the blank that begins the next
// line become spaces, and the search for the end of the field goes on behind them.
bool MimeLineReader::JoinFolded(std::size_t lf) {
    if (lf + 1 >= m_end || (m_buffer[lf + 1] != ' ' && m_buffer[lf + 1] != '\t')) return false;
    if (m_buffer[lf - 1] == '\r') m_buffer[lf - 1] = ' ';
    m_buffer[lf] = ' ';
    m_buffer[lf + 1] = ' ';
    m_scan = lf + 2;
    return true;
}

void MimeLineReader::Fill() {
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_scan -= m_begin;
        m_begin = 0;
    }
    if (m_buffer.size() - m_end <= m_buffer.size() / 4) m_buffer.resize(m_buffer.size() * 2);
    m_stream.read(m_buffer.data() + m_end, static_cast<std::streamsize>(m_buffer.size() - m_end));
    m_end += static_cast<std::size_t>(m_stream.gcount());
    if (m_stream.bad()) throw std::ios_base::failure("Stream read error");
    if (!m_stream) m_eof = true;
}

}  // namespace brastovel::net::mime
