// The scalp-maps command's -fill of a 4096 x 4096 gray texture map through
// the stand-in's command runner (open the PNG, fill, write it back, keep its
// bytes for undo). Against, in the same run: the PNG write alone of the same
// paint, a plain loop of the same fill over the texels with the 8-bit
// conversion, and a memcpy of the PNG's bytes.

#include "bench_memcpy.h"

#include "groom_shape.h"
#include "node_scene.h"
#include "scalp_maps_cmd.h"
#include "scene_folders.h"
#include "shape_types.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <mayastandin/scene.h>

#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/paint/texture_paint.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace quorvane;
using namespace quorvane::maya;

constexpr int kSide = 4096;

struct FillScene {
    MObject shape;
    std::string image;
};

FillScene& scene() {
    static FillScene made = [] {
        mayastandin::reset();
        testing::registerShapeTypes();
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "1.0");
        fn.registerCommand(ScalpMapsCmd::commandName, ScalpMapsCmd::creator, ScalpMapsCmd::newSyntax);
        const std::string folder = (std::filesystem::temp_directory_path() / "qv_scalp_maps_bench").string();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder + "/scenes");
        mayastandin::setMelAnswer("file -q -sceneName", folder + "/scenes/shot.ma");
        mayastandin::setMelAnswer("workspace -q -rootDirectory", folder + "/");
        FillScene s;
        s.shape = testing::buildPatchGroom("groom1").nodes.shape;
        mayastandin::plugNamed("groom1Shape.outStrandCount").asInt();
        mayastandin::runCommand(
            "quorvaneScalpMaps -make m -kind texture -texture maps/m.png -res 4096 -value 0.25 "
            "groom1",
            false);
        refreshSceneFolders();
        s.image = resolveNodePath(s.shape, "maps/m.png");
        return s;
    }();
    return made;
}

void BM_FillCommand(benchmark::State& state) {
    scene();
    int round = 0;
    for (auto _ : state) {
        const std::string value = (round++ % 2) ? "0.75" : "0.5";
        const MStatus status = mayastandin::runCommand("quorvaneScalpMaps -fill m -value " + value + " groom1", false);
        if (!status) state.SkipWithError("fill failed");
    }
}
BENCHMARK(BM_FillCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngWriteAlone(benchmark::State& state) {
    const FillScene& s = scene();
    GroomShape* shape = dynamic_cast<GroomShape*>(MFnDependencyNode(s.shape).userNode());
    const TexturePaint paint(*shape->frameCageScalp(), kSide, kSide, 0.5f);
    const std::string path = s.image + ".alone.png";
    for (auto _ : state) paint.save(path, 8);
}
BENCHMARK(BM_PngWriteAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fill's arithmetic and the 8-bit conversion over plain arrays.
void BM_PlainFillLoop(benchmark::State& state) {
    std::vector<float> texels(static_cast<size_t>(kSide) * kSide, 0.25f);
    std::vector<unsigned char> bytes(texels.size());
    for (auto _ : state) {
        for (float& t : texels) t = std::min(1.0f, std::max(0.0f, 0.5f));
        for (size_t i = 0; i < texels.size(); ++i)
            bytes[i] = static_cast<unsigned char>(std::lround(std::min(1.0f, std::max(0.0f, texels[i])) * 255.0f));
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_PlainFillLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyOfThePng(benchmark::State& state) {
    const uint64_t size = std::filesystem::file_size(scene().image);
    for (auto _ : state) state.SetIterationTime(quorvane::bench::memcpySeconds(size));
}
BENCHMARK(BM_MemcpyOfThePng)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
