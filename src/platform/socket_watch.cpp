/*
 * Turns epoll readiness of one socket into posted, one-shot event messages. The loop calls OnReady
 * with the reported events. Each event is posted once and disarmed, and it comes back only through
 * Reenable, Resume or the result of a connect. State changes only recompute WantedInterest and
 * MarkDirty; the loop brings epoll in line with the wanted interest before it next waits.
 */
#include "platform/socket_watch.h"

#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "platform/message_loop.h"

namespace brastovel::platform {

namespace {

bool IsListening(int fd) {
    int value = 0;
    socklen_t length = sizeof value;
    // A failing getsockopt counts as not listening.
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) == 0 && value != 0;
}

// Any of these means the peer is gone or the connection failed, and each sets m_peerClosed.
constexpr std::uint32_t kHangUp = EPOLLRDHUP | EPOLLHUP | EPOLLERR;

}  // namespace

SocketWatch::SocketWatch(MessageTarget& target, std::uint32_t message, int fd, std::uint32_t mask)
    : m_loop(target.Loop()),
      m_target(target),
      m_message(message),
      m_fd(fd),
      m_mask(mask),
      m_serial(0),
      m_listening(IsListening(fd)),
      m_armed(mask & ~kFdConnect) {
    m_loop.Register(this);
}

SocketWatch::~SocketWatch() {
    m_loop.Unregister(this);
}

void SocketWatch::ConnectStarted() {
    // When the mask lacks connect, the watch stays in normal mode and no connect event follows.
    m_connecting = (m_mask & kFdConnect) != 0;
    m_loop.MarkDirty(this);
}

void SocketWatch::ConnectFailed(int error) {
    m_connecting = false;
    m_armed = 0;
    m_loop.MarkDirty(this);
    PostEvent(kFdConnect, error);
}

void SocketWatch::PostEvent(std::uint32_t event, int error) const {
    m_target.Post(m_message, m_serial, MakeSelectReply(event, error));
}

void SocketWatch::Pause() {
    m_paused = true;
    m_loop.MarkDirty(this);
}

void SocketWatch::Resume() {
    m_paused = false;
    m_armed = m_mask & ~kFdConnect;
    m_loop.MarkDirty(this);
}

void SocketWatch::Reenable(std::uint32_t event) {
    if ((m_mask & event) == 0 || Armed(event)) return;
    m_armed |= event;
    // Epoll is told lazily, before the loop next waits: a re-enable that follows the event at once
    // (the usual case) then costs no system call.
    if ((WantedInterest() & ~m_interest) != 0 || !m_registered) m_loop.MarkDirty(this);
}

std::uint32_t SocketWatch::WantedInterest() const {
    if (m_paused || m_finished) return 0;
    if (m_connecting) return EPOLLOUT;
    std::uint32_t wanted = 0;
    // Once the stream is drained, EPOLLIN is dropped, so level-triggered end of stream does not
    // keep waking the loop with nothing to post.
    if (Armed(m_listening ? kFdAccept : kFdRead) && !m_drained) wanted |= EPOLLIN;
    if (Armed(kFdClose)) wanted |= EPOLLRDHUP;
    if (Armed(kFdWrite)) wanted |= EPOLLOUT;
    return wanted;
}

void SocketWatch::OnReady(std::uint32_t events) {
    // Events reported while paused are dropped; Resume re-arms the mask so that conditions that
    // still hold are reported again.
    if (m_paused) return;
    if (m_connecting) {
        OnConnectReady(events);
        return;
    }
    bool consumed = false;
    if ((events & kHangUp) != 0) m_peerClosed = true;
    if ((events & EPOLLIN) != 0 && m_listening && Armed(kFdAccept)) {
        Disarm(kFdAccept);
        PostEvent(kFdAccept, 0);
        consumed = true;
    }
    if (!m_listening) consumed |= OnReadReady(events);
    if (m_peerClosed && Armed(kFdClose)) {
        Disarm(kFdClose);
        PostEvent(kFdClose, (events & EPOLLERR) != 0 ? PendingError() : 0);
        consumed = true;
    }
    if ((events & EPOLLOUT) != 0 && Armed(kFdWrite)) {
        Disarm(kFdWrite);
        PostEvent(kFdWrite, 0);
        consumed = true;
    }
    // Epoll reports a hang-up whatever the interest: with nothing left to deliver, stop watching.
    if (!consumed && (events & (EPOLLHUP | EPOLLERR)) != 0) m_finished = true;
    if (WantedInterest() != m_interest) m_loop.MarkDirty(this);
}

// Level-triggered input stays reported at the end of the stream; read events are posted only while
// data is actually there.
bool SocketWatch::OnReadReady(std::uint32_t events) {
    if ((events & EPOLLIN) == 0 || !Armed(kFdRead)) return false;
    // End of stream with nothing left to read: no read event, and EPOLLIN is dropped from the
    // interest.
    if (m_peerClosed && !HasUnreadData()) {
        m_drained = true;
        return false;
    }
    Disarm(kFdRead);
    PostEvent(kFdRead, 0);
    return true;
}

void SocketWatch::OnConnectReady(std::uint32_t events) {
    if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) == 0) return;
    m_connecting = false;
    // SO_ERROR holds the connect's outcome: 0 when it connected, otherwise the errno it failed
    // with.
    const int error = PendingError();
    PostEvent(kFdConnect, error);
    if (error != 0) {
        m_armed = 0;  // the owner closes; nothing more to say
    } else if ((events & EPOLLOUT) != 0 && Armed(kFdWrite)) {
        Disarm(kFdWrite);
        PostEvent(kFdWrite, 0);
    }
    m_loop.MarkDirty(this);
}

bool SocketWatch::HasUnreadData() const {
    int count = 0;
    return ::ioctl(m_fd, FIONREAD, &count) == 0 && count > 0;
}

int SocketWatch::PendingError() const {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

}  // namespace brastovel::platform
