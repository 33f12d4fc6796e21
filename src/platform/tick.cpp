/*
 * Reads steady_clock, which never goes back, and truncates its count to whole milliseconds.
 */
#include "platform/tick.h"

#include <chrono>

namespace brastovel::platform {

std::int64_t TickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

}  // namespace brastovel::platform
