#pragma once
// Local date and time as the journal and the mail headers show them.

#include <ctime>
#include <string>

namespace brastovel::platform {

// The broken-down local time of t (time zone of the process environment).
std::tm LocalTime(std::time_t t);

// "dd.mm.yyyy H:mm:ss" (the Russian short date and long time formats), e.g. "05.03.2024 9:07:03".
std::string JournalDateTime(std::time_t t);
std::string JournalDateTime();  // now

// The offset of local time from UTC at t, in seconds east of Greenwich (tm_gmtoff), so
// +10800 for Moscow; it follows summer time.
long UtcOffsetSeconds(std::time_t t);

}  // namespace brastovel::platform
