// A view's reports: a painted map shown on a refined scalp, a guide layer
// spread over the scalp, and the strands a StrandMesh node keeps.

#include <quorvane/foundation/hash.h>
#include <quorvane/scalp/interpolate_scattered.h>
#include <quorvane/session/scalp_map_view.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/cards/strand_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/scalp/subdivision.h>

#include <benchmark/benchmark.h>

#include "bench_meshes.h"
#include "session/maps/painted_map_view.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace quorvane;

// 224 x 224 = 50,176 quads, refined by 2 levels for the view.
struct MapScene {
    std::shared_ptr<const ScalpMesh> cage;
    std::shared_ptr<const ScalpMesh> refined;
    ScalpMap map;
    std::shared_ptr<const std::vector<float>> values;
};

// Built on the first call and kept for the whole run. Each benchmark calls this before its loop,
// so building the meshes and values is not in its time.
const MapScene& mapScene() {
    static const MapScene scene = [] {
        MapScene s;
        s.cage = std::make_shared<const ScalpMesh>(bench::wavyGrid(224, true));
        s.refined = std::make_shared<const ScalpMesh>(SubdivisionPlan::of(*s.cage, 2)->apply(*s.cage));
        s.map.kind = "vertices";
        s.map.channels = 4;
        // One float per channel for each cage vertex. The 4 must agree with map.channels above and
        // with the 4 that BM_RefineValues4Channel50kQuads2Levels passes to refineValues.
        s.map.values.resize(s.cage->points.size() * 4);
        // Hashing the index gives scattered values from 0 to 0.999 in steps of 0.001, the same in
        // every run, so timings compare like with like.
        for (std::size_t i = 0; i < s.map.values.size(); ++i)
            s.map.values[i] = static_cast<float>(hash64(i) % 1000) / 1000.0f;
        // A copy of the stored values, so the live and the stored benchmark refine the same
        // numbers.
        s.values = std::make_shared<const std::vector<float>>(s.map.values);
        return s;
    }();
    return scene;
}

// A stroke's live values: refined on every call, as the view shows them.
void BM_ScalpMapViewLive4Channel50kQuads2Levels(benchmark::State& state) {
    const MapScene& scene = mapScene();
    PaintedMapInputs in;
    in.scalp = scene.refined;
    in.cage = scene.cage;
    in.live = true;
    in.liveValues = scene.values;
    // Kept across iterations, unlike the stored benchmark's cache. The serial raised before each
    // call is what marks the preview as new.
    MapViewCache cache;
    for (auto _ : state) {
        ScalpMapView view;
        view.name = "mask";
        view.channel = "r";
        ++in.previewSerial;
        paintedMapView(view, scene.map, in, cache);
        benchmark::DoNotOptimize(view.values);
    }
}
BENCHMARK(BM_ScalpMapViewLive4Channel50kQuads2Levels)->Unit(benchmark::kMillisecond);

// The stored map after a change (a fresh cache): copy, refine, cache.
void BM_ScalpMapViewStored4Channel50kQuads2Levels(benchmark::State& state) {
    const MapScene& scene = mapScene();
    PaintedMapInputs in;
    in.scalp = scene.refined;
    in.cage = scene.cage;
    for (auto _ : state) {
        // Made inside the loop so that every iteration starts with an empty cache. Moved outside,
        // later iterations could be answered from the first one's result.
        MapViewCache cache;
        ScalpMapView view;
        view.name = "mask";
        view.channel = "r";
        paintedMapView(view, scene.map, in, cache);
        benchmark::DoNotOptimize(view.values);
    }
}
BENCHMARK(BM_ScalpMapViewStored4Channel50kQuads2Levels)->Unit(benchmark::kMillisecond);

// Anchor: the plan's refinement of the same values alone.
void BM_RefineValues4Channel50kQuads2Levels(benchmark::State& state) {
    const MapScene& scene = mapScene();
    // The plan is made before the loop, so the anchor times the refinement of the values without
    // working out the subdivision.
    const auto plan = SubdivisionPlan::of(*scene.cage, 2);
    for (auto _ : state) {
        std::vector<float> refined = plan->refineValues(scene.map.values, 4);
        benchmark::DoNotOptimize(refined.data());
    }
}
BENCHMARK(BM_RefineValues4Channel50kQuads2Levels)->Unit(benchmark::kMillisecond);

// guides and values run in parallel: values[i] belongs to guides[i]. vertices are the points the
// values are spread to.
struct SpreadScene {
    std::vector<Vec3f> guides;
    std::vector<float> values;
    std::vector<Vec3f> vertices;
};

const SpreadScene& spreadScene() {
    static const SpreadScene scene = [] {
        SpreadScene s;
        const ScalpMesh scalp = bench::wavyGrid(447, false);  // 200,704 vertices
        // The mesh is local to this lambda, so the scene keeps its own vector of the points.
        s.vertices = restPointsOrPoints(scalp);
        for (std::size_t i = 0; i < 10000; ++i) {
            // The hash scatters the picks over the scalp, the same ones in every run. A vertex may
            // be picked twice, which gives two guides at one place with values of their own.
            const Vec3f& p = s.vertices[hash64(i) % s.vertices.size()];
            // The small shift keeps a guide off the vertex it was picked from. The brute-force
            // anchor divides by the squared distance, here about 1e-6, which gives a weight near
            // 1e6 where no shift would give 1/0.
            s.guides.push_back(p + Vec3f(1e-3f, 0.0f, 0.0f));
            s.values.push_back(static_cast<float>(i % 7));
        }
        return s;
    }();
    return scene;
}

// 10,000 guides spread to every vertex.
void BM_SpreadGuideLayer10kTo200k(benchmark::State& state) {
    const SpreadScene& scene = spreadScene();
    for (auto _ : state) {
        std::vector<float> out = interpolateScattered(scene.guides, scene.values, scene.vertices);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["vertices"] = static_cast<double>(scene.vertices.size());
}
BENCHMARK(BM_SpreadGuideLayer10kTo200k)->Unit(benchmark::kMillisecond);

// Anchor: the four nearest by brute force, on every 200th vertex (multiply
// the time by 200 for the whole scalp).
void BM_BruteForce4NearestSample(benchmark::State& state) {
    const SpreadScene& scene = spreadScene();
    for (auto _ : state) {
        double sum = 0.0;
        // 200,704 vertices at a stride of 200 make 1,004 queries, each against all 10,000 guides:
        // about ten million distances per iteration.
        for (std::size_t q = 0; q < scene.vertices.size(); q += 200) {
            const Vec3f& p = scene.vertices[q];
            // Squared distances in ascending order, with index[] moved in step. best[3] is the
            // farthest one kept, so one comparison with it rejects most guides. The 1e30 entries
            // are pushed out by the first four guides.
            float best[4] = {1e30f, 1e30f, 1e30f, 1e30f};
            std::size_t index[4] = {0, 0, 0, 0};
            for (std::size_t g = 0; g < scene.guides.size(); ++g) {
                const Vec3f d = scene.guides[g] - p;
                const float d2 = (d.x * d.x + d.y * d.y) + d.z * d.z;
                if (d2 >= best[3]) continue;
                int k = 3;
                // Insertion from the far end. With best = {1, 4, 9, 16} and d2 = 5, the 9 moves to
                // slot 3 over the 16, the 4 stops the loop, and 5 lands in slot 2: {1, 4, 5, 9}.
                while (k > 0 && best[k - 1] > d2) {
                    best[k] = best[k - 1];
                    index[k] = index[k - 1];
                    --k;
                }
                best[k] = d2;
                index[k] = g;
            }
            float w = 0.0f;
            float wv = 0.0f;
            for (int k = 0; k < 4; ++k) {
                // Weights are one over the squared distance, so a guide twice as far counts a
                // quarter as much. Dividing by w below makes them sum to 1.
                w += 1.0f / best[k];
                wv += (1.0f / best[k]) * scene.values[index[k]];
            }
            sum += wv / w;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_BruteForce4NearestSample)->Unit(benchmark::kMillisecond);

const StrandSet& millionStrands() {
    static const StrandSet strands = [] {
        StrandSet s;
        for (uint64_t i = 0; i < 1000000; ++i) {
            const float x = static_cast<float>(i % 1000);
            // The ids are 3, 10, 17 and so on: distinct, and never equal to the strand's index, so
            // an id taken for an index would show in the result.
            s.addStrand(i * 7 + 3, {Vec3f(x, 0.0f, 0.0f), Vec3f(x, 1.0f, 0.0f)});
        }
        return s;
    }();
    return strands;
}

void BM_PickStrandsById100kOf1M(benchmark::State& state) {
    const StrandSet& strands = millionStrands();
    for (auto _ : state) {
        std::vector<uint64_t> picked = pickStrandsById(strands, 100000);
        benchmark::DoNotOptimize(picked.data());
    }
}
BENCHMARK(BM_PickStrandsById100kOf1M)->Unit(benchmark::kMillisecond);

// Anchor: nth_element on the same keys (hash of id, index), without the
// final ordering of the kept indices.
void BM_NthElementKeys100kOf1M(benchmark::State& state) {
    const StrandSet& strands = millionStrands();
    for (auto _ : state) {
        std::vector<std::pair<uint64_t, uint64_t>> keys(strands.strandCount());
        // Pairs compare by hash first and by index second, so equal hashes still have one definite
        // order.
        for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = {hash64(strands.ids()[i]), i};
        // Leaves the 100,000 smallest keys in front, in no particular order among themselves. The
        // vector is filled anew in each iteration because this call rearranges it.
        std::nth_element(keys.begin(), keys.begin() + 100000, keys.end());
        benchmark::DoNotOptimize(keys.data());
    }
}
BENCHMARK(BM_NthElementKeys100kOf1M)->Unit(benchmark::kMillisecond);

}  // namespace
