/*
 * Checks how a scalp's pose history is cached by time and how a GroomScene poses its scalp and
 * guides from Alembic files. The cache tests hand ScalpHistoryCache invented poses and a loader
 * that records what it reads, so a hit shows as an empty record or the same pointer. The scene
 * tests write small caches into a scratch folder, with heights that tell frame and file version
 * apart, open a scene on them, then ask for scalps, histories and session data at frame times of
 * 1/24 s. Later tests rewrite, rename, cut or unlink those files while the scene and a simulation
 * bake hold them open, so the order of write, open, first read and change matters.
 */
#include "../session/session_test_operators.h"
#include "groom_test_support.h"
#include "foundation/text/test_files.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_mesh.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/groom/simulation_bake.h>
#include <quorvane/guides/guide.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/file_look.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/foundation/version_hold.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace quorvane {
namespace {

using testing::ScratchFolder;
using testing::sharedMesh;
using testing::squareMesh;

// Two points that carry the value in x, so comparing a pose with poseOf(9) tells which frame it
// was made for.
std::vector<Vec3f> poseOf(float value) { return {{value, 0.0f, 0.0f}, {value, 1.0f, 0.0f}}; }

// Stands in for a sampler and records its reads. The frames list has to match the keys of the
// coming call, since the cache asks by index into those keys, not by time.
struct CountingLoader {
    std::vector<double> frames;  // frame of each key, as the caller gave them
    std::vector<double> loaded;  // frames read, in order

    // The lambda captures this, so the counter must stay alive and in place for as long as the
    // returned loader can be called.
    ScalpHistoryCache::Loader loader() {
        return [this](std::size_t i) {
            loaded.push_back(frames[i]);
            return poseOf(static_cast<float>(frames[i]));
        };
    }
};

// Fills frames and the returned keys in parallel, newest first: frame 10 with count 3 gives frames
// 9, 8, 7. Earlier contents of frames are dropped, so the counter's own list can be passed again
// for the next time.
std::vector<int64_t> keysBefore(double frame, int count, double d, std::vector<double>& frames) {
    std::vector<int64_t> keys;
    frames.clear();
    for (int i = 1; i <= count; ++i) {
        frames.push_back(frame - i);
        // The time is reached by subtraction, which may differ in the last bits from the same
        // frame multiplied out. Rounding to an integer key makes both agree, so the key for 11 * d
        // - 1 * d finds the pose stored under 10 * d.
        keys.push_back(sceneTimeKey(frame * d - i * d));
    }
    return keys;
}

// The loader's record is cleared between steps, so each expectation on it covers a single call.
TEST(ScalpHistoryCache, ReusesHeldPosesAndHistories) {
    const double d = 1.0 / 24.0;
    ScalpHistoryCache cache;
    CountingLoader counter;

    std::vector<int64_t> keys = keysBefore(10, 3, d, counter.frames);
    auto atTen = cache.historyAt(sceneTimeKey(10 * d), keys, d, poseOf(10), counter.loader(), {});
    ASSERT_TRUE(atTen);
    EXPECT_EQ(counter.loaded, (std::vector<double>{9, 8, 7}));
    ASSERT_EQ(atTen->frames.size(), 3u);
    EXPECT_EQ(atTen->frames[0], poseOf(9));
    // The history runs back in time like the keys: index 0 is one frame before the current time
    // and index 2 is three frames before.
    EXPECT_EQ(atTen->frames[2], poseOf(7));

    // The same time again: nothing read, the same object.
    auto again = cache.historyAt(sceneTimeKey(10 * d), keys, d, poseOf(10), counter.loader(), {});
    // Comparing pointers rather than contents proves that the history object itself was reused; a
    // rebuilt one with equal poses would fail here.
    EXPECT_EQ(again.get(), atTen.get());
    EXPECT_EQ(counter.loaded.size(), 3u);

    // Frame 11 holds 10 (the current pose before), 9 and 8.
    counter.loaded.clear();
    keys = keysBefore(11, 3, d, counter.frames);
    // All three keys are held: 10 was the current pose of the first call, and 9 and 8 were loaded
    // by it. The history is still a new object, because it belongs to another time.
    auto atEleven = cache.historyAt(sceneTimeKey(11 * d), keys, d, poseOf(11), counter.loader(), {});
    EXPECT_TRUE(counter.loaded.empty());
    ASSERT_TRUE(atEleven);
    EXPECT_NE(atEleven.get(), atTen.get());
    EXPECT_EQ(atEleven->frames[0], poseOf(10));

    // Other loop times make a new history.
    auto looped = cache.historyAt(sceneTimeKey(11 * d), keys, d, poseOf(11), counter.loader(), {0.0});
    // The time, keys and pose match the call before, so the loop times alone must be part of what
    // decides whether a history can be reused.
    EXPECT_NE(looped.get(), atEleven.get());
    EXPECT_EQ(looped->times, (std::vector<double>{0.0}));
}

TEST(ScalpHistoryCache, ClearsOnChangedPoseAndEvictsFarPoses) {
    const double d = 1.0 / 24.0;
    ScalpHistoryCache cache;
    CountingLoader counter;
    std::vector<int64_t> keys = keysBefore(10, 3, d, counter.frames);
    cache.historyAt(sceneTimeKey(10 * d), keys, d, poseOf(10), counter.loader(), {});

    // The pose held at the key moved: every pose is read again.
    counter.loaded.clear();
    // Keys and time are unchanged, but the pose passed for frame 10 differs from the one held
    // under that key. The cache takes this as a sign that its other poses are stale too, and loads
    // 9, 8 and 7 again.
    cache.historyAt(sceneTimeKey(10 * d), keys, d, poseOf(100), counter.loader(), {});
    EXPECT_EQ(counter.loaded, (std::vector<double>{9, 8, 7}));

    // Far in time: poses more than 3 + 48 frames away go, the history's stay.
    counter.loaded.clear();
    keys = keysBefore(70, 3, d, counter.frames);
    cache.historyAt(sceneTimeKey(70 * d), keys, d, poseOf(70), counter.loader(), {});
    // Frame 10, the nearest of the old poses, lies 60 frames from 70, beyond the limit of 51. What
    // stays is the current pose and its three keys: 70, 69, 68 and 67.
    EXPECT_EQ(cache.poses.size(), 4u);
    // The poses are ordered by key, so the first entry is the oldest one held.
    EXPECT_EQ(cache.poses.begin()->first, sceneTimeKey(67 * d));

    // Without keys, or without a current pose, there is no history to build and the result is
    // null, even though poses for this time are held.
    EXPECT_FALSE(cache.historyAt(sceneTimeKey(70 * d), {}, d, poseOf(70), counter.loader(), {}));
    EXPECT_FALSE(cache.historyAt(sceneTimeKey(70 * d), keys, d, {}, counter.loader(), {}));
    cache.clear();
    EXPECT_TRUE(cache.poses.empty());
    EXPECT_FALSE(cache.history);
}

TEST(ScalpHistoryCache, ForcedReadsEveryKeyAndAMismatchedPoseIsTheCurrentOne) {
    const double d = 1.0 / 24.0;
    ScalpHistoryCache cache;
    CountingLoader counter;
    const std::vector<int64_t> keys = keysBefore(10, 2, d, counter.frames);
    cache.historyAt(sceneTimeKey(10 * d), keys, d, poseOf(10), counter.loader(), {});
    counter.loaded.clear();
    // The last argument forces the reads. The same call without it would find both poses held and
    // load nothing, as the test of reuse shows.
    cache.historyAt(sceneTimeKey(10 * d), keys, d, poseOf(10), counter.loader(), {}, true);
    EXPECT_EQ(counter.loaded, (std::vector<double>{9, 8}));

    // A sampler that cannot sample (another count) leaves the current pose.
    ScalpHistoryCache other;
    // A pose of no points against a current pose of two: the counts differ, so the loaded pose is
    // not used and the current one fills its place in the history.
    const auto empty = [](std::size_t) { return std::vector<Vec3f>(); };
    const auto history = other.historyAt(sceneTimeKey(10 * d), keys, d, poseOf(10), empty, {});
    ASSERT_TRUE(history);
    for (const auto& frame : history->frames) EXPECT_EQ(frame, poseOf(10));
}

// Keys count microseconds: 1/24 s is 41666.67 of them and becomes 41667. Half a microsecond goes
// to 1 and its negative to -1, so times on either side of zero round alike.
TEST(SceneTimeKey, RoundsHalvesAwayFromZero) {
    EXPECT_EQ(sceneTimeKey(0.0000005), 1);
    EXPECT_EQ(sceneTimeKey(-0.0000005), -1);
    EXPECT_EQ(sceneTimeKey(1.0 / 24.0), 41667);
}

// A strip of quads with pointCount points (even).
ScalpMesh stripMesh(int pointCount, float lift) {
    // Points go in pairs, one column after another, at height y = lift. The triangles depend on
    // the point count alone, so strips of equal count share their topology and differ just in
    // height, as the frames of a cache should.
    std::vector<Vec3f> points;
    std::vector<ScalpMesh::Triangle> triangles;
    const int columns = pointCount / 2;
    for (int i = 0; i < columns; ++i) {
        points.push_back({static_cast<float>(i), lift, 0.0f});
        points.push_back({static_cast<float>(i), lift, 1.0f});
    }
    // One quad between neighbouring columns, split in two. With 4 points there are 2 columns and
    // one quad, giving triangles {0, 2, 3} and {0, 3, 1}.
    for (int i = 0; i + 1 < columns; ++i) {
        const int32_t a = 2 * i;
        triangles.push_back({a, a + 2, a + 3});
        triangles.push_back({a, a + 3, a + 1});
    }
    return ScalpMesh(std::move(points), std::move(triangles));
}

// Gives each test its own groom and cache files under the scratch folder. Helpers that take a name
// resolve it with path(); writeGuides is static and takes a full path instead.
class GroomSceneTest : public ScratchFolder {
protected:
    // Runs once before the suite's first test, so the operators are registered before a scene
    // makes a session on the chain graph.
    static void SetUpTestSuite() { session_testing::registerSessionTestOperators(); }

    // The groom keeps the shared pointer it is given, which lets tests compare what a scene
    // returns with groom.data.scalp by address. The graph does not read the time, so a scene on it
    // counts as animated through its caches alone.
    static GroomFile groomOn(std::shared_ptr<const ScalpMesh> scalp) {
        GroomFile groom;
        groom.data.scalp = std::move(scalp);
        groom.data.graphJson = session_testing::chainGraph();
        return groom;
    }

    // An animated cache over frames 0.. of the lift per frame.
    std::string writeCache(const std::string& name, int pointCount, const std::vector<float>& lifts) {
        // Frame i lies at i / 24 s, so lifts {0, 1, 2} put height 2 at 2/24 s. A single lift makes
        // a cache of one pose, which a scene treats as still. Writing a name again replaces the
        // earlier file.
        const std::string target = path(name);
        AlembicMeshWriter writer(target, "head", 0.0, 1.0 / 24.0);
        for (float lift : lifts) writer.writeFrame(stripMesh(pointCount, lift));
        // Closed before the path is returned, so the archive is finished by the time a scene opens
        // it.
        writer.close();
        return target;
    }

    // A guide cache of one guide, ID 7, raised by the lift per frame.
    static void writeGuides(const std::string& file, const std::vector<float>& lifts) {
        AlembicCurvesWriter writer(file, "guides", 0.0, 1.0 / 24.0);
        for (float lift : lifts) {
            StrandSet frame;
            // A strand of two points, one unit long: the first point's y is the lift itself, which
            // is the value the tests read back.
            frame.addStrand(7, {Vec3f(0, lift, 0), Vec3f(0, lift + 1.0f, 0)});
            writer.writeFrame(frame);
        }
        writer.close();
    }
};

TEST_F(GroomSceneTest, WithoutCachesHandsOutTheGroomsScalp) {
    GroomFile groom = groomOn(sharedMesh(squareMesh()));
    GroomScene scene(groom);
    // The groom's own object comes back, not a copy, whatever time is asked for.
    EXPECT_EQ(scene.scalpAt(1.0).get(), groom.data.scalp.get());
    EXPECT_EQ(scene.cachedScalpAt(2.0).get(), groom.data.scalp.get());
    EXPECT_FALSE(scene.scalpHistoryAt(1.0, 3, {}));
    EXPECT_FALSE(scene.animated()) << "no caches and a graph that does not read the time";
    // An arbitrary start value that shows the output is left alone when there is no range. Either
    // output pointer may be null.
    double first = -7.0;
    EXPECT_FALSE(scene.timeRange(&first, nullptr));
    EXPECT_EQ(first, -7.0);
    scene.setTime(0.5);
    EXPECT_EQ(scene.session->data().scalp.get(), groom.data.scalp.get());

    // The setting lives on the scalp, which the scene swaps for another object when the value
    // changes. Code that keeps the old pointer does not see the new value.
    scene.setRenderSubdivision(2, "render");
    EXPECT_EQ(scene.file.data.scalp->renderSubdivision, 2);
    EXPECT_EQ(scene.file.data.scalp->renderSubdivisionFrom, "render");
    EXPECT_EQ(scene.cachedScalpAt(0.0).get(), scene.file.data.scalp.get());
    const ScalpMesh* before = scene.file.data.scalp.get();
    // Setting the same value and source again keeps the scalp object, so anything that compares it
    // by address sees no change.
    scene.setRenderSubdivision(2, "render");
    EXPECT_EQ(scene.file.data.scalp.get(), before);
    // A negative level is stored as 0, and the source name is dropped with it.
    scene.setRenderSubdivision(-1, "ignored");
    EXPECT_EQ(scene.file.data.scalp->renderSubdivision, 0);
    EXPECT_EQ(scene.file.data.scalp->renderSubdivisionFrom, "");
}

TEST_F(GroomSceneTest, ScalpCacheButNoScalpIsRefused) {
    GroomFile groom;
    // The file does not exist, yet the error expected is about the scalp, so that check has to
    // come before the cache is opened.
    groom.scalpCache = CacheRef{path("missing.abc"), ""};
    try {
        GroomScene scene(groom);
        FAIL() << "no error";
    } catch (const GroomFileError& error) {
        EXPECT_STREQ(error.what(), "the groom file has a scalp cache but no scalp");
    }
}

TEST_F(GroomSceneTest, AScalpDroppedAfterTheSceneWasMadeIsRefused) {
    GroomFile groom = groomOn(sharedMesh(stripMesh(10, 0.0f)));
    groom.scalpCache = CacheRef{writeCache("head.abc", 10, {0.0f, 1.0f}), "head"};
    GroomScene scene(groom);
    ASSERT_TRUE(scene.scalpAt(0.0));
    scene.file.data.scalp = nullptr;  // the file is the caller's to change
    // Time 0 has already been posed and 1/24 s has not. Both must be refused, so a pose held from
    // before may not hide the lost scalp.
    for (const double seconds : {0.0, 1.0 / 24.0}) {
        try {
            scene.scalpAt(seconds);
            FAIL() << "no error";
        } catch (const GroomFileError& error) {
            EXPECT_STREQ(error.what(), "the groom file has a scalp cache but no scalp");
        }
    }
    EXPECT_THROW(scene.scalpHistoryAt(1.0 / 24.0, 1, {}), GroomFileError);
}

TEST_F(GroomSceneTest, CacheWithAnotherPointCountNamesBoth) {
    GroomFile groom = groomOn(sharedMesh(stripMesh(998, 0.0f)));
    groom.scalpCache = CacheRef{writeCache("big.abc", 1000, {0.0f, 1.0f}), "head"};
    // Made outside the try block: a cache with the wrong count does not stop the scene from being
    // made, and the error comes when a pose is first needed.
    GroomScene scene(groom);
    try {
        scene.strandsAt(0.0, 1.0f);
        FAIL() << "no error";
    } catch (const AlembicError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "scalp cache '" + groom.scalpCache.file + "' has 1000 points; the groom's scalp has 998");
    }
    // A refused pose leaves nothing held, so a later call cannot pick up a scalp with the wrong
    // points.
    EXPECT_FALSE(scene.cachedScalp);
}

TEST_F(GroomSceneTest, AnimatedCachePosesOncePerTime) {
    GroomFile groom = groomOn(sharedMesh(stripMesh(4, 0.0f)));
    groom.scalpCache = CacheRef{writeCache("moving.abc", 4, {0.0f, 1.0f, 2.0f, 3.0f}), "head"};
    GroomScene scene(groom);
    EXPECT_TRUE(scene.scalpCacheAnimated);
    EXPECT_TRUE(scene.animated());

    auto at1 = scene.cachedScalpAt(frameToSeconds(1, 24));
    EXPECT_FLOAT_EQ(at1->points[0].y, 1.0f);
    // The cache supplies point positions; the triangles equal those of the groom's scalp.
    EXPECT_EQ(at1->triangles, groom.data.scalp->triangles);
    EXPECT_EQ(scene.cachedScalpAt(frameToSeconds(1, 24)).get(), at1.get());
    auto at2 = scene.scalpAt(frameToSeconds(2, 24));
    EXPECT_NE(at2.get(), at1.get());
    EXPECT_FLOAT_EQ(at2->points[0].y, 2.0f);

    // Two poses back from frame 3 are frames 2 and 1, newest first, so their heights are 2 and 1.
    auto history = scene.scalpHistoryAt(frameToSeconds(3, 24), 2, {});
    ASSERT_TRUE(history);
    ASSERT_EQ(history->frames.size(), 2u);
    EXPECT_FLOAT_EQ(history->frames[0][0].y, 2.0f);
    EXPECT_FLOAT_EQ(history->frames[1][0].y, 1.0f);
    EXPECT_EQ(scene.scalpHistoryAt(frameToSeconds(3, 24), 2, {}).get(), history.get());
    // A count of 0 gives no history even for an animated cache.
    EXPECT_FALSE(scene.scalpHistoryAt(frameToSeconds(3, 24), 0, {}));

    double first = -1.0;
    double last = -1.0;
    ASSERT_TRUE(scene.timeRange(&first, &last));
    EXPECT_DOUBLE_EQ(first, 0.0);
    // The range ends at the last frame's time, not one step after it: four frames run from 0 to
    // 3/24 s.
    EXPECT_DOUBLE_EQ(last, frameToSeconds(3, 24));
}

TEST_F(GroomSceneTest, JoinIsMadeOncePerPosedScalp) {
    GroomFile groom = groomOn(sharedMesh(stripMesh(4, 0.0f)));
    groom.data.scalps = {{"brow", sharedMesh(squareMesh(3.0f))}};
    groom.scalpCache = CacheRef{writeCache("moving.abc", 4, {0.0f, 1.0f}), "head"};
    GroomScene scene(groom);

    auto joined = scene.scalpAt(0.0);
    ASSERT_TRUE(joined);
    // Four points of the strip and four of the brow's square. The main scalp's points come first,
    // so points[0] still shows the cache's height.
    EXPECT_EQ(joined->points.size(), 8u);
    EXPECT_EQ(scene.scalpAt(0.0).get(), joined.get());
    auto later = scene.scalpAt(frameToSeconds(1, 24));
    EXPECT_NE(later.get(), joined.get());
    EXPECT_FLOAT_EQ(later->points[0].y, 1.0f);

    // The session evaluates on the scalp posed at the time asked for.
    auto strands = scene.strandsAt(frameToSeconds(1, 24), 1.0f);
    EXPECT_TRUE(strands);
    // The session receives the posed main scalp, not the joined mesh that scalpAt returns when
    // there are further scalps.
    EXPECT_EQ(scene.session->data().scalp.get(), scene.cachedScalp.get());
}

TEST_F(GroomSceneTest, StillCacheIsReadOnceAndHasNoHistory) {
    GroomFile groom = groomOn(sharedMesh(stripMesh(4, 0.0f)));
    groom.scalpCache = CacheRef{writeCache("still.abc", 4, {5.0f}), "head"};
    GroomScene scene(groom);
    EXPECT_FALSE(scene.scalpCacheAnimated);
    EXPECT_FALSE(scene.animated()) << "a cache of one pose";
    auto first = scene.cachedScalpAt(0.0);
    EXPECT_FLOAT_EQ(first->points[0].y, 5.0f);
    // With one pose, any time gives the same mesh, so the object read for 0 s also serves 3 s.
    EXPECT_EQ(scene.cachedScalpAt(3.0).get(), first.get());
    EXPECT_FALSE(scene.scalpHistoryAt(3.0, 3, {}));
    EXPECT_FALSE(scene.timeRange(nullptr, nullptr));
}

// How another program changes a cache a scene has open.
enum class CacheChange { RewrittenInPlace, RenamedOver, CutShort };

// `next` takes the place of `target` as the change does it.
void changeCache(CacheChange change, const std::string& next, const std::string& target) {
    // rename swaps the name to another file in one step. A descriptor already open still refers to
    // the old file, so the change shows only by looking at the name again.
    if (change == CacheChange::RenamedOver) {
        ASSERT_EQ(std::rename(next.c_str(), target.c_str()), 0);
        return;
    }
    if (change == CacheChange::CutShort) {
        // Cuts the same file that is held open to 20 bytes, too few to be read as a cache. The
        // next version is not used here.
        ASSERT_EQ(::truncate(target.c_str(), 20), 0);
        return;
    }
    // Truncated and written again in place, as the archive writers of other
    // tools and cp do: the test writes on its own to play them.
    const std::string bytes = testing::readTestFile(next);
    // O_TRUNC without O_CREAT: the target must exist and stays the same file, so an open
    // descriptor sees the new bytes.
    const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Every read of a cache cut short or rewritten under an open scene, where it
// cannot be opened again, is refused naming the cache: the bake's, then the
// scene's scalp cache and, without it, its guides.
void expectCachesRefused(GroomScene& scene, const BakedSimulation& bake, const std::string& bakeFile) {
    const double two = frameToSeconds(2, 24);
    try {
        bake.frameAt(two);
        ADD_FAILURE() << "no error for the bake";
    } catch (const AlembicError& error) {
        EXPECT_NE(std::string(error.what()).find("cannot read '" + bakeFile + "'"), std::string::npos)
            << error.what();
    }
    // The scene reads the scalp cache before the guides, so the first pass must name the scalp's
    // file and the second the guides'.
    for (const std::string& file : {scene.file.scalpCache.file, scene.file.guideCache.file}) {
        try {
            scene.setTime(two);
            ADD_FAILURE() << "no error for " << file;
        } catch (const AlembicError& error) {
            EXPECT_NE(std::string(error.what()).find("cannot read '" + file + "'"), std::string::npos)
                << error.what();
        }
        // Without this the second pass would fail on the scalp cache again and never reach the
        // guides. The scene is left without its scalp cache afterwards.
        scene.scalpCache.reset();
    }
}

TEST_F(GroomSceneTest, CachesChangedWhileOpenAreReadAgainOrRefusedNamingThem) {
    const auto guides = &GroomSceneTest::writeGuides;
    for (const CacheChange change : {CacheChange::RewrittenInPlace, CacheChange::RenamedOver, CacheChange::CutShort}) {
        SCOPED_TRACE(static_cast<int>(change));
        GroomFile groom = groomOn(sharedMesh(stripMesh(4, 0.0f)));
        // One pose now and three in the next version, so the scene also has to renew whether the
        // cache moves and how far its time range reaches, not just the points.
        groom.scalpCache = CacheRef{writeCache("head.abc", 4, {5.0f}), "head"};
        groom.guideCache = CacheRef{path("guides.abc"), "guides"};
        guides(groom.guideCache.file, {0.0f, 1.0f});
        GroomScene scene(groom);
        EXPECT_FLOAT_EQ(scene.cachedScalpAt(0.0)->points[0].y, 5.0f);
        scene.setTime(0.0);
        EXPECT_FLOAT_EQ(scene.session->data().guidePoses->guides[0].points[0].y, 0.0f);
        // A simulation bake keeps its cache open as the scene's caches do.
        const std::string bakeFile = path("bake.abc");
        guides(bakeFile, {0.5f, 1.5f});
        const std::shared_ptr<const BakedSimulation> bake = readSimulationCache(bakeFile, "guides", 0);
        EXPECT_FLOAT_EQ(bake->frameAt(0.0)->guides[0].points[0].y, 0.5f);

        // The next versions are written in full under other names first, so the change itself is
        // the only thing that happens to the open files.
        const std::string nextScalp = writeCache("next_head.abc", 4, {7.0f, 8.0f, 9.0f});
        const std::string nextGuides = path("next_guides.abc"), nextBake = path("next_bake.abc");
        guides(nextGuides, {3.0f, 4.0f, 6.0f});
        guides(nextBake, {2.5f, 3.5f, 4.5f});
        changeCache(change, nextScalp, groom.scalpCache.file);
        changeCache(change, nextGuides, groom.guideCache.file);
        changeCache(change, nextBake, bakeFile);

        if (change == CacheChange::CutShort) {
            expectCachesRefused(scene, *bake, bakeFile);
            continue;
        }
        // The new file, its new frames and its motion, from the next read on.
        EXPECT_FLOAT_EQ(scene.cachedScalpAt(0.0)->points[0].y, 7.0f);
        // Frame 2 does not exist in the first version, so 9 can come only from the new file.
        EXPECT_FLOAT_EQ(scene.cachedScalpAt(frameToSeconds(2, 24))->points[0].y, 9.0f);
        EXPECT_TRUE(scene.scalpCacheAnimated);
        ASSERT_TRUE(scene.scalpHistoryAt(frameToSeconds(2, 24), 1, {}));
        EXPECT_FLOAT_EQ(scene.scalpHistoryAt(frameToSeconds(2, 24), 1, {})->frames[0][0].y, 8.0f);
        scene.setTime(frameToSeconds(2, 24));
        EXPECT_FLOAT_EQ(scene.session->data().guidePoses->guides[0].points[0].y, 6.0f);
        EXPECT_FLOAT_EQ(bake->frameAt(frameToSeconds(2, 24))->guides[0].points[0].y, 4.5f);
        double last = 0.0;
        ASSERT_TRUE(scene.timeRange(nullptr, &last));
        EXPECT_DOUBLE_EQ(last, frameToSeconds(2, 24));
    }
}

// What happens to a cache's file after its name is deleted under an open scene.
// A rewrite through another name within one tick of a coarse clock keeps the
// held file's size, times and inode.
enum class AfterDeletion { Nothing, CutShortThroughAnotherName, RewrittenThroughAnotherName, NewFileAtTheName };

TEST_F(GroomSceneTest, CachesWhoseNameIsDeletedAreReadOnFromTheOpenFile) {
    for (const AfterDeletion after : {AfterDeletion::Nothing, AfterDeletion::CutShortThroughAnotherName,
                                      AfterDeletion::RewrittenThroughAnotherName, AfterDeletion::NewFileAtTheName}) {
        SCOPED_TRACE(static_cast<int>(after));
        const bool keptName =
            after == AfterDeletion::CutShortThroughAnotherName || after == AfterDeletion::RewrittenThroughAnotherName;
        std::optional<testing::CoarseFileTimes> coarse;
        // Set up before the caches are written and kept until this pass of the loop ends, so it
        // covers both the first writing and the rewrite.
        if (after == AfterDeletion::RewrittenThroughAnotherName) coarse.emplace();
        GroomFile groom = groomOn(sharedMesh(stripMesh(4, 0.0f)));
        groom.scalpCache = CacheRef{writeCache("head.abc", 4, {5.0f, 6.0f}), "head"};
        groom.guideCache = CacheRef{path("guides.abc"), "guides"};
        writeGuides(groom.guideCache.file, {0.0f, 1.0f});
        GroomScene scene(groom);
        const std::string bakeFile = path("bake.abc");
        writeGuides(bakeFile, {0.5f, 1.5f});
        const std::shared_ptr<const BakedSimulation> bake = readSimulationCache(bakeFile, "guides", 0);
        EXPECT_FLOAT_EQ(scene.cachedScalpAt(0.0)->points[0].y, 5.0f);

        const std::vector<std::string> files{groom.scalpCache.file, groom.guideCache.file, bakeFile};
        for (const std::string& file : files) {
            // A second name keeps the file for the cut below; unlinking one
            // name sets the file's change time all the same.
            if (keptName) {
                // An earlier pass may have left this name behind, and link fails when the new name
                // already exists.
                std::remove((file + ".kept").c_str());
                ASSERT_EQ(::link(file.c_str(), (file + ".kept").c_str()), 0);
            }
            // Removing the name does not remove the file while a descriptor or another link still
            // refers to it, so the scene and the bake can go on reading.
            ASSERT_EQ(::unlink(file.c_str()), 0);
        }
        const double one = frameToSeconds(1, 24);

        if (after == AfterDeletion::Nothing) {
            // The version opened, its frames not read before among them.
            EXPECT_FLOAT_EQ(scene.cachedScalpAt(one)->points[0].y, 6.0f);
            ASSERT_TRUE(scene.scalpHistoryAt(one, 1, {}));
            EXPECT_FLOAT_EQ(scene.scalpHistoryAt(one, 1, {})->frames[0][0].y, 5.0f);
            scene.setTime(one);
            EXPECT_FLOAT_EQ(scene.session->data().guidePoses->guides[0].points[0].y, 1.0f);
            EXPECT_FLOAT_EQ(bake->frameAt(one)->guides[0].points[0].y, 1.5f);
            EXPECT_TRUE(scene.animated());
            double last = 0.0;
            ASSERT_TRUE(scene.timeRange(nullptr, &last));
            EXPECT_DOUBLE_EQ(last, one);
            continue;
        }
        if (after == AfterDeletion::CutShortThroughAnotherName) {
            // The second name leads to the very file the scene and the bake hold open, so the cut
            // reaches them although their own name is gone.
            for (const std::string& file : files) ASSERT_EQ(::truncate((file + ".kept").c_str(), 20), 0);
            expectCachesRefused(scene, *bake, bakeFile);
            continue;
        }
        if (after == AfterDeletion::RewrittenThroughAnotherName) {
            const std::vector<std::string> next{writeCache("head.next.abc", 4, {5.5f, 6.5f}), path("guides.next.abc"),
                                                path("bake.next.abc")};
            writeGuides(next[1], {0.25f, 1.25f});
            writeGuides(next[2], {0.75f, 1.75f});
            for (std::size_t i = 0; i < files.size(); ++i) {
                // Equal sizes are a condition of this case: if they differed, the size alone would
                // give the rewrite away and the test would prove less. That is why the new lifts
                // keep the same number of frames.
                ASSERT_EQ(testing::readTestFile(next[i]).size(), testing::readTestFile(files[i] + ".kept").size());
                changeCache(CacheChange::RewrittenInPlace, next[i], files[i] + ".kept");
            }
            expectCachesRefused(scene, *bake, bakeFile);
            continue;
        }
        // A file written at the name since is read from the next read on.
        writeCache("head.abc", 4, {7.0f, 8.0f, 9.0f});
        writeGuides(groom.guideCache.file, {3.0f, 4.0f, 6.0f});
        writeGuides(bakeFile, {2.5f, 3.5f, 4.5f});
        const double two = frameToSeconds(2, 24);
        EXPECT_FLOAT_EQ(scene.cachedScalpAt(two)->points[0].y, 9.0f);
        scene.setTime(two);
        EXPECT_FLOAT_EQ(scene.session->data().guidePoses->guides[0].points[0].y, 6.0f);
        EXPECT_FLOAT_EQ(bake->frameAt(two)->guides[0].points[0].y, 4.5f);
    }
}

TEST_F(GroomSceneTest, AHoldReadsOneVersionOfEachCacheWhileTheNextIsPublished) {
    GroomFile groom = groomOn(sharedMesh(stripMesh(4, 0.0f)));
    groom.scalpCache = CacheRef{writeCache("head.abc", 4, {5.0f, 6.0f, 7.0f}), "head"};
    groom.guideCache = CacheRef{path("guides.abc"), "guides"};
    writeGuides(groom.guideCache.file, {0.0f, 1.0f, 2.0f});
    const std::string bakeFile = path("bake.abc");
    writeGuides(bakeFile, {0.5f, 1.5f, 2.5f});
    GroomScene scene(groom);
    const std::shared_ptr<const BakedSimulation> bake = readSimulationCache(bakeFile, "guides", 0);

    // Each cache's next version goes over it by a rename after the first
    // read of the frame, as a publisher does between two motion keys.
    writeCache("next_head.abc", 4, {50.0f, 60.0f, 70.0f});
    writeGuides(path("next_guides.abc"), {10.0f, 11.0f, 12.0f});
    writeGuides(path("next_bake.abc"), {20.5f, 21.5f, 22.5f});
    bool published = false;
    // Runs inside a read and renames once; the flag is set first so that later reads return at
    // once. It refers to locals of this test, so it has to be taken off before they go out of
    // scope.
    setKeptOpenReadHook([&](const std::string&) {
        if (published) return;
        published = true;
        for (const std::string name : {"head.abc", "guides.abc", "bake.abc"})
            ASSERT_EQ(std::rename(path("next_" + name).c_str(), path(name).c_str()), 0);
    });
    const double one = frameToSeconds(1, 24), two = frameToSeconds(2, 24);
    {
        // Taken before the first read, so the hold covers the versions whose frame 0 is read next.
        // The bake is not part of the scene and its hold is added separately.
        VersionHold hold = scene.holdVersions();
        hold.add(bake->holdVersion(HeldVersion::Current));
        EXPECT_FLOAT_EQ(scene.cachedScalpAt(0.0)->points[0].y, 5.0f);
        // Confirms that the files were replaced during the read above. Otherwise the reads below
        // would find the old values without the hold doing anything.
        ASSERT_TRUE(published);
        // Frame 2 was not read before the rename, so 7 rather than 70 shows that the hold keeps
        // the whole file readable, not just frames already loaded.
        EXPECT_FLOAT_EQ(scene.cachedScalpAt(two)->points[0].y, 7.0f);
        EXPECT_FLOAT_EQ(scene.scalpHistoryAt(two, 1, {})->frames[0][0].y, 6.0f);
        scene.setTime(one);
        EXPECT_FLOAT_EQ(scene.session->data().guidePoses->guides[0].points[0].y, 1.0f);
        EXPECT_FLOAT_EQ(bake->frameAt(one)->guides[0].points[0].y, 1.5f);
    }
    setKeptOpenReadHook(nullptr);
    // The hold gone, the next read is of the version published.
    EXPECT_FLOAT_EQ(scene.cachedScalpAt(one)->points[0].y, 60.0f);
    scene.setTime(one);
    EXPECT_FLOAT_EQ(scene.session->data().guidePoses->guides[0].points[0].y, 11.0f);
    EXPECT_FLOAT_EQ(bake->frameAt(one)->guides[0].points[0].y, 21.5f);

    // A hold of the version last read keeps that one when the next is
    // published after the read and before the hold.
    writeGuides(path("next_bake.abc"), {30.5f, 31.5f, 32.5f});
    ASSERT_EQ(std::rename(path("next_bake.abc").c_str(), bakeFile.c_str()), 0);
    {
        // The name already leads to the version with 32.5 at frame 2, but the last read was of the
        // one with 22.5. Holding LastRead keeps 22.5 until the scope ends; the read after it gives
        // 32.5.
        const std::shared_ptr<const void> lastRead = bake->holdVersion(HeldVersion::LastRead);
        EXPECT_FLOAT_EQ(bake->frameAt(two)->guides[0].points[0].y, 22.5f);
    }
    EXPECT_FLOAT_EQ(bake->frameAt(two)->guides[0].points[0].y, 32.5f);
}

TEST_F(GroomSceneTest, GuideCachePosesTheSessionsGuides) {
    const std::string cache = path("guides.abc");
    {
        AlembicCurvesWriter writer(cache, "guides", 0.0, 1.0 / 24.0);
        for (float lift : {0.0f, 2.0f}) {
            StrandSet frame;
            frame.addStrand(7, {Vec3f(0, lift, 0), Vec3f(0, lift + 1.0f, 0)});
            // IDs out of order and strands of different lengths, to show that guides keep the
            // file's order and their own point counts.
            frame.addStrand(3, {Vec3f(1, lift, 0), Vec3f(1, lift + 1.0f, 0), Vec3f(1, lift + 2.0f, 0)});
            writer.writeFrame(frame);
        }
        writer.close();
    }
    GroomFile groom = groomOn(sharedMesh(squareMesh()));
    groom.guideCache = CacheRef{cache, "guides"};
    GroomScene scene(groom);
    EXPECT_TRUE(scene.animated()) << "any guide cache";
    double first = -1.0;
    double last = -1.0;
    ASSERT_TRUE(scene.timeRange(&first, &last));
    EXPECT_DOUBLE_EQ(last, 1.0 / 24.0);

    scene.setTime(0.0);
    const std::shared_ptr<const GuideSet> atStart = scene.session->data().guidePoses;
    ASSERT_TRUE(atStart);
    ASSERT_EQ(atStart->guides.size(), 2u);
    EXPECT_EQ(atStart->guides[0].id, 7u);
    EXPECT_EQ(atStart->guides[1].id, 3u);
    EXPECT_EQ(atStart->guides[1].points, (std::vector<Vec3f>{{1, 0, 0}, {1, 1, 0}, {1, 2, 0}}));
    EXPECT_EQ(atStart->guides[0].root.face, -1);

    // The same poses read again leave the session's set in place.
    scene.setTime(0.0);
    // The session keeps the same set when the poses have not changed, so a comparison by address
    // sees no new guides.
    EXPECT_EQ(scene.session->data().guidePoses.get(), atStart.get());

    // Halfway between the frames at 0 and 1/24 s. Heights 0 and 2 blend to 1, so guides are
    // interpolated between frames.
    scene.setTime(1.0 / 48.0);
    const std::shared_ptr<const GuideSet> between = scene.session->data().guidePoses;
    ASSERT_TRUE(between);
    EXPECT_NE(between.get(), atStart.get());
    EXPECT_FLOAT_EQ(between->guides[0].points[0].y, 1.0f);
}

TEST_F(GroomSceneTest, SessionTimeCallbackFeedsTheScene) {
    GroomFile groom = groomOn(sharedMesh(stripMesh(4, 0.0f)));
    groom.scalpCache = CacheRef{writeCache("moving.abc", 4, {0.0f, 1.0f, 2.0f}), "head"};
    GroomScene scene(groom);
    // The scene installs this callback on its session. Calling it with a time poses the scalp for
    // that time and puts it into the session's data, without a call to setTime by the test.
    ASSERT_TRUE(scene.session->simulationFeed);
    EXPECT_TRUE(scene.session->simulationFeed(frameToSeconds(2, 24)));
    EXPECT_EQ(scene.cachedScalpTime, frameToSeconds(2, 24));
    ASSERT_TRUE(scene.session->data().scalp);
    EXPECT_EQ(scene.session->data().scalp.get(), scene.cachedScalp.get());
    EXPECT_FLOAT_EQ(scene.session->data().scalp->points[0].y, 2.0f);

    // A session of its own has no callback.
    EXPECT_FALSE(GroomSession().simulationFeed);
}

TEST_F(GroomSceneTest, PathThatCannotBeReadIsTheReadersError) {
    try {
        GroomScene scene(path("none.groom"));
        FAIL() << "no error";
    } catch (const GroomFileError& error) {
        // The reason is built with strerror, so the expected text follows the platform's wording
        // for a file that does not exist.
        EXPECT_EQ(std::string(error.what()), "cannot read '" + path("none.groom") + "': " + std::strerror(ENOENT));
    }
}

}  // namespace
}  // namespace quorvane
