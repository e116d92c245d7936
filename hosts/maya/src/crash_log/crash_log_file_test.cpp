// The log's name: the local date and time worked out without the C
// library's time-zone lookup, and the path it makes.

#include "crash_log_file.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace quorvane::maya {
namespace {

std::string crashClockText(const CrashClock& clock) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", clock.year, clock.month, clock.day, clock.hour,
                  clock.minute, clock.second);
    return text;
}

TEST(CrashLogFile, LocalTimeWithoutTheTimeZoneLookup) {
    const struct {
        int64_t utc;
        long offset;
        const char* local;
    } cases[] = {
        {0, 0, "1970-01-01 00:00:00"},
        {951782400, 0, "2000-02-29 00:00:00"},   // a leap day of a century's leap year
        {4107542400, 0, "2100-03-01 00:00:00"},  // 2100 has no 29 February
        {1798761599, 0, "2026-12-31 23:59:59"},
        {1798761599, 3600, "2027-01-01 00:59:59"},       // east of UTC, into the next year
        {1798761600, -5 * 3600, "2026-12-31 19:00:00"},  // west of UTC, back a day
        {1798761600, 5 * 3600 + 1800, "2027-01-01 05:30:00"},
        {-1, 0, "1969-12-31 23:59:59"},
    };
    for (const auto& c : cases) EXPECT_EQ(crashClockText(crashLocalTime(c.utc, c.offset)), c.local) << c.utc;
    // And as the C library counts, over a stride of nearly two centuries.
    for (int64_t utc = -86400LL * 365 * 60; utc < 86400LL * 365 * 130; utc += 86400LL * 37 + 3671) {
        const std::time_t when = static_cast<std::time_t>(utc);
        std::tm expected{};
        gmtime_r(&when, &expected);
        const CrashClock got = crashLocalTime(utc, 0);
        ASSERT_EQ(crashClockText(got), crashClockText({expected.tm_year + 1900, expected.tm_mon + 1, expected.tm_mday,
                                                       expected.tm_hour, expected.tm_min, expected.tm_sec}))
            << utc;
    }
}

TEST(CrashLogFile, PathHoldsTheDateTheTimeAndTheProcess) {
    const CrashClock clock{2027, 3, 4, 5, 6, 7};
    char path[324];
    ASSERT_TRUE(formatCrashLogPath(path, sizeof path, "/tmp", clock, 4242));
    EXPECT_STREQ(path, "/tmp/QuorvaneCrash_20270304_050607_4242.log");
    // One character short: no path rather than a cut one.
    const size_t needed = std::string(path).size() + 1;
    char small[64];
    EXPECT_FALSE(formatCrashLogPath(small, needed - 1, "/tmp", clock, 4242));
    EXPECT_TRUE(formatCrashLogPath(small, needed, "/tmp", clock, 4242));
}

}  // namespace
}  // namespace quorvane::maya
