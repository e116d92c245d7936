// The glTF export: its checks, names, levels, sizes and axes, read back
// from the binary file's JSON chunk.

#include "asset_fixture.h"
#include "export_gltf_command.h"
#include "node_plugs.h"
#include "output_shortages.h"

#include <maya/MArgList.h>

#include <quorvane/export/output_allocation.h>

#include <algorithm>
#include <cstring>

namespace quorvane::maya::testing {
namespace {

namespace fs = std::filesystem;

nlohmann::json glbJson(const std::string& path) {
    const std::string bytes = fileText(path);
    if (bytes.size() < 20 || bytes.compare(0, 4, "glTF") != 0) return nullptr;
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 12, 4);
    return nlohmann::json::parse(bytes.substr(20, length));
}

std::vector<std::string> meshNames(const nlohmann::json& gltf) {
    std::vector<std::string> names;
    for (const nlohmann::json& mesh : gltf.at("meshes")) names.push_back(mesh.at("name"));
    return names;
}

class ExportGltfTest : public AssetCommandTest {
protected:
    void SetUp() override {
        AssetCommandTest::SetUp();
        insertBeforeOutput({{"name", "cards"}, {"type", "Cards"}, {"params", {{"atlasSize", 32}}}});
        folder = scratchFolder("gltf");
    }
    // Arguments as Maya hands them, so graph texts need no quoting.
    MStatus runWith(const std::vector<std::string>& words) {
        MArgList args;
        for (const std::string& word : words) args.addArg(MString(word.c_str()));
        args.addArg(MString("groom1"));
        ExportGltfCmd cmd;
        return cmd.doIt(args);
    }
    std::string folder;
};

TEST_F(ExportGltfTest, OnlyAFileGivesCardsAndCapUnderOneRoot) {
    const std::string file = folder + "/plain.glb";
    ASSERT_TRUE(run("quorvaneExportGltf -f \"" + file + "\" -r 16 groom1")) << lastError();
    EXPECT_EQ(lastInfo(), "quorvaneExportGltf: wrote " + file);
    EXPECT_EQ(resultList().front(), file);
    const nlohmann::json gltf = glbJson(file);
    ASSERT_FALSE(gltf.is_null());
    EXPECT_EQ(meshNames(gltf), (std::vector<std::string>{"groom1_cards", "groom1_scalpCap"}));
    const nlohmann::json& scene = gltf.at("scenes").at(0).at("nodes");
    ASSERT_EQ(scene.size(), 1u);
    const nlohmann::json& root = gltf.at("nodes").at(scene.at(0).get<size_t>());
    EXPECT_EQ(root.at("name"), "groom1");
    EXPECT_EQ(root.at("children").size(), 2u);
    EXPECT_EQ(gltf.at("asset").at("generator"), "Quorvane |groom1|groom1Shape");
}

TEST_F(ExportGltfTest, RefusesBadFlagsBeforeWritingAnything) {
    struct Case {
        std::vector<std::string> words;
        const char* message;
    };
    const std::string file = folder + "/refused.glb";
    const Case cases[] = {
        {{}, "-file is required"},
        {{"-f", file, "-scale", "0"}, "-scale must be positive"},
        {{"-f", file, "-scale", "-1"}, "-scale must be positive"},
        {{"-f", file, "-am", "Mask"}, "-alphaMode is mask, blend or opaque"},
        {{"-f", file, "-lod", "a", "-lod", "b", "-lg", "{}"}, "give one -lodGraph per -levelOfDetail"},
        // Numbers past a float's range, or not numbers at all, by their own flag.
        {{"-f", file, "-scale", "nan"}, "-scale is a finite number"},
        {{"-f", file, "-scale", "inf"}, "-scale is a finite number"},
        {{"-f", file, "-scale", "1e39"}, "-scale is a finite number"},
        {{"-f", file, "-scale", "-1e308"}, "-scale is a finite number"},
        {{"-f", file, "-ac", "nan"}, "-alphaCutoff is a finite number"},
        {{"-f", file, "-ac", "-1e39"}, "-alphaCutoff is a finite number"},
        {{"-f", file, "-ao", "nan"}, "-occlusion is a finite number"},
        {{"-f", file, "-ao", "inf"}, "-occlusion is a finite number"},
        {{"-f", file, "-ao", "-inf"}, "-occlusion is a finite number"},
        {{"-f", file, "-ao", "1e39"}, "-occlusion is a finite number"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(runWith(c.words)) << c.message;
        EXPECT_EQ(lastError(), std::string("quorvaneExportGltf: ") + c.message);
    }
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(ExportGltfTest, NamesLevelsAndTheCapSwitch) {
    const std::string graph = plugText(MFnDependencyNode(groom.shape), "graph");
    const std::string file = folder + "/levels.glb";
    ASSERT_TRUE(runWith(
        {"-f", file, "-n", "a|b:c", "-r", "8", "-cap", "false", "-lod", "lod 1", "-lg", graph, "-lod", "", "-lg", ""}))
        << lastError();
    const nlohmann::json gltf = glbJson(file);
    EXPECT_EQ(meshNames(gltf), (std::vector<std::string>{"a_b_c_lod_1", "a_b_c_groom"}));
    EXPECT_EQ(gltf.at("nodes").at(gltf.at("scenes").at(0).at("nodes").at(0).get<size_t>()).at("name"), "a_b_c");
    // -resolution 8 bakes at 16: each image's PNG header says so.
    const std::string bytes = fileText(file);
    size_t images = 0;
    for (size_t at = bytes.find("\x89PNG"); at != std::string::npos; at = bytes.find("\x89PNG", at + 1)) {
        const unsigned char* ihdr = reinterpret_cast<const unsigned char*>(bytes.data() + at + 16);
        EXPECT_EQ((ihdr[0] << 24) | (ihdr[1] << 16) | (ihdr[2] << 8) | ihdr[3], 16);
        ++images;
    }
    EXPECT_GT(images, 0u);
}

TEST_F(ExportGltfTest, WithoutTheCapTheScalpIsNeverBaked) {
    // A skin without UVs cannot carry a cap, but its cards still export.
    stripScalpUvs();
    const std::string file = folder + "/nocap.glb";
    EXPECT_FALSE(run("quorvaneExportGltf -f \"" + file + "\" -r 16 groom1"));
    EXPECT_EQ(lastError().rfind("Quorvane ExportGltfCmd::doIt: ", 0), 0u) << lastError();
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(run("quorvaneExportGltf -f \"" + file + "\" -r 16 -cap false groom1")) << lastError();
    EXPECT_EQ(meshNames(glbJson(file)), (std::vector<std::string>{"groom1_cards"}));
}

// The cards' position bounds of a file.
std::pair<std::vector<double>, std::vector<double>> cardBounds(const nlohmann::json& gltf) {
    const size_t accessor = gltf.at("meshes").at(0).at("primitives").at(0).at("attributes").at("POSITION");
    const nlohmann::json& a = gltf.at("accessors").at(accessor);
    return {a.at("min").get<std::vector<double>>(), a.at("max").get<std::vector<double>>()};
}

TEST_F(ExportGltfTest, ZUpScenesAreTurnedToGltfAxes) {
    ASSERT_TRUE(run("quorvaneExportGltf -f \"" + folder + "/y.glb\" -r 16 -cap false -sca 2 groom1")) << lastError();
    mayastandin::setZAxisUp(true);
    ASSERT_TRUE(run("quorvaneExportGltf -f \"" + folder + "/z.glb\" -r 16 -cap false -sca 2 groom1")) << lastError();
    const auto [yMin, yMax] = cardBounds(glbJson(folder + "/y.glb"));
    const auto [zMin, zMax] = cardBounds(glbJson(folder + "/z.glb"));
    // (x, y, z) is written as (x, z, -y): y's bounds become z's, negated.
    EXPECT_NEAR(zMin[0], yMin[0], 1e-5);
    EXPECT_NEAR(zMax[0], yMax[0], 1e-5);
    EXPECT_NEAR(zMin[1], yMin[2], 1e-5);
    EXPECT_NEAR(zMax[1], yMax[2], 1e-5);
    EXPECT_NEAR(zMin[2], -yMax[1], 1e-5);
    EXPECT_NEAR(zMax[2], -yMin[1], 1e-5);
}

TEST_F(ExportGltfTest, JsonFormWritesItsBufferAndImagesBeside) {
    const std::string file = folder + "/text.gltf";
    ASSERT_TRUE(run("quorvaneExportGltf -f \"" + file + "\" -r 16 -bin false -cap false groom1")) << lastError();
    const std::vector<std::string> written = resultList();
    ASSERT_GT(written.size(), 2u);
    EXPECT_EQ(written.front(), file);
    for (const std::string& path : written) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(nlohmann::json::parse(fileText(file)).at("meshes").size(), 1u);
}

}  // namespace
}  // namespace quorvane::maya::testing

namespace quorvane::maya::testing {
namespace {

// Memory that runs out past the bake, at each place the document and file
// are made (as an export itself lists them): the command's own error line
// says what ran out, and the last export stays.
TEST_F(ExportGltfTest, MemoryThatRunsOutPastTheBakeSaysWhatRanOut) {
    const std::string file = folder + "/memory.glb";
    const std::string cmd = "quorvaneExportGltf -f \"" + file + "\" -r 16 groom1";
    const std::vector<std::string> places = failEachOutputAllocation(
        cmd, file,
        "quorvaneExportGltf: not enough memory to write '" + file + "': fewer strands or points, or more memory");
    EXPECT_EQ(places, (std::vector<std::string>{"glTF cards", "glTF file", "glTF scalp cap"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quorvane::maya::testing
