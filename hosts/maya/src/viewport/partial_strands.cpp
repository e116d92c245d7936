// Rewriting only the changed strands inside an item's existing buffers: on
// DirectX 11 by acquiring without discarding, on OpenGL by updating each
// range. Any mismatch answers false and the caller uploads everything.

#include "buffer_upload.h"
#include "groom_subscene_override.h"
#include "gpu_line_write.h"
#include "line_frames_holder.h"

#include "groom_shape.h"

#include <maya/MSubSceneContainer.h>

#include <quorvane/graph/operator.h>
#include <quorvane/foundation/strand_set.h>

#include <array>

namespace quorvane::maya {

using MHWRender::MVertexBuffer;

namespace {

// Overwrites the points of changed strands inside the vertex buffers a render item already has.
// updateChangedStrands first checks that the buffers still fit the new lines, then turns the
// changed strands into ranges and writes them through the GPU, a mapped buffer or per-range
// updates. A successful path ends in rebindStrands, which hands the buffers back to the item. The
// versions kept in ItemState decide what may be skipped, so they are stored only after the data is
// written.
constexpr uint32_t kRangeGap = 64;

// One destination buffer and its floats per point; the pointer is borrowed from the ItemState.
struct Stream {
    MVertexBuffer* buffer;
    int dimension;
};
// At most positions, normals, tangents, colours and uvs.
using StreamPointers = std::array<float*, 5>;

}  // namespace

bool GroomSubSceneOverride::updateChangedStrands(MHWRender::MSubSceneContainer& container, const MString& name,
                                                 const float* color, const DisplayItem& displayItem) {
    const DisplayGeometry* g = displayItem.geometry.get();
    if (!displayItem.changes || !g || !g->lines || !g->lines->strands) return false;
    const StrandLines& lines = *g->lines;
    const StrandSet& strands = *lines.strands;
    MHWRender::MRenderItem* item = container.find(name);
    auto found = itemStates_.find(name.asChar());
    if (!item || found == itemStates_.end()) return false;
    ItemState& state = found->second;
    const uint64_t points = strands.pointCount();
    if (!state.shader || !state.positions || !state.indices) return false;
    // Ranges are written at point offsets, so an item with another ids key or point count cannot
    // be patched in place.
    if (lines.ids_key != state.linesVersion || state.positions->vertexCount() != points) return false;
    if (lines.lit != state.framesFromLines || (lines.lit && (!state.normals || !state.tangents))) return false;
    if (lines.colors && !lines.lit) return false;  // unlit coloured lines are never partial
    const bool colorsUsed = lines.lit && lines.colors && state.kind == 9;
    // The colour buffer must exist exactly when colours are drawn; gaining or losing that stream
    // needs a full upload.
    if (bool(state.colors) != colorsUsed) return false;
    if (colorsUsed && state.colors->vertexCount() != points) return false;
    if (state.coverage && (!state.uvs || state.uvs->vertexCount() != points)) return false;
    ItemStats& stats = currentViewportStats().items[name.asChar()];
    // From here on a refusal also zeroes partialStrands, so the statistics don't count a full
    // upload as a partial one.
    if (state.gpuStreams) {
        stats.partialStrands = 0;
        return false;
    }

    // A colour key of 0 never counts as a match, so such colours are written every time; otherwise
    // an equal key leaves the colour stream alone.
    const bool recolor = colorsUsed && (lines.colors->key == 0 || lines.colors->key != state.colorVersion);
    stats.partialStrands = displayItem.changes->strands.size();
    std::vector<std::pair<uint32_t, uint32_t>> ranges = changedRanges(displayItem.changes->strands, kRangeGap);
    // Caps the exclusive end: with 100 strands, {90, 128} becomes {90, 100}.
    for (auto& r : ranges) r.second = std::min<uint32_t>(r.second, static_cast<uint32_t>(strands.strandCount()));

    // Lit lines on the GPU: a write it refuses goes back whole to the CPU.
    if (lines.lit && !recolor && lineFrames_ && lineFrames_->frames()) {
        GpuLineWrite write;
        if (!writeLinesOnGpu(name.asChar(), state, lines, ranges, state.coverage, write)) {
            stats.partialStrands = 0;
            return false;
        }
        stats.gpuFrames = true;
        stats.gpuParts = write.partMs;
        stats.gpuMB += write.megabytes;
        stats.megabytes += write.megabytes;
        return rebindStrands(*item, state, color, displayItem.line_width);
    }

    // The order here (positions, normals, tangents, colours, uvs, less those not needed) is the
    // order in which writeRange reads its pointers; change both together.
    std::vector<Stream> streams{{state.positions.get(), 3}};
    if (lines.lit) {
        streams.push_back({state.normals.get(), 3});
        streams.push_back({state.tangents.get(), 3});
    }
    if (recolor) streams.push_back({state.colors.get(), 4});
    if (state.coverage) streams.push_back({state.uvs.get(), 2});
    // Writes the range's points of every stream, each at its own base.
    auto writeRange = [&](const std::pair<uint32_t, uint32_t>& r, const StreamPointers& out) {
        strandLinePositions(lines, r.first, r.second, out[0]);
        // Index of the next optional stream: uvs land in out[1] when unlit, out[3] when lit and
        // out[4] when lit and recoloured.
        size_t next = 1;
        if (lines.lit) {
            strandLineFrames(lines, r.first, r.second, out[1], out[2]);
            next = 3;
        }
        if (recolor) strandLineColors(lines, r.first, r.second, out[next++]);
        if (state.coverage) strandLineUvs(lines, r.first, r.second, 2, out[next]);
    };

    StageClock clock;
    uint64_t floatsPerPoint = 0;
    for (const Stream& s : streams) floatsPerPoint += uint64_t(s.dimension);
    if (drawApiIsDirectX11()) {
        std::vector<float*> mapped;
        for (const Stream& s : streams) {
            auto* data = static_cast<float*>(s.buffer->acquire(static_cast<unsigned int>(points), false));
            if (!data) {
                // Buffers already acquired must still be committed before giving up; nothing has
                // been written to them yet.
                for (size_t i = 0; i < mapped.size(); ++i) streams[i].buffer->commit(mapped[i]);
                stats.partialStrands = 0;
                return false;
            }
            mapped.push_back(data);
        }
        stats.acquireMs += clock.lap();
        for (const auto& r : ranges) {
            // A point index, scaled per stream to floats: point 200 starts at float 600 of the
            // positions and float 400 of the uvs.
            const size_t base = strands.strandBegin(r.first);
            StreamPointers out{};
            for (size_t i = 0; i < streams.size(); ++i) out[i] = mapped[i] + base * size_t(streams[i].dimension);
            writeRange(r, out);
        }
        stats.writeMs += clock.lap();
        for (size_t i = 0; i < streams.size(); ++i) streams[i].buffer->commit(mapped[i]);
        stats.commitMs += clock.lap();
        // Counts the whole buffers, not just the ranges: 100,000 points of 11 floats give 4.4 MB.
        stats.megabytes += double(floatsPerPoint) * double(points) * 4.0 / 1e6;
    } else {
        // Keeps its capacity between ranges and calls on the same thread, which spares repeated
        // allocations.
        thread_local std::vector<float> scratch;
        for (const auto& r : ranges) {
            const size_t first = strands.strandBegin(r.first);
            // A range reaching the last strand has no following strand to give its end, so the
            // point count does.
            const size_t end = r.second < strands.strandCount() ? strands.strandBegin(r.second) : strands.pointCount();
            const size_t n = end - first;
            // Streams lie one after another, not interleaved. For 10 lit points with coverage,
            // positions start at 0, normals at 30, tangents at 60 and uvs at 90, 110 floats in
            // all. Pointers are taken after the resize because it may move the storage.
            scratch.resize(n * floatsPerPoint);
            StreamPointers out{};
            size_t offset = 0;
            for (size_t i = 0; i < streams.size(); ++i) {
                out[i] = scratch.data() + offset;
                offset += n * size_t(streams[i].dimension);
            }
            writeRange(r, out);
            for (size_t i = 0; i < streams.size(); ++i) {
                // Offset and count are in points here, not floats.
                streams[i].buffer->update(out[i], static_cast<unsigned int>(first), static_cast<unsigned int>(n),
                                          false);
            }
            stats.megabytes += double(n) * double(floatsPerPoint) * 4.0 / 1e6;
        }
        stats.writeMs += clock.lap();
    }
    // Stored last, so the next call with the same non-zero key can skip the colours.
    if (colorsUsed) state.colorVersion = lines.colors->key;
    if (state.coverage) state.uvDigest = linesUvDigest(&lines);
    return rebindStrands(*item, state, color, displayItem.line_width);
}

// Shared ending of the GPU and CPU paths; it returns true so callers can return it directly. The
// geometry is set again with the shape's current bounding box, since moved strands may have
// changed it. state.indices must not be null, which updateChangedStrands checks. The enabled flag
// is kept in step with the item because drawPreviewLines reads it when choosing its target.
bool GroomSubSceneOverride::rebindStrands(MHWRender::MRenderItem& item, ItemState& state, const float* color,
                                          float lineWidth) {
    setItemShaderParameters(item, state, color, lineWidth);
    MHWRender::MVertexBufferArray buffers;
    appendItemBuffers(buffers, state);
    setItemGeometry(item, buffers, *state.indices, shape_->boundingBox());
    item.enable(true);
    state.enabled = true;
    return true;
}

}  // namespace quorvane::maya
