#pragma once

// Where a preview run's points, frames and widths go: the viewport's own line
// buffers (OpenGL, or Direct3D 11 with the copy switch), or buffers the
// preview keeps and hands back for the viewport to draw from.

#include <cstdint>
#include <string>

namespace MHWRender {
class MVertexBuffer;
}

namespace quorvane::maya {

using MHWRender::MVertexBuffer;

// The viewport's line render item. It has frames when both normals and
// tangents are set.
struct ViewportLines {
    MVertexBuffer* positions = nullptr;  // required
    MVertexBuffer* normals = nullptr;
    MVertexBuffer* tangents = nullptr;
    uint32_t pointCount = 0;
    MVertexBuffer* widths = nullptr;  // the (u, width) stream
    uint64_t positionsName = 0;       // OpenGL names when the line streams know them
    uint64_t widthsName = 0;
};

// Filled only when the run wrote into the preview's own buffers.
struct PreviewBuffers {
    MVertexBuffer* positions = nullptr;
    MVertexBuffer* normals = nullptr;
    MVertexBuffer* tangents = nullptr;
    uint32_t pointCount = 0;
    bool buffersNew = false;
    MVertexBuffer* widths = nullptr;
};

// The preview's own Direct3D 11 buffers (never made where there is no
// Direct3D 11 device).
struct PreviewDisplayBuffers {
    void* device = nullptr;
    uint32_t pointCount = 0;
    bool withFrames = false;
    void* gpuBuffers[4] = {nullptr, nullptr, nullptr, nullptr};
    MVertexBuffer* vertexBuffers[4] = {nullptr, nullptr, nullptr, nullptr};
};

class GpuShapePreview;
class GroomShape;

// The OpenGL name behind a vertex buffer (its resource handle points to the
// 32-bit name); 0 without a buffer or handle.
uint64_t openGLBufferName(const MVertexBuffer* buffer);

// QUORVANE_GPU_PREVIEW_COPY exactly "1", read once per process.
bool gpuPreviewCopy();
// The switch's rule on one value of the variable (null: unset).
bool gpuPreviewCopyFrom(const char* value);

// Byte width of a Direct3D 11 buffer the engines make: rounded up to a
// multiple of 4, and 4 for nothing.
uint64_t d3d11BufferBytes(uint64_t bytes);
// Time stamps a Direct3D 11 run keeps of the marks it made.
uint64_t d3d11MarkCount(uint64_t marks);
// Megabytes of own display buffers: 12 bytes a point for the positions and,
// with frames, normals and tangents; 8 for the width stream.
double displayMegabytes(uint32_t points, bool withFrames, bool withWidths);

}  // namespace quorvane::maya
