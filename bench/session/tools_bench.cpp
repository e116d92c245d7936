// A comb stroke over 100,000 guides of 20 points on a flat scalp, on one
// thread and on all, against a plain loop over every guide point per stamp
// (sphere falloff, add weight x drag) in the same run. Then the brush tool's
// screen-space comb drag of 50 steps masked by the scalp, and its hover
// lines, against a plain loop per step over those points (project, falloff,
// add).

#include <quorvane/tools/brush_tool.h>
#include <quorvane/tools/guide_brush.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/tools/stroke_host.h>
#include <quorvane/tools/tool_view.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using namespace quorvane;

constexpr int kSide = 316;  // 99,856 guides
constexpr float kSpacing = 0.1f;
constexpr int kPoints = 20;

// A flat mesh at y = 0 of 65 x 65 points and 8,192 triangles, built once and shared by the guides
// and the benchmarks.
const ScalpMesh& scalp() {
    static const ScalpMesh mesh = [] {
        const int cells = 64;
        // Half the guide grid's width plus a margin of one unit: 0.5 * 316 * 0.1 + 1 = 16.8. The
        // roots run from -15.8 to about 15.7, so each one lies on the mesh.
        const float half = 0.5f * kSide * kSpacing + 1.0f;
        std::vector<Vec3f> points;
        for (int i = 0; i <= cells; ++i)
            for (int j = 0; j <= cells; ++j)
                points.emplace_back(-half + 2.0f * half * i / cells, 0.0f, -half + 2.0f * half * j / cells);
        std::vector<ScalpMesh::Triangle> triangles;
        // Index of a grid point. The stride is cells + 1 = 65 because the loop above adds 65
        // points for each i; the two must change together.
        auto at = [](int i, int j) { return i * (cells + 1) + j; };
        for (int i = 0; i < cells; ++i)
            for (int j = 0; j < cells; ++j) {
                // Both triangles of a cell are wound so that their right-hand normal points to +y,
                // the way the guides grow.
                triangles.push_back({at(i, j), at(i, j + 1), at(i + 1, j)});
                triangles.push_back({at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
            }
        return ScalpMesh(std::move(points), std::move(triangles));
    }();
    return mesh;
}

// Evaluated once against the scalp and then left as it is. Benchmarks that bend guides do so on
// copies, so the order they run in does not change their input.
const GuideHierarchy& guides() {
    static const GuideHierarchy h = [] {
        GuideHierarchy out;
        const int32_t g = out.addGroup("primary", 0);
        const float origin = -0.5f * kSide * kSpacing;
        for (int i = 0; i < kSide; ++i)
            for (int j = 0; j < kSide; ++j) {
                std::vector<Vec3f> points;
                // Twenty points 0.05 apart make a straight guide from y = 0 to y = 0.95.
                for (int k = 0; k < kPoints; ++k)
                    points.emplace_back(origin + i * kSpacing, 0.05f * k, origin + j * kSpacing);
                out.addGuide(g, std::move(points), TubeProfile());
            }
        out.evaluate(&scalp());
        return out;
    }();
    return h;
}

// Runs 12 units along x at y = 0.5. With a radius of 0.5 the brush spans y from 0 to 1 at its
// centre, which covers the full height of a guide.
const std::vector<Vec3f> kPath = {Vec3f(-6.0f, 0.5f, -1.0f), Vec3f(6.0f, 0.5f, 1.0f)};

// Shared by the comb stroke and its plain anchor so that both use the same radius.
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
        // The stroke edits the hierarchy in place, so each iteration combs a new copy, made while
        // the clock is stopped. Otherwise later iterations would comb guides that are already
        // bent.
        GuideHierarchy h = guides();
        state.ResumeTiming();
        changed = applyBrushStroke(h, &scalp(), s, kPath);
        benchmark::DoNotOptimize(changed);
    }
    // The thread count is shared by the whole process; without this the run with one thread would
    // leave the benchmarks after it on one thread too.
    setThreadCount(0);
    state.counters["changed"] = static_cast<double>(changed);
}
// Argument 1 is one thread and 0 is all. Real time is measured because the CPU time of the calling
// thread would leave out work done on others.
BENCHMARK(BM_CombStroke)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: every point of every guide weighed against every stamp.
void BM_PlainPointLoop(benchmark::State& state) {
    const BrushSettings s = combSettings();
    const std::vector<StrokeStamp> stamps = strokeStamps(kPath, s.radius);
    std::vector<Vec3f> points;
    // Puts all 1,997,120 points in one contiguous array, so the anchor pays nothing for walking
    // from guide to guide.
    for (const HierarchyGuide& g : guides().guides) points.insert(points.end(), g.points.begin(), g.points.end());
    const std::vector<Vec3f> start = points;
    for (auto _ : state) {
        state.PauseTiming();
        points = start;
        state.ResumeTiming();
        const float r = s.radius;
        for (const StrokeStamp& stamp : stamps) {
            for (Vec3f& p : points) {
                // Measured from where the earlier stamps have left the point, so the order of the
                // stamps matters.
                const float dx = p.x - stamp.centre.x, dy = p.y - stamp.centre.y, dz = p.z - stamp.centre.z;
                const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
                if (d < r) {
                    const float t = d / r;
                    // The falloff is (1 - t^2)^2: 1 at the centre and 0 at the rim. At d = 0.25
                    // with r = 0.5, t is 0.5, k is 0.75 and the point takes 0.5625 of the drag.
                    const float k = 1.0f - t * t;
                    const float w = k * k;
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

// Inside BenchHost the name scalp finds the member function, which returns a shared pointer. This
// gives the constructor a way to the mesh itself.
const ScalpMesh& benchScalp() { return scalp(); }

// A host over the benchmark's guides that keeps the one edit of a stroke.
class BenchHost : public StrokeHost {
public:
    BenchHost()
        : scalp_(std::make_shared<const ScalpMesh>(benchScalp())),
          guides_(std::make_shared<const GuideHierarchy>(guides())) {}
    std::shared_ptr<const ScalpMesh> scalp() override { return scalp_; }
    std::shared_ptr<const GuideHierarchy> rootedGuides() override { return guides_; }
    // The same object as rootedGuides(). Nothing in the host replaces it, so every stroke starts
    // from unbent guides.
    std::shared_ptr<const GuideHierarchy> hierarchy() override { return guides_; }
    std::string sessionData(StrokeEdit::Kind) override { return {}; }
    const ScalpMaps& scalpMaps() override { return maps_; }
    // The preview setters drop what they are given, so the host adds no display work to the time.
    void setPreviewHierarchy(std::shared_ptr<const GuideHierarchy>, bool) override {}
    void setPreviewParts(std::shared_ptr<const PartSet>, std::shared_ptr<const FlowSet>) override {}
    void setPreviewVertexMap(const std::string&, std::shared_ptr<const std::vector<float>>, int32_t) override {}
    void setPreviewTexture(const std::string&, std::shared_ptr<const TexturePreview>) override {}
    bool setLiveStroke(bool) override { return false; }
    // Stores the edit without applying it to guides_, which is why the drag can be repeated
    // without a reset between iterations. Each edit replaces the one before.
    void applyEdit(StrokeEdit edit) override { last = std::move(edit); }
    void addNote(const std::string&) override {}
    StrokeEdit last;

private:
    std::shared_ptr<const ScalpMesh> scalp_;
    std::shared_ptr<const GuideHierarchy> guides_;
    ScalpMaps maps_;
};

// Looking down -y: 25 pixels a unit on a 1000-pixel port, so the 12.5-pixel
// brush is the world brush's half-unit sphere.
ToolView benchView() {
    std::array<double, 16> m{};
    // x and z scale by 0.05 into a clip range of -1 to 1 over 1,000 pixels: 0.05 * 0.5 * 1000 = 25
    // pixels a unit. The sixth and ninth entries are off the diagonal because y becomes depth and
    // z becomes the vertical screen axis. m[15] = 1 with no other term in w means no perspective.
    m[0] = 0.05;
    m[9] = -0.05;
    m[6] = -0.05;
    m[14] = 0.0;
    m[15] = 1.0;
    return ToolView(m, 1000.0, 1000.0);
}

std::vector<std::pair<float, float>> dragPixels() {
    std::vector<std::pair<float, float>> points;
    // 51 points make 50 steps of 6 pixels across, or 0.24 units. The drag runs from pixel 350 to
    // 650, which is x = -6 to 6, the same span as kPath.
    for (int i = 0; i <= 50; ++i) points.emplace_back(350.0f + 6.0f * i, 500.0f + 0.5f * i);
    return points;
}

void BM_BrushToolCombDrag(benchmark::State& state) {
    BenchHost host;
    const ToolView view = benchView();
    const auto points = dragPixels();
    BrushTool tool;
    tool.settings.parseBrushKind("comb");
    tool.settings.screen_radius = 12.5f;
    tool.settings.mask_by_scalp = true;
    bool changed = false;
    for (auto _ : state) {
        changed = tool.stroke(host, view, points, 1.0f, 0, nullptr);
        benchmark::DoNotOptimize(changed);
    }
    // Shows whether the last drag changed anything, so a time for a stroke that missed the guides
    // can be told apart.
    state.counters["changed"] = changed ? 1.0 : 0.0;
}
BENCHMARK(BM_BrushToolCombDrag)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BrushToolHoverLines(benchmark::State& state) {
    BenchHost host;
    const ToolView view = benchView();
    BrushTool tool;
    tool.settings.parseBrushKind("comb");
    tool.settings.screen_radius = 12.5f;
    size_t lines = 0;
    int step = 0;
    for (auto _ : state) {
        // Moves the pointer 6 pixels per call, from 350 to 644 and back to 350 after 50 calls, so
        // consecutive calls do not ask about the same place.
        lines = tool.affectedLines(host, view, 350.0f + static_cast<float>(step++ % 50) * 6.0f, 500.0f).size();
        benchmark::DoNotOptimize(lines);
    }
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_BrushToolHoverLines)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The anchor: per drag step every guide point projected, weighed by the
// screen falloff and moved by the step's drag.
void BM_PlainScreenLoop(benchmark::State& state) {
    std::vector<Vec3f> points;
    for (const HierarchyGuide& g : guides().guides) points.insert(points.end(), g.points.begin(), g.points.end());
    const std::vector<Vec3f> start = points;
    const auto steps = dragPixels();
    // The m[0] and m[9] of benchView(), written out by hand. They and the 25 pixels a unit below
    // must follow any change to that view.
    const double m0 = 0.05, m9 = -0.05;
    const float r = 12.5f;
    for (auto _ : state) {
        state.PauseTiming();
        points = start;
        state.ResumeTiming();
        // Starts at 1 because a step's drag is the difference from the point before it.
        for (size_t i = 1; i < steps.size(); ++i) {
            const float cx = steps[i].first, cy = steps[i].second;
            const float dx = (steps[i].first - steps[i - 1].first) / 25.0f;
            // Negative because m9 is: pixel y grows as z falls. A step of 0.5 pixels down is -0.02
            // units in z.
            const float dz = -(steps[i].second - steps[i - 1].second) / 25.0f;
            for (Vec3f& p : points) {
                const float px = static_cast<float>((p.x * m0 * 0.5 + 0.5) * 1000.0) - cx;
                // The height of the point plays no part. All points of a guide start with the same
                // x and z, so they get equal weights and the guide shifts as a whole, its root
                // included.
                const float py = static_cast<float>((p.z * m9 * 0.5 + 0.5) * 1000.0) - cy;
                const float d = std::sqrt(px * px + py * py);
                if (d < r) {
                    const float t = d / r;
                    const float k = 1.0f - t * t;
                    const float w = k * k;
                    p.x += w * dx;
                    p.z += w * dz;
                }
            }
        }
        benchmark::DoNotOptimize(points.data());
    }
}
BENCHMARK(BM_PlainScreenLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
