// Painted maps baked into scalps, simulation bakes and the sampled scalp
// history.

#include "node_inputs.h"
#include "groom_fixture.h"
#include "node_scene.h"
#include "scalp_map_reading.h"
#include "scalp_reading.h"
#include "sim_cache_inputs.h"
#include "simulation_prep.h"

#include <maya/MAnimControl.h>
#include <maya/MGlobal.h>
#include <mayastandin/scene.h>

#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/groom/simulation_bake.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

namespace quorvane::maya {
namespace {

using MapsHistoryTest = testing::GroomShapeTest;

// Both reads share one cache and the comparison is of the pointers, so a copy of the scalp with
// equal points would fail here. A texture map adds no vertex data to the mesh; it is seen only in
// the catalog the read fills.
TEST_F(MapsHistoryTest, OnlyTextureMapsGiveTheBaseScalpItself) {
    testing::setText(groom.shape, "scalpMaps", R"({"bald":{"kind":"texture","texture":"maps/bald.png"}})");
    NodeInputCache cache;
    std::map<std::string, MapCatalogEntry> catalog;
    const auto painted = readScalpWithMaps(groom.shape, &cache, &catalog, true);
    EXPECT_EQ(painted, readScalp(groom.shape, &cache));
    ASSERT_EQ(catalog.count("bald"), 1u);
    EXPECT_EQ(catalog.at("bald").kind, "texture");
}

TEST_F(MapsHistoryTest, VertexMapsBecomeColourSetsAndABadTextNone) {
    // One value for each of four scalp vertices.
    testing::setText(groom.shape, "scalpMaps", R"({"density":{"kind":"vertices","values":[0,0.25,0.5,1]}})");
    NodeInputCache cache;
    const auto painted = readScalpWithMaps(groom.shape, &cache, nullptr, true);
    ASSERT_TRUE(painted);
    EXPECT_TRUE(painted->hasColorSet("density"));
    // This call passes no catalog and false where the first passed true, yet must return the very
    // object held in the cache, since neither the mesh nor the text has changed.
    EXPECT_EQ(readScalpWithMaps(groom.shape, &cache, nullptr, false), painted) << "nothing changed";
    const GroomData data = readNodeInputs(groom.shape, nullptr, nullptr);
    EXPECT_TRUE(data.scalp->hasColorSet("density"));
    EXPECT_EQ(data.maps.at("density").kind, "vertices");

    // Valid JSON, but an array where an object of maps is expected: the maps are dropped while the
    // scalp itself still comes back. No cache is passed, so the painted scalp from above cannot be
    // what answers.
    testing::setText(groom.shape, "scalpMaps", "[1, 2]");
    std::map<std::string, MapCatalogEntry> catalog;
    const auto plain = readScalpWithMaps(groom.shape, nullptr, &catalog, true);
    EXPECT_FALSE(plain->hasColorSet("density"));
    EXPECT_TRUE(catalog.empty());
}

TEST_F(MapsHistoryTest, ExtraScalpsArePaintedThroughTheJoinedScalp) {
    testing::createMesh("ears", testing::gridMesh(1, 1, 1.0f, 1.0f));
    ASSERT_TRUE(mayastandin::connect("earsShape.worldMesh[0]", "groom1Shape.extraScalps[0].extraScalpMesh"));
    // One map covers the scalps end to end: eight values, twice those of the single scalp in the
    // test above, the last four falling to the corners of the one-cell "ears" grid.
    testing::setText(groom.shape, "scalpMaps", R"({"density":{"kind":"vertices","values":[0,0.25,0.5,1,1,1,1,1]}})");
    const GroomData data = readNodeInputs(groom.shape, nullptr, nullptr);
    ASSERT_TRUE(data.scalp);
    ASSERT_EQ(data.scalps.size(), 1u);
    EXPECT_TRUE(data.scalp->hasColorSet("density"));
    EXPECT_TRUE(data.scalps[0].second->hasColorSet("density"));
    EXPECT_EQ(data.maps.count("density"), 1u);
}

TEST_F(MapsHistoryTest, SimulationBakesAreReadOnlyWhenTheTextChanges) {
    GroomSession session;
    SimCacheInputs state;
    const std::string text = R"({"sim":{"file":"/no/such/bake.abc","object":"sim","stamp":"00ff"}})";
    attachSimulationCaches(nullptr, text, session, state);
    // rfind with position 0 can only match at the start, so a result of 0 means the error begins
    // with this prefix, which names the failing node.
    EXPECT_EQ(state.error.rfind("simCaches: sim: ", 0), 0u) << state.error;
    EXPECT_TRUE(state.attachedNodes.empty());
    // Cleared by hand so that a second attempt at the file would show: reading it again would fail
    // again and set the error anew.
    state.error.clear();
    attachSimulationCaches(nullptr, text, session, state);
    EXPECT_EQ(state.error, "") << "the same text reads no file";

    // The error is not cleared between the calls from here on, so the blank text below has to
    // remove this message itself. Whitespace alone counts as no bakes, not as a parse failure.
    attachSimulationCaches(nullptr, "[1]", session, state);
    EXPECT_EQ(state.error, "simCaches: not an object of Simulate nodes' bakes");
    attachSimulationCaches(nullptr, " \n\t", session, state);
    EXPECT_EQ(state.error, "");
    attachSimulationCaches(nullptr, "{broken", session, state);
    EXPECT_EQ(state.error.rfind("simCaches: ", 0), 0u);
}

TEST_F(MapsHistoryTest, ABakeThatCannotBeReadLeavesTheOthersAttached) {
    const std::string folder = QUORVANE_TEST_OUTPUT_DIR;
    const auto frames = [](int32_t frame) {
        auto set = std::make_shared<GuideSet>();
        // The guide's second point sits at the height of the frame number, so frames 1, 2 and 3 of
        // the bake all differ.
        set->addGuide(1, {Vec3f(0, 0, 0), Vec3f(0, static_cast<float>(frame), 0)});
        return std::shared_ptr<const GuideSet>(set);
    };
    writeSimulationCache(frames, 24.0, "sim", folder + "/node_inputs_sim.abc", 1, 3);
    const auto resolver = std::make_shared<const PathResolver>(searchPathResolver({folder}));
    GroomSession session;
    SimCacheInputs state;
    // "a" fails because its file was never written, and the error names it. The failure must not
    // end the loop over the entries: "sim" is still found through the resolver's folder and is the
    // only node listed as attached.
    attachSimulationCaches(
        resolver, R"({"a":{"file":"node_inputs_missing.abc"},"sim":{"file":"node_inputs_sim.abc","object":"sim"}})",
        session, state);
    EXPECT_EQ(state.error.rfind("simCaches: a: ", 0), 0u) << state.error;
    EXPECT_EQ(state.attachedNodes, std::vector<std::string>{"sim"});
    ASSERT_TRUE(session.bakedSimulation("sim"));
    attachSimulationCaches(resolver, "", session, state);
    EXPECT_EQ(session.bakedSimulation("sim"), nullptr) << "a text without it detaches it";
    EXPECT_TRUE(state.attachedNodes.empty());
}

TEST_F(MapsHistoryTest, SeeksMoveTheSessionsScalpUnlessRefused) {
    ASSERT_TRUE(testing::animateScalp("groom1"));
    GroomData data;
    data.scalp = readScalp(groom.shape, nullptr);
    GroomSession session(data);
    // The returned function takes seconds, while the checks count film frames at 24 a second: 2.0
    // / 24.0 is frame 2.
    const auto seek = seekNodeInputs(groom.shape, &session);

    mayastandin::setPlayback(true, false);
    EXPECT_FALSE(seek(2.0 / 24.0));
    mayastandin::setPlayback(false, false);
    EXPECT_EQ(session.data().scalp->points, data.scalp->points) << "a refused seek leaves the scalp";

    ASSERT_TRUE(seek(2.0 / 24.0));
    EXPECT_EQ(session.data().scalp->points, scalpPointsAt(groom.shape, MTime(2.0, MTime::kFilm)));

    GroomData other;
    // A grid of two by two cells has nine points, so the groom's scalp cannot be laid over this
    // session's.
    other.scalp = readScalpMesh(testing::meshData(testing::gridMesh(2, 2, 1.0f)), MObject(), nullptr);
    GroomSession elsewhere(other);
    EXPECT_FALSE(seekNodeInputs(groom.shape, &elsewhere)(2.0 / 24.0)) << "another point count";

    // The function made above outlives the node it reads, so it has to notice the deletion and
    // return false.
    MObject node = groom.shape;
    MGlobal::deleteNode(node);
    EXPECT_FALSE(seek(3.0 / 24.0)) << "the node is gone";
}

TEST_F(MapsHistoryTest, HistoryFramesAreSampledOnce) {
    // The scalp rises with time, so each frame's points are its own.
    ASSERT_TRUE(testing::animateScalp("groom1"));

    // Kept across the calls: the frames it holds are what the second one reuses.
    ScalpHistorySampler sampler;
    const auto at = [&](double frame) { return scalpPointsAt(groom.shape, MTime(frame, MTime::kFilm)); };
    const auto first = sampleScalpHistory(groom.shape, MTime(10.0, MTime::kFilm), 3, at(10.0), sampler, false, {}, {});
    ASSERT_TRUE(first);
    ASSERT_EQ(first->frames.size(), 3u);
    // The history leaves out the current frame and runs backwards: at frame 10 with three frames,
    // index 0 is frame 9, index 1 is 8 and index 2 is 7.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(first->frames[static_cast<size_t>(i)], at(9.0 - i)) << "frame " << 9 - i;
    const uint64_t stored = sampler.generation;

    const auto second = sampleScalpHistory(groom.shape, MTime(11.0, MTime::kFilm), 3, at(11.0), sampler, false, {}, {});
    ASSERT_TRUE(second);
    // Frame 10 is held too, because the first call stored the current points it was given along
    // with the three earlier frames.
    EXPECT_EQ(sampler.generation, stored + 1) << "only frame 11 itself is new: 10, 9 and 8 are held";
    EXPECT_EQ(second->frames[0], at(10.0));
    EXPECT_EQ(second->frames[2], at(8.0));
    // A length of zero gives null, not a history without frames.
    EXPECT_EQ(sampleScalpHistory(groom.shape, MTime(11.0, MTime::kFilm), 0, at(11.0), sampler, false, {}, {}), nullptr);
}

TEST_F(MapsHistoryTest, WhilePlayingMissingFramesTakeTheCurrentPoints) {
    ScalpHistorySampler sampler;
    // Made-up points: frames equal to them can only have come from this argument, not from the
    // node. The sampler is new, so it holds nothing for frames 9 and 8.
    const std::vector<Vec3f> now = {Vec3f(9, 9, 9), Vec3f(9, 9, 9), Vec3f(9, 9, 9), Vec3f(9, 9, 9)};
    mayastandin::setPlayback(true, false);
    const auto history = sampleScalpHistory(groom.shape, MTime(10.0, MTime::kFilm), 2, now, sampler, false, {}, {});
    // Playback is switched off before the checks, as a failed ASSERT_TRUE returns at once and
    // would leave it on for later tests.
    mayastandin::setPlayback(false, false);
    ASSERT_TRUE(history);
    for (const auto& frame : history->frames) EXPECT_EQ(frame, now);
}

}  // namespace
}  // namespace quorvane::maya
