// The hair density grid, once per update: sized from the groom's bounds and
// strand spacing, rebuilt only when its key moves (one update in N while
// playback changes it), splatted by the line frames into the grid texture
// from the drawn item's own buffers, and handed to every hair shader.

#include "gl_names_here.h"
#include "gpu_line_write.h"
#include "groom_subscene_override.h"
#include "hair_grid.h"
#include "hair_grid_rules.h"
#include "item_catalogue.h"
#include "line_frames_holder.h"
#include "viewport_stats.h"

#include "gpu_device.h"
#include "groom_shape.h"
#include "hair_grid_binding.h"
#include "hair_shader_registry.h"

#include <maya/MAnimControl.h>
#include <maya/MBoundingBox.h>
#include <maya/MPlug.h>
#include <maya/MRenderer.h>

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvane::maya {

namespace {

// The mean segment length over at most about 2,048 sampled strands.
double meanSegment(const StrandSet& strands, double fallback) {
    const std::size_t count = strands.strandCount();
    // The quotient rounds down, so 5,000 strands give a step of 2 and 2,500 samples.
    const std::size_t step = std::max<std::size_t>(1, count / 2048);
    double sum = 0.0;
    uint64_t segments = 0;
    for (std::size_t i = 0; i < count; i += step) {
        const std::size_t n = strands.strandPointCount(i);
        const Vec3f* p = strands.strandPoints(i);
        for (std::size_t j = 1; j < n; ++j) sum += double((p[j] - p[j - 1]).length());
        // A strand of no points or one has no segment, and the test keeps the unsigned n - 1 from
        // wrapping at 0.
        segments += n >= 2 ? n - 1 : 0;
    }
    return segments ? sum / double(segments) : fallback;
}

// Facing the GPU ribbons to a new camera rewrites their triangles, not the
// line points and widths the grid splats: that alone leaves the grid as it is.
bool splattedBuffersWritten(const ViewportStats& stats, const std::string& name) {
    const auto it = stats.items.find(name);
    // No entry means this update did nothing to the item. An entry whose refaced is 0 counts as
    // written, even if its other values are all zero.
    if (it == stats.items.end()) return false;
    const ItemStats& s = it->second;
    const bool facedOnly = s.refaced > 0 && s.streams.empty() && s.megabytes == 0.0 && s.partialStrands == 0 &&
                           !s.gpuFrames && !s.follow && s.acquireMs == 0.0 && s.writeMs == 0.0 && s.commitMs == 0.0 &&
                           s.bindMs == 0.0 && s.gpuMB == 0.0 && s.gpuParts == std::array<double, 6>{};
    return !facedOnly;
}

const MHWRender::MVertexBuffer* boundBuffer(const std::vector<std::pair<std::string, MHWRender::MVertexBuffer*>>& list,
                                            MHWRender::MGeometry::Semantic s) {
    for (const auto& entry : list)
        if (entry.second && entry.second->descriptor().semantic() == s) return entry.second;
    return nullptr;
}

}  // namespace

void GroomSubSceneOverride::forEachHairShader(const std::function<void(MHWRender::MShaderInstance&)>& apply) {
    for (auto& entry : itemStates_) {
        ItemState& s = entry.second;
        if (s.shader && s.hairEffect) apply(*s.shader);
    }
    // A groom seen from afar draws through the level items alone: without
    // the grid it would lose its self-shadowing and occlusion there.
    if (!lod_.shown) return;
    // The base item's hair effect decides for all the slots, whether or not that item is enabled:
    // while the levels are shown it may be switched off.
    const auto base = itemStates_.find(lod_.baseName);
    if (base == itemStates_.end() || !base->second.hairEffect) return;
    for (LodSlot& slot : lod_.slots)
        if (slot.shader) apply(*slot.shader);
}

// Each path out of here ends in giveAll, so no hair shader is left with what an earlier update
// gave it. The early exits run from no grid wanted, through nothing to splat and deferred by
// playback, to still current; what is left is a rebuild.
void GroomSubSceneOverride::updateHairGrid(const MHWRender::MFrameContext&) {
    const float selfShadowing = readFloatPlug(GroomShape::displaySelfShadowing);
    const std::shared_ptr<HairGroomState>& state = hairGroom_;
    const auto giveAll = [this](bool withGrid, float value) {
        forEachHairShader([this, withGrid, value](MHWRender::MShaderInstance& shader) {
            if (withGrid) {
                bindHairGrid(shader, hairGroom_, value);
            } else {
                bindHairGrid(shader, nullptr, 0.0f);
            }
        });
    };
    // Written as a negated comparison so that a NaN also counts as no self-shadowing.
    if (!hairShading_ || !state || !(selfShadowing > 0.0f)) {
        if (state) {
            state->grid.why = hairShading_ && !(selfShadowing > 0.0f) ? "displaySelfShadowing is 0" : "";
            state->gridValid = false;
        }
        giveAll(false, 0.0f);
        return;
    }
    HairGridRecord& grid = state->grid;
    std::string sourceName;
    ItemState* source = nullptr;
    // The first item that is enabled, has the hair effect and holds points wins, so the order of
    // the names is the order of preference.
    for (const MString* name : {&kStrandsItem, &kStrandsColoredItem, &kRibbonsItem}) {
        auto it = itemStates_.find(name->asChar());
        if (it != itemStates_.end() && it->second.enabled && it->second.hairEffect && it->second.pointCount > 0) {
            source = &it->second;
            sourceName = it->first;
            break;
        }
    }
    gpu::LineFrames* engine = lineFrames_ ? lineFrames_->frames() : nullptr;
    const std::shared_ptr<const StrandSet> strands = shape_->frameStrands();
    if (!source || !engine || !strands) {
        const auto cards = itemStates_.find(kCardsItem.asChar());
        const bool cardsShaded = cards != itemStates_.end() && cards->second.enabled && cards->second.hairEffect;
        // With cards as the only shaded item there is nothing to splat, but a grid that is still
        // valid goes on serving them. This has to come before gridValid is cleared below.
        if (!source && state->gridValid && cardsShaded) {
            giveAll(true, selfShadowing);
            return;
        }
        state->gridValid = false;
        grid.why = !source ? "no lit strands" : !engine ? (lineFrames_ ? lineFrames_->why() : "no GPU") : "no strands";
        giveAll(false, 0.0f);
        return;
    }

    // Sizing.
    const MBoundingBox box = shape_->boundingBox();
    const std::array<double, 3> low{box.min().x, box.min().y, box.min().z};
    const std::array<double, 3> high{box.max().x, box.max().y, box.max().z};
    // The lower bound matters because both the spacing and the piece weight divide by the density.
    const double density = std::clamp(double(shape_->frameDensity()), 0.001, 1.0);
    const auto scalp = shape_->frameScalp();
    const double spacing =
        strandSpacing(scalp ? double(scalp->totalArea) : 0.0, double(strands->strandCount()), density);
    HairGridShape shape = hairGridShape(low, high, spacing);
    // Dividing by the density lets the drawn strands stand for the full groom: at 0.5 each piece
    // weighs double. A mean segment of 0.1 in cells of 0.1 at density 0.5 gives 0.1 x 0.785398 /
    // 0.001 / 0.5, about 157.
    const float pieceWeight =
        float(meanSegment(*strands, shape.cell) * 0.785398 / (double(shape.cell) * shape.cell * shape.cell) / density);
    // Taken before the size may grow below, so the slack never enters the key and a groom that
    // comes to rest isn't seen as different because of it.
    const uint64_t key =
        hairGridKey(shape, hashCombineString(0, sourceName), pieceWeight, source->pointCount, shape_->strandsVersion());
    const bool written = splattedBuffersWritten(currentViewportStats(), sourceName);
    // The preview's lines move under a grid splatted before the drag.
    const bool changing = written || followState_ != nullptr || previewRunning();
    if (changing) {
        shape.size = grownGridSize(state->densityTexture != nullptr,
                                   {state->cells[0], state->cells[1], state->cells[2]}, shape.size);
    }
    // Playback rebuilds a changing grid on one update in N.
    if (state->gridValid && changing && gridSkips_ + 1 < hairGridEvery() && MAnimControl::isPlaying()) {
        ++gridSkips_;
        gridDeferred_ = true;
        grid.why.clear();
        giveAll(true, selfShadowing);
        return;
    }
    // The key alone isn't enough: a grid built while its buffers were being written, or one left
    // behind by playback, must be rebuilt even if its key matches.
    if (state->gridValid && key == gridKey_ && !changing && !grid.settle && !gridDeferred_) {
        grid.why.clear();
        giveAll(true, selfShadowing);
        return;
    }
    gridSkips_ = 0;
    gridDeferred_ = false;
    grid.settle = written;
    // Asks for another draw, since the settling rebuild would otherwise wait for some other change
    // to cause an update. That update writes nothing, so settle turns false and the chain ends.
    if (grid.settle) MHWRender::MRenderer::setGeometryDrawDirty(shapeObject_, false);

    gpu::NativeBuffer points = nullptr, uvs = nullptr;
    if (source->ribbonStreams) {
        const std::array<gpu::NativeBuffer, 9> h = ribbonHandles(*source);
        points = h[0];
        uvs = h[1];
    } else if (sourceName != kRibbonsItem.asChar()) {
        // A ribbons item without streams reaches neither branch. Both handles stay null, and the
        // build ends below with a reason instead of a splat.
        const auto& list = itemBuffers_[sourceName];
        const MHWRender::MVertexBuffer* p = boundBuffer(list, MHWRender::MGeometry::kPosition);
        const MHWRender::MVertexBuffer* t = boundBuffer(list, MHWRender::MGeometry::kTexture);
        if (engine->backend() == 1) {
            if (const uint32_t name = glNameOfBuffer(p)) points = gpu::glName(name);
            if (const uint32_t name = glNameOfBuffer(t)) uvs = gpu::glName(name);
        } else {
            points = p ? p->resourceHandle() : nullptr;
            uvs = t ? t->resourceHandle() : nullptr;
        }
    }
    const uint64_t texturesBefore = state->texturesCreated;
    MHWRender::MTexture* texture = state->densityTextureFor(shape.size[0], shape.size[1], shape.size[2]);
    // Recorded only when densityTextureFor made a new texture. A kept one still belongs to the
    // context it was made in, which may not be the current one.
    if (state->texturesCreated != texturesBefore) state->textureContext = currentGpuDevice().handle;
    const gpu::NativeBuffer target = gridTextureHandle(*engine, texture);
    // Cleared ahead of the checks, so each failing branch only has to set its reason.
    state->gridValid = false;
    // An OpenGL name has meaning only within its context or share group, and the same number may
    // be a different object elsewhere, so this is tested before the handles are used.
    if (!glNamesMeanHere(namesContextOf(*source), engine) || !glNamesMeanHere(state->textureContext, engine)) {
        grid.why = kNamesOfAnotherContext;
    } else if (!points || !uvs) {
        grid.why = "the strands' buffers are not ones the GPU can read";
    } else if (!target) {
        grid.why = "no texture for the grid";
    } else {
        try {
            for (int a = 0; a < 3; ++a) state->gridOrigin[a] = shape.origin[size_t(a)];
            state->gridOrigin[3] = shape.cell;
            gpu::DensityGridParams params;
            for (int a = 0; a < 3; ++a) {
                params.origin[a] = shape.origin[size_t(a)];
                params.cells[a] = shape.size[size_t(a)];
            }
            params.cellSize = shape.cell;
            params.splatScale = pieceWeight;
            params.defaultWidth = 0.01f;
            params.marchSteps = 6.0f;
            engine->computeDensity(points, uvs, source->pointCount, params, target);
            state->gridValid = true;
            grid.why.clear();
            // Raised only after the splat went through. Shaders compare unequal to the state until
            // they are given this build, which is how the report finds stale ones.
            ++state->gridIdentity;
            grid.pieceWeight = pieceWeight;
            grid.density = float(density);
            grid.points = source->pointCount;
            grid.strandsVersion = shape_->strandsVersion();
            gridKey_ = key;
            // A changing groom is checked only on the first build into each new texture, a resting
            // one on every build.
            if (!changing || gridCheckedVolume_ != state->texturesCreated) {
                gridCheckedVolume_ = state->texturesCreated;
                checkHairGrid(*engine, *state, target);
            }
        } catch (const std::exception& error) {
            // Needed although it was cleared above: the check runs after gridValid is set, and an
            // exception from it must not leave the grid marked valid.
            state->gridValid = false;
            grid.why = error.what();
        }
    }
    // Runs after a failed build too. The shaders then get the state with gridValid false, not the
    // null state of the early exits.
    giveAll(true, selfShadowing);
}

}  // namespace quorvane::maya
