#include "net/sync_wait.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/tick.h"

namespace brastovel::net {

bool SyncWait::Synchronize(const std::function<void()>& start) {
    try {
        start();
        return WaitUntilReady();
    } catch (const std::exception&) {
        return false;
    }
}

bool SyncWait::WaitUntilReady() {
    // A wait started inside a handler of this one gets its own deadline; the outer one is restored.
    struct Nesting {
        SyncWait& wait;
        std::int64_t savedDeadline;
        ~Nesting() {
            wait.m_deadline = savedDeadline;
            --wait.m_running;
        }
    } nesting{*this, std::exchange(m_deadline, 0)};
    ++m_running;
    MoveDeadline();
    for (;;) {
        if (m_client.SyncReady()) return m_client.SyncSucceeded();
        if (m_loop.Terminated() || Expired()) break;
        Pump();
        if (m_client.SyncReady() || m_loop.Terminated() || Expired()) continue;
        m_loop.WaitMessage(m_timeout > 0 ? Remaining() : -1);
    }
    return TimeOut();
}

void SyncWait::MoveDeadline() {
    if (m_running > 0) m_deadline = platform::TickCount() + std::int64_t{m_timeout} * 1000;
}

bool SyncWait::Expired() const {
    return m_timeout > 0 && platform::TickCount() > m_deadline;
}

// Until just past the deadline, so that the expiry test holds when the wait returns.
std::int64_t SyncWait::Remaining() const {
    return std::max<std::int64_t>(m_deadline - platform::TickCount() + 1, 0);
}

void SyncWait::Pump() {
    if (m_multiThreaded)
        m_loop.PumpMessages();
    else
        m_loop.ProcessMessages();
}

// The abort closes the client's connections; what it posted runs before the time-out is reported,
// so that the client's own completion cannot overwrite the time-out text.
bool SyncWait::TimeOut() {
    m_client.SyncAbort();
    Pump();
    m_client.SyncTimedOut();
    return false;
}

}  // namespace brastovel::net
