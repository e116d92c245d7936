// The hair effect's host costs against their anchors in the same run: the
// light set of 8 lights against FNV-1a over the same bytes (a plain loop) and
// a memcpy of the set, and the effect text for one technique (cached, and
// assembled afresh) against copying the text.

#include "hair_effect_pieces.h"
#include "hair_effect_source.h"
#include "shader_text_edits.h"
#include "viewport_lights.h"

#include <maya/MRenderer.h>
#include <mayastandin/scene.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace quorvane::maya;

// Eight point lights with DAG paths, and one ignored path that matches none.
struct EightLights {
    LightCache cache;
    std::vector<MDagPath> ignored;
    EightLights() {
        mayastandin::reset();
        for (int i = 0; i < 9; ++i) {
            MDagPath path;
            MDagPath::getAPathTo(mayastandin::createNode("transform", "light" + std::to_string(i)), path);
            if (i == 8) {
                ignored.push_back(path);
                break;
            }
            ViewportLight light;
            light.path = path;
            light.typeName = "pointLight";
            light.values.position[0] = float(i);
            light.values.kind = 1.0f;
            light.values.color[0] = light.values.color[1] = light.values.color[2] = 1.0f;
            cache.lights.push_back(light);
        }
    }
};

EightLights& lights() {
    static EightLights l;
    return l;
}

void BM_LightSetFor8(benchmark::State& state) {
    EightLights& l = lights();
    for (auto _ : state) {
        LightSet set = lightSetFor(l.cache, l.ignored);
        benchmark::DoNotOptimize(set.hash);
    }
}

// The same bytes hashed by a plain FNV-1a loop (4 + 8 * 64 + 12).
void BM_LightSetHashAnchor(benchmark::State& state) {
    std::vector<unsigned char> bytes(4 + 8 * 64 + 12);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 131u);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        uint64_t h = 0xcbf29ce484222325ull;
        for (unsigned char b : bytes) h = (h ^ b) * 0x100000001b3ull;
        benchmark::DoNotOptimize(h | 1u);
    }
}

// A memcpy of the set's light floats and ambient (the output bytes).
void BM_LightSetMemcpyAnchor(benchmark::State& state) {
    std::vector<unsigned char> from(8 * 64 + 16), to(from.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(from.data());
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
}

void glslApi() {
    static bool once = [] {
        mayastandin::setDrawApi(MHWRender::kOpenGLCoreProfile);
        return true;
    }();
    (void)once;
}

void BM_HairEffectSourceCached(benchmark::State& state) {
    glslApi();
    const std::string& first = hairEffectSource("Hair");
    for (auto _ : state) benchmark::DoNotOptimize(hairEffectSource("Hair").data());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(first.size()));
}

// What the cache saves: the OpenGL text assembled and cut to one technique.
void BM_HairEffectSourceAssembled(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string text = keepTechnique(hairEffectGlsl(hair_text::densityFunctions()), "Hair");
        size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// Copying the output text.
void BM_HairEffectSourceCopyAnchor(benchmark::State& state) {
    glslApi();
    const std::string& text = hairEffectSource("Hair");
    std::string copy(text.size(), ' ');
    for (auto _ : state) {
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

BENCHMARK(BM_LightSetFor8);
BENCHMARK(BM_LightSetHashAnchor);
BENCHMARK(BM_LightSetMemcpyAnchor);
BENCHMARK(BM_HairEffectSourceCached);
BENCHMARK(BM_HairEffectSourceAssembled)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HairEffectSourceCopyAnchor);

}  // namespace
