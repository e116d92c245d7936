// The Arnold procedural on the patch example, in the same run as its anchors:
// - ProceduralInit (open, evaluate, child nodes) against GroomScene::strandsAt
//   alone and a memcpy of the curves' points, radii and counts, and with
//   three motion keys of the still groom against one;
// - with a Scales node before the output, makeScales (the mesh, the shader
//   slots and the node's arrays) against ScaleMeshCache::build of the same
//   strands alone, and a memcpy of the mesh bytes the node receives.

#include "child_nodes.h"

#include "bench_memcpy.h"

#include <aistandin/universe.h>

#include <quorvane/graph/frame_time.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>
#include <quorvane/platform/json.h>

#include <memory>
#include <string>

namespace {

using namespace quorvane;

struct ScaledPatch {
    std::unique_ptr<GroomScene> scene;
    std::shared_ptr<const StrandSet> strands;
    std::shared_ptr<const ScalpMesh> scalp;
};

// patch.groom with width -> scales -> output.
const ScaledPatch& scaledPatch() {
    static const ScaledPatch patch = [] {
        AtNodeLib lib;
        NodeLoader(0, &lib);  // the start-up registers the Alembic operators
        GroomFile file = readGroomFile(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom");
        nlohmann::json graph = nlohmann::json::parse(file.data.graphJson);
        for (nlohmann::json& c : graph["connections"])
            if (c["from"] == "width") c["from"] = "scales";
        graph["connections"].push_back({{"from", "width"}, {"input", "strands"}, {"to", "scales"}});
        graph["nodes"].push_back(
            {{"name", "scales"}, {"type", "Scales"}, {"version", 1}, {"params", nlohmann::json::object()}});
        file.data.graphJson = graph.dump();
        ScaledPatch made;
        made.scene = std::make_unique<GroomScene>(std::move(file));
        const double seconds = frameToSeconds(1.0, made.scene->file.framesPerSecond);
        made.strands = made.scene->strandsAt(seconds, 1.0f);
        made.scalp = made.scene->scalpAt(seconds);
        return made;
    }();
    return patch;
}

uint64_t meshBytes(const ScaleMesh& mesh) {
    return mesh.points.size() * sizeof(Vec3f) * 2 + mesh.uvs.size() * sizeof(Vec2f) +
           mesh.colors.size() * sizeof(Vec3f) + mesh.triangles.size() * sizeof(uint32_t) * 3;
}

void BM_MakeScalesPatch(benchmark::State& state) {
    const ScaledPatch& patch = scaledPatch();
    aistandin::reset();
    aistandin::loadNodeLoader(&NodeLoader);
    AtNode* procedural = AiNode(nullptr, "quorvane_procedural", "/bench/groom");
    std::size_t triangles = 0;
    for (auto _ : state) {
        arnold::ScalesRecord record;
        arnold::NodeList nodes;
        arnold::makeScales(procedural, *patch.strands, patch.scalp, PrototypeLookup(), 1, record, nodes);
        state.PauseTiming();
        if (record.mesh) triangles = record.mesh->triangles.size() / 3;
        for (AtNode* node : nodes) AiNodeDestroy(node);
        aistandin::clearLog();
        state.ResumeTiming();
    }
    state.counters["triangles"] = static_cast<double>(triangles);
    aistandin::reset();
}
BENCHMARK(BM_MakeScalesPatch)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: the scale mesh alone, as the console program builds it.
void BM_MakeScalesPatchAnchorMeshBuild(benchmark::State& state) {
    const ScaledPatch& patch = scaledPatch();
    std::size_t triangles = 0;
    for (auto _ : state) {
        ScaleMeshCache cache;
        const auto mesh = cache.build(*patch.strands, patch.scalp, PrototypeLookup(), ScaleMeshOptions());
        triangles = mesh ? mesh->triangles.size() / 3 : 0;
        benchmark::DoNotOptimize(mesh);
    }
    state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_MakeScalesPatchAnchorMeshBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: a memcpy of the bytes the node's arrays take from the mesh.
void BM_MakeScalesPatchAnchorMemcpy(benchmark::State& state) {
    const ScaledPatch& patch = scaledPatch();
    const auto mesh = buildScaleMesh(*patch.strands, patch.scalp, PrototypeLookup(), ScaleMeshOptions());
    const uint64_t bytes = mesh ? meshBytes(*mesh) : 0;
    for (auto _ : state) state.SetIterationTime(bench::memcpySeconds(bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MakeScalesPatchAnchorMemcpy)->Unit(benchmark::kMillisecond)->UseManualTime();

const std::string& patchPath() {
    static const std::string path = std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom";
    return path;
}

// ProceduralInit and cleanup of a fresh node per run, its children dropped
// untimed.
void runInit(benchmark::State& state, int keys) {
    scaledPatch();
    aistandin::reset();
    aistandin::loadNodeLoader(&NodeLoader);
    std::size_t points = 0;
    for (auto _ : state) {
        state.PauseTiming();
        AtNode* procedural = AiNode(nullptr, "quorvane_procedural", "/bench/groom");
        AiNodeSetStr(procedural, "filename", patchPath().c_str());
        AiNodeSetFlt(procedural, "motion_start", keys > 1 ? -0.25f : 0.0f);
        AiNodeSetFlt(procedural, "motion_end", keys > 1 ? 0.25f : 0.0f);
        AiNodeSetInt(procedural, "motion_keys", keys);
        std::vector<AtNode*> children;
        state.ResumeTiming();
        benchmark::DoNotOptimize(aistandin::runProcedural(procedural, &children));
        state.PauseTiming();
        for (AtNode* child : children) {
            points = AiArrayGetNumElements(AiNodeGetArray(child, "points"));
            AiNodeDestroy(child);
        }
        AiNodeDestroy(procedural);
        aistandin::clearLog();
        state.ResumeTiming();
    }
    state.counters["points"] = static_cast<double>(points);
    aistandin::reset();
}

void BM_ProceduralInitPatch(benchmark::State& state) { runInit(state, 1); }
BENCHMARK(BM_ProceduralInitPatch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProceduralInitPatchThreeStillKeys(benchmark::State& state) { runInit(state, 3); }
BENCHMARK(BM_ProceduralInitPatchThreeStillKeys)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: the evaluation the procedural wraps, on a freshly opened scene.
void BM_ProceduralInitPatchAnchorStrandsAt(benchmark::State& state) {
    std::size_t points = 0;
    for (auto _ : state) {
        state.PauseTiming();
        GroomScene scene(patchPath());
        state.ResumeTiming();
        const auto strands = scene.strandsAt(frameToSeconds(1.0, scene.file.framesPerSecond), 1.0f);
        points = strands ? strands->pointCount() : 0;
        benchmark::DoNotOptimize(strands);
    }
    state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_ProceduralInitPatchAnchorStrandsAt)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: opening the file as well, as the procedural does.
void BM_ProceduralInitPatchAnchorOpenAndStrandsAt(benchmark::State& state) {
    for (auto _ : state) {
        GroomScene scene(patchPath());
        benchmark::DoNotOptimize(scene.strandsAt(frameToSeconds(1.0, scene.file.framesPerSecond), 1.0f));
    }
}
BENCHMARK(BM_ProceduralInitPatchAnchorOpenAndStrandsAt)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: a memcpy of the bytes the curves node receives (points, radii and
// point counts of one key).
void BM_ProceduralInitPatchAnchorMemcpy(benchmark::State& state) {
    GroomScene scene(patchPath());
    const auto strands = scene.strandsAt(frameToSeconds(1.0, scene.file.framesPerSecond), 1.0f);
    const uint64_t bytes =
        strands ? strands->pointCount() * (sizeof(Vec3f) + sizeof(float)) + strands->strandCount() * sizeof(uint32_t)
                : 0;
    for (auto _ : state) state.SetIterationTime(bench::memcpySeconds(bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ProceduralInitPatchAnchorMemcpy)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
