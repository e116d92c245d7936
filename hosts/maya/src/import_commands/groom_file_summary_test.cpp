/*
 * Pins the JSON text of groomFileSummary, and the answers of pathExists, on grooms built in
 * memory. smallFile gives the common base, and each test then changes the part it looks at. The
 * golden test compares the whole text, while the others parse the result and check single keys or
 * the dump of one object. Since whether a path is found depends on the disk, one test writes and
 * removes a real image in a temporary folder.
 */
#include "import_commands/groom_file_summary.h"

#include <quorvane/guides/guide.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace quorvane::maya {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// What is not set here stays at its default, so the golden text also pins defaults such as the
// null scalp and the "area" scale source.
GroomFile smallFile() {
    GroomFile file;
    file.framesPerSecond = 24.0;
    file.source = "maya";
    // "len" goes in before "Amp" but comes out after it, as upper case sorts first in byte order.
    // 0.5f is exact, while 0.1f widened to double prints as 0.10000000149011612.
    file.data.controls["len"] = 0.5f;
    file.data.controls["Amp"] = 0.1f;
    auto guides = std::make_shared<GuideSet>();
    guides->addGuide(7, {Vec3f(0, 0, 0), Vec3f(0, 1.5f, 0.1f)});
    file.data.guides = guides;
    file.data.maps["density"] = MapCatalogEntry{"vertices", "", 1};
    return file;
}

TEST(GroomFileSummary, GoldenTextOfASmallFile) {
    // The empty stored axis must read "Y" under fileUpAxis, and a map of kind "vertices" carries
    // no texture or found key.
    EXPECT_EQ(groomFileSummary(smallFile(), "", "Y"),
              "{\"cardBake\":null,\"controls\":{\"Amp\":0.10000000149011612,\"len\":0.5},\"correctives\":[],"
              "\"directory\":\"\",\"fileUpAxis\":\"Y\",\"flatGuides\":[{\"id\":7,\"points\":[[0.0,0.0,0.0],"
              "[0.0,1.5,0.10000000149011612]]}],\"followScalp\":false,\"framesPerSecond\":24.0,\"guideCache\":null,"
              "\"maps\":{\"density\":{\"channels\":1,\"kind\":\"vertices\"}},\"scaleReference\":0.0,"
              "\"scaleSource\":\"area\",\"scaleTransformReference\":0.0,\"scalp\":null,\"scalpCache\":null,"
              "\"searchPaths\":[],\"source\":\"maya\",\"units\":\"cm\",\"upAxis\":\"Y\"}");
}

// Paths are bytes: names that are not UTF-8 come out with replacement
// characters, in every key that holds one.
TEST(GroomFileSummary, PathsThatAreNotUtf8AreShownNotThrown) {
    GroomFile file = smallFile();
    // 0xe9 opens a three-byte sequence that never follows, so it becomes one replacement
    // character, the bytes ef bf bd.
    file.directory = "/grooms/caf\xe9";
    // After 0xea the "t" is no continuation byte: the one bad byte is replaced and "te.abc"
    // survives whole.
    file.scalpCache = CacheRef{"/caches/t\xeate.abc", "/head"};
    file.searchPaths = {"/maps/\xff"};
    const Json summary = Json::parse(groomFileSummary(file, "", "Y"));
    EXPECT_EQ(summary["directory"], "/grooms/caf\xef\xbf\xbd");
    EXPECT_EQ(summary["scalpCache"]["file"], "/caches/t\xef\xbf\xbd" "te.abc");
    EXPECT_EQ(summary["searchPaths"][0], "/maps/\xef\xbf\xbd");
}

TEST(GroomFileSummary, ScalpAxesAndCaches) {
    GroomFile file = smallFile();
    auto scalp = std::make_shared<ScalpMesh>(std::vector<Vec3f>{Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)},
                                             std::vector<ScalpMesh::Triangle>{{0, 1, 2}});
    // "density" is also a map of smallFile and "tint" is not; just "tint" is expected under
    // colorSets.
    scalp->setColorSet("density", std::vector<Rgba>(3, Rgba{1, 1, 1, 1}));
    scalp->setColorSet("tint", std::vector<Rgba>(3, Rgba{1, 1, 1, 1}));
    file.data.scalp = scalp;
    // A cache with no file name is summarised as null, even though it names an object.
    file.guideCache = CacheRef{"", "guides"};
    file.scalpCache = CacheRef{"C:\\caches\\scalp.abc", "/head"};
    const Json summary = Json::parse(groomFileSummary(file, "Z", "Y"));
    EXPECT_EQ(summary["scalp"].dump(), "{\"colorSets\":[\"tint\"],\"points\":3,\"rest\":false,\"triangles\":1,\"uvs\":false}");
    EXPECT_EQ(summary["fileUpAxis"], "Z");
    EXPECT_EQ(summary["upAxis"], "Y");
    EXPECT_TRUE(summary["guideCache"].is_null());
    EXPECT_EQ(summary["scalpCache"].dump(), "{\"file\":\"C:/caches/scalp.abc\",\"found\":false,\"object\":\"/head\"}");
}

TEST(GroomFileSummary, TexturesRelativeToTheFileFolder) {
    // The process id keeps test processes running side by side out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("qv_summary_" + std::to_string(getpid()));
    fs::create_directories(folder / "maps");
    std::ofstream(folder / "maps" / "clump.png") << "png";
    GroomFile file = smallFile();
    file.directory = folder.string();
    file.data.maps["clump"] = MapCatalogEntry{"texture", "maps/clump.png", 4};
    const std::string expected = (folder / "maps" / "clump.png").string();

    // The entry is copied out of the parsed document, which is gone at the end of the statement.
    Json clump = Json::parse(groomFileSummary(file, "Y", "Y"))["maps"]["clump"];
    EXPECT_EQ(clump.dump(), "{\"channels\":4,\"found\":true,\"kind\":\"texture\",\"texture\":\"" + expected + "\"}");
    // With the image gone, found must turn false while texture still names the resolved path.
    fs::remove(folder / "maps" / "clump.png");
    clump = Json::parse(groomFileSummary(file, "Y", "Y"))["maps"]["clump"];
    EXPECT_EQ(clump["found"], false);
    EXPECT_EQ(clump["texture"], expected);
    fs::remove_all(folder);
}

TEST(GroomFileSummary, OnlySlotBoundCorrectivesAppear) {
    GroomFile file = smallFile();
    // "bound" has no weightCurve and "keyed" no weight, so the defaults [] and 1.0 are filled in.
    // Slot 0 counts as bound: what matters is that the key is there, not its value.
    file.data.correctivesJson =
        "{\"layers\":[{\"name\":\"free\"},{\"name\":\"bound\",\"slot\":2,\"weight\":0.5},"
        "{\"name\":\"keyed\",\"slot\":0,\"weightCurve\":[[1.0,0.25]]}]}";
    const Json summary = Json::parse(groomFileSummary(file, "Y", "Y"));
    EXPECT_EQ(summary["correctives"].dump(),
              "[{\"name\":\"bound\",\"slot\":2,\"weight\":0.5,\"weightCurve\":[]},"
              "{\"name\":\"keyed\",\"slot\":0,\"weight\":1.0,\"weightCurve\":[[1.0,0.25]]}]");
}

TEST(GroomFileSummary, CardBakeAndPathExistence) {
    GroomFile file = smallFile();
    file.cardBake = CardBakeRef{"C:\\bakes\\hair_", "abc"};
    EXPECT_EQ(Json::parse(groomFileSummary(file, "Y", "Y"))["cardBake"].dump(),
              "{\"found\":false,\"prefix\":\"C:/bakes/hair_\",\"strands\":\"abc\"}");
    EXPECT_FALSE(pathExists(""));
    // A folder counts as existing too, not just a file.
    EXPECT_TRUE(pathExists(fs::temp_directory_path().string()));
    EXPECT_FALSE(pathExists("/no/such/quorvane/path"));
}

// A cache or card bake whose text holds a NUL is not found, though the text
// before the NUL names something that is there.
TEST(GroomFileSummary, APathHoldingANulIsNotFound) {
    const std::string there = fs::temp_directory_path().string();
    GroomFile file = smallFile();
    // The NUL is added as a one-character string, because a literal holding it would be cut there
    // on conversion to std::string.
    file.guideCache = CacheRef{there + std::string(1, '\0') + "/../guides.abc", "guides"};
    file.scalpCache = file.guideCache;
    file.cardBake = CardBakeRef{there + std::string(1, '\0'), "abc"};
    const Json summary = Json::parse(groomFileSummary(file, "Y", "Y"));
    EXPECT_FALSE(summary["guideCache"]["found"].get<bool>()) << summary["guideCache"].dump();
    EXPECT_FALSE(summary["scalpCache"]["found"].get<bool>()) << summary["scalpCache"].dump();
    EXPECT_FALSE(summary["cardBake"]["found"].get<bool>()) << summary["cardBake"].dump();
}

}  // namespace
}  // namespace quorvane::maya
