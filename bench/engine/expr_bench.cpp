// Expression and script throughput against the same formula compiled as C++.

#include <quorvane/expr/expression.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/expr/script.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace quorvane;

constexpr std::size_t kPointsPerStrand = 16;

// About twenty operations per point.
const char* const kFormula =
    "sin($px * 3.1) * 0.5 + cos($py * 2.7) * 0.25 + $t * $t * 0.1 + clamp($pz, 0, 1) * 2 - $rand * 0.3";

StrandSet& strandsOf(std::size_t strands) {
    static std::size_t made = 0;
    static std::unique_ptr<StrandSet> set;
    if (!set || made != strands) {
        set = std::make_unique<StrandSet>();
        set->resizeUniform(strands, kPointsPerStrand);
        std::vector<Vec3f>& p = set->mutablePositions();
        for (std::size_t i = 0; i < p.size(); ++i) {
            const float s = static_cast<float>(i / kPointsPerStrand);
            const float k = static_cast<float>(i % kPointsPerStrand);
            p[i] = Vec3f(s * 0.001f, k * 0.1f, std::sin(s * 0.01f));
        }
        std::vector<uint64_t>& ids = set->mutableIds();
        for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
        made = strands;
    }
    return *set;
}

void BM_ExpressionPerPoint(benchmark::State& state) {
    const std::size_t strands = static_cast<std::size_t>(state.range(0));
    const StrandSet& set = strandsOf(strands);
    const Expression e(kFormula);
    std::vector<float> out(set.pointCount());
    for (auto _ : state) {
        const ExpressionBinding binding = e.bind(set);
        parallelRange(
            0, strands,
            [&](std::size_t s) {
                const std::size_t first = set.strandBegin(s);
                for (std::size_t k = 0; k < kPointsPerStrand; ++k)
                    out[first + k] = e.numberAtPoint(set, s, k, nullptr, &binding);
            },
            256);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set.pointCount()));
}

// The same formula as C++, with the same per-point inputs.
void BM_CompiledPerPoint(benchmark::State& state) {
    const std::size_t strands = static_cast<std::size_t>(state.range(0));
    const StrandSet& set = strandsOf(strands);
    std::vector<float> out(set.pointCount());
    for (auto _ : state) {
        parallelRange(
            0, strands,
            [&](std::size_t s) {
                const std::size_t first = set.strandBegin(s);
                const Vec3f* p = set.strandPoints(s);
                const uint64_t id = set.ids()[s];
                const float rand = static_cast<float>((id * 0x9e3779b97f4a7c15ull) >> 40) * 0x1p-24f;
                float length = 0.0f;
                float along[kPointsPerStrand];
                along[0] = 0.0f;
                for (std::size_t k = 1; k < kPointsPerStrand; ++k) {
                    length += (p[k] - p[k - 1]).length();
                    along[k] = length;
                }
                for (std::size_t k = 0; k < kPointsPerStrand; ++k) {
                    const float t = along[k] / length;
                    const float z = std::min(std::max(p[k].z, 0.0f), 1.0f);
                    out[first + k] = static_cast<float>(std::sin(static_cast<double>(p[k].x * 3.1f))) * 0.5f +
                                     static_cast<float>(std::cos(static_cast<double>(p[k].y * 2.7f))) * 0.25f +
                                     t * t * 0.1f + z * 2.0f - rand * 0.3f;
                }
            },
            256);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set.pointCount()));
}

void BM_ScriptPerPoint(benchmark::State& state) {
    const std::size_t strands = static_cast<std::size_t>(state.range(0));
    const StrandSet& input = strandsOf(strands);
    const Script script(
        "per point { P = P + [0, sin(P.x * 3.1) * 0.5 + cos(P.y * 2.7) * 0.25 + t * t * 0.1 + clamp(P.z, 0, 1) * 2 "
        "- $rand * 0.3, 0]; }",
        {}, {"P"});
    for (auto _ : state) {
        StrandSet output(input);
        script.run(output, input, ScriptInputs());
        benchmark::DoNotOptimize(output.positions().data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * input.pointCount()));
}

BENCHMARK(BM_ExpressionPerPoint)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompiledPerPoint)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScriptPerPoint)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
