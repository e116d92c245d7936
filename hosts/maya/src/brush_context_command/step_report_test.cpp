// Step reports: their text parsed back, their spans on a stepped clock.

#include "step_report.h"

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace quorvane::maya {
namespace {

// Puts a hand-moved clock behind stepClockNow. The hook is shared by the process and captures this
// fixture, so TearDown must remove it before the fixture is destroyed.
class StepReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        setStepClock([this] { return now; });
    }
    void TearDown() override { setStepClock({}); }
    // Time moves only when a test adds to this, which makes the expected spans exact.
    double now = 1000.0;
};

TEST_F(StepReportTest, TheReportParsesWithEveryMember) {
    StepFacts facts;
    facts.computeMs = 12.3456;
    facts.changedStrands = 42;
    facts.draw = "{\"updateMs\": 1.5, \"items\": {}}";
    facts.stats = "{\"nodes\": [1, 2]}";
    facts.pending = true;
    const std::string text = stepReportJson(facts, 3.0, 0.25);
    // The text is compared before it is parsed because parsing would not show the member order or
    // the three decimals; 12.3456 is rounded to 12.346.
    EXPECT_EQ(text.rfind("{\"computeMs\": 12.346, \"changedStrands\": 42, \"cpuMs\": 3.000, \"gpuWaitMs\": 0.250, "
                         "\"draw\": {",
                         0),
              0u);
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json.size(), 7u);
    EXPECT_DOUBLE_EQ(json["computeMs"].get<double>(), 12.346);
    EXPECT_EQ(json["changedStrands"].get<long long>(), 42);
    EXPECT_DOUBLE_EQ(json["draw"]["updateMs"].get<double>(), 1.5);
    EXPECT_EQ(json["stats"]["nodes"].size(), 2u);
    EXPECT_TRUE(json["pending"].get<bool>());

    // Default facts must give valid JSON too, with -1 for the count and empty objects for draw and
    // stats.
    StepFacts none;
    const auto plain = nlohmann::json::parse(stepReportJson(none, 0.0, 0.0));
    EXPECT_EQ(plain["changedStrands"].get<long long>(), -1);
    EXPECT_TRUE(plain["stats"].empty());
    EXPECT_FALSE(plain["pending"].get<bool>());
    // The widest count still closes the head.
    none.changedStrands = std::numeric_limits<long long>::min();
    // The smallest long long takes 20 characters. If the head were cut short, the "draw" key at
    // its end would be lost and the parse would throw.
    EXPECT_NO_THROW(nlohmann::json::parse(stepReportJson(none, 123456789.125, 987654321.5)));
}

TEST_F(StepReportTest, StepsAreTimedFromTheLastReportAndTheWaitIsGpuTime) {
    // Both lists start with an old entry to show that begin clears them.
    std::vector<double> times{9.0};
    std::vector<std::string> reports{"old"};
    StepRecorder recorder(times, reports);
    recorder.begin();
    EXPECT_TRUE(times.empty());
    EXPECT_TRUE(reports.empty());
    int waits = 0;
    const auto wait = [&] {
        ++waits;
        // The wait itself moves the clock by 4 ms, so it can be told apart from the tool's work.
        now += 4.0;
    };
    int reads = 0;
    const auto facts = [&] {
        ++reads;
        return StepFacts();
    };
    now += 10.0;  // the tool's work
    // The mark is 1000, the clock reads 1010 before the wait and 1014 after it: 10 ms CPU, 4 ms
    // wait, 14 ms in all. The next step starts at 1014 and ends at 1016.5 without calling the
    // wait, hence 2.5 and a single wait.
    recorder.record(true, wait, facts);
    now += 2.5;
    recorder.record(false, wait, facts);
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(reads, 2);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_DOUBLE_EQ(times[0], 14.0);
    EXPECT_DOUBLE_EQ(times[1], 2.5);
    const auto first = nlohmann::json::parse(reports[0]);
    EXPECT_DOUBLE_EQ(first["cpuMs"].get<double>(), 10.0);
    EXPECT_DOUBLE_EQ(first["gpuWaitMs"].get<double>(), 4.0);
    const auto second = nlohmann::json::parse(reports[1]);
    EXPECT_DOUBLE_EQ(second["cpuMs"].get<double>(), 2.5);
    EXPECT_DOUBLE_EQ(second["gpuWaitMs"].get<double>(), 0.0);

    EXPECT_EQ(stepTimesText(times), "14 2.5");
    const auto all = nlohmann::json::parse(stepReportsArray(reports));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1], second);
    EXPECT_EQ(stepReportsArray({}), "[]");
    EXPECT_EQ(stepTimesText({}), "");
}

TEST(DebugStrokeSync, OnlyALeadingOneTurnsItOn) {
    for (const auto& [value, on] : {std::pair{"1", true}, std::pair{"1yes", true}, std::pair{"0", false},
                                    std::pair{"", false}, std::pair{"true", false}}) {
        // The last argument makes setenv overwrite the value left by the previous round.
        setenv("QUORVANE_DEBUG_STROKE_SYNC", value, 1);
        EXPECT_EQ(debugStrokeSyncWanted(), on) << value;
    }
    // With the variable gone getenv returns null, which must read as off.
    unsetenv("QUORVANE_DEBUG_STROKE_SYNC");
    EXPECT_FALSE(debugStrokeSyncWanted());
}

}  // namespace
}  // namespace quorvane::maya
