/*
 * Converts a time_t to local broken-down time with localtime_r and formats it as day.month.year
 * text.
 */
#include "platform/localtime.h"

#include <cstdio>

namespace brastovel::platform {

std::tm LocalTime(std::time_t t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    return local;
}

std::string JournalDateTime(std::time_t t) {
    const std::tm local = LocalTime(t);
    char text[64];
    // %d leaves the hour without a leading zero; tm_mon and tm_year are shifted to months 1-12 and
    // the full year.
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string JournalDateTime() {
    return JournalDateTime(std::time(nullptr));
}

long UtcOffsetSeconds(std::time_t t) {
    return LocalTime(t).tm_gmtoff;
}

}  // namespace brastovel::platform
