/*
 * Drives SimCache through configure, restart and step with small straight guides, then reads back
 * frames, stamps and byte counts. The order matters: configure decides whether old frames survive,
 * restart stores the start frame, and step adds frames after it. The tests also pin down what
 * drops the cache, how a frame with NaN points is refused, and that stamps differ between caches
 * on separate threads.
 */
#include <quorvane/motion/sim_cache.h>

#include "guide_solver.h"

#include <quorvane/guides/guide.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

// Straight guides along z with points 0.5 apart, placed at x by list index, not by id. Each call
// builds a new set, so steps that succeed show that matching does not rest on the pointer.
std::shared_ptr<const GuideSet> guides(std::vector<uint64_t> ids = {1, 2}, int points = 4) {
    auto set = std::make_shared<GuideSet>();
    for (std::size_t g = 0; g < ids.size(); ++g) {
        std::vector<Vec3f> p;
        for (int j = 0; j < points; ++j) p.push_back(Vec3f(static_cast<float>(g), 0.0f, 0.5f * static_cast<float>(j)));
        set->addGuide(ids[g], p);
    }
    return set;
}

SimInputs inputsOf(std::shared_ptr<const GuideSet> set) {
    SimInputs in;
    in.guides = std::move(set);
    return in;
}

TEST(SimCache, KeysAndText) { EXPECT_EQ(simCacheKey("Simulate1"), "sim:Simulate1"); }

TEST(SimCache, ConfigureKeepsFramesOnlyForTheSameStampAndRate) {
    SimCache cache;
    EXPECT_EQ(cache.lastFrame(), 0);  // start frame 1: the next frame to simulate is 1
    // NaN fails every comparison, so the cache tests for a rate above 0 and falls back to 24 for
    // all three.
    for (const double bad : {0.0, -5.0, std::nan("")}) {
        cache.configure(SimSettings(), bad);
        EXPECT_EQ(cache.framesPerSecond(), 24.0);
    }
    cache.restart(inputsOf(guides()), 7);
    ASSERT_EQ(cache.frameCount(), 1u);
    cache.configure(SimSettings(), 24.0);
    EXPECT_EQ(cache.frameCount(), 1u);
    SimSettings cached;
    // The live flag does not change the settings stamp, so the frame survives.
    cached.live = false;  // cacheMode "cached"
    cache.configure(cached, 24.0);
    EXPECT_EQ(cache.frameCount(), 1u);
    SimSettings seeded;
    // The seed does change the stamp, which drops the frames and resets the step time.
    seeded.seed = 4;
    cache.configure(seeded, 24.0);
    EXPECT_EQ(cache.frameCount(), 0u);
    EXPECT_EQ(cache.stepMilliseconds(), 0.0);
}

TEST(SimCache, RestartAndStepStoreStampedFrames) {
    SimCache cache;
    EXPECT_FALSE(cache.step(inputsOf(guides()), 9, 1));  // never started
    EXPECT_EQ(cache.frameCount(), 0u);
    cache.configure(SimSettings(), 24.0);
    cache.restart(inputsOf(guides()), 5);
    // Restart stored frame 1; three steps add 2, 3 and 4.
    ASSERT_TRUE(cache.step(inputsOf(guides()), 9, 3));
    EXPECT_EQ(cache.ranges(), (std::vector<std::pair<int32_t, int32_t>>{{1, 4}}));
    EXPECT_EQ(cache.frameCount(), 4u);
    EXPECT_EQ(cache.frameInputsStamp(1), 5u);
    // Only the last frame of a step call carries the caller's inputs stamp; those on the way get
    // 0.
    EXPECT_EQ(cache.frameInputsStamp(2), 0u);
    EXPECT_EQ(cache.frameInputsStamp(3), 0u);
    EXPECT_EQ(cache.frameInputsStamp(4), 9u);
    std::set<uint64_t> stamps;
    for (int32_t f = 1; f <= 4; ++f) stamps.insert(cache.frameStamp(f));
    EXPECT_EQ(stamps.size(), 4u);
    EXPECT_EQ(cache.frameStamp(5), 0u);
    EXPECT_EQ(cache.frameAt(5), nullptr);
    EXPECT_EQ(cache.lastFrame(), 4);
    // The status's figure: 4 frames of 2 guides of 4 points, 224 + 12 a
    // point each. The heap count is the memory check's, larger, and a frame
    // stepped from the guides keeps what was foreseen of it before it existed.
    EXPECT_EQ(cache.bytes(), 4u * 2u * (224u + 12u * 4u));
    EXPECT_GT(4u * SimCache::frameBytes(*cache.frameAt(4)), cache.bytes());
    // Holds the forecast made from the inputs alone to the count taken from a real frame, byte for
    // byte.
    EXPECT_EQ(SimCache::frameBytes(*cache.frameAt(4)), SimCache::steppedFrameBytes(*guides(), SimSettings()));
    ASSERT_TRUE(cache.step(inputsOf(guides()), 9, 0));  // at least one frame
    EXPECT_EQ(cache.lastFrame(), 5);

    // The same ids in another order are other guides.
    EXPECT_FALSE(cache.step(inputsOf(guides({2, 1})), 9, 1));
    // A mismatch does more than return false: it also drops the frames stored so far.
    EXPECT_EQ(cache.frameCount(), 0u);
}

TEST(SimCache, WetFramesCountTheirLayer) {
    SimSettings rain;
    // Rain above 0 is enough to count as wet, even without the water setting.
    rain.rain = 0.5f;
    SimCache cache;
    cache.configure(rain, 24.0);
    cache.restart(inputsOf(guides({1}, 3)), 0);
    // The start frame already holds the wetness layer, so the forecast must include it without a
    // step.
    EXPECT_EQ(SimCache::frameBytes(*cache.frameAt(1)), SimCache::steppedFrameBytes(*guides({1}, 3), rain));
    EXPECT_GT(SimCache::frameBytes(*cache.frameAt(1)), SimCache::steppedFrameBytes(*guides({1}, 3), SimSettings()));
    EXPECT_EQ(cache.frameAt(1)->guides[0].pointAttributes.count("wetness"), 1u);
    // The status's figure counts the layer at 4 bytes a value.
    EXPECT_EQ(cache.bytes(), 224u + 12u * 3u + 4u * 3u);
}

TEST(SimCache, RunawayFramesAreNotCached) {
    SimSettings wild;
    // The start frame is still finite; the NaN reaches the points with the first step.
    wild.windSpeed = std::nanf("");
    SimCache cache;
    cache.configure(wild, 24.0);
    cache.restart(inputsOf(guides()), 1);
    const char* message = "frame 2 has points that are not numbers (NaN or infinite); check its settings";
    // The first attempt fails while storing frame 2, the second before the solver runs, because
    // the runaway mark stays set. Both name frame 2, the first bad one, although two frames were
    // asked for.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            cache.step(inputsOf(guides()), 2, 2);
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), message);
        }
        EXPECT_EQ(cache.ranges(), (std::vector<std::pair<int32_t, int32_t>>{{1, 1}}));
    }
    cache.configure(wild, 24.0);  // the same stamp: still astray
    EXPECT_THROW(cache.step(inputsOf(guides()), 2, 1), std::runtime_error);
    // Other settings drop the frames and with them the runaway mark, so the cache can be started
    // again.
    cache.configure(SimSettings(), 24.0);
    cache.restart(inputsOf(guides()), 1);
    EXPECT_TRUE(cache.step(inputsOf(guides()), 2, 1));
    EXPECT_EQ(cache.frameCount(), 2u);
}

TEST(SimCache, CachesSteppingAtOnceGetDistinctStamps) {
    std::vector<uint64_t> stamps[2];
    // Each thread has its own cache and writes only its own vector, so the frame counter is the
    // one thing they share here. Each stores 1 start frame and 6 steps, hence 14 distinct stamps.
    auto run = [&](int which) {
        SimCache cache;
        cache.configure(SimSettings(), 24.0);
        cache.restart(inputsOf(guides()), 0);
        cache.step(inputsOf(guides()), 0, 6);
        for (int32_t f = 1; f <= 7; ++f) stamps[which].push_back(cache.frameStamp(f));
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    std::set<uint64_t> all(stamps[0].begin(), stamps[0].end());
    all.insert(stamps[1].begin(), stamps[1].end());
    EXPECT_EQ(all.size(), 14u);
}

}  // namespace
}  // namespace quorvane
