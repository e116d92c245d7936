// A preview run into the viewport's line buffers. On OpenGL the engine
// writes straight into the buffers Viewport 2.0 draws; no strand data goes
// through the CPU.

#include "gpu_look_preview.h"

#include "gpu_device.h"
#include "groom_shape.h"
#include "preview_support.h"

#include <maya/MHWGeometry.h>

#include <quorvane/session/groom_session.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/graph/operator.h>
#include <quorvane/foundation/strand_set.h>

#if QUORVANE_MAYA_GL
#include <quorvane/look/look_gl.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace quorvane::maya {

namespace {

// Wraps a buffer name in the float pointer that LookOutputs takes. With OpenGL built in, the name
// is narrowed to 32 bits for glTarget; otherwise the number itself becomes the pointer value.
float* targetOf(uint64_t name) {
#if QUORVANE_MAYA_GL
    return gpu::glTarget(static_cast<uint32_t>(name));
#else
    return reinterpret_cast<float*>(static_cast<uintptr_t>(name));
#endif
}

// A null change set reads "unknown" and is tested first. `all` comes before the count, so the
// strand list is only counted for a partial change, such as "12 strands".
std::string baseChangesText(const StrandChanges* changes) {
    if (!changes) return "unknown";
    if (changes->all) return "all";
    return std::to_string(changes->strands.size()) + " strands";
}

}  // namespace

// The resource handle points at a 32-bit OpenGL name. A null buffer or handle gives 0, which
// OpenGL never assigns to a buffer object, so callers can test for 0.
uint64_t openGLBufferName(const MVertexBuffer* buffer) {
    if (!buffer) return 0;
    const void* handle = buffer->resourceHandle();
    return handle ? *static_cast<const uint32_t*>(handle) : 0;
}

// Only the exact text "1" turns copying on; null, "01" and "true" all leave it off.
bool gpuPreviewCopyFrom(const char* value) { return value && std::strcmp(value, "1") == 0; }

bool gpuPreviewCopy() {
    // Read once per process: a later change to the environment variable has no effect.
    static const bool on = gpuPreviewCopyFrom(std::getenv("QUORVANE_GPU_PREVIEW_COPY"));
    return on;
}

// Rounds up to a multiple of 4 and never returns 0: 0 gives 4, 5 gives 8, 8 stays 8.
uint64_t d3d11BufferBytes(uint64_t bytes) { return bytes == 0 ? 4 : (bytes + 3) / 4 * 4; }

uint64_t d3d11MarkCount(uint64_t marks) { return std::min<uint64_t>(marks, 53); }

// Positions take three floats (12 bytes) a point, normals and tangents as much again each, widths
// two floats (8 bytes). One million points with everything is 36 + 8 = 44 decimal megabytes.
double displayMegabytes(uint32_t points, bool withFrames, bool withWidths) {
    const double bytes = 12.0 * points * (withFrames ? 3 : 1) + (withWidths ? 8.0 * points : 0.0);
    return bytes / 1000000.0;
}

bool runIntoBuffers(GpuShapePreview& preview, GroomShape& shape, const LookPlan& plan, const ViewportLines& lines,
                    PreviewBuffers& out) {
    out = PreviewBuffers{};
    if (!preview.ensureEngine()) return false;
    // The engine writes one entry per output point, so the drawn lines must have exactly that
    // many.
    if (!plan.output || lines.pointCount != plan.output->pointCount()) {
        preview.whyLines = "the strands drawn are not the graph's output";
        return false;
    }
    // Frames are written as a pair: a line item with only one of normals and tangents gets
    // positions alone.
    const bool withFrames = lines.normals && lines.tangents;
    const bool withWidths = lines.widths && plan.params.writesWidths();
    gpu::LookEngine& engine = *preview.engine;
    try {
        // Checked before the clock starts, so this check is not counted in setBaseMs.
        if (engine.backend() == 1 && !openGLKernelsReady(plan, preview.whyLines)) return false;
        auto start = std::chrono::steady_clock::now();
        const auto changes = preview.planState.setBase(engine, plan, shape.session().scalp().get(), true);
        preview.last.setBaseMs = millisecondsSince(start);
        preview.baseChanges = baseChangesText(changes.get());
        preview.bounds = lookBounds(plan.params, *plan.base, 1.0f);
        preview.grownBounds = lookBounds(plan.params, *plan.base, 2.0f);
        gpu::LookOutputs targets;
        if (engine.backend() == 1) {
            // A name supplied with the lines wins over the one read from the vertex buffer's
            // handle.
            const uint64_t positions = lines.positionsName ? lines.positionsName : openGLBufferName(lines.positions);
            const uint64_t normals = withFrames ? openGLBufferName(lines.normals) : 0;
            const uint64_t tangents = withFrames ? openGLBufferName(lines.tangents) : 0;
            const uint64_t widths =
                withWidths ? (lines.widthsName ? lines.widthsName : openGLBufferName(lines.widths)) : 0;
            if (positions == 0 || (withFrames && (normals == 0 || tangents == 0))) {
                preview.whyLines = "the viewport's buffers have no OpenGL names";
                return false;
            }
            targets.points = targetOf(positions);
            if (withFrames) {
                targets.frames[0] = targetOf(normals);
                targets.frames[1] = targetOf(tangents);
            }
            if (withWidths) targets.uvWidths = targetOf(widths);
            preview.vp2Buffer = "OpenGL buffer " + std::to_string(positions);
        } else {
            // The Direct3D 11 targets need Windows' device; this build has
            // no Direct3D 11 engine to reach here.
            preview.whyLines = "GPU preview: no device";
            return false;
        }
        // The clock restarts here so that runMs leaves out setting the base and looking up the
        // targets.
        start = std::chrono::steady_clock::now();
        engine.runPlan(plan.params, withFrames, targets);
        preview.last.runMs = millisecondsSince(start);
        preview.last.prepareMs = engine.prepareMilliseconds();
        preview.last.runUploadMB = engine.runMegabytes();
        preview.last.prepareParts[0] = engine.rowsMilliseconds();
        preview.last.prepareParts[1] = engine.mappedMilliseconds();
        preview.last.prepareParts[2] = engine.uploadMilliseconds();
        preview.last.uploads = engine.uploads();
    } catch (const std::exception& e) {
        // Whatever the engine throws becomes the refusal's reason, and the run is not counted.
        preview.whyLines = e.what();
        return false;
    }
    ++preview.runs;
    // Clears the reason an earlier refusal may have left.
    preview.whyLines.clear();
    return true;
}

}  // namespace quorvane::maya
