// The guide selection tool's pick of a lasso over 10,000 guides in the Maya
// stand-in, against the engine's pick of the same candidates with the same
// projector, and a plain program of the same test beside a copy of its
// output bytes.

#include "guide_grid.h"
#include "maya_grid_groom.h"
#include "guide_pick.h"
#include "node_scene.h"
#include "shape_types.h"
#include "view_tools.h"

#include <maya/M3dView.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>
#include <mayastandin/scene.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/tools/guide_selection.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using quorvane::GuideHierarchy;
using quorvane::ScreenPoint;
using quorvane::Vec3f;
using namespace quorvane::maya;

constexpr int kSide = 100;  // guides per row: 10,000 in all

// A 10 x 10 grid scalp with a guide of 4 points rising from each of
// 100 x 100 places, seen from the front and above.
struct PickScene {
    GroomShape* shape = nullptr;
    std::vector<ScreenPoint> lasso{{120, 90}, {520, 110}, {560, 400}, {300, 440}, {90, 300}};

    PickScene() {
        mayastandin::reset();
        const auto nodes = quorvane::bench::mayaGridGroom(kSide);
        shape = dynamic_cast<GroomShape*>(MFnDependencyNode(nodes.shape).userNode());
    }
};

PickScene& scene() {
    static PickScene made;
    return made;
}

GuidePickRequest anyLevel() {
    GuidePickRequest request;
    request.level = -1;
    return request;
}

void BM_PickViewGuides(benchmark::State& state) {
    PickScene& s = scene();
    size_t picked = 0;
    for (auto _ : state) {
        const auto ids = pickViewGuides(s.lasso, anyLevel());
        picked = ids.size();
        benchmark::DoNotOptimize(ids.data());
    }
    state.counters["picked"] = static_cast<double>(picked);
}
BENCHMARK(BM_PickViewGuides)->Unit(benchmark::kMicrosecond);

// The engine's pick alone, with the candidates and the projector the tool
// builds (a fresh scalp visibility each time, as each event makes one).
void BM_EnginePickGuides(benchmark::State& state) {
    PickScene& s = scene();
    const auto hierarchy = s.shape->frameGuides();
    const auto candidates = quorvane::guidesAt(*hierarchy, -1, "", {});
    const M3dView view = M3dView::active3dView();
    const SelectionProjector selection = selectionProjector(view);
    const quorvane::ToolView tools = toolView(view);
    size_t picked = 0;
    for (auto _ : state) {
        const auto projector = quorvane::visibleProjector(
            selection.project, quorvane::makeScalpVisibility(s.shape->frameScalp(), tools));
        const auto ids =
            quorvane::pickGuides(*hierarchy, candidates, projector, s.lasso, false, 12.0f, &selection.projection);
        picked = ids.size();
        benchmark::DoNotOptimize(ids.data());
    }
    state.counters["picked"] = static_cast<double>(picked);
}
BENCHMARK(BM_EnginePickGuides)->Unit(benchmark::kMicrosecond);

// Plain anchor: every guide point through the same matrix to whole pixels,
// the even-odd test of the lasso, the ids of the guides inside, then a copy
// of those id bytes.
void BM_PlainLassoAnchor(benchmark::State& state) {
    PickScene& s = scene();
    const auto hierarchy = s.shape->frameGuides();
    const quorvane::ViewProjection p = selectionProjector(M3dView::active3dView()).projection;
    std::vector<float> points;
    std::vector<uint64_t> ids;
    for (const auto& g : hierarchy->guides) {
        ids.push_back(g.id);
        for (const Vec3f& q : g.points) points.insert(points.end(), {q.x, q.y, q.z});
    }
    const size_t perGuide = 4;
    std::vector<uint64_t> inside, copy;
    for (auto _ : state) {
        inside.clear();
        for (size_t g = 0; g < ids.size(); ++g) {
            bool hit = false;
            for (size_t k = 0; k < perGuide && !hit; ++k) {
                const float* q = &points[(g * perGuide + k) * 3];
                const auto& m = p.matrix;
                const double x = q[0], y = q[1], z = q[2];
                const double cx = x * m[0] + y * m[4] + z * m[8] + m[12], cy = x * m[1] + y * m[5] + z * m[9] + m[13];
                const double cz = x * m[2] + y * m[6] + z * m[10] + m[14], cw = x * m[3] + y * m[7] + z * m[11] + m[15];
                if (!(cw > 1e-9) || std::fabs(cx) > cw || std::fabs(cy) > cw || std::fabs(cz) > cw) continue;
                const float px = static_cast<float>(static_cast<int>((cx / cw * 0.5 + 0.5) * p.width));
                const float py = static_cast<float>(static_cast<int>((cy / cw * 0.5 + 0.5) * p.height));
                bool in = false;
                for (size_t a = 0, b = s.lasso.size() - 1; a < s.lasso.size(); b = a++) {
                    const auto& [ax, ay] = s.lasso[a];
                    const auto& [bx, by] = s.lasso[b];
                    if ((ay > py) != (by > py) && px < (bx - ax) * (py - ay) / (by - ay) + ax) in = !in;
                }
                hit = in;
            }
            if (hit) inside.push_back(ids[g]);
        }
        copy.resize(inside.size());
        std::memcpy(copy.data(), inside.data(), inside.size() * sizeof(uint64_t));
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["picked"] = static_cast<double>(inside.size());
}
BENCHMARK(BM_PlainLassoAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace
