#pragma once

// Filling one vertex or index buffer of an item: created on first use (for
// partial updates on DirectX 11), acquired for the current count, filled,
// committed, timed and counted into the item's statistics.

#include "viewport_stats.h"

#include <maya/MHWGeometry.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace quorvane::maya {

// A null acquire: the device is out of memory for the named stream.
struct OutOfVideoMemory : std::runtime_error {
    explicit OutOfVideoMemory(const std::string& stream)
        : std::runtime_error("out of video memory for the " + stream) {}
};

class StageClock {
public:
    StageClock() : start_(std::chrono::steady_clock::now()) {}
    // Milliseconds since the last call (or construction).
    double lap();

private:
    std::chrono::steady_clock::time_point start_;
};

MHWRender::MVertexBuffer& ensureVertexBuffer(std::unique_ptr<MHWRender::MVertexBuffer>& slot,
                                             MHWRender::MGeometry::Semantic semantic, int dimension);
MHWRender::MIndexBuffer& ensureIndexBuffer(std::unique_ptr<MHWRender::MIndexBuffer>& slot);

// Uploads `count` vertices of `dimension` floats through `fill` and adds the
// buffer to the array under `stream`; throws OutOfVideoMemory on a null acquire.
void uploadVertices(std::unique_ptr<MHWRender::MVertexBuffer>& slot, MHWRender::MGeometry::Semantic semantic,
                    int dimension, uint64_t count, const char* stream, ItemStats& stats,
                    const std::function<void(float*)>& fill, MHWRender::MVertexBufferArray& array);
void uploadIndices(std::unique_ptr<MHWRender::MIndexBuffer>& slot, uint64_t count, ItemStats& stats,
                   const std::function<void(uint32_t*)>& fill);

// Parallel copies in 1 MiB chunks, and single uvs widened to (u, 0.5) pairs.
void copyFloats(const float* source, uint64_t count, float* out);
void copyIndices(const uint32_t* source, uint64_t count, uint32_t* out);
void widenUvs(const float* source, uint64_t count, float* out);

}  // namespace quorvane::maya
