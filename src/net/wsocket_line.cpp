#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/wsocket.h"

namespace brastovel::net {

namespace {

constexpr std::size_t kReadWhenNothingReported = 255;
constexpr std::size_t kTabWidth = 8;
constexpr char kBackspace = 8;

}  // namespace

void TCustomLineWSocket::AssignDefaultValue() {
    TCustomSocksWSocket::AssignDefaultValue();
    // Settings stay; what was received on the old connection does not.
    m_lineBuffer.clear();
    m_lineLength = 0;
    m_lineColumn = 0;
    m_limitJustExceeded = false;
}

void TCustomLineWSocket::SetLineMode(bool value) {
    if (value == m_lineMode) return;
    m_lineMode = value;
    if (!m_lineBuffer.empty()) Target().Post(kMsgLineModeChanged);
}

std::int64_t TCustomLineWSocket::RcvdCount() {
    if (LineActive()) return static_cast<std::int64_t>(m_lineLength);
    if (!m_lineBuffer.empty()) return static_cast<std::int64_t>(m_lineBuffer.size());
    return TCustomSocksWSocket::RcvdCount();
}

void TCustomLineWSocket::WndProc(const platform::Message& msg) {
    if (msg.message == kMsgLineModeChanged)
        RedeliverBuffer();
    else
        TCustomSocksWSocket::WndProc(msg);
}

bool TCustomLineWSocket::TriggerDataAvailable(int error) {
    if (!LineActive()) return TCustomSocksWSocket::TriggerDataAvailable(error);
    const std::size_t oldSize = m_lineBuffer.size();
    ReadIntoLineBuffer();
    // A line end may straddle the old end of the buffer.
    const std::size_t seen = std::min(oldSize, m_lineBuffer.size());
    DeliverLines(seen > m_lineEnd.size() ? seen - m_lineEnd.size() : 0);
    CheckLineLimit();
    return true;
}

void TCustomLineWSocket::TriggerSessionClosed(int error) {
    if (LineActive() && !m_lineBuffer.empty() && !m_limitJustExceeded) OfferLine(m_lineBuffer.size());
    TCustomSocksWSocket::TriggerSessionClosed(error);
}

// In line mode only the line being offered can be read; with line mode off, buffered bytes come
// before new network data.
std::int64_t TCustomLineWSocket::DoRecv(std::span<char> buffer) {
    if (LineActive()) {
        if (m_lineLength == 0) {
            ReenableRead();
            errno = EAGAIN;
            return -1;
        }
        const std::size_t count = TakeBuffered(buffer, m_lineLength);
        m_lineLength -= count;
        return static_cast<std::int64_t>(count);
    }
    if (!m_lineBuffer.empty()) return static_cast<std::int64_t>(TakeBuffered(buffer, m_lineBuffer.size()));
    return TCustomSocksWSocket::DoRecv(buffer);
}

std::size_t TCustomLineWSocket::TakeBuffered(std::span<char> buffer, std::size_t limit) {
    const std::size_t count = std::min({buffer.size(), limit, m_lineBuffer.size()});
    std::memcpy(buffer.data(), m_lineBuffer.data(), count);
    m_lineBuffer.erase(0, count);
    // Data may still wait in the system: its read event must be able to come.
    ReenableRead();
    return count;
}

void TCustomLineWSocket::ReadIntoLineBuffer() {
    const std::int64_t waiting = TCustomSocksWSocket::RcvdCount();
    if (waiting < 0) return;
    std::string received(waiting == 0 ? kReadWhenNothingReported : static_cast<std::size_t>(waiting), '\0');
    const std::int64_t count = TCustomSocksWSocket::DoRecv(received);
    if (count < 0) {
        const int code = WSocketErrorFromErrno(errno);
        if (code != WSAEWOULDBLOCK) SetLastError(code);
        return;
    }
    received.resize(static_cast<std::size_t>(count));
    if (m_lineEdit) {
        const std::string echo = EditIntoBuffer(received);
        if (m_lineEcho && !echo.empty()) SendStr(echo);
        return;
    }
    m_lineBuffer += received;
    if (m_lineEcho && !received.empty()) SendStr(received);
}

// Appends received bytes with backspace and tab applied; returns what an echo shows of the edits.
std::string TCustomLineWSocket::EditIntoBuffer(std::string_view received) {
    std::string echo;
    for (const char c : received) {
        if (c == kBackspace) {
            if (m_lineBuffer.size() > m_lineLength && m_lineColumn > 0) {
                m_lineBuffer.pop_back();
                --m_lineColumn;
                echo += "\b \b";
            }
        } else if (c == '\t') {
            const std::string blanks(kTabWidth - m_lineColumn % kTabWidth, ' ');
            m_lineBuffer += blanks;
            m_lineColumn += blanks.size();
            echo += blanks;
        } else {
            m_lineBuffer += c;
            m_lineColumn = (c == '\n' || c == '\r') ? 0 : m_lineColumn + 1;
            echo += c;
        }
    }
    return echo;
}

void TCustomLineWSocket::DeliverLines(std::size_t searchFrom) {
    std::size_t from = searchFrom;
    while (LineActive()) {
        const std::size_t found = m_lineBuffer.find(m_lineEnd, from);
        if (found == std::string::npos) break;
        OfferLine(found + m_lineEnd.size());
        from = 0;
    }
}

// Offers the first length buffered bytes as one line until the handler has read them all. A handler
// call that reads nothing drops the rest of the line, so a handler that never reads cannot stall the
// socket.
void TCustomLineWSocket::OfferLine(std::size_t length) {
    m_lineLength = std::min(length, m_lineBuffer.size());
    while (m_lineLength > 0 && OnDataAvailable) {
        const std::size_t before = m_lineLength;
        OnDataAvailable(*this, 0);
        if (m_lineLength == before) break;
    }
    m_lineBuffer.erase(0, std::min(m_lineLength, m_lineBuffer.size()));
    m_lineLength = 0;
}

void TCustomLineWSocket::CheckLineLimit() {
    m_limitJustExceeded = m_lineLimit > 0 && static_cast<std::int64_t>(m_lineBuffer.size()) > m_lineLimit;
    if (!m_limitJustExceeded) return;
    bool clearData = true;
    if (OnLineLimitExceeded)
        OnLineLimitExceeded(*this, static_cast<std::int64_t>(m_lineBuffer.size()), clearData);
    if (!clearData) return;
    m_lineBuffer.clear();
    m_lineColumn = 0;
}

void TCustomLineWSocket::RedeliverBuffer() {
    if (LineActive()) {
        DeliverLines(0);
        CheckLineLimit();
        return;
    }
    while (!m_lineBuffer.empty()) {
        const std::size_t before = m_lineBuffer.size();
        if (!TCustomSocksWSocket::TriggerDataAvailable(0)) {
            m_lineBuffer.clear();
            break;
        }
        if (m_lineBuffer.size() == before) break;
    }
}

}  // namespace brastovel::net
