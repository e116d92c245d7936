/*
 * Times BVH building and refitting, closest-point queries, one level of subdivision and the making
 * of a polygon's face from its triangles. Inputs are made before the timed loop, and results go to
 * DoNotOptimize so that the work is kept. The BVH and query benchmarks share one large grid and
 * the pole pair shares one cap; both are function-local statics, built by whichever benchmark asks
 * first. Anchors use the same mesh as the benchmark they belong to, so the times can be compared
 * within one run.
 */
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/subdivision.h>

#include <benchmark/benchmark.h>

#include "bench_meshes.h"
#include "scalp/scalp_test_meshes.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>
#include <cmath>
#include <vector>

namespace {

using quorvane::ScalpMesh;
using quorvane::Vec3f;

using quorvane::bench::wavyGrid;

const ScalpMesh& bigMesh() {
    static const ScalpMesh mesh = wavyGrid(317, false);  // 201,078 triangles
    return mesh;
}

void BM_BvhBuild200k(benchmark::State& state) {
    const ScalpMesh& source = bigMesh();
    for (auto _ : state) {
        // A fresh mesh for each pass, since bvh() on a mesh that already has its tree would leave
        // nothing to build. Setting up the mesh is therefore timed too.
        const ScalpMesh mesh(source.points, source.triangles);
        benchmark::DoNotOptimize(&mesh.bvh());
    }
    state.counters["triangles"] = static_cast<double>(source.triangles.size());
}
BENCHMARK(BM_BvhBuild200k)->Unit(benchmark::kMillisecond);

void BM_BvhRefit200k(benchmark::State& state) {
    const ScalpMesh& source = bigMesh();
    // Gives the source its tree before the clock starts, so the poses derive from a mesh that has
    // one. They reuse the source's own points, so the shape stays the same.
    source.bvh();
    for (auto _ : state) {
        const ScalpMesh pose = source.withPoints(source.points);
        benchmark::DoNotOptimize(&pose.bvh());
    }
}
BENCHMARK(BM_BvhRefit200k)->Unit(benchmark::kMillisecond);

// Closest-point queries on all cores, through the engine's parallel loop:
// near the surface (rooting) and anywhere within 0.2 of it (collision, tools).
void closestPointQueries(benchmark::State& state, float spread) {
    const ScalpMesh& mesh = bigMesh();
    // Has the tree ready before timing starts and before the workers query the mesh together.
    mesh.bvh();
    const size_t queries = 1 << 18;
    std::vector<Vec3f> positions(queries);
    uint64_t s = 1;
    // A linear congruential generator with a fixed seed, so every run asks the same queries. The
    // top 24 bits of the state, times 2^-24, give a float in [0, 1) without rounding: the first
    // state shifts down to 7100271, which becomes about 0.4232.
    auto next = [&] {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>(s >> 40) * 0x1p-24f;
    };
    for (Vec3f& p : positions) {
        // Separate declarators fix the order of the two draws; two calls inside one argument list
        // could run in either order.
        const float x = next(), y = next();
        p = Vec3f(x, y, 0.05f * std::sin(20.0f * x) * std::cos(15.0f * y) + spread * (2.0f * next() - 1.0f));
    }
    std::vector<int32_t> faces(queries);
    for (auto _ : state) {
        // Each index writes its own slot of faces, which already has its full length, so the
        // workers need no lock.
        quorvane::parallelRange(
            0, queries, [&](size_t i) { faces[i] = mesh.closestPoint(positions[i]).root.face; }, 1024);
        benchmark::DoNotOptimize(faces.data());
    }
    // kIsRate divides the total number of queries, 262,144 per pass, by the elapsed time.
    state.counters["queries/s"] =
        benchmark::Counter(static_cast<double>(queries) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_ClosestPoint200kNearSurfaceAllCores(benchmark::State& state) { closestPointQueries(state, 0.005f); }
// Wall time, because the CPU time of the calling thread would leave out the work done on the other
// cores.
BENCHMARK(BM_ClosestPoint200kNearSurfaceAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClosestPoint200kWithin0p2AllCores(benchmark::State& state) { closestPointQueries(state, 0.2f); }
BENCHMARK(BM_ClosestPoint200kWithin0p2AllCores)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SubdivideOneLevel50kQuads(benchmark::State& state) {
    const ScalpMesh cage = wavyGrid(224, true);  // 50,176 quads
    for (auto _ : state) {
        // Building the plan and applying it are both inside the loop, so the time is that of a
        // cage seen for the first time.
        const auto plan = quorvane::SubdivisionPlan::build(cage, 1);
        const ScalpMesh refined = plan->apply(cage);
        benchmark::DoNotOptimize(refined.points.data());
    }
    state.counters["quads"] = 224.0 * 224.0;
}
BENCHMARK(BM_SubdivideOneLevel50kQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

// A new pose of a cached plan: only the refinement passes.
void BM_RefinePoints50kQuads(benchmark::State& state) {
    const ScalpMesh cage = wavyGrid(224, true);
    const auto plan = quorvane::SubdivisionPlan::build(cage, 1);
    for (auto _ : state) {
        // Only bare points are passed, so they must match the cage the plan was built from in
        // count and order.
        const std::vector<Vec3f> refined = plan->refinePoints(cage.points);
        benchmark::DoNotOptimize(refined.data());
    }
}
BENCHMARK(BM_RefinePoints50kQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

// One host polygon of 16,000 corners (a fan, its triangles in a scrambled
// order) made into its face: the boundary loop found through sorted lookups.
ScalpMesh bigPolygon() {
    const int32_t corners = 16000;
    std::vector<Vec3f> points;
    for (int32_t k = 0; k < corners; ++k) {
        const float a = 6.2831853f * float(k) / float(corners);
        points.push_back(Vec3f(std::cos(a), std::sin(a), 0.0f));
    }
    std::vector<ScalpMesh::Triangle> triangles;
    // A fan around corner 0, all wound the same way, so a diagonal runs once in each direction:
    // triangle {0, 1, 2} has 2 to 0 and triangle {0, 2, 3} has 0 to 2. Outer edges occur in one
    // direction only.
    for (int32_t k = 1; k + 1 < corners; ++k) triangles.push_back({0, k, k + 1});
    // Swaps keep every triangle exactly once whatever the multiplier, and the order is the same on
    // each run. For example, triangle 1 trades places with 7919 and triangle 3 with 23757 % 15998
    // = 7759.
    for (std::size_t i = 0; i < triangles.size(); ++i) std::swap(triangles[i], triangles[(i * 7919) % triangles.size()]);
    ScalpMesh mesh(std::move(points), std::move(triangles));
    // One polygon owns all the triangles: a fan over 16,000 corners has 15,998 of them, and this
    // count has to agree with the triangle list.
    mesh.trianglesPerPolygon = {corners - 2};
    return mesh;
}

void BM_BuildFacesOnePolygon16kCorners(benchmark::State& state) {
    const ScalpMesh mesh = bigPolygon();
    std::vector<int32_t> faceVertexCorner, cornerFaceVertex;
    for (auto _ : state) {
        const quorvane::FaceList faces = mesh.buildFaces(faceVertexCorner, cornerFaceVertex);
        benchmark::DoNotOptimize(faces.vertices.data());
    }
}
BENCHMARK(BM_BuildFacesOnePolygon16kCorners)->Unit(benchmark::kMillisecond);

// Anchor: the same loop found by a plain program of the same algorithm
// (edges sorted, the boundary walked through a sorted table), without the
// engine's types or its checks.
void BM_BuildFacesOnePolygon16kCornersPlainAnchor(benchmark::State& state) {
    const ScalpMesh mesh = bigPolygon();
    for (auto _ : state) {
        std::vector<std::pair<int32_t, int32_t>> ends;
        ends.reserve(3 * mesh.triangles.size());
        for (const auto& t : mesh.triangles)
            for (int k = 0; k < 3; ++k) ends.emplace_back(t[k], t[(k + 1) % 3]);
        std::vector<std::pair<int32_t, int32_t>> sorted = ends;
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::pair<int32_t, int32_t>> boundary;
        // An edge is on the boundary when its reverse is not in the sorted table. Of the 47,994
        // directed edges, the 15,997 diagonals account for 31,994, which leaves 16,000.
        for (const auto& e : ends)
            if (!std::binary_search(sorted.begin(), sorted.end(), std::make_pair(e.second, e.first)))
                boundary.push_back(e);
        std::sort(boundary.begin(), boundary.end());
        // After sorting, the first edge is 0 to 1, so the loop starts at corner 0. front() needs
        // at least one boundary edge, which the fan has.
        std::vector<int32_t> loop{boundary.front().first};
        int32_t at = boundary.front().second;
        // The size limit ends the walk even if it does not come back to its start.
        while (at != loop.front() && loop.size() < boundary.size()) {
            loop.push_back(at);
            // INT32_MIN sorts before any real second corner, so the search lands on the first edge
            // that leaves at: for 1 it finds (1, 2) and moves on to 2. The result is dereferenced
            // unchecked, so each corner reached must have an outgoing edge, as it does on a closed
            // boundary.
            at = std::lower_bound(boundary.begin(), boundary.end(), std::make_pair(at, INT32_MIN))->second;
        }
        benchmark::DoNotOptimize(loop.data());
    }
}
BENCHMARK(BM_BuildFacesOnePolygon16kCornersPlainAnchor)->Unit(benchmark::kMillisecond);

// Anchor: copying the bytes the face list and its two corner tables hold.
void BM_BuildFacesOnePolygon16kCornersMemcpyAnchor(benchmark::State& state) {
    const ScalpMesh mesh = bigPolygon();
    std::vector<int32_t> faceVertexCorner, cornerFaceVertex;
    const quorvane::FaceList faces = mesh.buildFaces(faceVertexCorner, cornerFaceVertex);
    std::vector<int32_t> out(faces.vertices.size() + faceVertexCorner.size() + cornerFaceVertex.size());
    for (auto _ : state) {
        // Offsets into out count elements, while memcpy lengths count bytes, hence the factor 4
        // for an int32_t.
        std::memcpy(out.data(), faces.vertices.data(), 4 * faces.vertices.size());
        std::memcpy(out.data() + faces.vertices.size(), faceVertexCorner.data(), 4 * faceVertexCorner.size());
        std::memcpy(out.data() + faces.vertices.size() + faceVertexCorner.size(), cornerFaceVertex.data(),
                    4 * cornerFaceVertex.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildFacesOnePolygon16kCornersMemcpyAnchor)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Flow's query (the lowest of triangles exactly as near) above a pole that
// 10,000 triangles share, against the plain query: each looks at the boxes
// of every triangle at the pole, and the lowest's walk must stay within a
// small factor of the plain one's.
void poleQueries(benchmark::State& state, bool lowestOnTies) {
    static const ScalpMesh pole = quorvane::scalp_testing::splitCap(10000);
    pole.bvh();
    for (auto _ : state) {
        for (int k = 0; k < 256; ++k) {
            // The 256 points lie on or close to the axis, at most 0.0024 from it and between 1.05
            // and 1.06 high. Where k is a multiple of 7 the radius is zero; k = 8 gives radius
            // 0.0004 and height 1.058.
            const float a = 0.031f * float(k), r = 0.0004f * float(k % 7);
            const Vec3f q(r * std::cos(a), r * std::sin(a), 1.05f + 0.001f * float(k % 11));
            benchmark::DoNotOptimize(lowestOnTies ? pole.closestPointLowestOnTies(q) : pole.closestPoint(q));
        }
    }
}

void BM_ClosestPointLowestOnTiesSplitPole10k(benchmark::State& state) { poleQueries(state, true); }
BENCHMARK(BM_ClosestPointLowestOnTiesSplitPole10k)->Unit(benchmark::kMicrosecond);

void BM_ClosestPointSplitPole10kAnchor(benchmark::State& state) { poleQueries(state, false); }
BENCHMARK(BM_ClosestPointSplitPole10kAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace
