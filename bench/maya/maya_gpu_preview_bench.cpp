// The GPU look preview on the headless OpenGL context (Mesa's llvmpipe here)
// over the example patch groom on a stand-in shape:
// - a drag step: quorvaneGpuPreview with a new width, then the preview's run
//   of the drag into the viewport's buffers, beside the GL engine's run of the
//   same plan into the same buffers alone, and a parallel memcpy of the bytes
//   the run writes (memcpy_ms);
// - runIntoBuffers of a plan beside glCopyBufferSubData of its output bytes
//   (positions, normals, tangents and the (u, width) stream).
// Each device run ends with glFinish, so the time includes the kernels.

#include "bench_memcpy.h"

#include "gpu_kernels_wait.h"
#include "gpu_look_preview.h"
#include "gpu_preview_cmd.h"
#include "groom_shape.h"
#include "node_scene.h"
#include "shape_types.h"

#include "gl_platform.h"
#include "headless_gl_context.h"

#include <GL/glcorearb.h>

#include <maya/MAnimControl.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MHWGeometry.h>
#include <maya/MRenderer.h>
#include <mayastandin/gl_backing.h>
#include <mayastandin/scene.h>

#include <quorvane/graph/frame_time.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_gl.h>
#include <quorvane/look/look_plan_state.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::maya {
namespace {

template <typename T>
T proc(const char* name) {
    return reinterpret_cast<T>(gl::procAddress(name));
}

// The shape drawn on OpenGL with its preview and the line item's buffers.
struct Scene {
    gl::HeadlessGlContext context;
    GroomShape* shape = nullptr;
    std::unique_ptr<GpuShapePreview> preview;
    std::vector<std::unique_ptr<MHWRender::MVertexBuffer>> owned;
    ViewportLines lines;
    uint32_t points = 0;
    PFNGLFINISHPROC finish = nullptr;
    std::string why;

    MHWRender::MVertexBuffer* buffer(MHWRender::MGeometry::Semantic semantic, int dimension) {
        owned.push_back(std::make_unique<MHWRender::MVertexBuffer>(
            MHWRender::MVertexBufferDescriptor("", semantic, MHWRender::MGeometry::kFloat, dimension)));
        auto* data = static_cast<float*>(owned.back()->acquire(points, true));
        std::fill(data, data + std::size_t(points) * dimension, 0.0f);
        owned.back()->commit(data);
        return owned.back().get();
    }

    Scene() {
        if (!context.valid() || !context.makeCurrent()) {
            why = "no OpenGL context: " + context.why();
            return;
        }
        mayastandin::reset();
        // The shapes go while the stand-in's callback tables still exist.
        std::atexit([] { mayastandin::reset(); });
        mayastandin::setDrawApi(MHWRender::kOpenGLCoreProfile);
        mayastandin::backWithGl(reinterpret_cast<mayastandin::GlProcLookup>(&gl::procAddress));
        testing::registerShapeTypes();
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "0.35.2");
        fn.registerCommand(GpuPreviewCmd::commandName, GpuPreviewCmd::creator, GpuPreviewCmd::newSyntax);
        const testing::PatchGroom patch = testing::buildPatchGroom("groom1");
        MAnimControl::setCurrentTime(secondsToMayaTime(1.0 / 24.0));
        shape = dynamic_cast<GroomShape*>(MFnDependencyNode(patch.nodes.shape).userNode());
        waitForGpuKernels(true);
        shape->ensureEvaluated();
        points = static_cast<uint32_t>(shape->frameStrands()->pointCount());
        preview = std::make_unique<GpuShapePreview>(shape);
        preview->setDrawn(true, "");
        lines.positions = buffer(MHWRender::MGeometry::kPosition, 3);
        lines.normals = buffer(MHWRender::MGeometry::kNormal, 3);
        lines.tangents = buffer(MHWRender::MGeometry::kTangent, 3);
        lines.widths = buffer(MHWRender::MGeometry::kTexture, 2);
        lines.pointCount = points;
        finish = proc<PFNGLFINISHPROC>("glFinish");
    }
    uint64_t bytes() const { return uint64_t(points) * (12 * 3 + 8); }
};

// Kept to the end of the process: the stand-in's scene and the context go
// with it, in no order the benchmark could rely on.
Scene& scene() {
    static Scene* s = new Scene;
    return *s;
}

void memcpyCounter(benchmark::State& state, uint64_t bytes) {
    state.counters["memcpy_ms"] = bench::memcpySeconds(bytes) * 1000.0;
    state.counters["points"] = double(scene().points);
}

// One drag step: the command's new value, then the viewport's run of it.
void BM_DragStepCommandToBuffers(benchmark::State& state) {
    Scene& s = scene();
    if (!s.why.empty()) return state.SkipWithError(s.why.c_str());
    double width = 0.010;
    for (auto _ : state) {
        width = width == 0.010 ? 0.014 : 0.010;
        mayastandin::runCommand("quorvaneGpuPreview -node width -param width -value " + std::to_string(width) +
                                " groom1");
        const DragEntry* entry = dragEntryFor(s.shape, false);
        PreviewBuffers out;
        if (!entry || !s.preview->evaluateLinesLive(*s.shape, entry->dragged, s.lines, out))
            return state.SkipWithError(s.preview->whyLines.c_str());
        s.finish();
    }
    memcpyCounter(state, s.bytes());
}
BENCHMARK(BM_DragStepCommandToBuffers)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the GL engine's run of the same drag plan into the same buffers.
void BM_DragStepEngineRunAlone(benchmark::State& state) {
    Scene& s = scene();
    if (!s.why.empty()) return state.SkipWithError(s.why.c_str());
    DraggedParams dragged;
    dragged["width"]["width"] = 0.014;
    LookPlan plan;
    std::string why;
    if (!s.preview->planLive(*s.shape, dragged, PlanRequest{PlanRequest::Drag, ""}, plan, why) ||
        !s.preview->ensureEngine())
        return state.SkipWithError(why.c_str());
    gpu::LookEngine& engine = *s.preview->engine;
    s.preview->planState.setBase(engine, plan, s.shape->session().scalp().get(), false);
    gpu::LookOutputs targets;
    targets.points = gpu::glTarget(uint32_t(openGLBufferName(s.lines.positions)));
    targets.frames[0] = gpu::glTarget(uint32_t(openGLBufferName(s.lines.normals)));
    targets.frames[1] = gpu::glTarget(uint32_t(openGLBufferName(s.lines.tangents)));
    targets.uvWidths = gpu::glTarget(uint32_t(openGLBufferName(s.lines.widths)));
    for (auto _ : state) {
        engine.runPlan(plan.params, true, targets);
        s.finish();
    }
    memcpyCounter(state, s.bytes());
}
BENCHMARK(BM_DragStepEngineRunAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 0: the width drag's plan (the run starts at the width node); 1: the
// whole look from its first stage.
void BM_RunIntoBuffers(benchmark::State& state) {
    Scene& s = scene();
    if (!s.why.empty()) return state.SkipWithError(s.why.c_str());
    LookPlan plan;
    std::string why;
    DraggedParams dragged;
    dragged["width"]["width"] = 0.014;
    const bool whole = state.range(0) == 1;
    if (!s.preview->planLive(*s.shape, whole ? DraggedParams{} : dragged,
                             whole ? PlanRequest{PlanRequest::From, "*"} : PlanRequest{PlanRequest::Drag, ""}, plan,
                             why))
        return state.SkipWithError(why.c_str());
    for (auto _ : state) {
        PreviewBuffers out;
        if (!runIntoBuffers(*s.preview, *s.shape, plan, s.lines, out))
            return state.SkipWithError(s.preview->whyLines.c_str());
        s.finish();
    }
    memcpyCounter(state, s.bytes());
}
BENCHMARK(BM_RunIntoBuffers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the device copying the same output bytes between buffers.
void BM_CopyBufferSubDataOfTheOutput(benchmark::State& state) {
    Scene& s = scene();
    if (!s.why.empty()) return state.SkipWithError(s.why.c_str());
    const auto create = proc<PFNGLCREATEBUFFERSPROC>("glCreateBuffers");
    const auto storage = proc<PFNGLNAMEDBUFFERSTORAGEPROC>("glNamedBufferStorage");
    const auto copy = proc<PFNGLCOPYNAMEDBUFFERSUBDATAPROC>("glCopyNamedBufferSubData");
    const auto remove = proc<PFNGLDELETEBUFFERSPROC>("glDeleteBuffers");
    GLuint from = 0, to = 0;
    create(1, &from);
    create(1, &to);
    storage(from, GLsizeiptr(s.bytes()), nullptr, 0);
    storage(to, GLsizeiptr(s.bytes()), nullptr, 0);
    for (auto _ : state) {
        copy(from, to, 0, 0, GLsizeiptr(s.bytes()));
        s.finish();
    }
    remove(1, &from);
    remove(1, &to);
    memcpyCounter(state, s.bytes());
}
BENCHMARK(BM_CopyBufferSubDataOfTheOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvane::maya
