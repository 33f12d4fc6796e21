#pragma once
// The millisecond tick that time-outs are measured with.

#include <cstdint>

namespace brastovel::platform {

// Milliseconds of a monotonic clock since an arbitrary start. 64-bit, so it never wraps and a
// deadline can be compared with a plain "<".
std::int64_t TickCount();

}  // namespace brastovel::platform
