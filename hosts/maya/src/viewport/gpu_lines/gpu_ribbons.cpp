// Ribbons built by the line frames from the strand lines: the lines' points
// and (u, width) pairs uploaded once into the ribbon payload, the kernels
// writing the ribbon vertices, frames or colours, uvs and indices straight
// into the buffers the item draws. Any failure falls back to the display
// builder's CPU ribbons with one warning.

#include "buffer_upload.h"
#include "gl_names_here.h"
#include "gpu_line_write.h"
#include "gpu_streams.h"
#include "groom_subscene_override.h"
#include "line_frames_holder.h"

#include <maya/MGlobal.h>
#include <maya/MRenderer.h>
#include <maya/MShaderManager.h>
#include <maya/MSubSceneContainer.h>

#include <quorvane/foundation/strand_set.h>

#include <stdexcept>

namespace quorvane::maya {

namespace {

// The item's ribbon words: the line uvs' key, the lines version the indices
// were written for, the colours' version and the lines' tag kept with the key.
enum RibbonWord { kRibbonUvKey = 0, kRibbonIndexVersion = 1, kRibbonColorVersion = 2, kRibbonLinesTag = 3 };

// ORed with the strand count to key all-white strand colours. Its low 41 bits are zero, so the
// count stays readable in the key: 8437 strands (0x20F5) give 0x0C010200000020F5, and another
// strand count gives another key.
constexpr uint64_t kWhiteColorBits = 0x0C01020000000000ull;

// Leaves the two auxiliary buffers and the thin indices alone; a caller that wants those gone
// resets them itself.
void releaseDrawnBuffers(ItemState& state) {
    state.positions.reset();
    state.normals.reset();
    state.tangents.reset();
    state.uvs.reset();
    state.colors.reset();
    state.indices.reset();
}

}  // namespace

// The static cast is unchecked, so nothing but a GpuRibbonStreams may be stored in
// state.ribbonStreams. The result shares ownership with the state and is null when the item has no
// payload.
std::shared_ptr<GpuRibbonStreams> ribbonStreamsOf(const ItemState& state) {
    return std::const_pointer_cast<GpuRibbonStreams>(
        std::static_pointer_cast<const GpuRibbonStreams>(state.ribbonStreams));
}

// Handles by fixed slot: 0 line points, 1 (u, width) pairs, 2 ribbon positions, 3 normals, 4
// tangents, 5 uvs, 6 colours, 7 indices. The order must match the slots given to
// makeRibbonStreams. All nine come back null when there is no payload or engine, when the payload
// belongs to another backend, or when its OpenGL names mean nothing in the current context.
std::array<gpu::NativeBuffer, 9> GroomSubSceneOverride::ribbonHandles(const ItemState& state) const {
    std::array<gpu::NativeBuffer, 9> handles{};
    const auto streams = ribbonStreamsOf(state);
    gpu::LineFrames* engine = lineFrames_ ? lineFrames_->held() : nullptr;
    if (!streams || !engine || streams->isOpenGL != (engine->backend() == 1)) return handles;
    if (streams->isOpenGL && !glNamesMeanHere(streams->device, engine)) return handles;
    for (std::size_t k = 0; k < 9; ++k)
        handles[k] = streams->isOpenGL ? gpu::glName(streams->names[k]) : streams->buffers[k];
    return handles;
}

// Returns nothing when the count fits and throws when it doesn't, so inside buildRibbonsOnGpu an
// oversized groom ends in the CPU fallback.
void ribbonsTooLarge(uint64_t points) {
    // Two vertices a point: 536870911 points make 1073741822 vertices and pass, one point more
    // makes 1073741824 and is refused. Passing also means that the later cast of the count to
    // uint32_t loses nothing.
    if (2 * points > 0x3FFFFFFFull) throw std::runtime_error("more ribbon vertices than 32-bit indices hold");
}

// Returns false untouched when there is no engine or no points. Past that, a failure throws to the
// catch below, by which time the state's flags, words and payload may already have changed. On
// success the buffers stay owned by the state, and the array gets plain pointers to them.
bool GroomSubSceneOverride::buildRibbonsOnGpu(ItemState& state, const DisplayGeometry& geometry,
                                              MHWRender::MVertexBufferArray& buffers, GpuLineWrite& result) {
    const StrandLines* lines = geometry.lines.get();
    if (!lineFrames_ || !lines || !lines->strands || lines->strands->pointCount() == 0) return false;
    gpu::LineFrames* frames = lineFrames_->frames();
    if (!frames) return false;
    const StrandSet& strands = *lines->strands;
    const uint64_t n = strands.pointCount();
    result = GpuLineWrite();
    try {
        StageClock clock;
        const bool lit = lines->lit;
        const bool strandColors = lines->colors && (!lit || state.kind == 9);
        // Unlit ribbons carry a colour buffer even without strand colours; they are then given
        // white further down.
        const bool carriesColors = !lit || strandColors;
        const bool framesFlag = lit || gpuRibbons_;
        ribbonsTooLarge(n);
        // Without a payload the drawn buffers came from the display builder, and they must go
        // before the payload's buffers take the same slots.
        if (!state.ribbonStreams) releaseDrawnBuffers(state);  // the CPU-built ones
        std::shared_ptr<GpuRibbonStreams> previous = ribbonStreamsOf(state);
        // The payload is reused only when the backend, device, point count and set of streams all
        // match, since its buffers were sized and chosen for exactly these.
        const bool keep = previous && previous->isOpenGL == (frames->backend() == 1) &&
                          previous->device == frames->nativeHandle() && previous->count == n && previous->lit == lit &&
                          previous->colors == carriesColors && previous->uvs == framesFlag;
        if (!keep) {
            const std::array<std::unique_ptr<MHWRender::MVertexBuffer>*, 7> slots = {
                &state.auxiliary0, &state.auxiliary1, &state.positions, &state.normals,
                &state.tangents,   &state.uvs,        &state.colors};
            state.ribbonStreams = makeRibbonStreams(*lineFrames_, uint32_t(n), lit, carriesColors, framesFlag,
                                                    std::move(previous), slots, &state.indices, &state.thinIndices);
            // The words describe what the old buffers held. Cleared, they can't make the steps
            // below skip a write into the new ones.
            state.ribbonWords = {};
        }
        state.bitangents.reset();
        state.framesFromLines = lit;
        state.hasColors = strandColors;
        state.coverage = false;
        // Compared before thinRibbons is overwritten on the next line. A switch zeroes the index
        // version, so the indices are written again, which sets wrote and so brings the thin
        // ribbons' uvs up to date too.
        if (state.thinRibbons != gpuRibbons_) state.ribbonWords[kRibbonIndexVersion] = 0;
        state.thinRibbons = gpuRibbons_;
        state.colorVersion = state.linesVersion = state.uvDigest = state.linesUvTag = 0;
        state.ribbonFactor = geometry.ribbon_width_scale;
        const std::array<gpu::NativeBuffer, 9> h = ribbonHandles(state);
        // Asks only for the streams this kind of ribbon uses, so an unlit one may lack normals and
        // tangents.
        bool missing = !h[0] || !h[1] || !h[2] || !h[7];
        if (lit) missing = missing || !h[3] || !h[4] || !h[5];
        if (framesFlag) missing = missing || !h[5];
        if (carriesColors) missing = missing || !h[6];
        if (missing) throw std::runtime_error("the ribbons' buffers have no names on the device");

        // Keeps its capacity between builds on the same thread. A resize leaves old values in
        // place, so each use has to fill all the elements it asked for.
        thread_local std::vector<float> scratch;
        // With a follow state the points are not uploaded here: followOnGpu gets the same buffer
        // h[0] after the layout is set. Otherwise three floats a point go up, 12 bytes, so 75933
        // points count as about 0.91 MB.
        if (!followState_) {
            scratch.resize(3 * n);
            strandLinePositions(*lines, scratch.data());
            frames->writeBuffer(h[0], scratch.data(), 0, scratch.size() * 4);
            result.megabytes += double(n) * 12.0 / 1e6;
        }
        result.partMs[0] = clock.lap();
        result.megabytes +=
            double(frames->setLayout(strands.offsets().data(), strands.strandCount(), lines->ids_key)) / 1e6;
        result.partMs[1] = clock.lap();
        if (followState_) {
            double moved = 0.0;
            followOnGpu(*frames, state, h[0], followState_->restVersion, moved);
            result.megabytes += moved;
        } else if (lit) {
            scratch.resize(4 * strands.strandCount());
            const uint64_t key = strandRootNormals(*lines, scratch.data());
            result.megabytes += double(frames->setRootNormals(scratch.data(), scratch.size(), key)) / 1e6;
        }
        result.partMs[2] = clock.lap();
        // Line uvs.
        const uint64_t uvKey = linesUvDigest(lines);
        // Taken before the tag word is updated, and the index step below relies on that older
        // answer. Ribbons without uvs of their own don't use the tag and store 0 for it.
        const bool tagHolds = !framesFlag || lines->ids_key == state.ribbonWords[kRibbonLinesTag];
        bool wrote = false;
        if (uvKey != state.ribbonWords[kRibbonUvKey] || !tagHolds) {
            if (tagHolds && lines->widths_key != 0 && strands.widths().size() == n) {
                result.megabytes += double(frames->computeWidths(h[1], strands.widths().data(), n)) / 1e6;
            } else {
                // Both values of each pair go up again, 8 bytes a point.
                scratch.resize(2 * n);
                strandLineUvs(*lines, 2, scratch.data());
                frames->writeBuffer(h[1], scratch.data(), 0, scratch.size() * 4);
                result.megabytes += double(n) * 8.0 / 1e6;
            }
            state.ribbonWords[kRibbonUvKey] = uvKey;
            state.ribbonWords[kRibbonLinesTag] = framesFlag ? lines->ids_key : 0;
            wrote = true;
        }
        // A key of 0 can't show that the lines are unchanged, so the indices are then written on
        // every build.
        if (lines->ids_key != state.ribbonWords[kRibbonIndexVersion] || lines->ids_key == 0 || !tagHolds) {
            frames->ribbonIndices(h[7], lit ? h[5] : nullptr, h[1]);
            state.ribbonWords[kRibbonIndexVersion] = lines->ids_key;
            // Makes a lit item's colours get written again for the new lines, even when the
            // colours' own key is the same.
            state.ribbonWords[kRibbonColorVersion] = 0;
            wrote = true;
        }
        if (state.thinRibbons && wrote) frames->ribbonUvs(h[5], h[1]);
        // Colours.
        if (strandColors) {
            const uint64_t v = lines->colors->key;
            // Lit colours are one per point and end in this item's buffer, so they are checked
            // against the item's word.
            if (lit && (v == 0 || v != state.ribbonWords[kRibbonColorVersion])) {
                scratch.resize(4 * n);
                strandDisplayColors(*lines->colors, 0, strands.strandCount(), scratch.data());
                frames->setColors(scratch.data(), n, scratch.size(), v);
                // Unlit colours are one per strand and are only set in the engine, so the key
                // compared is the engine's and not the item's.
                frames->ribbonColors(h[6]);
            } else if (!lit && (v == 0 || v != frames->colorsKey)) {
                scratch.resize(4 * strands.strandCount());
                for (std::size_t i = 0; i < strands.strandCount(); ++i) {
                    const Vec3f c = lines->colors->colorAt(i, 0);
                    scratch[4 * i] = c.x, scratch[4 * i + 1] = c.y, scratch[4 * i + 2] = c.z, scratch[4 * i + 3] = 1.0f;
                }
                frames->setColors(scratch.data(), strands.strandCount(), scratch.size(), v);
            }
            state.ribbonWords[kRibbonColorVersion] = v;
        } else if (carriesColors) {
            const uint64_t v = uint64_t(strands.strandCount()) | kWhiteColorBits;
            if (v != frames->colorsKey) {
                scratch.assign(4 * strands.strandCount(), 1.0f);
                frames->setColors(scratch.data(), strands.strandCount(), scratch.size(), v);
            }
            state.ribbonWords[kRibbonColorVersion] = v;
        }
        result.partMs[3] = clock.lap();
        // Runs on every build, whatever the keys allowed to be skipped, and last, because it takes
        // the line points and widths written above.
        faceRibbons(*frames, state, h[0], h[1]);
        result.partMs[4] = clock.lap();
        buffers.addBuffer("positions", state.positions.get());
        // The item gets only the streams its flags announce: unlit ribbons may hold uvs for
        // facing, or white colours, that are not listed here.
        if (state.framesFromLines) {
            buffers.addBuffer("normals", state.normals.get());
            buffers.addBuffer("tangents", state.tangents.get());
            buffers.addBuffer("uvs", state.uvs.get());
        }
        if (state.hasColors) buffers.addBuffer("colors", state.colors.get());
        return true;
    } catch (const std::exception& error) {
        // Disables the holder for the whole override and not just for this item; the error's text
        // is kept as the reason and shown in the warning.
        lineFrames_->disable(error.what());
        MGlobal::displayWarning(MString("Quorvane: the ribbons are built on the CPU (") + error.what() + ")");
        return false;
    }
}

// The payload marks who made the drawn buffers. Without one they are the CPU's and stay; with one
// they go, and the check has to come before the payload is reset. The zeroed words and versions
// make a later GPU build start afresh.
void GroomSubSceneOverride::dropGpuRibbons(ItemState& state) {
    state.auxiliary0.reset();
    state.auxiliary1.reset();
    if (state.ribbonStreams) {
        releaseDrawnBuffers(state);
        state.thinIndices.reset();
        state.ribbonStreams.reset();
    }
    state.ribbonWords = {};
    state.restVersion = state.scalpVersion = 0;
}

// The container's item and the kept state are looked up separately, so either may be absent, and
// calling this twice does no harm.
void GroomSubSceneOverride::removeThinRibbons(MHWRender::MSubSceneContainer& container) {
    static const MString thin("quorvaneRibbonsThin");
    if (container.find(thin)) container.remove(thin);
    auto it = itemStates_.find(thin.asChar());
    if (it == itemStates_.end()) return;
    const MHWRender::MRenderer* renderer = MHWRender::MRenderer::theRenderer();
    const MHWRender::MShaderManager* shaders = renderer ? renderer->getShaderManager() : nullptr;
    // Must precede the erase, which destroys the state holding the shader's pointer.
    if (shaders && it->second.shader) shaders->releaseShader(it->second.shader);
    itemStates_.erase(it);
}

}  // namespace quorvane::maya
