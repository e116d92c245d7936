// The lit lines' streams written by the line frames on OpenGL: Maya's own
// buffers are the kernels' targets, found by their OpenGL names. Whatever
// fails falls back to the CPU writer with one warning.

#include "gpu_line_write.h"
#include "gl_names_here.h"
#include "groom_subscene_override.h"
#include "line_frames_holder.h"

#include "buffer_upload.h"
#include "gpu_device.h"

#include <maya/MGlobal.h>

#include <quorvane/foundation/strand_set.h>

#include <stdexcept>

namespace quorvane::maya {

using MHWRender::MGeometry;
using MHWRender::MVertexBuffer;

// Fills the position, normal, tangent and uv buffers of lit lines, with the line frames computing
// normals and tangents on OpenGL. writeLitLinesOnGpu picks the items that qualify and passes them
// whole to writeLinesOnGpu, which sizes the buffers, writes or follows the positions, computes the
// frames and renews the uvs when their keys changed. The kernels reach a buffer by the 32-bit name
// read through its resource handle, where 0 means no buffer or no handle. A false return leaves
// the item to the CPU; an exception also disables the line frames and shows a warning.
uint32_t glNameOfBuffer(const MVertexBuffer* buffer) {
    const void* handle = buffer ? buffer->resourceHandle() : nullptr;
    return handle ? *static_cast<const uint32_t*>(handle) : 0u;
}

uint32_t glNameOfIndices(const MHWRender::MIndexBuffer* buffer) {
    const void* handle = buffer ? buffer->resourceHandle() : nullptr;
    return handle ? *static_cast<const uint32_t*>(handle) : 0u;
}

namespace {

// The slot points at the item's own unique_ptr, so a missing buffer can be created in place.
struct LineStream {
    std::unique_ptr<MVertexBuffer>* slot;
    MGeometry::Semantic semantic;
    int dimension;
};

// Points [first point of strand first, first point of strand end).
std::pair<std::size_t, std::size_t> pointRange(const StrandSet& s, const std::pair<uint32_t, uint32_t>& r) {
    const std::size_t first = s.strandBegin(r.first);
    // The range's second strand is exclusive and may equal the strand count, which has no first
    // point to ask for. With strands of 3 and 2 points, {0, 1} gives points 0 to 3 and {1, 2}
    // gives 3 to 5, the end taken from pointCount().
    const std::size_t end = r.second < s.strandCount() ? s.strandBegin(r.second) : s.pointCount();
    return {first, end};
}

void acquireAndCommit(MVertexBuffer& buffer, uint64_t n, const char* stream) {
    // The memory is committed unwritten: the call is there to give the buffer storage for n
    // vertices, which a kernel fills later.
    void* data = buffer.acquire(static_cast<unsigned int>(n), true);
    if (!data) throw std::runtime_error(std::string("out of video memory for the ") + stream);
    buffer.commit(data);
}

}  // namespace

bool GroomSubSceneOverride::writeLinesOnGpu(const std::string& name, ItemState& state, const StrandLines& lines,
                                            const std::vector<std::pair<uint32_t, uint32_t>>& ranges, bool partialUvs,
                                            GpuLineWrite& result) {
    (void)name;
    if (!lineFrames_ || !lines.lit || !lines.strands || lines.strands->pointCount() == 0) return false;
    gpu::LineFrames* frames = lineFrames_->frames();
    if (!frames) return false;
    const StrandSet& strands = *lines.strands;
    const uint64_t n = strands.pointCount();
    const bool partial = !ranges.empty();
    // A partial write does not follow; it takes the positions of its ranges from the lines as they
    // are.
    const bool following = followState_ && !partial;
    result = GpuLineWrite();
    try {
        StageClock clock;
        // On another backend a partial write is just refused, while a whole one throws and so
        // disables the line frames with a warning.
        if (frames->backend() != 1) {
            // Direct3D 11 targets are the plug-in's own line streams, not made in this build.
            if (partial) return false;
            throw std::runtime_error("GPU frames: no DirectX 11 device");
        }
        // The order counts: the loop below treats index 0 as positions, 1 and 2 as the frames and
        // 3 as the uvs.
        const LineStream streams[4] = {{&state.positions, MGeometry::kPosition, 3},
                                       {&state.normals, MGeometry::kNormal, 3},
                                       {&state.tangents, MGeometry::kTangent, 3},
                                       {&state.uvs, MGeometry::kTexture, 2}};
        // Buffers lent to Maya belong to their payload; the CPU writes this item.
        for (const LineStream& stream : streams)
            if (*stream.slot && (*stream.slot)->standinCustomHandle()) return false;
        // Another context may hold buffers of the same names (names restart
        // at 1 in each): the streams are written only where they were made.
        void* const context = currentGpuDevice().handle;
        if (state.positions) requireGlNamesHere(state.streamsContext, frames);
        for (int k = 0; k < 4; ++k) {
            std::unique_ptr<MVertexBuffer>& slot = *streams[k].slot;
            const bool matches = slot && slot->vertexCount() == n;
            if (matches) continue;
            // A partial write fills only its ranges, so a new or resized buffer would keep
            // unwritten points. The first mismatch returns before any stream has been changed.
            if (partial) return false;
            if (!slot) {
                // Positions come first in the loop, so the context is noted before the other
                // streams are made. If positions already existed, the check above has compared its
                // context.
                if (k == 0) state.streamsContext = context;
                const MHWRender::MVertexBufferDescriptor d("", streams[k].semantic, MGeometry::kFloat,
                                                           streams[k].dimension);
                slot = std::make_unique<MVertexBuffer>(d);
            }
            // Kernel targets need storage before their names are used. Positions written on the
            // CPU get theirs from acquire() below, and so do the uvs.
            if (k == 1 || k == 2 || (k == 0 && following)) acquireAndCommit(*slot, n, "frames");
            // Fresh uvs hold nothing yet, so the keys that vouch for their contents go back to 0.
            if (k == 3) state.uvDigest = state.linesUvTag = 0;
        }
        // Positions.
        if (!following) {
            if (partial) {
                thread_local std::vector<float> scratch;
                for (const auto& r : ranges) {
                    const auto [first, end] = pointRange(strands, r);
                    scratch.resize(3 * (end - first));
                    strandLinePositions(lines, r.first, r.second, scratch.data());
                    // The last argument keeps the buffer's size: points outside the range stay as
                    // they were.
                    state.positions->update(scratch.data(), unsigned(first), unsigned(end - first), false);
                    result.megabytes += double(scratch.size()) * 4.0 / 1e6;
                }
            } else {
                auto* out = static_cast<float*>(state.positions->acquire(unsigned(n), true));
                if (!out) throw std::runtime_error("out of video memory for the positions");
                strandLinePositions(lines, out);
                state.positions->commit(out);
                // Three floats a point, 12 bytes: 75,933 points count as about 0.911 MB.
                result.megabytes += double(n) * 12.0 / 1e6;
            }
        }
        result.partMs[0] = clock.lap();
        const uint32_t positions = glNameOfBuffer(state.positions.get());
        const uint32_t normals = glNameOfBuffer(state.normals.get());
        const uint32_t tangents = glNameOfBuffer(state.tangents.get());
        if (!positions || !normals || !tangents)
            throw std::runtime_error("the viewport's buffers have no OpenGL names");
        result.megabytes +=
            double(frames->setLayout(strands.offsets().data(), strands.strandCount(), lines.ids_key)) / 1e6;
        result.partMs[1] = clock.lap();
        if (following) {
            double moved = 0.0;
            // The positions stream itself is the target, and the call also stamps the item's
            // versions, so followItemsOnGpu skips it for the same scalp.
            followOnGpu(*frames, state, gpu::glName(positions), followState_->restVersion, moved);
            result.megabytes += moved;
        } else {
            thread_local std::vector<float> roots;
            // Four floats a strand, so two strands take 8; the vector keeps its capacity between
            // calls on the thread.
            roots.resize(4 * strands.strandCount());
            const uint64_t key = strandRootNormals(lines, roots.data());
            result.megabytes += double(frames->setRootNormals(roots.data(), roots.size(), key)) / 1e6;
        }
        result.partMs[2] = clock.lap();
        // Nothing runs between these two laps, so this part stays near zero and only holds its
        // place in partMs.
        result.partMs[3] = clock.lap();
        // Reads the positions, so it has to follow both ways of filling them, and needs the layout
        // and roots set above.
        frames->computeFrames(gpu::glName(positions), gpu::glName(normals), gpu::glName(tangents));
        result.partMs[4] = clock.lap();
        // Uvs.
        const uint64_t key = linesUvDigest(&lines);
        if (key != state.uvDigest || lines.ids_key != state.linesUvTag) {
            if (partial) {
                // Without partialUvs the keys stay as they are, so the next write still sees the
                // uvs as out of date.
                if (partialUvs) {
                    thread_local std::vector<float> pairs;
                    for (const auto& r : ranges) {
                        const auto [first, end] = pointRange(strands, r);
                        pairs.resize(2 * (end - first));
                        strandLineUvs(lines, r.first, r.second, 2, pairs.data());
                        state.uvs->update(pairs.data(), unsigned(first), unsigned(end - first), false);
                        result.megabytes += double(pairs.size()) * 4.0 / 1e6;
                    }
                    state.uvDigest = key;
                    state.linesUvTag = lines.ids_key;
                }
            } else {
                const uint32_t uvName = glNameOfBuffer(state.uvs.get());
                // An unchanged ids_key means the u values in the buffer still hold and only the
                // widths need replacing. That takes one width for each point; a set without widths
                // goes through the CPU branch, which writes both halves of the pair.
                const bool onGpu = lines.ids_key == state.linesUvTag && lines.widths_key != 0 &&
                                   strands.widths().size() == n && uvName != 0;
                if (onGpu) {
                    result.megabytes += double(frames->computeWidths(gpu::glName(uvName), strands.widths().data(),
                                                                     strands.widths().size())) /
                                        1e6;
                    state.uvDigest = key;
                } else {
                    auto* out = static_cast<float*>(state.uvs->acquire(unsigned(n), true));
                    if (!out) throw std::runtime_error("out of video memory for the uvs");
                    strandLineUvs(lines, 2, out);
                    state.uvs->commit(out);
                    result.megabytes += double(n) * 8.0 / 1e6;
                    state.uvDigest = key;
                    state.linesUvTag = lines.ids_key;
                }
            }
        }
        result.partMs[5] = clock.lap();
        return true;
    } catch (const std::exception& error) {
        lineFrames_->disable(error.what());
        MGlobal::displayWarning(MString("Quorvane: the lit strands' frames are written on the CPU (") + error.what() +
                                ")");
        return false;
    }
}

bool GroomSubSceneOverride::writeLitLinesOnGpu(const std::string& name, ItemState& state,
                                               const DisplayGeometry& geometry, int32_t kind, ItemStats& stats) {
    const StrandLines* lines = geometry.lines.get();
    const bool litKind = kind == 2 || kind == 9;  // cards keep their frames on the CPU
    if (!lines || !lines->lit || !litKind || name == "quorvaneStrandsLodImpostors") return false;
    GpuLineWrite write;
    if (!writeLinesOnGpu(name, state, *lines, {}, false, write)) {
        // Set for silent refusals too, such as lent buffers: the strands would otherwise wait for
        // a follow that did not happen.
        if (followState_) followOnCpu_ = true;
        return false;
    }
    stats.gpuFrames = true;
    stats.gpuParts = write.partMs;
    stats.gpuMB += write.megabytes;
    stats.megabytes += write.megabytes;
    // A whole write follows whenever there is a follow state, so the state alone answers this.
    stats.follow = bool(followState_);
    return true;
}

}  // namespace quorvane::maya
