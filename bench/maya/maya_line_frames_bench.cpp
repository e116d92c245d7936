// The OpenGL line frames on the headless context (Mesa's llvmpipe here) over
// 100,000 strands of 16 points: frames, lit ribbons and the level-of-detail
// split, beside the display's CPU strand frames and ribbons of the same
// strands and a parallel memcpy of the bytes they write (memcpy_ms); the density splat
// and resolve beside the same formulas in plain C++ over the same points.
// Each device run ends with glFinish, so the time is the kernels' own.

#include "bench_memcpy.h"
#include "line_frames_strands.h"

#include "line_frames/density_reference.h"
#include "line_frames/gl_line_frames.h"

#include "gl_platform.h"
#include "headless_gl_context.h"

#include <GL/glcorearb.h>

#include <quorvane/display/display.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace quorvane {
namespace {

// The buffer sizes and byte counts below come from these constants and not from the strand set, so
// they must match what lineFramesStrands returns. The product is 1.6 million points.
constexpr std::size_t kStrands = 100000;
constexpr std::size_t kPoints = 16;
constexpr std::size_t kAll = kStrands * kPoints;

template <typename T>
T proc(const char* name) {
    return reinterpret_cast<T>(gl::procAddress(name));
}

std::shared_ptr<const StrandSet> strands() { return bench::lineFramesStrands(); }

// The context, the line frames and the strands' buffers, made once.
struct Device {
    // Declared before the line frames so that it is destroyed after them: members go in reverse
    // order, and GL objects need their context while they are released.
    gl::HeadlessGlContext context;
    std::unique_ptr<gpu::GLLineFrames> frames;
    std::shared_ptr<const StrandLines> lines;
    GLuint in = 0, aux = 0, out = 0, out2 = 0, out3 = 0;
    PFNGLFINISHPROC finish = nullptr;
    std::string why;

    Device() {
        // On failure the constructor returns early with frames still null and the reason in `why`;
        // that null is what QUORVANE_NEED_DEVICE tests. No GL function is looked up before the
        // context is current.
        if (!context.valid() || !context.makeCurrent()) {
            why = "no OpenGL context: " + context.why();
            return;
        }
        frames = std::make_unique<gpu::GLLineFrames>();
        finish = proc<PFNGLFINISHPROC>("glFinish");
        lines = makeStrandLines(strands(), nullptr, true, nullptr);
        const StrandSet& s = *strands();
        // Four floats per strand for the root normals, two per point for the uvs.
        std::vector<float> normals(4 * kStrands), uvw(2 * kAll);
        strandRootNormals(*lines, normals.data());
        strandLineUvs(*lines, 2, uvw.data());
        frames->setLayout(s.offsets().data(), kStrands, 1);
        frames->setRootNormals(normals.data(), normals.size(), 2);
        in = buffer(kAll * 12, s.positions().data());
        aux = buffer(kAll * 8, uvw.data());
        // The three outputs are shared by the benchmarks, each of which overwrites what the one
        // before left. They are sized per point for the largest use, so a kernel that writes more
        // bytes per point needs them enlarged here.
        out = buffer(kAll * 32, nullptr);
        out2 = buffer(kAll * 32, nullptr);
        out3 = buffer(kAll * 24, nullptr);
    }
    // Binds to the copy-write target, which leaves vertex and index bindings alone, and unbinds
    // afterwards. Null data reserves the storage with undefined contents. The names are not
    // deleted one by one; they last as long as the context.
    static GLuint buffer(std::size_t bytes, const void* data) {
        GLuint name = 0;
        proc<PFNGLGENBUFFERSPROC>("glGenBuffers")(1, &name);
        proc<PFNGLBINDBUFFERPROC>("glBindBuffer")(GL_COPY_WRITE_BUFFER, name);
        proc<PFNGLBUFFERDATAPROC>("glBufferData")(GL_COPY_WRITE_BUFFER, GLsizeiptr(bytes), data, GL_DYNAMIC_DRAW);
        proc<PFNGLBINDBUFFERPROC>("glBindBuffer")(GL_COPY_WRITE_BUFFER, 0);
        return name;
    }
};

// Built on the first call and kept for the rest of the run. The benchmarks call it ahead of their
// loops, so the setup is not timed.
Device& device() {
    static Device d;
    return d;
}

// A macro because it has to declare `d` in the benchmark and return from it when there is no
// context.
#define QUORVANE_NEED_DEVICE(state)           \
    Device& d = device();                     \
    if (!d.frames) {                          \
        (state).SkipWithError(d.why.c_str()); \
        return;                               \
    }

void BM_GpuFrames(benchmark::State& state) {
    QUORVANE_NEED_DEVICE(state)
    for (auto _ : state) {
        d.frames->computeFrames(gpu::glName(d.in), gpu::glName(d.out), gpu::glName(d.out2));
        d.finish();
    }
    // 24 bytes per point are a normal and a tangent of three floats each, 38.4 million bytes per
    // pass.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kAll * 24));
    // Measured once after the loop, so the copy does not add to the kernel's time; seconds become
    // milliseconds.
    state.counters["memcpy_ms"] = 1000.0 * bench::memcpySeconds(kAll * 24);
}

void BM_CpuStrandFrames(benchmark::State& state) {
    const auto lines = makeStrandLines(strands(), nullptr, true, nullptr);
    // Allocated once ahead of the loop, so passes write into the same memory, as the device run
    // does with its buffers.
    std::vector<float> normals(3 * kAll), tangents(3 * kAll);
    for (auto _ : state) {
        strandLineFrames(*lines, normals.data(), tangents.data());
        benchmark::DoNotOptimize(normals.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kAll * 24));
}

void BM_GpuLitRibbons(benchmark::State& state) {
    QUORVANE_NEED_DEVICE(state)
    const float light[3] = {0.4f, 0.8f, 0.45f};
    const gpu::RibbonStreams streams{gpu::glName(d.out), gpu::glName(d.out2), gpu::glName(d.out3), nullptr};
    for (auto _ : state) {
        d.frames->computeRibbons(gpu::glName(d.in), gpu::glName(d.aux), 1.0f, true, streams, light, nullptr);
        d.frames->ribbonIndices(gpu::glName(d.out2), nullptr, nullptr);
        d.finish();
    }
    // 96 bytes per point, 153.6 million per pass; the memcpy counter must use the same sum to stay
    // comparable.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kAll * (72 + 24)));
    state.counters["memcpy_ms"] = 1000.0 * bench::memcpySeconds(kAll * (72 + 24));
}

void BM_CpuLitRibbons(benchmark::State& state) {
    const auto lines = makeStrandLines(strands(), nullptr, true, nullptr);
    for (auto _ : state) {
        // Returns new geometry each pass, so its allocation and release are timed as well, unlike
        // in the device run.
        DisplayGeometry g = expandStrandRibbons(*lines, 1.0f);
        benchmark::DoNotOptimize(g.positions.data());
    }
}

void BM_GpuSplit(benchmark::State& state) {
    QUORVANE_NEED_DEVICE(state)
    gpu::RibbonView view;
    // The eye sits 30 units along z and 1 up; x keeps its default.
    view.eye[1] = 1.0f;
    view.eye[2] = 30.0f;
    view.pixelSize = 0.001f;
    for (auto _ : state) {
        d.frames->splitRibbons(gpu::glName(d.out), gpu::glName(d.out2), gpu::glName(d.in), gpu::glName(d.aux), 1.0f,
                               view, 2.0f);
        d.finish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kAll * 32));
    state.counters["memcpy_ms"] = 1000.0 * bench::memcpySeconds(kAll * 32);
}

// The density grid: 64^3 cells over the strands' box.
gpu::DensityGridParams densityGrid() {
    // The grid starts just below zero and spans 21 units, so it ends at 20.9 on each axis with
    // cells of 21 / 64 = 0.328 units.
    gpu::DensityGridParams p;
    p.origin[0] = -0.1f;
    p.origin[1] = -0.1f;
    p.origin[2] = -0.1f;
    p.cellSize = 21.0f / 64.0f;
    p.cells[0] = p.cells[1] = p.cells[2] = 64;
    p.splatScale = 1.0f;
    return p;
}

void BM_GpuDensity(benchmark::State& state) {
    QUORVANE_NEED_DEVICE(state)
    static const GLuint volume = [] {
        GLuint t = 0;
        proc<PFNGLGENTEXTURESPROC>("glGenTextures")(1, &t);
        proc<PFNGLBINDTEXTUREPROC>("glBindTexture")(GL_TEXTURE_3D, t);
        proc<PFNGLTEXSTORAGE3DPROC>("glTexStorage3D")(GL_TEXTURE_3D, 1, GL_RG32F, 64, 64, 64);
        proc<PFNGLBINDTEXTUREPROC>("glBindTexture")(GL_TEXTURE_3D, 0);
        return t;
    }();
    const gpu::DensityGridParams p = densityGrid();
    for (auto _ : state) {
        d.frames->computeDensity(gpu::glName(d.in), gpu::glName(d.aux), kAll, p, gpu::glName(volume));
        d.finish();
    }
    // Set beside the total of the CPU formulas, this shows whether both splatted the same density.
    state.counters["total"] = d.frames->densityTotal();
}

void BM_CpuDensityFormulas(benchmark::State& state) {
    const StrandSet& s = *strands();
    const auto lines = makeStrandLines(strands(), nullptr, true, nullptr);
    std::vector<float> uvw(2 * kAll);
    strandLineUvs(*lines, 2, uvw.data());
    const gpu::DensityGridParams p = densityGrid();
    std::vector<uint32_t> grid;
    std::vector<float> volume;
    // Reads the positions as a flat float array, which holds only while Vec3f is exactly three
    // packed floats.
    const float* pts = reinterpret_cast<const float*>(s.positions().data());
    for (auto _ : state) {
        gpu::splatDensity(pts, uvw.data(), kAll, p, grid);
        gpu::resolveDensity(grid, p, volume);
        benchmark::DoNotOptimize(volume.data());
    }
    double total = 0;
    // Cells count in steps of 1/65536, so a cell of 65536 adds 1.0 to the total. The sum is a
    // double because the cells together can exceed 32 bits.
    for (uint32_t c : grid) total += c;
    state.counters["total"] = total / 65536.0;
}

// Wall time is used throughout, since the main thread's CPU time would miss work done on other
// threads.
BENCHMARK(BM_GpuFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpuStrandFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GpuLitRibbons)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpuLitRibbons)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GpuSplit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GpuDensity)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpuDensityFormulas)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvane
