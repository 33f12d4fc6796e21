/*
 * Keeps the SOCKS server, port and level settings, which may change only while the socket is
 * closed. Connect and Listen raise an exception whenever a server is set; with no server both go
 * straight to TCustomWSocket.
 */
#include "net/wsocket.h"

namespace brastovel::net {

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

void TCustomSocksWSocket::AssignDefaultValue() {
    TCustomWSocket::AssignDefaultValue();
    m_socksServer.clear();
    m_socksPort.clear();
    // The server and port are cleared, so a reused socket connects directly until they are set
    // again, and the level returns to "5".
    m_socksLevel = "5";
}

void TCustomSocksWSocket::SetSocksLevel(std::string_view level) {
    if (State() != TSocketState::wsClosed) return RaiseException("Can't change socks level if not closed");
    const std::string_view value = Trim(level);
    // The trimmed text must match exactly, and the comparison is case-sensitive, so "4a" is
    // refused.
    if (value != "4" && value != "4A" && value != "5")
        return RaiseException("Invalid socks level. Must be 4, 4A or 5.");
    m_socksLevel = value;
}

void TCustomSocksWSocket::SetSocksServer(std::string_view server) {
    if (State() != TSocketState::wsClosed) return RaiseException("Can't change socks server if not closed");
    m_socksServer = Trim(server);
}

void TCustomSocksWSocket::SetSocksPort(std::string_view port) {
    if (State() != TSocketState::wsClosed) return RaiseException("Can't change socks port if not closed");
    m_socksPort = Trim(port);
}

// The SOCKS negotiation is not part of this system; asking for it is refused rather than silently
// connecting directly.
void TCustomSocksWSocket::Connect() {
    if (m_socksServer.empty()) return TCustomWSocket::Connect();
    // Proto is only trimmed, so "TCP" raises this message, and even "tcp" ends in the refusal
    // below.
    if (Trim(Proto()) != "tcp") return RaiseException("tcp is the only protocol supported thru socks server");
    RaiseException("SOCKS negotiation is not available");
}

void TCustomSocksWSocket::Listen() {
    if (!m_socksServer.empty()) return RaiseException("Listening is not supported thru socks server");
    TCustomWSocket::Listen();
}

}  // namespace brastovel::net
