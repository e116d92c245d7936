/*
 * Allocates and frees the OpenGL buffers that ribbons are drawn from, and wraps them as Viewport
 * 2.0 vertex and index buffers. One table gives each stream's layout, and both the allocated bytes
 * and the wrappers' element counts come from it. makeRibbonStreams checks the device and the
 * driver calls, keeps the previous payload or makes a new one, then renews the wrappers either
 * way. A new payload is marked with the context current at its creation, which the destructor
 * checks before deleting names. Requests for line streams end in an exception here.
 */
#include "gpu_streams.h"

#include "line_frames_holder.h"

#if QUORVANE_MAYA_GL
#include "gl_context_marker.h"
#include "gl_platform.h"
#endif

#include <maya/MString.h>

#include <stdexcept>

namespace quorvane::maya {

using MHWRender::MGeometry;

namespace {

// For vertex streams bytesPerPoint is verticesPerPoint times components times 4 bytes: ribbon
// positions take 2 x 3 x 4 = 24. Index rows have no vertices, so components holds their 32-bit
// indices per point instead: 6 x 4 = 24 for triangles.
struct StreamShape {
    MGeometry::Semantic semantic;
    int components;
    uint32_t verticesPerPoint;
    uint32_t bytesPerPoint;
};

// The row number is the stream index that names, ribbonStreamPresent and the slots share, so a row
// cannot move without them.
constexpr StreamShape kRibbonStreams[9] = {
    {MGeometry::kPosition, 3, 1, 12}, {MGeometry::kTexture, 2, 1, 8},          {MGeometry::kPosition, 3, 2, 24},
    {MGeometry::kNormal, 3, 2, 24},   {MGeometry::kTangent, 3, 2, 24},         {MGeometry::kTexture, 2, 2, 16},
    {MGeometry::kColor, 4, 2, 32},    {MGeometry::kInvalidSemantic, 6, 0, 24}, {MGeometry::kInvalidSemantic, 2, 0, 8}};

#if QUORVANE_MAYA_GL
constexpr unsigned kCopyWriteBuffer = 0x8F37;
constexpr unsigned kStaticDraw = 0x88E4;

struct GlBufferCalls {
    void (*genBuffers)(int, unsigned*) = nullptr;
    void (*deleteBuffers)(int, const unsigned*) = nullptr;
    void (*bindBuffer)(unsigned, unsigned) = nullptr;
    void (*bufferData)(unsigned, std::ptrdiff_t, const void*, unsigned) = nullptr;
    void (*getIntegerv)(unsigned, int*) = nullptr;
    bool complete() const { return genBuffers && deleteBuffers && bindBuffer && bufferData && getIntegerv; }
};

GlBufferCalls glBufferCalls() {
    GlBufferCalls c;
    c.genBuffers = reinterpret_cast<decltype(c.genBuffers)>(gl::procAddress("glGenBuffers"));
    c.deleteBuffers = reinterpret_cast<decltype(c.deleteBuffers)>(gl::procAddress("glDeleteBuffers"));
    c.bindBuffer = reinterpret_cast<decltype(c.bindBuffer)>(gl::procAddress("glBindBuffer"));
    c.bufferData = reinterpret_cast<decltype(c.bufferData)>(gl::procAddress("glBufferData"));
    c.getIntegerv = reinterpret_cast<decltype(c.getIntegerv)>(gl::procAddress("glGetIntegerv"));
    return c;
}

// A marker of the current context, or null when the driver lacks the calls.
std::shared_ptr<gl::ContextMarker> markCurrentContext(const void* owner) {
    gl::ContextMarker::Calls c;
    c.createBuffers = reinterpret_cast<PFNGLCREATEBUFFERSPROC>(gl::procAddress("glCreateBuffers"));
    c.bufferStorage = reinterpret_cast<PFNGLNAMEDBUFFERSTORAGEPROC>(gl::procAddress("glNamedBufferStorage"));
    c.isBuffer = reinterpret_cast<PFNGLISBUFFERPROC>(gl::procAddress("glIsBuffer"));
    c.readBuffer = reinterpret_cast<PFNGLGETNAMEDBUFFERSUBDATAPROC>(gl::procAddress("glGetNamedBufferSubData"));
    c.deleteBuffers = reinterpret_cast<PFNGLDELETEBUFFERSPROC>(gl::procAddress("glDeleteBuffers"));
    c.bufferParameter =
        reinterpret_cast<PFNGLGETNAMEDBUFFERPARAMETERIVPROC>(gl::procAddress("glGetNamedBufferParameteriv"));
    // All six or none. A payload left without a marker makes the destructor compare the current
    // context with its device instead.
    if (!c.createBuffers || !c.bufferStorage || !c.isBuffer || !c.readBuffer || !c.deleteBuffers || !c.bufferParameter)
        return nullptr;
    return std::make_shared<gl::ContextMarker>(c, owner);
}
#endif

// The size passed on counts floats, not bytes, and follows the live count, not the capacity: 100
// points of ribbon normals give 100 x 2 x 3 = 600. The handle points at the name inside the
// payload, so the payload has to outlive the wrapper.
void wrapVertexStream(std::unique_ptr<MHWRender::MVertexBuffer>& slot, const StreamShape& shape, void* handle,
                      uint32_t count) {
    const MHWRender::MVertexBufferDescriptor descriptor("", shape.semantic, MGeometry::kFloat, shape.components);
    auto wrapper = std::make_unique<MHWRender::MVertexBuffer>(descriptor, true, false);
    wrapper->resourceHandle(handle, count * shape.verticesPerPoint * uint32_t(shape.components));
    slot = std::move(wrapper);
}

}  // namespace

// Streams 0, 1, 2, 7 and 8 exist whatever the flags, and an index outside 0 to 8 gives false. The
// flags are taken as passed: lit does not imply uvs here, makeRibbonStreams adds that before it
// asks.
bool ribbonStreamPresent(int index, bool lit, bool colors, bool uvs) {
    switch (index) {
        case 3:
        case 4:
            return lit;
        case 5:
            return uvs;
        case 6:
            return colors;
        default:
            return index >= 0 && index < 9;
    }
}

uint32_t ribbonStreamBytes(int index) { return index >= 0 && index < 9 ? kRibbonStreams[index].bytesPerPoint : 0; }

GpuRibbonStreams::~GpuRibbonStreams() {
#if QUORVANE_MAYA_GL
    // Only a context holding the names' objects frees them: in one that
    // shares nothing with theirs the same names are that context's own
    // buffers. Elsewhere they are dropped and go with their context.
    if (!isOpenGL || !gl::currentContext()) return;
    // Without a marker the test is narrower: only the very context recorded as device will do, not
    // one that shares objects with it.
    if (marker ? !marker->heldByCurrentContext() : gl::currentContext() != device) return;
    const GlBufferCalls gl = glBufferCalls();
    if (!gl.complete()) return;
    for (uint32_t& name : names) {
        if (name) gl.deleteBuffers(1, &name);
        name = 0;
    }
    if (marker) marker->release();
#endif
}

std::shared_ptr<GpuLineStreams> makeLineStreams(
    LineFramesHolder& holder, uint32_t count, std::shared_ptr<GpuLineStreams> previous,
    const std::array<std::unique_ptr<MHWRender::MVertexBuffer>*, 4>& slots) {
    gpu::LineFrames* frames = holder.frames();
    if (!frames || frames->backend() != 0 || !frames->nativeHandle()) {
        throw std::runtime_error("GPU frames: no DirectX 11 device");
    }
    // Direct3D 11 line frames are not made in this build (the holder never
    // holds one), so the device buffers below are never reached here.
    (void)count;
    (void)previous;
    (void)slots;
    throw std::runtime_error("GPU frames: no DirectX 11 device");
}

std::shared_ptr<GpuRibbonStreams> makeRibbonStreams(
    LineFramesHolder& holder, uint32_t count, bool lit, bool colors, bool uvs,
    std::shared_ptr<GpuRibbonStreams> previous, const std::array<std::unique_ptr<MHWRender::MVertexBuffer>*, 7>& slots,
    std::unique_ptr<MHWRender::MIndexBuffer>* triangles, std::unique_ptr<MHWRender::MIndexBuffer>* lines) {
    gpu::LineFrames* frames = holder.frames();
    if (!frames) throw std::runtime_error("GPU ribbons: no device");
    const bool isOpenGL = frames->backend() == 1;
    void* device = frames->nativeHandle();
    if (!isOpenGL) throw std::runtime_error("GPU ribbons: no device");  // Direct3D 11 is not in this build
#if QUORVANE_MAYA_GL
    // Checked before any slot changes, so a throw here leaves the caller's wrappers as they were.
    const GlBufferCalls gl = glBufferCalls();
    if (!gl.complete()) throw std::runtime_error("GPU ribbons: OpenGL buffer functions missing");
#else
    throw std::runtime_error("GPU ribbons: OpenGL buffer functions missing");
#endif
    // Lit ribbons get uvs even when not asked for. This has to come before the reuse test, because
    // the widened flag is the one stored; comparing the raw one would make a new payload on each
    // lit request without uvs.
    uvs = uvs || lit;
    std::shared_ptr<GpuRibbonStreams> streams = std::move(previous);
    // A payload made for 100 points has capacity 112 and stays for counts from 56 to 112; 55 or
    // 113 replaces it. So does a changed flag, since the set of buffers depends on the flags.
    const bool reuse = streams && streams->isOpenGL == isOpenGL && streams->device == device && streams->lit == lit &&
                       streams->colors == colors && streams->uvs == uvs && streamsFit(streams->capacity, count);
    if (!reuse) {
        streams = std::make_shared<GpuRibbonStreams>();
        streams->capacity = streamCapacity(count);
    }
    streams->isOpenGL = isOpenGL;
    streams->device = device;
    streams->count = count;
    streams->lit = lit;
    streams->colors = colors;
    streams->uvs = uvs;
#if QUORVANE_MAYA_GL
    if (!reuse) {
        // Whatever was bound to this target is bound again after the loop, so the caller's GL
        // state survives the allocation.
        int saved = 0;
        gl.getIntegerv(kCopyWriteBuffer, &saved);
        for (int k = 0; k < 9; ++k) {
            if (!ribbonStreamPresent(k, lit, colors, uvs)) continue;
            gl.genBuffers(1, &streams->names[size_t(k)]);
            gl.bindBuffer(kCopyWriteBuffer, streams->names[size_t(k)]);
            // Sized by capacity so that a later count can grow into it: 112 points x 24 bytes =
            // 2688 for ribbon positions. With null data the contents are undefined until something
            // fills them.
            gl.bufferData(kCopyWriteBuffer, std::ptrdiff_t(streams->capacity) * kRibbonStreams[k].bytesPerPoint,
                          nullptr, kStaticDraw);
        }
        gl.bindBuffer(kCopyWriteBuffer, unsigned(saved));
        // Made while the context that generated the names is still current; a reused payload keeps
        // the marker it has.
        streams->marker = markCurrentContext(streams.get());
    }
#endif
    // Runs on reuse too, because the wrappers' sizes follow count, which may have changed.
    for (int k = 0; k < 7; ++k) {
        std::unique_ptr<MHWRender::MVertexBuffer>& slot = *slots[size_t(k)];
        if (!ribbonStreamPresent(k, lit, colors, uvs)) {
            slot.reset();
            continue;
        }
        wrapVertexStream(slot, kRibbonStreams[k], &streams->names[size_t(k)], count);
    }
    auto wrapIndices = [&](std::unique_ptr<MHWRender::MIndexBuffer>& holderSlot, int k) {
        auto wrapper = std::make_unique<MHWRender::MIndexBuffer>(MGeometry::kUnsignedInt32, true);
        // For 100 points this is 600 triangle indices and 200 line indices.
        wrapper->resourceHandle(&streams->names[size_t(k)], count * uint32_t(kRibbonStreams[k].components));
        holderSlot = std::move(wrapper);
    };
    wrapIndices(*triangles, 7);
    wrapIndices(*lines, 8);
    return streams;
}

}  // namespace quorvane::maya
