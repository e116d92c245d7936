// Every reader of a stored path, handed a text that holds a NUL. The system
// reads a name only up to the NUL, and a joined and folded path goes on past
// it: "tex/w.png\0/../other.png" would be shown as tex/w.png and open
// tex/other.png. Each reader refuses the text, naming it whole with the NUL
// shown as "\0", whether or not a file stands where the folded path leads.

#include <quorvane/alembic/error.h>
#include <quorvane/cardmaps/card_map_preset.h>
#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_mesh.h>
#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/groom/simulation_bake.h>
#include <quorvane/expr/expression.h>
#include <quorvane/foundation/schema.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/scalp/face_triangulation.h>
#include <quorvane/usd/usd_curves_writer.h>
#include <quorvane/vrscene/vrscene_writer.h>
#include <quorvane/image/brush_alpha.h>
#include <quorvane/image/png.h>
#include <quorvane/image/ptex.h>
#include <quorvane/image/texture.h>
#include <quorvane/nodes/node_library.h>
#include <quorvane/presets/preset_library.h>
#include <quorvane/session/groom_session.h>

#include "alembic_io/curves_archive_test_support.h"
#include "foundation/text/test_files.h"
#include "nodes/node_folder_fixture.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string examplePatch() { return std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom"; }

// The text with a NUL between its two parts.
std::string withNul(const std::string& before, const std::string& after) { return before + '\0' + after; }

// What a message shows of a text: its NUL written as "\0".
std::string shown(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\0' ? std::string("\\0") : std::string(1, c);
    return out;
}

// The message the reader's failure gave, or "" when it read something.
std::string failureOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const std::exception& error) {
        return error.what();
    }
    return std::string();
}

// A session's evaluation of the patch groom with its graph replaced: the
// failure it stored, or every error of its view.
std::string evaluationFailure(const json& graph) {
    GroomFile file = readGroomFile(examplePatch());
    GroomSession session{GroomData(file.data)};
    session.setPathResolver(searchPathResolver({file.directory}));
    session.setGraphJson(graph.dump());
    std::string said = failureOf([&] { session.evaluate(1.0f, 0.0); });
    if (const std::exception_ptr failure = session.lastFailure())
        said += failureOf([&] { std::rethrow_exception(failure); });
    for (const std::string& error : session.lastView().errors) said += error + "\n";
    return said;
}

json patchGraph() { return json::parse(readGroomFile(examplePatch()).data.graphJson); }

json oneNodeGraph(const std::string& type, const std::string& path) {
    return json{{"version", 1},
                {"nodes", json::array({json{{"name", "n"}, {"type", type}, {"params", {{"path", path}}}}})},
                {"output", "n"}};
}

// The patch groom with one member set, written at `path` and opened as a
// scene: the failure of its opening.
std::string openingWith(const std::string& path, const std::string& member, const json& value) {
    json document = json::parse(testing::readTestFile(examplePatch()));
    document[member] = value;
    testing::writeTestFile(path, document.dump());
    return failureOf([&] { GroomScene scene(path); });
}

void writeGreyPng(const fs::path& path, uint8_t value) {
    writePngFile(path.string(), 8, 8, 1, std::vector<uint8_t>(64, value));
}

void writeCurves(const fs::path& path) {
    StrandSet strands;
    strands.addStrand(1, {Vec3f(0, 10.5f, 0), Vec3f(0, 11.0f, 0), Vec3f(0, 11.5f, 0)});
    AlembicCurvesWriter writer(path.string(), "guides", 0.0, 1.0);
    writer.writeFrame(strands);
    writer.close();
}

// A reader, the text it is handed, and the message its refusal gave.
struct StoredPathReader {
    std::string name;
    std::string text;
    std::function<std::string(const std::string& text)> refusal;
};

class NulInStoredPaths : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerAlembicOperators(OperatorRegistry::builtin()); }
    void SetUp() override {
        folder_ = fs::path(QUORVANE_TEST_OUTPUT_DIR) / ("nul_in_paths_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        for (const char* sub : {"tex", "other", "lib", "nodes", "presets"}) fs::create_directories(folder_ / sub);
        releaseProcessCaches();
        writeGreyPng(folder_ / "tex/w.png", 200);
        writeGreyPng(folder_ / "tex/other.png", 30);
        writeGreyPng(folder_ / "tex/t.1001.png", 30);
        writeCurves(folder_ / "tex/c.abc");
        writeCurves(folder_ / "tex/other.abc");
        GroomFile decoy = readGroomFile(examplePatch());
        writeGroomFile((folder_ / "other/decoy.groom").string(), decoy);
        writeGroomFile((folder_ / "lib/look.groom").string(), decoy);
        testing::writeTestFile(folder_ / "nodes/other.qvnode", testing::compoundNodeFile("t.other", 1, "other"));
        testing::writeTestFile(folder_ / "presets/other.json", R"({"graph": {"version": 1, "nodes": []}})");
        // What the text before a NUL names is looked at by name too: a pipe
        // there is no reason to name the cut text.
        ASSERT_EQ(::mkfifo((folder_ / "presets/p.json").c_str(), 0600), 0);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::string at(const std::string& relative) const { return (folder_ / relative).string(); }

    std::vector<StoredPathReader> everyReader() const {
        const std::string image = withNul(at("tex/w.png"), "/../other.png");
        const std::string curves = withNul(at("tex/c.abc"), "/../other.abc");
        return {
            {"a texture", image, [](const std::string& text) { return failureOf([&] { loadTexture(text); }); }},
            {"a decoded picture", image, [](const std::string& text) { return failureOf([&] { decodeImage(text); }); }},
            {"a tile set", withNul(at("tex/t.<UDIM>.png"), "/../t.<UDIM>.png"),
             [](const std::string& text) { return failureOf([&] { loadTexture(text); }); }},
            {"a brush alpha", image, [](const std::string& text) { return failureOf([&] { loadBrushAlpha(text); }); }},
            {"a Ptex file", withNul(at("tex/w.ptx"), "/../other.ptx"),
             [](const std::string& text) { return failureOf([&] { readPtex(text); }); }},
            {"a texture map of a graph", image,
             [](const std::string& text) {
                 json graph = patchGraph();
                 for (json& node : graph["nodes"])
                     if (node["name"] == "length") node["params"]["fraction"] = json{{"texture", text}};
                 return evaluationFailure(graph);
             }},
            {"a path resolved in its folders", withNul("tex/w.png", "/../other.png"),
             [this](const std::string& text) {
                 return failureOf([&] { resolvePathInFolders(text, {folder_.string()}); });
             }},
            {"a search folder", withNul(at("lib"), "/../tex"),
             [](const std::string& text) { return failureOf([&] { resolvePathInFolders("other.png", {text}); }); }},
            {"a groom's search path", withNul("lib", "/../tex"),
             [this](const std::string& text) {
                 return failureOf(
                     [&] { resolvePathInFolders("other.png", groomFileFolders(folder_.string(), {text})); });
             }},
            {"a groom file", withNul(at("lib/look.groom"), "/../../other/decoy.groom"),
             [](const std::string& text) { return failureOf([&] { readGroomFile(text); }); }},
            {"a Reference groom", withNul(at("lib/look.groom"), "/../../other/decoy.groom"),
             [](const std::string& text) { return evaluationFailure(oneNodeGraph("Reference", text)); }},
            {"a guide cache", curves,
             [](const std::string& text) { return failureOf([&] { AlembicCurvesReader(text, "guides"); }); }},
            {"curves read whole", curves,
             [](const std::string& text) { return failureOf([&] { readAlembicCurves(text, "guides"); }); }},
            {"imported curves", curves,
             [](const std::string& text) {
                 json graph = patchGraph();
                 for (json& node : graph["nodes"])
                     if (node["name"] == "guides")
                         node = json{{"name", "guides"}, {"type", "ImportCurves"}, {"params", {{"path", text}}}};
                 graph["connections"].push_back({{"from", "scalp"}, {"input", "scalp"}, {"to", "guides"}});
                 return evaluationFailure(graph);
             }},
            {"a scalp cache", curves,
             [](const std::string& text) { return failureOf([&] { AlembicMeshReader(text, ""); }); }},
            {"a simulation bake", curves,
             [](const std::string& text) { return failureOf([&] { readSimulationCache(text, "guides", 1); }); }},
            {"a cache a groom names from the working folder", withNul("c.abc", "/../other.abc"),
             [](const std::string& text) {
                 GroomFile file = readGroomFile(examplePatch());
                 file.directory.clear();
                 file.guideCache.file = text;
                 const GroomFile opened = openedGroomFile(std::move(file));
                 return failureOf([&] {
                     AlembicCurvesReader(resolveGroomFilePath(opened, opened.guideCache.file, std::string()), "guides");
                 });
             }},
            // Stored in a groom beside its caches: joined to the groom's
            // folder as the groom is read, a text holding a NUL is folded.
            {"a groom's guide cache", withNul("../tex/c.abc", "/../other.abc"),
             [this](const std::string& text) {
                 return openingWith(at("lib/cached.groom"), "guideCache", json{{"file", text}});
             }},
            {"a groom's scalp cache", withNul("../tex/c.abc", "/../other.abc"),
             [this](const std::string& text) {
                 return openingWith(at("lib/cached.groom"), "scalpCache", json{{"file", text}});
             }},
            {"a groom's simulation bake", withNul("../tex/c.abc", "/../other.abc"),
             [this](const std::string& text) {
                 return openingWith(at("lib/cached.groom"), "simCaches",
                                    json{{"sim", {{"file", text}, {"object", "guides"}}}});
             }},
            {"a node file", withNul(at("nodes/t.qvnode"), "/../other.qvnode"),
             [](const std::string& text) { return readLibraryEntry(text).error; }},
            {"a node folder", withNul(at("lib"), "/../nodes"),
             [](const std::string& text) { return failureOf([&] { listNodeFolders({text}); }); }},
            {"a preset file", withNul(at("presets/p.json"), "/../other.json"),
             [](const std::string& text) { return readPresetInfo("p", text).description; }},
            {"a preset folder listed", withNul(at("lib"), "/../presets"),
             [](const std::string& text) { return failureOf([&] { listPresets({text}); }); }},
            {"a preset folder searched", withNul(at("lib"), "/../presets"),
             [](const std::string& text) { return failureOf([&] { findPresetFile("other", {text}); }); }},
        };
    }

    fs::path folder_;
};

TEST_F(NulInStoredPaths, EveryReaderRefusesTheTextNamingItWhole) {
    for (const StoredPathReader& reader : everyReader()) {
        const std::string said = reader.refusal(reader.text);
        EXPECT_NE(said.find("'" + shown(reader.text) + "' holds a NUL character"), std::string::npos)
            << reader.name << " said: " << said;
    }
}

// A message may name what a caller or a file gave (an object, a node, a
// key) beside the paths it quotes: every error class shows a NUL in it as
// "\0", so the message read as a C string (Python's, a host's log) goes on
// past it.
TEST(NulInMessages, EveryErrorClassShowsTheTextWhole) {
    const std::string text = withNul("before", "after");
    const std::vector<std::pair<const char*, std::function<void()>>> throws = {
        {"AlembicError", [&] { throw AlembicError(text); }},
        {"UsdError", [&] { throw UsdError(text); }},
        {"VrsceneError", [&] { throw VrsceneError(text); }},
        {"PtexError", [&] { throw PtexError(text); }},
        {"TextureError", [&] { throw TextureError(text); }},
        {"SchemaError", [&] { throw SchemaError(text); }},
        {"GroomFileError", [&] { throw GroomFileError(text); }},
        {"ExpressionError", [&] { throw ExpressionError(text); }},
        {"FaceTriangulationError", [&] { throw FaceTriangulationError(text); }},
        {"GraphError", [&] { throw GraphError(text); }},
    };
    for (const auto& [name, raise] : throws) EXPECT_STREQ(failureOf(raise).c_str(), "before\\0after") << name;

    // Through a reader: an archive asked for an object whose name holds a NUL.
    const std::string archive = (fs::path(QUORVANE_TEST_OUTPUT_DIR) / ("nul_named_" + std::to_string(::getpid()) + ".abc")).string();
    quorvane::testing::writeSimCurvesArchive(archive);
    const std::string said = failureOf([&] { readAlembicCurves(archive, withNul("guides", "other")); });
    fs::remove(archive);
    EXPECT_NE(std::string(said.c_str()).find("no curves named 'guides\\0otherShape'"), std::string::npos) << said;
}

// Every message that quotes a path or a name a file or a caller gave, read
// as a C string (Python's, a host's log): the text after a NUL in what it
// quotes reaches the reader, the NUL shown as "\0".
TEST(NulInMessages, EveryMessageQuotingAGivenNameShowsItWhole) {
    const std::string archive =
        (fs::path(QUORVANE_TEST_OUTPUT_DIR) / ("nul_quoted_" + std::to_string(::getpid()) + ".abc")).string();
    quorvane::testing::writeSimCurvesArchive(archive);
    const struct {
        const char* name;
        std::function<std::string()> message;
        std::string shows;
    } cases[] = {
        {"the guide cache's object note",
         [&] {
             GroomFile file = readGroomFile(examplePatch());
             file.guideCache = {archive, withNul("guides", "other")};
             GroomScene scene(std::move(file));
             for (const auto& [input, note] : scene.session->inputNotes())
                 if (input == "guideCache") return note;
             return std::string();
         },
         "holds no object named 'guides\\0other'"},
        {"add_brush_alpha's refusal of a name no image has",
         [] { return failureOf([] { addBrushAlpha(withNul("alpha.png", "x")); }); },
         "not an image Quorvane reads: alpha.png\\0x"},
        {"add_brush_alpha's refusal of an image it cannot load",
         [] { return failureOf([] { addBrushAlpha(withNul("alpha", "x.png")); }); }, "alpha\\0x.png"},
        {"a card map preset's file name",
         [] {
             return failureOf([] {
                 parseCardMapPreset(R"({"name": "P", "files": [{"map": "De\u0000pth", "channels": ["depth"]}]})");
             });
         },
         "'De\\0pth'"},
        {"a card map preset's channel",
         [] {
             return failureOf([] {
                 parseCardMapPreset(R"({"name": "P", "files": [{"map": "Depth", "channels": ["dep\u0000th"]}]})");
             });
         },
         "'dep\\0th'"},
    };
    for (const auto& each : cases) {
        const std::string said = each.message();
        // Read as a C string: what a NUL would have cut short is there.
        EXPECT_NE(std::string(said.c_str()).find(each.shows), std::string::npos) << each.name << ": " << shown(said);
    }
    fs::remove(archive);
}

}  // namespace
}  // namespace quorvane
