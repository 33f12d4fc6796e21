#pragma once
// The thread's message queue: what window messages, hidden windows and the message pump are on the
// original platform.
//
// A MessageLoop belongs to the thread that created it (at most one per thread). Message targets play
// the hidden windows: messages posted to a target are dispatched to its handler, in posting order, by
// ProcessMessages on the loop's thread. A handler may pump the loop again (a nested wait); messages of
// every target keep flowing inside such a wait. Socket watches turn descriptor readiness into
// network-event messages with the original platform's re-enabling rules (socket_watch.h); host
// look-ups run on helper threads and post their result (host_lookup.h).
//
// Nothing waits by spinning: WaitMessage blocks in epoll_wait until a descriptor is ready, another
// thread posts (eventfd), or the time-out passes. Posting on the loop's own thread is a queue append
// without a system call. Everything except RemotePoster is for the loop's own thread only, and the
// loop must outlive its targets, watches and look-ups.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/unique_fd.h"

namespace brastovel::platform {

// First message number free for private use, as on the original platform.
inline constexpr std::uint32_t WM_USER = 0x0400;

struct Message {
    std::uint32_t message = 0;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
};

// Identifies a message target; never reused within a loop, so a message posted to a target that is
// gone is recognised and dropped.
using TargetId = std::uint64_t;

class MessageLoop;
class SocketWatch;

namespace detail {
struct RemoteChannel;
}

// A thread-safe handle through which other threads post to a loop. Stays valid after the loop is
// destroyed; posts then go nowhere.
class RemotePoster {
public:
    // Queues the message for the target and wakes the loop. Returns false when the loop is gone.
    bool Post(TargetId target, const Message& message) const;

private:
    friend class MessageLoop;
    explicit RemotePoster(std::shared_ptr<detail::RemoteChannel> channel) : m_channel(std::move(channel)) {}
    std::shared_ptr<detail::RemoteChannel> m_channel;
};

class MessageLoop {
public:
    // Becomes the calling thread's loop. Throws std::logic_error when the thread already has one and
    // std::system_error when epoll or eventfd cannot be created.
    MessageLoop();
    ~MessageLoop();
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // The calling thread's loop. Throws std::logic_error when the thread has none.
    static MessageLoop& Current();

    // Queues a message for the target; no system call. A message for a target that no longer exists
    // when its turn comes is dropped.
    void Post(TargetId target, const Message& message);

    // The application's pump: collects the network events that are ready now, dispatches the
    // messages that were pending, then runs the foreign pump (if set). Never blocks. Messages posted
    // by the handlers during the call are left for the next call, so a caller that checks a condition
    // between calls always gets its turn. An exception thrown by a handler propagates to the caller;
    // the message that caused it has already been removed.
    void ProcessMessages();

    // The same without the foreign pump: a socket's own message pump.
    void PumpMessages();

    // Blocks until a message is pending or timeoutMs milliseconds have passed (negative: no limit).
    // Dispatches nothing. Returns whether a message is pending.
    bool WaitMessage(std::int64_t timeoutMs);

    bool HasPendingMessages() const { return !m_queue.empty(); }

    // The quit message: the application is terminating. Waits that honour it end.
    void Quit() { m_terminated = true; }
    bool Terminated() const { return m_terminated; }

    // Another event loop sharing this thread (a GUI's): ProcessMessages lets it run its pending events.
    void SetForeignPump(std::function<void()> pump) { m_foreignPump = std::move(pump); }

    // The epoll descriptor: readable when a watched descriptor is ready or another thread posted. A
    // foreign loop can watch it; it must also check HasPendingMessages, since posts on this thread do
    // not make it readable.
    int Descriptor() const { return m_epoll.Get(); }

    RemotePoster Remote() const { return RemotePoster(m_remote); }

private:
    friend class MessageTarget;
    friend class SocketWatch;
    friend class HostLookup;

    using Handler = std::function<void(const Message&)>;
    struct Queued {
        TargetId target;
        Message message;
    };

    // Unique within the loop, never 0: identifies watches and look-ups in their messages.
    std::uint64_t NewSerial() { return m_nextSerial++; }
    // Takes back what was posted to target with this message number and wParam, here or from another
    // thread.
    void Unpost(TargetId target, std::uint32_t message, std::uint64_t wParam);
    TargetId AddTarget(Handler* handler);
    void RemoveTarget(TargetId id);
    void Register(SocketWatch* watch);
    void Unregister(SocketWatch* watch);
    void MarkDirty(SocketWatch* watch);
    void ApplyInterest(SocketWatch& watch);

    void Pump(bool withForeign);
    void Poll(int timeoutMs);
    void TakeRemoteMessages();
    void Dispatch(const Queued& queued);

    UniqueFd m_epoll;
    UniqueFd m_wake;
    std::shared_ptr<detail::RemoteChannel> m_remote;
    std::deque<Queued> m_queue;
    std::unordered_map<TargetId, Handler*> m_targets;
    TargetId m_nextTarget = 1;
    std::vector<SocketWatch*> m_dirty;
    std::uint64_t m_nextSerial = 1;
    bool m_justWaited = false;
    bool m_terminated = false;
    std::function<void()> m_foreignPump;
};

// A hidden window: receives the messages posted to it. Pending messages are dropped when it is
// destroyed. A target must not be destroyed from inside its own handler.
class MessageTarget {
public:
    using Handler = std::function<void(const Message&)>;

    explicit MessageTarget(Handler handler, MessageLoop& loop = MessageLoop::Current());
    ~MessageTarget();
    MessageTarget(const MessageTarget&) = delete;
    MessageTarget& operator=(const MessageTarget&) = delete;

    // Posts to this target (loop's thread; no system call).
    void Post(std::uint32_t message, std::uint64_t wParam = 0, std::int64_t lParam = 0) const {
        m_loop.Post(m_id, Message{message, wParam, lParam});
    }

    TargetId Id() const { return m_id; }
    MessageLoop& Loop() const { return m_loop; }

private:
    MessageLoop& m_loop;
    Handler m_handler;
    TargetId m_id;
};

}  // namespace brastovel::platform
