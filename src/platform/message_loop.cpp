#include "platform/message_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "platform/socket_watch.h"
#include "platform/tick.h"

namespace brastovel::platform {

namespace detail {

// The part of a loop that other threads reach: a locked queue and the eventfd that wakes the loop.
// `open` is cleared (under the lock) before the loop closes the eventfd.
struct RemoteChannel {
    std::mutex lock;
    std::vector<std::pair<TargetId, Message>> pending;
    int wakeFd = -1;
    bool open = true;
};

}  // namespace detail

namespace {

thread_local MessageLoop* t_current = nullptr;

UniqueFd CreateOrThrow(int fd, const char* what) {
    if (fd < 0) throw std::system_error(errno, std::generic_category(), what);
    return UniqueFd(fd);
}

int ClampTimeout(std::int64_t ms) {
    return static_cast<int>(std::min<std::int64_t>(ms, 1'000'000'000));
}

}  // namespace

bool RemotePoster::Post(TargetId target, const Message& message) const {
    if (!m_channel) return false;
    std::lock_guard guard(m_channel->lock);
    if (!m_channel->open) return false;
    const bool wasEmpty = m_channel->pending.empty();
    m_channel->pending.emplace_back(target, message);
    if (wasEmpty) {
        const std::uint64_t one = 1;
        // The counter only needs to become non-zero; a full counter is already non-zero.
        [[maybe_unused]] const auto written = ::write(m_channel->wakeFd, &one, sizeof one);
    }
    return true;
}

MessageLoop::MessageLoop()
    : m_epoll(CreateOrThrow(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1")),
      m_wake(CreateOrThrow(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd")),
      m_remote(std::make_shared<detail::RemoteChannel>()) {
    if (t_current != nullptr) throw std::logic_error("this thread already has a message loop");
    m_remote->wakeFd = m_wake.Get();
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;  // the wake descriptor; watches carry their address
    if (::epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, m_wake.Get(), &event) != 0)
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    t_current = this;
}

MessageLoop::~MessageLoop() {
    {
        std::lock_guard guard(m_remote->lock);
        m_remote->open = false;
        m_remote->pending.clear();
    }
    t_current = nullptr;
}

MessageLoop& MessageLoop::Current() {
    if (t_current == nullptr) throw std::logic_error("this thread has no message loop");
    return *t_current;
}

void MessageLoop::Post(TargetId target, const Message& message) {
    m_queue.push_back(Queued{target, message});
}

void MessageLoop::ProcessMessages() {
    Pump(true);
}

void MessageLoop::PumpMessages() {
    Pump(false);
}

void MessageLoop::Pump(bool withForeign) {
    // Right after WaitMessage the descriptors have just been asked; otherwise ask now.
    if (!std::exchange(m_justWaited, false)) Poll(0);
    // Only what is pending now: messages posted by the handlers wait for the next call, so a caller
    // looping on a condition always regains control.
    for (std::size_t count = m_queue.size(); count > 0 && !m_queue.empty(); --count) {
        const Queued next = m_queue.front();
        m_queue.pop_front();
        Dispatch(next);
    }
    if (withForeign && m_foreignPump) m_foreignPump();
}

bool MessageLoop::WaitMessage(std::int64_t timeoutMs) {
    const std::int64_t deadline = timeoutMs < 0 ? -1 : TickCount() + timeoutMs;
    while (m_queue.empty()) {
        const std::int64_t left = deadline < 0 ? -1 : std::max<std::int64_t>(deadline - TickCount(), 0);
        Poll(ClampTimeout(left));
        m_justWaited = true;
        if (left == 0) break;
    }
    return !m_queue.empty();
}

// Waits up to timeoutMs for descriptors and turns what is ready into messages.
void MessageLoop::Poll(int timeoutMs) {
    for (SocketWatch* watch : std::exchange(m_dirty, {})) {
        watch->m_dirty = false;
        ApplyInterest(*watch);
    }
    std::array<epoll_event, 64> events;
    int count = ::epoll_wait(m_epoll.Get(), events.data(), static_cast<int>(events.size()), timeoutMs);
    if (count < 0) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "epoll_wait");
        count = 0;
    }
    // Only posting happens here, no handler runs, so no watch can go away during the batch.
    for (int i = 0; i < count; ++i) {
        if (events[i].data.ptr == nullptr)
            TakeRemoteMessages();
        else
            static_cast<SocketWatch*>(events[i].data.ptr)->OnReady(events[i].events);
    }
}

void MessageLoop::TakeRemoteMessages() {
    std::uint64_t counter = 0;
    [[maybe_unused]] const auto read = ::read(m_wake.Get(), &counter, sizeof counter);
    std::lock_guard guard(m_remote->lock);
    for (const auto& [target, message] : m_remote->pending) Post(target, message);
    m_remote->pending.clear();
}

void MessageLoop::Dispatch(const Queued& queued) {
    const auto found = m_targets.find(queued.target);
    if (found != m_targets.end()) (*found->second)(queued.message);
}

void MessageLoop::Unpost(TargetId target, std::uint32_t message, std::uint64_t wParam) {
    const auto matches = [&](TargetId t, const Message& m) {
        return t == target && m.message == message && m.wParam == wParam;
    };
    std::erase_if(m_queue, [&](const Queued& q) { return matches(q.target, q.message); });
    std::lock_guard guard(m_remote->lock);
    std::erase_if(m_remote->pending, [&](const auto& p) { return matches(p.first, p.second); });
}

TargetId MessageLoop::AddTarget(Handler* handler) {
    const TargetId id = m_nextTarget++;
    m_targets.emplace(id, handler);
    return id;
}

void MessageLoop::RemoveTarget(TargetId id) {
    m_targets.erase(id);
}

void MessageLoop::Register(SocketWatch* watch) {
    watch->m_serial = NewSerial();
    MarkDirty(watch);
}

void MessageLoop::Unregister(SocketWatch* watch) {
    if (watch->m_registered) ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, watch->m_fd, nullptr);
    std::erase(m_dirty, watch);
}

void MessageLoop::MarkDirty(SocketWatch* watch) {
    if (watch->m_dirty) return;
    watch->m_dirty = true;
    m_dirty.push_back(watch);
}

// Brings epoll's interest for the watch in line with what it wants. A watch that wants nothing is
// removed, since epoll would keep reporting a hung-up descriptor regardless of its interest.
void MessageLoop::ApplyInterest(SocketWatch& watch) {
    const std::uint32_t wanted = watch.WantedInterest();
    if (watch.m_registered && wanted == watch.m_interest) return;
    if (wanted == 0) {
        if (watch.m_registered) ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, watch.m_fd, nullptr);
        watch.m_registered = false;
        watch.m_interest = 0;
        return;
    }
    epoll_event event{};
    event.events = wanted;
    event.data.ptr = &watch;
    const int op = watch.m_registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (::epoll_ctl(m_epoll.Get(), op, watch.m_fd, &event) != 0)
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    watch.m_registered = true;
    watch.m_interest = wanted;
}

MessageTarget::MessageTarget(Handler handler, MessageLoop& loop)
    : m_loop(loop), m_handler(std::move(handler)), m_id(loop.AddTarget(&m_handler)) {}

MessageTarget::~MessageTarget() {
    m_loop.RemoveTarget(m_id);
}

}  // namespace brastovel::platform
