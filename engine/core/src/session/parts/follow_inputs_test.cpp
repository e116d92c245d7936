/*
 * Reads the "hierarchy" input that a following session gives its graph and checks that it lies on
 * the rest pose. The fixture poses a flat grid one unit above its rest and roots one standing
 * guide on it. Each test then changes the pose, the guide poses, the correctives or the preview,
 * calls view() and reads the input again. Comparing pointers shows whether the input was rebuilt,
 * and comparing points shows what was applied.
 */
#include <quorvane/guides/correctives.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>

#include "session_test_meshes.h"
#include "session_test_operators.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using session_testing::chainGraph;
using session_testing::flatGrid;

std::vector<Vec3f> lifted(const std::vector<Vec3f>& points, float by) {
    std::vector<Vec3f> out = points;
    for (Vec3f& p : out) p.z += by;
    return out;
}

// Returns the shared pointer inside the input, so it outlives the local inputs and two reads can
// be compared by identity. It is null when the session offers no such input.
std::shared_ptr<const GuideHierarchy> readHierarchy(GroomSession& session) {
    ExternalInputs inputs;
    session.buildExternalInputs(inputs);
    const ExternalInputs::Entry* entry = inputs.find("hierarchy");
    return entry ? hierarchyFromValue(&entry->value) : nullptr;
}

// The grid at rest where it lies, posed `lift` above; one standing guide.
class FollowInputsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session_testing::registerSessionTestOperators(); }

    void SetUp() override {
        ScalpMesh mesh = flatGrid(4);
        // The rest points are stored before the lift, since withPoints() below replaces the points
        // and keeps the rest pose.
        mesh.setRestPoints(mesh.points);
        GroomData data;
        data.graphJson = chainGraph();
        data.followScalp = true;
        data.scalp = std::make_shared<const ScalpMesh>(mesh.withPoints(lifted(mesh.points, 1.0f)));
        session = std::make_unique<GroomSession>(std::move(data));
        auto hierarchy = std::make_shared<GuideHierarchy>();
        const int32_t group = hierarchy->addGroup("guides", 0);
        const StrandRoot root{6, 0.2f, 0.2f};
        const Vec3f p = mesh.positionAt(root);
        guide = hierarchy->addGuide(group, {p, p + Vec3f(0, 0, 0.5f), p + Vec3f(0, 0, 1.0f)}, TubeProfile());
        hierarchy->mutableGuide(guide)->root = root;
        // The guide is evaluated on the unlifted mesh, so `rest` holds the points that the session
        // should find again at rest.
        hierarchy->evaluate(&mesh);
        session->setHierarchy(hierarchy);
        rest = hierarchy->findGuide(guide)->points;
    }

    void view() { ASSERT_TRUE(session->view(ViewRequest()).errors.empty()); }

    std::unique_ptr<GroomSession> session;
    uint64_t guide = 0;
    std::vector<Vec3f> rest;
};

TEST_F(FollowInputsTest, WithoutPosesAPoseChangeKeepsTheRestHierarchy) {
    view();
    ASSERT_TRUE(session->following());
    const auto atRest = readHierarchy(*session);
    ASSERT_NE(atRest, nullptr);
    // The comparison is exact: evaluating on the rest scalp repeats what SetUp did on the same
    // points.
    EXPECT_EQ(atRest->findGuide(guide)->points, rest);
    // The lift goes from 1 to 3 while the rest points stay.
    session->updateScalpPoints(lifted(session->data().scalp->restPoints, 3.0f));
    view();
    // The same object has to come back, not just equal points, because a new object would give the
    // graph a changed input.
    EXPECT_EQ(readHierarchy(*session), atRest);
}

TEST_F(FollowInputsTest, GuidePosesGivenOnTheScalpAreAppliedAtRest) {
    // The pose is drawn on the lifted scalp, its tip bent along x.
    auto poses = std::make_shared<GuideSet>();
    std::vector<Vec3f> drawn = lifted(rest, 1.0f);
    // Only the tip is bent, so the root checks the removed lift and the tip checks that the bend
    // is kept.
    drawn[2].x += 0.4f;
    poses->addGuide(guide, drawn);
    session->setGuidePoses(poses);
    view();
    const auto posed = readHierarchy(*session);
    ASSERT_NE(posed, nullptr);
    const std::vector<Vec3f>& points = posed->findGuide(guide)->points;
    ASSERT_EQ(points.size(), 3u);
    EXPECT_NEAR(points[0].z, rest[0].z, 1e-5f);
    EXPECT_NEAR(points[2].x, rest[2].x + 0.4f, 1e-5f);
    // The drawn tip lies one unit above rest; carrying takes that unit off and leaves the 0.4
    // along x.
    EXPECT_NEAR(points[2].z, rest[2].z, 1e-5f);
    view();
    // Nothing changed between the two views, so the posed hierarchy is reused.
    EXPECT_EQ(readHierarchy(*session), posed);
}

TEST_F(FollowInputsTest, CorrectivesApplyAtRestAndFollowTheirWeights) {
    CorrectiveLayer layer;
    layer.name = "push";
    // The slot ties the layer to its weight: the maps passed to setCorrectiveWeights below use the
    // same 2.
    layer.slot = 2;
    layer.offsets[guide] = {Vec3f(0, 0, 0), Vec3f(0.2f, 0, 0), Vec3f(0.4f, 0, 0)};
    Correctives correctives;
    correctives.layers.push_back(layer);
    session->setCorrectivesJson(correctives.toJson());
    session->setCorrectiveWeights({{2, 1.0f}});
    view();
    const auto full = readHierarchy(*session);
    ASSERT_NE(full, nullptr);
    // Offsets are along the guide's own frames: the tip moves 0.4 away, sideways.
    const Vec3f push = full->findGuide(guide)->points[2] - rest[2];
    EXPECT_NEAR(push.length(), 0.4f, 1e-5f);
    EXPECT_NEAR(push.z, 0.0f, 1e-5f);
    session->setCorrectiveWeights({{2, 0.0f}});
    view();
    // Weight 0 takes the whole offset away. Because the result is built from the unposed guides
    // each time, it returns exactly to rest with nothing left over from the first view.
    EXPECT_EQ(readHierarchy(*session)->findGuide(guide)->points, rest);
}

TEST_F(FollowInputsTest, AFinalPreviewIsCarriedToRestAsItIs) {
    auto poses = std::make_shared<GuideSet>();
    std::vector<Vec3f> drawn = lifted(rest, 1.0f);
    drawn[2].x += 0.4f;
    poses->addGuide(guide, drawn);
    // The session holds a bent pose as well, so posing the preview a second time would push its
    // tip 0.4 along x and fail the checks below.
    session->setGuidePoses(poses);
    // The stroke's guides on the lifted scalp, already posed: not posed again.
    auto preview = std::make_shared<GuideHierarchy>(*session->workingHierarchy());
    preview->replacePoints(guide, lifted(rest, 1.0f));
    // The second argument marks the preview as final.
    session->setPreviewHierarchy(preview, true);
    view();
    const auto carried = readHierarchy(*session);
    ASSERT_NE(carried, nullptr);
    // The carry makes a new hierarchy and leaves the preview on the lifted scalp.
    EXPECT_NE(carried, std::shared_ptr<const GuideHierarchy>(preview));
    for (std::size_t k = 0; k < rest.size(); ++k) {
        EXPECT_NEAR(carried->findGuide(guide)->points[k].x, rest[k].x, 1e-5f);
        EXPECT_NEAR(carried->findGuide(guide)->points[k].z, rest[k].z, 1e-5f);
    }
}

}  // namespace
}  // namespace quorvane
