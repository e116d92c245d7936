/*
 * Runs quorvaneScalpMaps command lines against a fixture groom and checks what they leave behind:
 * the scalpMaps and guideData texts, the image files on disk, the tick and the undo state. A test
 * stores maps either with -make or by writing the catalogue straight into the node, runs a fill,
 * convert, channel change or relink through answerOf or failureOf, then reads the state back.
 * Refusals are compared word for word, often with a check that nothing moved. File actions are
 * followed through undo and redo, so the order of calls within a test matters. Two tests call the
 * file helpers directly.
 */
#include "scalp_maps_fixture.h"

#include "map_file_ops.h"
#include "common/map_files.h"

#include <quorvane/cardmaps/card_image.h>
#include <quorvane/paint/paint_png.h>
#include <quorvane/image/texture.h>

namespace quorvane::maya::testing {
namespace {

using MapFills = ScalpMapsTest;

// Starts from an empty catalogue and stores it over the old one, so a second call drops the first
// map; a test that needs two maps at once builds its own catalogue. Values lie vertex after
// vertex, with channels numbers for each, and the length is not checked here, which lets a test
// store a map that does not fit the cage.
void storeVertexMap(const MObject& shape, const std::string& name, std::vector<float> values, int32_t channels) {
    ScalpMaps catalogue;
    ScalpMap& map = catalogue.maps[name];
    map.kind = "vertices";
    map.values = std::move(values);
    map.channels = channels;
    setText(shape, "scalpMaps", catalogue.toJson());
}

// Vertex 0 starts apart from the rest to show both the sum and its limit: 0.7 + 0.5 = 1.2 is
// stored as 1.0, while 0.2 + 0.5 gives 0.7.
TEST_F(MapFills, AddFillCombinesWithTheOldValues) {
    std::vector<float> values(cageVertices(), 0.2f);
    values[0] = 0.7f;
    storeVertexMap(groom.shape, "m", values, 1);
    answerOf("quorvaneScalpMaps -fill m -value 0.5 -paintMode add groom1");
    const std::vector<float> filled = maps().maps.at("m").values;
    EXPECT_FLOAT_EQ(filled[0], 1.0f);
    EXPECT_FLOAT_EQ(filled[1], 0.7f);
    // clampMaximum lowers what lies above the value: the 1.0 left by the add becomes 0.3.
    answerOf("quorvaneScalpMaps -fill m -value 0.3 -paintMode clampMaximum groom1");
    EXPECT_FLOAT_EQ(maps().maps.at("m").values[0], 0.3f);
    EXPECT_EQ(failureOf("quorvaneScalpMaps -fill m groom1"), refusal("-fill needs -value or -fillColor"));
}

// NaN passes the clamp to [0, 1]: it would zero the whole map.
TEST_F(MapFills, NumbersThatAreNotFiniteAreRefused) {
    ScalpMaps catalogue;
    catalogue.maps["m"] = {"vertices", std::vector<float>(cageVertices(), 0.2f), "", 1};
    catalogue.maps["tint"] = {"vertices", std::vector<float>(cageVertices() * 4, 0.5f), "", 4};
    setText(groom.shape, "scalpMaps", catalogue.toJson());
    const std::string before = text("scalpMaps");
    // The colour case has its NaN in the second number, so testing the first component alone would
    // not pass.
    for (const auto& [command, message] :
         {std::pair{"-fill m -value nan", "-value is a finite number"},
          std::pair{"-fill m -value inf", "-value is a finite number"},
          std::pair{"-fill tint -fillColor 1 nan 0 1", "-fillColor is a finite number"}}) {
        EXPECT_EQ(failureOf(std::string("quorvaneScalpMaps ") + command + " groom1"), refusal(message)) << command;
        // The stored text is compared whole after each refusal, so a partly applied fill of either
        // map would show.
        EXPECT_EQ(text("scalpMaps"), before) << command;
    }
}

// Map names and texture paths are stored in scalpMaps' JSON: a text that is
// not UTF-8 is refused by its flag, in either argument, and nothing changes.
TEST_F(MapFills, TextsThatAreNotUtf8AreRefusedByTheirFlag) {
    ScalpMaps catalogue;
    catalogue.maps["m"] = {"vertices", std::vector<float>(cageVertices(), 0.2f), "", 1};
    setText(groom.shape, "scalpMaps", catalogue.toJson());
    const std::string before = text("scalpMaps");
    for (const auto& [command, flag] :
         {std::pair{"-make \"caf\xe9\"", "-make"}, std::pair{"-make n -kind \"\xff\"", "-kind"},
          std::pair{"-make n -kind texture -texture \"/maps/caf\xe9.png\"", "-texture"},
          std::pair{"-rename m \"caf\xe9\"", "-rename"}, std::pair{"-rename \"caf\xe9\" n", "-rename"},
          std::pair{"-fill \"caf\xe9\" -value 1", "-fill"}, std::pair{"-remove \"\xff\"", "-remove"},
          std::pair{"-convert m -kind \"\xff\"", "-kind"}, std::pair{"-relink \"/maps/caf\xe9.png\"", "-relink"},
          std::pair{"-kindOf \"\xff\"", "-kindOf"}}) {
        // The refusal names the long flag, and for -rename the same flag whichever of its two
        // arguments holds the bad bytes.
        EXPECT_EQ(failureOf(std::string("quorvaneScalpMaps ") + command + " groom1"),
                  refusal(std::string(flag) + " is UTF-8 text"))
            << command;
        EXPECT_EQ(text("scalpMaps"), before) << command;
    }
}

// The four channels start at different values, so a write to a channel outside the mask shows up
// in the numbers.
TEST_F(MapFills, ColourFillsKeepOrChangeOnlyTheMaskedChannels) {
    std::vector<float> values;
    for (size_t i = 0; i < cageVertices(); ++i) values.insert(values.end(), {0.1f, 0.2f, 0.3f, 0.8f});
    storeVertexMap(groom.shape, "tint", values, 4);
    // The mask is alpha alone: vertex 0 goes from 0.1 0.2 0.3 0.8 to 0.1 0.2 0.3 0.5, and the 1 0
    // 0 of the fill colour is not used.
    answerOf("quorvaneScalpMaps -fill tint -fillColor 1 0 0 0.5 -fillChannels a groom1");
    std::vector<float> filled = maps().maps.at("tint").values;
    EXPECT_FLOAT_EQ(filled[0], 0.1f);
    EXPECT_FLOAT_EQ(filled[2], 0.3f);
    EXPECT_FLOAT_EQ(filled[3], 0.5f);
    // readOptions pairs a plain -value with alpha 1, so an alpha still at 0.5 proves that this
    // fill left the channel alone rather than writing the same number by chance.
    answerOf("quorvaneScalpMaps -fill tint -value 0.5 groom1");
    filled = maps().maps.at("tint").values;
    EXPECT_FLOAT_EQ(filled[0], 0.5f);
    EXPECT_FLOAT_EQ(filled[3], 0.5f);  // alpha kept
}

TEST_F(MapFills, AVertexMapThatNoLongerFitsIsReset) {
    // Two values do not match the cage's vertex count, as after a change of the scalp mesh. The
    // fill must give a map of the right length instead of indexing the old one.
    storeVertexMap(groom.shape, "m", {0.3f, 0.3f}, 1);
    answerOf("quorvaneScalpMaps -fill m -value 1 groom1");
    EXPECT_EQ(maps().maps.at("m").values, std::vector<float>(cageVertices(), 1.0f));
}

// A guide layer has no catalogue entry: its values sit on the guides in guideData, one number per
// guide, which is why colour fills and four channels are refused.
TEST_F(MapFills, GuideLayersAreGray) {
    storeGuides(3);
    // No -kind is given, so run falls back to guides.
    answerOf("quorvaneScalpMaps -make density -value 0.25 groom1");
    EXPECT_EQ(failureOf("quorvaneScalpMaps -fill density -fillColor 1 0 0 1 groom1"),
              refusal("-fillColor fills a color map; density is gray (-value fills it)"));
    // Add works on guide attributes as it does on vertex values: 0.25 + 0.5 = 0.75 on each guide.
    answerOf("quorvaneScalpMaps -fill density -value 0.5 -paintMode add groom1");
    const GuideHierarchy hierarchy = GuideHierarchy::fromJson(text("guideData"));
    for (const HierarchyGuide& guide : hierarchy.guides) EXPECT_FLOAT_EQ(guide.attributes.at("density"), 0.75f);
    EXPECT_EQ(failureOf("quorvaneScalpMaps -setChannels density 4 groom1"),
              refusal("a guide layer is gray: convert density to vertices or a texture first"));
    EXPECT_EQ(failureOf("quorvaneScalpMaps -convert density -kind texture groom1"),
              refusal("a texture map needs -texture <file>"));
}

// With one groom using the image, the fill changes the file's bytes and leaves the catalogue text
// as it was. The tick is then the one attribute that moves, and undo has to restore both the file
// and the tick.
TEST_F(MapFills, AnUnsharedTextureIsRewrittenInPlace) {
    answerOf("quorvaneScalpMaps -make m -kind texture -texture maps/m.png -res 8 groom1");
    const std::string image = resolved("maps/m.png");
    const std::string before = readFileBytes(image);
    const std::string catalogue = text("scalpMaps");
    // Taken after -make, so the difference below counts the fill alone.
    const int ticks = tick();
    answerOf("quorvaneScalpMaps -fill m -value 1 groom1");
    EXPECT_NE(readFileBytes(image), before);
    EXPECT_EQ(text("scalpMaps"), catalogue);
    // commit raises brushTick by 1 when neither the catalogue nor the hierarchy changed.
    EXPECT_EQ(tick(), ticks + 1);
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(readFileBytes(image), before);
    EXPECT_EQ(tick(), ticks);
}

// Painting in place would change the second groom's look as well, so the filled groom gets a file
// of its own and the shared one keeps its bytes.
TEST_F(MapFills, FillingASharedTextureCopiesItFirst) {
    answerOf("quorvaneScalpMaps -make m -kind texture -texture maps/m.png -res 8 groom1");
    const std::string image = resolved("maps/m.png");
    const std::string bytes = readFileBytes(image);
    const mayastandin::GroomNodes other = createGroomOn("groom2", gridMesh(2, 2, 1.0f));
    // Giving groom2 the same catalogue text is what makes the image shared.
    setText(other.shape, "scalpMaps", text("scalpMaps"));
    answerOf("quorvaneScalpMaps -fill m -value 1 groom1");
    EXPECT_EQ(readFileBytes(image), bytes);
    // The map entry now names the copy, which lies in a folder named after the groom.
    const std::string copy = resolved(maps().maps.at("m").texture);
    EXPECT_FALSE(samePath(copy, image));
    EXPECT_NE(copy.find("/quorvane/shot/masks/groom1/m"), std::string::npos) << copy;
    EXPECT_NE(readFileBytes(copy), bytes);
}

// The name becomes part of the copy's path, so ../../x would climb out of the masks folder.
// copyOnPaint is called directly here to show that it refuses by itself, without the command's
// checks in front of it.
TEST_F(MapFills, CopyOnPaintRefusesANameThatIsNoMapName) {
    writeFile(resolved("maps/m.png"), "image");
    MDagPath path;
    MSelectionList list;
    list.add("groom1Shape");
    list.getDagPath(0, path);
    // An unchanged count shows that the refusal came before a write was begun.
    const std::size_t writes = mapFileWriteCount();
    try {
        copyOnPaint(path, "../../x", resolved("maps/m.png"));
        // Reached when copyOnPaint returns instead of throwing.
        FAIL() << "copied";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "map names are letters, digits and _ (not starting with a digit)");
    }
    EXPECT_EQ(mapFileWriteCount(), writes);
    EXPECT_FALSE(fs::exists(folder / "scenes/quorvane"));
}

// The same bad name, this time already stored in a catalogue. The entry is written straight into
// both grooms, and since they share the image, a fill or a channel change has to make a copy first
// and meets the name check there.
TEST_F(MapFills, ASharedMapWhoseNameIsAPathIsNeverCopied) {
    writeGrayPng(resolved("maps/m.png"));
    ScalpMaps catalogue;
    catalogue.maps["../../x"] = textureMapEntry("maps/m.png", 1);
    setText(groom.shape, "scalpMaps", catalogue.toJson());
    const mayastandin::GroomNodes other = createGroomOn("groom2", gridMesh(2, 2, 1.0f));
    setText(other.shape, "scalpMaps", catalogue.toJson());
    const std::string bytes = readFileBytes(resolved("maps/m.png"));
    EXPECT_EQ(failureOf("quorvaneScalpMaps -fill \"../../x\" -value 1 groom1"),
              refusal("map names are letters, digits and _ (not starting with a digit)"));
    EXPECT_EQ(failureOf("quorvaneScalpMaps -setChannels \"../../x\" 4 groom1"),
              refusal("map names are letters, digits and _ (not starting with a digit)"));
    EXPECT_FALSE(fs::exists(folder / "scenes/quorvane"));
    EXPECT_FALSE(fs::exists(folder / "x.png"));
    EXPECT_EQ(readFileBytes(resolved("maps/m.png")), bytes);
    // The entry still names the shared image: a refused copy must not leave the map pointing at a
    // new path.
    EXPECT_EQ(text("scalpMaps"), catalogue.toJson());
}

// White at each vertex makes the expected guide value 1 wherever a guide stands, so the test does
// not depend on the guides' positions.
TEST_F(MapFills, ConvertCarriesTheValues) {
    storeGuides(3);
    std::vector<float> values;
    for (size_t i = 0; i < cageVertices(); ++i) values.insert(values.end(), {1.0f, 1.0f, 1.0f, 1.0f});
    storeVertexMap(groom.shape, "tint", values, 4);
    EXPECT_EQ(answerOf("quorvaneScalpMaps -convert tint -kind vertices groom1"), "vertices");
    // Converting to the kind the map already has answers that kind and adds no undo step.
    EXPECT_EQ(mayastandin::undoDepth(), 0u);
    const std::string catalogue = text("scalpMaps");
    EXPECT_EQ(answerOf("quorvaneScalpMaps -convert tint -kind guides groom1"), "guides");
    EXPECT_EQ(mayastandin::messagesOf("warning").size(), 1u);
    EXPECT_EQ(maps().maps.count("tint"), 0u);
    const GuideHierarchy hierarchy = GuideHierarchy::fromJson(text("guideData"));
    for (const HierarchyGuide& guide : hierarchy.guides) EXPECT_NEAR(guide.attributes.at("tint"), 1.0f, 1e-5);
    // One undo has to bring back both texts, because the conversion takes the map out of scalpMaps
    // and puts a layer into guideData.
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(text("scalpMaps"), catalogue);
    EXPECT_TRUE(GuideHierarchy::fromJson(text("guideData")).attributeNames().empty());
}

TEST_F(MapFills, SetChannels) {
    storeVertexMap(groom.shape, "m", std::vector<float>(cageVertices(), 0.5f), 1);
    EXPECT_EQ(failureOf("quorvaneScalpMaps -setChannels m 3 groom1"),
              refusal("-setChannels takes 1 (gray) or 4 (color)"));
    EXPECT_EQ(answerOf("quorvaneScalpMaps -setChannels m 4 groom1"), "4");
    // Going from gray to colour turns one number per vertex into four.
    EXPECT_EQ(maps().maps.at("m").values.size(), 4 * cageVertices());
    const std::string catalogue = text("scalpMaps");
    const int ticks = tick();
    // Asking for the channels the map already has leaves the catalogue text alone, yet the command
    // still reaches commit, which moves the tick by 1.
    EXPECT_EQ(answerOf("quorvaneScalpMaps -setChannels m 4 groom1"), "4");
    EXPECT_EQ(text("scalpMaps"), catalogue);
    EXPECT_EQ(tick(), ticks + 1);
}

// The checks come in a fixed order: a missing -texture, then the .png ending, then the image on
// disk. The .jpg is therefore refused for its ending although no such file was written.
TEST_F(MapFills, RelinkChecksItsImage) {
    answerOf("quorvaneScalpMaps -make m -kind vertices groom1");
    EXPECT_EQ(failureOf("quorvaneScalpMaps -relink m -texture maps/m.jpg groom1"),
              refusal("a texture map's file is a PNG (painting writes PNG): give another image as -copyFrom and "
                      "a .png path to copy it to"));
    EXPECT_EQ(failureOf("quorvaneScalpMaps -relink m -texture maps/m.png groom1"),
              refusal("no image at " + resolved("maps/m.png")));
    EXPECT_EQ(failureOf("quorvaneScalpMaps -relink m groom1"), refusal("-relink needs -texture <file>"));
}

TEST_F(MapFills, RelinkRefusesAUdimTileSet) {
    answerOf("quorvaneScalpMaps -make m -kind vertices groom1");
    // The tiles are written first so that relink gets past its "no image at" check and reaches the
    // one for tile sets.
    writeGrayPng(resolved("maps/m.1001.png"));
    writeGrayPng(resolved("maps/m.1002.png"));
    EXPECT_EQ(failureOf("quorvaneScalpMaps -relink m -texture \"maps/m.<UDIM>.png\" groom1"),
              refusal("a map's image is one file over UVs 0-1, not a UDIM tile set"));
    EXPECT_EQ(maps().maps.at("m").kind, "vertices");
}

// The name moves from guideData to scalpMaps and keeps its single channel, as the last field of
// the -list row shows.
TEST_F(MapFills, RelinkTurnsAGuideLayerIntoAGrayTexture) {
    storeGuides(3);
    answerOf("quorvaneScalpMaps -make density -value 0.5 groom1");
    writeGrayPng(resolved("maps/d.png"));
    const int ticks = tick();
    EXPECT_EQ(answerOf("quorvaneScalpMaps -relink density -texture maps/d.png groom1"), "maps/d.png");
    EXPECT_EQ(answerOf("quorvaneScalpMaps -list groom1"), "density|texture|maps/d.png|1");
    EXPECT_TRUE(GuideHierarchy::fromJson(text("guideData")).attributeNames().empty());
    // commit raises the tick on a relink even though both texts changed too.
    EXPECT_EQ(tick(), ticks + 1);
}

TEST_F(MapFills, RelinkConvertsAnotherFormatToAPngCopy) {
    answerOf("quorvaneScalpMaps -make m -kind vertices groom1");
    // The wanted name is in use, so the copy goes to m_2.png and this file must survive.
    writeFile(resolved("maps/m.png"), "taken");
    const std::string photo = resolved("photo.tga");
    writeTga(photo, 2, 2, 4, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
    EXPECT_EQ(answerOf("quorvaneScalpMaps -relink m -texture maps/m.png -copyFrom photo.tga groom1"), "maps/m_2.png");
    const std::string copy = resolved("maps/m_2.png");
    const std::shared_ptr<const Texture> source = loadTexture(photo);
    const std::shared_ptr<const Texture> converted = loadTexture(copy);
    ASSERT_EQ(converted->width(), 2);
    // A TGA cannot be copied byte for byte into a PNG, so the decoded pixels are compared instead
    // of the files.
    EXPECT_EQ(converted->image()->pixels, source->image()->pixels);
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(maps().maps.at("m").kind, "vertices");
}

// What stands at the copy's name since the undo (a folder, a file of the
// user's) is warned and kept by the redo, which goes on: the map names the
// copy, and the undo after it takes nothing away; once the name is free the
// redo writes the copy again.
TEST_F(MapFills, WhatStandsAtTheCopysNameSinceTheUndoIsKeptAndTheRedoGoesOn) {
    answerOf("quorvaneScalpMaps -make m -kind vertices groom1");
    writeGrayPng(resolved("photo.png"));
    answerOf("quorvaneScalpMaps -relink m -texture maps/m.png -copyFrom photo.png groom1");
    const std::string copy = resolved("maps/m.png");
    const std::string bytes = readFileBytes(copy);
    ASSERT_TRUE(mayastandin::undo());
    struct Case {
        const char* what;
        bool folder;
    };
    // The folder case and the file case share one undo step: each pass redoes it, undoes it and
    // clears the name for the next.
    for (const Case& taken : {Case{"a folder", true}, Case{"a file", false}}) {
        SCOPED_TRACE(taken.what);
        if (taken.folder)
            fs::create_directories(fs::u8path(copy));
        else
            writeFile(copy, "the user's own");
        // Leaves this redo's warnings alone in the log, so exactly one can be expected.
        mayastandin::clearLogs();
        ASSERT_TRUE(mayastandin::redo());
        const std::vector<std::string> warned = mayastandin::messagesOf("warning");
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_EQ(warned[0], "quorvaneScalpMaps: can't write " + copy + ": something else is there now");
        EXPECT_EQ(maps().maps.at("m").kind, "texture");
        // The redo wrote nothing at the name, so this undo must not delete what stands there.
        ASSERT_TRUE(mayastandin::undo());
        EXPECT_EQ(fs::is_directory(fs::u8path(copy)), taken.folder);
        // For the file case the check above merely says that the path is no folder; the bytes show
        // that the file is still the user's.
        if (!taken.folder) {
            EXPECT_EQ(readFileBytes(copy), "the user's own");
        }
        EXPECT_EQ(maps().maps.at("m").kind, "vertices");
        fs::remove(fs::u8path(copy));
    }
    // The name is free again, and the redo writes the bytes kept by the command.
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_EQ(readFileBytes(copy), bytes);
    EXPECT_EQ(maps().maps.at("m").kind, "texture");
}

TEST_F(MapFills, RelinkCopiesAnotherImageToAFreeName) {
    answerOf("quorvaneScalpMaps -make m -kind vertices groom1");
    writeFile(resolved("maps/m.png"), "taken");
    const std::string source = resolved("photo.png");
    writeGrayPng(source);
    const std::string result = answerOf("quorvaneScalpMaps -relink m -texture maps/m.png -copyFrom photo.png groom1");
    // Both sides are resolved, so the answer may be a scene path or a full one.
    EXPECT_EQ(resolved(result), resolved("maps/m_2.png"));
    // A PNG source is copied as it is, without being decoded and written anew.
    EXPECT_EQ(readFileBytes(resolved("maps/m_2.png")), readFileBytes(source));
    EXPECT_EQ(maps().maps.at("m").kind, "texture");
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_FALSE(fs::exists(resolved("maps/m_2.png")));
    EXPECT_EQ(readFileBytes(resolved("maps/m.png")), "taken");
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_TRUE(fs::exists(resolved("maps/m_2.png")));
}

// A copy goes by a name of the writer's own beside the target: one made of
// the target's name and more would pass the file system's limit on a name
// the target's own just fits.
TEST_F(MapFills, ACopyFitsWhereverItsTargetsNameFits) {
    const std::string source = resolved("maps/m.png");
    writeFile(source, "image");
    // 251 letters and .png make a name of 255 characters, the usual limit, which leaves no room
    // for a suffix on the temporary name.
    const std::string target = (folder / (std::string(251, 'm') + ".png")).u8string();
    // An empty answer means success; otherwise it holds the reason for the failure.
    EXPECT_EQ(copyWithoutReplacing(source, target), "");
    EXPECT_EQ(readFileBytes(target), "image");
    // Looks for a .side file left beside the target. Folders pass, and the search does not go into
    // them.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_TRUE(entry.path() == fs::u8path(target) || entry.is_directory() || entry.path().extension() != ".side")
            << entry.path();
}

}  // namespace
}  // namespace quorvane::maya::testing
