// The shipped example with a Cards node, baked and written in both glTF
// forms, checked by the Khronos validator. The validator is an npm package
// kept outside the repository: set QUORVANE_GLTF_VALIDATOR to the folder it
// was installed into (npm install gltf-validator); without it the test skips.

#include <quorvane/cardmaps/card_export.h>
#include <quorvane/cards/card_mesh.h>
#include <quorvane/game_export/gltf_cards.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Wraps text in single quotes for the shell. An inner quote closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The validator's summary of one file.
json validate(const std::string& file, const std::string& validatorFolder) {
    const std::string script = std::string(QUORVANE_TEST_DATA_DIR) + "/validate_gltf.js";
    const std::string command = "node " + quoted(script) + " " + quoted(file) + " " + quoted(validatorFolder);
    FILE* pipe = popen(command.c_str(), "r");
    // A missing pipe is reported as an object with "failed", the key the test looks for before it
    // reads any counts.
    if (!pipe) return {{"failed", "cannot run node"}};
    std::string out;
    char chunk[4096];
    while (std::size_t n = fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
    pclose(pipe);
    // With exceptions off, output that is not JSON gives a discarded value, which the test's
    // is_object check turns into a failure naming the file.
    return json::parse(out, nullptr, false);
}

TEST(GltfValidator, TheShippedExampleWithCardsPassesInBothForms) {
    const char* validatorFolder = std::getenv("QUORVANE_GLTF_VALIDATOR");
    // The null check comes first, as fs::path cannot be built from a null pointer. The last
    // condition runs node itself, so a machine without it skips instead of failing.
    if (!validatorFolder || !fs::exists(fs::path(validatorFolder) / "node_modules" / "gltf-validator") ||
        std::system("node --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "set QUORVANE_GLTF_VALIDATOR to a folder with the npm package gltf-validator";

    GroomFile groom = readGroomFile(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom");
    json graph = json::parse(groom.data.graphJson);
    // Whatever fed the output now feeds the new node. This has to run before the cards-to-output
    // link is added, or that link would be turned back onto cards itself.
    for (json& link : graph["connections"])
        if (link["to"] == "output") link["to"] = "cards";
    graph["nodes"].push_back({{"name", "cards"}, {"type", "Cards"}});
    graph["connections"].push_back({{"from", "cards"}, {"input", "strands"}, {"to", "output"}});
    groom.data.graphJson = graph.dump();
    // Held separately because groom.data is moved into the session below, while the bake and the
    // cap still need the scalp.
    const std::shared_ptr<const ScalpMesh> scalp = groom.data.scalp;
    ASSERT_TRUE(scalp);
    GroomSession session(std::move(groom.data));
    const std::shared_ptr<const StrandSet> strands = session.evaluate(1.0f, 0.0, true);
    ASSERT_TRUE(strands);

    const CardExport bake(strands, scalp, 256, 1.0f);
    GltfDocument document;
    document.name = "patch";
    GltfExportSettings settings;
    settings.name = "patch_cards";
    settings.scale = 0.01f;
    settings.zUp = true;
    addCardMesh(document, *bake.cards, bake.textures, settings);
    // The cap's image, material and mesh take their names from this, so changing it keeps them
    // apart from the cards' under otherwise equal settings.
    settings.name = "patch_cap";
    // The explicit 64 wins over the card resolution of 256, which is only the fallback.
    addScalpCap(document, *strands, *scalp, 64, 256, settings);

    // The process id keeps test runs going on at the same time out of each other's folder; a
    // leftover from an earlier process with the same id is cleared first.
    const fs::path folder = fs::temp_directory_path() / ("qv_gltf_validator_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string glb = (folder / "patch.glb").string();
    const std::string text = (folder / "patch.gltf").string();
    writeGltf(glb, document, true);
    // The cap adds one image of the four, so the card mesh accounts for three.
    EXPECT_EQ(writeGltf(text, document, false).size(), 6u);  // JSON, .bin, four images
    for (const std::string& file : {glb, text}) {
        const json report = validate(file, validatorFolder);
        // These two are ASSERTs because the lines after them index the report and convert its
        // counts, which needs an object with the expected keys.
        ASSERT_TRUE(report.is_object()) << file;
        ASSERT_FALSE(report.contains("failed")) << report.dump();
        EXPECT_EQ(report["errors"], 0) << file << "\n" << report.dump(2);
        std::printf("%s: %d errors, %d warnings\n", file.c_str(), report["errors"].get<int>(),
                    report["warnings"].get<int>());
        for (const auto& message : report["messages"]) std::printf("  %s\n", message.get<std::string>().c_str());
    }
    // The error_code overload does not throw, so a failed cleanup cannot fail the test.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace quorvane
