/*
 * Checks the local time helpers under fixed POSIX TZ strings, so the results do not depend on the
 * machine's zone. ZoneTest sets TZ through a ScopedEnv and calls tzset so that the C library reads
 * it again. TearDown drops the ScopedEnv and calls tzset once more.
 */
#include "platform/localtime.h"

#include <gtest/gtest.h>

#include "child_helpers.h"

namespace brastovel::platform {
namespace {

// Runs the body with the process time zone set to zone.
class ZoneTest : public ::testing::Test {
protected:
    void UseZone(const std::string& zone) {
        // emplace destroys any earlier ScopedEnv before making the new one, so zones can be
        // switched several times within one test.
        m_zone.emplace("TZ", zone);
        ::tzset();
    }
    void TearDown() override {
        m_zone.reset();
        ::tzset();
    }

private:
    std::optional<testing::ScopedEnv> m_zone;
};

constexpr std::time_t kMarch5th2024 = 1709618823;  // 2024-03-05 06:07:03 UTC
constexpr std::time_t kJuly1st2024 = 1719792000;   // 2024-07-01 00:00:00 UTC

TEST_F(ZoneTest, JournalFormatHasNoLeadingZeroInTheHour) {
    UseZone("MSK-3");
    // POSIX offsets have the opposite sign, so MSK-3 is UTC+3. 06:07:03 UTC becomes 9:07:03, and
    // 15 hours later it crosses midnight into 06.03.2024 at 0:07:03.
    EXPECT_EQ(JournalDateTime(kMarch5th2024), "05.03.2024 9:07:03");
    EXPECT_EQ(JournalDateTime(kMarch5th2024 + 4 * 3600), "05.03.2024 13:07:03");
    EXPECT_EQ(JournalDateTime(kMarch5th2024 + 15 * 3600), "06.03.2024 0:07:03");
    EXPECT_EQ(LocalTime(kMarch5th2024).tm_hour, 9);
}

TEST_F(ZoneTest, UtcOffsetFollowsSummerTime) {
    UseZone("MSK-3");
    EXPECT_EQ(UtcOffsetSeconds(kMarch5th2024), 3 * 3600);
    UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
    // Under the CET rule summer time starts on the last Sunday of March, so 5 March gives +1 hour
    // and 1 July gives +2 hours.
    EXPECT_EQ(UtcOffsetSeconds(kMarch5th2024), 3600);
    EXPECT_EQ(UtcOffsetSeconds(kJuly1st2024), 7200);
    UseZone("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(UtcOffsetSeconds(kMarch5th2024), -5 * 3600);
}

}  // namespace
}  // namespace brastovel::platform
