// The colour nodes over 1M strands of 16 points, each against a memcpy of the
// channel bytes it writes; the colour model over 16M inputs against the same
// formulas written inline.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace quorvane {
namespace {

constexpr std::size_t kStrands = 1000000;
constexpr std::size_t kPoints = 16;
constexpr std::size_t kInputs = 16000000;

const OperatorRegistry& registry() {
    static const OperatorRegistry r = [] {
        OperatorRegistry out;
        registerHairColorOperator(out);
        registerBandsOperator(out);
        registerFeatherColorOperator(out);
        registerRenderDataOperator(out);
        return out;
    }();
    return r;
}

std::shared_ptr<const StrandSet> scene() {
    static const std::shared_ptr<const StrandSet> set = [] {
        auto s = std::make_shared<StrandSet>();
        std::vector<Vec3f> line(kPoints);
        for (std::size_t i = 0; i < kStrands; ++i) {
            for (std::size_t j = 0; j < kPoints; ++j)
                line[j] = Vec3f(float(i % 1000), float(i / 1000), 0.1f * float(j) * (1.0f + float(i % 7) * 0.1f));
            s->addStrand(i * 2654435761u, line);
        }
        std::vector<float>& clump = s->addStrandChannel("clumpId", 0.0f);
        for (std::size_t i = 0; i < kStrands; ++i) clump[i] = float(i / 40);
        return std::shared_ptr<const StrandSet>(s);
    }();
    return set;
}

void runNode(benchmark::State& state, const char* type, void (*setUp)(Operator&),
             const std::shared_ptr<const StrandSet>& in) {
    std::unique_ptr<Operator> op = registry().create(type);
    if (setUp) setUp(*op);
    const EvalContext context;
    for (auto _ : state) {
        NodeValue out = op->evaluate(context, {NodeValue{in}});
        benchmark::DoNotOptimize(out);
    }
}

void memcpyAnchor(benchmark::State& state, std::size_t bytes) {
    std::vector<char> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_HairColorDefaults(benchmark::State& state) { runNode(state, "HairColor", nullptr, scene()); }
void BM_HairColorTipClump(benchmark::State& state) {
    runNode(
        state, "HairColor",
        [](Operator& op) {
            op.params().set("tipStrength", ParamValue{0.6});
            op.params().set("tipOffsetRandom", ParamValue{0.2});
            op.params().set("clumpShare", ParamValue{0.8});
            op.params().set("hueRandom", ParamValue{0.1});
        },
        scene());
}
std::shared_ptr<const StrandSet> coloured() {
    static const std::shared_ptr<const StrandSet> set = [] {
        std::unique_ptr<Operator> op = registry().create("HairColor");
        const NodeValue v = op->evaluate(EvalContext(), {NodeValue{scene()}});
        return strandsFromValue(&v);
    }();
    return set;
}
void BM_Bands(benchmark::State& state) { runNode(state, "Bands", nullptr, coloured()); }
// The same strands as feathers of 100 barbs (one of them the shaft), after
// HairColor.
std::shared_ptr<const StrandSet> feathers() {
    static const std::shared_ptr<const StrandSet> set = [] {
        auto s = std::make_shared<StrandSet>(*coloured());
        std::vector<float>& featherId = s->addStrandChannel("featherId", 0.0f);
        std::vector<float>& side = s->addStrandChannel("side", 0.0f);
        std::vector<float>& vaneU = s->addStrandChannel("vaneU", 0.0f);
        std::vector<float>& vaneTipU = s->addStrandChannel("vaneTipU", 0.0f);
        std::vector<float>& vaneTipV = s->addStrandChannel("vaneTipV", 0.0f);
        std::vector<float>& isShaft = s->addStrandChannel("isShaft", 0.0f);
        std::vector<float>& isDown = s->addStrandChannel("isDown", 0.0f);
        for (std::size_t i = 0; i < kStrands; ++i) {
            const std::size_t b = i % 100;
            featherId[i] = float(i / 100);
            isShaft[i] = b == 99 ? 1.0f : 0.0f;
            side[i] = b == 99 ? 0.0f : (b % 2 ? 1.0f : -1.0f);
            vaneU[i] = b == 99 ? 0.0f : float(b) / 99.0f;
            vaneTipU[i] = b == 99 ? 1.0f : std::min(1.0f, vaneU[i] + 0.15f);
            vaneTipV[i] = b == 99 ? 0.0f : 0.8f;
            isDown[i] = b < 8 ? 1.0f : 0.0f;
        }
        return std::shared_ptr<const StrandSet>(s);
    }();
    return set;
}
void BM_FeatherColor(benchmark::State& state) {
    runNode(
        state, "FeatherColor",
        [](Operator& op) {
            op.params().set("melanin", ParamValue{0.8});
            op.params().set("iridescence", ParamValue{0.5});
        },
        feathers());
}
void BM_RenderData(benchmark::State& state) {
    runNode(
        state, "RenderData", [](Operator& op) { op.params().set("opacityRandom", ParamValue{0.5}); }, scene());
}

// Anchors: the bytes each node writes.
void BM_MemcpyFiveStrandChannels(benchmark::State& state) { memcpyAnchor(state, 5 * kStrands * sizeof(float)); }
void BM_MemcpyFiveStrandThreePointChannels(benchmark::State& state) {
    memcpyAnchor(state, (5 * kStrands + 3 * kStrands * kPoints) * sizeof(float));
}
void BM_MemcpyThreePointChannels(benchmark::State& state) {
    memcpyAnchor(state, 3 * kStrands * kPoints * sizeof(float));
}
void BM_MemcpyFourPointChannels(benchmark::State& state) {
    memcpyAnchor(state, 4 * kStrands * kPoints * sizeof(float));
}
void BM_MemcpyOnePointChannel(benchmark::State& state) { memcpyAnchor(state, kStrands * kPoints * sizeof(float)); }

// The model.
const std::vector<Vec3f>& colours() {
    static const std::vector<Vec3f> c = [] {
        std::vector<Vec3f> out(kInputs);
        for (std::size_t i = 0; i < kInputs; ++i)
            out[i] = Vec3f(float(i % 997) / 997.0f, float(i % 613) / 613.0f, float(i % 331) / 331.0f);
        return out;
    }();
    return c;
}

// The formulas inline, in plain C++.
inline float plainScale(float b) {
    const float b2 = b * b, b3 = b2 * b, b4 = b3 * b, b5 = b4 * b;
    return ((((5.969f - 0.215f * b) + 2.532f * b2) - 10.73f * b3) + 5.574f * b4) + 0.245f * b5;
}
inline float plainClamp(float x, float lo, float hi) { return x > hi ? hi : (x < lo ? lo : x); }
inline float plainMelaninChannel(float m, float r, float eu, float pheo, float dye, float s) {
    const float k = 6.6f * (m * m);
    const float l = static_cast<float>(std::log(double(plainClamp(dye, 1e-8f, 1.0f)))) / s;
    const float sigma = k * ((1.0f - r) * eu + r * pheo) + l * l;
    return plainClamp(static_cast<float>(std::exp(-double(std::sqrt(sigma) * s))), 1e-8f, 1.0f);
}
inline float plainDisplayChannel(float c, float s) {
    const float l = static_cast<float>(std::log(double(plainClamp(c, 1e-8f, 1.0f)))) / s;
    const float p = static_cast<float>(std::pow(double(l * l), double(0.79f)));
    return 0.03f + 0.97f * static_cast<float>(std::exp(double(-3.52f * p)));
}

void BM_MelaninColor(benchmark::State& state) {
    const std::vector<Vec3f>& in = colours();
    std::vector<Vec3f> out(kInputs);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kInputs; ++i) out[i] = melaninColor(in[i].x, in[i].y, Vec3f(1, 1, in[i].z));
        benchmark::DoNotOptimize(out.data());
    }
}
void BM_MelaninColorPlain(benchmark::State& state) {
    const std::vector<Vec3f>& in = colours();
    std::vector<Vec3f> out(kInputs);
    const float s = plainScale(0.2f);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kInputs; ++i) {
            const float m = in[i].x, r = in[i].y;
            out[i] = Vec3f(plainMelaninChannel(m, r, 0.419f, 0.187f, 1.0f, s),
                           plainMelaninChannel(m, r, 0.697f, 0.4f, 1.0f, s),
                           plainMelaninChannel(m, r, 1.37f, 1.05f, in[i].z, s));
        }
        benchmark::DoNotOptimize(out.data());
    }
}
void BM_DisplayHairColor(benchmark::State& state) {
    const std::vector<Vec3f>& in = colours();
    std::vector<Vec3f> out(kInputs);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kInputs; ++i) out[i] = displayHairColor(in[i]);
        benchmark::DoNotOptimize(out.data());
    }
}
void BM_DisplayHairColorPlain(benchmark::State& state) {
    const std::vector<Vec3f>& in = colours();
    std::vector<Vec3f> out(kInputs);
    const float s = plainScale(0.2f);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kInputs; ++i)
            out[i] = Vec3f(plainDisplayChannel(in[i].x, s), plainDisplayChannel(in[i].y, s),
                           plainDisplayChannel(in[i].z, s));
        benchmark::DoNotOptimize(out.data());
    }
}
void BM_VaryHairColor(benchmark::State& state) {
    const std::vector<Vec3f>& in = colours();
    std::vector<Vec3f> out(kInputs);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kInputs; ++i) out[i] = varyHairColor(in[i], 0.1f, 1.2f, 0.9f);
        benchmark::DoNotOptimize(out.data());
    }
}
// Hue, saturation and value in the usual HSL form.
inline Vec3f plainVary(Vec3f c, float turn, float sat, float val) {
    float r = plainClamp(c.x, 0, 1), g = plainClamp(c.y, 0, 1), b = plainClamp(c.z, 0, 1);
    const float hi = std::max(r, std::max(g, b)), lo = std::min(r, std::min(g, b)), d = hi - lo;
    const float l = (hi + lo) / 2.0f;
    if (d > 1e-7f) {
        float h = hi == r ? (g - b) / d : (hi == g ? (b - r) / d + 2.0f : (r - g) / d + 4.0f);
        h = h / 6.0f + turn;
        const float k0 = 1.0f - std::fabs(2.0f * l - 1.0f);
        const float k = k0 * plainClamp(d / std::max(1e-7f, k0) * sat, 0, 1);
        const float h6 = (h - std::floor(h)) * 6.0f;
        const float x = k * (1.0f - std::fabs(std::fmod(h6, 2.0f) - 1.0f));
        const float m = l - k / 2.0f;
        switch (int(h6) % 6) {
            case 0:
                r = k, g = x, b = 0;
                break;
            case 1:
                r = x, g = k, b = 0;
                break;
            case 2:
                r = 0, g = k, b = x;
                break;
            case 3:
                r = 0, g = x, b = k;
                break;
            case 4:
                r = x, g = 0, b = k;
                break;
            default:
                r = k, g = 0, b = x;
                break;
        }
        r += m, g += m, b += m;
    }
    return Vec3f(plainClamp(r * val, 0, 1), plainClamp(g * val, 0, 1), plainClamp(b * val, 0, 1));
}
void BM_VaryHairColorPlain(benchmark::State& state) {
    const std::vector<Vec3f>& in = colours();
    std::vector<Vec3f> out(kInputs);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kInputs; ++i) out[i] = plainVary(in[i], 0.1f, 1.2f, 0.9f);
        benchmark::DoNotOptimize(out.data());
    }
}

BENCHMARK(BM_HairColorDefaults)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HairColorTipClump)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyFiveStrandChannels)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyFiveStrandThreePointChannels)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bands)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyThreePointChannels)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FeatherColor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyFourPointChannels)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderData)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyOnePointChannel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MelaninColor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MelaninColorPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayHairColor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayHairColorPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VaryHairColor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VaryHairColorPlain)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane
