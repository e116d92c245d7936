// The transfer command's -maps move of a groom with one 1024 x 1024 gray
// texture map onto a moved 64 x 64 grid, through the stand-in's command
// runner (mapping, projection, PNG write, bytes kept for undo, plug edits).
// Against, in the same run: the engine's projection of the same map alone
// (same mapping settings, same PNG write) and a memcpy of the PNG's bytes.

#include "bench_memcpy.h"

#include "node_scene.h"
#include "scalp_nodes.h"
#include "scene_data_folders.h"
#include "scene_folders.h"
#include "shape_types.h"
#include "transfer_cmd.h"

#include <maya/MFnPlugin.h>
#include <mayastandin/scene.h>

#include <quorvane/paint/map_projection.h>
#include <quorvane/paint/paint_png.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/image/texture.h>
#include <quorvane/paint/texture_paint.h>
#include <quorvane/scalp/transfer.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace quorvane;
using namespace quorvane::maya;
namespace fs = std::filesystem;

constexpr int kSide = 1024;

testing::MeshLayout grid(float dx) {
    testing::MeshLayout layout = testing::gridMesh(64, 64, 2.0f);
    for (size_t i = 0; i < layout.points.size(); i += 3) layout.points[i] += dx;
    return layout;
}

struct TransferScene {
    MObject shape;
    std::string folder;
    std::string image;
    std::string maps;
};

TransferScene& scene() {
    // Never destroyed: its node handles must not outlive the stand-in's scene.
    static TransferScene& made = *new TransferScene([] {
        mayastandin::reset();
        testing::registerShapeTypes();
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "1.0");
        fn.registerCommand(TransferCmd::commandName, TransferCmd::creator, TransferCmd::newSyntax);
        TransferScene s;
        s.folder = (fs::temp_directory_path() / "qv_transfer_bench").string();
        testing::useFreshSceneFolder(s.folder);
        refreshSceneFolders();
        s.shape = testing::createGroomOn("groom1", grid(0.0f)).shape;
        testing::createMesh("left", grid(2.0f));
        testing::createMesh("right", grid(-2.0f));
        s.image = s.folder + "/maps/density.png";
        fs::create_directories(s.folder + "/maps");
        writeImagePng(Texture(kSide, kSide, std::vector<float>(size_t(kSide) * kSide * 4, 0.5f)), s.image);
        ScalpMaps catalogue;
        catalogue.maps["density"].kind = "texture";
        catalogue.maps["density"].texture = s.image;
        s.maps = catalogue.toJson();
        testing::setText(s.shape, "scalpMaps", s.maps);
        return s;
    }());
    return made;
}

void BM_TransferCommandWithMaps(benchmark::State& state) {
    const TransferScene& s = scene();
    static int round = 0;  // the groom sits on the last target between runs
    for (auto _ : state) {
        const std::string onto = (round++ % 2) ? "right" : "left";
        const MStatus status = mayastandin::runCommand("quorvaneTransfer -maps -scalp " + onto + " groom1", false);
        if (!status) {
            const auto errors = mayastandin::messagesOf("error");
            state.SkipWithError(errors.empty() ? "transfer failed" : errors.back().c_str());
            break;
        }
        state.PauseTiming();
        testing::setText(s.shape, "scalpMaps", s.maps);  // project the original image again
        fs::remove_all(paintedMapsFolder("masks"));
        state.ResumeTiming();
    }
}

BENCHMARK(BM_TransferCommandWithMaps)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine alone: the same mapping settings (closest), the same map and
// the same 8-bit PNG write, no plugs or modifier.
void BM_EngineProjectionAlone(benchmark::State& state) {
    const TransferScene& s = scene();
    const auto from = scalpFromMeshName("groom1ScalpShape");
    const auto to = scalpFromMeshName("leftShape");
    const std::string out = s.folder + "/alone.png";
    for (auto _ : state) {
        const ScalpMapping mapping(from, to, TransferSettings{});
        ScalpMaps catalogue = parseScalpMaps(s.maps);
        ScalpMapImageIo io;
        io.resolveImage = [](const std::string& stored) { return stored; };
        io.writeImage = [&](const std::string&, const TexturePaint& paint) {
            paint.save(out, 8);
            return out;
        };
        std::vector<std::string> warnings;
        if (projectScalpMaps(catalogue, {}, mapping, io, &warnings).size() != 1) state.SkipWithError("not projected");
    }
}
BENCHMARK(BM_EngineProjectionAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyOfThePng(benchmark::State& state) {
    const uint64_t size = fs::file_size(scene().image);
    for (auto _ : state) state.SetIterationTime(quorvane::bench::memcpySeconds(size));
}
BENCHMARK(BM_MemcpyOfThePng)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
