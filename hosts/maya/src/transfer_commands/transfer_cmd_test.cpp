#include "transfer_fixture.h"

#include <quorvane/foundation/hex_key.h>

namespace quorvane::maya::testing {
namespace {

// Puts the prefix shared by the command's errors and warnings before the message, so the result
// can be compared with either.
std::string refusal(const std::string& message) { return std::string("quorvaneTransfer: ") + message; }

class MoveTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        groom = createGroomOn("groom1", grid());
        // The grid is 2 wide, so this one spans x from 2 to 4 and touches the old scalp, which
        // spans 0 to 2, only along the edge x = 2.
        moved = createMesh("moved", grid(2.0f));
        // A node that exists but holds no mesh, for the refusal that differs from the one for a
        // missing name.
        mayastandin::createCamera("cam");
        mayastandin::clearLogs();
    }
    // Two maps moved with the scalp, then undone: the node's maps before
    // and the names the two projected images take.
    struct MovedMaps {
        // mapsBefore is the node's scalpMaps text, density and length are file paths, and
        // lengthBytes is the content the first move wrote, against which a redo is compared.
        std::string mapsBefore, density, length, lengthBytes;
    };
    MovedMaps moveTwoMapsAndUndo() {
        const std::string image = (folder / "maps/density.png").generic_string();
        writeGrayPng(image);
        // Both maps share one source image, yet each gets its own output file because outputs are
        // named after the map.
        storeTextureMaps(groom.shape, {{"density", image}, {"length", image}});
        // Filled before the command runs: the text has to be the old one, and the two paths are
        // worked out from the groom's masks folder and the map names.
        MovedMaps maps{text(groom.shape, "scalpMaps"), masksOf("groom1Shape") + "/density.png",
                       masksOf("groom1Shape") + "/length.png", ""};
        answerOf("quorvaneTransfer -maps -scalp moved groom1");
        // Has to be read before the undo, which deletes the projected images. The check for empty
        // bytes keeps later comparisons from passing on two unreadable files.
        maps.lengthBytes = readFileBytes(maps.length);
        EXPECT_FALSE(maps.lengthBytes.empty());
        EXPECT_TRUE(mayastandin::undo());
        return maps;
    }
    mayastandin::GroomNodes groom;
    MObject moved;
};

TEST_F(MoveTest, RefusesBadScalpsBeforeChangingAnything) {
    // The groom's current scalp is refused by the name of its shape and of its transform alike,
    // and each message repeats the name as it was typed.
    const struct {
        const char* command;
        const char* message;
    } cases[] = {
        {"quorvaneTransfer groom1", "give the new scalp with -scalp"},
        {"quorvaneTransfer -scalp nowhere groom1", "nowhere does not exist"},
        {"quorvaneTransfer -scalp cam groom1", "cam is not a mesh"},
        {"quorvaneTransfer -scalp time1 groom1", "time1 is not a mesh"},
        {"quorvaneTransfer -scalp groom1ScalpShape groom1", "the groom is already on groom1ScalpShape"},
        {"quorvaneTransfer -scalp groom1Scalp groom1", "the groom is already on groom1Scalp"},
        {"quorvaneTransfer -scalp moved -method sideways groom1",
         "transfer method 'sideways': closest, bounds, markersAlign, markersWarp or uv"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(c.command), refusal(c.message)) << c.command;
    EXPECT_EQ(sourceOf(groom.shape, "inMesh"), "groom1ScalpShape.worldMesh[0]");
    // A refused command leaves no undo step, and the depth of 0 also shows that the fixture's
    // setup adds none.
    EXPECT_EQ(mayastandin::undoDepth(), 0u);
}

TEST_F(MoveTest, MovesGuidesAndUndoesAsOneStep) {
    // Guides stand on the first 5 of the grid's 25 vertices, so the command's answer, the number
    // of guides moved, has to be 5.
    storeGuides(groom.shape, "groom1ScalpShape", 5);
    const std::string guidesBefore = text(groom.shape, "guideData");
    const std::string topologyBefore = text(groom.shape, "scalpTopology");

    EXPECT_EQ(answerOf("quorvaneTransfer -fitBounds -scalp moved groom1"), "5");
    EXPECT_EQ(sourceOf(groom.shape, "inMesh"), "movedShape.worldMesh[0]");
    // The node has to carry the fingerprint of the new mesh after a move, computed here from the
    // mesh itself.
    EXPECT_EQ(text(groom.shape, "scalpTopology"), hexKey(scalpFromMeshName("movedShape")->topologyFingerprint()));
    const std::string guidesAfter = text(groom.shape, "guideData");
    // Together with the count below this shows that the guides were rewritten and that none was
    // lost on the way.
    EXPECT_NE(guidesAfter, guidesBefore);
    const GuideHierarchy hierarchy = GuideHierarchy::fromJson(guidesAfter);
    ASSERT_EQ(hierarchy.guides.size(), 5u);

    // One undo has to bring back the connection, the guides and the fingerprint together; a move
    // recorded as several steps would fail one of the next three checks.
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(sourceOf(groom.shape, "inMesh"), "groom1ScalpShape.worldMesh[0]");
    EXPECT_EQ(text(groom.shape, "guideData"), guidesBefore);
    EXPECT_EQ(text(groom.shape, "scalpTopology"), topologyBefore);
    ASSERT_TRUE(mayastandin::redo());
    // The redo is compared as text, so it has to reproduce the first result exactly and not just
    // an equivalent hierarchy.
    EXPECT_EQ(text(groom.shape, "guideData"), guidesAfter);
    EXPECT_EQ(sourceOf(groom.shape, "inMesh"), "movedShape.worldMesh[0]");
}

TEST_F(MoveTest, GroomWithoutGuidesMovesAndAnswersZero) {
    // Having no guides is not an error: the scalp is still reconnected, and guideData stays empty
    // instead of receiving the text of an empty hierarchy.
    EXPECT_EQ(answerOf("quorvaneTransfer -scalp moved groom1"), "0");
    EXPECT_EQ(sourceOf(groom.shape, "inMesh"), "movedShape.worldMesh[0]");
    EXPECT_TRUE(text(groom.shape, "guideData").empty());
}

TEST_F(MoveTest, RootsWithoutMatchingUvsAreCountedInAWarning) {
    storeGuides(groom.shape, "groom1ScalpShape", 3);
    MeshLayout shifted = grid(2.0f);
    // A coordinate of 0 becomes 2 and one of 1 becomes 2.25, which takes the new UVs clear of the
    // old ones, so each of the 3 roots falls back to the closest point.
    for (size_t i = 0; i < shifted.uvs.size(); ++i) shifted.uvs[i] = shifted.uvs[i] * 0.25f + 2.0f;
    createMesh("elsewhere", shifted);
    EXPECT_EQ(answerOf("quorvaneTransfer -method uv -scalp elsewhere groom1"), "3");
    const auto shown = warnings();
    // The roots are summed up in one warning, not reported one by one; the assertion also guards
    // the index below.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], refusal("3 roots found no matching UV on the new scalp and went to the closest point"));
}

TEST_F(MoveTest, SnapMarkersChangesNothing) {
    const std::string topology = text(groom.shape, "scalpTopology");
    // The flag turns the call into a query: although -scalp names a new mesh nothing is moved, and
    // with no markers given or stored the answer is empty.
    EXPECT_EQ(answerOf("quorvaneTransfer -snapMarkers -scalp moved groom1"), "");
    EXPECT_EQ(sourceOf(groom.shape, "inMesh"), "groom1ScalpShape.worldMesh[0]");
    EXPECT_EQ(text(groom.shape, "scalpTopology"), topology);
    EXPECT_EQ(mayastandin::undoDepth(), 0u);
}

TEST_F(MoveTest, ConnectedGuideCurvesWarnAndStay) {
    const std::vector<MPoint> cvs{{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}};
    mayastandin::createCurve("guideA", cvs);
    // The guide now comes from a live curve through a connection, which the move reports but does
    // not break, as the check of the plug's source at the end shows.
    ASSERT_TRUE(mayastandin::connect("guideAShape.worldSpace[0]", "groom1Shape.guideCurves[0]"));
    answerOf("quorvaneTransfer -scalp moved groom1");
    EXPECT_EQ(warnings(), std::vector<std::string>{refusal(
                              "guideCurves are connected and stay where they are; re-create them for the new scalp")});
    EXPECT_EQ(std::string(mayastandin::plugNamed("groom1Shape.guideCurves[0]").source().name().asChar()),
              "guideAShape.worldSpace[0]");
}

TEST_F(MoveTest, MapsMoveWritesImagesThatUndoDeletesAndRedoRewrites) {
    const std::string image = (folder / "maps/density.png").generic_string();
    writeGrayPng(image);
    storeTextureMaps(groom.shape, {{"density", image}});
    const std::string mapsBefore = text(groom.shape, "scalpMaps");

    answerOf("quorvaneTransfer -maps -scalp moved groom1");
    const std::string written = masksOf("groom1Shape") + "/density.png";
    ASSERT_TRUE(fs::exists(fs::u8path(written)));
    // Kept before the undo deletes the file, so that the redo can be held to the same bytes.
    const std::string bytes = readFileBytes(written);
    const ScalpMaps after = parseScalpMaps(text(groom.shape, "scalpMaps"));
    // The stored path is resolved against the node first, so the comparison does not depend on the
    // form in which the node keeps it.
    EXPECT_EQ(resolveNodePath(groom.shape, after.maps.at("density").texture), written);

    ASSERT_TRUE(mayastandin::undo());
    EXPECT_FALSE(fs::exists(fs::u8path(written)));
    EXPECT_EQ(text(groom.shape, "scalpMaps"), mapsBefore);
    EXPECT_EQ(sourceOf(groom.shape, "inMesh"), "groom1ScalpShape.worldMesh[0]");
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_EQ(readFileBytes(written), bytes);
}

// A redo that cannot write one of the projected maps warns naming it and
// goes on: the other map is written and the node moves to the new scalp;
// the undo leaves what stands at the unwritten name.
TEST_F(MoveTest, ARedoThatCannotWriteAMapWarnsAndGoesOn) {
    const auto [mapsBefore, density, length, bytes] = moveTwoMapsAndUndo();
    // A folder standing at the file's path makes the write of that one map fail and leaves the
    // other map's path free.
    fs::create_directories(fs::u8path(density));
    // Drops what the first move and its undo logged, so that the count of warnings below belongs
    // to the redo alone.
    mayastandin::clearLogs();

    ASSERT_TRUE(mayastandin::redo());
    EXPECT_EQ(readFileBytes(length), bytes);
    EXPECT_TRUE(fs::is_directory(fs::u8path(density)));
    EXPECT_NE(text(groom.shape, "scalpMaps"), mapsBefore);
    EXPECT_EQ(sourceOf(groom.shape, "inMesh"), "movedShape.worldMesh[0]");
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_NE(warnings()[0].find("quorvaneTransfer: can't write " + density), std::string::npos) << warnings()[0];

    ASSERT_TRUE(mayastandin::undo());
    EXPECT_TRUE(fs::is_directory(fs::u8path(density)));
    // The undo removes the image the redo did write, even though its companion failed.
    EXPECT_FALSE(fs::exists(fs::u8path(length)));
    EXPECT_EQ(text(groom.shape, "scalpMaps"), mapsBefore);
    // With the empty folder gone the next redo writes both maps: a failed write is tried afresh
    // each time and does not drop the map from the step.
    fs::remove(fs::u8path(density));
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_EQ(readFileBytes(length), bytes);
    EXPECT_TRUE(fs::is_regular_file(fs::u8path(density)));
}

// What the user put at the maps' names since the undo is theirs: the redo
// warns naming it, keeps it and goes on, and the undo after it leaves it.
TEST_F(MoveTest, WhatTheUserPutAtTheNamesIsKeptAndTheRedoGoesOn) {
    const auto [mapsBefore, density, length, bytes] = moveTwoMapsAndUndo();
    // The two names are blocked in different ways, density by a folder and length by a file with
    // foreign content, and each gets its own warning.
    fs::create_directories(fs::u8path(density));
    ASSERT_TRUE(writeFileBytes(length, "the user's own", "test"));
    mayastandin::clearLogs();

    ASSERT_TRUE(mayastandin::redo());
    // Warnings follow the order density, length, so index 1 below is the one about the user's
    // file.
    ASSERT_EQ(warnings().size(), 2u);
    EXPECT_NE(warnings()[1].find("can't write " + length + ": something else is there now"), std::string::npos)
        << warnings()[1];
    EXPECT_EQ(readFileBytes(length), "the user's own");
    EXPECT_EQ(sourceOf(groom.shape, "inMesh"), "movedShape.worldMesh[0]");
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_TRUE(fs::is_directory(fs::u8path(density)));
    EXPECT_EQ(readFileBytes(length), "the user's own");
    EXPECT_EQ(text(groom.shape, "scalpMaps"), mapsBefore);
    EXPECT_EQ(sourceOf(groom.shape, "inMesh"), "groom1ScalpShape.worldMesh[0]");

    // Once both obstacles are gone the same undo step can still write both images, with the
    // original bytes.
    fs::remove(fs::u8path(density));
    fs::remove(fs::u8path(length));
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_TRUE(fs::is_regular_file(fs::u8path(density)));
    EXPECT_EQ(readFileBytes(length), bytes);
}

// Maps from another groom: groom2 holds the maps, groom1 receives them.
class MapsFromTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        target = createGroomOn("groom1", grid());
        // The same grid lifted by 1, so the closest point for any place on one scalp lies straight
        // above or below it on the other.
        source = createGroomOn("groom2", grid(0.0f, 1.0f));
        image = (folder / "maps/density.png").generic_string();
        writeGrayPng(image);
        mayastandin::clearLogs();
    }
    mayastandin::GroomNodes target, source;
    std::string image;
};

TEST_F(MapsFromTest, MarkerMethodsAreRefused) {
    // The source has a usable map, so the refusal below can only come from the method.
    storeTextureMaps(source.shape, {{"density", image}});
    EXPECT_EQ(failureOf("quorvaneTransfer -mapsFrom groom2 -method markersAlign groom1"),
              refusal("maps from another groom are projected by closest, bounds or uv"));
    EXPECT_EQ(failureOf("quorvaneTransfer -mapsFrom nobody groom1"), refusal("nobody does not exist"));
    // groom1Scalp exists, which separates this message from the one for an unknown name.
    EXPECT_EQ(failureOf("quorvaneTransfer -mapsFrom groom1Scalp groom1"), refusal("groom1Scalp is not a groom"));
}

TEST_F(MapsFromTest, ProjectsNamedMapsAndWarnsOfMissingOnes) {
    storeTextureMaps(source.shape, {{"density", image}, {"length", image}});
    const std::string masks = masksOf("groom1Shape");
    writeGrayPng(masks + "/density.png");  // taken: the projection goes beside it

    // The name asked for twice is projected and answered once, and the unknown name costs a
    // warning without stopping the rest.
    EXPECT_EQ(answerOf("quorvaneTransfer -mapsFrom groom2 -mapName density -mapName nope -mapName density groom1"),
              "density");
    EXPECT_EQ(warnings(), std::vector<std::string>{refusal("groom2 has no scalp map named nope")});
    const ScalpMaps own = parseScalpMaps(text(target.shape, "scalpMaps"));
    // groom2 also holds length, but only maps named with -mapName are taken.
    ASSERT_EQ(own.maps.size(), 1u);
    EXPECT_EQ(resolveNodePath(target.shape, own.maps.at("density").texture), masks + "/density_2.png");
    EXPECT_TRUE(fs::exists(fs::u8path(masks + "/density_2.png")));
    // The source keeps its own maps.
    EXPECT_EQ(parseScalpMaps(text(source.shape, "scalpMaps")).maps.at("density").texture, image);

    // Undo deletes just the image this command wrote; the density.png that stood there before
    // survives.
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_TRUE(text(target.shape, "scalpMaps").empty());
    EXPECT_FALSE(fs::exists(fs::u8path(masks + "/density_2.png")));
    EXPECT_TRUE(fs::exists(fs::u8path(masks + "/density.png")));
}

TEST_F(MapsFromTest, MissingImagesAndUnsafeNamesAreSkipped) {
    const std::string gone = (folder / "maps/gone.png").generic_string();
    // One usable map, one whose image does not exist, and one whose name would climb out of the
    // masks folder if it were used as a file name.
    storeTextureMaps(source.shape, {{"density", image}, {"clumps", gone}, {"../../x", image}});

    // Without -mapName all maps of the source are candidates, and the answer lists those that were
    // projected. The expected warnings stand in name order, '.' before 'c'.
    EXPECT_EQ(answerOf("quorvaneTransfer -mapsFrom groom2 groom1"), "density");
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{
                  refusal("map ../../x was not projected: map names are letters, digits and _ (not starting with a "
                          "digit)"),
                  refusal("map clumps was not projected: its image is missing (" + gone + ")")}));
    EXPECT_FALSE(fs::exists(folder / "x.png"));
    EXPECT_FALSE(fs::exists(fs::u8path(paintedMapsFolder("masks") + "/x.png")));
}

TEST_F(MapsFromTest, VertexMapsProjectByUvAndAMapWithoutFileIsNamed) {
    ScalpMaps catalogue;
    // A 4 x 4 grid has 5 x 5 = 25 vertices, so this is one value per vertex. With all of them 0.5,
    // interpolation by UV has to give 0.5 everywhere on the target, whose grid has 25 vertices
    // too.
    catalogue.maps["length"] = ScalpMap{"vertices", std::vector<float>(25, 0.5f), "", 1};
    // A texture map with an empty path is skipped like one whose file is missing, but the message
    // says "no file" where the path would stand.
    catalogue.maps["clumps"] = ScalpMap{"texture", {}, "", 1};
    setText(source.shape, "scalpMaps", catalogue.toJson());

    EXPECT_EQ(answerOf("quorvaneTransfer -mapsFrom groom2 -method uv groom1"), "length");
    EXPECT_EQ(warnings(),
              std::vector<std::string>{refusal("map clumps was not projected: its image is missing (no file)")});
    const ScalpMaps own = parseScalpMaps(text(target.shape, "scalpMaps"));
    ASSERT_EQ(own.maps.size(), 1u);
    EXPECT_EQ(own.maps.at("length").values, std::vector<float>(25, 0.5f));
}

}  // namespace
}  // namespace quorvane::maya::testing
