/*
 * Exercises the per-thread MessageLoop: ordered dispatch to MessageTarget objects, waiting and
 * waking, and posting from other threads through a RemotePoster. It also covers the two sources
 * that post into the loop, SocketWatch for socket readiness and HostLookup for name resolution.
 * Messages are delivered by target id, so a target destroyed before dispatch loses its queued
 * messages. PumpUntil and Settle drive the loop like an application: ProcessMessages dispatches
 * what is queued, and WaitMessage blocks until something arrives or the time runs out. After a
 * socket event the watch stays quiet until the matching Reenable call or Resume.
 */
#include "platform/message_loop.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <thread>
#include <vector>

#include "platform/host_lookup.h"
#include "platform/socket_watch.h"
#include "platform/tick.h"
#include "platform/unique_fd.h"

namespace brastovel::platform {
namespace {

constexpr std::uint32_t kMsg = WM_USER + 7;
// Upper bound for every wait in these tests, so a missing event fails the test instead of hanging
// it.
constexpr std::int64_t kDeadlineMs = 5000;

// A target that records what it receives.
struct Recorder {
    std::vector<Message> received;
    // The handler captures this, so each received message is appended to this Recorder's own
    // vector.
    MessageTarget target{[this](const Message& m) { received.push_back(m); }};
};

// Pumps until pred holds or the deadline passes.
template <typename Pred>
bool PumpUntil(MessageLoop& loop, Pred pred, std::int64_t timeoutMs = kDeadlineMs) {
    const std::int64_t deadline = TickCount() + timeoutMs;
    while (!pred()) {
        const std::int64_t left = deadline - TickCount();
        // The time left is worked out again on every round, so the overall deadline holds however
        // many wakeups occur.
        if (left <= 0) return false;
        loop.ProcessMessages();
        // The predicate is tested again after dispatch, so a message handled in this round ends
        // the loop without waiting out the remaining time.
        if (!pred()) loop.WaitMessage(left);
    }
    return true;
}

// Pumps for a while so that anything that would be posted is posted and dispatched.
void Settle(MessageLoop& loop) {
    // Three rounds of at most 30 ms each. Tests use this to show that no further message arrives,
    // not only to wait for one.
    for (int i = 0; i < 3; ++i) {
        loop.WaitMessage(30);
        loop.ProcessMessages();
    }
}

std::vector<std::uint32_t> Events(const std::vector<Message>& messages) {
    std::vector<std::uint32_t> events;
    // SelectEvent unpacks the event bit from lParam, so the result lists the event kinds in
    // arrival order.
    for (const auto& m : messages) events.push_back(SelectEvent(m.lParam));
    return events;
}

class MessageLoopTest : public ::testing::Test {
protected:
    // Each test gets a fresh loop built on the test thread, and the first check shows that
    // building it makes it Current for that thread.
    MessageLoop loop;
};

TEST_F(MessageLoopTest, OneLoopPerThread) {
    EXPECT_EQ(&MessageLoop::Current(), &loop);
    // A second loop on the same thread throws, and so does asking for Current on a thread that has
    // no loop.
    EXPECT_THROW(MessageLoop second, std::logic_error);
    std::thread([] { EXPECT_THROW(MessageLoop::Current(), std::logic_error); }).join();
}

TEST_F(MessageLoopTest, DispatchesInOrderAndDropsMessagesOfDestroyedTargets) {
    Recorder first;
    auto second = std::make_unique<Recorder>();
    first.target.Post(kMsg, 1);
    second->target.Post(kMsg, 2);
    first.target.Post(kMsg, 3, -4);
    const TargetId goneId = second->target.Id();
    second.reset();
    loop.Post(goneId, Message{kMsg, 5, 0});
    // The message queued for second (wParam 2) and the one posted to its stale id (wParam 5) are
    // both dropped. First still gets 1 and then 3, in posting order.
    loop.ProcessMessages();
    ASSERT_EQ(first.received.size(), 2u);
    EXPECT_EQ(first.received[0].wParam, 1u);
    EXPECT_EQ(first.received[1].wParam, 3u);
    EXPECT_EQ(first.received[1].lParam, -4);
    EXPECT_FALSE(loop.HasPendingMessages());
}

TEST_F(MessageLoopTest, MessagesPostedByHandlersWaitForTheNextRound) {
    int count = 0;
    MessageTarget* self = nullptr;
    MessageTarget repeater([&](const Message&) {
        ++count;
        self->Post(kMsg);
    });
    self = &repeater;
    repeater.Post(kMsg);
    // The handler always posts once more, yet each ProcessMessages dispatches only one message
    // here: posts made during a round wait for the next call, so the loop cannot spin forever.
    loop.ProcessMessages();
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(loop.HasPendingMessages());
    loop.ProcessMessages();
    EXPECT_EQ(count, 2);
}

TEST_F(MessageLoopTest, NestedPumpDeliversOtherTargetsMessages) {
    Recorder other;
    std::vector<int> order;
    MessageTarget outer([&](const Message&) {
        order.push_back(1);
        other.target.Post(kMsg, 42);
        // The nested pump inside a handler still dispatches to other targets, so other's message
        // arrives between the two entries in order.
        PumpUntil(loop, [&] { return !other.received.empty(); });
        order.push_back(2);
    });
    outer.Post(kMsg);
    loop.ProcessMessages();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    ASSERT_EQ(other.received.size(), 1u);
    EXPECT_EQ(other.received[0].wParam, 42u);
}

TEST_F(MessageLoopTest, WaitMessageTimesOutAndReturnsAtOnceWhenSomethingIsPending) {
    const std::int64_t start = TickCount();
    // With nothing queued, WaitMessage returns false, and only after at least the full timeout.
    EXPECT_FALSE(loop.WaitMessage(100));
    EXPECT_GE(TickCount() - start, 100);

    Recorder r;
    r.target.Post(kMsg);
    // Even with a timeout of -1, a message already queued makes WaitMessage return true at once.
    EXPECT_TRUE(loop.WaitMessage(-1));
}

TEST_F(MessageLoopTest, AnotherThreadWakesTheLoop) {
    Recorder r;
    // The RemotePoster is the only loop handle used on the other thread. The 50 ms sleep gives the
    // loop time to be blocked in WaitMessage when the post arrives.
    const RemotePoster poster = loop.Remote();
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(poster.Post(r.target.Id(), Message{kMsg, 9, 0}));
    });
    // The post must wake the wait. The message is dispatched only by the ProcessMessages call
    // after the join, on the loop's own thread.
    EXPECT_TRUE(loop.WaitMessage(kDeadlineMs));
    sender.join();
    loop.ProcessMessages();
    ASSERT_EQ(r.received.size(), 1u);
    EXPECT_EQ(r.received[0].wParam, 9u);
}

TEST(MessageLoopLifetime, PosterOutlivesItsLoop) {
    std::optional<RemotePoster> poster;
    {
        MessageLoop loop;
        poster = loop.Remote();
    }
    // A poster copied out before its loop was destroyed reports false from Post.
    EXPECT_FALSE(poster->Post(1, Message{kMsg, 0, 0}));
}

TEST_F(MessageLoopTest, QuitMarksTheLoopTerminated) {
    EXPECT_FALSE(loop.Terminated());
    loop.Quit();
    EXPECT_TRUE(loop.Terminated());
}

TEST_F(MessageLoopTest, ForeignPumpRunsOnlyWithTheApplicationsPump) {
    int runs = 0;
    loop.SetForeignPump([&] { ++runs; });
    // PumpMessages does not run the foreign pump, while each ProcessMessages call runs it once.
    loop.PumpMessages();
    EXPECT_EQ(runs, 0);
    loop.ProcessMessages();
    EXPECT_EQ(runs, 1);
}

// --- socket watches

struct Pair {
    UniqueFd a;
    UniqueFd b;
};

Pair MakePair() {
    int fds[2];
    // The sockets are non-blocking, so the fill loop further down stops with EAGAIN instead of
    // blocking.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

constexpr std::uint32_t kAll = kFdRead | kFdWrite | kFdClose;

TEST_F(MessageLoopTest, ReadEventIsPostedAgainOnlyAfterARecv) {
    Pair pair = MakePair();
    Recorder r;
    SocketWatch watch(r.target, kMsg, pair.a.Get(), kFdRead | kFdClose);
    ASSERT_EQ(::write(pair.b.Get(), "abcdef", 6), 6);
    ASSERT_TRUE(PumpUntil(loop, [&] { return !r.received.empty(); }));
    Settle(loop);
    // Six bytes arrived, yet only one read event is posted, even after Settle has given time for
    // repeats. wParam carries the watch's Serial.
    EXPECT_EQ(Events(r.received), (std::vector<std::uint32_t>{kFdRead}));
    EXPECT_EQ(r.received[0].wParam, watch.Serial());

    char buf[2];
    ASSERT_EQ(::recv(pair.a.Get(), buf, 2, 0), 2);  // data remains: the event comes again
    // Reading two of the six bytes leaves four. ReenableRead then makes the still-readable socket
    // report again.
    watch.ReenableRead();
    ASSERT_TRUE(PumpUntil(loop, [&] { return r.received.size() == 2; }));
    EXPECT_EQ(SelectEvent(r.received[1].lParam), kFdRead);
}

TEST_F(MessageLoopTest, EveryProcessMessagesCollectsNetworkEvents) {
    Pair pair = MakePair();
    Recorder r;
    SocketWatch watch(r.target, kMsg, pair.a.Get(), kFdRead);
    // Two idle rounds, then data, then two more rounds with no WaitMessage in between: the read
    // event must still arrive, and just once.
    loop.ProcessMessages();
    loop.ProcessMessages();
    ASSERT_EQ(::write(pair.b.Get(), "x", 1), 1);
    loop.ProcessMessages();  // a caller that pumps without waiting must still see the data
    loop.ProcessMessages();
    EXPECT_EQ(Events(r.received), (std::vector<std::uint32_t>{kFdRead}));
}

TEST_F(MessageLoopTest, WriteEventOnceThenOnlyAfterASendWouldBlock) {
    Pair pair = MakePair();
    Recorder r;
    SocketWatch watch(r.target, kMsg, pair.a.Get(), kAll);
    ASSERT_TRUE(PumpUntil(loop, [&] { return !r.received.empty(); }));
    Settle(loop);
    // A new connected socket is writable at once, so watching all three kinds gives exactly one
    // write event, with no read or close before data or a peer shutdown.
    EXPECT_EQ(Events(r.received), (std::vector<std::uint32_t>{kFdWrite}));

    std::array<char, 65536> block{};
    // Sends until the kernel buffer is full. MSG_NOSIGNAL keeps a failed send from raising
    // SIGPIPE.
    while (::send(pair.a.Get(), block.data(), block.size(), MSG_NOSIGNAL) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    // Re-enabling while the buffer is still full posts nothing. Once the peer drains it, exactly
    // one write event follows.
    watch.ReenableWrite();
    Settle(loop);
    EXPECT_EQ(r.received.size(), 1u) << "no room yet, no event";
    while (::recv(pair.b.Get(), block.data(), block.size(), 0) > 0) {
    }
    ASSERT_TRUE(PumpUntil(loop, [&] { return r.received.size() == 2; }));
    EXPECT_EQ(SelectEvent(r.received[1].lParam), kFdWrite);
}

TEST_F(MessageLoopTest, CloseIsPostedOnceWhileDataIsStillUnread) {
    Pair pair = MakePair();
    Recorder r;
    SocketWatch watch(r.target, kMsg, pair.a.Get(), kFdRead | kFdClose);
    ASSERT_EQ(::write(pair.b.Get(), "xyz", 3), 3);
    // Closing b with three bytes unread gives a read event and then a close event. SelectError 0
    // marks an orderly close.
    pair.b.Reset();
    ASSERT_TRUE(PumpUntil(loop, [&] { return r.received.size() == 2; }));
    EXPECT_EQ(Events(r.received), (std::vector<std::uint32_t>{kFdRead, kFdClose}));
    EXPECT_EQ(SelectError(r.received[1].lParam), 0);

    char buf[8];
    ASSERT_EQ(::recv(pair.a.Get(), buf, sizeof buf, 0), 3);
    // Reading the three bytes drains the socket, so after ReenableRead only end of stream is left,
    // and that was already reported as close.
    watch.ReenableRead();
    Settle(loop);
    EXPECT_EQ(r.received.size(), 2u) << "end of stream is no read event";
}

TEST_F(MessageLoopTest, PauseStopsEventsAndResumeReportsWhatHolds) {
    Pair pair = MakePair();
    Recorder r;
    SocketWatch watch(r.target, kMsg, pair.a.Get(), kFdRead | kFdClose);
    watch.Pause();
    ASSERT_EQ(::write(pair.b.Get(), "a", 1), 1);
    Settle(loop);
    // Data written while paused is not reported. Resume then reports the state that holds, so the
    // byte is not missed.
    EXPECT_TRUE(r.received.empty());
    watch.Resume();
    ASSERT_TRUE(PumpUntil(loop, [&] { return !r.received.empty(); }));
    EXPECT_EQ(SelectEvent(r.received[0].lParam), kFdRead);
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // INADDR_LOOPBACK and the port are converted to network byte order, as sockaddr_in needs.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::uint16_t PortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // Converts the bound port back to host byte order.
    return ntohs(address.sin_port);
}

TEST_F(MessageLoopTest, ConnectAcceptAndRefusedConnect) {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Port 0 makes bind pick a free port, which PortOf reads back for the client.
    sockaddr_in any = Loopback(0);
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(listener.Get(), 5), 0);
    Recorder server;
    // Held in a unique_ptr so the watch can be destroyed before the listener's descriptor is
    // closed.
    auto serverWatch = std::make_unique<SocketWatch>(server.target, kMsg, listener.Get(),
                                                     kFdRead | kFdWrite | kFdAccept | kFdClose);

    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    Recorder clientEvents;
    SocketWatch clientWatch(clientEvents.target, kMsg, client.Get(),
                            kFdRead | kFdWrite | kFdConnect | kFdClose);
    // ConnectStarted is called before the non-blocking connect. The connect returns at once, and
    // its outcome arrives as a connect event.
    clientWatch.ConnectStarted();
    const sockaddr_in target = Loopback(PortOf(listener.Get()));
    ::connect(client.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof target);
    ASSERT_TRUE(
        PumpUntil(loop, [&] { return clientEvents.received.size() >= 2 && !server.received.empty(); }));
    // The client sees connect with error 0 and then write, while the listener sees only accept.
    EXPECT_EQ(Events(clientEvents.received), (std::vector<std::uint32_t>{kFdConnect, kFdWrite}));
    EXPECT_EQ(SelectError(clientEvents.received[0].lParam), 0);
    EXPECT_EQ(Events(server.received), (std::vector<std::uint32_t>{kFdAccept}));

    // A closed port: the connect event carries the refusal.
    const std::uint16_t closedPort = PortOf(listener.Get());
    serverWatch.reset();
    listener.Reset();
    UniqueFd refused(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    Recorder refusedEvents;
    SocketWatch refusedWatch(refusedEvents.target, kMsg, refused.Get(),
                             kFdRead | kFdWrite | kFdConnect | kFdClose);
    refusedWatch.ConnectStarted();
    const sockaddr_in closed = Loopback(closedPort);
    ::connect(refused.Get(), reinterpret_cast<const sockaddr*>(&closed), sizeof closed);
    ASSERT_TRUE(PumpUntil(loop, [&] { return !refusedEvents.received.empty(); }));
    Settle(loop);
    EXPECT_EQ(Events(refusedEvents.received), (std::vector<std::uint32_t>{kFdConnect}));
    // A refused connect gives one connect event carrying ECONNREFUSED, with no write or close
    // after it.
    EXPECT_EQ(SelectError(refusedEvents.received[0].lParam), ECONNREFUSED);
}

// --- host look-ups

TEST_F(MessageLoopTest, LookupPostsItsResult) {
    Recorder r;
    HostLookup lookup(r.target, kMsg, HostLookup::Kind::Forward, "localhost");
    ASSERT_TRUE(PumpUntil(loop, [&] { return !r.received.empty(); }));
    // wParam carries the lookup's Handle, so the message can be matched to its request.
    EXPECT_EQ(r.received[0].wParam, lookup.Handle());
    EXPECT_EQ(lookup.Error(), 0);
    // A forward lookup of localhost is expected to give exactly 127.0.0.1.
    EXPECT_EQ(lookup.Results(), (std::vector<std::string>{"127.0.0.1"}));

    HostLookup reverse(r.target, kMsg, HostLookup::Kind::Reverse, "127.0.0.1");
    ASSERT_TRUE(PumpUntil(loop, [&] { return r.received.size() == 2; }));
    EXPECT_EQ(reverse.Error(), 0);
    ASSERT_EQ(reverse.Results().size(), 1u);
    EXPECT_FALSE(reverse.Results()[0].empty());

    // Names under the .invalid top-level domain never resolve, so Error is non-zero and Results is
    // empty.
    HostLookup invalid(r.target, kMsg, HostLookup::Kind::Forward, "nonexistent.invalid");
    ASSERT_TRUE(PumpUntil(loop, [&] { return r.received.size() == 3; }));
    EXPECT_NE(invalid.Error(), 0);
    EXPECT_TRUE(invalid.Results().empty());
}

TEST_F(MessageLoopTest, CancelledLookupPostsNothing) {
    Recorder r;
    auto cancelled = std::make_unique<HostLookup>(r.target, kMsg, HostLookup::Kind::Forward, "localhost");
    auto destroyed = std::make_unique<HostLookup>(r.target, kMsg, HostLookup::Kind::Forward, "localhost");
    // Both lookups may already have a result ready to post, so Cancel and destruction must also
    // withdraw a finished result.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let them finish: cancel takes back
    cancelled->Cancel();
    destroyed.reset();
    HostLookup witness(r.target, kMsg, HostLookup::Kind::Forward, "localhost");
    ASSERT_TRUE(PumpUntil(loop, [&] { return !r.received.empty(); }));
    Settle(loop);
    ASSERT_EQ(r.received.size(), 1u);
    // The witness proves the loop was pumped long enough: its message is the only one that
    // arrives.
    EXPECT_EQ(r.received[0].wParam, witness.Handle());
}

}  // namespace
}  // namespace brastovel::platform
