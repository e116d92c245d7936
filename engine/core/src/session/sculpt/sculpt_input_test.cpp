// What a Sculpt node is fed when the brushes ask between views, and the
// session's other queries that prepare inputs as a view does: each sees the
// inputs as they are now, and the next view reports as if it had not run.

#include <quorvane/graph/graph_document.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "session_test_meshes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// The session's guides and scalp into a Sculpt node, the output.
const char* kFedGraph =
    "{\"nodes\": [{\"name\": \"g\", \"type\": \"Guides\"}, {\"name\": \"scalp\", \"type\": \"Scalp\"},"
    "{\"name\": \"sculpt\", \"type\": \"Sculpt\", \"params\": {\"strength\": 0.5}}],"
    "\"connections\": [{\"from\": \"g\", \"to\": \"sculpt\", \"input\": \"guides\"},"
    "{\"from\": \"scalp\", \"to\": \"sculpt\", \"input\": \"scalp\"}], \"output\": \"sculpt\"}";

const char* kNoRestPose =
    "followScalp: the scalp has no rest pose (give the groom a rest mesh); the groom evaluates on the scalp as it is";

// Standing guides on the given faces of the scalp, ids 1, 2, ... in order.
std::shared_ptr<const GuideHierarchy> standingGuides(const ScalpMesh& scalp, const std::vector<int32_t>& faces,
                                                     float height = 1.0f) {
    auto hierarchy = std::make_shared<GuideHierarchy>();
    const int32_t group = hierarchy->addGroup("guides", 0);
    for (int32_t face : faces) {
        const StrandRoot root{face, 0.2f, 0.2f};
        const Vec3f p = scalp.positionAt(root);
        const uint64_t id = hierarchy->addGuide(
            group, {p, p + Vec3f(0.0f, 0.0f, 0.5f * height), p + Vec3f(0.0f, 0.0f, height)}, TubeProfile());
        hierarchy->mutableGuide(id)->root = root;
    }
    hierarchy->evaluate(&scalp);
    return hierarchy;
}

std::unique_ptr<GroomSession> fedSession(std::shared_ptr<const ScalpMesh> scalp, bool followScalp = false) {
    GroomData data;
    data.graphJson = kFedGraph;
    data.scalp = scalp;
    data.followScalp = followScalp;
    auto session = std::make_unique<GroomSession>(std::move(data));
    session->setHierarchy(standingGuides(*scalp, {2, 10, 20}));
    return session;
}

std::vector<std::vector<Vec3f>> pointsOf(const GuideSet& guides) {
    std::vector<std::vector<Vec3f>> points;
    for (const Guide& guide : guides.guides) points.push_back(guide.points);
    return points;
}

std::vector<std::string> textsOf(const std::vector<SessionMessage>& messages) {
    std::vector<std::string> texts;
    for (const SessionMessage& message : messages) texts.push_back(message.text);
    return texts;
}

// The flat grid with a rest pose, and the same grid lifted off it.
std::shared_ptr<const ScalpMesh> restingGrid() {
    ScalpMesh grid = session_testing::flatGrid(4);
    grid.setRestPoints(grid.points);
    return std::make_shared<const ScalpMesh>(grid);
}

std::shared_ptr<const ScalpMesh> liftedOffRest(const ScalpMesh& resting) {
    std::vector<Vec3f> lifted = resting.points;
    for (Vec3f& p : lifted) p.z += 0.5f;
    return std::make_shared<const ScalpMesh>(resting.withPoints(std::move(lifted)));
}

TEST(SculptInputTest, BeforeAnyViewItAnswersWhatAViewFeedsTheNode) {
    const auto grid = session_testing::sharedFlatGrid(4);
    auto fresh = fedSession(grid);
    const auto serials = [](const GroomSession& s) {
        return std::vector<uint64_t>{s.evaluationCount(), s.evaluationGeneration(), s.hierarchySerial(),
                                     s.sculptsSerial(), s.scalpMapsVersion(), s.scaleNoticeSerial()};
    };
    const std::vector<uint64_t> before = serials(*fresh);
    const SculptInput fed = fresh->sculptInput("sculpt");
    EXPECT_EQ(serials(*fresh), before);  // nothing a host compares moves
    ASSERT_TRUE(fed.guides);
    ASSERT_TRUE(fed.scalp);
    EXPECT_FLOAT_EQ(fed.strength, 0.5f);

    auto viewed = fedSession(grid);
    const ViewResult& view = viewed->view(ViewRequest());
    ASSERT_TRUE(view.errors.empty());
    const SculptInput afterView = viewed->sculptInput("sculpt");
    ASSERT_TRUE(afterView.guides && afterView.scalp);
    EXPECT_EQ(fed.guides->guides.size(), 3u);
    EXPECT_EQ(pointsOf(*fed.guides), pointsOf(*afterView.guides));
    EXPECT_EQ(fed.scalp->contentHash, view.scalp->contentHash);
    EXPECT_EQ(fed.scalp->contentHash, afterView.scalp->contentHash);
}

TEST(SculptInputTest, AHierarchyChangedSinceTheLastViewIsWhatItAnswers) {
    const auto grid = session_testing::sharedFlatGrid(4);
    auto session = fedSession(grid);
    session->view(ViewRequest());
    ASSERT_EQ(session->sculptInput("sculpt").guides->guides.size(), 3u);

    const auto taller = standingGuides(*grid, {5, 12}, 2.0f);
    session->setHierarchy(taller);
    const SculptInput fed = session->sculptInput("sculpt");
    ASSERT_TRUE(fed.guides);
    ASSERT_EQ(fed.guides->guides.size(), 2u);
    EXPECT_FLOAT_EQ(fed.guides->guides[0].points.back().z, taller->guides[0].points.back().z);

    // A scalp moved since the last view is the one fed too.
    const auto lifted = liftedOffRest(*restingGrid());
    session->setScalp(lifted);
    EXPECT_EQ(session->sculptInput("sculpt").scalp->points, lifted->points);
}

// Every query between views that prepares the inputs as a view does: it sees
// the scalp as it is now, and the view after it says and counts what it would
// have without the query.
TEST(SculptInputTest, QueriesBetweenViewsPrepareAndLeaveTheNextViewAsItWas) {
    ViewRequest request;
    request.sculptDensity = 0.5f;  // so that the stroke warm-ups have work
    const std::vector<std::pair<std::string, std::function<void(GroomSession&)>>> queries = {
        {"sculptInput", [](GroomSession& s) { s.sculptInput("sculpt"); }},
        {"evaluateStrandMeshes", [](GroomSession& s) { s.evaluateStrandMeshes(0.0); }},
        {"simulateTo", [](GroomSession& s) { s.simulateTo(3); }},
        {"warmStrokeGraph", [&](GroomSession& s) { s.warmStrokeGraph(request); }},
        {"detachWarmup", [&](GroomSession& s) { s.detachWarmup(request); }},
        {"detachView", [&](GroomSession& s) { s.detachView(request, nullptr); }},
        {"evaluateNode", [](GroomSession& s) { s.evaluateNode("sculpt", 1.0f, 0.0); }},
        {"renderStrands", [](GroomSession& s) { s.renderStrands(0.0); }},
    };
    const auto resting = restingGrid();
    const auto lifted = liftedOffRest(*resting);
    const auto noRest = session_testing::sharedFlatGrid(4);
    const auto flowText = "{\"pins\": [{\"face\": 3, \"u\": 0.5, \"v\": 0.25, \"dir\": [1, 0, 0]}]}";
    const auto otherFlowText = "{\"pins\": [{\"face\": 7, \"u\": 0.5, \"v\": 0.25, \"dir\": [0, 1, 0]}]}";

    auto plain = fedSession(resting, true);
    plain->view(request);
    plain->setScalp(lifted);
    plain->setFlowJson(flowText);
    const ViewResult expected = plain->view(request);
    plain->setScalp(noRest);
    const ViewResult expectedNotice = plain->view(request);
    ASSERT_EQ(textsOf(expectedNotice.messages), std::vector<std::string>{kNoRestPose});
    // Only the flow moves: the view counts that against what it last showed.
    plain->setFlowJson(otherFlowText);
    const ViewResult expectedFlow = plain->view(request);
    ASSERT_EQ(expectedFlow.evaluationVersion, expectedNotice.evaluationVersion + 1);

    for (const auto& [name, query] : queries) {
        SCOPED_TRACE(name);
        auto session = fedSession(resting, true);
        session->view(request);
        session->setScalp(lifted);
        session->setFlowJson(flowText);
        query(*session);
        EXPECT_TRUE(session->following());  // the scalp as it is now was prepared
        const ViewResult& moved = session->view(request);
        EXPECT_EQ(textsOf(moved.messages), textsOf(expected.messages));
        EXPECT_EQ(moved.errors, expected.errors);
        EXPECT_EQ(moved.evaluationVersion, expected.evaluationVersion);
        EXPECT_EQ(moved.hierarchyVersion, expected.hierarchyVersion);
        EXPECT_EQ(moved.strandsVersion, expected.strandsVersion);

        session->setScalp(noRest);
        query(*session);
        const ViewResult& notice = session->view(request);
        EXPECT_EQ(textsOf(notice.messages), textsOf(expectedNotice.messages));
        EXPECT_EQ(notice.evaluationVersion, expectedNotice.evaluationVersion);
        EXPECT_EQ(notice.hierarchyVersion, expectedNotice.hierarchyVersion);

        session->setFlowJson(otherFlowText);
        query(*session);
        const ViewResult& flowed = session->view(request);
        EXPECT_EQ(flowed.evaluationVersion, expectedFlow.evaluationVersion);
    }
}

}  // namespace
}  // namespace quorvane
