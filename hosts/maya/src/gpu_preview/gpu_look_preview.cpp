/*
 * Plans the GPU preview of a shape and runs the plan into the viewport's line buffers. The stored
 * plan goes through plan, replanAfterCompute and evaluateLines; a drag goes through tryDrag and
 * evaluateLinesLive, which build a plan of their own from the dragged values and leave the stored
 * one alone. Two registries keyed by shape let the command find the preview and the drag values. A
 * step that cannot go on returns false and leaves its reason in why or whyLines, and a drag is
 * accepted only while setDrawn last reported the strands as drawn.
 */
#include "gpu_look_preview.h"

#include "gpu_device.h"
#include "groom_shape.h"
#include "preview_support.h"

#include <quorvane/session/groom_session.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_plan_check.h>
#include <quorvane/foundation/strand_set.h>

#if QUORVANE_MAYA_GL
#include <quorvane/look/look_gl.h>
#endif

#include <chrono>
#include <exception>

namespace quorvane::maya {

namespace {

bool drawsWithOpenGL() { return currentGpuDevice().kind == 1; }

}  // namespace

bool openGLKernelsReady(const LookPlan& plan, std::string& why) {
#if QUORVANE_MAYA_GL
    // Asks only for the programs this plan's parameters need, so a plan can be ready while others
    // still compile.
    return gpu::kernelProgramsReady(plan.params, &why);
#else
    (void)plan;
    why = "the GPU's kernels are compiling (all)";
    return false;
#endif
}

// Holds plain pointers and owns nothing: the constructor of a preview enters it and the destructor
// takes it out.
std::map<GroomShape*, GpuShapePreview*>& previewRegistry() {
    static std::map<GroomShape*, GpuShapePreview*> registry;
    return registry;
}

// Holds the entries by value. A map does not move its elements, so a pointer from dragEntryFor
// stays good until that shape's entry is erased.
std::map<GroomShape*, DragEntry>& dragRegistry() {
    static std::map<GroomShape*, DragEntry> registry;
    return registry;
}

GpuShapePreview* previewFor(GroomShape* shape) {
    const auto found = previewRegistry().find(shape);
    return found == previewRegistry().end() ? nullptr : found->second;
}

// With create set the result is never null; a new entry starts without values.
DragEntry* dragEntryFor(GroomShape* shape, bool create) {
    auto& registry = dragRegistry();
    const auto found = registry.find(shape);
    if (found != registry.end()) return &found->second;
    if (!create) return nullptr;
    return &registry[shape];
}

void installPreviewLookup() {
    setGpuLookPreviewLookup([](GroomShape* shape) -> GpuLookPreview* { return previewFor(shape); });
}

GpuShapePreview::GpuShapePreview(GroomShape* s) : shape(s) {
    // The initializer of a local static runs once, so the lookup is installed by the first preview
    // and not again.
    static const bool installed = (installPreviewLookup(), true);
    (void)installed;
    previewRegistry()[s] = this;
}

GpuShapePreview::~GpuShapePreview() {
    auto& registry = previewRegistry();
    const auto found = registry.find(shape);
    // Another preview may have registered for the same shape since; its entry must stay.
    if (found != registry.end() && found->second == this) registry.erase(found);
    // The key is an address. Left behind, the values could turn up on a new shape created at the
    // same place.
    dragRegistry().erase(shape);
    displayBuffers.reset();
    // Members go in reverse order: the plan state before the engine.
}

// Returns a function that fetches the strands only when a planner asks for them. It keeps a bare
// pointer, so it must not outlive the shape. With current set it skips ensureEvaluated and takes
// the frame as it stands; a frame carry gives null.
std::function<std::shared_ptr<const StrandSet>()> GpuShapePreview::shown(GroomShape& shape, bool current) {
    GroomShape* target = &shape;
    return [target, current]() -> std::shared_ptr<const StrandSet> {
        if (!current) target->ensureEvaluated();
        if (target->frameCarry()) return nullptr;
        return target->frameStrands();
    };
}

bool GpuShapePreview::plan(GroomShape& s) {
    // An existing plan is kept as it is. Whether it still fits the session is tested later, in
    // evaluateLines.
    if (planState.planned) return true;
    if (planState.gaveUp || !gpuPreviewEnabled()) return false;
    const LookPlanSession session = lookPlanSession(s.session());
    bool ready = true;
    // The device is asked for this early only when the stroke shapes guides; otherwise planning
    // goes ahead without it.
    if (strokeShapesGuides(session) && !gpuDeviceReady(why)) ready = false;
    if (ready) {
        if (!planState.planStroke(session, shown(s, false), why)) return false;
        if (!drawn) {
            why = drawnWhy.empty() ? "the strands are not drawn" : drawnWhy;
        } else if (!drawsWithOpenGL() || openGLKernelsReady(*planState.plan, why)) {
            why.clear();
            stages = describePlan(*planState.plan);
            // The hand-off node is named only once everything is ready, and reset takes the name
            // back.
            s.setGpuHandOffNode(planState.runNodeName);
            return true;
        }
    }
    // Reached when the device is not ready, the strands are not drawn or the OpenGL kernels are
    // not built. A failed planStroke has already returned above.
    planState.giveUp();
    return false;
}

bool GpuShapePreview::replanAfterCompute(GroomShape& s) {
    if (!gpuPreviewEnabled() || !planState.planned) return false;
    // Passes current as true: the shape has just computed, so its strands are taken without
    // another evaluation.
    if (!planState.replanAfterCompute(lookPlanSession(s.session()), shown(s, true), why)) return false;
    stages = describePlan(*planState.plan);
    ++dabs;
    return true;
}

bool replanAfterCompute(GroomShape* shape) {
    GpuShapePreview* preview = previewFor(shape);
    return preview && shape && preview->replanAfterCompute(*shape);
}

void GpuShapePreview::reset(GroomShape& s) {
    planState.reset();
    s.setGpuHandOffNode("");
}

bool GpuShapePreview::evaluateLines(GroomShape& s, const ViewportLines& lines, PreviewBuffers& out) {
    const auto start = std::chrono::steady_clock::now();
    // Emptied first, so that a failed run does not leave the caller with buffers from an earlier
    // one.
    out = PreviewBuffers{};
    if (!lines.positions) {
        whyLines = "the strands are not drawn as lines";
        return false;
    }
    const LookPlanSession session = lookPlanSession(s.session());
    // The same object is not enough: a new graph may take the old one's address.
    if (!planState.plan || !planIsCurrent(*planState.plan, session)) {
        // Replans when there is no plan or the session has moved on. The device is tested first,
        // as its reason would otherwise be hidden behind a planning error.
        if (!gpuDeviceReady(whyLines) || !planState.replanForLines(session, shown(s, false), whyLines)) return false;
        stages = describePlan(*planState.plan);
    }
    if (!runIntoBuffers(*this, s, *planState.plan, lines, out)) return false;
    ++lineRuns;
    cpuMs = millisecondsSince(start);
    last.cpuMs = cpuMs;
    // Copies the whole record of the slowest run and not just its time.
    if (last.cpuMs > slowest.cpuMs) slowest = last;
    return true;
}

bool GpuShapePreview::evaluateLinesLive(GroomShape& s, const DraggedParams& dragged, const ViewportLines& lines,
                                        PreviewBuffers& out) {
    const auto start = std::chrono::steady_clock::now();
    out = PreviewBuffers{};
    if (!lines.positions) {
        whyLines = "the strands are not drawn as lines";
        return false;
    }
    // A plan for this call only. The stored plan, lineRuns and slowest are not updated on this
    // path, so drags do not mix into the figures of evaluateLines.
    LookPlan live;
    if (!planLive(s, dragged, PlanRequest{PlanRequest::Drag, ""}, live, whyLines)) return false;
    if (!runIntoBuffers(*this, s, live, lines, out)) return false;
    cpuMs = millisecondsSince(start);
    return true;
}

bool GpuShapePreview::planLive(GroomShape& s, const DraggedParams& dragged, const PlanRequest& request, LookPlan& out,
                               std::string& reason) {
    if (!gpuDeviceReady(reason)) return false;
    const LookPlanSession session = lookPlanSession(s.session());
    if (!planState.build(session, shown(s, false), dragged, request, out, reason)) return false;
    // Also runs for tryDrag, so stages can describe a candidate that is refused afterwards.
    stages = describePlan(out);
    return true;
}

// Plans the candidate but runs nothing, and the plan is thrown away. evaluateLinesLive plans again
// from the values it is given.
bool GpuShapePreview::tryDrag(GroomShape& s, const DraggedParams& dragged, std::string& reason) {
    LookPlan live;
    if (!planLive(s, dragged, PlanRequest{PlanRequest::Drag, ""}, live, reason)) {
        whyLines = reason;
        return false;
    }
    if (drawn) {
        // Kernels are tested against the candidate's plan, since a dragged value may need other
        // programs than the stored plan.
        if (drawsWithOpenGL() && !openGLKernelsReady(live, reason)) {
            whyLines = reason;
            return false;
        }
        return true;
    }
    reason = drawnWhy.empty() ? "the strands are not drawn" : drawnWhy;
    whyLines = reason;
    why = reason;
    return false;
}

void GpuShapePreview::setDrawn(bool isDrawn, const std::string& reason) {
    drawn = isDrawn;
    drawnWhy = reason;
}

void GpuShapePreview::dropDisplayBuffers() { displayBuffers.reset(); }

bool GpuShapePreview::ensureEngine() {
    const GpuDevice device = currentGpuDevice();
    // The engine is reused while the backend matches and it is still usable. The native handle is
    // compared only for kind 0, so for OpenGL a changed handle alone does not rebuild it.
    if (engine && engine->backend() == device.kind && (device.kind != 0 || engine->nativeHandle() == device.handle) &&
        engine->usable())
        return true;
    // The old display buffers, the engine and the plan state's base go together before a new
    // engine is made. If that fails the engine stays null, and the next call tries again.
    displayBuffers.reset();
    engine.reset();
    planState.forgetBase();
    try {
        if (device.kind == 1) {
#if QUORVANE_MAYA_GL
            engine = gpu::makeGLLookEngine();
#else
            throw std::runtime_error("GPU preview: this build has no OpenGL look engine");
#endif
        } else {
            // The Direct3D 11 engine needs Windows; this build has none.
            throw std::runtime_error("GPU preview: no device");
        }
    } catch (const std::exception& e) {
        whyLines = e.what();
        return false;
    }
    return true;
}

bool GpuShapePreview::writesInPlace() const {
    // With display buffers of its own the preview does not write in place, whatever the backend.
    if (!engine || displayBuffers) return false;
    // The OpenGL engine writes straight into the names it is given; the
    // Direct3D 11 one only with the copy switch.
    return engine->backend() == 1 || gpuPreviewCopy();
}

}  // namespace quorvane::maya
