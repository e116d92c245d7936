// quorvaneGuides -select of 1,000 guides on a 10,000-guide groom in the Maya
// stand-in, against parsing and writing the same guideData text with the
// engine alone, and a plain program (the ID texts read and checked, the
// selection texts written) beside a copy of the text's bytes.

#include "guide_grid.h"
#include "guides_command.h"
#include "node_scene.h"
#include "shape_types.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MGlobal.h>
#include <mayastandin/scene.h>

#include <quorvane/guides/guide_hierarchy.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using quorvane::GuideHierarchy;
using namespace quorvane::maya;

constexpr int kSide = 100;       // guides per row: 10,000 in all
constexpr int kSelected = 1000;  // every tenth guide

struct SelectScene {
    std::string guideData;
    std::string command;
    std::vector<std::string> idTexts;

    SelectScene() {
        mayastandin::reset();
        // The groom's nodes go while the stand-in's scene still stands; its
        // own teardown at exit would drop their callbacks out of order.
        std::atexit([] { mayastandin::reset(); });
        quorvane::maya::testing::registerShapeTypes();
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "0.35.2");
        fn.registerCommand("quorvaneGuides", GuidesCommand::creator, GuidesCommand::newSyntax);
        const auto nodes =
            quorvane::maya::testing::createGroomOn("groom1", quorvane::maya::testing::gridMesh(20, 20, 10.0f));
        const GuideHierarchy hierarchy = quorvane::bench::guideGrid(kSide);
        guideData = hierarchy.toJson();
        quorvane::maya::testing::setText(nodes.shape, "guideData", guideData);
        command = "quorvaneGuides -select";
        for (int k = 0; k < kSelected; ++k) {
            idTexts.push_back(std::to_string(hierarchy.guides[static_cast<size_t>(k) * 10].id));
            command += " -guide " + idTexts.back();
        }
        command += " groom1Shape";
    }
};

SelectScene& scene() {
    static SelectScene made;
    return made;
}

void BM_SelectThousandGuides(benchmark::State& state) {
    SelectScene& s = scene();
    for (auto _ : state) {
        if (!mayastandin::runCommand(s.command, false)) state.SkipWithError("the select failed");
    }
    state.counters["selected"] = kSelected;
}
BENCHMARK(BM_SelectThousandGuides)->Unit(benchmark::kMillisecond);

// The engine's parse and write of the same text, nothing else.
void BM_ParseAndWriteGuideData(benchmark::State& state) {
    SelectScene& s = scene();
    size_t bytes = 0;
    for (auto _ : state) {
        const GuideHierarchy hierarchy = GuideHierarchy::fromJson(s.guideData);
        const std::string text = hierarchy.toJson();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ParseAndWriteGuideData)->Unit(benchmark::kMillisecond);

// Plain anchor: the ID texts read with strtoull, looked up among the sorted
// IDs, written back as texts, beside a copy of the guideData bytes.
void BM_PlainSelectAnchor(benchmark::State& state) {
    SelectScene& s = scene();
    std::vector<unsigned long long> known;
    for (unsigned long long id = 1; id <= static_cast<unsigned long long>(kSide) * kSide; ++id) known.push_back(id);
    std::vector<char> copy(s.guideData.size());
    std::vector<std::string> written;
    for (auto _ : state) {
        written.clear();
        for (const std::string& text : s.idTexts) {
            const unsigned long long id = std::strtoull(text.c_str(), nullptr, 10);
            if (!std::binary_search(known.begin(), known.end(), id)) state.SkipWithError("an unknown id");
            written.push_back(std::to_string(id));
        }
        std::memcpy(copy.data(), s.guideData.data(), s.guideData.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::DoNotOptimize(written.data());
    }
}
BENCHMARK(BM_PlainSelectAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
