/*
 * Drives a GroomSession through its public setters on small flat grids and checks what comes out
 * of a view, the external inputs and the rooted hierarchy. Two things are tested side by side: the
 * values are right, and an object whose inputs did not change comes back as the same pointer.
 * Comparing pointers is thus deliberate, since equal content would not show that a rebuild was
 * skipped. The fixture registers the test operators before any session is made, and the helpers
 * build graph text, map text and a guide floating above the grid.
 */
#include <quorvane/graph/graph_document.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/scalp/subdivision.h>

#include "session_test_meshes.h"
#include "session_test_operators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

using session_testing::chainGraph;
using session_testing::flatGrid;
using session_testing::sharedFlatGrid;

// A source feeding the output, beside a Scalp node that asks for `levels`.
std::string scalpGraph(const std::string& levels) {
    // The Scalp node has no connection to the output; the session reads its subdivision setting
    // all the same, which is what the refined tests rely on.
    return std::string("{\"version\": 1, \"nodes\": [") +
           "{\"name\": \"skin\", \"type\": \"Scalp\", \"params\": {\"subdivision\": \"" + levels + "\"}}," +
           "{\"name\": \"src\", \"type\": \"TestSource\"}, {\"name\": \"out\", \"type\": \"TestShape\"}]," +
           "\"connections\": [{\"from\": \"src\", \"to\": \"out\", \"input\": \"strands\"}], \"output\": \"out\"}";
}

// One map value per point of the 4 x 4 grid (25 points).
std::string vertexMapsText(float value) {
    // The count has to match the grid: 4 cells a side give 5 x 5 = 25 points. The comma goes
    // before each value but the first, since JSON allows none at the end.
    std::string values;
    for (int i = 0; i < 25; ++i) values += (i ? "," : "") + std::to_string(value);
    return "{\"density\": {\"kind\": \"vertices\", \"values\": [" + values + "]}}";
}

// Returns null both when no input has that name and when it holds another type, so a test should
// check the result before reading through it.
template <class T>
std::shared_ptr<const T> external(GroomSession& session, const std::string& name) {
    ExternalInputs inputs;
    session.buildExternalInputs(inputs);
    const ExternalInputs::Entry* entry = inputs.find(name);
    if (!entry) return nullptr;
    const auto* value = std::get_if<std::shared_ptr<const T>>(&entry->value);
    return value ? *value : nullptr;
}

// The root hangs 0.3 above the grid and the guide is 0.5 long, so snapping is easy to see: the
// root should land at z = 0 and the tip at 0.8 - 0.3 = 0.5.
std::shared_ptr<const GuideSet> floatingGuide() {
    auto guides = std::make_shared<GuideSet>();
    guides->addGuide(7, {Vec3f(0.1f, 0.2f, 0.3f), Vec3f(0.1f, 0.2f, 0.8f)});
    return guides;
}

class ScalpPreparationTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite; the graphs name TestSource and TestShape,
    // which the session can build only after they are registered.
    static void SetUpTestSuite() { session_testing::registerSessionTestOperators(); }

    std::unique_ptr<GroomSession> make(const std::string& graph) {
        GroomData data;
        data.graphJson = graph;
        data.scalp = sharedFlatGrid(4);
        return std::make_unique<GroomSession>(std::move(data));
    }
};

TEST_F(ScalpPreparationTest, PaintedMapsSetAsTextOrObjectAndTheCatalogueFollows) {
    auto session = make(chainGraph());
    session->setMaps({{"old", MapCatalogEntry{}}});
    EXPECT_EQ(session->data().maps.count("old"), 1u);

    // An unclosed object cannot be parsed. The session is expected to drop the maps and the host's
    // catalogue and to report the failure in the view rather than throw.
    session->setScalpMapsJson("{");
    const ViewResult& broken = session->view(ViewRequest());
    ASSERT_EQ(broken.errors.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // parser's own wording free.
    EXPECT_EQ(broken.errors[0].rfind("scalpMaps: ", 0), 0u) << broken.errors[0];
    EXPECT_TRUE(session->scalpMaps().empty());
    EXPECT_TRUE(session->data().maps.empty());
    // The same bad text keeps its error; a host catalogue is ignored now.
    session->setScalpMapsJson("{");
    session->setMaps({{"old", MapCatalogEntry{}}});
    EXPECT_TRUE(session->data().maps.empty());
    EXPECT_EQ(session->view(ViewRequest()).errors, broken.errors);
    EXPECT_EQ(session->inputErrors(), broken.errors);

    session->setScalpMapsJson(vertexMapsText(0.5f));
    const ViewResult& good = session->view(ViewRequest());
    EXPECT_TRUE(good.errors.empty());
    EXPECT_EQ(session->data().maps.count("density"), 1u);
    ASSERT_NE(good.cageScalp, nullptr);
    EXPECT_TRUE(good.cageScalp->hasColorSet("density"));
    // Unrefined: the graph evaluates on the cage itself.
    EXPECT_EQ(good.scalp, good.cageScalp);
    // Both getters refresh the scalp themselves, so they agree without a view in between, and
    // without refinement they return one mesh.
    EXPECT_EQ(session->scalp(), session->cageScalp());
    const auto cage = good.cageScalp;
    EXPECT_EQ(session->view(ViewRequest()).cageScalp, cage);

    // The same maps as an object are taken (they were text), then skipped.
    ScalpMaps maps = session->scalpMaps();
    session->setScalpMaps(maps);
    EXPECT_EQ(session->view(ViewRequest()).cageScalp, cage);
    // One value out of 25 is changed, which is enough to give the cage a new key and so a new
    // mesh.
    maps.maps.at("density").values[0] = 0.25f;
    session->setScalpMaps(maps);
    EXPECT_NE(session->view(ViewRequest()).cageScalp, cage);
    // The text stored before is not skipped after an object.
    session->setScalpMapsJson(vertexMapsText(0.5f));
    EXPECT_FLOAT_EQ(session->scalpMaps().maps.at("density").values[0], 0.5f);
}

// Empty text is valid input and means no maps, unlike the broken text above. With nothing to lay,
// the cage is the stored scalp itself and not a copy, hence the pointer comparison.
TEST_F(ScalpPreparationTest, AnEmptyMapsTextStoresNoMaps) {
    auto session = make(chainGraph());
    session->setMaps({{"old", MapCatalogEntry{}}});
    session->setScalpMapsJson("");
    EXPECT_TRUE(session->scalpMaps().empty());
    EXPECT_TRUE(session->data().maps.empty());
    const ViewResult& result = session->view(ViewRequest());
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.cageScalp, session->data().scalp);
}

TEST_F(ScalpPreparationTest, APreviewVertexMapStandsInForItsMapUntilCleared) {
    auto session = make(chainGraph());
    session->setScalpMapsJson(vertexMapsText(0.5f));
    const auto painted = session->view(ViewRequest()).cageScalp;
    const std::vector<Rgba> paintedColors = *painted->colorSet("density");

    // The live values of 1 differ from the painted 0.5 at each point, so the colours must change
    // if the preview is used.
    auto live = std::make_shared<const std::vector<float>>(25, 1.0f);
    session->setPreviewVertexMap("density", live, 3);  // 3 channels are taken as 1
    const auto previewed = session->view(ViewRequest()).cageScalp;
    ASSERT_NE(previewed, painted);
    EXPECT_NE(*previewed->colorSet("density"), paintedColors);
    // The preview was not set again, so its serial is the same and the cage is reused.
    EXPECT_EQ(session->view(ViewRequest()).cageScalp, previewed);

    // A null list of values ends the preview. The colours are compared rather than the pointers,
    // because the cage is built anew and only its content has to return.
    session->setPreviewVertexMap("density", nullptr, 1);
    EXPECT_EQ(*session->view(ViewRequest()).cageScalp->colorSet("density"), paintedColors);
}

TEST_F(ScalpPreparationTest, AnotherTopologyIsReportedInEveryViewUntilItMatches) {
    auto session = make(chainGraph());
    const uint64_t fingerprint = session->data().scalp->topologyFingerprint();
    const std::string message =
        "the scalp's vertex order or triangles differ from the groom's: strands are rooted again by position";
    // 0 means unknown: never an error.
    EXPECT_TRUE(session->view(ViewRequest()).errors.empty());
    session->setScalpFingerprint(fingerprint);
    EXPECT_TRUE(session->view(ViewRequest()).errors.empty());
    // Flipping one bit gives a value sure to differ from the real fingerprint.
    session->setScalpFingerprint(fingerprint ^ 1u);
    // The second view finds the topology unchanged and uses the kept verdict, so the error must
    // come from there and appear once, not twice.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(session->view(ViewRequest()).errors, std::vector<std::string>{message});

    // The same grid with its triangles in another order fails the stored one.
    session->setScalpFingerprint(fingerprint);
    // Points and triangles are the same and only the triangle order is reversed. That is enough to
    // fail, because strand roots name a face by its index.
    ScalpMesh shuffled = flatGrid(4);
    std::vector<ScalpMesh::Triangle> triangles(shuffled.triangles.rbegin(), shuffled.triangles.rend());
    session->setScalp(std::make_shared<const ScalpMesh>(shuffled.points, triangles));
    EXPECT_EQ(session->view(ViewRequest()).errors, std::vector<std::string>{message});
    session->setScalp(sharedFlatGrid(4));
    EXPECT_TRUE(session->view(ViewRequest()).errors.empty());
}

// Follows one refined session through three states: first view, repeated view and moved pose.
// Guides, history and maps are set together so that the reuse of one cannot hide a needless
// rebuild of another.
TEST_F(ScalpPreparationTest, ARefinedScalpSnapsGuidesAndRefinesTheHistory) {
    auto session = make(scalpGraph("1"));
    session->setScalpMapsJson(vertexMapsText(0.5f));
    const auto guides = floatingGuide();
    session->setGuides(guides);
    const std::vector<Vec3f> cagePoints = session->data().scalp->points;
    // The first frame has the cage's 25 points and can be refined. The second has 3, as if from
    // another scalp, and must come back empty at index 1 so that time -2 still belongs to it.
    session->setScalpHistory(makeScalpHistory(1.0 / 24.0, {cagePoints, std::vector<Vec3f>(3)}, {-1.0, -2.0}));

    const ViewResult& result = session->view(ViewRequest());
    ASSERT_NE(result.scalp, nullptr);
    ASSERT_NE(result.scalp, result.cageScalp);
    EXPECT_EQ(result.scalp->subdivisionLevel, 1);
    EXPECT_EQ(result.scalp->cage, result.cageScalp);
    EXPECT_TRUE(result.cageScalp->hasColorSet("density"));
    // The session's own way of refining a given scalp must give the same points as the view, or
    // things placed with one would not fit the other.
    EXPECT_EQ(session->refinedScalpOf(session->data().scalp)->points, result.scalp->points);

    const auto snapped = external<GuideSet>(*session, "guides");
    ASSERT_NE(snapped, nullptr);
    ASSERT_NE(snapped, guides);
    // Root from 0.3 to 0 and tip from 0.8 to 0.5: the whole guide is shifted, not only its root,
    // so its length is kept.
    EXPECT_NEAR(snapped->guides[0].points[0].z, 0.0f, 1e-6f);
    EXPECT_NEAR(snapped->guides[0].points[1].z, 0.5f, 1e-6f);

    const auto history = external<ScalpHistory>(*session, "scalpHistory");
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(history->frames.size(), 2u);
    EXPECT_EQ(history->frames[0].size(), result.scalp->points.size());
    EXPECT_TRUE(history->frames[1].empty());
    EXPECT_EQ(history->times, (std::vector<double>{-1.0, -2.0}));

    // Nothing changed: every prepared object stays.
    const auto scalp = result.scalp;
    session->view(ViewRequest());
    EXPECT_EQ(session->view(ViewRequest()).scalp, scalp);
    EXPECT_EQ(external<GuideSet>(*session, "guides"), snapped);
    EXPECT_EQ(external<ScalpHistory>(*session, "scalpHistory"), history);

    // A pose change refines again and keeps the painted colour sets.
    std::vector<Vec3f> lifted = cagePoints;
    // The lift changes points and not triangles, so the cage takes the path that keeps its colour
    // sets. The refined mesh and the guides still have to follow, from z = 0 to 1.
    for (Vec3f& p : lifted) p.z += 1.0f;
    session->updateScalpPoints(lifted);
    const ViewResult& moved = session->view(ViewRequest());
    EXPECT_NE(moved.scalp, scalp);
    EXPECT_TRUE(moved.cageScalp->hasColorSet("density"));
    EXPECT_NEAR(moved.scalp->points[0].z, 1.0f, 1e-6f);
    EXPECT_NEAR(external<GuideSet>(*session, "guides")->guides[0].points[0].z, 1.0f, 1e-6f);
}

TEST_F(ScalpPreparationTest, FlowMarksOnTheCageAreCarriedOntoTheRefinedScalp) {
    auto session = make(scalpGraph("1"));
    // The face number and u, v refer to the cage. Refinement renumbers the faces, so using them
    // unchanged on the refined mesh would put the pin elsewhere.
    session->setFlowJson("{\"pins\": [{\"face\": 3, \"u\": 0.5, \"v\": 0.25, \"dir\": [1, 0, 0]}]}");
    PartSet parts;
    // A part line needs to reach the view too; its two roots are also given on cage faces and pass
    // through the same plan.
    parts.parts.push_back(Part{"centre", {StrandRoot{0, 0.2f, 0.2f}, StrandRoot{5, 0.2f, 0.2f}}});
    session->setPartsJson(parts.toJson());
    const ViewResult& result = session->view(ViewRequest());
    ASSERT_TRUE(result.errors.empty());
    ASSERT_NE(result.scalp, result.cageScalp);
    ASSERT_TRUE(result.flowField);
    EXPECT_TRUE(result.partLines);
    // The pin stays where it was placed on the cage, not at face 3 of the
    // refined mesh.
    const Vec3f placed = result.cageScalp->positionAt(StrandRoot{3, 0.5f, 0.25f});
    // The size is checked before the first element is read, and one pin must stay one position
    // after it is carried over.
    ASSERT_EQ(result.flowField->positions().size(), 1u);
    const Vec3f pin = result.flowField->positions()[0];
    EXPECT_NEAR(pin.x, placed.x, 1e-5f);
    EXPECT_NEAR(pin.y, placed.y, 1e-5f);
    const auto field = result.flowField;
    EXPECT_EQ(session->view(ViewRequest()).flowField, field);
}

// The counterpart of the refined test: with subdivision off no copy is made, so the inputs handed
// to the graph are the very objects that were set.
TEST_F(ScalpPreparationTest, AnUnrefinedScalpHandsTheGuidesAndHistoryOnAsStored) {
    auto session = make(scalpGraph("off"));
    const auto guides = floatingGuide();
    session->setGuides(guides);
    const auto history = makeScalpHistory(1.0 / 24.0, {session->data().scalp->points}, {-1.0});
    session->setScalpHistory(history);
    session->view(ViewRequest());
    EXPECT_EQ(external<GuideSet>(*session, "guides"), guides);
    EXPECT_EQ(external<ScalpHistory>(*session, "scalpHistory"), history);
}

TEST_F(ScalpPreparationTest, TheHierarchyIsRootedOnTheScalpAsItIs) {
    auto session = make(chainGraph());
    auto hierarchy = std::make_shared<GuideHierarchy>();
    const int32_t group = hierarchy->addGroup("guides", 0);
    const StrandRoot root{4, 0.2f, 0.2f};
    const Vec3f p = session->data().scalp->positionAt(root);
    const uint64_t id = hierarchy->addGuide(group, {p, p + Vec3f(0.0f, 0.0f, 1.0f)}, TubeProfile());
    // The root is set by hand to the face the point was computed from, so the evaluation that
    // follows binds the guide to a known place instead of one found by search.
    hierarchy->mutableGuide(id)->root = root;
    hierarchy->evaluate(session->data().scalp.get());
    session->setHierarchy(hierarchy);

    const auto rooted = session->rootGuides();
    ASSERT_NE(rooted, nullptr);
    // Neither the hierarchy nor the scalp changed, so the second call must return the cached
    // result.
    EXPECT_EQ(session->rootGuides(), rooted);
    std::vector<Vec3f> lifted = session->data().scalp->points;
    for (Vec3f& q : lifted) q.z += 2.0f;
    session->updateScalpPoints(lifted);
    const auto moved = session->rootGuides();
    ASSERT_NE(moved, rooted);
    EXPECT_NEAR(moved->findGuide(id)->points[0].z, 2.0f, 1e-5f);
    // The view must hand out the hierarchy already rooted by the direct call, which shows that
    // both share one cache.
    EXPECT_EQ(session->view(ViewRequest()).authoredHierarchy, moved);
    // The stored hierarchy is not touched.
    EXPECT_NEAR(session->workingHierarchy()->findGuide(id)->points[0].z, 0.0f, 1e-6f);
}

// The expected path has two steps: the guide is rooted at rest, where it lies on its old place,
// and is then evaluated on the posed scalp with the new root.
TEST_F(ScalpPreparationTest, RootsBoundOnAnotherTopologyAreFoundAgainAtRest) {
    // The guide was rooted on the grid; the host's scalp lists the same
    // triangles in another order, its rest pose where the grid lies and its
    // points slid along x.
    const ScalpMesh grid = flatGrid(4);
    auto hierarchy = std::make_shared<GuideHierarchy>();
    const int32_t group = hierarchy->addGroup("guides", 0);
    const StrandRoot root{5, 0.3f, 0.3f};
    const Vec3f p = grid.positionAt(root);
    const uint64_t id = hierarchy->addGuide(group, {p, p + Vec3f(0.0f, 0.0f, 0.5f)}, TubeProfile());
    hierarchy->mutableGuide(id)->root = root;
    hierarchy->evaluate(&grid);
    // A topology of 0 would mean no binding, and rootGuides would skip the rest step, so the test
    // would no longer reach the path it is meant for.
    ASSERT_NE(hierarchy->scalpTopology, 0u);

    std::vector<ScalpMesh::Triangle> triangles(grid.triangles.rbegin(), grid.triangles.rend());
    ScalpMesh other(grid.points, triangles);
    ASSERT_NE(other.topologyHash, grid.topologyHash);
    // The rest points are set before withPoints makes the posed mesh, which has to carry them
    // along; without them no rest pose is there to search on.
    other.setRestPoints(grid.points);
    std::vector<Vec3f> slid = grid.points;
    for (Vec3f& q : slid) q.x += 0.25f;
    auto session = make(chainGraph());
    session->setScalp(std::make_shared<const ScalpMesh>(other.withPoints(slid)));
    session->setHierarchy(hierarchy);

    // Found again where it was authored, then carried with the pose; rooting
    // by position on the slid scalp would have left it where it stood.
    const auto rooted = session->rootGuides();
    ASSERT_NE(rooted, nullptr);
    // The slide adds 0.25 to x alone, so the root must move by just that much while y stays.
    EXPECT_NEAR(rooted->findGuide(id)->points[0].x, p.x + 0.25f, 1e-5f);
    EXPECT_NEAR(rooted->findGuide(id)->points[0].y, p.y, 1e-5f);
}

TEST_F(ScalpPreparationTest, UpdateScalpPointsRefusesWhatDoesNotFitAndChangesNothing) {
    GroomSession empty;
    try {
        empty.updateScalpPoints({});
        FAIL() << "no scalp";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "updateScalpPoints: the session has no scalp");
    }

    auto session = make(chainGraph());
    const auto scalp = session->data().scalp;
    const ViewResult& before = session->view(ViewRequest());
    const auto cage = before.cageScalp;
    // Equal points are no change: the stored scalp stays the same object, and with it the cage
    // made from it.
    session->updateScalpPoints(scalp->points);
    EXPECT_EQ(session->data().scalp, scalp);
    EXPECT_EQ(session->view(ViewRequest()).cageScalp, cage);

    // Three rest points against a mesh of 25. The call must throw before anything is stored, so
    // the scalp is compared by pointer afterwards.
    const std::vector<Vec3f> shortRest(3);
    EXPECT_ANY_THROW(session->updateScalpPoints(scalp->points, &shortRest));
    EXPECT_EQ(session->data().scalp, scalp);

    const std::vector<Vec3f> rest = scalp->points;
    std::vector<Vec3f> lifted = scalp->points;
    for (Vec3f& p : lifted) p.z += 1.0f;
    // The rest pose can be given along with the points; each must end up in its own field.
    session->updateScalpPoints(lifted, &rest);
    EXPECT_EQ(session->data().scalp->restPoints, rest);
    EXPECT_EQ(session->data().scalp->points, lifted);
}

TEST_F(ScalpPreparationTest, ScalingWithTheScalpTurnsOffAndOn) {
    auto session = make(chainGraph());
    auto hierarchy = std::make_shared<GuideHierarchy>();
    hierarchy->addGroup("guides", 0);
    session->setHierarchy(hierarchy);
    ScalpMesh big = flatGrid(4);
    std::vector<Vec3f> doubled = big.points;
    // Doubling the coordinates makes the area four times as large, from 4 to 16, and the scale is
    // a length ratio: sqrt(16 / 4) = 2.
    for (Vec3f& p : doubled) p = p * 2.0f;
    session->setScalp(std::make_shared<const ScalpMesh>(big.withPoints(doubled)));
    EXPECT_DOUBLE_EQ(session->groomScale(), 2.0);
    EXPECT_FLOAT_EQ(session->workingHierarchy()->groomScale, 2.0f);
    // The first area measured stays the reference while none is set.
    EXPECT_DOUBLE_EQ(session->scaleReference(), 4.0);
    EXPECT_DOUBLE_EQ(session->scaleArea(), 16.0);
    // The scale is applied to a copy the session works on; the hierarchy that was handed in keeps
    // its 1.
    EXPECT_FLOAT_EQ(hierarchy->groomScale, 1.0f);
    EXPECT_TRUE(session->scaleWithScalp());

    uint64_t serial = session->hierarchySerial();
    session->setScaleWithScalp(false);
    EXPECT_FALSE(session->scaleWithScalp());
    EXPECT_EQ(session->data().scaleSource, 2);
    EXPECT_DOUBLE_EQ(session->groomScale(), 1.0);
    // With scaling off no scaled copy is needed, so the working hierarchy is again the object that
    // was set. The serial must still rise, because rootGuides compares it to notice the change.
    EXPECT_EQ(session->workingHierarchy(), hierarchy);
    EXPECT_GT(session->hierarchySerial(), serial);
    serial = session->hierarchySerial();
    // Setting the value it already has must not raise the serial, or the guides would be rooted
    // again for nothing.
    session->setScaleWithScalp(false);
    EXPECT_EQ(session->hierarchySerial(), serial);

    session->setScaleWithScalp(true);
    EXPECT_EQ(session->data().scaleSource, 0);
    EXPECT_DOUBLE_EQ(session->groomScale(), 2.0);
    // The transform source already counts as scaling with the scalp.
    session->setScaleSource(1);
    session->setScaleWithScalp(true);
    EXPECT_EQ(session->data().scaleSource, 1);
}

}  // namespace
}  // namespace quorvane
