/*
 * Implements an event-driven socket on top of the platform message loop. A SocketWatch posts
 * network events to a MessageTarget, Dispatch routes them through WndProc to the connect, read,
 * write, accept and close handlers, and these call the owner's On... callbacks. Outgoing data is
 * queued in TBuffer blocks and sent with sendmsg until the system is full; the next write event
 * resumes it. Connect and Listen resolve the textual address, port and protocol lazily, open a
 * non-blocking descriptor and install the watch. Closing removes the watch before the descriptor,
 * lets m_closeInvoked keep the close paths from announcing one close twice, and restores defaults.
 * Host look-ups run as HostLookup objects whose completion arrives as a message.
 */
#include "net/wsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/host_lookup.h"
#include "platform/socket_watch.h"
#include "platform/tick.h"

namespace brastovel::net {

namespace {

using platform::kFdAccept;
using platform::kFdClose;
using platform::kFdConnect;
using platform::kFdRead;
using platform::kFdWrite;

// Network events requested by Connect (read, write, accept, connect, close), Listen (read, write,
// accept, close) and Dup (read, write, connect, close).
constexpr std::uint32_t kConnectEvents = kFdRead | kFdWrite | kFdAccept | kFdConnect | kFdClose;
constexpr std::uint32_t kListenEvents = kFdRead | kFdWrite | kFdAccept | kFdClose;
constexpr std::uint32_t kDupEvents = kFdRead | kFdWrite | kFdConnect | kFdClose;

// Length of the pending-connection queue passed to listen(2).
constexpr int kListenBacklog = 5;
// Size of the scratch buffer DiscardWaitingData reads into when no OnDataAvailable handler exists;
// each receive-loop pass discards at most this much.
constexpr std::size_t kDiscardSize = 1024;
// Buffer size ReceiveStr uses when FIONREAD reports nothing waiting.
constexpr std::size_t kReceiveStrDefault = 255;
// Longest text ReverseDnsLookup accepts.
constexpr std::size_t kMaxLookupText = 256;
// Blocks handed to one sendmsg call.
constexpr std::size_t kMaxSendVectors = 256;

// Every byte up to and including space counts as blank, so control characters go too: " 21\r\n"
// becomes "21".
std::string_view Trim(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

// Maps errno to the WSA-style codes that m_lastError, SocketError and the handlers use throughout.
int LastSocketError() {
    return WSocketErrorFromErrno(errno);
}

// Asks the kernel to report, with each read, how many bytes still wait (TCP_INQ): the receive loop
// then needs no FIONREAD per block. Without it (not TCP, older kernel) the loop asks FIONREAD.
void ReportWaitingWithReads(int fd) {
    // The setsockopt result is ignored: where TCP_INQ is refused, reads carry no count and the
    // receive loop falls back to FIONREAD.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_INQ, &on, sizeof on);
}

// The count TCP_INQ attached to a read, or -1. After the peer's FIN the kernel counts the FIN too
// (at least 1 then), so a count below 2 is no proof of waiting data: -1 sends the caller to FIONREAD.
std::int64_t WaitingFromReply(msghdr& header) {
    // Walks every control message attached to the read and uses the first TCP_CM_INQ one.
    for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
        if (item->cmsg_level != IPPROTO_TCP || item->cmsg_type != TCP_CM_INQ) continue;
        int waiting = 0;
        std::memcpy(&waiting, CMSG_DATA(item), sizeof waiting);
        // A count of 5 is returned as 5; a count of 0 or 1 gives -1, because the FIN alone may
        // account for it.
        return waiting >= 2 ? waiting : -1;
    }
    return -1;
}

// A connect that fails at once with one of these is reported like one that fails later: through the
// connect event, as the original platform always does.
bool IsNetworkOutcome(int errnoValue) {
    switch (errnoValue) {
        case ECONNREFUSED:
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ETIMEDOUT:
        case ECONNRESET:
        case ENETDOWN:
        case EHOSTDOWN:
            return true;
        default:
            return false;
    }
}

// Send errors that mean the connection is gone: the socket closes and says so through OnSessionClosed.
bool MeansConnectionGone(int code) {
    return code == WSAEINVAL || code == WSAENOTSOCK || code == WSAECONNABORTED || code == WSAECONNRESET ||
           code == WSAENOTCONN;
}

std::uint32_t AddressOf(std::string_view dotted) {
    const std::string text(dotted);
    return ::inet_addr(text.c_str());
}

}  // namespace

// The target's callback captures this, so every message posted to m_target reaches this socket's
// Dispatch. The socket must therefore outlive the target, which it owns.
TCustomWSocket::TCustomWSocket(platform::MessageLoop& loop)
    : m_loop(loop),
      m_target(std::make_unique<platform::MessageTarget>(
          [this](const platform::Message& msg) { Dispatch(msg); }, loop)) {
    AssignDefaultValue();
}

// m_destroying is set first so that the Close and look-up cancel below announce nothing;
// ClearEvents removes the handlers as well.
TCustomWSocket::~TCustomWSocket() {
    m_destroying = true;
    // The owner is being torn down too: no handler may run on its behalf any more.
    ClearEvents();
    CancelLookupQuietly();
    if (m_state != TSocketState::wsClosed) {
        try {
            Close();
        } catch (const std::exception&) {
            // The handle is released below whatever the close said.
        }
    }
    // The watch is released even when the close reported an error and returned before doing so
    // itself.
    m_watch.reset();
}

// ---------------------------------------------------------------- defaults, state, reporting

void TCustomWSocket::ClearEvents() {
    OnSessionConnected = nullptr;
    OnDataAvailable = nullptr;
    OnDataSent = nullptr;
    OnSendData = nullptr;
    OnSessionClosed = nullptr;
    OnSessionAvailable = nullptr;
    OnDnsLookupDone = nullptr;
    OnChangeState = nullptr;
    OnError = nullptr;
    OnBgException = nullptr;
}

// Resets the connection settings: Addr and Port keep their text but count as unassigned again, so
// a later Connect needs them set anew, and the protocol returns to TCP. SendFlags, options,
// handlers and the send queue are not touched here.
void TCustomWSocket::AssignDefaultValue() {
    m_sin = sockaddr_in{};
    m_sin.sin_family = AF_INET;
    m_addrAssigned = false;
    m_addrResolved = false;
    m_portAssigned = false;
    m_portResolved = false;
    m_localPortResolved = false;
    m_protoStr = "tcp";
    m_proto = IPPROTO_TCP;
    m_type = SOCK_STREAM;
    m_protoAssigned = true;
    m_protoResolved = true;
    m_localPortStr = "0";
    m_localPortNum = 0;
    m_localAddr = "0.0.0.0";
    m_lingerOnOff = TSocketLingerOnOff::wsLingerOn;
    m_lingerTimeout = 0;
    m_state = TSocketState::wsClosed;
    m_allSent = true;
    m_paused = false;
    m_readCount = 0;
    m_closeInvoked = false;
    m_flushTimeout = 60;
}

// The handler is called even when the new state equals the old; it sees both and may act on the
// socket.
void TCustomWSocket::ChangeState(TSocketState newState) {
    const TSocketState oldState = m_state;
    m_state = newState;
    if (OnChangeState) OnChangeState(*this, oldState, newState);
}

// With an OnError handler, the text is dropped and control returns to the caller, which must then
// stop on its own; this is why callers return right after it. Without a handler, ESocketException
// carries the text.
void TCustomWSocket::RaiseException(std::string_view text) {
    if (OnError) {
        OnError(*this);
        return;
    }
    throw ESocketException(std::string(text));
}

// A reset or not-connected error first drops the handle (state wsClosed, no OnSessionClosed, no
// defaults). m_lastError is set before OnError runs, so the handler can read the code.
void TCustomWSocket::SocketError(std::string_view operation, int code) {
    if (code == WSAECONNRESET || code == WSAENOTCONN) CloseHandleNow();
    m_lastError = code;
    RaiseException("Error " + std::to_string(code) + " in function " + std::string(operation) + "\r\n" +
                   std::string(WSocketErrorDesc(code)));
}

void TCustomWSocket::SocketErrorFromErrno(std::string_view operation) {
    SocketError(operation, LastSocketError());
}

// Unlike InternalClose, this does no shutdown, announces no close and keeps the settings.
void TCustomWSocket::CloseHandleNow() {
    if (!m_handle.Valid()) return;
    m_watch.reset();
    m_handle.Reset();
    ChangeState(TSocketState::wsClosed);
}

void TCustomWSocket::HandleBackGroundException(const std::exception& e) {
    // A handler may set canClose to false to keep the socket open after its exception.
    bool canClose = true;
    if (OnBgException) {
        try {
            OnBgException(*this, e, canClose);
        } catch (const std::exception&) {
            // A failing handler changes nothing: the socket is still aborted below.
        }
    }
    if (!canClose) return;
    try {
        Abort();
    } catch (const std::exception&) {
        // Nothing more can be done for a socket that cannot even be aborted.
    }
}

// ---------------------------------------------------------------- properties

void TCustomWSocket::SetAddr(std::string_view addr) {
    // While the socket is not closed, setting the same value again is accepted silently; only a
    // different value raises. An empty value leaves the address unassigned.
    const std::string_view value = Trim(addr);
    if (m_state != TSocketState::wsClosed) {
        if (value != m_addrStr) RaiseException("Cannot change Addr if not closed");
        return;
    }
    m_addrStr = value;
    m_addrAssigned = !m_addrStr.empty();
    m_addrResolved = false;
}

void TCustomWSocket::SetPort(std::string_view port) {
    const std::string_view value = Trim(port);
    if (m_state != TSocketState::wsClosed) {
        if (value != m_portStr) RaiseException("Cannot change Port if not closed");
        return;
    }
    m_portStr = value;
    m_portAssigned = !m_portStr.empty();
    m_portResolved = false;
}

void TCustomWSocket::SetProto(std::string_view proto) {
    const std::string_view value = Trim(proto);
    if (m_state != TSocketState::wsClosed) {
        if (value != m_protoStr) RaiseException("Cannot change Proto if not closed");
        return;
    }
    m_protoStr = value;
    m_protoAssigned = !m_protoStr.empty();
    m_protoResolved = false;
}

void TCustomWSocket::SetLocalAddr(std::string_view addr) {
    if (m_state != TSocketState::wsClosed) {
        RaiseException("Cannot change LocalAddr if not closed");
        return;
    }
    // Empty text means any local address.
    const std::string_view value = Trim(addr).empty() ? std::string_view("0.0.0.0") : Trim(addr);
    const std::uint32_t address = AddressOf(value);
    // inet_addr gives INADDR_NONE for the broadcast address too, so that text is let through
    // explicitly.
    if (address == INADDR_NONE && value != "255.255.255.255") {
        RaiseException("SetLocalAddr(): Invalid IP address");
        return;
    }
    // The stored form is the normalized dotted text of the parsed address.
    m_localAddr = WSocketDottedAddr(address);
}

void TCustomWSocket::SetLocalPort(std::string_view port) {
    if (m_state != TSocketState::wsClosed) {
        RaiseException("Cannot change LocalPort if not closed");
        return;
    }
    // The port text is not checked here; Connect resolves it and reports any error then.
    m_localPortStr = Trim(port);
    m_localPortResolved = false;
}

void TCustomWSocket::SetSendFlags(TSocketSendFlags flags) {
    if (flags != TSocketSendFlags::wsSendNormal && flags != TSocketSendFlags::wsSendUrgent) {
        RaiseException("Invalid SendFlags");
        return;
    }
    m_sendFlags = flags;
}

int TCustomWSocket::GetPeerName(sockaddr_in& name) {
    // When not connected this returns -1 without touching m_lastError.
    if (m_state != TSocketState::wsConnected) return -1;
    socklen_t length = sizeof name;
    if (::getpeername(m_handle.Get(), reinterpret_cast<sockaddr*>(&name), &length) != 0) {
        m_lastError = LastSocketError();
        return -1;
    }
    return 0;
}

int TCustomWSocket::GetSockName(sockaddr_in& name) {
    socklen_t length = sizeof name;
    if (!m_handle.Valid() ||
        ::getsockname(m_handle.Get(), reinterpret_cast<sockaddr*>(&name), &length) != 0) {
        // Without a handle, WSAENOTSOCK is recorded, since errno would say nothing about this
        // call.
        m_lastError = m_handle.Valid() ? LastSocketError() : WSAENOTSOCK;
        return -1;
    }
    return 0;
}

std::string TCustomWSocket::PeerAddr() {
    sockaddr_in peer{};
    // "error" is returned both when not connected and when getpeername fails; only the failure is
    // also reported through SocketError.
    if (m_state != TSocketState::wsConnected) return "error";
    if (GetPeerName(peer) != 0) {
        SocketError("GetPeerName", m_lastError);
        return "error";
    }
    return WSocketDottedAddr(peer.sin_addr.s_addr);
}

std::string TCustomWSocket::PeerPort() {
    sockaddr_in peer{};
    if (m_state != TSocketState::wsConnected) return "error";
    if (GetPeerName(peer) != 0) {
        SocketError("GetPeerPort", m_lastError);
        return "error";
    }
    return std::to_string(ntohs(peer.sin_port));
}

std::string TCustomWSocket::GetLocalAddrText() {
    sockaddr_in local{};
    // A local address exists only in these states; others give "error" without a report.
    const bool bound = m_state == TSocketState::wsBound || m_state == TSocketState::wsConnected ||
                       m_state == TSocketState::wsListening;
    if (!bound || GetSockName(local) != 0) return "error";
    return WSocketDottedAddr(local.sin_addr.s_addr);
}

std::string TCustomWSocket::GetLocalPortText() {
    sockaddr_in local{};
    const bool bound = m_state == TSocketState::wsBound || m_state == TSocketState::wsConnected ||
                       m_state == TSocketState::wsListening;
    if (!bound || GetSockName(local) != 0) return "error";
    return std::to_string(ntohs(local.sin_port));
}

// Bytes waiting in the system, from FIONREAD; -1 after the failure was reported.
std::int64_t TCustomWSocket::RcvdCount() {
    int count = 0;
    if (::ioctl(m_handle.Get(), FIONREAD, &count) != 0) {
        SocketErrorFromErrno("ioctlSocket");
        return -1;
    }
    return count;
}

// ---------------------------------------------------------------- message handling

void TCustomWSocket::Dispatch(const platform::Message& msg) {
    // Exceptions from any handler run by WndProc end here, and HandleBackGroundException aborts
    // the socket unless OnBgException sets canClose to false; none reaches the message loop.
    try {
        WndProc(msg);
    } catch (const std::exception& e) {
        HandleBackGroundException(e);
    }
}

void TCustomWSocket::WndProc(const platform::Message& msg) {
    switch (msg.message) {
        case kMsgNetworkEvent:
            HandleNetworkEvent(msg);
            break;
        case kMsgLookupDone:
            HandleLookupDone(msg, false);
            break;
        case kMsgReverseLookupDone:
            HandleLookupDone(msg, true);
            break;
        // Posted by CloseDelayed, so the close runs only after the handler that asked for it has
        // returned.
        case kMsgCloseDelayed:
            Close();
            break;
        default:
            break;
    }
}

// The watch posts one event per message; the order below is the one the original platform uses
// when several arrive together.
void TCustomWSocket::HandleNetworkEvent(const platform::Message& msg) {
    // Events from a replaced watch carry its old serial and are dropped, as is everything while
    // paused.
    if (!m_watch || msg.wParam != m_watch->Serial() || m_paused) return;
    const std::uint32_t event = platform::SelectEvent(msg.lParam);
    // Event bits and error share lParam; the error is turned into the same WSA-style codes the
    // rest of the socket uses.
    const int error = WSocketErrorFromErrno(platform::SelectError(msg.lParam));
    if ((event & kFdConnect) != 0) OnConnectEvent(error);
    if ((event & kFdRead) != 0) OnReadEvent(error);
    if ((event & kFdWrite) != 0) OnWriteEvent(error);
    if ((event & kFdAccept) != 0 && OnSessionAvailable) OnSessionAvailable(*this, error);
    if ((event & kFdClose) != 0) OnCloseEvent(error);
}

void TCustomWSocket::OnConnectEvent(int error) {
    // The state is connected before the handler runs, even on failure. If the handler leaves a
    // failed socket open, it is closed here; a second connect event after connecting is ignored.
    if (m_state == TSocketState::wsConnected) return;
    ChangeState(TSocketState::wsConnected);
    TriggerSessionConnected(error);
    if (error != 0 && m_state != TSocketState::wsClosed) Close();
}

void TCustomWSocket::OnReadEvent(int error) {
    // A read event can arrive before any connect event, for example after Dup; the connection is
    // announced first, so handlers always see connect before data.
    if (m_state != TSocketState::wsConnected) {
        ChangeState(TSocketState::wsConnected);
        TriggerSessionConnected(error);
    }
    DoReceiveLoop(error, m_options.Contains(TWSocketOption::wsoNoReceiveLoop));
}

void TCustomWSocket::OnWriteEvent(int error) {
    TryToSend();
    // A send failure may have closed the connection: that is no "all sent".
    if (m_handle.Valid() && m_bufList.empty() && OnDataSent) OnDataSent(*this, error);
}

void TCustomWSocket::OnCloseEvent(int error) {
    // A close while connecting is not announced: the failure comes through the connect event.
    if (m_state == TSocketState::wsConnecting) return;
    // Everything the system still holds is delivered before the close is announced.
    DoReceiveLoop(0, false);
    if (!m_closeInvoked) {
        m_closeInvoked = true;
        TriggerSessionClosed(error);
    }
    // The handler may already have closed the socket.
    if (m_state != TSocketState::wsClosed) Close();
}

// Calls the data-available trigger while data waits. A pass in which the handler took nothing ends
// the loop: a handler that does not read would otherwise be called for ever.
void TCustomWSocket::DoReceiveLoop(int error, bool noReceiveLoop) {
    // Stops when the handle is gone or the socket is paused, including by the data handler itself.
    while (m_handle.Valid() && !m_paused) {
        m_lastError = 0;
        // Reset per pass, so a pass without reads never reuses an earlier count.
        m_waitingAfterRead = -1;
        const std::int64_t before = m_receivedTotal;
        try {
            // Without a data handler, one block is read and thrown away, so waiting data cannot
            // keep the read event firing.
            if (!TriggerDataAvailable(error)) DiscardWaitingData();
        } catch (const std::exception&) {
            return;
        }
        // One pass only with wsoNoReceiveLoop; also stops after a read error, a closed handle or a
        // pass that took nothing.
        if (noReceiveLoop || m_lastError != 0 || !m_handle.Valid() || m_receivedTotal == before) return;
        if (m_waitingAfterRead > 0) continue;  // the pass's last read told that more waits
        int waiting = 0;
        if (::ioctl(m_handle.Get(), FIONREAD, &waiting) != 0) {
            m_lastError = LastSocketError();
            return;
        }
        // Nothing waits: the next read event restarts the loop.
        if (waiting == 0) return;
    }
}

void TCustomWSocket::DiscardWaitingData() {
    std::array<char, kDiscardSize> scratch;
    // Nothing to discard is not an error. The loop still ends, since m_receivedTotal did not grow.
    if (Receive(scratch) < 0 && m_lastError == WSAEWOULDBLOCK) m_lastError = 0;
}

bool TCustomWSocket::TriggerDataAvailable(int error) {
    if (!OnDataAvailable) return false;
    OnDataAvailable(*this, error);
    return true;
}

void TCustomWSocket::TriggerSessionConnected(int error) {
    if (OnSessionConnected) OnSessionConnected(*this, error);
}

void TCustomWSocket::TriggerSessionClosed(int error) {
    if (OnSessionClosed) OnSessionClosed(*this, error);
}

// ---------------------------------------------------------------- connect, listen, accept, dup

void TCustomWSocket::Connect() {
    // A socket with a handle must be closed before it can connect again.
    if (m_handle.Valid() && m_state != TSocketState::wsClosed)
        return RaiseException("Connect: Socket already in use");
    if (!m_portAssigned) return RaiseException("Connect: No Port Specified");
    if (!m_addrAssigned) return RaiseException("Connect: No IP Address Specified");
    if (!m_protoAssigned) return RaiseException("Connect: No Protocol Specified");
    // Resolve has already reported any failure.
    if (!Resolve("connect: ", true)) return;
    // Data queued for an earlier connection is dropped.
    DeleteBufferedData();
    if (!OpenHandle("Connect (socket)")) return;
    ChangeState(TSocketState::wsOpened);
    // A datagram socket is always bound; with local port 0 the system picks one. Broadcasting must
    // be allowed when the target is the broadcast address.
    if (m_type == SOCK_DGRAM) {
        if (!BindSocket()) return;
        if (m_sin.sin_addr.s_addr == INADDR_BROADCAST && !SetOption(SO_BROADCAST, "setsockopt(SO_BROADCAST)"))
            return;
    } else {
        // By default linger is on with timeout 0.
        if (!SetOption(SO_REUSEADDR, "setsockopt(SO_REUSEADDR)") || !SetLingerOption() ||
            !SetOption(SO_KEEPALIVE, "setsockopt(SO_KEEPALIVE)"))
            return;
        // A stream socket is bound only when a local port or address was set; otherwise connect
        // picks both.
        if ((m_localPortNum != 0 || m_localAddr != "0.0.0.0") && !BindSocket()) return;
    }
    // The watch is installed before connect starts, so its completion event cannot be missed.
    Select(kConnectEvents);
    // A datagram socket has no handshake: it is connected at once, and OnSessionConnected runs
    // inside Connect.
    if (m_type == SOCK_DGRAM) {
        ChangeState(TSocketState::wsConnected);
        TriggerSessionConnected(0);
        return;
    }
    StartTcpConnect();
}

// Resolves what is not resolved yet: protocol, remote port, (for Connect) local port, address.
bool TCustomWSocket::Resolve(std::string_view prefix, bool withLocalPort) {
    // Each part is resolved once until its setter clears the flag. The protocol comes first
    // because it decides the socket type: UDP gives datagrams, anything else a stream.
    try {
        if (!m_protoResolved) {
            m_proto = WSocketResolveProto(m_protoStr);
            m_type = m_proto == IPPROTO_UDP ? SOCK_DGRAM : SOCK_STREAM;
            m_protoResolved = true;
        }
        if (!m_portResolved) {
            m_portNum = WSocketResolvePort(m_portStr, m_protoStr);
            m_sin.sin_port = htons(m_portNum);
            m_portResolved = true;
        }
        if (withLocalPort && !m_localPortResolved) {
            m_localPortNum = WSocketResolvePort(m_localPortStr, m_protoStr);
            m_localPortResolved = true;
        }
        if (!m_addrResolved) {
            m_sin.sin_addr.s_addr = WSocketResolveHost(m_addrStr);
            m_addrResolved = true;
        }
    } catch (const ESocketException& e) {
        // The prefix names the operation, e.g. "connect: " followed by the resolver's message.
        RaiseException(std::string(prefix) + e.what());
        return false;
    }
    return true;
}

bool TCustomWSocket::OpenHandle(std::string_view operation) {
    // Non-blocking and close-on-exec are set at creation, so no window exists without them.
    m_handle.Reset(::socket(AF_INET, m_type | SOCK_NONBLOCK | SOCK_CLOEXEC, m_proto));
    if (m_handle.Valid()) {
        if (m_type == SOCK_STREAM) ReportWaitingWithReads(m_handle.Get());
        return true;
    }
    SocketErrorFromErrno(operation);
    return false;
}

bool TCustomWSocket::SetOption(int option, std::string_view operation) {
    const int on = 1;
    if (::setsockopt(m_handle.Get(), SOL_SOCKET, option, &on, sizeof on) == 0) return true;
    SocketErrorFromErrno(operation);
    return false;
}

bool TCustomWSocket::SetLingerOption() {
    // wsLingerNoSet leaves the system default untouched.
    if (m_lingerOnOff == TSocketLingerOnOff::wsLingerNoSet) return true;
    if (!m_handle.Valid()) {
        RaiseException("Cannot set linger option at this time");
        return false;
    }
    linger value{};
    value.l_onoff = m_lingerOnOff == TSocketLingerOnOff::wsLingerOn ? 1 : 0;
    value.l_linger = m_lingerTimeout;
    if (::setsockopt(m_handle.Get(), SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0) return true;
    SocketErrorFromErrno("setsockopt(SO_LINGER)");
    return false;
}

// The local address is resolved on every bind. Afterwards the port actually bound is read back, so
// with local port 0 LocalPort then shows the number the system chose.
bool TCustomWSocket::BindSocket() {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(m_localPortNum);
    try {
        local.sin_addr.s_addr = WSocketResolveHost(m_localAddr);
    } catch (const ESocketException& e) {
        RaiseException(e.what());
        return false;
    }
    if (::bind(m_handle.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        m_lastError = LastSocketError();
        RaiseException("winsock.bind failed, error #" + std::to_string(m_lastError));
        return false;
    }
    socklen_t length = sizeof local;
    if (::getsockname(m_handle.Get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        m_lastError = LastSocketError();
        RaiseException("winsock.getsockname failed, error #" + std::to_string(m_lastError));
        return false;
    }
    m_localPortNum = ntohs(local.sin_port);
    m_localPortStr = std::to_string(m_localPortNum);
    return true;
}

void TCustomWSocket::Select(std::uint32_t mask) {
    // Replaces any earlier watch; HandleNetworkEvent accepts only messages whose wParam is the
    // current watch's serial.
    m_watch = std::make_unique<platform::SocketWatch>(*m_target, kMsgNetworkEvent, m_handle.Get(), mask);
}

void TCustomWSocket::StartTcpConnect() {
    // The watch is told before connect is called, so a completion reported at once is still
    // delivered.
    m_watch->ConnectStarted();
    // A non-blocking connect normally returns EINPROGRESS; the result then arrives as a connect
    // event.
    if (::connect(m_handle.Get(), reinterpret_cast<const sockaddr*>(&m_sin), sizeof m_sin) == 0 ||
        errno == EINPROGRESS) {
        ChangeState(TSocketState::wsConnecting);
        return;
    }
    const int failure = errno;
    // These failures go through the watch as a connect event with the error, so they reach
    // OnSessionConnected like a late failure would.
    if (IsNetworkOutcome(failure)) {
        ChangeState(TSocketState::wsConnecting);
        m_watch->ConnectFailed(failure);
        return;
    }
    m_lastError = WSocketErrorFromErrno(failure);
    // Any other failure is raised directly, and the socket stays in wsOpened.
    SocketError("Connect", m_lastError);
}

void TCustomWSocket::Listen() {
    // Listen reports missing settings as WSAEINVAL errors through SocketError, whereas Connect
    // raises plain texts.
    if (!m_portAssigned) return FailWithInvalidArgument("listen: port not assigned");
    if (!m_protoAssigned) return FailWithInvalidArgument("listen: protocol not assigned");
    if (!m_addrAssigned) return FailWithInvalidArgument("listen: address not assigned");
    // No local port is resolved: m_sin, the remote address of Connect, is the address bound here.
    if (!Resolve("listen: ", false)) return;
    DeleteBufferedData();
    if (!OpenHandle("socket")) return;
    if (::bind(m_handle.Get(), reinterpret_cast<const sockaddr*>(&m_sin), sizeof m_sin) != 0) {
        const int code = LastSocketError();
        // The handle is closed before the report, so an OnError handler finds the socket without a
        // handle.
        m_handle.Reset();
        SocketError("Bind", code);
        return;
    }
    ChangeState(TSocketState::wsBound);
    // A datagram socket passes through bound, listening and connected in a row and is reported
    // connected at once.
    if (m_type == SOCK_DGRAM) {
        ChangeState(TSocketState::wsListening);
        ChangeState(TSocketState::wsConnected);
        TriggerSessionConnected(0);
    } else {
        if (::listen(m_handle.Get(), kListenBacklog) != 0) return SocketErrorFromErrno("Listen");
        ChangeState(TSocketState::wsListening);
    }
    // The OnSessionConnected handler may have closed the socket meanwhile.
    if (m_handle.Valid()) Select(kListenEvents);
}

void TCustomWSocket::FailWithInvalidArgument(std::string_view operation) {
    m_lastError = WSAEINVAL;
    SocketError(operation, WSAEINVAL);
}

// Returns an invalid descriptor after reporting an error; the caller owns a valid one.
platform::UniqueFd TCustomWSocket::Accept() {
    if (m_state != TSocketState::wsListening) {
        FailWithInvalidArgument("not a listening socket");
        return {};
    }
    platform::UniqueFd accepted(::accept4(m_handle.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    // errno is saved before ReenableAccept can change it.
    const int failure = errno;
    // The watch is re-armed after every attempt, failed or not, so the next pending connection is
    // signalled.
    m_watch->ReenableAccept();
    if (!accepted.Valid()) SocketError("Accept", WSocketErrorFromErrno(failure));
    return accepted;
}

void TCustomWSocket::Dup(platform::UniqueFd handle) {
    // Descriptor 0 is rejected like an invalid one.
    if (!handle.Valid() || handle.Get() == 0) return FailWithInvalidArgument("Dup");
    if (m_state != TSocketState::wsClosed) {
        // An earlier connection is closed without OnSessionClosed and without restoring defaults.
        m_watch.reset();
        if (::close(m_handle.Release()) != 0) return SocketErrorFromErrno("Dup (closesocket)");
        ChangeState(TSocketState::wsClosed);
    }
    m_watch.reset();
    m_handle = std::move(handle);
    ::fcntl(m_handle.Get(), F_SETFL, ::fcntl(m_handle.Get(), F_GETFL) | O_NONBLOCK);
    ReportWaitingWithReads(m_handle.Get());
    if (!SetLingerOption()) return;
    Select(kDupEvents);
    // The socket becomes connected without OnSessionConnected; the caller already knows.
    ChangeState(TSocketState::wsConnected);
}

// ---------------------------------------------------------------- closing

void TCustomWSocket::Close() {
    // Graceful: the write half is shut down first, so the peer receives the FIN before the
    // descriptor goes.
    InternalClose(true, 0);
}

void TCustomWSocket::CloseDelayed() {
    m_target->Post(kMsgCloseDelayed);
}

void TCustomWSocket::Abort() {
    // Cancelling a running look-up still reports WSAEINTR to OnDnsLookupDone, and the queue is
    // dropped without being sent.
    CancelDnsLookup();
    DeleteBufferedData();
    // Linger is switched off only on a connected stream socket with a handle, and the close
    // follows without a shutdown.
    if (m_state == TSocketState::wsConnected && m_type == SOCK_STREAM && m_handle.Valid()) {
        m_lingerOnOff = TSocketLingerOnOff::wsLingerOff;
        SetLingerOption();
    }
    InternalClose(false, 0);
}

void TCustomWSocket::InternalClose(bool shutFirst, int error) {
    // Without a handle there is nothing to close: the state and defaults are reset, and no close
    // is announced.
    if (!m_handle.Valid()) {
        if (m_state != TSocketState::wsClosed) {
            ChangeState(TSocketState::wsClosed);
            AssignDefaultValue();
        }
        return;
    }
    if (m_state == TSocketState::wsClosed) return;
    if (shutFirst) ::shutdown(m_handle.Get(), SHUT_WR);
    // The watch leaves epoll before the descriptor number can be reused.
    m_watch.reset();
    // EINTR counts as closed, since the descriptor is gone either way.
    if (::close(m_handle.Release()) != 0 && errno != EINTR) {
        // The descriptor is released by close(2) whatever it reports; only the report remains.
        SocketErrorFromErrno("Disconnect (closesocket)");
        return;
    }
    ChangeState(TSocketState::wsClosed);
    // During destruction the close is not announced, because the owner is going away.
    if (!m_closeInvoked && !m_destroying) {
        m_closeInvoked = true;
        TriggerSessionClosed(error);
    }
    // A handler that reused the socket for a new connection keeps its settings.
    if (m_handle.Valid()) return;
    try {
        AssignDefaultValue();
    } catch (const std::exception&) {
        // Defaults cannot fail in a way that matters to a closed socket.
    }
}

void TCustomWSocket::Shutdown(int how) {
    // how is passed to shutdown(2) unchanged, e.g. SHUT_WR; without a handle nothing happens.
    if (m_handle.Valid()) ::shutdown(m_handle.Get(), how);
}

void TCustomWSocket::Pause() {
    // While paused, HandleNetworkEvent drops events and the receive loop stops; the watch stops
    // reporting as well.
    m_paused = true;
    if (m_watch) m_watch->Pause();
}

void TCustomWSocket::Resume() {
    m_paused = false;
    if (m_watch) m_watch->Resume();
}

void TCustomWSocket::MessagePump() {
    // Always the socket's own pump, unlike PumpOnce, which follows m_multiThreaded.
    m_loop.PumpMessages();
}

void TCustomWSocket::PumpOnce() {
    if (m_multiThreaded)
        m_loop.PumpMessages();
    else
        m_loop.ProcessMessages();
}

void TCustomWSocket::Flush() {
    // The deadline is m_flushTimeout seconds from now: 60 gives 60000 ms. A timeout of 0 or less
    // waits without limit.
    const std::int64_t deadline = platform::TickCount() + std::int64_t{m_flushTimeout} * 1000;
    while (m_handle.Valid() && !m_bufList.empty()) {
        TryToSend();
        // A send failure can close the socket, which ends the flush too.
        if (!m_handle.Valid() || m_bufList.empty()) break;
        PumpOnce();
        const std::int64_t left = deadline - platform::TickCount();
        if (m_flushTimeout > 0 && left <= 0) break;
        // The wait lasts until the next message or the deadline, so this loop does not spin.
        m_loop.WaitMessage(m_flushTimeout > 0 ? left : -1);
    }
}

void TCustomWSocket::WaitForClose() {
    // Has no time limit: it returns only once the handle is gone or the loop terminates.
    while (m_handle.Valid() && !m_loop.Terminated()) {
        PumpOnce();
        if (m_handle.Valid()) m_loop.WaitMessage(-1);
    }
}

// ---------------------------------------------------------------- receiving

void TCustomWSocket::ReenableRead() {
    if (m_watch) m_watch->ReenableRead();
}

std::int64_t TCustomWSocket::DoRecv(std::span<char> buffer) {
    iovec data{buffer.data(), buffer.size()};
    // Room for one control message carrying an int, the TCP_INQ count.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control;
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    const auto count = ::recvmsg(m_handle.Get(), &header, 0);
    // errno is saved because ReenableRead may change it; it is restored so callers can still read
    // the failure through LastSocketError.
    const int failure = errno;
    m_waitingAfterRead = count > 0 ? WaitingFromReply(header) : -1;
    // The read interest is re-armed after every read, so further data raises a new event.
    ReenableRead();
    if (count > 0) m_receivedTotal += count;
    errno = failure;
    return count;
}

// 0 means the peer closed the stream; a negative count records the error in m_lastError.
std::int64_t TCustomWSocket::Receive(std::span<char> buffer) {
    const std::int64_t count = DoRecv(buffer);
    if (count < 0) {
        m_lastError = LastSocketError();
    } else if (count > 0) {
        m_readCount += count;
        m_receivedTotal += count;
    }
    return count;
}

std::string TCustomWSocket::ReceiveStr() {
    const std::int64_t waiting = RcvdCount();
    if (waiting < 0) return {};
    // The buffer is as large as FIONREAD reports: 300 waiting bytes give 300. With nothing waiting
    // 255 are offered, and the read may then fail with WSAEWOULDBLOCK.
    std::string text(waiting == 0 ? kReceiveStrDefault : static_cast<std::size_t>(waiting), '\0');
    const std::int64_t count = Receive(text);
    // Errors and the peer's close both give an empty string.
    if (count <= 0) return {};
    text.resize(static_cast<std::size_t>(count));
    return text;
}

std::int64_t TCustomWSocket::ReceiveFrom(std::span<char> buffer, sockaddr_in& from) {
    socklen_t length = sizeof from;
    const auto count = ::recvfrom(m_handle.Get(), buffer.data(), buffer.size(), 0,
                                  reinterpret_cast<sockaddr*>(&from), &length);
    const int failure = errno;
    // The read interest is re-armed here too, so the next datagram raises a new event.
    if (m_watch) m_watch->ReenableRead();
    if (count < 0) {
        m_lastError = WSocketErrorFromErrno(failure);
    } else {
        m_readCount += count;
        m_receivedTotal += count;
    }
    return count;
}

// ---------------------------------------------------------------- sending

std::int64_t TCustomWSocket::Send(std::span<const char> data) {
    // Sending needs a connected socket; anything else is reported as WSAENOTCONN.
    if (m_state != TSocketState::wsConnected) {
        m_lastError = WSAENOTCONN;
        SocketError("Send", WSAENOTCONN);
        return -1;
    }
    // An empty send queues nothing and brings no OnDataSent.
    if (data.empty()) return 0;
    m_allSent = false;
    AppendToQueue(data);
    TryToSend();
    // OnDataSent comes from the loop, never from inside Send: a handler that sends the next block
    // from OnDataSent does not recurse.
    if (m_bufList.empty() && m_watch) m_watch->PostEvent(kFdWrite, 0);
    // The whole size is returned even when part is still queued: queued counts as accepted.
    return static_cast<std::int64_t>(data.size());
}

std::int64_t TCustomWSocket::SendStr(std::string_view text) {
    return Send(std::span<const char>(text));
}

// Bypasses the queue and the connected check; the count and error are those of sendto.
std::int64_t TCustomWSocket::SendTo(const sockaddr_in& to, std::span<const char> data) {
    const auto count = ::sendto(m_handle.Get(), data.data(), data.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (count < 0) m_lastError = LastSocketError();
    return count;
}

void TCustomWSocket::AppendToQueue(std::span<const char> data) {
    // The last block is filled first; each new block of kBlockSize then takes what fits, until all
    // of data is queued.
    if (!m_bufList.empty()) data = data.subspan(static_cast<std::size_t>(m_bufList.back().Write(data)));
    while (!data.empty()) {
        m_bufList.emplace_back(kBlockSize);
        data = data.subspan(static_cast<std::size_t>(m_bufList.back().Write(data)));
    }
}

void TCustomWSocket::DeleteBufferedData() {
    m_bufList.clear();
    m_allSent = true;
}

// Sends queued blocks until the queue is empty or the system takes no more. Several blocks go out
// in one call; each successful call is one OnSendData.
void TCustomWSocket::TryToSend() {
    while (m_handle.Valid() && !m_bufList.empty()) {
        // Only the first kMaxSendVectors blocks are counted, matching what SendBlocks hands to one
        // sendmsg.
        const std::int64_t offered = QueuedBytesUpTo(kMaxSendVectors);
        // The queue may hold only a drained block kept for reuse.
        if (offered == 0) break;
        const std::int64_t sent = SendBlocks();
        if (sent < 0) {
            const int failure = errno;
            HandleSendFailure(failure);
            return;
        }
        RemoveSent(sent);
        if (OnSendData) OnSendData(*this, sent);
        // Fewer bytes taken than offered means the system buffer is full.
        if (sent < offered) {
            // The system took part: it is full now, and says so when it has room again.
            if (m_watch) m_watch->ReenableWrite();
            break;
        }
    }
    // A single drained block, the one RemoveSent keeps, is freed so the queue reads as empty.
    if (m_bufList.size() == 1 && m_bufList.front().Peek().empty()) m_bufList.clear();
    if (m_bufList.empty()) m_allSent = true;
}

std::int64_t TCustomWSocket::QueuedBytesUpTo(std::size_t blocks) const {
    std::int64_t total = 0;
    for (std::size_t i = 0; i < m_bufList.size() && i < blocks; ++i)
        total += static_cast<std::int64_t>(m_bufList[i].Peek().size());
    return total;
}

std::int64_t TCustomWSocket::SendBlocks() {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; urgent sends
    // go out of band.
    const int flags = MSG_NOSIGNAL | (m_sendFlags == TSocketSendFlags::wsSendUrgent ? MSG_OOB : 0);
    // A datagram socket sends one block per call, so each block is one datagram.
    if (m_type == SOCK_DGRAM) {
        const auto block = m_bufList.front().Peek();
        return ::sendto(m_handle.Get(), block.data(), block.size(), flags,
                        reinterpret_cast<const sockaddr*>(&m_sin), sizeof m_sin);
    }
    std::array<iovec, kMaxSendVectors> vectors;
    std::size_t count = 0;
    // Drained blocks are skipped, so every vector carries data.
    for (std::size_t i = 0; i < m_bufList.size() && count < vectors.size(); ++i) {
        const auto block = m_bufList[i].Peek();
        if (block.empty()) continue;
        vectors[count++] = iovec{const_cast<char*>(block.data()), block.size()};
    }
    msghdr message{};
    message.msg_iov = vectors.data();
    message.msg_iovlen = count;
    return ::sendmsg(m_handle.Get(), &message, flags);
}

// Takes sent bytes out of the queue; drained blocks are freed except the last, which is reused.
void TCustomWSocket::RemoveSent(std::int64_t sent) {
    while (sent > 0 && !m_bufList.empty()) {
        TBuffer& block = m_bufList.front();
        // Example: 2000 bytes sent with 1514 unsent in the front block remove those 1514, the
        // block is freed, and the remaining 486 come from the next one.
        sent -= block.Remove(static_cast<std::int32_t>(std::min<std::int64_t>(sent, block.Peek().size())));
        if (block.Peek().empty() && m_bufList.size() > 1) m_bufList.pop_front();
    }
}

void TCustomWSocket::HandleSendFailure(int failure) {
    const int code = WSocketErrorFromErrno(failure);
    // The system is full: sending resumes with the next write event.
    if (code == WSAEWOULDBLOCK) {
        if (m_watch) m_watch->ReenableWrite();
        return;
    }
    // m_closeInvoked is set first so Close announces nothing; the close is then announced once,
    // carrying the send error code instead of 0.
    if (MeansConnectionGone(code)) {
        m_lastError = code;
        m_closeInvoked = true;
        Close();
        TriggerSessionClosed(code);
        return;
    }
    SocketError("TryToSend failed", code);
}

// ---------------------------------------------------------------- host look-ups

void TCustomWSocket::DnsLookup(std::string_view hostName) {
    // With an OnError handler, OnDnsLookupDone then reports WSAEINVAL. Without one the exception
    // leaves here, and no done event follows.
    if (hostName.empty()) {
        RaiseException("DNS lookup: invalid host name.");
        TriggerDnsLookupDone(WSAEINVAL);
        return;
    }
    // A running look-up is replaced without its done event.
    CancelLookupQuietly();
    m_dnsResult.clear();
    m_dnsResultList.clear();
    const std::uint32_t address = AddressOf(hostName);
    // Numeric text needs no resolver: the result is its normalized form, and OnDnsLookupDone runs
    // before this call returns.
    if (address != INADDR_NONE || hostName == "255.255.255.255") {
        m_dnsResult = WSocketDottedAddr(address);
        m_dnsResultList.push_back(m_dnsResult);
        TriggerDnsLookupDone(0);
        return;
    }
    StartLookup(static_cast<int>(platform::HostLookup::Kind::Forward), kMsgLookupDone, hostName);
}

void TCustomWSocket::ReverseDnsLookup(std::string_view hostAddr) {
    // Empty text, or text longer than kMaxLookupText, is rejected.
    if (hostAddr.empty() || hostAddr.size() > kMaxLookupText) {
        RaiseException("ReverseDnsLookup: Invalid host name.");
        TriggerDnsLookupDone(WSAEINVAL);
        return;
    }
    CancelLookupQuietly();
    m_dnsResult.clear();
    m_dnsResultList.clear();
    StartLookup(static_cast<int>(platform::HostLookup::Kind::Reverse), kMsgReverseLookupDone, hostAddr);
}

void TCustomWSocket::StartLookup(int kind, std::uint32_t message, std::string_view text) {
    try {
        // A failure to start is converted from std::system_error to a socket error code and
        // raised, and no done event follows.
        m_lookup = std::make_unique<platform::HostLookup>(
            *m_target, message, static_cast<platform::HostLookup::Kind>(kind), text);
    } catch (const std::system_error& e) {
        m_lastError = WSocketErrorFromErrno(e.code().value());
        RaiseException(std::string(text) + ": can't start DNS lookup, error #" + std::to_string(m_lastError));
    }
}

void TCustomWSocket::HandleLookupDone(const platform::Message& msg, bool reverse) {
    // Completions of cancelled or replaced look-ups no longer match and are dropped.
    if (!m_lookup || msg.wParam != m_lookup->Handle()) return;
    // The look-up is moved out before the handler runs, so the handler can start a new one.
    const std::unique_ptr<platform::HostLookup> lookup = std::move(m_lookup);
    const int error = WSocketErrorFromResolver(lookup->Error(), lookup->SystemError());
    if (error == 0) {
        m_dnsResultList = lookup->Results();
        // A reverse look-up keeps only the first name.
        if (reverse && m_dnsResultList.size() > 1) m_dnsResultList.resize(1);
        if (!m_dnsResultList.empty()) m_dnsResult = m_dnsResultList.front();
    }
    TriggerDnsLookupDone(error);
}

void TCustomWSocket::CancelDnsLookup() {
    if (!m_lookup) return;
    CancelLookupQuietly();
    // A cancel is reported as WSAEINTR, except during destruction.
    if (!m_destroying) TriggerDnsLookupDone(WSAEINTR);
}

void TCustomWSocket::CancelLookupQuietly() {
    if (!m_lookup) return;
    // Cancelled before release, so no completion of it can be posted later.
    m_lookup->Cancel();
    m_lookup.reset();
}

void TCustomWSocket::TriggerDnsLookupDone(int error) {
    if (OnDnsLookupDone) OnDnsLookupDone(*this, error);
}

}  // namespace brastovel::net
