// The Interpolate binding at production size: 1M strands over the shared
// head patch under a 71 x 71 guide lattice (and over the two-triangle square
// under 100 x 50 guides, the worst case), built as the node builds it
// (surface following on, the scalp's graph cached or new), beside a plain
// program of the straight binding (uniform-grid search of the 15 nearest
// guides, the reach weights, 16-bit weights) and a memcpy of the binding's
// bytes, all in the same run. The label carries a hash of every record the
// binding holds, which faster paths must keep.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/guides/guide.h>
#include <quorvane/growth/guide_binding.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/growth/surface_fronts.h>
#include <quorvane/growth/surface_graph.h>

#include "bench_memcpy.h"
#include "bench_meshes.h"
#include "growth_plain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace quorvane;

namespace {

struct Scene {
    std::shared_ptr<const ScalpMesh> scalp;
    std::vector<Vec3f> guideRoots;
    std::vector<StrandRoot> guideSurface;
    std::shared_ptr<const std::vector<Vec3f>> strandRoots;
    std::shared_ptr<const std::vector<StrandRoot>> strandSurface;
    std::shared_ptr<const std::vector<uint8_t>> modes;
};

// The growth benchmark's scenes: Scatter at 1M strands, a guide lattice's
// roots on the scalp, strand roots at their rest positions. Scene 0 is the
// head patch under 71 x 71 guides; scene 1 the worst case, a 100 x 100
// square of two triangles under 100 x 50 guides.
Scene makeScene(std::shared_ptr<const ScalpMesh> scalp, int columns, int rows, float width, float height,
                double density) {
    Scene s;
    s.scalp = std::move(scalp);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            const Vec3f at((x + 0.5f) * width / columns, (y + 0.5f) * height / rows, 0.0f);
            const SurfacePoint hit = s.scalp->closestPoint(at);
            s.guideRoots.push_back(s.scalp->restPositionOr(hit.root, hit.position));
            s.guideSurface.push_back(hit.root);
        }
    OperatorRegistry registry;
    registerScatterOperator(registry);
    auto scatter = registry.create("Scatter");
    scatter->applyDefaults();
    scatter->params().set("density", ParamValue{density});
    EvalContext context;
    context.strandSegments = 15;
    NodeValue v = scatter->evaluate(context, {NodeValue{s.scalp}});
    const auto strands = strandsFromValue(&v);
    const std::size_t n = strands->strandCount();
    auto roots = std::make_shared<std::vector<Vec3f>>(n);
    for (std::size_t i = 0; i < n; ++i)
        (*roots)[i] = s.scalp->restPositionOr(strands->roots()[i], strands->strandPoints(i)[0]);
    s.strandRoots = roots;
    s.strandSurface = std::make_shared<const std::vector<StrandRoot>>(strands->roots());
    s.modes = std::make_shared<const std::vector<uint8_t>>(n, 2);
    return s;
}

const Scene& scene(int which = 0) {
    if (which == 1) {
        static const Scene square = [] {
            constexpr float kSide = 100.0f;
            auto m = std::make_shared<ScalpMesh>(
                std::vector<Vec3f>{{0, 0, 0}, {kSide, 0, 0}, {kSide, kSide, 0}, {0, kSide, 0}},
                std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
            m->setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
            return makeScene(m, 100, 50, kSide, kSide, 100.0);
        }();
        return square;
    }
    static const Scene head = [] {
        auto m = std::make_shared<const ScalpMesh>(bench::headPatch());
        return makeScene(m, 71, 71, 20.0f, 20.0f, 1e6 / m->totalArea);
    }();
    return head;
}

BindingInputs inputs(const std::shared_ptr<const SurfaceGraph>& graph, int which = 0) {
    const Scene& s = scene(which);
    BindingInputs in;
    in.strandPositions = s.strandRoots;
    in.strandModes = s.modes;
    in.guidePositions = s.guideRoots;
    if (graph) {
        in.surface = graph;
        in.strandRoots = s.strandSurface;
        in.guideRoots = s.guideSurface;
    }
    return in;
}

BindSettings settings(bool followSurface, int which = 0) {
    return makeBindSettings(3, 0.5, scene(which).guideRoots.size(), false, followSurface, 0.0f);
}

template <class T>
uint64_t mixVector(uint64_t h, const std::vector<T>& v) {
    h = hashCombine(h, v.size());
    return fnv1a64(std::string_view(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T)), h);
}

// Every record of the binding, chunk by chunk.
uint64_t bindingHash(const Binding& b) {
    uint64_t h = hash64(b.strandCount);
    h = mixVector(h, b.guideReach);
    for (const auto& c : b.chunks) {
        h = mixVector(h, c->rowStart);
        h = hashCombine(h, c->wideGuides ? 1 : 0);
        h = mixVector(h, c->guides16);
        h = mixVector(h, c->guides32);
        h = mixVector(h, c->weights);
        h = mixVector(h, c->turnRows);
        h = mixVector(h, c->turns);
        h = mixVector(h, c->nearestSq);
        h = mixVector(h, c->bound);
        h = mixVector(h, c->radiusSq);
        h = mixVector(h, c->radiusValid);
        for (float f : {c->rootMin.x, c->rootMin.y, c->rootMin.z, c->rootMax.x, c->rootMax.y, c->rootMax.z,
                        c->maxRadiusSq})
            h = hashCombineFloat(h, f);
        h = hashCombine(h, (c->radiiValid ? 2 : 0) + (c->hasStrands ? 1 : 0));
    }
    return h;
}

std::string hex(uint64_t h) {
    char text[32];
    std::snprintf(text, sizeof text, "%016" PRIx64, h);
    return text;
}

void report(benchmark::State& state, const std::shared_ptr<const Binding>& b) {
    const std::size_t bytes = bindingByteSize(b);
    state.counters["MB"] = bytes / 1e6;
    state.counters["memcpy_ms"] = bench::memcpySeconds(bytes) * 1e3;
    state.SetLabel("binding " + hex(bindingHash(*b)));
}

// As the Interpolate node binds on a new node: surface following on, the
// graph new (cold: graph, fronts and binding built) or the scalp's graph with
// its fronts cached (warm).
void BM_BindingSurface(benchmark::State& state) {
    const bool cold = state.range(0) != 0;
    const BindSettings s = settings(true);
    auto warmGraph = std::make_shared<const SurfaceGraph>(*scene().scalp);
    if (!cold) buildBinding(inputs(warmGraph), s, 1, nullptr);
    std::shared_ptr<const Binding> b;
    for (auto _ : state) {
        auto graph = cold ? std::make_shared<const SurfaceGraph>(*scene().scalp) : warmGraph;
        b = buildBinding(inputs(graph), s, 1, nullptr);
        benchmark::DoNotOptimize(b.get());
    }
    report(state, b);
}
BENCHMARK(BM_BindingSurface)->Arg(0)->Arg(1)->ArgName("cold")->Unit(benchmark::kMillisecond)->UseRealTime();

// The square, warm: two triangles, so the fronts answer straight.
void BM_BindingSquare(benchmark::State& state) {
    const BindSettings s = settings(true, 1);
    auto graph = std::make_shared<const SurfaceGraph>(*scene(1).scalp);
    const BindingInputs in = inputs(graph, 1);
    buildBinding(in, s, 1, nullptr);
    std::shared_ptr<const Binding> b;
    for (auto _ : state) {
        b = buildBinding(in, s, 1, nullptr);
        benchmark::DoNotOptimize(b.get());
    }
    report(state, b);
}
BENCHMARK(BM_BindingSquare)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of the cold build alone: the graph, then the fronts on it.
uint64_t graphHash(const SurfaceGraph& g) {
    uint64_t h = hash64(g.vertexCount());
    h = mixVector(h, g.points);
    h = mixVector(h, g.pointNormals);
    h = mixVector(h, g.vertices);
    h = mixVector(h, g.vertexNormals);
    h = mixVector(h, g.corners);
    h = mixVector(h, g.neighbourStart);
    h = mixVector(h, g.neighbours);
    h = mixVector(h, g.edgeLengths);
    h = mixVector(h, g.maxEdgeAt);
    h = mixVector(h, g.triangleStart);
    h = mixVector(h, g.vertexTriangles);
    h = mixVector(h, g.cellStart);
    h = mixVector(h, g.cellVertices);
    for (float f : {g.typicalEdgeLength, g.longestEdgeLength, g.gridOrigin.x, g.gridOrigin.y, g.gridOrigin.z, g.gridCell})
        h = hashCombineFloat(h, f);
    for (int64_t v : g.gridSize) h = hashCombine(h, static_cast<uint64_t>(v));
    return h;
}

void BM_SurfaceGraph(benchmark::State& state) {
    const ScalpMesh& mesh = *scene().scalp;  // built before the runs
    std::shared_ptr<const SurfaceGraph> g;
    for (auto _ : state) {
        g = std::make_shared<const SurfaceGraph>(mesh);
        benchmark::DoNotOptimize(g.get());
    }
    state.SetLabel("graph " + hex(graphHash(*g)));
}
BENCHMARK(BM_SurfaceGraph)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SurfaceFronts(benchmark::State& state) {
    const Scene& sc = scene();
    // Radii as the binding rounds them for this lattice: 1.5 x the third-nearest guide.
    const float spacing = 20.0f / 71.0f;
    const float reach = 1.5f * std::sqrt(2.0f) * spacing;
    const float radius = static_cast<float>(std::exp2(std::ceil(8.0 * std::log2(double(reach))) / 8.0));
    const std::vector<float> radii(sc.guideSurface.size(), radius);
    for (auto _ : state) {
        state.PauseTiming();
        auto graph = std::make_shared<const SurfaceGraph>(*sc.scalp);
        state.ResumeTiming();
        benchmark::DoNotOptimize(std::make_shared<const SurfaceFronts>(graph, sc.guideSurface, radii, nullptr).get());
    }
}
BENCHMARK(BM_SurfaceFronts)->Unit(benchmark::kMillisecond)->UseRealTime();

// The straight binding, as BM_Binding in the growth benchmark.
void BM_BindingStraight(benchmark::State& state) {
    const BindSettings s = settings(false);
    const BindingInputs in = inputs(nullptr);
    std::shared_ptr<const Binding> b;
    for (auto _ : state) {
        b = buildBinding(in, s, 1, nullptr);
        benchmark::DoNotOptimize(b.get());
    }
    report(state, b);
}
BENCHMARK(BM_BindingStraight)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The plain program of the straight binding ----------------------------

struct PlainChunk {
    std::vector<uint32_t> rowStart;
    std::vector<uint16_t> guides, weights;
    std::vector<float> nearestSq;
};

// Per strand: the 15 nearest guides, the first 14 weighted by
// ((R - d) / (R d) / max)^2 within each guide's reach R (1.5 x its
// third-nearest guide), normalised to 16-bit weights summing to 65536.
void plainBinding(const std::vector<float>& gx, const std::vector<float>& gy, const std::vector<float>& gz,
                  const std::vector<float>& sx, const std::vector<float>& sy, const std::vector<float>& sz,
                  std::vector<PlainChunk>& out) {
    const std::size_t G = gx.size(), n = sx.size();
    const quorvane::bench::plain::Grid grid(gx.data(), gy.data(), gz.data(), G, 20.0 / 71.0);
    std::vector<float> reach(G);
    parallelRange(
        0, G,
        [&](std::size_t g) {
            uint32_t ids[4];
            float d2[4];
            const std::size_t m = grid.nearest(gx[g], gy[g], gz[g], 4, 2, ids, d2);
            reach[g] = m == 4 ? std::sqrt(d2[3]) * 1.5f : INFINITY;
        },
        256);
    constexpr std::size_t K = 15, C = 14;
    out.resize((n + 255) / 256);
    parallelRange(
        0, out.size(),
        [&](std::size_t c) {
            PlainChunk& chunk = out[c];
            const std::size_t first = c * 256, count = std::min<std::size_t>(256, n - first);
            chunk.rowStart.assign(count + 1, 0);
            chunk.nearestSq.assign(count, 0.0f);
            chunk.guides.clear();
            chunk.weights.clear();
            chunk.guides.reserve(count * 8);
            chunk.weights.reserve(count * 8);
            for (std::size_t l = 0; l < count; ++l) {
                const std::size_t i = first + l;
                uint32_t ids[K];
                float d2[K];
                // On a lattice of spacing s the 15th nearest lies within about 2.2 s.
                const std::size_t m = std::min(grid.nearest(sx[i], sy[i], sz[i], K, 3, ids, d2), C);
                float w[C], wmax = 0.0f;
                for (std::size_t j = 0; j < m; ++j) {
                    const float d = std::sqrt(d2[j]), R = reach[ids[j]];
                    w[j] = R > d ? (R - d) / (R * std::max(d, 1e-6f)) : 0.0f;
                    wmax = std::max(wmax, w[j]);
                }
                double sum = 0.0;
                for (std::size_t j = 0; j < m; ++j) {
                    const float r = wmax > 0.0f ? w[j] / wmax : 0.0f;
                    w[j] = r * r;
                    sum += w[j];
                }
                chunk.rowStart[l] = static_cast<uint32_t>(chunk.guides.size());
                if (!(sum > 0.0)) continue;
                int64_t total = 0;
                std::size_t last = 0;
                for (std::size_t j = 0; j < m; ++j) {
                    const int64_t q = static_cast<int64_t>(static_cast<float>(65536.0 / sum) * w[j] + 0.5f);
                    if (q == 0) continue;
                    chunk.guides.push_back(static_cast<uint16_t>(ids[j]));
                    chunk.weights.push_back(static_cast<uint16_t>(q - 1));
                    total += q;
                    last = chunk.weights.size() - 1;
                }
                chunk.weights[last] = static_cast<uint16_t>(chunk.weights[last] + (65536 - total));
                chunk.nearestSq[l] = d2[0];
            }
            chunk.rowStart[count] = static_cast<uint32_t>(chunk.guides.size());
        },
        1);
}

void BM_PlainBinding(benchmark::State& state) {
    const Scene& s = scene();
    std::vector<float> gx, gy, gz, sx, sy, sz;
    for (const Vec3f& p : s.guideRoots) gx.push_back(p.x), gy.push_back(p.y), gz.push_back(p.z);
    for (const Vec3f& p : *s.strandRoots) sx.push_back(p.x), sy.push_back(p.y), sz.push_back(p.z);
    std::vector<PlainChunk> out;
    for (auto _ : state) {
        out.clear();
        plainBinding(gx, gy, gz, sx, sy, sz, out);
        benchmark::DoNotOptimize(out.data());
    }
    std::size_t bytes = 0, rows = 0;
    for (const PlainChunk& c : out) {
        bytes += c.rowStart.size() * 4 + c.guides.size() * 4 + c.nearestSq.size() * 4;
        rows += c.guides.size();
    }
    state.counters["MB"] = bytes / 1e6;
    state.counters["rows_per_strand"] = static_cast<double>(rows) / static_cast<double>(sx.size());
    state.counters["memcpy_ms"] = bench::memcpySeconds(bytes) * 1e3;
}
BENCHMARK(BM_PlainBinding)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
