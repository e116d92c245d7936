// The kernels' clearance push near a 200k-triangle sphere, against the
// field's own push-out query on the same points.

#include "collision/test_meshes.h"
#include "look/clearance/clearance_push.h"

#include <quorvane/collision/distance_field.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace quorvane;

namespace {

// The input that both benchmarks share. Members are initialised in the order declared, so field
// has to stay above data, which is derived from it.
struct Sphere {
    MeshDistanceField field{quorvane::testing::sphere(1.0f, 316, 316), 1.0f / 128.0f, 0.0625f, 4};
    std::shared_ptr<const std::vector<uint32_t>> data = field.kernelData(0.01f, 0.05f);
    std::vector<Vec3f> points;
    Sphere() {
        // Points in a shell from just inside to just outside the surface.
        for (int i = 0; i < 200000; ++i) {
            // 7919 shares no factor with 200,000, so each height step occurs once, in scattered
            // order; the largest product, about 1.58e9, still fits an int. Stopping at 0.95 keeps
            // points off the poles.
            const float z = -0.95f + 1.9f * static_cast<float>((i * 7919) % 200000) / 200000.0f;
            const float a = 0.0137f * static_cast<float>(i);
            const float r = std::sqrt(1.0f - z * z);
            // Scales the point's distance from the centre between 0.98 and 1.02.
            const float h = 1.0f + 0.04f * (static_cast<float>(i % 101) / 100.0f - 0.5f);
            points.emplace_back(h * r * std::cos(a), h * r * std::sin(a), h * z);
        }
    }
};

Sphere& sphere() {
    // Built on first use and never destroyed, so no teardown runs at exit.
    static Sphere* s = new Sphere();
    return *s;
}

void BM_ClearancePush(benchmark::State& state) {
    Sphere& s = sphere();
    gpu::Look look{};
    gpu::KernelArgs args;
    args.look = &look;
    // The arguments point into the sphere's data and give its size in bytes, four a word.
    args.gAux2 = {const_cast<uint32_t*>(s.data->data()), s.data->size() * 4};
    const gpu::kernel::FieldContext context{&args, 0, false};
    const gpu::kernel::FieldTables tables = gpu::kernel::fieldTables(context);
    for (auto _ : state) {
        uint32_t pushed = 0;
        for (const Vec3f& p : s.points) {
            gpu::kernel::Probe probe{0.0f, 0.0f};
            Vec3f delta;
            // The same offset and radii as in BM_FieldCollide, which keeps the two timings
            // comparable.
            pushed += gpu::kernel::clearancePush(context, tables, p, 0.01f, 0.05f, 0.05f, probe, delta);
        }
        benchmark::DoNotOptimize(pushed);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.points.size()));
}

void BM_FieldCollide(benchmark::State& state) {
    Sphere& s = sphere();
    for (auto _ : state) {
        int32_t pushed = 0;
        for (const Vec3f& p : s.points) {
            Vec3f delta;
            pushed += s.field.collide(p, 0.01f, 0.05f, 0.05f, delta, nullptr) == 1;
        }
        benchmark::DoNotOptimize(pushed);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.points.size()));
}

}  // namespace

BENCHMARK(BM_ClearancePush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FieldCollide)->Unit(benchmark::kMillisecond);
