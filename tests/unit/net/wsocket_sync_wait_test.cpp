/*
 * Tests SyncWait, which runs a start action and pumps the event loop until its SyncClient reports
 * ready, the time-out passes, or the loop is quitting. LineClient puts the SyncClient hooks on one
 * TWSocket. Its handlers set ready when a connect completes or a reply ending in "\n" has come in.
 * SyncSucceeded reads result, SyncAbort aborts the socket, and SyncTimedOut stores the 426 timeout
 * text and status. Peer threads built from scripts on a file descriptor control when replies
 * arrive. The tests cover time-outs with and without moving the deadline, a throwing start action,
 * a refused connect, quitting the loop, the socket's own flag waits, and a wait nested inside a
 * handler.
 */
#include "net/sync_wait.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/wsocket.h"
#include "wsocket_test_support.h"

namespace brastovel::net {
namespace {

using testing::Collect;
using testing::Listener;
using testing::LoopTest;
using testing::ThreadPeer;

// A minimal request/reply client over one TWSocket: a request sends a line and is done when a line
// ending in "\n" has come back. Progress (any data) can move the deadline, as the FTP client does.
class LineClient : public SyncClient {
public:
    // wait is built from this client. Members are set up in declaration order, so socket exists
    // before wait.
    explicit LineClient(bool moveDeadlineOnProgress = false)
        : wait(*this), m_moveOnProgress(moveDeadlineOnProgress) {
        socket.OnDataAvailable = [this](TCustomWSocket& sender, int) {
            const std::string data = sender.ReceiveStr();
            reply += data;
            // Any non-empty data moves the deadline, but only when the client was built to do so.
            if (m_moveOnProgress && !data.empty()) wait.MoveDeadline();
            // The reply accumulates across events, and ready is set only when the text so far ends
            // in "\n", so partial replies keep the wait going.
            if (!reply.empty() && reply.back() == '\n') ready = true;
        };
        // Success and failure both end a connect wait. The error lands in result, so SyncSucceeded
        // tells them apart.
        socket.OnSessionConnected = [this](TCustomWSocket&, int error) {
            result = error;
            ready = true;
        };
    }

    bool Open(const std::string& port) {
        // ready is reset inside the start action, just before the call that can complete it.
        return wait.Synchronize([&] {
            ready = false;
            socket.SetAddr("127.0.0.1");
            socket.SetPort(port);
            socket.Connect();
        });
    }
    bool Request(std::string_view line) {
        return wait.Synchronize([&] {
            ready = false;
            // reply is cleared so each request sees only its own answer.
            reply.clear();
            socket.SendStr(line);
        });
    }

    bool SyncReady() const override { return ready; }
    bool SyncSucceeded() const override { return result == 0; }
    // Counts calls so the tests can check that the wait aborted only on a time-out or a quitting
    // loop. Setting ready also ends the wait.
    void SyncAbort() override {
        ++aborts;
        socket.Abort();
        ready = true;
    }
    void SyncTimedOut() override {
        errorMessage = kSyncTimeoutText;
        statusCode = kSyncTimeoutStatus;
    }

    TWSocket socket;
    SyncWait wait;
    // Starts true, so the client is idle until an action resets it.
    bool ready = true;
    int result = 0;
    std::string reply;
    // Starts as "previous" so the tests can see whether SyncTimedOut overwrote it.
    std::string errorMessage = "previous";
    int statusCode = 0;
    int aborts = 0;

private:
    bool m_moveOnProgress;
};

using SyncWaitTest = LoopTest;

std::int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

// The peer never answers and the time-out is 1 s. The request fails no sooner than 1000 ms; the
// 5000 ms bound leaves slack for slow machines. The time-out writes the text and status, aborts
// exactly once and leaves the socket closed.
TEST_F(SyncWaitTest, SilentPeerTimesOutAfterTimeoutSecondsByAbort) {
    ThreadPeer peer([](int fd) { ThreadPeer::AwaitClose(fd); });
    LineClient client;
    client.wait.SetTimeout(1);
    ASSERT_TRUE(client.Open(peer.PortText()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Request("HELLO\r\n"));
    const std::int64_t elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, 1000);
    EXPECT_LT(elapsed, 5000);
    EXPECT_EQ(client.errorMessage, "426 Timeout");
    EXPECT_EQ(client.statusCode, 426);
    EXPECT_EQ(client.aborts, 1);
    EXPECT_EQ(client.socket.State(), TSocketState::wsClosed);
}

// A time-out of 0 means no limit. The peer reads the 7 bytes of "HELLO\r\n" and answers only after
// 1500 ms, longer than the 1 s used elsewhere, and the request still succeeds without an abort.
TEST_F(SyncWaitTest, TimeoutZeroWaitsWithoutLimit) {
    ThreadPeer peer([](int fd) {
        ThreadPeer::ReadBytes(fd, 7);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ThreadPeer::WriteAll(fd, "late\r\n");
        ThreadPeer::AwaitClose(fd);
    });
    LineClient client;
    client.wait.SetTimeout(0);
    ASSERT_TRUE(client.Open(peer.PortText()));
    EXPECT_TRUE(client.Request("HELLO\r\n"));
    EXPECT_EQ(client.reply, "late\r\n");
    EXPECT_EQ(client.aborts, 0);
    client.socket.Close();
}

// Data trickles in for longer than the time-out: moving the deadline on progress (FTP) keeps the
// request alive, a fixed deadline (SMTP, POP3) ends it.
TEST_F(SyncWaitTest, ProgressMovesTheDeadlineOnlyWhenTheClientSaysSo) {
    // The peer writes six "x", 300 ms apart, then "\n", about 1.8 s in all. Each gap is under the
    // 1 s time-out, so moving the deadline keeps the request alive, while a fixed deadline expires
    // before the "\n".
    for (const bool moveOnProgress : {true, false}) {
        SCOPED_TRACE(moveOnProgress);
        ThreadPeer peer([](int fd) {
            ThreadPeer::ReadBytes(fd, 5);
            for (int i = 0; i < 6; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                ThreadPeer::WriteAll(fd, "x");
            }
            ThreadPeer::WriteAll(fd, "\n");
            ThreadPeer::AwaitClose(fd);
        });
        LineClient client(moveOnProgress);
        client.wait.SetTimeout(1);
        ASSERT_TRUE(client.Open(peer.PortText()));
        EXPECT_EQ(client.Request("DATA\n"), moveOnProgress);
        EXPECT_EQ(client.errorMessage, moveOnProgress ? "previous" : "426 Timeout");
        client.socket.Close();
    }
}

// The start action throws, so Synchronize returns false at once. A time-out of 0 would otherwise
// wait forever. Neither SyncTimedOut nor SyncAbort runs, so errorMessage stays "previous".
TEST_F(SyncWaitTest, FailedStartDoesNotWaitAndKeepsTheErrorText) {
    LineClient client;
    client.wait.SetTimeout(0);  // a wait would never end
    EXPECT_FALSE(client.wait.Synchronize([] { throw ESocketException("FTP component not ready"); }));
    EXPECT_EQ(client.errorMessage, "previous");
    EXPECT_EQ(client.aborts, 0);
}

TEST_F(SyncWaitTest, RefusedConnectIsAFailedRequestNotATimeout) {
    std::string closedPort;
    {
        // The listener is destroyed at the end of this scope, so its port is no longer listening
        // when the client connects.
        Listener gone;
        closedPort = gone.PortText();
    }
    LineClient client;
    EXPECT_FALSE(client.Open(closedPort));
    // Per the error table below, 10061 is "Connection refused". It ends the wait through
    // OnSessionConnected, so nothing is aborted.
    EXPECT_EQ(client.result, 10061);
    EXPECT_EQ(client.aborts, 0);
}

TEST_F(SyncWaitTest, TerminatingApplicationEndsTheWaitLikeATimeout) {
    ThreadPeer peer([](int fd) { ThreadPeer::AwaitClose(fd); });
    LineClient client;
    client.wait.SetTimeout(0);
    ASSERT_TRUE(client.Open(peer.PortText()));
    // Quitting before the request makes even an unlimited wait end. It ends like a time-out: the
    // timeout text is stored and the socket is aborted once.
    loop.Quit();
    EXPECT_FALSE(client.Request("HELLO\r\n"));
    EXPECT_EQ(client.errorMessage, "426 Timeout");
    EXPECT_EQ(client.aborts, 1);
}

// The socket's own Synchronize waits on a bool flag with a limit in milliseconds and returns 0
// once the flag is set. WaitUntilFlag on a flag that never changes returns WSocketSyncTimeout
// after 100 ms. After Quit, even an unlimited wait (0) returns 12001.
TEST_F(SyncWaitTest, FlagWaitOfTheSocketEndsWithItsFlagOrWith12001) {
    Listener listener;
    TWSocket client;
    bool connected = false;
    client.OnSessionConnected = [&](TCustomWSocket&, int) { connected = true; };
    const int result = client.Synchronize(
        [&] {
            client.SetAddr("127.0.0.1");
            client.SetPort(listener.PortText());
            client.Connect();
        },
        connected, 5000);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(connected);

    const bool never = false;
    EXPECT_EQ(client.WaitUntilFlag(never, 100), WSocketSyncTimeout);
    loop.Quit();
    EXPECT_EQ(client.WaitUntilFlag(never, 0), 12001);
}

// A handler of one socket runs a blocking request on another; meanwhile a third connection keeps
// delivering data. Everything runs nested inside the handler, on this thread.
TEST_F(SyncWaitTest, NestedWaitInsideAHandlerKeepsOtherSocketsFlowing) {
    Listener echoServer;  // replies to every request line
    echoServer.server.OnDataAvailable = [&](TCustomWSocket& sender, int) {
        const std::string line = sender.ReceiveStr();
        if (!line.empty()) sender.SendStr("re: " + line);
    };
    Listener chatter;  // sends to its client while the nested wait runs
    Listener trigger;

    std::vector<std::string> order;
    LineClient nested;
    nested.wait.SetTimeout(5);
    ASSERT_TRUE(nested.Open(echoServer.PortText()));

    TWSocket bystander;
    std::string bystanderData;
    // Logs its data into order, so the test can see that it arrived while the outer handler was
    // still running.
    bystander.OnDataAvailable = [&](TCustomWSocket& sender, int error) {
        Collect(bystanderData)(sender, error);
        order.push_back("bystander data");
    };
    bystander.SetAddr("127.0.0.1");
    bystander.SetPort(chatter.PortText());
    bystander.Connect();

    TWSocket outer;
    bool outerDone = false;
    // The whole nested exchange runs inside this handler. Chatter sends first, then Request pumps
    // the loop until the echo reply arrives, and the bystander's event is handled during that
    // wait.
    outer.OnDataAvailable = [&](TCustomWSocket& sender, int) {
        if (sender.ReceiveStr().empty()) return;
        order.push_back("outer begins");
        chatter.server.SendStr("meanwhile");
        EXPECT_TRUE(nested.Request("ping\n"));
        order.push_back("nested reply " + nested.reply);
        outerDone = true;
    };
    outer.SetAddr("127.0.0.1");
    outer.SetPort(trigger.PortText());
    outer.Connect();
    ASSERT_TRUE(PumpUntil([&] {
        return trigger.server.State() == TSocketState::wsConnected &&
               chatter.server.State() == TSocketState::wsConnected;
    }));

    trigger.server.SendStr("go");
    ASSERT_TRUE(PumpUntil([&] { return outerDone; }));
    // Exactly three entries: the outer handler ran once, and the bystander got its data in one
    // event.
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], "outer begins");
    // The bystander's data and the nested reply both arrive inside the outer handler.
    EXPECT_EQ(order[2], "nested reply re: ping\n");
    EXPECT_EQ(order[1], "bystander data");
    EXPECT_EQ(bystanderData, "meanwhile");
}

}  // namespace
}  // namespace brastovel::net
