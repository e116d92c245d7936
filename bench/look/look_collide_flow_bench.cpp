// The Collide and Flow look kernels over 1M strands of 16 points on all
// cores, each against a parallel memcpy of the bytes its dispatch reads and
// writes, measured in the same run. Collide asks a host for two surfaces (a
// scalp and a tilted collider, answered as exact planes); Flow snaps every
// step onto a 131k-triangle scalp and asks a host field at each segment.

#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_kernel.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <benchmark/benchmark.h>

#include "look_bench_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace quorvane;
using namespace quorvane::gpu;

namespace {

using namespace quorvane::gpu::bench;

constexpr uint64_t kOffsetBytes = 4 * (uint64_t(kStrands) + 1);

uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Two planes answered exactly: the scalp y = 0.3 and a collider tilted across the strands.
struct PlaneQueries final : CollideQueries {
    Vec3f origin[2] = {Vec3f(0.0f, 0.3f, 0.0f), Vec3f(0.0f, 2.0f, 0.0f)};
    Vec3f normal[2] = {Vec3f(0.0f, 1.0f, 0.0f), Vec3f(0.6f, 0.8f, 0.0f).normalized()};
    float maxDepth = 0.5f;
    float reach = 0.5f * 1.001f + 1e-6f;

    void startCursor(uint32_t, const StrandRoot& root, const Vec3f&, CollideCursor& cursor) const override {
        cursor = CollideCursor{};
        cursor.vertex = root.face;
    }
    bool pushOut(uint32_t m, Vec3f& point, float offset, CollideCursor&) const override {
        // The tilted plane repeats every 8 units along x, so it crosses every strand row.
        Vec3f o = origin[m];
        if (m == 1) o.x = std::floor(point.x / 8.0f) * 8.0f;
        const float h = dot(point - o, normal[m]);
        if (h >= offset || h <= -maxDepth) return false;
        point = point + normal[m] * (offset - h);
        return true;
    }
    bool settled(uint32_t m, const Vec3f& root, float within, float offset) const override {
        if (m == 1) return false;
        const float h = dot(root - origin[m], normal[m]);
        return h - within >= offset || std::fabs(h) - within > reach;
    }
};

void BM_Collide(benchmark::State& state) {
    LookEngine& e = *scene().engine;
    auto host = std::make_shared<CollideHost>();
    host->queries = std::make_shared<PlaneQueries>();
    host->strandRoots = std::make_shared<std::vector<StrandRoot>>(kStrands);
    Look l{};
    l.gValue[0] = 0.05f;
    l.gValue[1] = 0.5f;
    l.gValue[2] = 0.5f * 1.001f + 1e-6f;
    l.gFlag[0] = 4;
    l.gFlag[2] = 2;
    l.gFlag[3] = 3;
    l.gAux[1] = 2;
    l.gValue2[1] = 0.5f;
    l.gFlag2[2] = e.addHost(HostKind::Collider, host);
    e.reserve(kOut2, 4 * uint64_t(kStrands));
    KernelBindings b = points();
    b.out2 = kOut2;
    runKernel(state, kCollide, l, b, 2 * kPointBytes + kOffsetBytes + 4 * uint64_t(kStrands));
}
BENCHMARK(BM_Collide)->Unit(benchmark::kMillisecond)->UseRealTime();

// A swirl about the y axis, turned off the normal.
struct Swirl final : FlowDirections {
    Vec3f directionAt(const Vec3f& p, const Vec3f& n) const override {
        Vec3f d(-(p.z - 512.0f), 0.0f, p.x - 512.0f);
        d = d - n * dot(d, n);
        return d.normalized();
    }
    Vec3f directionNear(const StrandRoot&, const Vec3f& position, const Vec3f& normal) const override {
        return directionAt(position, normal);
    }
};

std::shared_ptr<const ScalpMesh> scalpPlane() {
    const int n = 256;
    std::vector<Vec3f> p;
    std::vector<ScalpMesh::Triangle> t;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) p.emplace_back(-1.0f + 1026.0f * i / n, 0.0f, -1.0f + 1026.0f * j / n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            t.push_back({a, c, d});
            t.push_back({a, d, b});
        }
    return std::make_shared<const ScalpMesh>(std::move(p), std::move(t));
}

void BM_Flow(benchmark::State& state) {
    LookEngine& e = *scene().engine;
    static const auto scalp = scalpPlane();
    auto inputs = std::make_shared<FlowInputs>();
    inputs->hasField = true;
    inputs->scalp = scalp.get();
    inputs->directions = std::make_shared<Swirl>();
    // Root records: the scalp point under each root, its normal and the field there.
    std::vector<uint32_t> records(12 * uint64_t(kStrands));
    parallelRange(
        0, kStrands,
        [&](std::size_t s) {
            const Vec3f root(static_cast<float>(s % 1024) + 0.1f * std::sin(static_cast<float>(s)), 0.0f,
                             static_cast<float>(s / 1024) + 0.1f * std::cos(static_cast<float>(s)));
            const SurfacePoint hit = scalp->closestPoint(root, 0.01f);
            uint32_t* w = &records[12 * s];
            w[0] = hit.root.face >= 0 ? static_cast<uint32_t>(hit.root.face) : 0xFFFFFFFFu;
            w[1] = bitsOf(hit.root.u);
            w[2] = bitsOf(hit.root.v);
            const Vec3f d = inputs->directions->directionAt(root, hit.normal);
            for (int k = 0; k < 3; ++k) {
                w[4 + k] = bitsOf((&hit.normal.x)[k]);
                w[8 + k] = bitsOf((&d.x)[k]);
            }
        },
        4096);
    put(e, kAux1, records);
    Look l{};
    l.gValue[0] = 20.0f;
    l.gValue[1] = 0.5f;
    l.gFlag[0] = 1;
    l.gFlag2[1] = 1;
    l.gFlag2[2] = e.addHost(HostKind::Flow, inputs);
    runKernel(state, kFlow, l, points(kAux1), 2 * kPointBytes + kOffsetBytes + 48 * uint64_t(kStrands));
}
BENCHMARK(BM_Flow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
