#pragma once
// Network events of one socket descriptor, posted as messages: the asynchronous selection of the
// original platform's socket library.
//
// Each event is posted once and then stays quiet until its re-enabling call, as on the original:
//   read    posted when data waits; again only after the owner called recv (ReenableRead).
//   write   posted when the socket becomes writable after a connect (or at once for a connected
//           socket); again only after a send would have blocked (ReenableWrite).
//   accept  posted when a connection waits on a listening socket; again after accept (ReenableAccept).
//   connect posted once when a non-blocking connect ends, with its error.
//   close   posted once when the peer closed (error 0) or the connection failed (its errno), also while
//           data is still unread; the owner reads what is left.
// The message is Message{message, Serial(), MakeSelectReply(event, error)}; error is an errno value.

#include <cstdint>

namespace brastovel::platform {

class MessageLoop;
class MessageTarget;

// Event bits, numbered as on the original platform.
inline constexpr std::uint32_t kFdRead = 1;
inline constexpr std::uint32_t kFdWrite = 2;
inline constexpr std::uint32_t kFdOob = 4;
inline constexpr std::uint32_t kFdAccept = 8;
inline constexpr std::uint32_t kFdConnect = 16;
inline constexpr std::uint32_t kFdClose = 32;

constexpr std::int64_t MakeSelectReply(std::uint32_t event, int error) {
    return static_cast<std::int64_t>(event & 0xFFFF) | (static_cast<std::int64_t>(error & 0xFFFF) << 16);
}
constexpr std::uint32_t SelectEvent(std::int64_t lParam) {
    return static_cast<std::uint32_t>(lParam & 0xFFFF);
}
constexpr int SelectError(std::int64_t lParam) {
    return static_cast<int>((lParam >> 16) & 0xFFFF);
}

class SocketWatch {
public:
    // Watches fd (not owned; it must stay open while the watch exists) for the events of mask and posts them
    // to target with the given message number. A listening socket's incoming connections are accept events,
    // never read events. Registration with epoll happens when the loop next waits, so a connect may follow at
    // once.
    SocketWatch(MessageTarget& target, std::uint32_t message, int fd, std::uint32_t mask);
    ~SocketWatch();
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;

    // Unique within the loop and never reused: identifies this watch's messages even after the
    // descriptor number has been reused by another socket.
    std::uint64_t Serial() const { return m_serial; }
    int Descriptor() const { return m_fd; }

    // A non-blocking connect is in progress: the connect event follows when it ends; read, write and
    // close wait for it.
    void ConnectStarted();
    // The connect failed at once (error is its errno): the connect event is posted with it, as if the
    // attempt had ended asynchronously, and nothing else follows.
    void ConnectFailed(int error);

    void ReenableRead() { Reenable(kFdRead); }
    void ReenableWrite() { Reenable(kFdWrite); }
    void ReenableAccept() { Reenable(kFdAccept); }

    // Posts event with error for this watch as if the descriptor had reported it.
    void PostEvent(std::uint32_t event, int error) const;

    // Pause stops every notification; Resume re-enables every event of the mask, as a new selection
    // does: events whose condition holds are posted again.
    void Pause();
    void Resume();

private:
    friend class MessageLoop;

    void Reenable(std::uint32_t event);
    void Disarm(std::uint32_t event) { m_armed &= ~event; }
    bool Armed(std::uint32_t event) const { return (m_armed & event) != 0; }
    // Called by the loop with the epoll events reported for the descriptor.
    void OnReady(std::uint32_t events);
    void OnConnectReady(std::uint32_t events);
    bool OnReadReady(std::uint32_t events);
    std::uint32_t WantedInterest() const;
    bool HasUnreadData() const;
    int PendingError() const;

    MessageLoop& m_loop;
    const MessageTarget& m_target;
    std::uint32_t m_message;
    int m_fd;
    std::uint32_t m_mask;
    std::uint64_t m_serial;
    bool m_listening;
    std::uint32_t m_armed;
    std::uint32_t m_interest = 0;  // what epoll has been told
    bool m_registered = false;
    bool m_dirty = false;
    bool m_connecting = false;
    bool m_paused = false;
    bool m_peerClosed = false;  // end of stream or error seen
    bool m_drained = false;     // peer closed and nothing is left to read
    bool m_finished = false;    // hung up with nothing left to report
};

}  // namespace brastovel::platform
