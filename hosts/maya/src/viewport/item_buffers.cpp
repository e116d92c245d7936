// One render item from one display geometry: its kind and shader, then the
// streams its kind draws, skipping those whose versions did not move.

#include "buffer_upload.h"
#include "card_shader_textures.h"
#include "gpu_line_write.h"
#include "groom_subscene_override.h"
#include "item_catalogue.h"
#include "shader_selection.h"
#include "surface_graphs.h"

#include "gpu_device.h"
#include "groom_shape.h"

#include <maya/MBoundingBox.h>
#include <maya/MRenderer.h>
#include <maya/MShaderManager.h>
#include <maya/MSubSceneContainer.h>

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/strand_set.h>

namespace quorvane::maya {

using MHWRender::MGeometry;

namespace {

// Colours come either as a flat array of floats or through the strand lines, and either source is
// enough.
bool geometryHasColors(const DisplayGeometry& g) { return !g.colors.empty() || (g.lines && g.lines->colors); }

}  // namespace

// Tells updateItem whether the uvs it holds still fit the lines. Without lines the result is 0,
// and with lines it never is, so a stored 0 matches no lines at all.
uint64_t linesUvDigest(const StrandLines* lines) {
    if (!lines) return 0;
    // The lines' version mixed with their uv word; bit 0 keeps it from 0 (none).
    return hashCombine(lines->ids_key, lines->widths_key) | 1u;
}

// Lists the bound streams in binding order, parted by spaces. A plain buffer shows its vertex
// count and one with a custom handle a star, as in "positions:8 normals*".
std::string streamsText(const MHWRender::MVertexBufferArray& buffers) {
    std::string text;
    for (unsigned int i = 0; i < buffers.length(); ++i) {
        const MHWRender::MVertexBuffer* b = buffers.getBuffer(i);
        text += (i ? " " : "") + std::string(buffers.getName(i).asChar()) +
                (b->standinCustomHandle() ? std::string("*") : ":" + std::to_string(b->vertexCount()));
    }
    return text;
}

// First match wins. The shader tests run only for the geometry they concern,
// so a groom without overlays or cards never compiles those shaders; a card
// or scale graph that cannot be registered leaves Maya's Blinn shader.
int32_t GroomSubSceneOverride::chooseKind(const DisplayGeometry& g, float lineWidth,
                                          const MHWRender::MTexture* texture) const {
    const bool lit = g.lit();
    const bool colors = geometryHasColors(g);
    const MHWRender::MRenderer* renderer = MHWRender::MRenderer::theRenderer();
    const MHWRender::MShaderManager* manager = renderer ? renderer->getShaderManager() : nullptr;
    // An overlay that is lit, made of triangles or left without a compiled shader is not refused
    // here. It goes on to the tests below and draws as an ordinary item.
    if (g.overlay && !g.triangles && !lit && manager && overlayShaderCompiles(*manager)) return 7;
    // The map flag alone is not enough: until there is a texture the geometry falls through to a
    // later kind.
    if (g.map_texture && texture && !g.card_textures) return 8;
    if (g.card_textures) return ensureCardSurfaceGraph() ? 6 : 5;
    if (g.shaded_mesh) return ensureScaleSurfaceGraph() ? 10 : 5;  // scales and the meshes shaded like them
    if (g.surface) return 5;
    // Lit colours need the hair shading or its graph. If neither is there, the next line gives
    // kind 2, for which updateItem drops the colours.
    if (lit && colors && (hairShading_ || ensureHairSurfaceGraph())) return 9;
    if (lit) return 2;
    // The comparison is strict: width 1.0 gives kind 0, or 1 with colours, while width 2.0 gives 3
    // or 4. Triangles take no thick kind at any width.
    if (lineWidth > 1.0f && !g.triangles) return colors ? 4 : 3;
    return colors ? 1 : 0;
}

// Takes the item out of the container and lets go of its buffers, but leaves its entry in
// itemStates_. The caller's reference therefore stays valid, and the shader is there for the next
// geometry of that name.
void GroomSubSceneOverride::emptyItem(MHWRender::MSubSceneContainer& container, const MString& name,
                                      ItemState& state) {
    if (name == kRibbonsItem) removeThinRibbons(container);  // it draws from the ribbons' buffers
    if (container.find(name)) container.remove(name);
    itemRewritten(name.asChar());
    state.release();
    overlayGeometry_.erase(name.asChar());
    // itemBuffers_ lists the buffers last bound under this name. It has to be cleared along with
    // them, or it would go on naming buffers that the state has released.
    itemBuffers_.erase(name.asChar());
}

// Brings one named item in line with its geometry: remove it if empty, choose kind and shader,
// create the item if needed, then fill and bind the streams. Running out of video memory removes
// the item and throws, so the caller sees either a whole item or none.
void GroomSubSceneOverride::updateItem(MHWRender::MSubSceneContainer& container, const MString& name,
                                       const float* color, unsigned int depthPriority,
                                       std::shared_ptr<const DisplayGeometry> geometry, float lineWidth,
                                       MHWRender::MTexture* texture) {
    // A null geometry is read as this shared empty one, so both cases take the same path and
    // remove the item.
    static const auto emptyGeometry = std::make_shared<const DisplayGeometry>();
    const DisplayGeometry& g = geometry ? *geometry : *emptyGeometry;
    const std::string key = name.asChar();
    ItemState& state = itemStates_[key];
    if (g.empty()) {
        emptyItem(container, name, state);
        return;
    }
    const bool lit = g.lit();
    bool hasColors = geometryHasColors(g);
    const bool thick = lineWidth > 1.0f && !g.triangles && !lit;
    const MHWRender::MRenderer* renderer = MHWRender::MRenderer::theRenderer();
    // The empty case was dealt with above, so an item can be removed even without a shader
    // manager. For other geometry nothing in the container changes.
    if (!renderer || !renderer->getShaderManager()) return;

    const int32_t kind = chooseKind(g, lineWidth, texture);
    // Kind 2 draws no vertex colours. Clearing the flag before takeShader keeps the shader and the
    // streams in agreement, and the colour branch below then frees any old colour buffer.
    if (kind == 2) hasColors = false;
    const StrandLines* lines = g.lines.get();
    if (lines && lines->strands) state.pointCount = lines->strands->pointCount();
    const bool hairEffect = hairShading_ && (kind == 2 || kind == 6 || kind == 9);
    const bool coverage = drawsWidthAsCoverage(g, kind, hairEffect);
    MHWRender::MRenderItem* item = container.find(name);
    // Without a shader the item cannot draw, so it is removed and its buffers released instead of
    // being left with old contents.
    if (!takeShader(state, kind, coverage, hairEffect, hasColors, thick, item)) {
        if (item) container.remove(name);
        itemRewritten(key);
        state.release();
        return;
    }
    // The primitive and depth priority are set only when the item is created, and later updates
    // reuse the item as it is. A name must therefore keep to lines or to triangles for as long as
    // its item lives.
    if (!item) {
        item = MHWRender::MRenderItem::Create(name, MHWRender::MRenderItem::MaterialSceneItem,
                                              g.triangles || g.line_ribbons ? MGeometry::kTriangles : MGeometry::kLines);
        item->setDrawMode(MGeometry::kAll);
        item->depthPriority(depthPriority);
        item->setShader(state.shader);
        container.add(item);
    }
    state.hasColors = hasColors;
    // The texture is set on every update, because it can change while the kind and the shader stay
    // the same.
    if (kind == 8) setTextureShaderMap(state.shader, texture);
    setItemShaderParameters(*item, state, color, lineWidth);
    // This entry must exist before the item is bound: setItemGeometry looks it up to record the
    // streams and does not create one.
    ItemStats& stats = currentViewportStats().items[key];

    // Ribbons of strand lines: built by the GPU, else expanded here.
    if (g.line_ribbons && g.lines) {
        MHWRender::MVertexBufferArray ribbons;
        GpuLineWrite write;
        // When the GPU builds the ribbons, the whole item is bound here and the uploads below are
        // skipped.
        if (buildRibbonsOnGpu(state, g, ribbons, write)) {
            stats.gpuFrames = true;
            stats.follow = bool(followState_);
            stats.gpuParts = write.partMs;
            stats.gpuMB += write.megabytes;
            stats.megabytes += write.megabytes;
            bindItem(*item, state, ribbons, stats);
            if (state.thinRibbons) {
                updateThinRibbons(container, state, *item, color, lineWidth);
            } else {
                removeThinRibbons(container);
            }
            return;
        }
        // The GPU could not build them, so what an earlier frame left there is dropped before the
        // same item is filled from expanded triangles.
        removeThinRibbons(container);
        dropGpuRibbons(state);
        if (followState_) followOnCpu_ = true;
        auto expanded = std::make_shared<DisplayGeometry>(expandStrandRibbons(*g.lines, g.ribbon_width_scale));
        // The flag is set before the call below so that a width above 1 cannot select a thick line
        // kind for triangles.
        expanded->triangles = true;
        // Updates the same item once more with the expanded geometry. That geometry must not carry
        // both lines and line_ribbons, or this branch would be taken again without end.
        updateItem(container, name, color, depthPriority, expanded, lineWidth, texture);
        return;
    }
    // The item drew GPU ribbons before and does not now, so their buffers must go before ordinary
    // streams take their place.
    if (state.ribbonStreams) dropGpuRibbons(state);

    try {
        const uint64_t vertices = g.vertexCount();
        // True only for lines with a key other than 0 that matches the last upload, with both
        // buffers present and the vertex count equal. Indices, colours and uvs may then be kept.
        // Positions are written again regardless, since strands can move while their key holds.
        const bool unchanged = lines && lines->ids_key != 0 && lines->ids_key == state.linesVersion &&
                               state.indices && state.positions && state.positions->vertexCount() == vertices;
        MHWRender::MVertexBufferArray buffers;
        if (state.gpuStreams) state.dropGpuBuffers();
        // Lit lines: positions, frames and uvs by the GPU when it can.
        const bool gpuWrote = writeLitLinesOnGpu(key, state, g, kind, stats);
        if (gpuWrote) {
            buffers.addBuffer("positions", state.positions.get());
        } else {
            // The device is noted only when a positions buffer is about to be made, so the handle
            // names the device that the streams were created on.
            if (!state.positions) state.streamsContext = currentGpuDevice().handle;
            uploadVertices(
                state.positions, MGeometry::kPosition, 3, vertices, "positions", stats,
                [&](float* out) {
                    if (lines) {
                        strandLinePositions(*lines, out);
                    } else {
                        copyFloats(g.positions.data(), g.positions.size(), out);
                    }
                },
                buffers);
        }
        // Indices depend on which strands are drawn and not on where they lie, so a moving groom
        // skips this upload. Geometry without lines has no key and uploads its indices each time.
        if (!unchanged) {
            uploadIndices(state.indices, g.primitiveIndexCount(), stats, [&](uint32_t* out) {
                if (lines) {
                    strandLineIndices(*lines, out);
                } else {
                    copyIndices(g.indices.data(), g.indices.size(), out);
                }
            });
            state.linesVersion = lines ? lines->ids_key : 0;
            // A zero matches no digest of lines, so uvs made for the previous lines cannot be
            // taken for current ones.
            if (!gpuWrote) state.uvDigest = 0;
        }
        // Colours.
        if (kind == 7) {
            uploadOverlayColors(key, geometry, state, buffers);
        } else if (hasColors) {
            // Version 0 means the colours have no key to compare, as with a flat array, and they
            // are then uploaded on every update.
            const uint64_t version = lines && lines->colors ? lines->colors->key : 0;
            // An equal colour key is not enough. The lines must be unchanged too, because the
            // buffer holds one colour per point in the order of those lines.
            const bool reuse = version != 0 && version == state.colorVersion && unchanged && state.colors &&
                               state.colors->vertexCount() == vertices;
            if (reuse) {
                buffers.addBuffer("colors", state.colors.get());
            } else {
                uploadVertices(
                    state.colors, MGeometry::kColor, 4, vertices, "colors", stats,
                    [&](float* out) {
                        if (lines) {
                            strandLineColors(*lines, out);
                        } else {
                            copyFloats(g.colors.data(), g.colors.size(), out);
                        }
                    },
                    buffers);
            }
            state.colorVersion = version;
        } else {
            // Buffer and version go together, so a later return to colours starts with an upload.
            state.colors.reset();
            state.colorVersion = 0;
        }
        // Frames by the kind's layout.
        const bool framesFromLines = lines && (kind == 2 || kind == 6 || kind == 9);
        const bool flatNormals = !framesFromLines && (kind == 2 || kind == 5 || kind == 6 || kind == 9 || kind == 10);
        const bool flatTangents = !framesFromLines && (kind == 2 || kind == 6 || kind == 9 || kind == 10);
        const bool flatBitangents = !framesFromLines && (kind == 6 || kind == 10);
        if (framesFromLines && gpuWrote) {
            buffers.addBuffer("normals", state.normals.get());
            buffers.addBuffer("tangents", state.tangents.get());
            state.bitangents.reset();
        } else if (framesFromLines) {
            auto& normals = ensureVertexBuffer(state.normals, MGeometry::kNormal, 3);
            auto& tangents = ensureVertexBuffer(state.tangents, MGeometry::kTangent, 3);
            // Two streams of three 4-byte floats per vertex: a million vertices add 24 MB.
            stats.megabytes += 2.0 * 3.0 * 4.0 * double(vertices) / 1e6;
            StageClock clock;
            auto* n = static_cast<float*>(normals.acquire(static_cast<unsigned int>(vertices), true));
            if (!n) throw OutOfVideoMemory("normals");
            // Both buffers are acquired before anything is written, because strandLineFrames fills
            // them in one pass.
            auto* t = static_cast<float*>(tangents.acquire(static_cast<unsigned int>(vertices), true));
            if (!t) {
                // The normals are already acquired at this point, so they are handed back before
                // the throw and not left open.
                normals.commit(n);
                throw OutOfVideoMemory("tangents");
            }
            stats.acquireMs += clock.lap();
            strandLineFrames(*lines, n, t);
            stats.writeMs += clock.lap();
            normals.commit(n);
            tangents.commit(t);
            stats.commitMs += clock.lap();
            buffers.addBuffer("normals", &normals);
            buffers.addBuffer("tangents", &tangents);
            state.bitangents.reset();
        } else {
            auto flat = [&](bool used, std::unique_ptr<MHWRender::MVertexBuffer>& slot, MGeometry::Semantic semantic,
                            const DisplayBuffer<float>& source, const char* stream) {
                // A stream that the kind does not draw loses its buffer, so nothing from an
                // earlier kind stays in memory or gets bound.
                if (!used) {
                    slot.reset();
                    return;
                }
                uploadVertices(
                    slot, semantic, 3, vertices, stream, stats,
                    [&](float* out) { copyFloats(source.data(), std::min<uint64_t>(source.size(), 3 * vertices), out); },
                    buffers);
            };
            flat(flatNormals, state.normals, MGeometry::kNormal, g.normals, "normals");
            flat(flatTangents, state.tangents, MGeometry::kTangent, g.tangents, "tangents");
            flat(flatBitangents, state.bitangents, MGeometry::kBitangent, g.bitangents, "bitangents");
        }
        // Remembered for appendItemBuffers, which has no geometry to look at and must know whether
        // the normals and tangents came from lines.
        state.framesFromLines = framesFromLines;
        // Uvs.
        const bool uvsUsed = kind == 2 || kind == 6 || kind == 8 || kind == 9 || kind == 10 ||
                             ((kind == 0 || kind == 1 || kind == 3 || kind == 4) && coverage && lines);
        if (uvsUsed) {
            const uint64_t digest = linesUvDigest(lines);
            if (gpuWrote) {
                buffers.addBuffer("uvs", state.uvs.get());
            } else if (lines && unchanged && digest == state.uvDigest && state.uvs) {
                buffers.addBuffer("uvs", state.uvs.get());
            } else {
                uploadVertices(
                    state.uvs, MGeometry::kTexture, 2, vertices, "uvs", stats,
                    [&](float* out) {
                        if (lines) {
                            strandLineUvs(*lines, 2, out);
                        } else if (g.uv_floats == 1) {
                            widenUvs(g.uvs.data(), std::min<uint64_t>(g.uvs.size(), vertices), out);
                        } else {
                            copyFloats(g.uvs.data(), std::min<uint64_t>(g.uvs.size(), 2 * vertices), out);
                        }
                    },
                    buffers);
            }
            if (!gpuWrote) {
                state.uvDigest = digest;
                state.linesUvTag = lines ? lines->ids_key : 0;
            }
        } else {
            state.uvs.reset();
        }
        // Binding comes after every stream is filled, so a failure above never leaves the item
        // pointing at a mix of old and new buffers.
        bindItem(*item, state, buffers, stats);
        itemRewritten(key);
    } catch (const OutOfVideoMemory&) {
        // A half-filled item would draw garbage: it goes until the next update.
        emptyItem(container, name, state);
        // The error goes on to the caller after the clean-up, so that the update as a whole counts
        // as failed.
        throw;
    }
}

// state.indices must be set, as it is dereferenced here. The item and its state are enabled
// together because restyleItem and coloredStrandsReady read the state's flag and not the item's.
void GroomSubSceneOverride::bindItem(MHWRender::MRenderItem& item, ItemState& state,
                                     const MHWRender::MVertexBufferArray& buffers, ItemStats& stats) {
    StageClock clock;
    setItemGeometry(item, buffers, *state.indices, shape_->boundingBox());
    item.enable(true);
    state.enabled = true;
    stats.bindMs += clock.lap();
}

void GroomSubSceneOverride::setItemGeometry(MHWRender::MRenderItem& item, const MHWRender::MVertexBufferArray& buffers,
                                            const MHWRender::MIndexBuffer& indices, const MBoundingBox& bounds) {
    const std::string key = item.name().asChar();
    auto& list = itemBuffers_[key];
    list.clear();
    for (unsigned int i = 0; i < buffers.length(); ++i) list.emplace_back(buffers.getName(i).asChar(), buffers.getBuffer(i));
    // One counter serves all the items, so each bind gets a number of its own and a changed number
    // shows that the item was bound again.
    itemBindSerials_[key] = ++bindSerial_;
    auto& items = currentViewportStats().items;
    if (auto it = items.find(key); it != items.end()) it->second.streams = streamsText(buffers);
    setGeometryForRenderItem(item, buffers, indices, &bounds);
}

// Gathers the full set of streams from the state alone, because a bind replaces the whole set and
// not single streams. It serves items made from strand lines: flat normals, tangents and
// bitangents are not added. Unlit coloured lines give positions and colors, with uvs between them
// if they use coverage.
void GroomSubSceneOverride::appendItemBuffers(MHWRender::MVertexBufferArray& buffers, const ItemState& state) const {
    if (state.positions) buffers.addBuffer("positions", state.positions.get());
    if (state.framesFromLines && state.normals && state.tangents) {
        buffers.addBuffer("normals", state.normals.get());
        buffers.addBuffer("tangents", state.tangents.get());
    }
    if ((state.framesFromLines || state.coverage) && state.uvs) buffers.addBuffer("uvs", state.uvs.get());
    if (state.hasColors && state.colors) buffers.addBuffer("colors", state.colors.get());
}

// Sets shader parameters only and touches no buffer. Missing or hidden items are passed over, and
// the lookup uses find so that an unknown name does not leave an empty state behind.
void GroomSubSceneOverride::restyleItem(MHWRender::MSubSceneContainer& container, const MString& name,
                                        const float* color, float lineWidth) {
    auto it = itemStates_.find(name.asChar());
    MHWRender::MRenderItem* item = container.find(name);
    if (!item || it == itemStates_.end() || !it->second.enabled || !it->second.shader) return;
    setItemShaderParameters(*item, it->second, color, lineWidth);
}

// Unlike emptyItem this keeps the buffers and the state. The item shows again at its next bind,
// which can reuse whatever has not changed.
void GroomSubSceneOverride::hideItem(MHWRender::MSubSceneContainer& container, const MString& name) {
    if (name == kRibbonsItem) removeThinRibbons(container);
    if (MHWRender::MRenderItem* item = container.find(name)) item->enable(false);
    if (auto it = itemStates_.find(name.asChar()); it != itemStates_.end()) it->second.enabled = false;
}

// Tells whether recolorStrands may write into the existing buffers: the item must be shown, of
// kind 1 (thin, unlit, coloured) and have exactly this many points. A count of 0 is never ready.
bool GroomSubSceneOverride::coloredStrandsReady(const MHWRender::MSubSceneContainer& container,
                                                uint64_t pointCount) const {
    auto it = itemStates_.find(kStrandsColoredItem.asChar());
    if (!container.find(kStrandsColoredItem) || it == itemStates_.end()) return false;
    const ItemState& s = it->second;
    return s.enabled && s.shader && s.kind == 1 && s.positions && s.indices && s.colors && pointCount != 0 &&
           pointCount == s.positions->vertexCount();
}

void GroomSubSceneOverride::recolorStrands(MHWRender::MSubSceneContainer& container,
                                           const std::shared_ptr<const StrandColors>& colors, const float* color) {
    // Null colours, or colours without strands, count as 0 points and so end in the exception
    // below.
    const uint64_t pointCount = colors && colors->strands ? colors->strands->pointCount() : 0;
    MHWRender::MRenderItem* item = container.find(kStrandsColoredItem);
    if (!item || !coloredStrandsReady(container, pointCount)) {
        throw std::runtime_error("the strand lines to recolor are gone");
    }
    ItemState& state = itemStates_[kStrandsColoredItem.asChar()];
    // The buffer is opened for writing only, so the colours of all the strands are written and not
    // just those that differ.
    auto* data = static_cast<float*>(state.colors->acquire(static_cast<unsigned int>(pointCount), true));
    if (!data) throw std::runtime_error("out of video memory for the colors");
    strandDisplayColors(*colors, 0, colors->strands->strandCount(), data);
    state.colors->commit(data);
    // With the new key stored, a full update that brings the same colours for unchanged lines
    // finds them in place and skips the upload.
    state.colorVersion = colors->key;
    MHWRender::MVertexBufferArray buffers;
    appendItemBuffers(buffers, state);
    setItemGeometry(*item, buffers, *state.indices, shape_->boundingBox());
    itemRewritten(kStrandsColoredItem.asChar());
    // The width is 1 because only kind 1 gets this far, and wider lines have another kind.
    setItemShaderParameters(*item, state, color, 1.0f);
}

}  // namespace quorvane::maya
