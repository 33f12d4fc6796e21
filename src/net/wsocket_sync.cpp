/*
 * Runs an operation, then pumps the message loop until a flag set by handlers during pumping turns
 * true, the loop terminates, or the deadline passes.
 */
#include "net/wsocket.h"

#include "platform/tick.h"

namespace brastovel::net {

int TCustomSyncWSocket::Synchronize(const std::function<void()>& operation, const bool& flag,
                                    std::int64_t timeoutMs) {
    operation();
    return WaitUntilFlag(flag, timeoutMs);
}

int TCustomSyncWSocket::WaitUntilFlag(const bool& flag, std::int64_t timeoutMs) {
    // A timeoutMs of zero or less sets no deadline, and WaitMessage then gets -1.
    const std::int64_t deadline = platform::TickCount() + timeoutMs;
    while (!flag) {
        if (Loop().Terminated()) return WSocketSyncTimeout;
        if (timeoutMs > 0 && platform::TickCount() >= deadline) return WSocketSyncTimeout;
        MessagePump();
        if (flag) break;
        Loop().WaitMessage(timeoutMs > 0 ? deadline - platform::TickCount() : -1);
    }
    return 0;
}

}  // namespace brastovel::net
