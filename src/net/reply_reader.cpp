/*
 * Keeps received bytes in one string, with m_start marking what NextLine has already handed out.
 * Append first drops that handed-out prefix, then takes only what Room allows. NextLine searches
 * from m_start for the line end and empties the string once every byte has been taken.
 */
#include "net/reply_reader.h"

#include <algorithm>

namespace brastovel::net {

ReplyReader::ReplyReader(std::size_t capacity) : m_capacity(std::max<std::size_t>(capacity, 2)) {
    m_data.reserve(m_capacity);
}

std::size_t ReplyReader::Room() const {
    // One byte of the capacity is never used: with capacity 4096 and 10 bytes held, 4085 more fit.
    return m_capacity - 1 - Buffered();
}

std::size_t ReplyReader::Append(std::string_view data) {
    if (m_start > 0) {
        m_data.erase(0, m_start);
        m_start = 0;
    }
    const std::size_t taken = std::min(data.size(), Room());
    m_data.append(data.substr(0, taken));
    return taken;
}

std::optional<std::string> ReplyReader::NextLine() {
    const std::string_view held = std::string_view(m_data).substr(m_start);
    const std::size_t end = m_acceptLF ? held.find('\n') : held.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = held.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    std::string result(line);
    m_start += end + (m_acceptLF ? 1 : 2);
    if (m_start == m_data.size()) Clear();
    return result;
}

void ReplyReader::Clear() {
    m_data.clear();
    m_start = 0;
}

}  // namespace brastovel::net
