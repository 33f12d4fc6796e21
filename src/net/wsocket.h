#pragma once
// TWSocket: the non-blocking TCP (and UDP) socket component. It never blocks its thread: every
// network event (connected, data readable, send space, closed, look-up done) arrives as a message on
// the socket's own message target and becomes an event call, on the thread that created the socket.
// Outgoing data waits in a queue of 1460-byte blocks and is written whenever the network takes it.
//
// Class chain: TCustomWSocket (the socket) -> TCustomSocksWSocket (SOCKS settings) ->
// TCustomLineWSocket (line mode) -> TCustomSyncWSocket (flag wait) -> TWSocket.
//
// Errors. Argument and state errors are reported: when OnError is set it fires (LastError tells the
// code) and the operation returns; otherwise ESocketException is raised with the text. A socket error
// of an operation reads "Error " + code + " in function " + operation + CR LF + WSocketErrorDesc(code);
// codes 10054 and 10057 close the handle before they are reported. Errors of the network arrive as the
// error argument of the events (10061 refused through OnSessionConnected, 10054 reset through
// OnSessionClosed ...). An exception escaping a handler that runs from the message target reaches
// OnBgException (CanClose true by default; if it stays true the socket is aborted); exceptions of
// OnDataAvailable handlers are swallowed by the receive loop.
//
// Event order of a connection: OnChangeState for every state assignment; OnSessionConnected once;
// OnDataAvailable while data waits (everything is delivered before OnSessionClosed); OnDataSent from
// the message loop whenever the send queue has become empty (never from inside Send); OnSessionClosed
// once per connection. Handlers may pump the loop (nested waits); events of this and other sockets
// are then delivered inside the handler.

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/wsockbuf.h"
#include "net/wsocket_error.h"
#include "net/wsocket_resolve.h"
#include "platform/message_loop.h"
#include "platform/unique_fd.h"

namespace brastovel::platform {
class HostLookup;
class SocketWatch;
}  // namespace brastovel::platform

namespace brastovel::net {

enum class TSocketState : int {
    wsInvalidState = 0,
    wsOpened = 1,
    wsBound = 2,
    wsConnecting = 3,
    wsConnected = 4,
    wsAccepting = 5,
    wsListening = 6,
    wsClosed = 7,
};

enum class TSocketSendFlags : int { wsSendNormal = 0, wsSendUrgent = 1 };
enum class TSocketLingerOnOff : int { wsLingerOff = 0, wsLingerOn = 1, wsLingerNoSet = 2 };
enum class TSocksAuthentication : int { socksNoAuthentication = 0, socksAuthenticateUsercode = 1 };
enum class TSocksAuthState : int {
    socksAuthStart = 0,
    socksAuthSuccess = 1,
    socksAuthFailure = 2,
    socksAuthNotRequired = 3
};

enum class TWSocketOption : int { wsoNoReceiveLoop = 0 };

// A set of TWSocketOption.
class TWSocketOptions {
public:
    constexpr TWSocketOptions() = default;
    constexpr TWSocketOptions(std::initializer_list<TWSocketOption> options) {
        for (const auto option : options) m_bits |= Bit(option);
    }
    constexpr bool Contains(TWSocketOption option) const { return (m_bits & Bit(option)) != 0; }
    constexpr bool operator==(const TWSocketOptions&) const = default;

private:
    static constexpr unsigned Bit(TWSocketOption option) { return 1u << static_cast<int>(option); }
    unsigned m_bits = 0;
};

class TCustomWSocket;

using TSessionConnected = std::function<void(TCustomWSocket& sender, int error)>;
using TDataAvailable = std::function<void(TCustomWSocket& sender, int error)>;
using TDataSent = std::function<void(TCustomWSocket& sender, int error)>;
using TSessionClosed = std::function<void(TCustomWSocket& sender, int error)>;
using TSessionAvailable = std::function<void(TCustomWSocket& sender, int error)>;
using TDnsLookupDone = std::function<void(TCustomWSocket& sender, int error)>;
using TSendData = std::function<void(TCustomWSocket& sender, std::int64_t bytesSent)>;
using TChangeState =
    std::function<void(TCustomWSocket& sender, TSocketState oldState, TSocketState newState)>;
using TNotifyEvent = std::function<void(TCustomWSocket& sender)>;
using TBgExceptionEvent =
    std::function<void(TCustomWSocket& sender, const std::exception& e, bool& canClose)>;
using TLineLimitEvent = std::function<void(TCustomWSocket& sender, std::int64_t rcvdLength, bool& clearData)>;
using TSocksErrorEvent = std::function<void(TCustomWSocket& sender, int error, std::string_view msg)>;
using TSocksAuthStateEvent = std::function<void(TCustomWSocket& sender, TSocksAuthState authState)>;

class TCustomWSocket {
public:
    // Capacity of the send queue's blocks: one TCP segment on Ethernet.
    static constexpr std::int32_t kBlockSize = 1460;

    // Creates the socket's message target on loop and assigns the defaults (state wsClosed).
    explicit TCustomWSocket(platform::MessageLoop& loop = platform::MessageLoop::Current());
    // Cancels a pending look-up and closes an open connection (OnSessionClosed does not fire).
    virtual ~TCustomWSocket();
    TCustomWSocket(const TCustomWSocket&) = delete;
    TCustomWSocket& operator=(const TCustomWSocket&) = delete;

    // --- Properties. Addr, Port, Proto, LocalAddr and LocalPort change only while wsClosed ("Cannot
    // change Addr if not closed" ...); assigning the text Addr, Port or Proto already hold is allowed in
    // any state. Values are trimmed. They are "assigned" until the next close, which resets them:
    // a new Connect needs Addr and Port set again.
    const std::string& Addr() const { return m_addrStr; }
    void SetAddr(std::string_view addr);
    const std::string& Port() const { return m_portStr; }
    virtual void SetPort(std::string_view port);
    const std::string& Proto() const { return m_protoStr; }
    virtual void SetProto(std::string_view proto);
    // Bind point of Connect (when not "0.0.0.0" / "0") and of UDP. LocalAddr goes through inet_addr:
    // "SetLocalAddr(): Invalid IP address"; empty means "0.0.0.0".
    const std::string& LocalAddr() const { return m_localAddr; }
    void SetLocalAddr(std::string_view addr);
    const std::string& LocalPort() const { return m_localPortStr; }
    void SetLocalPort(std::string_view port);

    // The peer's dotted address and port; "error" unless connected.
    std::string PeerAddr();
    std::string PeerPort();
    // The bound local address and port (getsockname); "error" unless bound, connected or listening.
    std::string GetLocalAddrText();
    std::string GetLocalPortText();

    // First address (or, after a reverse look-up, the name) and all addresses of the last look-up.
    const std::string& DnsResult() const { return m_dnsResult; }
    const std::vector<std::string>& DnsResultList() const { return m_dnsResultList; }

    TSocketState State() const { return m_state; }
    // Bytes received on this connection.
    std::int64_t ReadCount() const { return m_readCount; }
    // Bytes waiting to be read (FIONREAD); -1 after the socket error "ioctlSocket".
    virtual std::int64_t RcvdCount();
    int LastError() const { return m_lastError; }
    // The handle, -1 when there is none.
    int HSocket() const { return m_handle.Get(); }

    // Which pump the layer's own waits (Flush, close retries) use: the socket's own (true) or the
    // application's (false; see MessageLoop::ProcessMessages).
    bool MultiThreaded() const { return m_multiThreaded; }
    void SetMultiThreaded(bool value) { m_multiThreaded = value; }
    TWSocketOptions ComponentOptions() const { return m_options; }
    void SetComponentOptions(TWSocketOptions options) { m_options = options; }
    // Seconds; stored only.
    int FlushTimeout() const { return m_flushTimeout; }
    void SetFlushTimeout(int seconds) { m_flushTimeout = seconds; }
    TSocketSendFlags SendFlags() const { return m_sendFlags; }
    // Any value but wsSendNormal and wsSendUrgent: "Invalid SendFlags".
    void SetSendFlags(TSocketSendFlags flags);
    TSocketLingerOnOff LingerOnOff() const { return m_lingerOnOff; }
    void SetLingerOnOff(TSocketLingerOnOff value) { m_lingerOnOff = value; }
    int LingerTimeout() const { return m_lingerTimeout; }
    void SetLingerTimeout(int seconds) { m_lingerTimeout = seconds; }

    // --- Events: called only when set; sender first.
    TSessionConnected OnSessionConnected;
    TDataAvailable OnDataAvailable;
    TDataSent OnDataSent;
    TSendData OnSendData;
    TSessionClosed OnSessionClosed;
    TSessionAvailable OnSessionAvailable;
    TDnsLookupDone OnDnsLookupDone;
    TChangeState OnChangeState;
    TNotifyEvent OnError;
    TBgExceptionEvent OnBgException;

    // --- Operations.

    // Starts a non-blocking connect to Addr:Port over Proto, bound to LocalAddr:LocalPort when those
    // are not "0.0.0.0" / "0". Checks, in order: "Connect: Socket already in use", "Connect: No Port
    // Specified", "Connect: No IP Address Specified", "Connect: No Protocol Specified"; resolution
    // failures "connect: " + message (a host name is resolved blocking; look it up first with
    // DnsLookup). TCP: state wsConnecting, then OnSessionConnected(error) when the attempt ends; on
    // failure (10061 refused ...) the socket closes after it. UDP: wsConnected and
    // OnSessionConnected(0) before Connect returns.
    virtual void Connect();
    // Orderly close: shutdown of the sending side, close, OnSessionClosed(0) unless it already fired
    // for this connection; then the defaults.
    virtual void Close();
    // Close when the posted message is processed.
    void CloseDelayed();
    // Cancels a pending look-up (OnDnsLookupDone(10004)), discards unsent data and closes at once,
    // without shutdown; a TCP connection gets linger off first.
    virtual void Abort();
    // Pumps messages until the send queue is empty or the handle is gone.
    void Flush();
    // Pumps messages until the peer has closed the connection and the handle is gone.
    void WaitForClose();
    // Binds to Addr:Port (Port "0": any free port; see GetLocalPortText) and listens, backlog 5;
    // OnSessionAvailable per incoming connection. "listen: port not assigned", "listen: protocol not
    // assigned", "listen: address not assigned", resolution failures "listen: " + message, socket
    // errors "socket", "Bind", "Listen". UDP: wsConnected and OnSessionConnected(0).
    virtual void Listen();
    // One pending connection of a listening socket; an invalid handle after the socket error
    // "Accept" or, when not listening, "not a listening socket" (10022).
    platform::UniqueFd Accept();
    // Takes over an accepted handle (closing the current one first); the socket becomes wsConnected.
    // An invalid handle: 10022 and the socket error "Dup".
    void Dup(platform::UniqueFd handle);

    // One receive: the count read, 0 when the peer closed, -1 on error (LastError; no report).
    std::int64_t Receive(std::span<char> buffer);
    // What is waiting (RcvdCount bytes, 255 when it reports 0); empty on error or end of stream.
    std::string ReceiveStr();
    // One datagram and its sender.
    std::int64_t ReceiveFrom(std::span<char> buffer, sockaddr_in& from);

    // Queues data and tries to send at once; only while wsConnected (else 10057 and the socket error
    // "Send", result -1). Returns the count queued (0 for empty data).
    std::int64_t Send(std::span<const char> data);
    // Send of the text's bytes; an empty text sends nothing and returns 0.
    std::int64_t SendStr(std::string_view text);
    // One datagram to an address of one's choice (UDP).
    std::int64_t SendTo(const sockaddr_in& to, std::span<const char> data);

    // Asynchronous look-up of a host name; ends with OnDnsLookupDone (0: DnsResult is the first
    // IPv4 address, DnsResultList all of them; 11001 not found). A dotted address completes before
    // DnsLookup returns. An empty name: "DNS lookup: invalid host name." and OnDnsLookupDone(10022).
    // A pending look-up is cancelled first, without an event.
    void DnsLookup(std::string_view hostName);
    // Asynchronous look-up of the name of a dotted address; DnsResult becomes the name.
    // "ReverseDnsLookup: Invalid host name." and OnDnsLookupDone(10022) for an empty or too long text.
    void ReverseDnsLookup(std::string_view hostAddr);
    // Cancels a pending look-up: nothing more is posted for it; OnDnsLookupDone(10004).
    void CancelDnsLookup();

    // The peer's / local address of the handle: 0, or -1 (LastError set).
    int GetPeerName(sockaddr_in& name);
    int GetSockName(sockaddr_in& name);

    // shutdown(how) of an open handle: 0 receive, 1 send, 2 both.
    void Shutdown(int how);
    // Stop / restart the network events of the handle.
    void Pause();
    void Resume();
    // The socket's own message pump: dispatches what is pending on the thread's loop.
    void MessagePump();

protected:
    // Message numbers of the socket's target.
    static constexpr std::uint32_t kMsgNetworkEvent = platform::WM_USER + 1;
    static constexpr std::uint32_t kMsgLookupDone = platform::WM_USER + 2;
    static constexpr std::uint32_t kMsgReverseLookupDone = platform::WM_USER + 3;
    static constexpr std::uint32_t kMsgCloseDelayed = platform::WM_USER + 4;

    platform::MessageLoop& Loop() const { return m_loop; }
    const platform::MessageTarget& Target() const { return *m_target; }

    // Message dispatch; exceptions are turned into background exceptions by the caller.
    virtual void WndProc(const platform::Message& msg);
    virtual void AssignDefaultValue();
    virtual void InternalClose(bool shutFirst, int error);

    virtual bool TriggerDataAvailable(int error);
    virtual void TriggerSessionConnected(int error);
    virtual void TriggerSessionClosed(int error);
    // The low-level receive: one recv; -1 with errno kept for the caller.
    virtual std::int64_t DoRecv(std::span<char> buffer);

    // Reports an argument or state error: OnError when set (the text is not passed; LastError tells the
    // code), else ESocketException with the text.
    void RaiseException(std::string_view text);
    void SetLastError(int code) { m_lastError = code; }
    // Any receive call re-enables the read event.
    void ReenableRead();

private:
    void Dispatch(const platform::Message& msg);
    void HandleBackGroundException(const std::exception& e);
    // "Error <code> in function <operation>" CR LF description; 10054 and 10057 close the handle first.
    void SocketError(std::string_view operation, int code);
    // The same with the code of errno.
    void SocketErrorFromErrno(std::string_view operation);
    void ChangeState(TSocketState newState);
    // The receive loop of a read (and of a close) event.
    void DoReceiveLoop(int error, bool noReceiveLoop);
    void ClearEvents();
    void HandleNetworkEvent(const platform::Message& msg);
    void HandleLookupDone(const platform::Message& msg, bool reverse);
    void OnConnectEvent(int error);
    void OnReadEvent(int error);
    void OnWriteEvent(int error);
    void OnCloseEvent(int error);
    void DiscardWaitingData();
    bool Resolve(std::string_view prefix, bool withLocalPort);
    bool OpenHandle(std::string_view operation);
    bool SetOption(int option, std::string_view operation);
    bool SetLingerOption();
    bool BindSocket();
    void Select(std::uint32_t mask);
    void StartTcpConnect();
    void FailWithInvalidArgument(std::string_view operation);
    void CloseHandleNow();
    void PumpOnce();
    void AppendToQueue(std::span<const char> data);
    void DeleteBufferedData();
    void TryToSend();
    std::int64_t QueuedBytesUpTo(std::size_t blocks) const;
    std::int64_t SendBlocks();
    void RemoveSent(std::int64_t sent);
    void HandleSendFailure(int failure);
    void StartLookup(int kind, std::uint32_t message, std::string_view text);
    void CancelLookupQuietly();
    void TriggerDnsLookupDone(int error);

    platform::MessageLoop& m_loop;
    std::unique_ptr<platform::MessageTarget> m_target;
    platform::UniqueFd m_handle;
    std::unique_ptr<platform::SocketWatch> m_watch;
    std::unique_ptr<platform::HostLookup> m_lookup;

    std::string m_dnsResult;
    std::vector<std::string> m_dnsResultList;
    std::deque<TBuffer> m_bufList;
    TSocketSendFlags m_sendFlags = TSocketSendFlags::wsSendNormal;
    int m_lastError = 0;

    std::string m_addrStr;
    bool m_addrAssigned = false;
    bool m_addrResolved = false;
    std::string m_protoStr;
    int m_proto = 0;
    bool m_protoAssigned = false;
    bool m_protoResolved = false;
    bool m_localPortResolved = false;
    std::string m_portStr;
    bool m_portAssigned = false;
    bool m_portResolved = false;
    std::uint16_t m_portNum = 0;
    std::string m_localPortStr;
    std::uint16_t m_localPortNum = 0;
    std::string m_localAddr;
    int m_type = 0;
    sockaddr_in m_sin{};

    TSocketLingerOnOff m_lingerOnOff = TSocketLingerOnOff::wsLingerOn;
    int m_lingerTimeout = 0;
    bool m_allSent = true;
    std::int64_t m_readCount = 0;
    std::int64_t m_receivedTotal = 0;      // never reset: tells the receive loop that a pass read something
    std::int64_t m_waitingAfterRead = -1;  // bytes still waiting after the last read; -1 unknown
    bool m_paused = false;
    bool m_closeInvoked = false;
    bool m_destroying = false;
    int m_flushTimeout = 60;
    bool m_multiThreaded = false;
    TWSocketOptions m_options;
    TSocketState m_state = TSocketState::wsClosed;
};

// SOCKS settings. The negotiation itself is not part of this system: a Connect with SocksServer set
// reports "SOCKS negotiation is not available" after the protocol check.
class TCustomSocksWSocket : public TCustomWSocket {
public:
    using TCustomWSocket::TCustomWSocket;

    // "4", "4A" or "5" ("Invalid socks level. Must be 4, 4A or 5."); only while closed
    // ("Can't change socks level if not closed").
    const std::string& SocksLevel() const { return m_socksLevel; }
    void SetSocksLevel(std::string_view level);
    // Only while closed: "Can't change socks server if not closed".
    const std::string& SocksServer() const { return m_socksServer; }
    void SetSocksServer(std::string_view server);
    // Only while closed: "Can't change socks port if not closed".
    const std::string& SocksPort() const { return m_socksPort; }
    void SetSocksPort(std::string_view port);
    const std::string& SocksUsercode() const { return m_socksUsercode; }
    void SetSocksUsercode(std::string_view usercode) { m_socksUsercode = usercode; }
    const std::string& SocksPassword() const { return m_socksPassword; }
    void SetSocksPassword(std::string_view password) { m_socksPassword = password; }
    TSocksAuthentication SocksAuthentication() const { return m_socksAuthentication; }
    void SetSocksAuthentication(TSocksAuthentication value) { m_socksAuthentication = value; }

    TSessionConnected OnSocksConnected;
    TSocksErrorEvent OnSocksError;
    TSocksAuthStateEvent OnSocksAuthState;

    // With SocksServer set: "tcp is the only protocol supported thru socks server" for other
    // protocols, else "SOCKS negotiation is not available".
    void Connect() override;
    // With SocksServer set: "Listening is not supported thru socks server".
    void Listen() override;

protected:
    void AssignDefaultValue() override;

private:
    std::string m_socksLevel = "5";
    std::string m_socksServer;
    std::string m_socksPort;
    std::string m_socksUsercode;
    std::string m_socksPassword;
    TSocksAuthentication m_socksAuthentication = TSocksAuthentication::socksNoAuthentication;
};

// Line mode: with LineMode true and a non-empty LineEnd, received bytes are collected and offered to
// OnDataAvailable one line (LineEnd included) at a time, whatever the split of the stream; Receive and
// RcvdCount then see that line. More than LineLimit bytes without LineEnd fire OnLineLimitExceeded
// (ClearData true discards them). Bytes still buffered when the peer closes are delivered as a last
// line before OnSessionClosed. LineEdit applies backspace and tab expansion (to multiples of 8);
// LineEcho sends the received (or edited) bytes back.
class TCustomLineWSocket : public TCustomSocksWSocket {
public:
    static constexpr std::int64_t kDefaultLineLimit = 65536;

    using TCustomSocksWSocket::TCustomSocksWSocket;

    bool LineMode() const { return m_lineMode; }
    // Switching while bytes are buffered redelivers them through OnDataAvailable (posted).
    void SetLineMode(bool value);
    std::int64_t LineLimit() const { return m_lineLimit; }
    void SetLineLimit(std::int64_t limit) { m_lineLimit = limit; }
    const std::string& LineEnd() const { return m_lineEnd; }
    void SetLineEnd(std::string_view lineEnd) { m_lineEnd = lineEnd; }
    bool LineEcho() const { return m_lineEcho; }
    void SetLineEcho(bool value) { m_lineEcho = value; }
    bool LineEdit() const { return m_lineEdit; }
    void SetLineEdit(bool value) { m_lineEdit = value; }

    // Never fired; kept for code that assigns it.
    TNotifyEvent OnLineTooLong;
    TLineLimitEvent OnLineLimitExceeded;

    std::int64_t RcvdCount() override;

protected:
    static constexpr std::uint32_t kMsgLineModeChanged = platform::WM_USER + 20;

    void WndProc(const platform::Message& msg) override;
    void AssignDefaultValue() override;
    bool TriggerDataAvailable(int error) override;
    void TriggerSessionClosed(int error) override;
    std::int64_t DoRecv(std::span<char> buffer) override;

private:
    bool LineActive() const { return m_lineMode && !m_lineEnd.empty(); }
    std::size_t TakeBuffered(std::span<char> buffer, std::size_t limit);
    void ReadIntoLineBuffer();
    std::string EditIntoBuffer(std::string_view received);
    void DeliverLines(std::size_t searchFrom);
    void OfferLine(std::size_t length);
    void CheckLineLimit();
    void RedeliverBuffer();

    bool m_lineMode = false;
    std::int64_t m_lineLimit = kDefaultLineLimit;
    std::string m_lineEnd = "\r\n";
    bool m_lineEcho = false;
    bool m_lineEdit = false;
    std::string m_lineBuffer;      // received bytes not yet offered
    std::size_t m_lineLength = 0;  // bytes of the line being offered that are still unread
    std::size_t m_lineColumn = 0;  // column for tab expansion
    bool m_limitJustExceeded = false;
};

class TCustomSyncWSocket : public TCustomLineWSocket {
public:
    using TCustomLineWSocket::TCustomLineWSocket;

    // Starts operation, then pumps the thread's loop until flag becomes true (0), or until timeoutMs
    // passes, the application is terminating (WSocketSyncTimeout, 12001). timeoutMs <= 0: no limit.
    int Synchronize(const std::function<void()>& operation, const bool& flag, std::int64_t timeoutMs);
    int WaitUntilFlag(const bool& flag, std::int64_t timeoutMs);
};

// The socket component every client instantiates.
class TWSocket final : public TCustomSyncWSocket {
public:
    using TCustomSyncWSocket::TCustomSyncWSocket;
};

}  // namespace brastovel::net
