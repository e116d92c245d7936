// The feather, instance and scale operators, each against a parallel memcpy
// of the bytes it outputs, in the same run: Instance (count 4) and Scales on
// 1M strands of 16 points, in full and after one changed strand; Split on 1M
// strands; Propagate growing 1M barbs; Plume on 10,000 feathers; a rebuild of
// 100,000 scales, cached and fresh; the scale-map bake at 2048.
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/scales/scale_maps.h>
#include <quorvane/scales/scales.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "bench_memcpy.h"
#include "bench_meshes.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace quorvane {
namespace {

constexpr std::size_t kStrands = 1000000;
constexpr std::size_t kPoints = 16;

const OperatorRegistry& registry() {
    static const OperatorRegistry r = [] {
        OperatorRegistry out;
        registerInstanceOperator(out);
        registerScalesOperator(out);
        registerSplitOperator(out);
        registerPropagateOperator(out);
        registerPlumeOperator(out);
        return out;
    }();
    return r;
}

std::unique_ptr<Operator> make(const char* type) {
    std::unique_ptr<Operator> op = registry().create(type);
    op->applyDefaults();
    return op;
}

std::shared_ptr<const ScalpMesh> skin() {
    static const std::shared_ptr<const ScalpMesh> mesh = [] {
        ScalpMesh grid = bench::wavyGrid(200);
        std::vector<Vec2f> uvs;
        for (const auto& t : grid.triangles)
            for (int c = 0; c < 3; ++c) uvs.emplace_back(grid.points[t[c]].x, grid.points[t[c]].y);
        grid.setCornerUvs(uvs);
        return std::make_shared<const ScalpMesh>(std::move(grid));
    }();
    return mesh;
}

std::shared_ptr<StrandSet> makeStrands(std::size_t count, std::size_t points) {
    auto s = std::make_shared<StrandSet>();
    s->reserve(count, count * points);
    const ScalpMesh& mesh = *skin();
    std::vector<Vec3f> line(points);
    for (std::size_t i = 0; i < count; ++i) {
        const StrandRoot root = bench::hashedRoot(mesh, i);
        const Vec3f p = mesh.positionAt(root);
        for (std::size_t j = 0; j < points; ++j) line[j] = p + Vec3f(0.0f, 0.0004f * float(j), 0.0005f * float(j));
        s->addStrand(i * 2654435761u + 1, line, std::vector<float>(points, 0.001f), root);
    }
    std::vector<float>& weight = s->addStrandChannel("weight", 0.0f);
    for (std::size_t i = 0; i < count; ++i) weight[i] = float(i % 10) / 10.0f;
    return s;
}

std::shared_ptr<const StrandSet> scene() {
    static const std::shared_ptr<const StrandSet> set = makeStrands(kStrands, kPoints);
    return set;
}

uint64_t arrayBytes(const StrandSet& set) {
    uint64_t bytes = 0;
    set.forEachArray([&](const void*, std::size_t b) { bytes += b; });
    return bytes;
}

void reportAnchor(benchmark::State& state, uint64_t bytes) {
    const double anchor = bench::memcpySeconds(bytes);
    state.counters["memcpy_ms"] = anchor * 1e3;
    state.counters["bytes"] = static_cast<double>(bytes);
}

EvalContext scalpContext(ExternalInputs& externals) {
    externals.set("scalp", NodeValue{skin()}, 1);
    EvalContext context;
    context.externals = &externals;
    return context;
}

void configure(Operator& op, bool scales, bool mapped) {
    if (!scales) op.params().set("count", ParamValue{int64_t(4)});
    if (mapped) {
        MapRef weight;
        weight.source = MapRef::Source::Attribute;
        weight.name = "weight";
        weight.min = 0.0f;
        weight.max = scales ? 2.0f : 0.2f;
        op.params().set(scales ? "size" : "probability", ParamValue{weight});
    }
}

void placeFull(benchmark::State& state, bool scales) {
    scene();  // built before the clock starts
    ExternalInputs externals;
    const EvalContext context = scalpContext(externals);
    auto op = make(scales ? "Scales" : "Instance");
    configure(*op, scales, false);
    std::size_t records = 0;
    for (auto _ : state) {
        // A new node each time: the equal-set shortcut would skip the work.
        state.PauseTiming();
        auto fresh = make(scales ? "Scales" : "Instance");
        configure(*fresh, scales, false);
        state.ResumeTiming();
        const NodeValue out = fresh->evaluate(context, {NodeValue{scene()}});
        records = strandsFromValue(&out)->instances()->instances.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["instances"] = static_cast<double>(records);
    reportAnchor(state, records * sizeof(InstanceSet::Instance));
}

// One strand's mapped value flips back and forth: each run regenerates it
// and splices the array.
void placeOneChanged(benchmark::State& state, bool scales) {
    scene();
    ExternalInputs externals;
    const EvalContext context = scalpContext(externals);
    auto op = make(scales ? "Scales" : "Instance");
    configure(*op, scales, true);
    std::shared_ptr<const StrandSet> inputs[2] = {scene(), nullptr};
    auto edited = std::make_shared<StrandSet>(*scene());
    (*edited->mutableStrandChannel("weight"))[kStrands / 2] = 1.0f;
    inputs[1] = edited;
    NodeValue previous = op->evaluate(context, {NodeValue{inputs[0]}});
    std::size_t side = 1, handled = 0;
    for (auto _ : state) {
        IncrementalInputs incremental;
        incremental.previous = previous;
        incremental.hasPrevious = true;
        auto record = std::make_shared<StrandChanges>();
        record->strands = {static_cast<uint32_t>(kStrands / 2)};
        incremental.inputChanges = {record};
        NodeValue out;
        StrandChanges changes;
        if (op->evaluateIncremental(context, {NodeValue{inputs[side]}}, &incremental, out, changes)) ++handled;
        previous = out;
        side ^= 1;
    }
    state.counters["handled"] = static_cast<double>(handled);
    reportAnchor(state, strandsFromValue(&previous)->instances()->instances.size() * sizeof(InstanceSet::Instance));
}

void BM_InstanceCount4(benchmark::State& state) { placeFull(state, false); }
void BM_InstanceOneChangedStrand(benchmark::State& state) { placeOneChanged(state, false); }
void BM_Scales(benchmark::State& state) { placeFull(state, true); }
void BM_ScalesOneChangedStrand(benchmark::State& state) { placeOneChanged(state, true); }

void BM_Split(benchmark::State& state) {
    scene();
    auto op = make("Split");
    uint64_t bytes = 0;
    for (auto _ : state) {
        const std::vector<NodeValue> out = op->evaluateOutputs(EvalContext(), {NodeValue{scene()}});
        state.PauseTiming();
        bytes = 0;
        for (const NodeValue& v : out) bytes += arrayBytes(*strandsFromValue(&v));
        state.ResumeTiming();
        benchmark::DoNotOptimize(out);
    }
    reportAnchor(state, bytes);
}

void BM_Propagate1MBarbs(benchmark::State& state) {
    // 12,500 shafts of 16 points, 40 barbs a side, 6 segments: 1M barbs.
    static const std::shared_ptr<const StrandSet> shafts = makeStrands(12500, kPoints);
    auto op = make("Propagate");
    op->params().set("start", ParamValue{0.0});
    uint64_t bytes = 0, strands = 0;
    for (auto _ : state) {
        const NodeValue out = op->evaluate(EvalContext(), {NodeValue{shafts}});
        state.PauseTiming();
        bytes = arrayBytes(*strandsFromValue(&out));
        strands = strandsFromValue(&out)->strandCount();
        state.ResumeTiming();
        benchmark::DoNotOptimize(out);
    }
    state.counters["strands"] = static_cast<double>(strands);
    reportAnchor(state, bytes);
}

std::shared_ptr<const StrandSet> scaled100k() {
    static const std::shared_ptr<const StrandSet> set = [] {
        ExternalInputs externals;
        const EvalContext context = scalpContext(externals);
        auto op = make("Scales");
        op->params().set("size", ParamValue{0.3});
        const NodeValue out = op->evaluate(context, {NodeValue{makeStrands(100000, 4)}});
        return strandsFromValue(&out);
    }();
    return set;
}

uint64_t meshBytes(const ScaleMesh& mesh) {
    return mesh.points.size() * (4 * sizeof(Vec3f) + sizeof(Vec2f)) + mesh.triangles.size() * sizeof(uint32_t) +
           mesh.scales.size() * sizeof(ScaleMesh::Scale);
}

void BM_ScaleMeshCached(benchmark::State& state) {
    ScaleMeshCache cache;
    ScaleMeshOptions options;
    options.viewport = true;
    options.triangleBudget = 0;
    cache.build(*scaled100k(), skin(), nullptr, options);
    uint64_t bytes = 0;
    for (auto _ : state) {
        const auto mesh = cache.build(*scaled100k(), skin(), nullptr, options);
        bytes = meshBytes(*mesh);
        benchmark::DoNotOptimize(mesh);
    }
    state.counters["reused"] = static_cast<double>(cache.reusedCount);
    reportAnchor(state, bytes);
}

void BM_ScaleMeshFresh(benchmark::State& state) {
    scaled100k();
    buildScaleMesh(*scaled100k(), skin(), nullptr, {});  // the skin's distance field, cached for the process
    uint64_t bytes = 0;
    for (auto _ : state) {
        const auto mesh = buildScaleMesh(*scaled100k(), skin(), nullptr, {});
        bytes = meshBytes(*mesh);
        benchmark::DoNotOptimize(mesh);
    }
    reportAnchor(state, bytes);
}

void BM_BakeScaleMaps2048(benchmark::State& state) {
    const auto mesh = buildScaleMesh(*scaled100k(), skin(), nullptr, {});
    ScaleMapSettings settings;
    settings.resolution = 2048;
    uint64_t covered = 0;
    for (auto _ : state) {
        const ScaleMapsResult result = bakeScaleMaps(*skin(), *mesh, settings);
        covered = result.scaleTexels;
        benchmark::DoNotOptimize(result);
    }
    state.counters["scale_texels"] = static_cast<double>(covered);
    // Three maps and a mark byte per texel.
    reportAnchor(state, uint64_t(2048) * 2048 * 10);
}

// 10,000 feathers of a shaft and 8 barbs each, lying flat in rows on the skin
// with their tips over the next feather's root.
void BM_Plume10kFeathers(benchmark::State& state) {
    static const std::shared_ptr<const StrandSet> feathers = [] {
        auto s = std::make_shared<StrandSet>();
        std::vector<float> ids, shafts;
        for (int k = 0; k < 10000; ++k) {
            const float x = 0.05f + 0.009f * float(k % 100), y = 0.05f + 0.009f * float(k / 100);
            s->addStrand(uint64_t(k) * 16 + 1, {{x, y, 0.0f}, {x + 0.006f, y, 0.0f}, {x + 0.012f, y, 0.0f}});
            ids.push_back(float(k));
            shafts.push_back(1.0f);
            for (int b = 0; b < 8; ++b) {
                const float at = x + 0.0015f * float(b), side = b % 2 ? 0.003f : -0.003f;
                s->addStrand(uint64_t(k) * 16 + 2 + uint64_t(b), {{at, y, 0.0f}, {at + 0.002f, y + side, 0.0f}});
                ids.push_back(float(k));
                shafts.push_back(0.0f);
            }
        }
        s->addStrandChannel("featherId", -1.0f) = ids;
        s->addStrandChannel("isShaft", 0.0f) = shafts;
        return std::shared_ptr<const StrandSet>(s);
    }();
    ExternalInputs externals;
    const EvalContext context = scalpContext(externals);
    auto op = make("Plume");
    op->params().set("offset", ParamValue{0.0005});
    op->params().set("bodyOffset", ParamValue{0.0005});
    uint64_t bytes = 0;
    bool moved = false;
    for (auto _ : state) {
        const NodeValue out = op->evaluate(context, {NodeValue{feathers}});
        bytes = strandsFromValue(&out)->positions().size() * sizeof(Vec3f);
        moved = strandsFromValue(&out) != feathers;
        benchmark::DoNotOptimize(out);
    }
    state.counters["moved"] = moved ? 1.0 : 0.0;
    reportAnchor(state, bytes);
}

BENCHMARK(BM_InstanceCount4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InstanceOneChangedStrand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scales)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScalesOneChangedStrand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Split)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Propagate1MBarbs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScaleMeshCached)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScaleMeshFresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Plume10kFeathers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BakeScaleMaps2048)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvane
