/*
 * Checks how uniform, cyclic and acyclic samplings turn an index into a time and a time into an
 * index, and which settings they refuse. Most lookups go through expectLookups, which puts one
 * time to floorIndex, ceilIndex and nearIndex and compares only the index half of each returned
 * pair. The sample count is passed with each lookup, because a uniform or cyclic sampling has no
 * end of its own.
 */
#include <quorvane/alembic/error.h>
#include <quorvane/alembic/time_sampling.h>

#include <gtest/gtest.h>

#include <limits>

namespace quorvane::alembic {
namespace {

struct Lookup {
    double time;
    uint64_t floor;
    uint64_t ceil;
    uint64_t nearest;
};

void expectLookups(const TimeSampling& ts, uint64_t samples, const std::vector<Lookup>& table) {
    for (const Lookup& l : table) {
        // The rows share the same three checks, so a failure needs the row's time to show which
        // one broke.
        SCOPED_TRACE(l.time);
        EXPECT_EQ(ts.floorIndex(l.time, samples).first, l.floor);
        EXPECT_EQ(ts.ceilIndex(l.time, samples).first, l.ceil);
        EXPECT_EQ(ts.nearIndex(l.time, samples).first, l.nearest);
    }
}

TEST(TimeSampling, IdentityIsOneSamplePerSecondFromZero) {
    const TimeSampling ts;
    EXPECT_TRUE(ts.isUniform());
    EXPECT_EQ(ts.sampleTime(3), 3.0);
}

TEST(TimeSampling, Uniform) {
    const TimeSampling ts = TimeSampling::uniform(0.5, 1.0);
    EXPECT_TRUE(ts.isUniform());
    EXPECT_EQ(ts.sampleTime(2), 2.0);
    // Four samples lie at 1.0, 1.5, 2.0 and 2.5. 1.2 is 0.2 from the first and 0.3 from the
    // second, so it is nearest to 0, while 1.3 is nearest to 1. 1.4999999 has floor 1 because a
    // time a hair before a sample counts as that sample. Times outside the range clamp to 0 or 3.
    expectLookups(ts, 4,
                  {{0.0, 0, 0, 0},
                   {1.0, 0, 0, 0},
                   {1.2, 0, 1, 0},
                   {1.3, 0, 1, 1},
                   {1.5, 1, 1, 1},
                   {1.5000001, 1, 1, 1},
                   {1.4999999, 1, 1, 1},
                   {2.4, 2, 3, 3},
                   {9.0, 3, 3, 3}});
    // With no samples there is no last index to clamp to, and the answer must still be 0.
    EXPECT_EQ(ts.floorIndex(5.0, 0).first, 0u);
}

TEST(TimeSampling, CyclicRepeatsItsTimesEveryCycle) {
    const TimeSampling ts = TimeSampling::cyclic(1.0, {0.0, 0.25});
    EXPECT_TRUE(ts.isCyclic());
    EXPECT_EQ(ts.sampleTime(0), 0.0);
    EXPECT_EQ(ts.sampleTime(1), 0.25);
    EXPECT_EQ(ts.sampleTime(2), 1.0);
    EXPECT_EQ(ts.sampleTime(3), 1.25);
    // The times are 0, 0.25, 1 and 1.25. 0.9 is 0.65 after sample 1 but 0.1 before sample 2, so
    // the nearest lies in the next cycle.
    expectLookups(ts, 4, {{0.1, 0, 1, 0}, {0.25, 1, 1, 1}, {0.9, 1, 2, 2}, {1.1, 2, 3, 2}, {5.0, 3, 3, 3}});
}

TEST(TimeSampling, AcyclicListsItsTimes) {
    const TimeSampling ts = TimeSampling::acyclic({0.0, 0.1, 0.5, 2.0});
    EXPECT_TRUE(ts.isAcyclic());
    EXPECT_EQ(ts.timePerCycle(), TimeSampling::acyclicTimePerCycle());
    EXPECT_EQ(ts.sampleTime(2), 0.5);
    EXPECT_THROW(ts.sampleTime(4), AlembicError);
    expectLookups(ts, 4,
                  {{-1.0, 0, 0, 0}, {0.2, 1, 2, 1}, {0.35, 1, 2, 2}, {0.5, 2, 2, 2}, {1.0, 2, 3, 2}, {3.0, 3, 3, 3}});
}

TEST(TimeSampling, ATimeThatIsNotANumberReadsAsTheFirstSample) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const TimeSampling& ts : {TimeSampling::uniform(0.5, 1.0), TimeSampling::cyclic(1.0, {0.0, 0.25}),
                                   TimeSampling::acyclic({0.0, 0.1, 0.5, 2.0})}) {
        // Comparisons with NaN are false, so a search by comparison alone could end at either
        // side; the expected answer is index 0 from all three lookups.
        expectLookups(ts, 4, {{nan, 0, 0, 0}});
        EXPECT_EQ(ts.floorIndex(nan, 4).second, ts.sampleTime(0));
    }
}

TEST(TimeSampling, StoredFormPicksTheKind) {
    // The kind follows from the time per cycle and the number of times: the acyclic marker wins,
    // then several times mean cyclic and a single one means uniform.
    EXPECT_TRUE(TimeSampling::fromStored(TimeSampling::acyclicTimePerCycle(), {1.0, 2.0}).isAcyclic());
    EXPECT_TRUE(TimeSampling::fromStored(2.0, {1.0, 1.5}).isCyclic());
    EXPECT_TRUE(TimeSampling::fromStored(2.0, {1.0}).isUniform());
}

TEST(TimeSampling, RefusesWhatTheFormatRefuses) {
    EXPECT_THROW(TimeSampling::uniform(0.0, 0.0), AlembicError);
    EXPECT_THROW(TimeSampling::uniform(-1.0, 0.0), AlembicError);
    EXPECT_THROW(TimeSampling::acyclic({1.0, 1.0}), AlembicError);
    EXPECT_THROW(TimeSampling::acyclic({}), AlembicError);
    // 0.75 lies beyond the cycle's length of 0.5.
    EXPECT_THROW(TimeSampling::cyclic(0.5, {0.0, 0.75}), AlembicError);
    // The throw is already checked above; this pins the exact text, with the refused value in it.
    try {
        TimeSampling::uniform(0.0, 0.0);
    } catch (const AlembicError& e) {
        EXPECT_EQ(std::string(e.what()), "Alembic: time per cycle must be greater than 0 and finite, got 0.000000");
    }
}

}  // namespace
}  // namespace quorvane::alembic
