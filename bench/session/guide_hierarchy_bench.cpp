// Reading, writing and evaluating a large guide hierarchy, and one whose
// groups nest in a long chain.

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quorvane;

// A gentle dome of n x n quads over [-2, 2]^2 in x and z, facing +y.
std::shared_ptr<const ScalpMesh> dome(int n) {
    // Points go in row by row, i along x inside j along z, which is the order the index lambda
    // below relies on. The height is 1.0 at the centre and falls to 1 - 0.1 * (4 + 4) = 0.2 at the
    // four corners.
    std::vector<Vec3f> points;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            const float x = -2.0f + 4.0f * float(i) / float(n);
            const float z = -2.0f + 4.0f * float(j) / float(n);
            points.emplace_back(x, 1.0f - 0.1f * (x * x + z * z), z);
        }
    }
    std::vector<ScalpMesh::Triangle> triangles;
    // A row holds n + 1 points, not n, so with n = 224 the point at(0, 1) is index 225.
    const auto at = [n](int i, int j) { return j * (n + 1) + i; };
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // Both triangles of a quad share the diagonal from at(i, j + 1) to at(i + 1, j). The
            // first runs along +z and then back to +x, and z cross x is +y, so this corner order
            // is what makes the dome face up. Swapping two corners would turn the triangle over.
            triangles.push_back({at(i, j), at(i, j + 1), at(i + 1, j)});
            triangles.push_back({at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
        }
    }
    return std::make_shared<const ScalpMesh>(std::move(points), std::move(triangles));
}

const std::shared_ptr<const ScalpMesh>& scalp() {
    // Built on the first call and shared afterwards. Benchmarks fetch it before their timed loops,
    // so the build is not measured.
    static const auto mesh = dome(224);  // 100,352 triangles
    return mesh;
}

// 10,000 primary guides with 4 generated children each: 50,000 guides of 20
// points, bound to the scalp.
const GuideHierarchy& hierarchy() {
    // Made once and handed out as const, so the benchmarks start from the same guides. One that
    // needs to change them has to take its own copy.
    static const GuideHierarchy h = [] {
        GuideHierarchy out;
        const int32_t group = out.addGroup("primary", 0);
        for (int j = 0; j < 100; ++j) {
            for (int i = 0; i < 100; ++i) {
                // The grid spans -1.8 to 1.8, which keeps the first point of each guide within the
                // dome's -2 to 2 extent. The last index is 99, hence the division by 99 to land
                // exactly on the far edge.
                const float x = -1.8f + 3.6f * float(i) / 99.0f;
                const float z = -1.8f + 3.6f * float(j) / 99.0f;
                std::vector<Vec3f> points;
                for (int k = 0; k < 20; ++k) {
                    const float t = float(k) / 19.0f;
                    // t runs from 0 to 1 over the 20 points, so a guide rises 0.5 from a height of
                    // 1.2 and leans 0.1 in x at its tip. The sine gives it a slight sideways bend.
                    points.emplace_back(x + 0.1f * t * t, 1.2f + 0.5f * t, z + 0.05f * std::sin(3.0f * t));
                }
                out.addGuide(group, std::move(points), TubeProfile());
            }
        }
        ChildGenerationParams params;
        params.count = 4;
        out.generateChildren(group, "children", params);
        // Evaluated after the children exist, so the shared hierarchy has been through one
        // evaluation with all its guides before it is written or timed.
        out.evaluate(scalp().get());
        return out;
    }();
    return h;
}

void BM_HierarchyToJson50kGuides(benchmark::State& state) {
    const GuideHierarchy& h = hierarchy();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The string is created and destroyed within the iteration, so its allocation and release
        // are part of the measured time.
        const std::string text = h.toJson();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HierarchyToJson50kGuides)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HierarchyFromJson50kGuides(benchmark::State& state) {
    // The text is written once, outside the timed loop, so only reading is measured.
    const std::string text = hierarchy().toJson();
    for (auto _ : state) {
        GuideHierarchy h = GuideHierarchy::fromJson(text);
        benchmark::DoNotOptimize(h.guides.data());
    }
}
BENCHMARK(BM_HierarchyFromJson50kGuides)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HierarchyEvaluate50kGuidesOn100kTriangles(benchmark::State& state) {
    const auto& mesh = scalp();
    // A copy, because evaluate changes the hierarchy and the shared one is const. The same copy is
    // evaluated again in each iteration.
    GuideHierarchy h = hierarchy();
    for (auto _ : state) {
        h.evaluate(mesh.get());
        benchmark::DoNotOptimize(h.guides.data());
    }
}
BENCHMARK(BM_HierarchyEvaluate50kGuidesOn100kTriangles)->Unit(benchmark::kMillisecond)->UseRealTime();

// `levels` groups, each the parent of the next, the first holding a primary
// guide and the second its child: the text a corrupt or hostile file could be.
std::string nestedGroupsText(int32_t levels) {
    GuideHierarchy h;
    const int32_t top = h.addGroup("level1", 0);
    std::vector<Vec3f> points;
    for (int k = 0; k < 5; ++k) points.emplace_back(0.0f, 0.25f * float(k), 0.0f);
    const uint64_t primary = h.addGuide(top, points, TubeProfile());
    const int32_t kids = h.addGroup("level2", top);
    // The child is the primary's line moved by 0.02 in x, made after the primary has been added
    // from the unshifted points.
    for (Vec3f& p : points) p.x += 0.02f;
    h.addChildGuide(kids, primary, points);
    // Each further group names id - 1 as its parent, which forms the chain. If the second group
    // has id 2, levels = 2000 appends ids 3 to 2000, while levels = 2 appends nothing. These
    // groups hold no guides.
    for (int32_t id = kids + 1; id <= levels; ++id)
        h.groups.push_back(GuideGroup{id, "level" + std::to_string(id), id - 1, false, {}, 0});
    // The loop above appends to groups directly instead of through addGroup, so the index is
    // rebuilt before the hierarchy is used again.
    h.rebuildIndex();
    return h.toJson();
}

void BM_NestedGroupsFromJson(benchmark::State& state) {
    const std::string text = nestedGroupsText(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        GuideHierarchy h = GuideHierarchy::fromJson(text);
        benchmark::DoNotOptimize(h.groups.data());
    }
}
// The two depths differ by a factor of 50, so a cost linear in the depth shows as roughly 50 times
// the time, and a quadratic one as roughly 2,500 times.
BENCHMARK(BM_NestedGroupsFromJson)->Arg(2000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NestedGroupsEvaluate(benchmark::State& state) {
    // Built through the text, outside the timed loop, so the hierarchy evaluated here is one that
    // the reader produced.
    GuideHierarchy h = GuideHierarchy::fromJson(nestedGroupsText(static_cast<int32_t>(state.range(0))));
    for (auto _ : state) {
        h.evaluate(nullptr);
        benchmark::DoNotOptimize(h.guides.data());
    }
}
BENCHMARK(BM_NestedGroupsEvaluate)->Arg(2000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NestedGroupsToJson(benchmark::State& state) {
    // Read back from text first, so the loop measures writing alone.
    const GuideHierarchy h = GuideHierarchy::fromJson(nestedGroupsText(static_cast<int32_t>(state.range(0))));
    for (auto _ : state) {
        const std::string text = h.toJson();
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_NestedGroupsToJson)->Arg(2000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
