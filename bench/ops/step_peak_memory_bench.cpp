// What each step that sizes its work by its input asks the memory rule for,
// beside what it takes at its peak: Scatter, Interpolate, a look stage run on
// the grown strands, and the Alembic curves readers (every sample kept, and
// one time asked), on the head patch grown to 0.25M to 2M strands of 9
// points; the scalp's UV grid and a new texture map, on a patch with UVs
// of 0.2M to 0.8M triangles and at resolutions 1024 to 4096; a texture map
// opened from an image, the scale maps and the card bakes at resolutions
// 1024 to 4096; Propagate over 1,000 to 4,000 shafts; and a simulation of
// 10,000 to 40,000 guides stepped to frame 8 from its first; an image
// decoded, at 1024 to 4096; and, on the grown strands, Length, Width after
// it, Merge, Braid, a Reference node to a groom file growing as many, and one
// frame of each writer with its close (the ask of those named "" is the
// largest of any the step made).
//
// Its blocks pass the large-block gate as the console program's, the MCP
// server's and the Python module's do, which touches every page of a block
// it grants: a buffer's room to grow and a new one made beside the old count
// here as they count there, where a plain heap leaves them untouched.
//
// Each step runs in a child forked for it, whose peak resident set (VmHWM)
// is reset at its start (/proc/self/clear_refs), the process's idle pools
// and caches let go first; what the peak grew by over the resident set at
// the start is the step's measured peak. What the parent holds is shared and
// counts only where the child writes to it.
//
// Counters are MB (10^6 bytes): asked_MB is the step's largest ask,
// peak_MB its measured growth, and asked_over_peak their ratio, which should
// stay at 1 or a little above it (at most 1.5): below 1 a group the count
// says fits ends the process, far above it a job that fits is refused.

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/usd/usd_curves_writer.h>
#include <quorvane/vrscene/vrscene_writer.h>
#include <quorvane/cardmaps/card_export.h>
#include <quorvane/cards/card_mesh.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/guides/guide.h>
#include <quorvane/image/texture.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/paint/texture_paint.h>
#include <quorvane/scales/scale_maps.h>
#include <quorvane/scales/scales.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/uv_grid.h>
#include <quorvane/session/groom_session.h>

#include "cards/card_test_cards.h"
#include "forked_peak.h"
#include "groom/step_peak_scenes.h"
#include "growth_ops/growth_benchmark_scenes.h"

#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <map>

#include <malloc.h>

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

constexpr int32_t kSegments = 8;  // 9 points a strand
// The strands of a first run in each child, which builds what the scalp and
// the engine keep for every later run.
constexpr int64_t kWarmStrands = 20000;

fs::path benchFolder() {
    static const bench::ProcessFolder folder("quorvane_step_peak_memory_bench");
    return folder.path;
}

EvalContext context() {
    EvalContext c;
    c.strandSegments = kSegments;
    return c;
}

const std::shared_ptr<const ScalpMesh>& scalp() { return growth_scenes::sceneOf(0).scalp; }

std::shared_ptr<const StrandSet> scatter(double strands) {
    auto op = testing::makeGrowthOperator("Scatter");
    op->params().set("density", ParamValue{strands / scalp()->totalArea});
    NodeValue v = op->evaluate(context(), {NodeValue{scalp()}});
    return strandsFromValue(&v);
}

std::shared_ptr<const StrandSet> interpolate(const std::shared_ptr<const StrandSet>& strands) {
    auto op = testing::makeGrowthOperator("Interpolate");
    NodeValue v =
        op->evaluate(context(), {NodeValue{strands}, NodeValue{growth_scenes::guides(0)}, NodeValue{scalp()}});
    return strandsFromValue(&v);
}

std::shared_ptr<const StrandSet> noise(const std::shared_ptr<const StrandSet>& strands) {
    ParamSet p;
    p.set("amplitude", 0.1);
    return gpu::runStageOnCopy(gpu::StageKind::Noise, p, strands, scalp().get(), gpu::StageInputs{});
}

// The grown strands of each size, made once in this process and shared by
// the children.
struct Grown {
    std::shared_ptr<const StrandSet> scattered, interpolated;
    std::string archive;
};

const Grown& grown(int64_t strands) {
    static std::map<int64_t, Grown> made;
    Grown& g = made[strands];
    if (!g.scattered) {
        g.scattered = scatter(static_cast<double>(strands));
        g.interpolated = interpolate(g.scattered);
        g.archive = (benchFolder() / ("strands" + std::to_string(strands) + ".abc")).string();
        AlembicCurvesWriter writer(g.archive, "hair", 0.0, 1.0 / 24.0);
        writer.writeFrame(*g.interpolated, scalp().get());
        writer.close();
    }
    return g;
}

struct Figures {
    double peakBytes = -1;
    double askedBytes = -1;
};

// `work` in a child forked for it: what its peak grew by, and the largest
// ask of the asks whose words begin with `step`.
Figures inForkedChild(const std::string& step, const std::function<void()>& warm, const std::function<void()>& work) {
    const std::array<double, 2> figures = bench::forkedFigures([&](double(&figures)[2]) {
        if (warm) warm();
        releaseArrayPools();
        ::malloc_trim(0);
        uint64_t asked = 0;
        const double grew = bench::peakGrowth([&] {
            const StepAsksForMeasuring asks;
            work();
            asked = asks.largest(step);
        });
        if (grew >= 0) {
            figures[0] = grew;
            figures[1] = static_cast<double>(asked);
        }
    });
    return {figures[0], figures[1]};
}

void report(benchmark::State& state, const Figures& f) {
    if (f.peakBytes < 0) state.SkipWithError("the step's child failed");
    state.counters["asked_MB"] = f.askedBytes / 1e6;
    state.counters["peak_MB"] = f.peakBytes / 1e6;
    state.counters["asked_over_peak"] = f.peakBytes > 0 ? f.askedBytes / f.peakBytes : 0.0;
}

// `work` measured in a child forked for each of the state's runs, `warm` run
// there first.
void measureInChild(benchmark::State& state, const std::string& step, const std::function<void()>& warm,
                    const std::function<void()>& work) {
    Figures f;
    for (auto _ : state) f = inForkedChild(step, warm, work);
    report(state, f);
}

void measure(benchmark::State& state, const std::string& step, const std::function<void(const Grown&, int64_t)>& work) {
    const Grown& small = grown(kWarmStrands);
    const Grown& g = grown(state.range(0));
    measureInChild(
        state, step, [&] { work(small, kWarmStrands); }, [&] { work(g, state.range(0)); });
}

void BM_Scatter(benchmark::State& state) {
    measure(state, "Scatter", [](const Grown&, int64_t n) { benchmark::DoNotOptimize(scatter(double(n)).get()); });
}

void BM_Interpolate(benchmark::State& state) {
    measure(state, "Interpolate",
            [](const Grown& g, int64_t) { benchmark::DoNotOptimize(interpolate(g.scattered).get()); });
}

void BM_StageRun(benchmark::State& state) {
    measure(state, "noise", [](const Grown& g, int64_t) { benchmark::DoNotOptimize(noise(g.interpolated).get()); });
}

void BM_AlembicCurvesEverySample(benchmark::State& state) {
    measure(state, "the ",
            [](const Grown& g, int64_t) { benchmark::DoNotOptimize(readAlembicCurves(g.archive, "hair").size()); });
}

void BM_AlembicCurvesAtATime(benchmark::State& state) {
    measure(state, "its curves", [](const Grown& g, int64_t) {
        AlembicCurvesReader reader(g.archive, "hair");
        benchmark::DoNotOptimize(reader.curvesAt(0.0).strandCount());
    });
}

// A node of `type` with its defaults on the grown strands, each of its
// strand inputs fed them, its guide input the head's guides and its mesh
// input the scalp: the example's stages after Interpolate (Length, and
// Width after it) and the nodes that make strands of another size.
NodeValue runNode(const std::string& type, const std::shared_ptr<const StrandSet>& strands) {
    std::unique_ptr<Operator> op = OperatorRegistry::builtin().create(type);
    op->applyDefaults();
    std::vector<NodeValue> inputs;
    for (const PortSpec& port : op->inputs()) {
        if (portTypesMatch(PortType::Strands, port.type)) inputs.push_back(NodeValue{strands});
        else if (port.type == PortType::Guides) inputs.push_back(NodeValue{growth_scenes::guides(0)});
        else if (port.type == PortType::Mesh) inputs.push_back(NodeValue{scalp()});
        else inputs.push_back(NodeValue{});
    }
    EvalContext c = context();
    return op->evaluate(c, inputs);
}

void BM_Length(benchmark::State& state) {
    measure(state, "", [](const Grown& g, int64_t) { benchmark::DoNotOptimize(runNode("Length", g.interpolated).index()); });
}

// Width on Length's result, as the example runs it.
void BM_WidthAfterLength(benchmark::State& state) {
    static std::map<int64_t, std::shared_ptr<const StrandSet>> lengthened;
    const auto after = [](const Grown& g, int64_t n) {
        std::shared_ptr<const StrandSet>& made = lengthened[n];
        if (!made) {
            NodeValue v = runNode("Length", g.interpolated);
            made = strandsFromValue(&v);
        }
        return made;
    };
    after(grown(kWarmStrands), kWarmStrands);
    after(grown(state.range(0)), state.range(0));
    measure(state, "", [&](const Grown& g, int64_t n) { benchmark::DoNotOptimize(runNode("Width", after(g, n)).index()); });
}

void BM_Merge(benchmark::State& state) {
    measure(state, "Merge", [](const Grown& g, int64_t) { benchmark::DoNotOptimize(runNode("Merge", g.interpolated).index()); });
}

void BM_Braid(benchmark::State& state) {
    measure(state, "Braid", [](const Grown& g, int64_t) { benchmark::DoNotOptimize(runNode("Braid", g.interpolated).index()); });
}

// The nodes that ask for the channels, subsets, guides, instances,
// neighbours or reference lengths they make of the grown strands together
// with what follows, each with its defaults (the ask of each the node's
// own, by its name).
void BM_NodeOwnAsk(benchmark::State& state, const char* type) {
    measure(state, type, [type](const Grown& g, int64_t) { benchmark::DoNotOptimize(runNode(type, g.interpolated).index()); });
}

// A look stage's node whose run lays out more rows of records than the
// stages before it (the ask the largest of any the step made).
void BM_LookStageNode(benchmark::State& state, const char* type) {
    measure(state, "", [type](const Grown& g, int64_t) { benchmark::DoNotOptimize(runNode(type, g.interpolated).index()); });
}

// A groom file in the bench's folder growing `strands` on the head patch
// (Scatter, Interpolate from the scene's guides), written once per size.
std::string grownGroomFile(int64_t strands) {
    static std::map<int64_t, std::string> written;
    std::string& file = written[strands];
    if (file.empty()) {
        GroomFile groom;
        groom.data.scalp = scalp();
        groom.data.guides = growth_scenes::guides(0);
        groom.data.graphJson = R"({"version": 1, "nodes": [{"name": "scalp", "type": "Scalp"},
            {"name": "guides", "type": "Guides"},
            {"name": "scatter", "type": "Scatter", "params": {"density": )" +
                               std::to_string(static_cast<double>(strands) / scalp()->totalArea) + R"(}},
            {"name": "interpolate", "type": "Interpolate"}],
            "connections": [{"from": "scalp", "to": "scatter", "input": "scalp"},
                            {"from": "scatter", "to": "interpolate", "input": "strands"},
                            {"from": "guides", "to": "interpolate", "input": "guides"},
                            {"from": "scalp", "to": "interpolate", "input": "scalp"}], "output": "interpolate"})";
        file = (benchFolder() / ("grown" + std::to_string(strands) + ".groom")).string();
        writeGroomFile(file, groom);
    }
    return file;
}

void referenceTo(const std::string& file) {
    std::unique_ptr<Operator> op = OperatorRegistry::builtin().create("Reference");
    op->applyDefaults();
    op->params().set("path", ParamValue{file});
    NodeValue out = op->evaluate(context(), {NodeValue{}});
    benchmark::DoNotOptimize(strandsFromValue(&out).get());
}

// A Reference node pointed at a groom file of the size: the referenced
// graph evaluated in the file's own session, its node results kept there,
// and the copy handed on (the ask the largest of any the step made, its own
// or a referenced step's).
void BM_Reference(benchmark::State& state) {
    const std::string small = grownGroomFile(kWarmStrands), file = grownGroomFile(state.range(0));
    measureInChild(
        state, "", [&] { referenceTo(small); }, [&] { referenceTo(file); });
}

// One frame of each writer and its close, to a file in the bench's folder.
void BM_AlembicFrame(benchmark::State& state) {
    measure(state, "", [](const Grown& g, int64_t) {
        AlembicCurvesWriter writer((benchFolder() / "frame.abc").string(), "hair", 0.0, 1.0 / 24.0);
        writer.writeFrame(*g.interpolated, scalp().get());
        writer.close();
    });
}

void BM_UsdFrame(benchmark::State& state) {
    measure(state, "", [](const Grown& g, int64_t) {
        UsdCurvesWriter writer((benchFolder() / "frame.usda").string(), "hair");
        writer.writeFrame(1.0, *g.interpolated, scalp().get());
        writer.close();
    });
}

void BM_VrsceneFrame(benchmark::State& state) {
    measure(state, "", [](const Grown& g, int64_t) {
        VrsceneWriter writer((benchFolder() / "frame.vrscene").string(), "hair");
        writer.writeFrame(1.0, *g.interpolated, scalp().get());
        writer.close();
    });
}

// A patch of 2 n^2 triangles whose UVs fill most of the unit square, made
// once in this process and shared by the children.
std::shared_ptr<const ScalpMesh> uvPatch(int n) {
    static std::map<int, std::shared_ptr<const ScalpMesh>> made;
    std::shared_ptr<const ScalpMesh>& mesh = made[n];
    if (!mesh) mesh = testing::withUvsInsideTheSquare(growth_scenes::wavyPatch(n, 20.0f));
    return mesh;
}

void BM_UvGrid(benchmark::State& state) {
    const std::shared_ptr<const ScalpMesh> small = uvPatch(100), mesh = uvPatch(static_cast<int>(state.range(0)));
    measureInChild(
        state, "the scalp's UV grid", [&] { UvGrid warm(small); }, [&] { UvGrid grid(mesh); });
}

void BM_NewTextureMap(benchmark::State& state) {
    const std::shared_ptr<const ScalpMesh> mesh = uvPatch(316);
    const std::string unpainted = (benchFolder() / "unpainted.png").string();
    const int32_t side = static_cast<int32_t>(state.range(0));
    measureInChild(
        state, "a new texture map", [&] { openTexturePaint(*mesh, unpainted, 4, 64); },
        [&] { benchmark::DoNotOptimize(openTexturePaint(*mesh, unpainted, 4, side).get()); });
}

void BM_OpenedTextureMap(benchmark::State& state) {
    const std::shared_ptr<const ScalpMesh> mesh = uvPatch(316);
    const int32_t side = static_cast<int32_t>(state.range(0));
    const std::string painted = (benchFolder() / ("painted" + std::to_string(side) + ".png")).string();
    openTexturePaint(*mesh, (benchFolder() / "unpainted.png").string(), 4, side)->save(painted, 2);
    measureInChild(
        state, "the texture map of",
        [&] { openTexturePaint(*mesh, (benchFolder() / "unpainted.png").string(), 4, 64); },
        [&] { benchmark::DoNotOptimize(openTexturePaint(*mesh, painted, 4, 64).get()); });
}

void BM_DecodedImage(benchmark::State& state) {
    const std::shared_ptr<const ScalpMesh> mesh = uvPatch(316);
    const int32_t side = static_cast<int32_t>(state.range(0));
    const auto paintedAt = [&](int32_t at) {
        const std::string painted = (benchFolder() / ("decoded" + std::to_string(at) + ".png")).string();
        openTexturePaint(*mesh, (benchFolder() / "unpainted.png").string(), 4, at)->save(painted, 2);
        return painted;
    };
    const std::string small = paintedAt(64), painted = paintedAt(side);
    measureInChild(
        state, "reading '", [&] { decodeImage(small); }, [&] { benchmark::DoNotOptimize(decodeImage(painted).get()); });
}

void BM_ScaleMaps(benchmark::State& state) {
    const std::shared_ptr<const ScalpMesh> mesh = uvPatch(100);
    const ScaleMesh scales = testing::liftedScales(*mesh);
    ScaleMapSettings settings;
    settings.resolution = static_cast<int32_t>(state.range(0));
    ScaleMapSettings warm;
    warm.resolution = 64;
    measureInChild(
        state, "the scale maps' resolution", [&] { bakeScaleMaps(*mesh, scales, warm); },
        [&] { benchmark::DoNotOptimize(bakeScaleMaps(*mesh, scales, settings).tiles.size()); });
}

void BM_CardBake(benchmark::State& state) {
    const std::shared_ptr<const StrandSet> cards = testing::cardedStrands();
    const int32_t side = static_cast<int32_t>(state.range(0));
    measureInChild(
        state, "resolution", [&] { CardExport(cards, nullptr, 64, 1.0f); },
        [&] { benchmark::DoNotOptimize(CardExport(cards, nullptr, side, 1.0f).textures.size); });
}

// Shafts of 5 points grown into feathers of 2 x 300 barbs with a rachis.
std::shared_ptr<const StrandSet> shafts(int64_t count) {
    auto set = std::make_shared<StrandSet>();
    for (int64_t i = 0; i < count; ++i) {
        std::vector<Vec3f> line;
        for (int j = 0; j < 5; ++j) line.emplace_back(float(i) + 0.01f * float(j * j), 0.0f, 0.25f * float(j));
        set->addStrand(static_cast<uint64_t>(1 + i), line, std::vector<float>(5, 0.01f));
    }
    return set;
}

void propagate(const std::shared_ptr<const StrandSet>& in) {
    auto op = testing::makeGrowthOperator("Propagate");
    op->params().set("count", ParamValue{int64_t(300)});
    op->params().set("shaftWidth", ParamValue{0.05});
    benchmark::DoNotOptimize(op->evaluate(EvalContext(), {NodeValue{in}}).index());
}

void BM_Propagate(benchmark::State& state) {
    const std::shared_ptr<const StrandSet> small = shafts(50), in = shafts(state.range(0));
    measureInChild(
        state, "Propagate", [&] { propagate(small); }, [&] { propagate(in); });
}

void BM_Simulation(benchmark::State& state) {
    const int guides = static_cast<int>(state.range(0));
    Figures f;
    for (auto _ : state) {
        std::unique_ptr<GroomSession> session;
        f = inForkedChild(
            "simulating to frame",
            [&] {
                GroomSession(testing::simulatedGroom(100)).simulateTo(8);
                session = std::make_unique<GroomSession>(testing::simulatedGroom(guides));
            },
            [&] { benchmark::DoNotOptimize(session->simulateTo(8).frames); });
    }
    report(state, f);
}

#define RESOLUTIONS Arg(1024)->Arg(2048)->Arg(4096)->ArgName("resolution")->Unit(benchmark::kMillisecond)->Iterations(1)
BENCHMARK(BM_OpenedTextureMap)->RESOLUTIONS;
BENCHMARK(BM_DecodedImage)->RESOLUTIONS;
BENCHMARK(BM_ScaleMaps)->RESOLUTIONS;
BENCHMARK(BM_CardBake)->RESOLUTIONS;
BENCHMARK(BM_Propagate)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->ArgName("shafts")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Simulation)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->ArgName("guides")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_UvGrid)->Arg(316)->Arg(632)->ArgName("patch")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NewTextureMap)->RESOLUTIONS;

#define STEP_SIZES                      \
    Arg(250000)                         \
        ->Arg(500000)                   \
        ->Arg(1000000)                  \
        ->Arg(2000000)                  \
        ->ArgName("strands")            \
        ->Unit(benchmark::kMillisecond) \
        ->Iterations(1)
BENCHMARK(BM_Scatter)->STEP_SIZES;
BENCHMARK(BM_Interpolate)->STEP_SIZES;
BENCHMARK(BM_StageRun)->STEP_SIZES;
BENCHMARK(BM_AlembicCurvesEverySample)->STEP_SIZES;
BENCHMARK(BM_AlembicCurvesAtATime)->STEP_SIZES;
BENCHMARK(BM_Length)->STEP_SIZES;
BENCHMARK(BM_WidthAfterLength)->STEP_SIZES;
BENCHMARK(BM_Merge)->STEP_SIZES;
BENCHMARK(BM_Braid)->STEP_SIZES;
BENCHMARK_CAPTURE(BM_NodeOwnAsk, Bands, "Bands")->STEP_SIZES;
BENCHMARK_CAPTURE(BM_NodeOwnAsk, RenderData, "RenderData")->STEP_SIZES;
BENCHMARK_CAPTURE(BM_NodeOwnAsk, Split, "Split")->STEP_SIZES;
BENCHMARK_CAPTURE(BM_NodeOwnAsk, ToGuides, "ToGuides")->STEP_SIZES;
BENCHMARK_CAPTURE(BM_NodeOwnAsk, Instance, "Instance")->STEP_SIZES;
BENCHMARK_CAPTURE(BM_NodeOwnAsk, Scales, "Scales")->STEP_SIZES;
BENCHMARK_CAPTURE(BM_NodeOwnAsk, BlendNeighbors, "BlendNeighbors")->STEP_SIZES;
BENCHMARK_CAPTURE(BM_NodeOwnAsk, RestoreLength, "RestoreLength")->STEP_SIZES;
BENCHMARK_CAPTURE(BM_LookStageNode, Flyaway, "Flyaway")->STEP_SIZES;
BENCHMARK_CAPTURE(BM_NodeOwnAsk, Flow, "Flow")->STEP_SIZES;
BENCHMARK_CAPTURE(BM_NodeOwnAsk, Collide, "Collide")->STEP_SIZES;
BENCHMARK_CAPTURE(BM_NodeOwnAsk, Static, "Static")->STEP_SIZES;
BENCHMARK_CAPTURE(BM_NodeOwnAsk, SelfCollide, "SelfCollide")->STEP_SIZES;
BENCHMARK(BM_Reference)->STEP_SIZES;
BENCHMARK(BM_AlembicFrame)->STEP_SIZES;
BENCHMARK(BM_UsdFrame)->STEP_SIZES;
BENCHMARK(BM_VrsceneFrame)->STEP_SIZES;

}  // namespace
