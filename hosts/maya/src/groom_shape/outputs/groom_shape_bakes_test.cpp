// The shape's game-engine bakes on the example groom with cards and a hair
// colour, and the scene-wide sharing of map files and bake prefixes.

#include "map_file_sharing.h"
#include "node_evaluator.h"
#include "node_scene.h"
#include "shape_fixture.h"
#include "test_folders.h"

#include <maya/MFnDependencyNode.h>

#include <quorvane/cardmaps/card_bake_files.h>
#include <quorvane/image/texture.h>

#include <quorvane/platform/json.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::maya::testing {
namespace {

namespace fs = std::filesystem;

// Runs the body and returns the text of the std::exception it throws, or an empty string when it
// finishes. Tests can then compare whole messages; an exception of another type passes through.
std::string errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// The example's graph with a HairColor of roughness 0.25 and a Cards node
// of the atlas size (none given when 0) after its Width.
std::string cardsGraph(const nlohmann::json& example, int atlasSize) {
    nlohmann::json graph = example;
    // Links that ended at the output now end at the colour node. The links added below carry the
    // strands on through the cards, so the chain ends color, cards, output.
    for (nlohmann::json& link : graph["connections"])
        if (link["to"] == "output") link["to"] = "color";
    graph["nodes"].push_back({{"name", "color"}, {"type", "HairColor"}, {"params", {{"roughness", 0.25}}}});
    nlohmann::json cards = {{"name", "cards"}, {"type", "Cards"}};
    if (atlasSize > 0) cards["params"] = {{"atlasSize", atlasSize}};
    graph["nodes"].push_back(cards);
    graph["connections"].push_back({{"from", "color"}, {"input", "strands"}, {"to", "cards"}});
    graph["connections"].push_back({{"from", "cards"}, {"input", "strands"}, {"to", "output"}});
    return graph.dump();
}

// The cast gives null when the node's user object is not a GroomShape, which is why callers assert
// on the result.
GroomShape* shapeOf(const MObject& node) { return dynamic_cast<GroomShape*>(MFnDependencyNode(node).userNode()); }

std::string cardMapsOf(const MObject& node) { return plugOf(node, "cardMaps").asString().asChar(); }

struct TgaHeader {
    int width = 0, height = 0, bits = 0;
};

// Reads the size and depth from the 18-byte TGA header. Width and height are little-endian byte
// pairs: bytes 32 and 0 give 32 | (0 << 8) = 32. A missing or short file gives all zeros, which
// fails the size checks.
TgaHeader tgaHeader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char b[18] = {};
    if (!in.read(reinterpret_cast<char*>(b), 18)) return {};
    return {b[12] | (b[13] << 8), b[14] | (b[15] << 8), b[16]};
}

// Each test gets a fresh scene with one patch groom, whose graph has an atlas size of 64 and a
// roughness of 0.25, and an empty scratch folder. Expected sizes and bytes in the tests follow
// from those two numbers.
class ShapeBakes : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        ASSERT_TRUE(registerShapeTypes());
        patch = buildPatchGroom("groom1");
        shape = shapeOf(patch.nodes.shape);
        ASSERT_NE(shape, nullptr);
        setText(patch.nodes.shape, "graph", cardsGraph(patch.document.at("graph"), 64));
        // The generic form has forward slashes, so the tests can build expected paths by joining
        // with "/".
        scratch = testFolder(QUORVANE_TEST_OUTPUT_DIR, "bake_scratch").generic_string();
        // Files left by an interrupted run would break the check that the folder is still empty,
        // so it is cleared before use as well as after.
        fs::remove_all(scratch);
        fs::create_directories(scratch);
    }
    void TearDown() override {
        mayastandin::reset();
        fs::remove_all(scratch);
    }

    PatchGroom patch;
    GroomShape* shape = nullptr;
    std::string scratch;
};

TEST_F(ShapeBakes, ResolutionZeroTakesTheAtlasSizeElse2048) {
    // The resolution 0 falls back to the 64 set in SetUp, while the 32 on the next line wins over
    // it.
    EXPECT_EQ(shape->bakeCards(0, 1.0f, "", nullptr).textures.size, 64);
    EXPECT_EQ(shape->bakeCards(32, 1.0f, "", nullptr).textures.size, 32);
    // A graph text of its own stands in for the node's; its Cards node sets
    // no atlas size.
    const std::string none = cardsGraph(patch.document.at("graph"), 0);
    EXPECT_EQ(shape->bakeCards(0, 1.0f, none, nullptr).textures.size, 2048);
}

TEST_F(ShapeBakes, AnEvaluatorBakesTheGraphTextItIsGiven) {
    NodeEvaluator evaluator(patch.nodes.shape, 0);
    const std::string graph = cardsGraph(patch.document.at("graph"), 32);
    EXPECT_EQ(shape->bakeCards(0, 1.0f, graph, &evaluator).textures.size, 32);
    // The empty text goes back to the node's own graph.
    EXPECT_EQ(shape->bakeCards(0, 1.0f, "", &evaluator).textures.size, 64);
    // The density 2 is clamped to 1, and this graph differs from the node's only in its atlas
    // size, so the coverage must equal that of the node's own bake at density 1.
    const ScalpTextures through = shape->bakeHairCapTextures(16, 0.0f, 2.0f, &graph, &evaluator);
    const ScalpTextures own = shape->bakeHairCapTextures(16, 0.0f, 1.0f, nullptr, nullptr);
    EXPECT_EQ(through.coverage, own.coverage);
}

TEST_F(ShapeBakes, CardMapsOfAPresetAreNamedAfterTheFileSafeName) {
    const CardMapPreset preset = builtinCardMapPresets()->front();
    CardMapWriteOptions options;
    options.resolution = 32;
    const std::vector<std::string> files = shape->bakeCardMaps(scratch, "|ns:groom1", preset, options, 1.0f);
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        EXPECT_TRUE(fs::exists(file)) << file;
        // The leading bar is dropped and the colon becomes an underscore, so "|ns:groom1" gives
        // "ns_groom1_". Searching backwards from position 0 tests that the file name starts with
        // it.
        EXPECT_EQ(fs::path(file).filename().string().rfind("ns_groom1_", 0), 0u) << file;
    }
}

// The layout is checked before anything else, so a wrong one leaves no file in the folder and no
// record on the node, even though storing was asked for.
TEST_F(ShapeBakes, LayoutsAreComparedExactly) {
    EXPECT_EQ(errorOf([&] { shape->bakeCardLayout(scratch, "groom", 16, 1.0f, true, "Unreal"); }),
              "the layout is unreal or unity, not Unreal");
    EXPECT_EQ(errorOf([&] { shape->bakeHairCap(scratch, "groom", 16, 0.0f, 1.0f, ""); }),
              "the layout is unreal or unity, not ");
    EXPECT_TRUE(fs::is_empty(scratch));
    EXPECT_EQ(cardMapsOf(patch.nodes.shape), "");
}

TEST_F(ShapeBakes, AUnityCardBakePacksBaseColorAndMask) {
    const std::vector<std::string> files = shape->bakeCardLayout(scratch, "|ns:groom1", 32, 1.0f, true, "unity");
    std::vector<std::string> expected;
    // The order matters as well as the names: the returned list is compared whole, and files[0]
    // and files[1] are read below as the base colour and the mask.
    for (const char* map : {"BaseColor", "Mask", "AO", "Tangent", "Depth", "Attribute", "Normal"})
        expected.push_back(scratch + "/ns_groom1_" + map + ".png");
    EXPECT_EQ(files, expected);
    for (const std::string& file : files) EXPECT_TRUE(fs::exists(file)) << file;
    // The unity layout records nothing on the node.
    EXPECT_EQ(cardMapsOf(patch.nodes.shape), "");

    const auto mask = decodeImage(files[1]);
    const auto base = decodeImage(files[0]);
    ASSERT_TRUE(mask && base);
    ASSERT_EQ(mask->width, 32);
    ASSERT_EQ(mask->height, 32);
    // The same size and occlusion are baked again to get the raw bytes that the PNG channels are
    // compared with.
    const CardExport bake = shape->bakeCards(32, 1.0f, "", nullptr);
    // Without iridescence the mask's red channel is filled with zeros, which the loop relies on.
    ASSERT_TRUE(bake.textures.iridescence.empty());
    // The decoded pixels are floats from 0 to 1 with four channels each; scaling by 255 and
    // rounding brings back the stored byte.
    const auto byte = [](float value) { return static_cast<int>(std::lround(value * 255.0f)); };
    int covered = 0;
    for (std::size_t i = 0; i < 32 * 32; ++i) {
        EXPECT_EQ(byte(mask->pixels[4 * i + 0]), 0) << i;
        EXPECT_EQ(byte(mask->pixels[4 * i + 1]), bake.textures.occlusion[i]) << i;
        // Root to tip is the fourth channel of the attribute map and goes into the mask's blue.
        EXPECT_EQ(byte(mask->pixels[4 * i + 2]), bake.textures.attribute[4 * i + 3]) << i;
        // Smoothness comes from the graph's roughness: (1 - 0.25) * 255 = 191.25, which rounds to
        // 191 for every pixel.
        EXPECT_EQ(byte(mask->pixels[4 * i + 3]), 191) << i;
        EXPECT_EQ(byte(base->pixels[4 * i + 3]), bake.textures.coverage[i]) << i;
        EXPECT_EQ(byte(base->pixels[4 * i + 0]), bake.textures.color[3 * i]) << i;
        covered += bake.textures.coverage[i] > 0;
    }
    // At least one covered pixel is needed, or the comparisons above could pass on a blank bake.
    EXPECT_GT(covered, 0);
}

// The first shape records its prefix on cardMaps, and that record is what makes the second shape
// move on to "groom_2_". The first bake must therefore be a stored one.
TEST_F(ShapeBakes, TwoShapesUnderOneNameGetTheirOwnPrefixes) {
    const PatchGroom second = buildPatchGroom("groom2");
    setText(second.nodes.shape, "graph", cardsGraph(second.document.at("graph"), 32));
    GroomShape* other = shapeOf(second.nodes.shape);
    ASSERT_NE(other, nullptr);

    const std::vector<std::string> first = shape->bakeCardLayout(scratch, "groom", 16, 1.0f, true, "unreal");
    EXPECT_EQ(first, cardBakeFiles(scratch + "/groom_"));
    for (const std::string& file : first) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(scratch + "/groom_Preview.png"));
    const std::string recorded = cardMapsOf(patch.nodes.shape);
    EXPECT_EQ(cardMapsPrefix(recorded), scratch + "/groom_");

    const std::vector<std::string> next = other->bakeCardLayout(scratch, "groom", 16, 1.0f, true, "unreal");
    EXPECT_EQ(next, cardBakeFiles(scratch + "/groom_2_"));
    EXPECT_EQ(cardMapsPrefix(cardMapsOf(second.nodes.shape)), scratch + "/groom_2_");
    // Stored bakes take consecutive numbers from one process-wide counter.
    const auto bakeNumber = [](const std::string& text) { return std::stoi(text.substr(text.rfind("Bake=") + 5)); };
    const int a = bakeNumber(recorded), b = bakeNumber(cardMapsOf(second.nodes.shape));
    // Other tests in the same process may have stored bakes before this one, so only a lower bound
    // holds for the first number.
    EXPECT_GE(a, 1);
    EXPECT_EQ(b, a + 1);
    // A shape's own prefix does not count against it.
    EXPECT_EQ(shape->bakeCardLayout(scratch, "groom", 16, 1.0f, false, "unreal"), first);
    EXPECT_EQ(cardMapsOf(patch.nodes.shape), recorded);
}

// The counter lives as long as the process, so its first value can only be checked where no other
// test has stored a bake. The test starts its own program again with a filter for itself, and the
// environment variable tells the child to do the baking.
TEST_F(ShapeBakes, TheFirstStoredBakeOfAProcessIsNumberOne) {
    if (!std::getenv("QUORVANE_TEST_FRESH_BAKE")) {
        // This program again, running only the bake below.
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("QUORVANE_TEST_FRESH_BAKE", "1", 1);
            // Replacing the process image is what resets the counter; after a fork alone the child
            // would go on from the parent's value. The second argument is the program name the
            // child sees as argv[0].
            execl("/proc/self/exe", "qv_maya_shape_tests",
                  "--gtest_filter=ShapeBakes.TheFirstStoredBakeOfAProcessIsNumberOne", nullptr);
            // Reached only when execl fails. _exit leaves without running the exit handlers copied
            // from the parent, and the code 2 makes the parent's check fail.
            _exit(2);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // The child must have ended by itself with code 0, which is how the test program reports
        // that its tests passed; a crash fails the first half.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return;
    }
    // Unity bakes and unstored ones take no number.
    shape->bakeCardLayout(scratch, "groom", 16, 1.0f, true, "unity");
    shape->bakeCardLayout(scratch, "groom", 16, 1.0f, false, "unreal");
    // The only bake of the three that is both unreal and stored, hence the number 1 below.
    shape->bakeCardLayout(scratch, "groom", 16, 1.0f, true, "unreal");
    const std::string recorded = cardMapsOf(patch.nodes.shape);
    // The text from the last semicolon on is compared, so the number has to be the record's final
    // field.
    EXPECT_EQ(recorded.substr(recorded.rfind(';')), ";Bake=1");
}

TEST_F(ShapeBakes, ABackslashedFolderGivesAForwardSlashedUnrealPrefix) {
    fs::create_directories(scratch + "/sub");
    // The folder mixes the scratch path's forward slashes with backslashes and ends in one; the
    // prefix must come out with single forward slashes all the same.
    const std::string folder = scratch + "\\sub\\";
    // Only the growth of the idle queue is checked, since setting up the scene may have queued
    // work already.
    const size_t queued = mayastandin::idleQueueLength();
    const std::vector<std::string> files = shape->bakeCardLayout(folder, "groom", 16, 1.0f, true, "unreal");
    // Recording the bake queues the package's dependency sync for the node.
    EXPECT_EQ(mayastandin::idleQueueLength(), queued + 1);
    EXPECT_EQ(files, cardBakeFiles(scratch + "/sub/groom_"));
    for (const std::string& file : files) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(cardMapsPrefix(cardMapsOf(patch.nodes.shape)), scratch + "/sub/groom_");
}

// Density 2 must give the same textures as 1, while 0.05 lies inside the range and must change the
// coverage. Without that last check, a bake that ignored the density would pass too.
TEST_F(ShapeBakes, HairCapsClampTheDensityAndWriteTheirLayouts) {
    const ScalpTextures full = shape->bakeHairCapTextures(32, 0.0f, 1.0f, nullptr, nullptr);
    const ScalpTextures over = shape->bakeHairCapTextures(32, 0.0f, 2.0f, nullptr, nullptr);
    const ScalpTextures sparse = shape->bakeHairCapTextures(32, 0.0f, 0.05f, nullptr, nullptr);
    EXPECT_EQ(full.size, 32);
    EXPECT_EQ(over.color, full.color);
    EXPECT_EQ(over.coverage, full.coverage);
    EXPECT_NE(sparse.coverage, full.coverage);

    const std::vector<std::string> unreal = shape->bakeHairCap(scratch, "cap", 32, 0.0f, 1.0f, "unreal");
    ASSERT_EQ(unreal, (std::vector<std::string>{scratch + "/cap_ScalpColor.tga", scratch + "/cap_ScalpCoverage.tga"}));
    const TgaHeader color = tgaHeader(unreal[0]), coverage = tgaHeader(unreal[1]);
    EXPECT_EQ(color.width, 32);
    // Three colour channels of 8 bits make 24, and the coverage file has a single 8-bit channel.
    EXPECT_EQ(color.bits, 24);
    EXPECT_EQ(coverage.height, 32);
    EXPECT_EQ(coverage.bits, 8);

    const std::vector<std::string> unity = shape->bakeHairCap(scratch, "cap", 32, 0.0f, 1.0f, "unity");
    ASSERT_EQ(unity, std::vector<std::string>{scratch + "/cap_ScalpBaseColor.png"});
    const auto image = decodeImage(unity[0]);
    ASSERT_TRUE(image);
    // The unity layout packs the coverage as alpha, so each alpha value times 255 must round to
    // the byte of the bake at the same size and density.
    for (std::size_t i = 0; i < 32 * 32; ++i)
        ASSERT_EQ(std::lround(image->pixels[4 * i + 3] * 255.0f), full.coverage[i]) << i;
    // Nothing is recorded for hair caps.
    EXPECT_EQ(cardMapsOf(patch.nodes.shape), "");
}

// The hair cap makes its folder before it bakes, as the card bakes do: a
// missing folder is made, and one that cannot be made is refused before
// the groom is even evaluated (this groom's bake would fail on its strands).
TEST_F(ShapeBakes, AHairCapMakesItsFolderBeforeTheBake) {
    // Neither of the two levels exists yet, so the whole chain has to be created. The second
    // layout then finds the folder already there, which must be accepted too.
    const std::string missing = scratch + "/new/caps";
    for (const char* layout : {"unreal", "unity"}) {
        const std::vector<std::string> files = shape->bakeHairCap(missing, "cap", 16, 0.0f, 1.0f, layout);
        ASSERT_FALSE(files.empty()) << layout;
        for (const std::string& file : files) EXPECT_TRUE(fs::is_regular_file(file)) << file;
    }

    nlohmann::json graph = patch.document.at("graph");
    // With no scattered strands the bake itself must fail, so the error text shows which step ran
    // first.
    for (nlohmann::json& node : graph["nodes"])
        if (node["name"] == "scatter") node["params"]["density"] = 0;
    setText(patch.nodes.shape, "graph", graph.dump());
    fs::create_directories(scratch);
    // A regular file now stands where a parent folder is needed, so no folder can be made below
    // it. The temporary stream closes at the end of the statement.
    std::ofstream(scratch + "/blocked") << "a file";
    const std::string blocked = scratch + "/blocked/caps";
    // Only the start of the message is compared, because the system's own reason may follow the
    // path.
    EXPECT_EQ(errorOf([&] {
                  shape->bakeHairCap(blocked, "cap", 16, 0.0f, 1.0f, "unreal");
              }).rfind("cannot make the folder " + blocked, 0),
              0u);
    // With a folder that can be used, the same groom gets past that step and fails on its strands.
    EXPECT_EQ(errorOf([&] { shape->bakeHairCap(missing, "cap", 16, 0.0f, 1.0f, "unreal"); }),
              "the groom has no strands");
}

TEST_F(ShapeBakes, BakesWithoutStrandsOrCardsSayWhy) {
    nlohmann::json graph = patch.document.at("graph");
    for (nlohmann::json& node : graph["nodes"])
        if (node["name"] == "scatter") node["params"]["density"] = 0;
    const std::string bare = graph.dump();
    // The bare graph is passed as an override; the node's own graph still has its strands and
    // cards.
    EXPECT_EQ(errorOf([&] { shape->bakeHairCapTextures(16, 0.0f, 1.0f, &bare, nullptr); }), "the groom has no strands");
    // The example graph has strands but no Cards node, so this gets past the strand check and
    // fails on the cards.
    EXPECT_EQ(errorOf([&] { shape->bakeCards(16, 1.0f, patch.document.at("graph").dump(), nullptr); }),
              "no cards: add a Cards node to the graph");
}

// Grooms that name files: groom1 bakes to bakes/groom1_ and paints masks/Density.png.
class MapFileSharing : public ShapeTest {
protected:
    // Only the two texts on groom1 name files, and these tests write no map files, so sharing is
    // judged from what the nodes record. groom2 starts without a record.
    void SetUp() override {
        ShapeTest::SetUp();
        other = mayastandin::createGroom("groom2").shape;
        folder = (fs::path(quorvane_testing::ownFolder("sharing"))).generic_string();
        setText(groom.shape, "cardMaps", formatCardMaps(folder + "/bakes/groom1_", "", 1));
        setText(groom.shape, "scalpMaps",
                nlohmann::json{{"density", {{"kind", "texture"}, {"texture", folder + "/masks/Density.png"}}}}.dump());
    }

    MObject other;
    std::string folder;
};

TEST_F(MapFileSharing, OtherGroomsFilesAndPrefixes) {
    // The answer is the recorded prefix with an "x" after it, and a groom without a record answers
    // with an empty text.
    EXPECT_EQ(cardBakePrefixOf(groom.shape), folder + "/bakes/groom1_x");
    EXPECT_EQ(cardBakePrefixOf(other), "");
    EXPECT_TRUE(isMapFileShared(other, folder + "/bakes/groom1_Coverage.tga"));
    // The path begins with the prefix but goes on into a subfolder, so it does not count as one of
    // the bake's files.
    EXPECT_FALSE(isMapFileShared(other, folder + "/bakes/groom1_/old/x.tga"));
    EXPECT_FALSE(isMapFileShared(other, folder + "/bakes/groom2_Color.tga"));
    // Slash direction and letter case are both ignored when paths are compared.
    EXPECT_TRUE(isMapFileShared(other, folder + "\\MASKS\\density.png"));
    // A groom's own files are not shared with itself.
    EXPECT_FALSE(isMapFileShared(groom.shape, folder + "/bakes/groom1_Coverage.tga"));
    EXPECT_FALSE(isMapFileShared(groom.shape, folder + "/masks/Density.png"));

    EXPECT_TRUE(isCardPrefixShared(other, folder + "/bakes/groom1_"));
    EXPECT_TRUE(isCardPrefixShared(other, folder + "\\bakes\\Groom1_"));
    // The prefix must match whole: without its closing underscore it is a different one.
    EXPECT_FALSE(isCardPrefixShared(other, folder + "/bakes/groom1"));
    EXPECT_FALSE(isCardPrefixShared(groom.shape, folder + "/bakes/groom1_"));
    // The name is cleaned to "groom1" first; groom1 holds that prefix in this folder, so the next
    // free name is "groom1_2". The groom itself keeps the plain name, and so does a bake into
    // another folder.
    EXPECT_EQ(uniqueBakeName(other, folder + "/bakes", "|groom1."), "groom1_2");
    EXPECT_EQ(uniqueBakeName(groom.shape, folder + "/bakes", "groom1"), "groom1");
    EXPECT_EQ(uniqueBakeName(other, folder + "/elsewhere", "groom1"), "groom1");
}

// Text that cannot be parsed drops only the painted maps. The bake prefix is held on a separate
// plug, so its files still count as shared.
TEST_F(MapFileSharing, AScalpMapsTextThatDoesNotParseNamesNoFiles) {
    setText(groom.shape, "scalpMaps", "{not json");
    EXPECT_FALSE(isMapFileShared(other, folder + "/masks/Density.png"));
    EXPECT_TRUE(isMapFileShared(other, folder + "/bakes/groom1_AO.tga"));
}

}  // namespace
}  // namespace quorvane::maya::testing
