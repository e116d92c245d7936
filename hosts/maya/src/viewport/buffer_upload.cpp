/*
 * Moves strand data into the viewport's vertex and index buffers and measures each stage. An
 * upload gets or creates the buffer in its slot, acquires memory, lets a callback fill it and
 * commits it, with a StageClock splitting the time among the item's statistics. The copy and
 * widening helpers do the filling and spread large inputs over threads.
 */
#include "buffer_upload.h"

#include "groom_subscene_override.h"

#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <cstring>

namespace quorvane::maya {

namespace {
constexpr uint64_t kChunkFloats = 262144;  // 1 MiB of floats
constexpr uint64_t kWidenGrain = 256;

template <typename T>
void copyChunked(const T* source, uint64_t count, T* out) {
    // Rounds up, so 600000 elements make 3 chunks, the last with 75712, and a count of 0 makes
    // none. Chunks cover separate ranges, so they can be written in parallel without locking.
    const uint64_t chunks = (count + kChunkFloats - 1) / kChunkFloats;
    auto copyChunk = [&](std::size_t c) {
        const uint64_t begin = c * kChunkFloats;
        const uint64_t n = std::min(kChunkFloats, count - begin);
        std::memcpy(out + begin, source + begin, n * sizeof(T));
    };
    parallelRange(0, chunks, copyChunk, 1);
}
}  // namespace

// Reading the clock also restarts it, so successive calls give adjacent stages with no gap between
// them.
double StageClock::lap() {
    const auto now = std::chrono::steady_clock::now();
    const double ms = double(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count()) / 1e6;
    start_ = now;
    return ms;
}

MHWRender::MVertexBuffer& ensureVertexBuffer(std::unique_ptr<MHWRender::MVertexBuffer>& slot,
                                             MHWRender::MGeometry::Semantic semantic, int dimension) {
    // The semantic and dimension matter only on creation; a filled slot returns its buffer
    // whatever is passed, so a slot has to keep to one kind of stream.
    if (!slot) {
        const MHWRender::MVertexBufferDescriptor descriptor("", semantic, MHWRender::MGeometry::kFloat, dimension);
        slot = std::make_unique<MHWRender::MVertexBuffer>(descriptor, drawApiIsDirectX11(), false);
    }
    return *slot;
}

MHWRender::MIndexBuffer& ensureIndexBuffer(std::unique_ptr<MHWRender::MIndexBuffer>& slot) {
    if (!slot) {
        slot = std::make_unique<MHWRender::MIndexBuffer>(MHWRender::MGeometry::kUnsignedInt32, drawApiIsDirectX11());
    }
    return *slot;
}

void uploadVertices(std::unique_ptr<MHWRender::MVertexBuffer>& slot, MHWRender::MGeometry::Semantic semantic,
                    int dimension, uint64_t count, const char* stream, ItemStats& stats,
                    const std::function<void(float*)>& fill, MHWRender::MVertexBufferArray& array) {
    MHWRender::MVertexBuffer& buffer = ensureVertexBuffer(slot, semantic, dimension);
    // Four bytes per float in decimal megabytes: a million vertices of dimension 3 add 12. It is
    // added before the acquire, so a failed upload is counted too.
    stats.megabytes += double(dimension) * 4.0 * double(count) / 1e6;
    StageClock clock;
    auto* data = static_cast<float*>(buffer.acquire(static_cast<unsigned int>(count), true));
    stats.acquireMs += clock.lap();
    // Thrown before anything is filled, committed or added to the array; the slot keeps its buffer
    // object.
    if (!data) throw OutOfVideoMemory(stream);
    fill(data);
    stats.writeMs += clock.lap();
    buffer.commit(data);
    stats.commitMs += clock.lap();
    // The array receives the address of a buffer the slot owns.
    array.addBuffer(stream, &buffer);
}

void uploadIndices(std::unique_ptr<MHWRender::MIndexBuffer>& slot, uint64_t count, ItemStats& stats,
                   const std::function<void(uint32_t*)>& fill) {
    MHWRender::MIndexBuffer& buffer = ensureIndexBuffer(slot);
    stats.megabytes += double(count) * 4.0 / 1e6;
    StageClock clock;
    auto* data = static_cast<uint32_t*>(buffer.acquire(static_cast<unsigned int>(count), true));
    stats.acquireMs += clock.lap();
    if (!data) throw OutOfVideoMemory("indices");
    fill(data);
    stats.writeMs += clock.lap();
    buffer.commit(data);
    stats.commitMs += clock.lap();
}

void copyFloats(const float* source, uint64_t count, float* out) { copyChunked(source, count, out); }
void copyIndices(const uint32_t* source, uint64_t count, uint32_t* out) { copyChunked(source, count, out); }

// The output needs room for 2 * count floats: 0.1, 0.9 becomes 0.1, 0.5, 0.9, 0.5. Up to 256
// values are widened on the calling thread.
void widenUvs(const float* source, uint64_t count, float* out) {
    auto widen = [&](std::size_t i) {
        out[2 * i] = source[i];
        out[2 * i + 1] = 0.5f;
    };
    if (count <= kWidenGrain) {
        for (std::size_t i = 0; i < count; ++i) widen(i);
    } else {
        parallelRange(0, count, widen, kWidenGrain);
    }
}

}  // namespace quorvane::maya
