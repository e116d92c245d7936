// The viewport's queries of the shape: the painted scalp map it draws (cached
// by key, a texture view rebuilt at most every half second), whether cards
// show, and the keys and versions it compares.

#include "preview_test_access.h"
#include "shape_fixture.h"

#include <maya/MFnStringArrayData.h>
#include <maya/MStringArray.h>
#include <mayastandin/steady_clock.h>

#include <quorvane/guides/guide_hierarchy.h>

#include <fstream>
#include <string>

namespace quorvane::maya::testing {
namespace {

using Access = PreviewTestAccess;
using ShapeViewport = ShapeTest;

// The same length as the shape's textureViewLifetime, which sits in an unnamed namespace and
// cannot be shared from there. If the lifetime changes, this number must change with it.
constexpr int64_t halfSecond = 500'000'000;

// The stream closes on return, so the bytes are on disk before the next query. The shape gets no
// notice of the write: it finds out when a texture view expires and is built again.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A vertex map "density" over the one-quad scalp and a texture map "paint".
std::string paintedMaps(const std::string& image) {
    // One density value for each of the quad's four vertices. The image path goes into the JSON
    // unescaped, so it must hold no quotes or backslashes.
    return "{\"density\": {\"kind\": \"vertices\", \"values\": [0, 0.25, 0.5, 1]}, "
           "\"paint\": {\"kind\": \"texture\", \"texture\": \"" +
           image + "\"}}";
}

// Every test here starts with both maps stored, the image on disk and the shape evaluated, but
// with no map chosen for display.
class ScalpMapViews : public ShapeTest {
protected:
    void SetUp() override {
        ShapeTest::SetUp();
        image = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/scalp_map_view_paint.png";
        // Five bytes now, fourteen when the caching test rewrites the file. The differing length
        // lets the two states be told apart even where file times are too coarse.
        writeFile(image, "first");
        plug(GroomShape::scalpMaps).setString(paintedMaps(image).c_str());
        // The value is thrown away. Pulling an output makes the shape evaluate, so the attribute
        // just set is taken in before a test asks for the view, whose key hashes the frame's
        // stamps.
        plug(GroomShape::outStrandCount).asInt();
    }
    void show(const char* map) {
        plug(GroomShape::scalpMapDisplay).setString(map);
        plug(GroomShape::outStrandCount).asInt();
    }
    std::string image;
};

// Steps across the edge of the lifetime. At an age of 499,999,999 ns the test now - builtAt <
// 500,000,000 still holds and the cache answers; one nanosecond later it fails and the view is
// built again.
TEST_F(ScalpMapViews, ATextureViewIsCachedForHalfASecondThenRebuilt) {
    show("paint");
    const ScalpMapView first = shape->scalpMapView();
    ASSERT_EQ(first.kind, "texture");
    EXPECT_EQ(first.texture, image);
    ASSERT_NE(first.version, 0u);

    // The image changes on disk: within half a second the cached view stays.
    writeFile(image, "second, longer");
    mayastandin::advanceSteadyClock(halfSecond - 1);
    EXPECT_EQ(shape->scalpMapView().version, first.version);

    // Read before the next query, because a rebuild overwrites builtAt.
    const int64_t firstBuilt = Access::scalpMapViewBuiltAt(*shape);
    mayastandin::advanceSteadyClock(1);
    const ScalpMapView rebuilt = shape->scalpMapView();
    EXPECT_NE(rebuilt.version, first.version);
    EXPECT_EQ(rebuilt.kind, "texture");
    const int64_t rebuiltAt = Access::scalpMapViewBuiltAt(*shape);
    // An exact difference can be expected because the test clock moves by the advance calls alone,
    // here halfSecond - 1 and then 1.
    EXPECT_EQ(rebuiltAt - firstBuilt, halfSecond);
    // Rebuilt now, so the next half second serves it again.
    mayastandin::advanceSteadyClock(halfSecond / 2);
    // A quarter second after the rebuild is three quarters after the first build, so this passes
    // only if the age counts from the rebuild. The unchanged builtAt below shows that a cache hit
    // does not extend the lifetime.
    EXPECT_EQ(shape->scalpMapView().version, rebuilt.version);
    EXPECT_EQ(Access::scalpMapViewBuiltAt(*shape), rebuiltAt);
}

// For kinds other than "texture" scalpMapView compares the key and ignores the age, so three
// lifetimes may pass without a rebuild.
TEST_F(ScalpMapViews, OtherKindsStayCachedWhileTheKeyHolds) {
    show("density");
    const ScalpMapView first = shape->scalpMapView();
    ASSERT_EQ(first.kind, "vertices");
    ASSERT_NE(first.values, nullptr);
    EXPECT_EQ(*first.values, (std::vector<float>{0.0f, 0.25f, 0.5f, 1.0f}));
    const int64_t built = Access::scalpMapViewBuiltAt(*shape);

    mayastandin::advanceSteadyClock(3 * halfSecond);
    const ScalpMapView later = shape->scalpMapView();
    EXPECT_EQ(Access::scalpMapViewBuiltAt(*shape), built);
    // Compares pointers, not numbers: the cached view hands out the same vector, not an equal
    // copy.
    EXPECT_EQ(later.values, first.values);
    EXPECT_EQ(later.version, first.version);

    // A changed key rebuilds at once: another channel is another drawing.
    plug(GroomShape::scalpMapChannel).setString("r");
    // The channel's name is not hashed into the view's key itself, so setting it has to move one
    // of the stamps or versions that are. The clock was advanced since the first build, which is
    // why a rebuild here shows as a different builtAt.
    const ScalpMapView channel = shape->scalpMapView();
    EXPECT_EQ(channel.channel, "r");
    EXPECT_NE(Access::scalpMapViewBuiltAt(*shape), built);
}

// scalpMapsOf reads the plug, gives the text to the session, and returns the session's text and
// parsed maps. The text must come back byte for byte, not written anew from the parsed maps.
TEST_F(ScalpMapViews, ScalpMapsHandTheStoredTextToTheSession) {
    std::string text;
    // A reference into the session, not a copy. It is read before scalpMapView below, which hands
    // the text over again when its cache misses.
    const ScalpMaps& maps = shape->scalpMapsOf(&text);
    EXPECT_EQ(text, paintedMaps(image));
    EXPECT_EQ(maps.maps.size(), 2u);
    EXPECT_EQ(maps.maps.at("paint").kind, "texture");
    // Nothing shown: an empty view.
    EXPECT_EQ(shape->scalpMapView().kind, "");
}

// Follows showsCards through its cases: displayCards is a gate, and behind it either cards in the
// frame or a connection on outCards is enough.
TEST_F(ShapeViewport, CardsShowOnlyWhenDisplayedAndThereAreCardsOrAConsumer) {
    plug(GroomShape::outStrandCount).asInt();
    plug(GroomShape::displayCards).setBool(true);
    EXPECT_FALSE(shape->outCardsConnected());
    EXPECT_FALSE(shape->showsCards());  // the default graph makes no cards
    const MObject mesh = mayastandin::createNode("mesh", "cardsMesh");
    ASSERT_TRUE(mayastandin::connect("groom1Shape.outCards", "cardsMesh.inMesh"));
    EXPECT_TRUE(shape->outCardsConnected());
    // The frame still has no cards, so the connection alone makes this true.
    EXPECT_TRUE(shape->showsCards());
    plug(GroomShape::displayCards).setBool(false);
    // The connection is still there, so this false comes from the displayCards gate.
    EXPECT_FALSE(shape->showsCards());
}

// Checks the shape's accessors against the one frame held here, then evaluates again to see which
// versions move and which stay.
TEST_F(ShapeViewport, FrameKeysAndVersions) {
    // Asking for the frame evaluates it.
    const auto frame = shape->currentFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(shape->frameEntries().empty());  // no StrandMesh node
    EXPECT_EQ(shape->frameClumpCenters(), frame->view.clumpCenters);
    EXPECT_EQ(shape->viewsRoots(), frame->view.viewedRoots);
    EXPECT_EQ(shape->frameChanges(), frame->view.strandChanges);
    EXPECT_EQ(shape->cardsStamp(), frame->cardsStamp);
    EXPECT_EQ(shape->strandsVersion(), frame->strandsStamp);
    EXPECT_NE(shape->clumpCentersVersion(), 0u);
    EXPECT_EQ(shape->frameStrandsSerial(), frame->view.strandsSerial);
    // The comparison above would also pass with zero on both sides, so the serial is checked to be
    // a real one.
    EXPECT_NE(shape->frameStrandsSerial(), 0u);
    EXPECT_EQ(shape->frameBaseSerial(), frame->view.changesBaseSerial);
    EXPECT_EQ(shape->viewedNode(), "");
    EXPECT_FALSE(shape->strandMeshConnected());

    // A new evaluation with the same (no) clump centres keeps their version.
    const uint64_t clumps = shape->clumpCentersVersion();
    const uint64_t strands = shape->strandsVersion();
    // Raising the tick by one brings a new evaluation without changing anything the strands or the
    // clump centres are made from.
    plug(GroomShape::brushTick).setInt(plug(GroomShape::brushTick).asInt() + 1);
    plug(GroomShape::outStrandCount).asInt();
    // The old frame is still held, so the new one cannot reuse its address and the pointers are
    // sure to differ.
    EXPECT_NE(shape->currentFrame(), frame);
    EXPECT_EQ(shape->clumpCentersVersion(), clumps);
    EXPECT_EQ(shape->strandsVersion(), strands);
}

// scalp -> scatter -> clump -> mesh (StrandMesh) -> output.
const char* const meshGraph =
    "{\"version\": 1, \"nodes\": [{\"name\": \"scalp\", \"type\": \"Scalp\"},"
    "{\"name\": \"scatter\", \"type\": \"Scatter\"}, {\"name\": \"clump\", \"type\": \"Clump\"},"
    "{\"name\": \"mesh\", \"type\": \"StrandMesh\"}, {\"name\": \"output\", \"type\": \"Output\"}],"
    "\"connections\": [{\"from\": \"scalp\", \"to\": \"scatter\", \"input\": \"scalp\"},"
    "{\"from\": \"scatter\", \"to\": \"clump\", \"input\": \"strands\"},"
    "{\"from\": \"clump\", \"to\": \"mesh\", \"input\": \"strands\"},"
    "{\"from\": \"mesh\", \"to\": \"output\", \"input\": \"strands\"}], \"output\": \"output\"}";

// Views nothing, then scatter, then clump on one graph. The clump centres' version should move
// only at the last step, where centres first appear.
TEST_F(ShapeViewport, ViewedNodesEntriesAndClumpCentres) {
    plug(GroomShape::graph).setString(meshGraph);
    plug(GroomShape::displayStrandMesh).setBool(true);
    plug(GroomShape::outStrandCount).asInt();
    const std::vector<StrandMeshSource> entries = shape->frameEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "mesh");
    EXPECT_EQ(shape->viewedNode(), "");
    EXPECT_FALSE(shape->viewsRoots());
    // The version while there are no centres, kept as the baseline for both viewed nodes below.
    const uint64_t noCentres = shape->clumpCentersVersion();

    plug(GroomShape::viewNode).setString("scatter");
    plug(GroomShape::outStrandCount).asInt();
    EXPECT_EQ(shape->viewedNode(), "scatter");
    EXPECT_TRUE(shape->viewsRoots());
    // Viewing scatter gives roots but no centres, so the baseline version holds although the frame
    // is new.
    EXPECT_EQ(shape->clumpCentersVersion(), noCentres);

    plug(GroomShape::viewNode).setString("clump");
    plug(GroomShape::outStrandCount).asInt();
    EXPECT_EQ(shape->viewedNode(), "clump");
    ASSERT_NE(shape->frameClumpCenters(), nullptr);
    const uint64_t centres = shape->clumpCentersVersion();
    EXPECT_NE(centres, noCentres);
    // Evaluated again with equal centres: the same object, the same version.
    plug(GroomShape::brushTick).setInt(plug(GroomShape::brushTick).asInt() + 1);
    plug(GroomShape::outStrandCount).asInt();
    EXPECT_EQ(shape->clumpCentersVersion(), centres);
}

// The key starts from a fixed seed, folds in the ids in order and ends with the radius. For 3 and
// 7 that is seed, 3, 7, radius, so swapping the ids gives another key.
TEST_F(ShapeViewport, GuideSelectionKeyFollowsTheSelectionAndRadius) {
    // The attribute holds the ids as text in a string array, which lets the test also store
    // entries that are not numbers.
    const auto select = [&](std::initializer_list<const char*> entries) {
        MStringArray ids;
        for (const char* id : entries) ids.append(MString(id));
        MFnStringArrayData data;
        plug(GroomShape::guideSelection).setMObject(data.create(ids));
    };
    const uint64_t none = shape->guideSelectionKey();
    select({"3", "7"});
    const uint64_t two = shape->guideSelectionKey();
    EXPECT_NE(two, none);
    // Zeros and unparsable entries do not count.
    select({"3", "0", "x", "7"});
    EXPECT_EQ(shape->guideSelectionKey(), two);
    select({"7", "3"});
    EXPECT_NE(shape->guideSelectionKey(), two);  // order matters
    // Puts the earlier selection back, so that the radius is the only difference from the key in
    // two.
    select({"3", "7"});
    plug(GroomShape::softSelectRadius).setFloat(plug(GroomShape::softSelectRadius).asFloat() + 1.0f);
    EXPECT_NE(shape->guideSelectionKey(), two);
}

// A null result has two meanings, told apart by the error: empty when there is no guide data,
// filled when the text does not parse.
TEST_F(ShapeViewport, StoredHierarchyParsesTheGuideDataOrSaysWhy) {
    // Starts non-empty to show that the error is cleared even when the call returns null.
    std::string error = "stale";
    EXPECT_EQ(shape->storedHierarchy(&error), nullptr);  // no guide data
    EXPECT_EQ(error, "");
    plug(GroomShape::guideData).setString("{not json");
    EXPECT_EQ(shape->storedHierarchy(&error), nullptr);
    // rfind from position 0 tests for a prefix, so the parser's own wording after it may change
    // freely.
    EXPECT_EQ(error.rfind("guideData: ", 0), 0u) << error;
    const std::string text = GuideHierarchy().toJson();
    plug(GroomShape::guideData).setString(text.c_str());
    const auto stored = shape->storedHierarchy(&error);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(error, "");
    // The same text again is not parsed again.
    EXPECT_EQ(shape->storedHierarchy(), stored);
}

// session() must finish a pending commit before it hands out the session, or a caller could work
// on a state the commit has yet to reach.
TEST_F(ShapeViewport, TheSessionSettlesAPendingCommitFirst) {
    // Evaluates first, because holdCommit copies the last committed request into the pending one.
    plug(GroomShape::outStrandCount).asInt();
    PreviewTestAccess::holdCommit(*shape, 1);
    shape->session();
    EXPECT_FALSE(PreviewTestAccess::commitPending(*shape));
    EXPECT_EQ(PreviewTestAccess::settledBy(*shape), "session");
}

}  // namespace
}  // namespace quorvane::maya::testing
