/*
 * Tests how quorvaneTransfer treats marker pairs and named parts when a groom moves between two
 * grids. Pairs go in as JSON on the command line or from the node's transferMarkers text, and the
 * expected result comes from calling the library's snapping directly on the same two meshes.
 * Markers from the command line are stored snapped, while stored ones are read and left as they
 * are. Parts travel with the move and return with its undo.
 */
#include "transfer_fixture.h"

#include <quorvane/session/parts.h>
#include <quorvane/scalp/transfer_markers.h>

namespace quorvane::maya::testing {
namespace {

// Four pairs off both meshes: the old grid's corners and the same corners
// moved by (2, 0, 0).
std::vector<TransferMarker> cornerPairs() {
    std::vector<TransferMarker> pairs;
    // For example, the corner (2, 0, 2) is paired with (4, 0, 2) on the moved grid.
    for (const Vec3f p : {Vec3f{0, 0, 0}, Vec3f{2, 0, 0}, Vec3f{0, 0, 2}, Vec3f{2, 0, 2}}) {
        TransferMarker m;
        m.oldPoint = p;
        m.newPoint = Vec3f{p.x + 2.0f, p.y, p.z};
        pairs.push_back(m);
    }
    return pairs;
}

class MarkersTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        groom = createGroomOn("groom1", grid());
        createMesh("moved", grid(2.0f));
        mayastandin::clearLogs();
    }
    // The expected text, computed from the live meshes. It needs both of them in the scene, so it
    // is called only after setup.
    std::string snapped() const {
        return transferMarkersToJson(snapTransferMarkers(cornerPairs(), *scalpFromMeshName("groom1ScalpShape"),
                                                         *scalpFromMeshName("movedShape")));
    }
    // Makes JSON usable as one quoted command argument: quotes and backslashes get a backslash, so
    // {"a"} becomes "{\"a\"}".
    static std::string quoted(const std::string& text) {
        std::string out = "\"";
        for (const char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    }
    mayastandin::GroomNodes groom;
};

TEST_F(MarkersTest, SnapMarkersAnswersTheSnappedPairsOnly) {
    const std::string given = transferMarkersToJson(cornerPairs());
    EXPECT_EQ(answerOf("quorvaneTransfer -snapMarkers -markers " + quoted(given) + " -scalp moved groom1"), snapped());
    // The pairs are only answered: neither they nor the move reach the node, and no undo step is
    // left.
    EXPECT_TRUE(text(groom.shape, "transferMarkers").empty());
    EXPECT_EQ(sourceOf(groom.shape, "inMesh"), "groom1ScalpShape.worldMesh[0]");
    EXPECT_EQ(mayastandin::undoDepth(), 0u);
}

TEST_F(MarkersTest, GivenMarkersAreStoredAndStoredOnesAreOnlyRead) {
    const std::string given = transferMarkersToJson(cornerPairs());
    answerOf("quorvaneTransfer -method markersAlign -markers " + quoted(given) + " -scalp moved groom1");
    EXPECT_EQ(text(groom.shape, "transferMarkers"), snapped());
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_TRUE(text(groom.shape, "transferMarkers").empty());

    // Stored unsnapped on purpose of the last check: had the command written its snapped version
    // back, the text would differ from the given one.
    setText(groom.shape, "transferMarkers", given);
    answerOf("quorvaneTransfer -method markersWarp -scalp moved groom1");
    EXPECT_EQ(sourceOf(groom.shape, "inMesh"), "movedShape.worldMesh[0]");
    EXPECT_EQ(text(groom.shape, "transferMarkers"), given);
}

TEST_F(MarkersTest, MarkerMethodsWithoutPairsFailWithTheMappingsMessage) {
    mayastandin::clearLogs();
    // Run directly because the wording comes from the mapping; only the command's prefix at
    // position 0 is checked.
    EXPECT_FALSE(mayastandin::runCommand("quorvaneTransfer -method markersAlign -scalp moved groom1"));
    const auto errors = mayastandin::messagesOf("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("quorvaneTransfer: ", 0), 0u) << errors[0];
    EXPECT_EQ(sourceOf(groom.shape, "inMesh"), "groom1ScalpShape.worldMesh[0]");
}

TEST_F(MarkersTest, PartsMoveAndEmptyFlowStaysUntouched) {
    PartSet parts;
    parts.parts.push_back({"middle", {StrandRoot{0, 0.3f, 0.3f}, StrandRoot{9, 0.3f, 0.3f}}});
    setText(groom.shape, "partData", parts.toJson());
    const std::string before = text(groom.shape, "partData");
    answerOf("quorvaneTransfer -scalp moved groom1");
    const PartSet moved = PartSet::fromJson(text(groom.shape, "partData"));
    ASSERT_EQ(moved.parts.size(), 1u);
    EXPECT_EQ(moved.parts[0].points.size(), 2u);
    // A groom without flow data keeps the empty text, and the move gives no warning about it.
    EXPECT_TRUE(text(groom.shape, "flowData").empty());
    EXPECT_TRUE(warnings().empty());
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(text(groom.shape, "partData"), before);
}

TEST_F(MarkersTest, APartLeftWithOnePointIsDroppedWithAWarning) {
    PartSet parts;
    // Index 999 is far beyond anything a 4 x 4 grid holds, so only the first point can be carried
    // over, and one point is too few to keep the part.
    parts.parts.push_back({"broken", {StrandRoot{0, 0.3f, 0.3f}, StrandRoot{999, 0.3f, 0.3f}}});
    setText(groom.shape, "partData", parts.toJson());
    const std::string before = text(groom.shape, "partData");
    answerOf("quorvaneTransfer -scalp moved groom1");
    EXPECT_EQ(warnings(),
              std::vector<std::string>{"quorvaneTransfer: some parts fell apart on the new scalp and were dropped"});
    // Dropping the only part leaves an empty text, not the JSON of an empty set; the undo brings
    // the old text back.
    EXPECT_TRUE(text(groom.shape, "partData").empty());
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(text(groom.shape, "partData"), before);
}

}  // namespace
}  // namespace quorvane::maya::testing
