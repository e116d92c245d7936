// Cost of the tool and Alembic bindings: a 50-point BrushTool stroke (with
// its undo) and a curves write_frame of 100,000 strands x 16 points from
// Python against the same engine calls from C++, and a read frame's
// positions_view at 1K and 1M strands beside a memcpy of the 1M positions.

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/tools/brush_tool.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/tools/session_stroke_host.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/tools/tool_view.h>

#include <benchmark/benchmark.h>
#include "python_embed.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace py = pybind11;

namespace {

// A 6 x 6 grid scalp and 20 x 20 standing guides: the Python side builds
// them, the C++ side takes the same hierarchy text.
constexpr const char* kGroom = R"(
import numpy as np
n = 20
xs = np.linspace(-3.0, 3.0, n + 1, dtype=np.float32)
gx, gy = np.meshgrid(xs, xs)
points = np.stack([gx.ravel(), gy.ravel(), np.zeros(gx.size, dtype=np.float32)], axis=1)
a = (np.arange(n)[None, :] + (n + 1) * np.arange(n)[:, None]).ravel()
triangles = np.concatenate([np.stack([a, a + 1, a + n + 2], 1), np.stack([a, a + n + 2, a + n + 1], 1)]).astype(np.int32)
scalp = q.ScalpMesh(points, triangles)
h = q.GuideHierarchy()
group = h.add_group("primary")
for y in np.linspace(-2.5, 2.5, 20):
    for x in np.linspace(-2.5, 2.5, 20):
        h.add_guide(group, np.array([(x, y, z) for z in np.linspace(0.0, 1.0, 5)], dtype=np.float32))
hierarchy_json = h.to_json()
session = q.GroomSession()
session.set_scalp(scalp)
session.set_hierarchy_json(hierarchy_json)
host = q.StrokeHost(session)
view = q.ToolView.look_at((0, -0.001, 10), (0, 0, 0))
tool = q.BrushTool(mode="comb", screen_radius=120)
path = [(300 + i * 4, 300) for i in range(50)]
points_list = [tuple(map(float, p)) for p in points]
triangle_list = [tuple(map(int, t)) for t in triangles]
)";

// Returns a new scope on each call, unlike a shared static one, so each benchmark gets its own
// session, host and tool and cannot inherit edits from another.
py::dict groomScope() {
    py::module_& core = quorvaneCore();  // the interpreter first
    py::dict scope;
    scope["q"] = core;
    py::exec(kGroom, scope);
    return scope;
}

void BM_BrushStrokePython(benchmark::State& state) {
    py::dict scope = groomScope();
    // The bound methods and arguments are fetched ahead of the loop, so dict and attribute lookups
    // are not timed.
    py::object stroke = scope["tool"].attr("stroke");
    py::object undo = scope["host"].attr("undo");
    py::object host = scope["host"], view = scope["view"], path = scope["path"];
    for (auto _ : state) {
        benchmark::DoNotOptimize(stroke(host, view, path).ptr());
        // Undo puts the guides back, so the next stroke starts from the same groom and does the
        // same work. It runs inside the timed region on both sides.
        undo();
    }
}

void BM_BrushStrokeCpp(benchmark::State& state) {
    py::dict scope = groomScope();
    std::vector<quorvane::Vec3f> points;
    // points_list and triangle_list hold plain Python floats and ints, converted in the script so
    // that the elements cast directly here.
    for (py::handle p : scope["points_list"]) {
        const auto t = p.cast<py::tuple>();
        points.emplace_back(t[0].cast<float>(), t[1].cast<float>(), t[2].cast<float>());
    }
    std::vector<quorvane::ScalpMesh::Triangle> triangles;
    for (py::handle t : scope["triangle_list"]) {
        const auto v = t.cast<py::tuple>();
        triangles.push_back({{v[0].cast<int32_t>(), v[1].cast<int32_t>(), v[2].cast<int32_t>()}});
    }
    quorvane::GroomSession session;
    session.setScalp(std::make_shared<const quorvane::ScalpMesh>(std::move(points), std::move(triangles)));
    // The scalp is set before the hierarchy, in the order the script uses. Taking the text the
    // script produced guarantees the same guides as on the Python side.
    session.setHierarchyJson(scope["hierarchy_json"].cast<std::string>());
    // Declared after the session it works on, so it is destroyed first.
    quorvane::SessionStrokeHost host(session);
    const py::list m = scope["view"].attr("matrix");
    std::array<double, 16> matrix{};
    // Copies the 16 matrix entries from the Python view, so both strokes are projected the same
    // way without repeating the look_at math here.
    for (int i = 0; i < 16; ++i) matrix[i] = m[i].cast<double>();
    const quorvane::ToolView view(matrix, 800.0, 600.0);
    quorvane::BrushTool tool;
    tool.settings.parseBrushKind("comb");
    tool.settings.screen_radius = 120.0f;
    std::vector<std::pair<float, float>> path;
    // Same points as the script's path: x runs from 300 to 300 + 49 * 4 = 496 at constant y = 300.
    for (int i = 0; i < 50; ++i) path.emplace_back(300.0f + i * 4.0f, 300.0f);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tool.stroke(host, view, path, 1.0f, 0, {}));
        host.undo();
    }
}

quorvane::StrandSet uniformStrands(std::size_t strands, std::size_t points) {
    quorvane::StrandSet set;
    set.resizeUniform(strands, points);
    auto& positions = set.mutablePositions();
    for (std::size_t i = 0; i < positions.size(); ++i)
        positions[i] = quorvane::Vec3f(float(i % 997), float(i % 13), float(i % 16) * 0.1f);
    return set;
}

std::string scratchPath(const char* name) {
    // The process id keeps simultaneous runs apart, and name separates the files of the benchmarks
    // within one run.
    return "/tmp/qv_python_tools_bench_" + std::to_string(getpid()) + "_" + name + ".abc";
}

constexpr int kWrites = 8;  // each frame adds about 25 MB to the file

void BM_WriteFramePython(benchmark::State& state) {
    py::module_& core = quorvaneCore();
    // quorvaneCore() must come first: the cast needs both a live interpreter and the StrandSet
    // binding that importing the module registers. The shared pointer lets the Python object share
    // ownership of the set.
    py::object strands = py::cast(std::make_shared<quorvane::StrandSet>(uniformStrands(100000, 16)));
    const std::string path = scratchPath("py");
    py::object writer = core.attr("AlembicCurvesWriter")(path, "hair");
    py::object write = writer.attr("write_frame");
    for (auto _ : state) write(strands);
    // Closing falls outside the timed loop, so the figure covers write_frame alone. The file is
    // closed before it is removed.
    writer.attr("close")();
    std::remove(path.c_str());
}

void BM_WriteFrameCpp(benchmark::State& state) {
    const quorvane::StrandSet strands = uniformStrands(100000, 16);
    const std::string path = scratchPath("cpp");
    {
        // The enclosing block ends the writer's life before the file is removed. Every pass
        // appends a frame to this one file.
        quorvane::AlembicCurvesWriter writer(path, "hair", 0.0, 1.0 / 24.0);
        for (auto _ : state) writer.writeFrame(strands);
        writer.close();
    }
    std::remove(path.c_str());
}

void BM_ReadFramePositionsView(benchmark::State& state) {
    py::module_& core = quorvaneCore();
    const auto strands = static_cast<std::size_t>(state.range(0));
    // Each of the two registered sizes gets its own file name: 1,000,000 selects read_1m and 1000
    // selects read_1k.
    const std::string path = scratchPath(strands > 1000 ? "read_1m" : "read_1k");
    {
        quorvane::AlembicCurvesWriter writer(path, "hair", 0.0, 1.0 / 24.0);
        // Four points per strand, not the 16 used for writing. At 1M strands that is 4,000,000
        // points, the amount BM_MemcpyPositions copies.
        writer.writeFrame(uniformStrands(strands, 4));
        writer.close();
    }
    py::object frames = core.attr("read_alembic_curves")(path, "hair");
    // Takes the strands of the single frame written above. Reading the file is finished before
    // timing starts.
    py::object set = frames[py::int_(0)].attr("strands");
    py::object view = set.attr("positions_view");
    // Only creating the view is timed; no numpy array is made from it.
    for (auto _ : state) benchmark::DoNotOptimize(view().ptr());
    std::remove(path.c_str());
}

void BM_MemcpyPositions(benchmark::State& state) {
    // 4,000,000 points of three floats, 48,000,000 bytes, matching the larger set of
    // BM_ReadFramePositionsView.
    const std::size_t bytes = 1000000u * 4u * 3u * sizeof(float);
    // Both buffers are filled on construction, so their pages are already in place and first-touch
    // cost stays out of the copy time.
    std::vector<char> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        // Makes the compiler assume the copied bytes are read, so it cannot drop the memcpy whose
        // result nobody uses.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

}  // namespace

BENCHMARK(BM_BrushStrokePython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrushStrokeCpp)->Unit(benchmark::kMillisecond);
// The pass count is fixed because the output file grows with each one. Left to choose for itself,
// the library could run far more passes; 8 frames hold the file to about 200 MB.
BENCHMARK(BM_WriteFramePython)->Iterations(kWrites)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFrameCpp)->Iterations(kWrites)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFramePositionsView)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyPositions)->Unit(benchmark::kMicrosecond);
