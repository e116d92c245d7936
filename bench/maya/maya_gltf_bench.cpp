// The glTF export of the example groom with a Cards node through the Maya
// stand-in with the plug-in loaded (evaluation, card bake and writing),
// against the glTF writer called directly on the same baked cards and
// textures, and a memcpy of the file's bytes, in the same run.

#include "bench_memcpy.h"
#include "groom_shape.h"
#include "node_scene.h"
#include "plugin_entry.h"

#include <maya/MAnimControl.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MTime.h>
#include <mayastandin/scene.h>

#include <quorvane/cardmaps/card_export.h>
#include <quorvane/game_export/gltf_cards.h>
#include <quorvane/game_export/gltf_document.h>
#include <quorvane/session/hair_look.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const std::string standinFile = std::filesystem::temp_directory_path().string() + "/qv_gltf_bench_standin.glb";
const std::string directFile = std::filesystem::temp_directory_path().string() + "/qv_gltf_bench_direct.glb";
constexpr int kResolution = 256;

quorvane::maya::GroomShape* prepareScene(MObject& plugin) {
    mayastandin::reset();
    mayastandin::setMelAnswer("file -q -sceneName", "");
    mayastandin::setMelAnswer("workspace -q -rootDirectory", "/projects/bench/");
    mayastandin::setMayaState(1);  // batch: no menu text on the idle queue
    plugin = mayastandin::pluginObject("Quorvane");
    if (!initializePlugin(plugin)) return nullptr;
    MAnimControl::setCurrentTime(MTime(1.0, MTime::uiUnit()));
    const auto patch = quorvane::maya::testing::buildPatchGroom("groom1");
    nlohmann::json graph = patch.document.at("graph");
    for (nlohmann::json& link : graph.at("connections"))
        if (link.at("to") == "output") link["to"] = "cards";
    graph.at("nodes").push_back({{"name", "cards"}, {"type", "Cards"}, {"params", nlohmann::json::object()}});
    graph.at("connections").push_back({{"from", "cards"}, {"input", "strands"}, {"to", "output"}});
    quorvane::maya::testing::setText(patch.nodes.shape, "graph", graph.dump());
    return dynamic_cast<quorvane::maya::GroomShape*>(MFnDependencyNode(patch.nodes.shape).userNode());
}

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_ExportGltfThroughTheStandIn(benchmark::State& state) {
    MObject plugin;
    if (!prepareScene(plugin)) {
        state.SkipWithError("the plug-in did not load");
        return;
    }
    const std::string command =
        "quorvaneExportGltf -f \"" + standinFile + "\" -r " + std::to_string(kResolution) + " -cap false groom1";
    for (auto _ : state) {
        if (!mayastandin::runCommand(command, false)) state.SkipWithError("the export failed");
        mayastandin::clearLogs();
    }
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(standinFile));
    mayastandin::reset();
}
BENCHMARK(BM_ExportGltfThroughTheStandIn)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: the writer on cards baked once beforehand, named as the command
// names them; same_bytes says the two files are byte for byte equal.
void BM_GltfWriterOnTheSameCards(benchmark::State& state) {
    MObject plugin;
    quorvane::maya::GroomShape* shape = prepareScene(plugin);
    if (!shape) {
        state.SkipWithError("the plug-in did not load");
        return;
    }
    const quorvane::CardExport baked = shape->bakeCards(kResolution, 1.0f, "", nullptr);
    const quorvane::HairLook look = shape->hairLook();
    for (auto _ : state) {
        quorvane::GltfDocument document;
        document.name = "groom1";
        document.generator = "Quorvane |groom1|groom1Shape";
        quorvane::GltfExportSettings settings;
        settings.name = "groom1_cards";
        settings.scale = 0.01f;
        settings.roughness = look.roughness;
        settings.specular = look.specular;
        quorvane::addCardMesh(document, *baked.cards, baked.textures, settings);
        quorvane::writeGltf(directFile, document, true);
    }
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(directFile));
    state.counters["same_bytes"] = std::filesystem::exists(standinFile) && bytesOf(standinFile) == bytesOf(directFile);
    mayastandin::reset();
}
BENCHMARK(BM_GltfWriterOnTheSameCards)->Unit(benchmark::kMillisecond)->UseRealTime();

// Where the command's time goes: the evaluation and card bake alone, as the
// command runs them (through a node evaluator).
void BM_CardBakeAlone(benchmark::State& state) {
    MObject plugin;
    quorvane::maya::GroomShape* shape = prepareScene(plugin);
    if (!shape) {
        state.SkipWithError("the plug-in did not load");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(shape->bakeCards(kResolution, 1.0f, "", nullptr));
    mayastandin::reset();
}
BENCHMARK(BM_CardBakeAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: a memcpy of the file's bytes.
void BM_MemcpyOfTheFile(benchmark::State& state) {
    const uint64_t bytes = std::filesystem::exists(standinFile) ? std::filesystem::file_size(standinFile) : 0;
    for (auto _ : state) state.SetIterationTime(quorvane::bench::memcpySeconds(bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MemcpyOfTheFile)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
