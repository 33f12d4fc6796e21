/*
 * Tests TWSocket end to end over loopback: connecting and its state sequence, settings checks,
 * data in many sizes, the ways a session closes, listen and accept misuse, UDP, SOCKS settings and
 * DNS look-ups. It also tests the free functions for error texts, name resolution and TBuffer.
 * Errors carry Windows-style numeric codes. Without an OnError handler a failing call throws
 * ESocketException, which ReportOf turns into its text; with a handler set, the handler is called
 * instead. Most events arrive only while the fixture pumps the loop with PumpUntil or Settle. A
 * few fire inside the call itself: a numeric DnsLookup, UDP connects, and the close and lookup
 * cancel done by Abort.
 */
#include "net/wsocket.h"

#include <netdb.h>
#include <sys/resource.h>

#include <fcntl.h>
#include <cerrno>
#include <string>
#include <vector>

#include "wsocket_test_support.h"

namespace brastovel::net {
namespace {

using testing::Collect;
using testing::Listener;
using testing::LoopTest;
using testing::ThreadPeer;

// Byte i is (i*131 + seed) mod 251, so seed 1 starts 1, 132, 12. The two directions use different
// seeds, so data crossed between them would not compare equal.
std::string Pattern(std::size_t size, int seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed)) % 251);
    return text;
}

// The text an operation reported, or "" when it reported nothing.
template <typename Operation>
std::string ReportOf(Operation operation) {
    try {
        operation();
    } catch (const ESocketException& e) {
        return e.what();
    }
    return "";
}

class WSocketTest : public LoopTest {
protected:
    // Connects client to the listener; both sides connected when it returns true.
    bool ConnectTo(TWSocket& client, Listener& listener) {
        client.SetAddr("127.0.0.1");
        client.SetPort(listener.PortText());
        client.Connect();
        // Waits for both ends, since the server side learns of the connection in its own event.
        return PumpUntil([&] {
            return client.State() == TSocketState::wsConnected &&
                   listener.server.State() == TSocketState::wsConnected;
        });
    }
};

// ---------------------------------------------------------------- connecting

TEST_F(WSocketTest, ConnectPassesThroughTheDocumentedStates) {
    // Before connecting, PeerAddr gives the text "error". The logged states are raw enum values,
    // and the test expects exactly 1, 3, 4 followed by the connect event.
    Listener listener;
    TWSocket client;
    std::vector<std::string> log;
    client.OnChangeState = [&](TCustomWSocket&, TSocketState, TSocketState now) {
        log.push_back("state " + std::to_string(static_cast<int>(now)));
    };
    client.OnSessionConnected = [&](TCustomWSocket&, int error) {
        log.push_back("connected " + std::to_string(error));
    };
    EXPECT_EQ(client.PeerAddr(), "error");
    ASSERT_TRUE(ConnectTo(client, listener));
    EXPECT_EQ(log, (std::vector<std::string>{"state 1", "state 3", "state 4", "connected 0"}));
    EXPECT_EQ(client.PeerAddr(), "127.0.0.1");
    EXPECT_EQ(client.PeerPort(), listener.PortText());
    EXPECT_EQ(listener.server.PeerPort(), client.GetLocalPortText());
    EXPECT_EQ(client.GetLocalAddrText(), "127.0.0.1");
}

// A refused connect reports 10061 through OnSessionConnected, then closes with error 0, not the
// refusal code. The handle goes back to -1. Settle checks that no further events follow.
TEST_F(WSocketTest, RefusedConnectArrivesThroughOnSessionConnectedThenCloses) {
    std::string closedPort;
    {
        Listener gone;
        closedPort = gone.PortText();
    }
    TWSocket client;
    std::vector<std::string> log;
    client.OnSessionConnected = [&](TCustomWSocket&, int error) {
        log.push_back("connected " + std::to_string(error));
    };
    client.OnSessionClosed = [&](TCustomWSocket&, int error) {
        log.push_back("closed " + std::to_string(error));
    };
    client.SetAddr("127.0.0.1");
    client.SetPort(closedPort);
    client.Connect();
    ASSERT_TRUE(PumpUntil([&] { return log.size() == 2; }));
    Settle();
    EXPECT_EQ(log, (std::vector<std::string>{"connected 10061", "closed 0"}));
    EXPECT_EQ(client.State(), TSocketState::wsClosed);
    EXPECT_EQ(client.HSocket(), -1);
}

// Each call fixes one more setting, so the messages show the checks run in this order: port,
// address, protocol, then resolving the protocol, which fails with 11004. Once OnError is set, the
// same failure calls the handler once and throws nothing.
TEST_F(WSocketTest, ConnectChecksItsSettingsInOrder) {
    TWSocket client;
    EXPECT_EQ(ReportOf([&] { client.Connect(); }), "Connect: No Port Specified");
    client.SetPort("21");
    EXPECT_EQ(ReportOf([&] { client.Connect(); }), "Connect: No IP Address Specified");
    client.SetAddr("127.0.0.1");
    client.SetProto("");
    EXPECT_EQ(ReportOf([&] { client.Connect(); }), "Connect: No Protocol Specified");
    client.SetProto("nosuchproto");
    EXPECT_EQ(ReportOf([&] { client.Connect(); }),
              "connect: WSocketResolveProto: Cannot convert protocol 'nosuchproto', Error #11004");

    int errors = 0;
    client.OnError = [&](TCustomWSocket&) { ++errors; };
    client.Connect();
    EXPECT_EQ(errors, 1) << "OnError replaces the exception";
}

// Close keeps the address text readable but drops the assignment, so Connect reports no address.
// Assigning the same text again counts as new once the socket is closed.
TEST_F(WSocketTest, AfterCloseConnectNeedsTheAddressAgain) {
    Listener listener;
    TWSocket client;
    ASSERT_TRUE(ConnectTo(client, listener));
    client.Close();
    EXPECT_EQ(client.State(), TSocketState::wsClosed);
    EXPECT_EQ(client.Addr(), "127.0.0.1") << "the text stays readable";
    client.SetPort(listener.PortText());
    EXPECT_EQ(ReportOf([&] { client.Connect(); }), "Connect: No IP Address Specified");

    // The same address again is a new assignment once closed: reconnecting works.
    client.SetAddr("127.0.0.1");
    client.Connect();
    EXPECT_TRUE(PumpUntil([&] { return client.State() == TSocketState::wsConnected; }));
}

// While connected, each setter throws its own message. Text that equals the held value after
// spaces are trimmed is no change and throws nothing, and the connection stays up.
TEST_F(WSocketTest, PropertiesChangeOnlyWhileClosed) {
    Listener listener;
    TWSocket client;
    ASSERT_TRUE(ConnectTo(client, listener));
    struct Case {
        std::function<void()> change;
        std::string report;
    };
    const Case cases[] = {
        {[&] { client.SetAddr("10.1.1.1"); }, "Cannot change Addr if not closed"},
        {[&] { client.SetPort("1"); }, "Cannot change Port if not closed"},
        {[&] { client.SetProto("udp"); }, "Cannot change Proto if not closed"},
        {[&] { client.SetLocalAddr("127.0.0.1"); }, "Cannot change LocalAddr if not closed"},
        {[&] { client.SetLocalPort("5"); }, "Cannot change LocalPort if not closed"},
        {[&] { client.SetSocksServer("proxy"); }, "Can't change socks server if not closed"},
        {[&] { client.SetSocksPort("1080"); }, "Can't change socks port if not closed"},
        {[&] { client.SetSocksLevel("4"); }, "Can't change socks level if not closed"},
        // The text already held is no change.
        {[&] { client.SetAddr(" 127.0.0.1 "); }, ""},
        {[&] { client.SetPort(" " + listener.PortText()); }, ""},
        {[&] { client.SetProto("tcp"); }, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ReportOf(c.change), c.report);
    EXPECT_EQ(client.State(), TSocketState::wsConnected);
}

TEST_F(WSocketTest, LocalSettingsAreCheckedAndNormalised) {
    TWSocket socket;
    socket.SetLocalAddr("");
    EXPECT_EQ(socket.LocalAddr(), "0.0.0.0");
    socket.SetLocalAddr("127.1");
    EXPECT_EQ(socket.LocalAddr(), "127.0.0.1");
    EXPECT_EQ(ReportOf([&] { socket.SetLocalAddr("localhost"); }), "SetLocalAddr(): Invalid IP address");
    EXPECT_EQ(ReportOf([&] { socket.SetSendFlags(static_cast<TSocketSendFlags>(5)); }), "Invalid SendFlags");
}

// The port comes from a listener closed just before use, so it is free for the client to bind.
TEST_F(WSocketTest, ConnectBindsToTheLocalPortGiven) {
    Listener listener;
    Listener portSource;  // a port that is surely free once this listener is gone
    const std::string localPort = portSource.PortText();
    portSource.listening.Close();
    TWSocket client;
    client.SetLocalAddr("127.0.0.1");
    client.SetLocalPort(localPort);
    ASSERT_TRUE(ConnectTo(client, listener));
    EXPECT_EQ(client.GetLocalPortText(), localPort);
    EXPECT_EQ(listener.server.PeerPort(), localPort);
}

// ---------------------------------------------------------------- data

TEST_F(WSocketTest, DataFlowsBothWaysInManySizes) {
    // Sizes sit around 1460 and at 65537 and 3 MiB + 3, so sends that split into several pieces
    // are covered. Waiting for dataSent means each round's sends have finished before the next
    // begins. OnSendData and ReadCount add up across all rounds, and the sum must match the total
    // sent. An empty send returns 0.
    Listener listener;
    TWSocket client;
    std::string atServer;
    std::string atClient;
    std::int64_t reportedSent = 0;
    int dataSent = 0;
    listener.server.OnDataAvailable = Collect(atServer);
    client.OnDataAvailable = Collect(atClient);
    client.OnSendData = [&](TCustomWSocket&, std::int64_t count) { reportedSent += count; };
    client.OnDataSent = [&](TCustomWSocket&, int) { ++dataSent; };
    ASSERT_TRUE(ConnectTo(client, listener));
    std::int64_t total = 0;
    for (const std::size_t size : {1, 1459, 1460, 1461, 2920, 65537, 3 * 1024 * 1024 + 3}) {
        SCOPED_TRACE(size);
        atServer.clear();
        atClient.clear();
        dataSent = 0;
        const std::string up = Pattern(size, 1);
        const std::string down = Pattern(size, 2);
        EXPECT_EQ(client.SendStr(up), static_cast<std::int64_t>(size));
        EXPECT_EQ(listener.server.SendStr(down), static_cast<std::int64_t>(size));
        ASSERT_TRUE(
            PumpUntil([&] { return atServer.size() >= size && atClient.size() >= size && dataSent > 0; }));
        EXPECT_TRUE(atServer == up);
        EXPECT_TRUE(atClient == down);
        total += static_cast<std::int64_t>(size);
    }
    EXPECT_EQ(reportedSent, total);
    EXPECT_EQ(listener.server.ReadCount(), total);
    EXPECT_EQ(client.ReadCount(), total);
    EXPECT_EQ(client.SendStr(""), 0);
}

// SendStr does not raise OnDataSent itself. The event comes from the loop, exactly once for this
// send.
TEST_F(WSocketTest, OnDataSentComesFromTheLoopNotFromSend) {
    Listener listener;
    TWSocket client;
    ASSERT_TRUE(ConnectTo(client, listener));
    int dataSent = 0;
    client.OnDataSent = [&](TCustomWSocket&, int error) {
        EXPECT_EQ(error, 0);
        ++dataSent;
    };
    client.SendStr("hello");
    EXPECT_EQ(dataSent, 0);
    ASSERT_TRUE(PumpUntil([&] { return dataSent == 1; }));
    Settle();
    EXPECT_EQ(dataSent, 1);
}

// The peer writes 300000 bytes and closes at once. With 1000-byte reads that takes at least 300
// handler calls. OnSessionClosed must come once, and only after every byte has been delivered.
TEST_F(WSocketTest, PeerClosingWithDataUnreadDeliversEverythingFirst) {
    const std::string payload = Pattern(300000, 3);
    ThreadPeer peer([&](int fd) { ThreadPeer::WriteAll(fd, payload); });  // closes when the script ends
    TWSocket client;
    std::string received;
    int closes = 0;
    bool completeAtClose = false;
    // Small reads: the receive loop must come back for the rest.
    client.OnDataAvailable = [&](TCustomWSocket& sender, int) {
        char buffer[1000];
        const std::int64_t count = sender.Receive(buffer);
        if (count > 0) received.append(buffer, static_cast<std::size_t>(count));
    };
    client.OnSessionClosed = [&](TCustomWSocket&, int error) {
        EXPECT_EQ(error, 0);
        ++closes;
        completeAtClose = received.size() == payload.size();
    };
    client.SetAddr("127.0.0.1");
    client.SetPort(peer.PortText());
    client.Connect();
    ASSERT_TRUE(PumpUntil([&] { return closes > 0; }));
    Settle();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(completeAtClose);
    EXPECT_TRUE(received == payload);
    EXPECT_EQ(client.State(), TSocketState::wsClosed);
}

// Per the error table, 10057 means not connected. Without a handler the call throws that message;
// with OnError set, it returns -1 and sets LastError instead.
TEST_F(WSocketTest, SendOnAnUnconnectedSocketReports10057) {
    TWSocket socket;
    EXPECT_EQ(ReportOf([&] { socket.SendStr("x"); }),
              "Error 10057 in function Send\r\nSocket is not connected");
    int errors = 0;
    socket.OnError = [&](TCustomWSocket&) { ++errors; };
    EXPECT_EQ(socket.SendStr("x"), -1);
    EXPECT_EQ(socket.LastError(), 10057);
    EXPECT_EQ(errors, 1);
}

// SO_LINGER with a zero timeout makes the peer's close send a reset, and it closes after reading
// the 4 bytes of "ping". The session ends once, with 10054.
TEST_F(WSocketTest, ResetByPeerEndsTheSessionWithTheError) {
    ThreadPeer peer([](int fd) {
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ThreadPeer::ReadBytes(fd, 4);
    });
    TWSocket client;
    std::vector<int> closed;
    client.OnSessionClosed = [&](TCustomWSocket&, int error) { closed.push_back(error); };
    client.SetAddr("127.0.0.1");
    client.SetPort(peer.PortText());
    client.Connect();
    ASSERT_TRUE(PumpUntil([&] { return client.State() == TSocketState::wsConnected; }));
    client.SendStr("ping");
    ASSERT_TRUE(PumpUntil([&] { return !closed.empty(); }));
    Settle();
    EXPECT_EQ(closed, (std::vector<int>{10054}));
}

// The handler never reads, yet it is called only once, so the event is raised again only after a
// receive call.
TEST_F(WSocketTest, HandlerThatDoesNotReadCannotStallTheLoop) {
    Listener listener;
    TWSocket client;
    int calls = 0;
    client.OnDataAvailable = [&](TCustomWSocket&, int) { ++calls; };
    ASSERT_TRUE(ConnectTo(client, listener));
    listener.server.SendStr("unread");
    ASSERT_TRUE(PumpUntil([&] { return calls > 0; }));
    Settle();
    EXPECT_EQ(calls, 1) << "the event waits for a receive call";
}

// An exception thrown by OnDataAvailable is dropped and the connection stays up. One thrown by
// OnSessionConnected goes to OnBgException with canClose already true. Setting canClose to false
// keeps the socket connected; leaving it true closes it.
TEST_F(WSocketTest, ExceptionsOfDataHandlersAreSwallowedOthersReachOnBgException) {
    Listener listener;
    TWSocket client;
    client.OnDataAvailable = [](TCustomWSocket&, int) { throw std::runtime_error("in data handler"); };
    ASSERT_TRUE(ConnectTo(client, listener));
    listener.server.SendStr("x");
    Settle();
    EXPECT_EQ(client.State(), TSocketState::wsConnected);

    for (const bool allowClose : {false, true}) {
        TWSocket other;
        std::string seen;
        other.OnSessionConnected = [](TCustomWSocket&, int) { throw std::runtime_error("boom"); };
        other.OnBgException = [&](TCustomWSocket&, const std::exception& e, bool& canClose) {
            EXPECT_TRUE(canClose);
            seen = e.what();
            canClose = allowClose;
        };
        other.SetAddr("127.0.0.1");
        other.SetPort(listener.PortText());
        other.Connect();
        ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }));
        EXPECT_EQ(seen, "boom");
        EXPECT_EQ(other.State(), allowClose ? TSocketState::wsClosed : TSocketState::wsConnected);
    }
}

// ---------------------------------------------------------------- closing

TEST_F(WSocketTest, CloseDelayedClosesWhenTheMessageIsProcessed) {
    // CloseDelayed only queues the close, so the socket is still connected right after the call.
    // OnSessionClosed then fires once.
    Listener listener;
    TWSocket client;
    int closes = 0;
    client.OnSessionClosed = [&](TCustomWSocket&, int) { ++closes; };
    ASSERT_TRUE(ConnectTo(client, listener));
    client.CloseDelayed();
    EXPECT_EQ(client.State(), TSocketState::wsConnected);
    ASSERT_TRUE(PumpUntil([&] { return client.State() == TSocketState::wsClosed; }));
    Settle();
    EXPECT_EQ(closes, 1);
}

TEST_F(WSocketTest, PeerSeesTheCloseAndTheConnectionEndsOnceOnEachSide) {
    // Closing one side makes the server side see the close. Each side gets exactly one
    // OnSessionClosed.
    Listener listener;
    TWSocket client;
    int clientCloses = 0;
    int serverCloses = 0;
    client.OnSessionClosed = [&](TCustomWSocket&, int) { ++clientCloses; };
    listener.server.OnSessionClosed = [&](TCustomWSocket&, int) { ++serverCloses; };
    ASSERT_TRUE(ConnectTo(client, listener));
    client.Close();
    ASSERT_TRUE(PumpUntil([&] { return listener.server.State() == TSocketState::wsClosed; }));
    Settle();
    EXPECT_EQ(clientCloses, 1);
    EXPECT_EQ(serverCloses, 1);
}

TEST_F(WSocketTest, AbortDropsQueuedDataAndCancelsTheLookup) {
    // 8 MiB is more than one send can pass to the system, so data is still queued when Abort runs.
    // Abort closes at once, ends the pending look-up with a single 10004, and raises
    // OnSessionClosed once. The server receives less than the whole payload.
    Listener listener;
    TWSocket client;
    std::vector<int> lookups;
    int closes = 0;
    client.OnDnsLookupDone = [&](TCustomWSocket&, int error) { lookups.push_back(error); };
    client.OnSessionClosed = [&](TCustomWSocket&, int) { ++closes; };
    ASSERT_TRUE(ConnectTo(client, listener));
    client.SendStr(Pattern(8 * 1024 * 1024, 4));  // more than the system takes at once
    client.DnsLookup("localhost");
    client.Abort();
    EXPECT_EQ(client.State(), TSocketState::wsClosed);
    EXPECT_EQ(lookups, (std::vector<int>{10004}));
    EXPECT_EQ(closes, 1);
    ASSERT_TRUE(PumpUntil([&] { return listener.server.State() == TSocketState::wsClosed; }));
    EXPECT_LT(listener.server.ReadCount(), 8 * 1024 * 1024);
    Settle();
    EXPECT_EQ(lookups.size(), 1u);
}

TEST_F(WSocketTest, FlushSendsTheWholeQueue) {
    // After Flush the server must receive all 8 MiB in order.
    Listener listener;
    TWSocket client;
    std::string atServer;
    listener.server.OnDataAvailable = Collect(atServer);
    ASSERT_TRUE(ConnectTo(client, listener));
    const std::string payload = Pattern(8 * 1024 * 1024, 5);
    client.SendStr(payload);
    client.Flush();
    ASSERT_TRUE(PumpUntil([&] { return atServer.size() == payload.size(); }));
    EXPECT_TRUE(atServer == payload);
}

TEST_F(WSocketTest, PauseHoldsEventsUntilResume) {
    // Pause on the server side holds back its read events, so nothing arrives until Resume.
    Listener listener;
    TWSocket client;
    std::string atServer;
    listener.server.OnDataAvailable = Collect(atServer);
    ASSERT_TRUE(ConnectTo(client, listener));
    listener.server.Pause();
    client.SendStr("held");
    Settle();
    EXPECT_EQ(atServer, "");
    listener.server.Resume();
    ASSERT_TRUE(PumpUntil([&] { return atServer == "held"; }));
}

TEST_F(WSocketTest, WaitForCloseReturnsWhenThePeerHasClosed) {
    // WaitForClose, called right after Connect, keeps the loop running through the connect, the
    // data and the peer's close.
    ThreadPeer peer([](int fd) { ThreadPeer::WriteAll(fd, "bye"); });
    TWSocket client;
    std::string received;
    client.OnDataAvailable = Collect(received);
    client.SetAddr("127.0.0.1");
    client.SetPort(peer.PortText());
    client.Connect();
    client.WaitForClose();
    EXPECT_EQ(received, "bye");
    EXPECT_EQ(client.State(), TSocketState::wsClosed);
}

// ---------------------------------------------------------------- listen, accept, dup, UDP

TEST_F(WSocketTest, ListenAndAcceptReportMisuse) {
    // The port is checked before the address. Accept on a socket that is not listening and Dup of
    // an empty descriptor both give 10022.
    TWSocket socket;
    EXPECT_EQ(ReportOf([&] { socket.Listen(); }),
              "Error 10022 in function listen: port not assigned\r\nInvalid argument");
    socket.SetPort("0");
    EXPECT_EQ(ReportOf([&] { socket.Listen(); }),
              "Error 10022 in function listen: address not assigned\r\nInvalid argument");
    EXPECT_EQ(ReportOf([&] { socket.Accept(); }),
              "Error 10022 in function not a listening socket\r\nInvalid argument");
    EXPECT_EQ(ReportOf([&] { socket.Dup(platform::UniqueFd()); }),
              "Error 10022 in function Dup\r\nInvalid argument");
}

// For UDP, Listen and Connect each raise OnSessionConnected with 0 inside the call and leave the
// socket connected at once. ReceiveFrom fills in the sender, whose port must be the client's local
// port.
TEST_F(WSocketTest, UdpSocketsAreConnectedAtOnce) {
    TWSocket server;
    std::vector<int> serverConnected;
    std::string datagram;
    sockaddr_in from{};
    server.OnSessionConnected = [&](TCustomWSocket&, int error) { serverConnected.push_back(error); };
    server.OnDataAvailable = [&](TCustomWSocket& sender, int) {
        char buffer[100];
        const std::int64_t count = sender.ReceiveFrom(buffer, from);
        if (count > 0) datagram.assign(buffer, static_cast<std::size_t>(count));
    };
    server.SetProto("udp");
    server.SetAddr("127.0.0.1");
    server.SetPort("0");
    server.Listen();
    EXPECT_EQ(server.State(), TSocketState::wsConnected);
    EXPECT_EQ(serverConnected, (std::vector<int>{0}));

    TWSocket client;
    std::vector<int> clientConnected;
    client.OnSessionConnected = [&](TCustomWSocket&, int error) { clientConnected.push_back(error); };
    client.SetProto("udp");
    client.SetAddr("127.0.0.1");
    client.SetPort(server.GetLocalPortText());
    client.Connect();
    EXPECT_EQ(clientConnected, (std::vector<int>{0}));
    client.SendStr("datagram");
    ASSERT_TRUE(PumpUntil([&] { return !datagram.empty(); }));
    EXPECT_EQ(datagram, "datagram");
    EXPECT_EQ(std::to_string(ntohs(from.sin_port)), client.GetLocalPortText());
}

TEST_F(WSocketTest, SocksSettingsAreCheckedButNoNegotiationIsOffered) {
    // The SOCKS level must be 4, 4A or 5. With a SOCKS server set, Listen and non-TCP connects are
    // refused, and a TCP connect fails because no negotiation is offered, leaving the socket
    // closed.
    TWSocket socket;
    EXPECT_EQ(ReportOf([&] { socket.SetSocksLevel("6"); }), "Invalid socks level. Must be 4, 4A or 5.");
    socket.SetSocksLevel("4A");
    EXPECT_EQ(socket.SocksLevel(), "4A");
    socket.SetSocksServer("127.0.0.1");
    socket.SetPort("1080");
    EXPECT_EQ(ReportOf([&] { socket.Listen(); }), "Listening is not supported thru socks server");
    socket.SetAddr("127.0.0.1");
    socket.SetProto("udp");
    EXPECT_EQ(ReportOf([&] { socket.Connect(); }), "tcp is the only protocol supported thru socks server");
    socket.SetProto("tcp");
    EXPECT_EQ(ReportOf([&] { socket.Connect(); }), "SOCKS negotiation is not available");
    EXPECT_EQ(socket.State(), TSocketState::wsClosed);
}

TEST_F(WSocketTest, FailingSocketCreationReportsTooManyOpenFiles) {
    // Opening /dev/null gives the lowest free descriptor number. Setting the soft limit to that
    // number and closing the probe leaves the socket no descriptor it may use. The failure is
    // reported as 10024. The limit is restored before the check, so a failed expectation cannot
    // affect later tests.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    platform::UniqueFd probe(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(probe.Valid());
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(probe.Get());  // the lowest free descriptor is now out of reach
    probe.Reset();
    TWSocket client;
    client.SetAddr("127.0.0.1");
    client.SetPort("9");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const std::string report = ReportOf([&] { client.Connect(); });
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(report, "Error 10024 in function Connect (socket)\r\nToo many open files");
}

// ---------------------------------------------------------------- look-ups

TEST_F(WSocketTest, DnsLookupOfNumbersNamesAndNonsense) {
    TWSocket socket;
    std::vector<int> done;
    socket.OnDnsLookupDone = [&](TCustomWSocket&, int error) { done.push_back(error); };

    socket.DnsLookup("127.0.0.1");
    EXPECT_EQ(done, (std::vector<int>{0})) << "a number completes before DnsLookup returns";
    EXPECT_EQ(socket.DnsResult(), "127.0.0.1");

    socket.DnsLookup("localhost");
    EXPECT_EQ(done.size(), 1u);
    EXPECT_EQ(socket.DnsResult(), "");
    ASSERT_TRUE(PumpUntil([&] { return done.size() == 2; }));
    EXPECT_EQ(done[1], 0);
    EXPECT_EQ(socket.DnsResult(), "127.0.0.1");
    EXPECT_EQ(socket.DnsResultList(), (std::vector<std::string>{"127.0.0.1"}));

    socket.DnsLookup("nonexistent.invalid");
    ASSERT_TRUE(PumpUntil([&] { return done.size() == 3; }));
    EXPECT_EQ(done[2], 11001);
    EXPECT_EQ(WSocketErrorDesc(done[2]), "Host not found");

    socket.ReverseDnsLookup("127.0.0.1");
    ASSERT_TRUE(PumpUntil([&] { return done.size() == 4; }));
    EXPECT_EQ(done[3], 0);
    EXPECT_FALSE(socket.DnsResult().empty());
    EXPECT_EQ(socket.DnsResultList().size(), 1u);
}

TEST_F(WSocketTest, EmptyNamesAreRefusedWith10022) {
    // Without a handler, an empty name throws and raises no look-up event. With OnError set, both
    // forward and reverse calls call the handler and report 10022 through OnDnsLookupDone.
    TWSocket socket;
    std::vector<int> done;
    socket.OnDnsLookupDone = [&](TCustomWSocket&, int error) { done.push_back(error); };
    EXPECT_EQ(ReportOf([&] { socket.DnsLookup(""); }), "DNS lookup: invalid host name.");
    int errors = 0;
    socket.OnError = [&](TCustomWSocket&) { ++errors; };
    socket.DnsLookup("");
    socket.ReverseDnsLookup("");
    EXPECT_EQ(errors, 2);
    EXPECT_EQ(done, (std::vector<int>{10022, 10022}));
}

TEST_F(WSocketTest, CancelledLookupEndsWith10004AndNothingElse) {
    // Cancelling reports 10004 once, inside the call. A second DnsLookup replaces the first
    // without any event, so the two calls produce only one result.
    TWSocket socket;
    std::vector<int> done;
    socket.OnDnsLookupDone = [&](TCustomWSocket&, int error) { done.push_back(error); };
    socket.DnsLookup("localhost");
    socket.CancelDnsLookup();
    EXPECT_EQ(done, (std::vector<int>{10004}));
    // A new look-up replaces a pending one without an event.
    socket.DnsLookup("localhost");
    socket.DnsLookup("localhost");
    ASSERT_TRUE(PumpUntil([&] { return done.size() == 2; }));
    Settle();
    EXPECT_EQ(done, (std::vector<int>{10004, 0}));
}

// ---------------------------------------------------------------- texts and numbers

TEST(WSocketErrors, DescriptionsAndMappings) {
    // Unknown codes get "Not a WinSock error". Errno values map to their socket codes, and EIO has
    // none. For EAI_SYSTEM the resolver error is taken from the errno passed as the second
    // argument.
    const std::pair<int, std::string_view> descriptions[] = {
        {0, "No Error"},
        {10035, "Operation would block"},
        {10047, "Address family not supported by protocol family"},
        {10061, "Connection refused"},
        {10093, "WinSock not initialized"},
        {11004, "No Data"},
        {12345, "Not a WinSock error"},
    };
    for (const auto& [code, text] : descriptions) EXPECT_EQ(WSocketErrorDesc(code), text) << code;

    const std::pair<int, int> fromErrno[] = {
        {0, 0},          {ECONNREFUSED, 10061}, {EWOULDBLOCK, 10035}, {ECONNRESET, 10054}, {ETIMEDOUT, 10060},
        {EMFILE, 10024}, {EPIPE, 10053},        {ENOTCONN, 10057},
    };
    for (const auto& [from, to] : fromErrno) EXPECT_EQ(WSocketErrorFromErrno(from), to) << from;
    EXPECT_EQ(WSocketErrorDesc(WSocketErrorFromErrno(EIO)), "Not a WinSock error");

    EXPECT_EQ(WSocketErrorFromResolver(EAI_NONAME, 0), 11001);
    EXPECT_EQ(WSocketErrorFromResolver(EAI_AGAIN, 0), 11002);
    EXPECT_EQ(WSocketErrorFromResolver(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST(WSocketResolve, DottedAddresses) {
    // Only exactly four decimal parts, each at most 255, count as dotted. Surrounding spaces are
    // trimmed, but empty parts, extra parts and trailing text are refused.
    const std::pair<std::string_view, bool> cases[] = {
        {"1.2.3.4", true},
        {"  10.0.0.255  ", true},
        {"255.255.255.255", true},
        {".1.2.3.4", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"1.2.3.256", false},
        {"1..2.3", false},
        {"1.2.3.4x", false},
        {"a.b.c.d", false},
        {"", false},
        {"1.2.3.", false},
    };
    for (const auto& [text, dotted] : cases) EXPECT_EQ(WSocketIsDottedIP(text), dotted) << text;
}

TEST(WSocketResolve, PortsProtocolsAndHosts) {
    EXPECT_EQ(WSocketResolvePort("ftp", "tcp"), 21);
    EXPECT_EQ(WSocketResolvePort("pop3", "tcp"), 110);
    EXPECT_EQ(WSocketResolvePort("21", "tcp"), 21);
    EXPECT_EQ(WSocketResolvePort(" 21", "tcp"), 21);
    EXPECT_EQ(WSocketResolvePort("21abc", "tcp"), 21);
    EXPECT_EQ(WSocketResolveProto("tcp"), 6);
    EXPECT_EQ(WSocketResolveProto("udp"), 17);
    EXPECT_EQ(WSocketResolveProto("17"), 17);
    EXPECT_EQ(WSocketResolveHost("127.0.0.1"), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(WSocketResolveHost(" 127.0.0.1 "), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(WSocketResolveHost("255.255.255.255"), INADDR_BROADCAST);
    EXPECT_EQ(WSocketResolveHost("localhost"), htonl(INADDR_LOOPBACK));

    struct Failure {
        std::function<void()> call;
        std::string text;
    };
    // A 32-digit or above-65535 port and an empty protocol are refused without any lookup. A host
    // name of 257 characters is refused as invalid.
    const Failure failures[] = {
        {[] { WSocketResolvePort("", "tcp"); }, "WSocketResolvePort: Invalid Port."},
        {[] { WSocketResolvePort(std::string(32, '1'), "tcp"); }, "WSocketResolvePort: Invalid Port."},
        {[] { WSocketResolvePort("70000", "tcp"); }, "WSocketResolvePort: Invalid Port."},
        {[] { WSocketResolvePort("21", ""); }, "WSocketResolvePort: Invalid Proto."},
        {[] { WSocketResolvePort("nosuchservice", "tcp"); },
         "WSocketResolvePort: Cannot convert port 'nosuchservice', Error #11004"},
        {[] { WSocketResolveProto(""); }, "WSocketResolveProto: Invalid Protocol."},
        {[] { WSocketResolveProto("nosuch"); },
         "WSocketResolveProto: Cannot convert protocol 'nosuch', Error #11004"},
        {[] { WSocketResolveHost(""); }, "WSocketResolveHost: '' Invalid Hostname."},
        {[] { WSocketResolveHost(std::string(257, 'a')); },
         "WSocketResolveHost: '" + std::string(257, 'a') + "' Invalid Hostname."},
        {[] { WSocketResolveHost("nonexistent.invalid"); },
         "WSocketResolveHost: Cannot convert host address 'nonexistent.invalid', Error #11001"},
    };
    for (const auto& f : failures) EXPECT_EQ(ReportOf(f.call), f.text);
}

TEST(WSockBuf, BlockFillsDrainsAndIsReused) {
    // Size 0 gives the default, and a negative size gives 1514. Write takes only what fits, and
    // Remove stops at what is held. SetBufSize keeps the bytes not yet sent. Once drained, both
    // counts are 0 and the block takes a full load again.
    EXPECT_EQ(TBuffer(0).BufSize(), TBuffer::kDefaultSize);
    EXPECT_EQ(TBuffer(-5).BufSize(), 1514);
    TBuffer block(8);
    EXPECT_EQ(block.Write(std::string_view("abcdefghij")), 8);
    EXPECT_EQ(block.Write(std::string_view("x")), 0) << "full";
    EXPECT_EQ(block.Remove(3), 3);
    EXPECT_EQ(std::string_view(block.Peek().data(), block.Peek().size()), "defgh");
    block.SetBufSize(16);
    EXPECT_EQ(std::string_view(block.Peek().data(), block.Peek().size()), "defgh") << "unsent bytes kept";
    EXPECT_EQ(block.Remove(100), 5);
    EXPECT_TRUE(block.Peek().empty());
    EXPECT_EQ(block.WriteCount(), 0);
    EXPECT_EQ(block.ReadCount(), 0);
    EXPECT_EQ(block.Write(std::string_view("0123456789abcdef")), 16)
        << "drained block takes a full load again";
}

}  // namespace
}  // namespace brastovel::net
