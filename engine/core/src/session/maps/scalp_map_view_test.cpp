/*
 * Checks how a named scalp map becomes something a viewer can draw. The fixture builds a session
 * with guides on a flat grid and asks scalpMapView for a name and a channel; the later tests call
 * paintedMapView and refineMapValues directly, with hand-made inputs and a cache they can inspect.
 * A view carries a kind, a channel, shared values or a texture path, and a version number. Many
 * checks compare shared pointers and versions, because the rules at stake are when values are
 * reused and when a version has to move.
 */
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/session/scalp_map_view.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/scalp/subdivision.h>

#include "painted_map_view.h"
#include "report_test_operators.h"
#include "session_test_meshes.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// Guides standing straight up from their roots.
GuideSet guidesWith(const ScalpMesh& scalp, const std::vector<std::pair<StrandRoot, float>>& guides, uint64_t firstId) {
    // Ids count up from firstId, and the number paired with each root becomes the guide's
    // "density" attribute, which is the name the fixture's tests ask for.
    GuideSet set;
    for (const auto& [root, value] : guides) {
        Guide guide;
        guide.id = firstId++;
        guide.root = root;
        const Vec3f p = scalp.positionAt(root);
        guide.points = {p, p + Vec3f(0, 0, 1)};
        guide.attributes["density"] = value;
        set.guides.push_back(guide);
    }
    return set;
}

class ScalpMapViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session_testing::registerReportTestOperators(); }

    // A parent group holding a guide of value 5 and a child group of two
    // guides of value 1 and 3, rooted on the flat 4 x 4 grid.
    void SetUp() override {
        scalp_ = session_testing::sharedFlatGrid(4);
        GroomData data;
        data.scalp = scalp_;
        session_ = std::make_unique<GroomSession>(std::move(data));
        auto hierarchy = std::make_shared<GuideHierarchy>();
        const int32_t parent = hierarchy->addGroup("parent", 0);
        const int32_t child = hierarchy->addGroup("child", parent);
        hierarchy->addGuides(parent, guidesWith(*scalp_, {{StrandRoot{5, 0.3f, 0.3f}, 5.0f}}, 1), TubeProfile());
        const GuideSet children =
            guidesWith(*scalp_, {{StrandRoot{0, 0.0f, 0.0f}, 1.0f}, {StrandRoot{31, 0.2f, 0.2f}, 3.0f}}, 10);
        for (const Guide& guide : children.guides) {
            // addChildGuide is given no root, attributes or id, so the ids 10 and 11 made by
            // guidesWith go unused. The root and density are copied on afterwards, to the guide
            // found through the returned id.
            const uint64_t id = hierarchy->addChildGuide(child, 1, guide.points, TubeProfile());
            auto& added = hierarchy->guides[hierarchy->index.at(id)];
            added.root = guide.root;
            added.attributes = guide.attributes;
        }
        session_->setHierarchy(hierarchy);
        // Each fixture test starts from a session that has been viewed once with its hierarchy.
        // The preview calls further down change the answer without another view.
        session_->view(ViewRequest());
    }

    std::shared_ptr<const ScalpMesh> scalp_;
    std::unique_ptr<GroomSession> session_;
};

TEST_F(ScalpMapViewTest, AGuideLayerSpreadsTheDeepestGroupsGuides) {
    // An upper-case "R" is not taken as a channel name: the view falls back to "rgb", while the
    // "g" asked for below is kept as given.
    const ScalpMapView view = session_->scalpMapView("density", "R");
    EXPECT_EQ(view.kind, "guides");
    EXPECT_EQ(view.channel, "rgb");
    EXPECT_EQ(view.channels, 1);
    ASSERT_TRUE(view.values);
    ASSERT_EQ(view.values->size(), scalp_->points.size());
    for (float v : *view.values) {
        EXPECT_GE(v, 1.0f);
        EXPECT_LE(v, 3.0f);  // the parent group's 5 takes no part
    }
    // Vertex 0 is the first child guide's root (triangle 0 at u = v = 0).
    EXPECT_EQ(scalp_->positionAt(StrandRoot{0, 0.0f, 0.0f}), scalp_->points[scalp_->triangles[0][0]]);
    // Exact equality holds because the guide's root lies on this vertex, so its value arrives
    // unblended with the other child's 3.
    EXPECT_EQ((*view.values)[scalp_->triangles[0][0]], 1.0f);
    // Version 0 is what a view with nothing to show reports, so a real layer must differ from it.
    EXPECT_NE(view.version, 0u);

    const ScalpMapView again = session_->scalpMapView("density", "g");
    // This compares shared pointers, not contents: the second request must hand back the same
    // object rather than spread the guides again.
    EXPECT_EQ(again.values, view.values);
    EXPECT_EQ(again.version, view.version);
    EXPECT_EQ(again.channel, "g");
}

TEST_F(ScalpMapViewTest, APaintedMapComesBeforeAGuideLayerOfTheSameName) {
    ScalpMaps maps;
    // The name matches the guides' attribute, but 0.5 lies outside the 1 to 3 that the child
    // guides give, so the value read back tells which source won.
    ScalpMap& map = maps.maps["density"];
    map.kind = "vertices";
    map.values.assign(scalp_->points.size(), 0.5f);
    session_->setScalpMaps(maps);
    session_->view(ViewRequest());
    const ScalpMapView first = session_->scalpMapView("density", "b");
    EXPECT_EQ(first.kind, "vertices");
    ASSERT_TRUE(first.values);
    EXPECT_EQ((*first.values)[0], 0.5f);
    const ScalpMapView again = session_->scalpMapView("density", "rgb");
    EXPECT_EQ(again.values, first.values);
    EXPECT_EQ(again.version, first.version);  // one channel: every channel alike

    // A live stroke's values, never cached, its version moving with it; on
    // an unrefined scalp they are the stroke's own object.
    const auto stroke = std::make_shared<const std::vector<float>>(scalp_->points.size(), 0.9f);
    session_->setPreviewVertexMap("density", stroke, 1);
    const ScalpMapView live = session_->scalpMapView("density");
    const ScalpMapView live2 = session_->scalpMapView("density");
    ASSERT_TRUE(live.values && live2.values);
    EXPECT_EQ(live.values, stroke);
    // Asking twice during one stroke must not move the version; only a new stroke may, as the 0.8
    // values below show.
    EXPECT_EQ(live2.version, live.version);
    EXPECT_EQ((*live.values)[0], 0.9f);
    EXPECT_NE(live.version, first.version);
    session_->setPreviewVertexMap("density", std::make_shared<const std::vector<float>>(scalp_->points.size(), 0.8f),
                                  1);
    EXPECT_NE(session_->scalpMapView("density").version, live.version);
    // Passing null values ends the stroke. The version then returns to exactly what the stored map
    // had before, so it is not a counter that only grows.
    session_->setPreviewVertexMap("", nullptr, 1);
    EXPECT_EQ(session_->scalpMapView("density").version, first.version);
}

TEST_F(ScalpMapViewTest, UnknownNamesAndMissingScalpsShowNothing) {
    for (const std::string name : {"nothing", ""}) {
        const ScalpMapView view = session_->scalpMapView(name);
        // The requested name is echoed even when nothing is found; the null values and version 0
        // are what mark the view as blank.
        EXPECT_EQ(view.name, name);
        EXPECT_EQ(view.kind, "");
        EXPECT_EQ(view.values, nullptr);
        EXPECT_EQ(view.version, 0u);
    }
    GroomSession bare;
    EXPECT_EQ(bare.scalpMapView("density").version, 0u);
}

// paintedMapView fills in a view whose name and channel are already set, so the helper sets those
// two and leaves the rest at their defaults.
ScalpMapView viewOf(const std::string& channel) {
    ScalpMapView view;
    view.name = "mask";
    view.channel = channel;
    return view;
}

TEST(PaintedMapView, ChannelsDecideWhetherTheVersionFollowsTheChannel) {
    const auto scalp = session_testing::sharedFlatGrid(3);
    PaintedMapInputs in;
    in.scalp = scalp;
    in.mapsHash = 42;
    for (int32_t channels : {1, 4}) {
        ScalpMap map;
        map.kind = "vertices";
        map.channels = channels;
        map.values.assign(scalp->points.size() * static_cast<std::size_t>(channels), 0.25f);
        // A fresh cache for each channel count: both passes use the same map name and mapsHash 42,
        // so a shared one could offer the second pass the first pass's values.
        MapViewCache cache;
        std::vector<uint64_t> versions;
        for (const char* channel : {"r", "g", "rgb"}) {
            ScalpMapView view = viewOf(channel);
            paintedMapView(view, map, in, cache);
            EXPECT_EQ(view.kind, "vertices");
            EXPECT_EQ(view.channels, channels);
            ASSERT_TRUE(view.values);
            EXPECT_EQ(view.values->size(), map.values.size());
            EXPECT_EQ(view.values, cache.values);  // one cached object for every channel
            versions.push_back(view.version);
        }
        // With one channel, "r", "g" and "rgb" all show the same number, so the version stays put.
        // With four, the picture changes with the channel although the values object is the same,
        // so the version has to tell them apart.
        if (channels == 1) {
            EXPECT_EQ(versions[0], versions[1]);
            EXPECT_EQ(versions[0], versions[2]);
        } else {
            EXPECT_NE(versions[0], versions[1]);
            EXPECT_NE(versions[1], versions[2]);
        }
    }
}

TEST(PaintedMapView, LiveValuesAreRefinedAnewAndFollowTheSerial) {
    const auto scalp = session_testing::sharedFlatGrid(3);
    ScalpMap map;
    map.kind = "vertices";
    map.values.assign(scalp->points.size(), 0.25f);
    PaintedMapInputs in;
    in.scalp = scalp;
    MapViewCache cache;
    ScalpMapView stored = viewOf("rgb");
    // This first call fills the cache from the stored map, which gives the check on cache.values
    // below something to compare against.
    paintedMapView(stored, map, in, cache);

    in.live = true;
    in.liveValues = std::make_shared<const std::vector<float>>(scalp->points.size(), 0.75f);
    in.previewSerial = 7;
    ScalpMapView first = viewOf("rgb");
    paintedMapView(first, map, in, cache);
    EXPECT_EQ((*first.values)[0], 0.75f);
    EXPECT_NE(first.version, stored.version);
    EXPECT_EQ(cache.values, stored.values);  // live values never enter the cache
    // The live values are the same object as before and only the serial goes from 7 to 8, so the
    // serial alone must be enough to move the version.
    in.previewSerial = 8;
    ScalpMapView second = viewOf("rgb");
    paintedMapView(second, map, in, cache);
    EXPECT_NE(second.version, first.version);

    // Values that do not fit the scalp show nothing.
    map.values.pop_back();
    // The map is now one value short, while the cache still holds the earlier fitting values and
    // mapsHash has not changed. The blank view shows that the size test is not skipped because of
    // a cached result.
    in.live = false;
    ScalpMapView unfit = viewOf("rgb");
    paintedMapView(unfit, map, in, cache);
    EXPECT_EQ(unfit.kind, "");
    EXPECT_EQ(unfit.values, nullptr);
}

TEST(PaintedMapView, ACageMapCoversEveryRefinedVertex) {
    const auto cage = session_testing::sharedFlatGrid(3);
    const auto refined = std::make_shared<const ScalpMesh>(SubdivisionPlan::of(*cage, 2)->apply(*cage));
    // Guards the setup: if the mesh were not refined, the size check at the end would also pass
    // for values that were merely copied.
    ASSERT_EQ(refined->subdivisionLevel, 2);
    ScalpMap map;
    map.kind = "vertices";
    map.channels = 4;
    // Four floats for each cage point go in, and four for each refined point must come out.
    map.values.assign(cage->points.size() * 4, 0.5f);
    PaintedMapInputs in;
    in.scalp = refined;
    in.cage = cage;
    MapViewCache cache;
    ScalpMapView view = viewOf("a");
    paintedMapView(view, map, in, cache);
    ASSERT_TRUE(view.values);
    EXPECT_EQ(view.values->size(), refined->points.size() * 4);
}

TEST(PaintedMapView, TextureMapsShowTheirResolvedImage) {
    const auto scalp = session_testing::sharedFlatGrid(2);
    ScalpMap map;
    map.kind = "texture";
    map.texture = "maps/mask.png";
    const PathResolver resolver = [](const std::string& path) { return "/groom/" + path; };
    PaintedMapInputs in;
    in.scalp = scalp;
    // The inputs keep only the resolver's address, so the resolver has to stay alive for as long
    // as they are used.
    in.resolver = &resolver;
    MapViewCache cache;
    ScalpMapView view = viewOf("rgb");
    paintedMapView(view, map, in, cache);
    EXPECT_EQ(view.kind, "texture");
    EXPECT_EQ(view.texture, "/groom/maps/mask.png");
    EXPECT_EQ(view.values, nullptr);
    EXPECT_EQ(view.textureImage, nullptr);
    in.live = true;
    // For live vertex values a new serial moves the version; for a texture it counts for nothing
    // until there is an image to show.
    in.previewSerial = 3;
    ScalpMapView unpainted = viewOf("rgb");
    paintedMapView(unpainted, map, in, cache);
    EXPECT_EQ(unpainted.version, view.version);  // no live image yet
}

TEST(RefineMapValues, OneValuePerRefinedVertex) {
    const auto cage = session_testing::sharedFlatGrid(3);
    auto values = std::make_shared<const std::vector<float>>(cage->points.size() * 4, 0.5f);
    // Level 0 has nothing to refine and returns the very pointer it was given, with no copy made.
    EXPECT_EQ(refineMapValues(values, 0, *cage, 4), values);
    const auto refined = refineMapValues(values, 2, *cage, 4);
    const auto plan = SubdivisionPlan::of(*cage, 2);
    ASSERT_TRUE(refined);
    EXPECT_EQ(*refined, plan->refineValues(*values, 4));
    EXPECT_GT(refined->size(), values->size());
    // A whole number of colours: no refined vertex is left with only part of its four channels.
    EXPECT_EQ(refined->size() % 4, 0u);
}

}  // namespace
}  // namespace quorvane
