// A comb stroke over 100,000 guides of 20 points on a flat scalp, on one
// thread and on all, against a plain loop over every guide point per stamp
// (sphere falloff, add weight x drag) in the same run.

#include <quorvane/guide_brush.h>
#include <quorvane/guide_hierarchy.h>
#include <quorvane/parallel.h>
#include <quorvane/scalp_mesh.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using namespace quorvane;

constexpr int kSide = 316;  // 99,856 guides
constexpr float kSpacing = 0.1f;
constexpr int kPoints = 20;

// The mesh is a function-local static, built on the first call and only returned by reference
// afterwards, so the timed stroke pays nothing for it.
const ScalpMesh& scalp() {
    static const ScalpMesh mesh = [] {
        const int cells = 64;
        // With 316 guides at 0.1, half comes to 16.8 while the roots span -15.8 to 15.7, which
        // leaves a margin of at least 1 around them.
        const float half = 0.5f * kSide * kSpacing + 1.0f;
        std::vector<Vec3f> points;
        for (int i = 0; i <= cells; ++i)
            for (int j = 0; j <= cells; ++j)
                points.emplace_back(-half + 2.0f * half * i / cells, 0.0f, -half + 2.0f * half * j / cells);
        std::vector<ScalpMesh::Triangle> triangles;
        // Must match the push order above, where j runs fastest and a row holds 65 points: at(1,
        // 0) is 65.
        auto at = [](int i, int j) { return i * (cells + 1) + j; };
        for (int i = 0; i < cells; ++i)
            for (int j = 0; j < cells; ++j) {
                // Both triangles of a cell are wound so that their right-hand normal points to +y,
                // the side the guides grow on.
                triangles.push_back({at(i, j), at(i, j + 1), at(i + 1, j)});
                triangles.push_back({at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
            }
        return ScalpMesh(std::move(points), std::move(triangles));
    }();
    return mesh;
}

const GuideHierarchy& guides() {
    static const GuideHierarchy h = [] {
        GuideHierarchy out;
        const int32_t g = out.addGroup("primary", 0);
        const float origin = -0.5f * kSide * kSpacing;
        for (int i = 0; i < kSide; ++i)
            for (int j = 0; j < kSide; ++j) {
                std::vector<Vec3f> points;
                for (int k = 0; k < kPoints; ++k)
                    points.emplace_back(origin + i * kSpacing, 0.05f * k, origin + j * kSpacing);
                out.addGuide(g, std::move(points), TubeProfile());
            }
        out.evaluate(&scalp());
        return out;
    }();
    return h;
}

// Runs at y 0.5, which with the 0.5 radius covers the guides' height of 0 to 0.95.
const std::vector<Vec3f> kPath = {Vec3f(-6.0f, 0.5f, -1.0f), Vec3f(6.0f, 0.5f, 1.0f)};

BrushSettings combSettings() {
    BrushSettings s;
    s.radius = 0.5f;
    return s;
}

void BM_CombStroke(benchmark::State& state) {
    setThreadCount(static_cast<std::size_t>(state.range(0)));
    const BrushSettings s = combSettings();
    uint64_t changed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The stroke edits the hierarchy in place, so each iteration combs a fresh copy of the
        // shared one; without it, later iterations would comb guides already moved.
        GuideHierarchy h = guides();
        state.ResumeTiming();
        changed = applyBrushStroke(h, &scalp(), s, kPath);
        benchmark::DoNotOptimize(changed);
    }
    setThreadCount(0);
    state.counters["changed"] = static_cast<double>(changed);
}
// Wall time is needed here, since CPU time of the calling thread would miss work done on the
// others.
BENCHMARK(BM_CombStroke)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: every point of every guide weighed against every stamp.
void BM_PlainPointLoop(benchmark::State& state) {
    const BrushSettings s = combSettings();
    const std::vector<StrokeStamp> stamps = strokeStamps(kPath, s.radius);
    std::vector<Vec3f> points;
    for (const HierarchyGuide& g : guides().guides) points.insert(points.end(), g.points.begin(), g.points.end());
    const std::vector<Vec3f> start = points;
    for (auto _ : state) {
        state.PauseTiming();
        points = start;
        state.ResumeTiming();
        const float r = s.radius;
        for (const StrokeStamp& stamp : stamps) {
            for (Vec3f& p : points) {
                const float dx = p.x - stamp.centre.x, dy = p.y - stamp.centre.y, dz = p.z - stamp.centre.z;
                const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
                // The cut-off is needed as well as the falloff: past the radius k goes negative
                // and its square grows again, so t = 2 would give a weight of 9.
                if (d < r) {
                    const float t = d / r;
                    const float k = 1.0f - t * t;
                    // Falls smoothly from 1 at the centre to 0 at the radius: at d = 0.25, t is
                    // 0.5, k is 0.75 and w is 0.5625.
                    const float w = k * k;
                    // Points move in place, so the next stamp measures its distance from where
                    // this one left them; the stamps must stay the outer loop.
                    p.x += w * stamp.drag.x;
                    p.y += w * stamp.drag.y;
                    p.z += w * stamp.drag.z;
                }
            }
        }
        benchmark::DoNotOptimize(points.data());
    }
}
BENCHMARK(BM_PlainPointLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
