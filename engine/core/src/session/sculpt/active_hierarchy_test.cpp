#include <quorvane/guides/correctives.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/scalp/subdivision.h>

#include "session_test_meshes.h"
#include "session_test_operators.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvane {
namespace {

using session_testing::chainGraph;

// Three standing primary guides on the flat grid, ids 1, 2 and 3.
std::shared_ptr<const GuideHierarchy> standingGuides(const ScalpMesh& scalp) {
    auto hierarchy = std::make_shared<GuideHierarchy>();
    const int32_t group = hierarchy->addGroup("guides", 0);
    for (int32_t face : {2, 10, 20}) {
        const StrandRoot root{face, 0.2f, 0.2f};
        const Vec3f p = scalp.positionAt(root);
        const uint64_t id =
            hierarchy->addGuide(group, {p, p + Vec3f(0.0f, 0.0f, 0.5f), p + Vec3f(0.0f, 0.0f, 1.0f)}, TubeProfile());
        hierarchy->mutableGuide(id)->root = root;
    }
    hierarchy->evaluate(&scalp);
    return hierarchy;
}

std::shared_ptr<const GuideSet> bentPose(const GuideHierarchy& hierarchy, uint64_t id) {
    auto poses = std::make_shared<GuideSet>();
    std::vector<Vec3f> points = hierarchy.findGuide(id)->points;
    for (std::size_t k = 1; k < points.size(); ++k) points[k] = points[k] + Vec3f(0.3f * k, 0.0f, 0.0f);
    poses->addGuide(id, points);
    return poses;
}

// A layer of full weight at `seconds`, fading over half a second either side.
CorrectiveLayer pushLayer(const std::string& name, uint64_t id, double seconds, int32_t slot = -1) {
    CorrectiveLayer layer;
    layer.name = name;
    layer.time = seconds;
    layer.slot = slot;
    layer.offsets[id] = {Vec3f(0.0f, 0.0f, 0.0f), Vec3f(0.2f, 0.0f, 0.0f), Vec3f(0.4f, 0.0f, 0.0f)};
    return layer;
}

class ActiveHierarchyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session_testing::registerSessionTestOperators(); }

    void SetUp() override {
        GroomData data;
        data.graphJson = chainGraph();
        data.scalp = session_testing::sharedFlatGrid(4);
        session = std::make_unique<GroomSession>(std::move(data));
        stored = standingGuides(*session->data().scalp);
        session->setHierarchy(stored);
    }

    void setLayers(std::vector<CorrectiveLayer> layers) {
        Correctives correctives;
        correctives.layers = std::move(layers);
        session->setCorrectivesJson(correctives.toJson());
    }

    std::shared_ptr<const GuideHierarchy> at(double seconds) {
        ViewRequest request;
        request.time = seconds;
        session->view(request);
        return session->hierarchy();
    }

    bool moved(const GuideHierarchy& h, uint64_t id) const {
        return h.findGuide(id)->points != stored->findGuide(id)->points;
    }

    std::unique_ptr<GroomSession> session;
    std::shared_ptr<const GuideHierarchy> stored;
};

TEST_F(ActiveHierarchyTest, WithoutPosesOrCorrectivesTheRootedObjectIsActive) {
    const auto active = at(0.0);
    const auto rooted = session->rootGuides();
    ASSERT_NE(rooted, nullptr);
    EXPECT_EQ(active, rooted);
    EXPECT_EQ(session->view(ViewRequest()).authoredHierarchy, rooted);
    for (uint64_t id : {1, 2, 3}) EXPECT_FALSE(moved(*rooted, id));
    EXPECT_EQ(session->posedGuides(), rooted);
    EXPECT_EQ(at(3.0), rooted);
    EXPECT_FALSE(session->readsTime());
}

TEST_F(ActiveHierarchyTest, GuidePosesReplacePointsWithoutReadingTime) {
    const auto poses = bentPose(*stored, 2);
    session->setGuidePoses(poses);
    const auto posed = at(0.0);
    ASSERT_NE(posed, stored);
    EXPECT_EQ(posed->findGuide(2)->points, poses->guides[0].points);
    EXPECT_FALSE(moved(*posed, 1));
    EXPECT_EQ(session->posedGuides(), posed);
    // Without correctives the time is no part of the key.
    EXPECT_EQ(at(2.0), posed);

    // The same content in a new object keeps the stored object; null clears.
    session->setGuidePoses(std::make_shared<const GuideSet>(*poses));
    EXPECT_EQ(session->data().guidePoses, poses);
    EXPECT_EQ(at(2.0), posed);
    session->setGuidePoses(nullptr);
    EXPECT_EQ(session->data().guidePoses, nullptr);
    EXPECT_EQ(at(2.0), session->rootGuides());
}

TEST_F(ActiveHierarchyTest, FadingCorrectivesRebuildWithTheTime) {
    setLayers({pushLayer("push", 1, 1.0)});
    EXPECT_TRUE(session->readsTime());
    const auto full = at(1.0);
    EXPECT_TRUE(moved(*full, 1));
    EXPECT_FALSE(moved(*full, 2));
    const auto faded = at(5.0);
    EXPECT_NE(faded, full);
    EXPECT_FALSE(moved(*faded, 1));
    EXPECT_EQ(at(5.0), faded);

    // With poses as well, the posed guides come without the correctives.
    session->setGuidePoses(bentPose(*stored, 1));
    const auto both = at(1.0);
    const auto posed = session->posedGuides();
    ASSERT_TRUE(posed);
    EXPECT_NE(posed, both);
    EXPECT_EQ(posed->findGuide(1)->points, session->data().guidePoses->guides[0].points);
    EXPECT_NE(both->findGuide(1)->points, posed->findGuide(1)->points);
}

TEST_F(ActiveHierarchyTest, FlatOrHeldWeightsDoNotReadTime) {
    CorrectiveLayer flat = pushLayer("flat", 1, 1.0);
    flat.weightCurve = {{0.0, 0.5f}, {2.0, 0.5f}};
    CorrectiveLayer held = pushLayer("held", 2, 1.0);
    held.holdBefore = held.holdAfter = true;
    CorrectiveLayer off = pushLayer("off", 3, 1.0);
    off.enabled = false;
    setLayers({flat, held, off});
    EXPECT_FALSE(session->readsTime());

    CorrectiveLayer keyed = pushLayer("keyed", 3, 1.0, 4);
    keyed.weightCurve = {{0.0, 0.5f}, {2.0, 1.0f}};
    setLayers({flat, held, keyed});
    EXPECT_TRUE(session->readsTime());
    // Its slot's weight replaces the curve.
    session->setCorrectiveWeights({{4, 1.0f}});
    EXPECT_FALSE(session->readsTime());
    session->clearCorrectiveWeights();
    EXPECT_TRUE(session->readsTime());
}

TEST_F(ActiveHierarchyTest, SlotWeightsReplaceEnvelopesOfLayersWithASlot) {
    // At time 0: the layer with slot 3 is far from its moment, the slotless
    // one too, the layer with slot 2 at full weight.
    setLayers({pushLayer("three", 1, 10.0, 3), pushLayer("none", 2, 10.0), pushLayer("two", 3, 0.0, 2)});
    const auto envelopes = at(0.0);
    EXPECT_FALSE(moved(*envelopes, 1));
    EXPECT_FALSE(moved(*envelopes, 2));
    EXPECT_TRUE(moved(*envelopes, 3));

    session->setCorrectiveWeights({{2, 0.0f}});
    const auto weighted = at(0.0);
    EXPECT_NE(weighted, envelopes);
    EXPECT_TRUE(moved(*weighted, 1));   // no entry for slot 3: weight 1
    EXPECT_FALSE(moved(*weighted, 2));  // no slot: its envelope
    EXPECT_FALSE(moved(*weighted, 3));  // slot 2 weighs 0
    session->setCorrectiveWeights({{2, 0.0f}});
    EXPECT_EQ(at(0.0), weighted);
    session->clearCorrectiveWeights();
    EXPECT_EQ(at(0.0)->findGuide(3)->points, envelopes->findGuide(3)->points);
}

TEST_F(ActiveHierarchyTest, FinalPreviewIsActiveAsItIs) {
    session->setGuidePoses(bentPose(*stored, 1));
    setLayers({pushLayer("push", 2, 0.0)});
    const auto preview = std::make_shared<const GuideHierarchy>(*stored);
    session->setPreviewHierarchy(preview, true);
    EXPECT_EQ(at(0.0), preview);
    session->setPreviewHierarchy(nullptr);
    const auto rebuilt = at(0.0);
    EXPECT_NE(rebuilt, stored);
    EXPECT_TRUE(moved(*rebuilt, 1));
    EXPECT_TRUE(moved(*rebuilt, 2));
}

TEST_F(ActiveHierarchyTest, ABlankHierarchyTextHasNoneUnlessAPreviewIsDrawn) {
    session->setHierarchyJson("");
    EXPECT_EQ(session->hierarchy(), nullptr);
    const auto preview = std::make_shared<const GuideHierarchy>(*stored);
    session->setPreviewHierarchy(preview);
    EXPECT_EQ(session->hierarchy(), preview);
}

TEST(SplitFrameTest, WholeFramesAndFractions) {
    struct Case {
        double frame;
        int32_t whole;
        double fraction;
    };
    for (const Case& c : {Case{10.0 - 1e-7, 10, 0.0}, Case{10.25, 10, 0.25}, Case{0.0, 0, 0.0}, Case{-0.5, -1, 0.5},
                          Case{3.0 + 5e-7, 3, 0.0}}) {
        const FrameSplit split = splitFrame(c.frame / 24.0, 24.0);
        EXPECT_EQ(split.frame, c.whole) << c.frame;
        EXPECT_NEAR(split.fraction, c.fraction, 1e-9) << c.frame;
        EXPECT_GE(split.fraction, 0.0) << c.frame;
    }
    // A time a hair below a whole frame at a drop-frame rate.
    const double fps = 24000.0 / 1001.0;
    const FrameSplit ntsc = splitFrame((100.0 - 1e-7) / fps, fps);
    EXPECT_EQ(ntsc.frame, 100);
    EXPECT_EQ(ntsc.fraction, 0.0);
}

// A time past the frames a 32-bit number holds (a frame from a command line,
// a script or an MCP call) is on the nearest end frame, with no fraction: the
// frame after it is the same frame, never one past the end.
TEST(SplitFrameTest, TimesPastTheFrameRangeStayOnItsEnds) {
    constexpr int32_t first = std::numeric_limits<int32_t>::min(), last = std::numeric_limits<int32_t>::max();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double frame;
        int32_t whole;
    };
    for (const Case& c : {Case{3e9, last}, Case{2147483647.5, last}, Case{1e300, last}, Case{inf, last},
                          Case{-3e9, first}, Case{-1e300, first}, Case{-inf, first},
                          Case{std::numeric_limits<double>::quiet_NaN(), first}}) {
        const FrameSplit split = splitFrame(c.frame / 24.0, 24.0);
        EXPECT_EQ(split.frame, c.whole) << c.frame;
        EXPECT_EQ(split.fraction, 0.0) << c.frame;
    }
    // Inside the range a fraction stays as it is.
    const FrameSplit inside = splitFrame((-2147483648.0 + 0.5) / 24.0, 24.0);
    EXPECT_EQ(inside.frame, first);
    EXPECT_EQ(inside.fraction, 0.5);
}

TEST_F(ActiveHierarchyTest, AGraphWithoutHistoryReadersNeedsNoLiveSimulation) {
    EXPECT_FALSE(session->needsLiveSimulation("", 1, 100));
    EXPECT_FALSE(session->needsLiveSimulation("nowhere", 1, 100));
}

// Scalp nodes reading the groom scalp and the named scalp "brows".
std::string scalpNodesGraph(const std::string& groomLevels, const std::string& browLevels) {
    return std::string("{\"version\": 1, \"nodes\": [") +
           "{\"name\": \"s1\", \"type\": \"Scalp\", \"params\": {\"subdivision\": \"" + groomLevels + "\"}}," +
           "{\"name\": \"s2\", \"type\": \"Scalp\", \"params\": {\"subdivision\": \"" + browLevels +
           "\", \"input\": \"brows\"}}," + "{\"name\": \"src\", \"type\": \"TestSource\"}]," +
           "\"connections\": [], \"output\": \"src\"}";
}

TEST_F(ActiveHierarchyTest, ScalpNodesChooseTheSubdivisionLevels) {
    struct Case {
        std::string groom;
        std::string brows;
        int32_t scalp;
        int32_t browLevels;
    };
    ScalpMesh browMesh = session_testing::flatGrid(2);
    browMesh.renderSubdivision = 1;
    ScalpMesh groomMesh = session_testing::flatGrid(4);
    groomMesh.renderSubdivision = 2;
    for (const Case& c : {Case{"3", "off", 3, 0}, Case{"matchRender", "matchRender", 2, 1}, Case{"0", "9", 0, 3},
                          Case{"junk", "7", 2, 3}}) {
        GroomData data;
        data.graphJson = scalpNodesGraph(c.groom, c.brows);
        data.scalp = std::make_shared<const ScalpMesh>(groomMesh);
        GroomSession scalps(std::move(data));
        scalps.setScalps({{"brows", std::make_shared<const ScalpMesh>(browMesh)}});
        const auto levels = scalps.scalpSubdivisions();
        EXPECT_EQ(levels, (std::map<std::string, int32_t>{{"brows", c.browLevels}, {"scalp", c.scalp}})) << c.groom;
        EXPECT_EQ(scalps.scalpSubdivision(), std::max(c.scalp, c.browLevels)) << c.groom;
    }

    // Without a Scalp node the render levels hold, clamped, for every scalp;
    // without a cage there is nothing to refine. (Another grid: a mesh of the
    // same content would be kept as the same scalp.)
    groomMesh = session_testing::flatGrid(3);
    groomMesh.renderSubdivision = 5;
    session->setScalp(std::make_shared<const ScalpMesh>(groomMesh));
    session->setScalps({{"brows", std::make_shared<const ScalpMesh>(browMesh)}, {"scalp", nullptr}});
    EXPECT_EQ(session->scalpSubdivisions(), (std::map<std::string, int32_t>{{"brows", 3}, {"scalp", 3}}));
    std::shared_ptr<const ScalpMesh> out = session->data().scalp;
    EXPECT_EQ(session->scalpSubdivisionLevels(nullptr, &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(session->refinedScalpOf(nullptr), nullptr);

    // A cage without pieces is refined at the largest level.
    groomMesh = session_testing::flatGrid(2);
    groomMesh.renderSubdivision = 1;
    const auto cage = std::make_shared<const ScalpMesh>(groomMesh);
    session->setScalps({});
    session->setScalp(cage);
    EXPECT_EQ(session->scalpSubdivisionLevels(cage, &out), 1);
    EXPECT_EQ(out, cage);
    const auto refined = session->refinedScalpOf(cage);
    ASSERT_TRUE(refined);
    EXPECT_EQ(refined->contentHash, subdivideScalp(cage, 1)->contentHash);
    EXPECT_GT(refined->triangles.size(), cage->triangles.size());
}

}  // namespace
}  // namespace quorvane
