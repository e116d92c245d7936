#pragma once

// Device buffers the viewport draws strands and ribbons from, filled by the
// line frames and lent to Viewport 2.0 as wrapped vertex and index buffers.
// The payload owns the device buffers; a wrapper only records its handle, so
// the viewport keeps the payload alive while it draws from the wrappers.
// Line streams exist only on Direct3D 11 (where every kernel target must be
// made for compute); on OpenGL Maya's own buffers are the targets.

#include <maya/MHWGeometry.h>

#include <array>
#include <cstdint>
#include <memory>

namespace quorvane::gl {
class ContextMarker;
}

namespace quorvane::maya {

class LineFramesHolder;

// Points a new payload for `count` holds, and whether one of `capacity`
// stays in use for `count`: count + count / 8; between half and all of it.
inline uint32_t streamCapacity(uint32_t count) { return count + count / 8; }
inline bool streamsFit(uint32_t capacity, uint32_t count) { return capacity >= count && count >= capacity / 2; }

struct GpuLineStreams {
    void* device = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
    std::array<void*, 4> buffers{};  // positions, normals, tangents, uvs
};

// The ribbons' nine streams by index: line points, line (u, width), ribbon
// positions, normals, tangents, uvs, colours, triangle and line indices.
struct GpuRibbonStreams {
    GpuRibbonStreams() = default;
    ~GpuRibbonStreams();
    GpuRibbonStreams(const GpuRibbonStreams&) = delete;
    GpuRibbonStreams& operator=(const GpuRibbonStreams&) = delete;

    bool isOpenGL = false;
    void* device = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
    bool lit = false;
    bool colors = false;
    bool uvs = false;
    std::array<void*, 9> buffers{};
    std::array<uint32_t, 9> names{};
    // OpenGL: held by the context the names were made in and by those
    // sharing objects with it, where the names mean these buffers.
    std::shared_ptr<gl::ContextMarker> marker;
};

// Whether stream `index` exists for these flags, and its bytes per point.
bool ribbonStreamPresent(int index, bool lit, bool colors, bool uvs);
uint32_t ribbonStreamBytes(int index);

// Throws "GPU frames: no DirectX 11 device" unless the holder's line frames
// run on Direct3D 11.
std::shared_ptr<GpuLineStreams> makeLineStreams(LineFramesHolder& holder, uint32_t count,
                                                std::shared_ptr<GpuLineStreams> previous,
                                                const std::array<std::unique_ptr<MHWRender::MVertexBuffer>*, 4>& slots);

// The ribbons' payload for `count` points (the previous one when it still
// fits), its seven vertex streams wrapped into the slots (an absent stream
// empties its slot) and the two index streams into their holders. Throws
// "GPU ribbons: no device" or "GPU ribbons: OpenGL buffer functions missing".
std::shared_ptr<GpuRibbonStreams> makeRibbonStreams(
    LineFramesHolder& holder, uint32_t count, bool lit, bool colors, bool uvs,
    std::shared_ptr<GpuRibbonStreams> previous, const std::array<std::unique_ptr<MHWRender::MVertexBuffer>*, 7>& slots,
    std::unique_ptr<MHWRender::MIndexBuffer>* triangles, std::unique_ptr<MHWRender::MIndexBuffer>* lines);

}  // namespace quorvane::maya
