// quorvaneGuides -setTube of a width scale on every guide of a 10,000-guide
// groom in the Maya stand-in, against the engine's applyTubeEdit of the same
// tubes alone, and a plain program (the width lists scaled) beside a copy of
// the guideData text's bytes.

#include "guide_grid.h"
#include "guides_command.h"
#include "node_scene.h"
#include "shape_types.h"

#include <maya/MFnPlugin.h>
#include <mayastandin/scene.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/guides/tube_edit.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using quorvane::GuideHierarchy;

constexpr int kSide = 100;  // guides per row: 10,000 in all
const char* const kEdit = R"({"scaleWidth":1.5})";

struct TubeScene {
    GuideHierarchy hierarchy;
    std::string guideData;

    TubeScene() {
        namespace t = quorvane::maya::testing;
        mayastandin::reset();
        // The groom's nodes go while the stand-in's scene still stands; its
        // own teardown at exit would drop their callbacks out of order.
        std::atexit([] { mayastandin::reset(); });
        t::registerShapeTypes();
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "0.35.2");
        fn.registerCommand("quorvaneGuides", quorvane::maya::GuidesCommand::creator,
                           quorvane::maya::GuidesCommand::newSyntax);
        const auto nodes = t::createGroomOn("groom1", t::gridMesh(20, 20, 10.0f));
        hierarchy = quorvane::bench::guideGrid(kSide);
        guideData = hierarchy.toJson();
        t::setText(nodes.shape, "guideData", guideData);
    }
};

TubeScene& scene() {
    static TubeScene made;
    return made;
}

void BM_SetTubeOnTenThousandGuides(benchmark::State& state) {
    TubeScene& s = scene();
    const std::string command = std::string("quorvaneGuides -setTube \"") + R"({\"scaleWidth\":1.5})" +
                                "\" -group primary groom1Shape";
    for (auto _ : state) {
        state.PauseTiming();
        mayastandin::plugNamed("groom1Shape.guideData").setString(s.guideData.c_str());
        state.ResumeTiming();
        if (!mayastandin::runCommand(command, false)) state.SkipWithError("the -setTube failed");
    }
}
BENCHMARK(BM_SetTubeOnTenThousandGuides)->Unit(benchmark::kMillisecond);

// The engine's tube edit of the same 10,000 tubes, nothing else.
void BM_ApplyTubeEditAlone(benchmark::State& state) {
    TubeScene& s = scene();
    for (auto _ : state) {
        for (const quorvane::HierarchyGuide& guide : s.hierarchy.guides) {
            quorvane::TubeProfile tube = quorvane::applyTubeEdit(guide.tube, kEdit, 1.0f, 4, &s.hierarchy.tubeShapes);
            benchmark::DoNotOptimize(tube.width.data());
        }
    }
}
BENCHMARK(BM_ApplyTubeEditAlone)->Unit(benchmark::kMillisecond);

// Plain anchor: every guide's width list scaled, beside a copy of the
// guideData bytes.
void BM_PlainWidthScaleAnchor(benchmark::State& state) {
    TubeScene& s = scene();
    std::vector<std::vector<float>> widths(s.hierarchy.guides.size(), std::vector<float>{0.1f, 0.1f});
    std::vector<char> copy(s.guideData.size());
    for (auto _ : state) {
        for (std::vector<float>& list : widths)
            for (float& w : list) w *= 1.5f;
        std::memcpy(copy.data(), s.guideData.data(), s.guideData.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::DoNotOptimize(widths.data());
    }
}
BENCHMARK(BM_PlainWidthScaleAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
