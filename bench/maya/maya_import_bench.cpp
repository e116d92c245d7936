// The import and convert commands through the stand-in's command runner:
// a plain import of a groom file of 10,000 guides onto a groom shape, and a
// strand-curve convert of 20,000 strands of 16 points. Against, in the same
// run: reading the same groom file, filling the curves' control vertex and
// knot arrays in plain C++, and memcpys of the bytes each one handles.

#include "bench_memcpy.h"
#include "maya_grid_graph.h"

#include "convert_command.h"
#include "groom_shape.h"
#include "import_groom_command.h"
#include "node_scene.h"
#include "shape_types.h"
#include "scalp_reading.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <mayastandin/scene.h>

#include <quorvane/groom/groom_file.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace quorvane;
using namespace quorvane::maya;

// 100 times 200 gives the 20,000 strands, and 15 segments give each its 16 points; the 20000 in
// the convert command must follow if these change.
const std::string kStrandGraph = quorvane::bench::gridStrandGraph(100, 200, 15);

MObject commandScene(const std::string& graph) {
    mayastandin::reset();
    testing::registerShapeTypes();
    MObject plugin;
    MFnPlugin fn(plugin, "Quorvane", "0.35.2");
    fn.registerCommand(ImportGroomCmd::commandName, ImportGroomCmd::creator, importSyntax);
    fn.registerCommand(ConvertCmd::commandName, ConvertCmd::creator, convertSyntax);
    const std::string folder = (std::filesystem::temp_directory_path() / "qv_import_bench").string();
    mayastandin::setMelAnswer("file -q -sceneName", folder + "/scenes/shot.ma");
    mayastandin::setMelAnswer("workspace -q -rootDirectory", folder + "/");
    const mayastandin::GroomNodes nodes = testing::createGroomOn("groom1", testing::gridMesh(100, 100, 20.0f));
    testing::setText(nodes.shape, "graph", graph);
    return nodes.shape;
}

// The groom file of 10,000 guides of 8 points on the scene's own scalp.
std::string tenThousandGuideFile(const MObject& shape) {
    GroomFile file;
    // The scalp comes from the live shape, so the scene has to exist before the file is built.
    file.data.scalp = readScalp(shape, nullptr);
    GuideHierarchy hierarchy;
    const int32_t group = hierarchy.addGroup("all", 0);
    for (int g = 0; g < 10000; ++g) {
        // The remainder picks the column and the integer quotient the row: guide 250 has column 50
        // and row 2, so x = 0 and z = -9.6. The last guide, 9999, lands at 9.8 on both axes, so no
        // root reaches the far edge at 10.
        const float x = -10.0f + 20.0f * static_cast<float>(g % 100) / 100.0f;
        const float z = -10.0f + 20.0f * static_cast<float>(g / 100) / 100.0f;
        std::vector<Vec3f> points;
        // Each guide stands straight up from y = 0 to 7 * 0.25 = 1.75.
        for (int p = 0; p < 8; ++p) points.push_back({x, 0.25f * static_cast<float>(p), z});
        // The last argument runs from 1 to 10,000, so it is distinct for each guide and never 0.
        hierarchy.addGuide(group, points, TubeProfile(), static_cast<uint64_t>(g + 1));
    }
    file.data.hierarchyJson = hierarchy.toJson();
    const std::string path = (std::filesystem::temp_directory_path() / "qv_import_bench/guides.groom").string();
    // The folder must exist before the file is written; a folder left from an earlier call is no
    // error.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeGroomFile(path, file);
    return path;
}

void BM_ImportGroomOf10kGuides(benchmark::State& state) {
    const MObject shape = commandScene("");
    const std::string path = tenThousandGuideFile(shape);
    // The quotes keep a temp path with spaces together as one argument.
    const std::string command = "quorvaneImportGroom -f \"" + path + "\" groom1Shape";
    for (auto _ : state) {
        if (!mayastandin::runCommand(command)) state.SkipWithError("the import failed");
        // The undo puts the scene back before the next pass, so imports do not pile up, and the
        // pause keeps its cost out of the reported time.
        state.PauseTiming();
        mayastandin::undo();
        state.ResumeTiming();
    }
    state.counters["fileBytes"] = static_cast<double>(std::filesystem::file_size(path));
    mayastandin::reset();
}
BENCHMARK(BM_ImportGroomOf10kGuides)->Unit(benchmark::kMillisecond);

// The anchor: the file read as the import reads it, without the scene.
void BM_ReadGroomFileOf10kGuides(benchmark::State& state) {
    const std::string path = tenThousandGuideFile(commandScene(""));
    for (auto _ : state) benchmark::DoNotOptimize(readGroomFile(path));
    mayastandin::reset();
}
BENCHMARK(BM_ReadGroomFileOf10kGuides)->Unit(benchmark::kMillisecond);

void BM_MemcpyOfTheGroomFile(benchmark::State& state) {
    const std::string path = tenThousandGuideFile(commandScene(""));
    const auto bytes = static_cast<uint64_t>(std::filesystem::file_size(path));
    // Only the byte count is needed from here on, so the scene can go before the loop.
    mayastandin::reset();
    for (auto _ : state) state.SetIterationTime(quorvane::bench::memcpySeconds(bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}
// The loop reports the seconds memcpySeconds returns; without manual time, whatever it does around
// the copy would count too.
BENCHMARK(BM_MemcpyOfTheGroomFile)->UseManualTime()->Unit(benchmark::kMillisecond);

// Leaves its scene standing, which the convert benchmark relies on when its command names
// groom1Shape. The shared pointer keeps the strands alive after a reset, so callers may drop the
// scene and still read them.
std::shared_ptr<const StrandSet> convertStrands() {
    const MObject shape = commandScene(kStrandGraph);
    return dynamic_cast<GroomShape*>(MFnDependencyNode(shape).userNode())->shownStrands();
}

void BM_ConvertStrandCurves20k(benchmark::State& state) {
    const auto strands = convertStrands();
    for (auto _ : state) {
        if (!mayastandin::runCommand("quorvaneConvert -scv -mc 20000 groom1Shape"))
            state.SkipWithError("the convert failed");
        // As in the import, the undo is untimed and each convert starts from the same scene.
        state.PauseTiming();
        mayastandin::undo();
        state.ResumeTiming();
    }
    state.counters["strands"] = static_cast<double>(strands->strandCount());
    state.counters["points"] = static_cast<double>(strands->pointCount());
    mayastandin::reset();
}
BENCHMARK(BM_ConvertStrandCurves20k)->Unit(benchmark::kMillisecond)->Iterations(5);

// The plain program: each curve's control vertices (x, y, z, 1) and its
// degree-1 knots 0 to n - 1 in arrays of their own.
void BM_FillCurveArrays20k(benchmark::State& state) {
    const auto strands = convertStrands();
    // Strand i owns the points from offsets[i] up to offsets[i + 1], so the array holds one entry
    // more than there are strands: with 16 points each, strand 3 owns 48 to 63.
    const std::vector<uint64_t>& offsets = strands->offsets();
    const std::vector<Vec3f>& points = strands->positions();
    for (auto _ : state) {
        // Made anew in each pass, so the allocations of every curve's arrays are part of the
        // measured time.
        std::vector<std::vector<double>> cvs(strands->strandCount()), knots(strands->strandCount());
        for (size_t i = 0; i < strands->strandCount(); ++i) {
            const size_t begin = offsets[i], end = offsets[i + 1];
            cvs[i].reserve((end - begin) * 4);
            for (size_t k = begin; k < end; ++k)
                cvs[i].insert(cvs[i].end(), {points[k].x, points[k].y, points[k].z, 1.0});
            for (size_t k = 0; k < end - begin; ++k) knots[i].push_back(static_cast<double>(k));
        }
        benchmark::DoNotOptimize(cvs.data());
        benchmark::DoNotOptimize(knots.data());
    }
    mayastandin::reset();
}
BENCHMARK(BM_FillCurveArrays20k)->Unit(benchmark::kMillisecond);

void BM_MemcpyOfTheCurveArrays(benchmark::State& state) {
    const auto strands = convertStrands();
    // 320,000 points * 5 * 8 bytes = 12.8 million bytes.
    const uint64_t bytes = strands->pointCount() * 5 * sizeof(double);  // four coordinates and a knot per point
    mayastandin::reset();
    for (auto _ : state) state.SetIterationTime(quorvane::bench::memcpySeconds(bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MemcpyOfTheCurveArrays)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
