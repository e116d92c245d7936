#include "scalp_maps_fixture.h"

#include <quorvane/image/texture.h>

#include <sys/stat.h>

namespace quorvane::maya::testing {
namespace {

using MapEdits = ScalpMapsTest;

TEST_F(MapEdits, MapNamesFollowTheRule) {
    const std::string rule = refusal("map names are letters, digits and _ (not starting with a digit)");
    EXPECT_EQ(failureOf("quorvaneScalpMaps -make 2dense -kind vertices groom1"), rule);
    EXPECT_EQ(failureOf("quorvaneScalpMaps -make \"\" -kind vertices groom1"), rule);
    answerOf("quorvaneScalpMaps -make dense_2 -kind vertices groom1");
    EXPECT_EQ(failureOf("quorvaneScalpMaps -make dense_2 -kind vertices groom1"),
              refusal("the groom already has a map named dense_2"));
    EXPECT_EQ(failureOf("quorvaneScalpMaps -make x -kind fur groom1"),
              refusal("-kind takes guides, vertices or texture"));
    EXPECT_EQ(failureOf("quorvaneScalpMaps -make x -color groom1"),
              refusal("a guide layer is gray: make a color map on the scalp's vertices or as a texture"));
    EXPECT_EQ(failureOf("quorvaneScalpMaps -make x -kind texture groom1"),
              refusal("a texture map needs -texture <file>"));
}

TEST_F(MapEdits, VertexMapsAreFilledAtEveryCageVertex) {
    answerOf("quorvaneScalpMaps -make clumps -kind vertices -value 0.25 groom1");
    answerOf("quorvaneScalpMaps -make tint -kind vertices -color -fillColor 1 0 0 1 groom1");
    const ScalpMaps stored = maps();
    EXPECT_EQ(stored.maps.at("clumps").values, std::vector<float>(cageVertices(), 0.25f));
    EXPECT_EQ(stored.maps.at("clumps").channels, 1);
    const ScalpMap& tint = stored.maps.at("tint");
    ASSERT_EQ(tint.values.size(), 4 * cageVertices());
    EXPECT_EQ(tint.channels, 4);
    for (size_t i = 0; i < tint.values.size(); ++i) EXPECT_EQ(tint.values[i], i % 4 == 1 || i % 4 == 2 ? 0 : 1);
}

TEST_F(MapEdits, NewTexturesNeverOverwriteAFile) {
    writeFile(resolved("maps/m.png"), "taken");
    answerOf("quorvaneScalpMaps -make m -kind texture -texture maps/m.png -res 8 groom1");
    EXPECT_EQ(readFileBytes(resolved("maps/m.png")), "taken");
    const std::string chosen = maps().maps.at("m").texture;
    EXPECT_EQ(resolved(chosen), resolved("maps/m_2.png"));
    EXPECT_EQ(loadTexture(resolved(chosen))->width(), 8);

    const std::string before = text("scalpMaps");
    const std::string message = failureOf("quorvaneScalpMaps -make t -kind texture -texture maps/m.tif groom1");
    EXPECT_EQ(message, refusal(resolved("maps/m.tif") +
                               " is not a PNG, and a texture map is written as PNG: link the map to its image again "
                               "(quorvane.set_map_texture paints a PNG copy)"));
    EXPECT_EQ(text("scalpMaps"), before);
}

TEST_F(MapEdits, ANewTextureTakesNoNameAPipeOrAFolderHolds) {
    fs::create_directories(fs::u8path(resolved("maps")));
    ASSERT_EQ(::mkfifo(resolved("maps/p.png").c_str(), 0600), 0);
    fs::create_directories(fs::u8path(resolved("maps/d.png")));
    for (const char* name : {"p", "d"}) {
        const std::string given = std::string("maps/") + name + ".png";
        answerOf(std::string("quorvaneScalpMaps -make ") + name + " -kind texture -texture " + given +
                 " -res 8 groom1");
        const std::string chosen = resolved(maps().maps.at(name).texture);
        EXPECT_EQ(chosen, resolved(std::string("maps/") + name + "_2.png")) << name;
        EXPECT_EQ(loadTexture(chosen)->width(), 8) << name;
    }
    EXPECT_TRUE(fs::is_fifo(fs::u8path(resolved("maps/p.png"))));
    EXPECT_TRUE(fs::is_directory(fs::u8path(resolved("maps/d.png"))));
}

TEST_F(MapEdits, RemoveDeletesAnOwnImageWithUndo) {
    answerOf("quorvaneScalpMaps -make m -kind texture -texture maps/m.png -res 8 groom1");
    const std::string image = resolved("maps/m.png");
    const std::string bytes = readFileBytes(image);
    ASSERT_FALSE(bytes.empty());
    answerOf("quorvaneScalpMaps -remove m -deleteFile groom1");
    EXPECT_FALSE(fs::exists(image));
    EXPECT_EQ(maps().maps.count("m"), 0u);
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(readFileBytes(image), bytes);
    EXPECT_EQ(maps().maps.count("m"), 1u);
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_FALSE(fs::exists(image));
}

TEST_F(MapEdits, RemoveKeepsAnImageAnotherMapNames) {
    answerOf("quorvaneScalpMaps -make m -kind texture -texture maps/m.png -res 8 groom1");
    ScalpMaps both = maps();
    both.maps["twin"] = both.maps.at("m");
    setText(groom.shape, "scalpMaps", both.toJson());
    answerOf("quorvaneScalpMaps -remove m -deleteFile groom1");
    EXPECT_TRUE(fs::exists(resolved("maps/m.png")));
}

TEST_F(MapEdits, GuideLayersRenameAndRemove) {
    storeGuides(3);
    answerOf("quorvaneScalpMaps -make density -value 0.5 groom1");
    answerOf("quorvaneScalpMaps -rename density thick groom1");
    EXPECT_EQ(answerOf("quorvaneScalpMaps -list groom1"), "thick|guides||1");
    EXPECT_EQ(failureOf("quorvaneScalpMaps -rename thick thick groom1"),
              refusal("the groom already has a map named thick"));
    answerOf("quorvaneScalpMaps -remove thick groom1");
    EXPECT_EQ(answerOf("quorvaneScalpMaps -list groom1"), "");
}

TEST_F(MapEdits, RenameMovesTheImageUnlessAFileIsInTheWay) {
    answerOf("quorvaneScalpMaps -make m -kind texture -texture maps/m.png -res 8 groom1");
    writeFile(resolved("maps/busy.png"), "busy");
    EXPECT_EQ(failureOf("quorvaneScalpMaps -rename m n -texture maps/busy.png groom1"),
              refusal("a file is in the way: " + resolved("maps/busy.png")));
    EXPECT_EQ(maps().maps.count("m"), 1u);
    // Nor is a pipe at the name, which is no image: it is the user's.
    ASSERT_EQ(::mkfifo(resolved("maps/pipe.png").c_str(), 0600), 0);
    EXPECT_EQ(failureOf("quorvaneScalpMaps -rename m n -texture maps/pipe.png groom1"),
              refusal("could not rename " + resolved("maps/m.png") + ": File exists"));
    EXPECT_TRUE(fs::is_fifo(fs::u8path(resolved("maps/pipe.png"))));
    EXPECT_EQ(maps().maps.count("m"), 1u);

    answerOf("quorvaneScalpMaps -rename m n -texture maps/n.png groom1");
    EXPECT_FALSE(fs::exists(resolved("maps/m.png")));
    EXPECT_TRUE(fs::exists(resolved("maps/n.png")));
    EXPECT_EQ(maps().maps.at("n").texture, "maps/n.png");
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_TRUE(fs::exists(resolved("maps/m.png")));
    EXPECT_FALSE(fs::exists(resolved("maps/n.png")));
    EXPECT_EQ(maps().maps.count("m"), 1u);
}

// An undo that would move the image back onto a name the user has used
// since leaves their file there and the image where it is, and says so.
TEST_F(MapEdits, AnUndoOfARenameNeverMovesTheImageOntoAFileMadeSince) {
    answerOf("quorvaneScalpMaps -make m -kind texture -texture maps/m.png -res 8 groom1");
    const std::string image = readFileBytes(resolved("maps/m.png"));
    answerOf("quorvaneScalpMaps -rename m n -texture maps/n.png groom1");
    writeFile(resolved("maps/m.png"), "the user's own");
    mayastandin::clearLogs();
    mayastandin::undo();
    EXPECT_EQ(readFileBytes(resolved("maps/m.png")), "the user's own");
    EXPECT_EQ(readFileBytes(resolved("maps/n.png")), image);
    const std::vector<std::string> warned = mayastandin::messagesOf("warning");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find("something else is there now"), std::string::npos) << warned[0];
}

// A redo of a rename whose new name the user has used since the undo, be
// the image moved or copied (a second groom sharing it), keeps their file
// and says so, and goes on: the map takes its new name, its image stays at
// the old one, and the undo after it takes nothing away.
TEST_F(MapEdits, ARedoOfARenameKeepsAFileMadeSinceTheUndoAndGoesOn) {
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "copied" : "moved");
        if (shared) {  // a fresh scene and folder
            TearDown();
            SetUp();
        }
        answerOf("quorvaneScalpMaps -make m -kind texture -texture maps/m.png -res 8 groom1");
        if (shared) {
            const mayastandin::GroomNodes other = createGroomOn("groom2", gridMesh(2, 2, 1.0f));
            setText(other.shape, "scalpMaps", text("scalpMaps"));
        }
        const std::string image = readFileBytes(resolved("maps/m.png"));
        answerOf("quorvaneScalpMaps -rename m n -texture maps/n.png groom1");
        ASSERT_TRUE(mayastandin::undo());
        writeFile(resolved("maps/n.png"), "the user's own");
        mayastandin::clearLogs();
        ASSERT_TRUE(mayastandin::redo());
        EXPECT_EQ(readFileBytes(resolved("maps/n.png")), "the user's own");
        EXPECT_EQ(readFileBytes(resolved("maps/m.png")), image);
        EXPECT_EQ(maps().maps.count("n"), 1u);
        const std::vector<std::string> warned = mayastandin::messagesOf("warning");
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_NE(warned[0].find(resolved("maps/n.png") + ": something else is there now"), std::string::npos)
            << warned[0];
        ASSERT_TRUE(mayastandin::undo());
        EXPECT_EQ(maps().maps.count("m"), 1u);
        EXPECT_EQ(readFileBytes(resolved("maps/n.png")), "the user's own");
        EXPECT_EQ(readFileBytes(resolved("maps/m.png")), image);
        // Once the name is free again, the redo moves the image there.
        fs::remove(fs::u8path(resolved("maps/n.png")));
        ASSERT_TRUE(mayastandin::redo());
        EXPECT_EQ(readFileBytes(resolved("maps/n.png")), image);
        EXPECT_EQ(fs::exists(fs::u8path(resolved("maps/m.png"))), shared);
        EXPECT_EQ(maps().maps.count("n"), 1u);
    }
}

TEST_F(MapEdits, RenameCopiesAnImageASecondGroomShares) {
    answerOf("quorvaneScalpMaps -make m -kind texture -texture maps/m.png -res 8 groom1");
    const mayastandin::GroomNodes other = createGroomOn("groom2", gridMesh(2, 2, 1.0f));
    setText(other.shape, "scalpMaps", text("scalpMaps"));
    answerOf("quorvaneScalpMaps -rename m n -texture maps/n.png groom1");
    EXPECT_TRUE(fs::exists(resolved("maps/m.png")));
    EXPECT_TRUE(fs::exists(resolved("maps/n.png")));
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_TRUE(fs::exists(resolved("maps/m.png")));
    EXPECT_FALSE(fs::exists(resolved("maps/n.png")));
}

}  // namespace
}  // namespace quorvane::maya::testing
