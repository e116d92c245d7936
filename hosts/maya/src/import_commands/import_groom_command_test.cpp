// The import command's modes against files made from the example groom.

#include "import_fixture.h"

#include "common/map_files.h"
#include "foundation/text/publishing_versions.h"
#include "foundation/text/swapping_working_folder.h"
#include "scene_folders.h"

#include <maya/MFnSet.h>
#include <maya/MSelectionList.h>

#include <quorvane/cardmaps/card_bake_files.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/groom/up_axis.h>

#include <quorvane/platform/json.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::maya::testing {
namespace {

const std::string kPrefix = "quorvaneImportGroom: ";

TEST_F(ImportTest, FlagChecksComeBeforeTheFile) {
    EXPECT_EQ(failureOf("quorvaneImportGroom groom1Shape"), kPrefix + "-file is required");
    EXPECT_EQ(failureOf("quorvaneImportGroom -info"), kPrefix + "-file is required");
    // The file is not there: the mode check answers before any read.
    const std::string missing = text(folder / "nope.groom");
    EXPECT_EQ(failureOf("quorvaneImportGroom -f \"" + missing + "\" -info -makeScalp"),
              kPrefix + "give one of -info, -checkScalp and -makeScalp");
    EXPECT_EQ(failureOf("quorvaneImportGroom -f \"" + missing + "\" -cs groom1Scalp -i"),
              kPrefix + "give one of -info, -checkScalp and -makeScalp");
    EXPECT_EQ(mayastandin::undoDepth(), 0u);
}

// A path is bytes: a groom in a folder whose name is not UTF-8 (here a
// Latin-1 e-acute) is summed up and imported, its JSON answers showing the
// name with a replacement character instead of failing.
TEST_F(ImportTest, AGroomInAFolderWhoseNameIsNotUtf8IsAnsweredInJson) {
    const std::string path = writeSource("caf\xe9/patch.groom", exampleFile());
    const struct {
        std::string mode;
        const char* key;
    } cases[] = {{"-info", "directory"}, {"groom1Shape", "copied"}};
    for (const auto& c : cases) {
        mayastandin::clearLogs();
        const std::string answer = answerOf("quorvaneImportGroom -f \"" + path + "\" " + c.mode);
        const nlohmann::json json = nlohmann::json::parse(answer, nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << c.mode << ": " << answer;
        EXPECT_TRUE(json.contains(c.key)) << c.mode << ": " << answer;
    }
    const nlohmann::json info = nlohmann::json::parse(answerOf("quorvaneImportGroom -i -f \"" + path + "\""));
    EXPECT_NE(info["directory"].get<std::string>().find("caf\xef\xbf\xbd"), std::string::npos) << info["directory"];
}

// A groom's texture found through its relative search path is the one in
// the groom's folder, not in the working folder, however the file is named.
TEST_F(ImportTest, ARelativeSearchPathCountsFromTheGroomsFolder) {
    GroomFile file = exampleFile();
    file.data.maps["clump"] = MapCatalogEntry{"texture", "clump.png", 4};
    file.searchPaths = {"assets"};
    writeSource("p/hero.groom", file);
    for (const char* image : {"source/p/assets/clump.png", "source/assets/clump.png"}) {
        fs::create_directories((folder / image).parent_path());
        writeBytes(folder / image, "png");
    }
    const std::string own = text(folder / "source/p/assets/clump.png");
    // source/link is source/p/assets: "link/../hero.groom" opens source/p/hero.groom.
    fs::create_directory_symlink(folder / "source/p/assets", folder / "source/link");
    const fs::path before = fs::current_path();
    for (const auto& [working, name] : {std::pair<std::string, std::string>{"source", "p/hero.groom"},
                                        {"source/p", "hero.groom"},
                                        {"source/p", "./hero.groom"},
                                        {"source", "link/../hero.groom"}}) {
        fs::current_path(folder / working);
        const nlohmann::json info =
            nlohmann::json::parse(answerOf("quorvaneImportGroom -i -f \"" + name + "\""), nullptr, false);
        fs::current_path(before);
        EXPECT_EQ(info.value("directory", std::string()), text(folder / "source/p")) << name;
        EXPECT_EQ(info["maps"]["clump"].value("texture", std::string()), own) << name << " from " << working;
    }
}

// Imported by a bare name in the groom's folder, the node evaluates from
// the groom's own image after the working folder moves to one that holds
// another image of the same name.
TEST_F(ImportTest, AGroomImportedByABareNameReadsItsOwnImageAfterTheWorkingFolderChanges) {
    GroomFile file = exampleFile();
    nlohmann::json graph = nlohmann::json::parse(file.data.graphJson);
    for (nlohmann::json& node : graph["nodes"])
        if (node["name"] == "width") node["params"]["width"] = {{"texture", "textures/w.pgm"}};
    file.data.graphJson = graph.dump();
    writeSource("p/hero.groom", file);
    for (const auto& [name, value] :
         {std::pair<const char*, char>{"source/p/textures/w.pgm", char(200)}, {"source/o/textures/w.pgm", char(40)}})
        writeBytes(folder / name, "P5\n4 4\n255\n" + std::string(16, value));
    const fs::path before = fs::current_path();
    fs::current_path(folder / "source/p");
    const MStatus imported = run("quorvaneImportGroom -f \"hero.groom\" groom1");
    fs::current_path(folder / "source/o");
    mayastandin::plugNamed("groom1Shape.outStrandCount").asInt();
    auto* shape = dynamic_cast<GroomShape*>(MFnDependencyNode(patch.nodes.shape).userNode());
    const std::shared_ptr<const StrandSet> strands = shape ? shape->frameStrands() : nullptr;
    fs::current_path(before);
    ASSERT_TRUE(imported) << ::testing::PrintToString(errors());
    ASSERT_TRUE(strands && !strands->widths().empty());
    EXPECT_NEAR(strands->widths()[0], 200.0f / 255.0f, 1e-5f);
}

// Another thread changes the working folder every 100 us, also back again
// during a read: the groom imported by a bare name and the picture it names
// are of one folder. Folder a's groom widens by a.pgm, b's by b.pgm, and
// each folder holds both pictures in four greys.
TEST_F(ImportTest, AGroomAndItsFilesAreImportedFromOneWorkingFolder) {
    for (const std::string name : {"a", "b"}) {
        GroomFile file = exampleFile();
        nlohmann::json graph = nlohmann::json::parse(file.data.graphJson);
        for (nlohmann::json& node : graph["nodes"]) {
            if (node["name"] == "width") node["params"]["width"] = {{"texture", "textures/" + name + ".pgm"}};
            if (node["type"] == "Scatter") node["params"]["density"] = 4.0;
        }
        file.data.graphJson = graph.dump();
        // A long read, so that the folder changes many times inside it.
        file.source = std::string(1 << 21, name[0]);
        writeSource(name + "/look.groom", file);
    }
    for (const auto& [name, value] : {std::pair<const char*, int>{"a/textures/a.pgm", 200},
                                      {"a/textures/b.pgm", 150},
                                      {"b/textures/a.pgm", 100},
                                      {"b/textures/b.pgm", 50}})
        writeBytes(folder / "source" / name, "P5\n4 4\n255\n" + std::string(16, char(value)));
    const fs::path a = fs::canonical(folder / "source/a"), b = fs::canonical(folder / "source/b");
    quorvane::testing::SwappingWorkingFolder swapping(a, b);
    int mixed = 0, failed = 0;
    const int rounds = 30;
    for (int round = 0; round < rounds; ++round) {
        if (!run("quorvaneImportGroom -f \"look.groom\" groom1")) {
            ++failed;
            continue;
        }
        mayastandin::plugNamed("groom1Shape.outStrandCount").asInt();
        auto* shape = dynamic_cast<GroomShape*>(MFnDependencyNode(patch.nodes.shape).userNode());
        const std::shared_ptr<const StrandSet> strands = shape ? shape->frameStrands() : nullptr;
        const float root = strands && !strands->widths().empty() ? strands->widths()[0] * 255.0f : -1.0f;
        if (std::fabs(root - 200.0f) > 1e-3f && std::fabs(root - 50.0f) > 1e-3f) ++mixed;
    }
    swapping.stop();
    EXPECT_EQ(failed, 0) << ::testing::PrintToString(errors());
    EXPECT_EQ(mixed, 0) << mixed << " of " << rounds << " imports read one folder's groom with the other's picture";
}

// A studio publishes while the groom is imported: the version folders
// exchanged in one step, or a new "current" link renamed over the old one,
// every 300 us and every 20 ms. Each import copies the image of the version
// its groom came from: version a's groom maps one.png, b's two.png, and each
// version holds both images, each of its own bytes.
TEST_F(ImportTest, EachImportCopiesTheImageOfItsGroomsVersion) {
    for (const std::string version : {"a", "b"}) {
        GroomFile file = exampleFile();
        file.data.maps["roots"] = MapCatalogEntry{"texture", version == "a" ? "one.png" : "two.png", 1};
        // A long read, so that versions are published inside it.
        file.source = std::string(1 << 21, version[0]);
        writeSource(version + "/look.groom", file);
        for (const std::string image : {"one.png", "two.png"})
            writeBytes(folder / "source" / version / image, version + "-" + image);
    }
    using quorvane::testing::Publish;
    for (const Publish publish : {Publish::exchanging, Publish::relinking}) {
        for (const auto& [micros, rounds] : quorvane::testing::publishRates()) {
            const std::string opened =
                text(folder / "source" / (publish == Publish::exchanging ? "a" : "current") / "look.groom");
            quorvane::testing::PublishingVersions publishing(publish, folder / "source/a", folder / "source/b",
                                                             folder / "source/current",
                                                             std::chrono::microseconds(micros));
            int mixed = 0, whole = 0, refused = 0;
            for (int round = 0; round < rounds; ++round) {
                fs::remove_all(dataFolder("masks"));
                const nlohmann::json result =
                    nlohmann::json::parse(answerOf("quorvaneImportGroom -f \"" + opened + "\" groom1"), nullptr, false);
                if (!result.is_object() || !result.contains("copied") || result["copied"].empty()) {
                    ++refused;
                    continue;
                }
                const std::string copy = bytesOf(result["copied"][0].get<std::string>());
                ++(copy == "a-one.png" || copy == "b-two.png" ? whole : mixed);
            }
            publishing.stop();
            std::cout << "Maya import, " << publishName(publish) << " every " << micros << " us: " << mixed
                      << " mixed, " << whole << " whole, " << refused << " refused\n";
            EXPECT_EQ(mixed, 0) << mixed << " of " << rounds << " imports copied the other version's image";
            EXPECT_EQ(refused, 0) << ::testing::PrintToString(errors());
        }
    }
}

TEST_F(ImportTest, AFileInMetresFailsInEveryMode) {
    GroomFile file = exampleFile();
    file.units = "m";
    const std::string path = writeSource("metres.groom", file);
    const std::string expected =
        kPrefix + path + ": its units are m; Quorvane imports grooms in centimeters (Maya's own unit)";
    for (const std::string mode : {"groom1Shape", "-info", "-checkScalp groom1Scalp", "-makeScalp"})
        EXPECT_EQ(failureOf("quorvaneImportGroom -f \"" + path + "\" " + mode), expected) << mode;
}

TEST_F(ImportTest, AYUpFileImportsInAZUpScene) {
    mayastandin::setZAxisUp(true);
    const nlohmann::json info = nlohmann::json::parse(answerOf("quorvaneImportGroom -i -f \"" + example() + "\""));
    EXPECT_EQ(info["fileUpAxis"], "Y");
    EXPECT_EQ(info["upAxis"], "Z");
    EXPECT_EQ(info["scalp"]["points"], 169);

    ASSERT_TRUE(run("quorvaneImportGroom -f \"" + example() + "\" groom1Shape"));
    GroomFile turned = exampleFile();
    convertUpAxis(turned, "Z");
    EXPECT_EQ(shapeText("graph"), turned.data.graphJson);
    // The guides turned a quarter about X: (x, y, z) -> (x, -z, y).
    const Vec3f stored = exampleFile().data.guides->guides.front().points.back();
    const auto& shown = info["flatGuides"][0]["points"].back();
    EXPECT_FLOAT_EQ(shown[0].get<float>(), stored.x);
    EXPECT_FLOAT_EQ(shown[1].get<float>(), -stored.z);
    EXPECT_FLOAT_EQ(shown[2].get<float>(), stored.y);
}

TEST_F(ImportTest, ScalpChecks) {
    const std::string file = "quorvaneImportGroom -f \"" + example() + "\" ";
    EXPECT_EQ(answerOf(file + "-checkScalp groom1ScalpShape"), "");
    EXPECT_EQ(answerOf(file + "-checkScalp groom1Scalp"), "");
    EXPECT_EQ(failureOf(file + "-checkScalp nope"), kPrefix + "nope is not a mesh");
    EXPECT_EQ(failureOf(file + "-checkScalp groom1"), kPrefix + "groom1 is not a mesh");

    // A scalp with one vertex more: the check says so and the import refuses.
    MeshLayout layout;
    const GroomFile source = exampleFile();
    for (const Vec3f& p : source.data.scalp->points) layout.points.insert(layout.points.end(), {p.x, p.y, p.z});
    layout.points.insert(layout.points.end(), {9.0f, 9.0f, 9.0f});
    for (const auto& t : source.data.scalp->triangles) {
        layout.counts.push_back(3);
        layout.connects.insert(layout.connects.end(), t.begin(), t.end());
    }
    createGroomOn("big", layout);
    EXPECT_EQ(answerOf(file + "-checkScalp bigScalp"), "it has 170 vertices and the file's scalp 169");
    const std::string before = mayastandin::dump();
    EXPECT_EQ(failureOf(file + "bigShape"),
              kPrefix + "bigShape's scalp is not the scalp of " + example() +
                  ": it has 170 vertices and the file's scalp 169. Import onto the mesh the groom was made on, or "
                  "import with no mesh selected (the file's scalp is made) and move the groom with Quorvane > "
                  "Utilities > Transfer Groom to Scalp.");
    EXPECT_TRUE(mayastandin::dump() == before);
    EXPECT_EQ(mayastandin::undoDepth(), 0u);
    EXPECT_EQ(failureOf(file), kPrefix + "name the quorvaneShape to read the file into");
    EXPECT_EQ(failureOf(file + "bigScalp"), kPrefix + "bigScalpShape is not a quorvaneShape");
}

bool inInitialShadingGroup(const std::string& shape) {
    MSelectionList list;
    MObject set, node;
    list.add("initialShadingGroup");
    list.add(MString(shape.c_str()));
    if (!list.getDependNode(0, set) || !list.getDependNode(1, node)) return false;
    return MFnSet(set).isMember(node);
}

TEST_F(ImportTest, MakeScalpNamesUndoAndRedo) {
    GroomFile file = exampleFile();
    const std::string plain = writeSource("curly.groom", file);
    auto rested = std::make_shared<ScalpMesh>(*file.data.scalp);
    rested->setRestPoints(file.data.scalp->points);
    file.data.scalp = rested;
    const std::string withRest = writeSource("rested/curly.groom", file);

    const std::string before = mayastandin::dump();
    EXPECT_EQ(answerOf("quorvaneImportGroom -makeScalp -f \"" + plain + "\""), "|curlyScalp");
    EXPECT_TRUE(inInitialShadingGroup("curlyScalpShape"));
    // The made mesh is the file's scalp.
    EXPECT_EQ(answerOf("quorvaneImportGroom -f \"" + plain + "\" -cs curlyScalp"), "");
    const std::string made = mayastandin::dump();
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_TRUE(mayastandin::nodeNamed("curlyScalp").isNull());
    EXPECT_TRUE(mayastandin::nodeNamed("curlyScalpShape").isNull());
    EXPECT_TRUE(mayastandin::dump() == before);
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_TRUE(mayastandin::dump() == made);
    EXPECT_TRUE(inInitialShadingGroup("curlyScalpShape"));

    EXPECT_EQ(answerOf("quorvaneImportGroom -ms -r -f \"" + withRest + "\""), "|curlyScalpRest");
    EXPECT_FALSE(mayastandin::nodeNamed("curlyScalpRestShape").isNull());
    EXPECT_EQ(answerOf("quorvaneImportGroom -ms -n head -f \"" + plain + "\""), "|head");
    EXPECT_TRUE(inInitialShadingGroup("headShape"));

    EXPECT_EQ(failureOf("quorvaneImportGroom -ms -r -f \"" + plain + "\""),
              kPrefix + plain + "'s scalp has no rest pose");
    GroomFile bare = exampleFile();
    bare.data.scalp = nullptr;
    const std::string noScalp = writeSource("bare.groom", bare);
    EXPECT_EQ(failureOf("quorvaneImportGroom -ms -f \"" + noScalp + "\""), kPrefix + noScalp + " holds no scalp");
}

TEST_F(ImportTest, SharedCornerUvs) {
    // Two triangles on a shared edge with the same UVs there share them;
    // the same UV on another vertex does not.
    ScalpMesh scalp({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{{0, 1, 2}}, {{2, 1, 3}}});
    scalp.setCornerUvs({{0, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 0}, {0, 0}});
    const SharedUvs shared = shareCornerUvs(scalp);
    EXPECT_EQ(shared.cornerUv, (std::vector<int>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(shared.u, (std::vector<float>{0, 1, 0, 0}));
    EXPECT_EQ(shared.v, (std::vector<float>{0, 0, 1, 0}));
}

// The node's connected guide curves are what it evaluates, not the file's
// plain guides: the import says so, naming both counts, also when the file
// holds a hierarchy beside them (which replaces the node's).
TEST_F(ImportTest, ConnectedGuideCurvesStandingForTheFilesGuidesAreNamed) {
    GroomFile file = exampleFile();
    ASSERT_TRUE(file.data.hierarchyJson.empty());
    auto fewer = std::make_shared<GuideSet>(*file.data.guides);
    fewer->guides.resize(5);
    file.data.guides = fewer;
    const std::string plain = writeSource("fewer.groom", file);
    ASSERT_TRUE(run("quorvaneImportGroom -f \"" + plain + "\" groom1"));
    EXPECT_EQ(warnings(),
              std::vector<std::string>{kPrefix + "the node's 9 connected guide curves stand for the file's 5 guides"});
    EXPECT_EQ(shapeText("guideData"), "");

    GuideHierarchy hierarchy;
    hierarchy.addGuides(hierarchy.addGroup("primary", 0), *fewer, TubeProfile());
    file.data.hierarchyJson = hierarchy.toJson();
    const std::string structured = writeSource("structured.groom", file);
    mayastandin::clearLogs();
    ASSERT_TRUE(run("quorvaneImportGroom -f \"" + structured + "\" groom1"));
    EXPECT_EQ(warnings(),
              std::vector<std::string>{kPrefix + "the node's 9 connected guide curves stand for the file's 5 guides"});
    EXPECT_EQ(shapeText("guideData"), file.data.hierarchyJson);
}

// A file with plain guides beside its hierarchy, read into a groom with no
// guide curves: guideData is the file's hierarchy as stored, and the plain
// guides the node cannot hold are named by their count, not lost in silence;
// the groom then evaluates to one result.
TEST_F(ImportTest, PlainGuidesBesideAHierarchyLeftOutAreCounted) {
    GroomFile file = exampleFile();
    ASSERT_TRUE(file.data.guides && file.data.guides->guides.size() == 9u);
    GuideHierarchy hierarchy;
    auto some = std::make_shared<GuideSet>(*file.data.guides);
    some->guides.resize(4);
    hierarchy.addGuides(hierarchy.addGroup("primary", 0), *some, TubeProfile());
    file.data.hierarchyJson = hierarchy.toJson();
    const std::string both = writeSource("both.groom", file);
    const nlohmann::json& scalp = patch.document.at("scalp");
    const mayastandin::GroomNodes bare = createGroomOn("groom2", patchScalpLayout(scalp));
    setText(bare.shape, "scalpTopology", scalp.at("topology").get<std::string>());
    ASSERT_TRUE(run("quorvaneImportGroom -f \"" + both + "\" groom2")) << (errors().empty() ? "" : errors().back());
    EXPECT_EQ(warnings(), std::vector<std::string>{kPrefix + "the file's 9 plain guides beside its guide hierarchy are "
                                                             "left out: the node reads plain guides only from curves "
                                                             "connected to guideCurves"});
    EXPECT_EQ(mayastandin::plugNamed("groom2Shape.guideData").asString().asChar(), file.data.hierarchyJson);
    const int first = mayastandin::plugNamed("groom2Shape.outStrandCount").asInt();
    EXPECT_GT(first, 0);
    for (int i = 0; i < 8; ++i) {
        setNumber(bare.shape, "brushTick", 100 + i);
        EXPECT_EQ(mayastandin::plugNamed("groom2Shape.outStrandCount").asInt(), first) << i;
    }
}

// The example with a texture map beside it, a card bake beside it and cache references.
struct RichSource {
    std::string path, image, bakePrefix;
};
RichSource writeRichSource(const fs::path& folder, const std::string& name, GroomFile file) {
    RichSource source;
    source.image = (folder / "source/maps/roots.png").generic_string();
    file.data.maps["roots"] = MapCatalogEntry{"texture", source.image, 1};
    source.bakePrefix = (folder / "source/bake/card_").generic_string();
    file.cardBake.prefix = source.bakePrefix;
    file.cardBake.strands = "s1";
    file.guideCache = CacheRef{(folder / "source/caches/guides.abc").generic_string(), "guides"};
    file.simCaches["sim"] = SimCacheRef{(folder / "source/caches/sim.abc").generic_string(), "simObject", 7};
    source.path = (folder / "source" / name).generic_string();
    writeGroomFile(source.path, file);
    return source;
}

class PlainImport : public ImportTest {
protected:
    void SetUp() override {
        ImportTest::SetUp();
        writeBytes(folder / "source/maps/roots.png", "PNG roots");
        for (const std::string& suffix : *cardBakeSuffixes())
            writeBytes(folder / ("source/bake/card_" + suffix), suffix);
        source = writeRichSource(folder, "rich.groom", exampleFile());
    }
    RichSource source;
};

TEST_F(PlainImport, CopiesUndoRedoAndASecondRun) {
    const std::string before = mayastandin::dump();
    const std::string command = "quorvaneImportGroom -f \"" + source.path + "\" groom1";
    const nlohmann::json result = nlohmann::json::parse(answerOf(command));
    const std::string cards = dataFolder("cards") + "/groom1_";
    std::vector<std::string> copied{dataFolder("masks") + "/roots.png"};
    for (const std::string& suffix : *cardBakeSuffixes()) copied.push_back(cards + suffix);
    EXPECT_EQ(result["copied"], copied);
    EXPECT_EQ(result["bake"], cards);
    EXPECT_EQ(result["missing"], nlohmann::json::array());
    EXPECT_EQ(mayastandin::lastResult().find(' '), std::string::npos);  // compact
    EXPECT_EQ(bytesOf(copied[0]), "PNG roots");
    EXPECT_EQ(bytesOf(cards + "Atlas.json"), "Atlas.json");

    const std::string maps = shapeText("scalpMaps");
    EXPECT_NE(maps.find("quorvane/shot/masks/groom1/roots.png"), std::string::npos) << maps;
    EXPECT_EQ(cardMapsPrefix(shapeText("cardMaps")).find("quorvane/shot/cards/groom1/groom1_"), 0u)
        << shapeText("cardMaps");
    EXPECT_EQ(shapeText("guideCache"), "source/caches/guides.abc");
    EXPECT_EQ(shapeText("guideCacheObject"), "guides");
    EXPECT_EQ(nlohmann::json::parse(shapeText("simCaches")),
              nlohmann::json::parse(R"({"sim":{"file":"source/caches/sim.abc","object":"simObject",)"
                                    R"("stamp":"0000000000000007"}})"));
    EXPECT_EQ(shapeText("groomFile"), "source/rich.groom");
    EXPECT_EQ(shapeText("graph"), exampleFile().data.graphJson);
    EXPECT_EQ(mayastandin::plugNamed("groom1Shape.brushTick").asInt(), 1);
    const std::string imported = mayastandin::dump();

    // Again: every destination holds the same bytes.
    const nlohmann::json again = nlohmann::json::parse(answerOf(command));
    EXPECT_EQ(again["copied"], nlohmann::json::array());
    EXPECT_EQ(again["bake"], cards);
    EXPECT_EQ(shapeText("scalpMaps"), maps);
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_TRUE(fs::exists(copied[0]));

    ASSERT_TRUE(mayastandin::undo());
    EXPECT_TRUE(mayastandin::dump() == before);
    for (const std::string& path : copied) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(source.image));
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_TRUE(mayastandin::dump() == imported);
    for (const std::string& path : copied) EXPECT_TRUE(fs::exists(path)) << path;
}

// A copy repainted since the import is the user's work: undo keeps it (and
// says so), redo leaves it as it is; the folders the import made go once
// they are empty.
TEST_F(PlainImport, UndoKeepsACopyChangedSinceAndTakesTheFoldersItMade) {
    const fs::path data = folder / "scenes/quorvane";
    ASSERT_FALSE(fs::exists(data));
    const nlohmann::json result =
        nlohmann::json::parse(answerOf("quorvaneImportGroom -f \"" + source.path + "\" groom1"));
    const std::vector<std::string> copied = result["copied"];
    ASSERT_GT(copied.size(), 1u);
    const std::string painted = dataFolder("masks") + "/roots.png";
    ASSERT_EQ(copied[0], painted);
    writeBytes(painted, "repainted");

    mayastandin::clearLogs();
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(bytesOf(painted), "repainted");
    EXPECT_EQ(warnings(), std::vector<std::string>{kPrefix + painted + " has changed since the import; undo keeps it"});
    for (size_t i = 1; i < copied.size(); ++i) EXPECT_FALSE(fs::exists(copied[i])) << copied[i];
    EXPECT_FALSE(fs::exists(dataFolder("cards")));
    EXPECT_FALSE(fs::exists(data / "shot/cards"));
    EXPECT_EQ(filesUnder(data),
              (std::vector<std::string>{"shot/", "shot/masks/", "shot/masks/groom1/", "shot/masks/groom1/roots.png"}));

    ASSERT_TRUE(mayastandin::redo());
    EXPECT_EQ(bytesOf(painted), "repainted");
    for (size_t i = 1; i < copied.size(); ++i) EXPECT_TRUE(fs::exists(copied[i])) << copied[i];

    // Unchanged copies all go, and with them every folder the import made.
    fs::remove(painted);
    ASSERT_TRUE(mayastandin::undo());
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_EQ(bytesOf(painted), "PNG roots");
    mayastandin::clearLogs();
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_TRUE(warnings().empty());
    EXPECT_FALSE(fs::exists(data));
    EXPECT_TRUE(fs::exists(source.image));
}

// Between an undo and its redo, something else may take a copy's name: a
// link there is replaced, never written through; a pipe or a file of the
// user's is left as it is, the redo warning by name instead of blocking or
// replacing it, and going on with the rest.
class RedoOverATakenName : public PlainImport {
protected:
    // The import run and undone, the copy's folder back for what is planted.
    void importAndUndo() {
        ASSERT_TRUE(run("quorvaneImportGroom -f \"" + source.path + "\" groom1"));
        ASSERT_TRUE(mayastandin::undo());
        ASSERT_FALSE(fs::exists(fs::symlink_status(copy())));
        fs::create_directories(fs::path(copy()).parent_path());
        writeBytes(shared(), "a map another groom uses");
    }
    // Named once SetUp has made the test's folder.
    std::string copy() const { return dataFolder("masks") + "/roots.png"; }
    fs::path shared() const { return folder / "shared/roots.png"; }
};

TEST_F(RedoOverATakenName, ALinkIsReplacedAndWhatItNamesIsLeftAlone) {
    importAndUndo();
    fs::create_symlink(shared(), copy());
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_EQ(bytesOf(shared()), "a map another groom uses");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copy())));
    EXPECT_EQ(bytesOf(copy()), "PNG roots");
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy())));
    EXPECT_EQ(bytesOf(shared()), "a map another groom uses");
}

TEST_F(RedoOverATakenName, APipeIsWarnedByNameAndTheRedoGoesOn) {
    importAndUndo();
    ASSERT_EQ(::mkfifo(copy().c_str(), 0600), 0);
    mayastandin::clearLogs();
    auto redone = std::async(std::launch::async, [] { return bool(mayastandin::redo()); });
    if (redone.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // A reader lets a writer blocked on the pipe go, so the test ends.
        const int reader = ::open(copy().c_str(), O_RDONLY | O_NONBLOCK);
        redone.wait();
        if (reader >= 0) ::close(reader);
        FAIL() << "redo blocked on the pipe at " << copy();
    }
    EXPECT_TRUE(redone.get());
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_EQ(warnings(), std::vector<std::string>{kPrefix + "'" + copy() + "' is not a file"});
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(copy())));
    for (const std::string& suffix : *cardBakeSuffixes())
        EXPECT_TRUE(fs::exists(dataFolder("cards") + "/groom1_" + suffix)) << suffix;
    EXPECT_NE(shapeText("scalpMaps").find("masks/groom1/roots.png"), std::string::npos);
    // The pipe was never the import's: undo leaves it.
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(copy())));
}

// A file the user put at a copy's name since the undo is theirs: the redo
// warns naming it, keeps it and goes on; the copy is written again once the
// name is free.
TEST_F(RedoOverATakenName, AFileMadeSinceTheUndoIsKeptAndTheRedoGoesOn) {
    importAndUndo();
    writeBytes(copy(), "the user's own");
    mayastandin::clearLogs();
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_EQ(warnings(),
              std::vector<std::string>{kPrefix + "can't write " + copy() + ": something else is there now"});
    EXPECT_EQ(bytesOf(copy()), "the user's own");
    EXPECT_NE(shapeText("scalpMaps").find("masks/groom1/roots.png"), std::string::npos);
    EXPECT_TRUE(fs::exists(dataFolder("cards") + "/groom1_Atlas.json"));
    mayastandin::clearLogs();
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_TRUE(warnings().empty()) << warnings().front();
    EXPECT_EQ(bytesOf(copy()), "the user's own");
    fs::remove(copy());
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_EQ(bytesOf(copy()), "PNG roots");
}

// A card bake is one set: a redo that cannot write its last file writes
// none of the bake's, and a file the user put at the map's copy since the
// undo is still there, as it was; the redo itself goes on.
TEST_F(RedoOverATakenName, ABakeThatCannotWriteOneFileWritesNoneOfIt) {
    importAndUndo();
    writeBytes(copy(), "the user's own");
    const std::string last = dataFolder("cards") + "/groom1_" + cardBakeSuffixes()->back();
    fs::create_directories(fs::path(last).parent_path());
    ASSERT_EQ(::mkfifo(last.c_str(), 0600), 0);
    mayastandin::clearLogs();
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_EQ(warnings(), (std::vector<std::string>{kPrefix + "can't write " + copy() + ": something else is there now",
                                                    kPrefix + "'" + last + "' is not a file"}));
    EXPECT_EQ(bytesOf(copy()), "the user's own");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(last)));
    for (const std::string& suffix : *cardBakeSuffixes()) {
        if (dataFolder("cards") + "/groom1_" + suffix != last) {
            EXPECT_FALSE(fs::exists(dataFolder("cards") + "/groom1_" + suffix)) << suffix;
        }
    }
}

// The graph's relative file texts were found from the groom's folder; the
// node looks in the scene's folders, where another file of a name may
// stand. The node's graph names the files the groom read, and keeps a text
// the scene's folders answer with the same file.
TEST_F(PlainImport, GraphFilesNameTheFilesTheGroomRead) {
    writeBytes(folder / "source/noise.png", "the groom's");
    writeBytes(folder / "scenes/noise.png", "a decoy");
    writeBytes(folder / "source/maps/same.png", "shared");
    GroomFile file = exampleFile();
    nlohmann::json graph = nlohmann::json::parse(file.data.graphJson);
    for (nlohmann::json& node : graph.at("nodes")) {
        if (node.at("name") == "width") node["params"]["width"] = {{"texture", "noise.png"}};
        if (node.at("name") == "length") node["params"]["keep"] = {{"texture", "../source/maps/same.png"}};
    }
    file.data.graphJson = graph.dump();
    const std::string path = writeSource("graph_files.groom", file);
    ASSERT_TRUE(run("quorvaneImportGroom -f \"" + path + "\" groom1")) << errors().back();
    const nlohmann::json stored = nlohmann::json::parse(shapeText("graph"));
    std::string width, keep;
    for (const nlohmann::json& node : stored.at("nodes")) {
        if (node.at("name") == "width") width = node.at("params").at("width").at("texture");
        if (node.at("name") == "length") keep = node.at("params").at("keep").at("texture");
    }
    EXPECT_EQ(resolveDefaultPath(width), text(folder / "source/noise.png")) << width;
    EXPECT_EQ(keep, "../source/maps/same.png");
}

TEST_F(PlainImport, CachesOffLeavesTheNodesCaches) {
    setText(patch.nodes.shape, "guideCache", "own.abc");
    setText(patch.nodes.shape, "guideCacheObject", "own");
    setText(patch.nodes.shape, "simCaches", "{}");
    ASSERT_TRUE(run("quorvaneImportGroom -cch false -f \"" + source.path + "\" groom1Shape"));
    EXPECT_EQ(shapeText("guideCache"), "own.abc");
    EXPECT_EQ(shapeText("guideCacheObject"), "own");
    EXPECT_EQ(shapeText("simCaches"), "{}");
}

// The node's guide cache is a string attribute, which holds its text only up
// to a NUL: the node would read the file the text before the NUL names, so
// such a cache is refused by name and the node keeps its own.
TEST_F(PlainImport, AGuideCacheHoldingANulIsRefusedByName) {
    setText(patch.nodes.shape, "guideCache", "own.abc");
    GroomFile file = exampleFile();
    file.guideCache = CacheRef{std::string("caches/guides.abc") + '\0' + "/../other.abc", "guides"};
    const std::string path = writeSource("nul.groom", file);
    EXPECT_EQ(failureOf("quorvaneImportGroom -f \"" + path + "\" groom1Shape"),
              kPrefix + "'caches/guides.abc\\0/../other.abc' holds a NUL character");
    EXPECT_EQ(shapeText("guideCache"), "own.abc");
    // Left out with the caches, the groom imports.
    EXPECT_TRUE(run("quorvaneImportGroom -cch false -f \"" + path + "\" groom1Shape")) << errors().back();
    EXPECT_EQ(shapeText("guideCache"), "own.abc");
}

TEST_F(PlainImport, NoGraphMissingImageAndAnImageOfOtherContent) {
    GroomFile file = exampleFile();
    file.data.graphJson.clear();
    file.data.maps["gone"] = MapCatalogEntry{"texture", (folder / "source/maps/gone.png").generic_string(), 1};
    const RichSource other = writeRichSource(folder, "other.groom", file);
    // Something else already has the copy's name.
    writeBytes(dataFolder("masks") + "/roots.png", "other bytes");
    const nlohmann::json result =
        nlohmann::json::parse(answerOf("quorvaneImportGroom -f \"" + other.path + "\" groom1Shape"));
    EXPECT_EQ(shapeText("graph"), "{}");
    EXPECT_EQ(result["missing"], nlohmann::json::array({"gone"}));
    EXPECT_EQ(result["copied"][0], dataFolder("masks") + "/roots_2.png");
    EXPECT_EQ(bytesOf(dataFolder("masks") + "/roots.png"), "other bytes");
    // The fixture's nine guide curves stand for the file's nine guides.
    const auto shown = warnings();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], kPrefix + "the node's 9 connected guide curves stand for the file's 9 guides");
    EXPECT_EQ(shown[1], kPrefix + "gone's image " + text(folder / "source/maps/gone.png") +
                            " is not there; the map names it as it is");
}

TEST_F(PlainImport, ABakeAnotherGroomUsesGoesToTheNextPrefix) {
    const auto second = createGroomOn("groom2", gridMesh(1, 1, 1.0f));
    const std::string taken = dataFolder("cards") + "/groom1_";
    setText(second.shape, "cardMaps", formatCardMaps(taken, "x", 1000001));
    const nlohmann::json result =
        nlohmann::json::parse(answerOf("quorvaneImportGroom -f \"" + source.path + "\" groom1Shape"));
    EXPECT_EQ(result["bake"], dataFolder("cards") + "/groom1_2_");
}

// A copy that cannot be written is warned and the import goes on: the node
// names the path, and the other copies are written.
TEST_F(PlainImport, ACopyThatCannotBeWrittenIsWarnedAndTheImportGoesOn) {
    // A plain file where the node's masks folder would be: no write there
    // can succeed, also for root.
    writeBytes(dataFolder("masks"), "in the way");
    const std::string before = mayastandin::dump();
    const uint64_t writes = mapFileWriteCount();
    const std::string target = dataFolder("masks") + "/roots.png";
    ASSERT_TRUE(run("quorvaneImportGroom -f \"" + source.path + "\" groom1Shape"));
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{kPrefix + "the node's 9 connected guide curves stand for the file's 9 guides",
                                        kPrefix + "can't write " + target}));
    EXPECT_NE(shapeText("scalpMaps").find("quorvane/shot/masks/groom1/roots.png"), std::string::npos)
        << shapeText("scalpMaps");
    EXPECT_EQ(shapeText("graph"), exampleFile().data.graphJson);
    for (const std::string& suffix : *cardBakeSuffixes())
        EXPECT_TRUE(fs::exists(dataFolder("cards") + "/groom1_" + suffix)) << suffix;
    EXPECT_EQ(bytesOf(dataFolder("masks")), "in the way");
    EXPECT_EQ(mayastandin::undoDepth(), 1u);
    EXPECT_GT(mapFileWriteCount(), writes);
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_TRUE(mayastandin::dump() == before);
    EXPECT_EQ(bytesOf(dataFolder("masks")), "in the way");
    EXPECT_FALSE(fs::exists(dataFolder("cards")));
}

}  // namespace
}  // namespace quorvane::maya::testing
