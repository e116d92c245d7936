// The level items: when strand lines draw width as coverage and the shape
// asks for clump level of detail, the base strands item gives way to up to
// 34 items that share its vertex buffers and draw only the index buffers of
// the current plan, plus one item of impostor strands for far clumps.

#include "buffer_upload.h"
#include "groom_shape.h"
#include "groom_subscene_override.h"
#include "item_catalogue.h"
#include "lod_items.h"
#include "shader_parameters.h"
#include "shader_selection.h"

#include <maya/MFrameContext.h>
#include <maya/MGlobal.h>
#include <maya/MPlug.h>
#include <maya/MRenderer.h>
#include <maya/MSubSceneContainer.h>

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/strand_set.h>

#include <climits>

namespace quorvane::maya {

using MHWRender::MGeometry;

namespace {

const std::string kClumpChannel = "clumpId";

LodViewKey unsetKey() { return LodViewKey(); }

// Level items draw the index buffer of their level; both blended slots the
// blended level-0 segments.
int indexOfSlot(int slot) { return slot < kLodBlendSlot ? slot : kLodBlendSlot; }

// Only slots from 1 up to the blended ones get a level factor. Slot 0 and both blended slots draw
// level-0 segments and get 0.
float lineLodOfSlot(int slot) { return slot >= 1 && slot < kLodBlendSlot ? lodLevelFactor(slot) : 0.0f; }
// The two blended slots share one index buffer, so this value is what tells their shaders apart: 2
// for the blending slot, 1 for the opaque one, 0 for plain levels.
float lineBlendOfSlot(int slot) {
    if (slot == kLodBlendSlot) return 2.0f;
    return slot == kLodBlendOpaqueSlot ? 1.0f : 0.0f;
}

// The edges count as inside. Testing a box's min and max corners this way is enough to know that
// the whole axis-aligned box lies within the other.
bool inside(const MPoint& p, const MBoundingBox& box) {
    const MPoint lo = box.min(), hi = box.max();
    return p.x >= lo.x && p.y >= lo.y && p.z >= lo.z && p.x <= hi.x && p.y <= hi.y && p.z <= hi.z;
}

const MHWRender::MShaderManager* shaderManager() {
    const MHWRender::MRenderer* renderer = MHWRender::MRenderer::theRenderer();
    return renderer ? renderer->getShaderManager() : nullptr;
}

void releaseSlotShader(LodSlot& slot, const MHWRender::MShaderManager* manager) {
    if (slot.shader && manager) manager->releaseShader(slot.shader);
    slot.shader = nullptr;
    slot.shaderSerial = 0;
}

}  // namespace

// Only the plain and the coloured strands items can be a base; a null result makes lodBaseItem
// pass over the name.
const StrandLines* GroomSubSceneOverride::lodLinesOf(const std::string& name) const {
    if (name == kStrandsItem.asChar()) return strandsLines_.get();
    if (name == kStrandsColoredItem.asChar()) return coloredStrandsLines_.get();
    return nullptr;
}

void GroomSubSceneOverride::removeLodImpostors(MHWRender::MSubSceneContainer& container) {
    const std::string name = kStrandsLodImpostorsItem.asChar();
    auto it = itemStates_.find(name);
    if (it != itemStates_.end()) {
        // The item leaves the container before its buffers and shader are freed, so it never draws
        // with them gone.
        if (container.find(kStrandsLodImpostorsItem)) container.remove(kStrandsLodImpostorsItem);
        itemRewritten(name);
        itemBuffers_.erase(name);
        itemBindSerials_.erase(name);
        it->second.release();
        // ItemState::release() leaves the shader alone, so it is released here, before the erase
        // drops the last record of it.
        if (const auto* manager = shaderManager(); manager && it->second.shader) {
            manager->releaseShader(it->second.shader);
        }
        itemStates_.erase(it);
    }
    // Cleared even when no state was found, so that updateLodImpostors does not take an old hash
    // for a match.
    lod_.impostorHash = 0;
    lod_.impostorColorVersion = 0;
}

// Takes the level items and impostors out and hands the drawing back to the base item. It keeps
// lod_.key and lod_.baseName; callers that need the key unset do that themselves.
void GroomSubSceneOverride::clearLodItems(MHWRender::MSubSceneContainer& container) {
    const MHWRender::MShaderManager* manager = shaderManager();
    for (int slot = 0; slot < kLodSlots; ++slot) {
        const MString name = lodItemName(slot);
        if (container.find(name)) container.remove(name);
        releaseSlotShader(lod_.slots[size_t(slot)], manager);
        // A slot that gets a new item later must bind its geometry again, so the old binding is
        // forgotten with the item.
        lod_.slots[size_t(slot)].binding = LodBinding();
    }
    for (auto& buffer : lod_.indices) buffer.reset();
    lod_.indexHashes = {};
    removeLodImpostors(container);
    if (lod_.shown && !lod_.baseName.empty()) {
        const MString base(lod_.baseName.c_str());
        auto it = itemStates_.find(lod_.baseName);
        MHWRender::MRenderItem* item = container.find(base);
        // The state's flag still says whether the strands item is meant to draw, because
        // updateLodItems disables only the render item. A base that was switched off in the
        // meantime therefore stays off.
        if (item && it != itemStates_.end() && it->second.enabled) {
            item->enable(true);
            if (it->second.shader && it->second.coverage) it->second.shader->setParameter("lineBlend", 0.0f);
        }
    }
    lod_.shown = false;
    lod_.impostorHash = lod_.impostorColorVersion = lod_.levelsHash = 0;
    viewportCounters().lod.on = false;
    viewportCounters().lod.items = 0;
}

// Works without a container: it releases the slots' shaders and index buffers but removes no items
// and leaves the impostors' entry in itemStates_ alone.
void GroomSubSceneOverride::releaseLodDrawing() {
    const MHWRender::MShaderManager* manager = shaderManager();
    for (LodSlot& slot : lod_.slots) {
        // The shader has to go first, since assigning an empty slot would just lose the pointer.
        releaseSlotShader(slot, manager);
        slot = LodSlot();
    }
    for (auto& buffer : lod_.indices) buffer.reset();
    lod_.indexHashes = {};
    lod_.shown = false;
    lod_.levelsHash = lod_.impostorHash = lod_.impostorColorVersion = 0;
    lod_.key = unsetKey();
}

std::string GroomSubSceneOverride::lodBaseItem(const MHWRender::MSubSceneContainer& container) const {
    // The plain strands item is tried first, so it wins when both qualify.
    for (const MString* name : {&kStrandsItem, &kStrandsColoredItem}) {
        const StrandLines* lines = lodLinesOf(name->asChar());
        auto it = itemStates_.find(name->asChar());
        if (!lines || !lines->strands || it == itemStates_.end()) continue;
        const ItemState& s = it->second;
        // This reads the state's flag, not the render item's. The item is disabled while its
        // levels are shown, and asking it would make the base disappear from the next update.
        if (s.enabled && s.coverage && s.shader && container.find(*name)) return name->asChar();
    }
    return std::string();
}

ClumpLodSettings GroomSubSceneOverride::lodSettings(const ItemState& base) const {
    ClumpLodSettings settings;
    settings.clumpChannel = kClumpChannel;
    settings.coverageError = readFloatPlug(GroomShape::clumpLodError);
    settings.widthScale = readFloatPlug(GroomShape::ribbonWidthScale);
    // Density stays 1 unless the shape asks for coverage density and a current frame exists to
    // read it from.
    settings.density = 1.0f;
    if (readBoolPlug(GroomShape::displayCoverageDensity)) {
        if (const auto frame = shape_->currentFrame()) settings.density = frame->view.density;
    }
    // Impostors stand still: none while the GPU moves the strands (the
    // scalp follow or the look preview).
    bool exists = false;
    const int impostors = MGlobal::optionVarIntValue("quorvaneLodImpostors", &exists);
    // A missing option variable also reads as 0, so only one that exists and is 0 turns the
    // impostors off.
    settings.impostors = !followState_ && !previewRunning() && !(exists && impostors == 0);
    // Kinds 2 and 9 without the hair effect blend regardless of anti-aliasing; the others only
    // when it is off. Kind 0 with anti-aliasing on gives false, kind 2 without the hair effect
    // gives true.
    settings.blend = ((base.kind == 2 || base.kind == 9) && !base.hairEffect) || !lod_.antiAliasing;
    return settings;
}

// Plans the levels for the current view, writes the index buffers that changed, then brings each
// slot's item in line with the base item. Every early return, and the throw, goes through
// clearLodItems first, so the base item takes over again whenever the levels cannot draw.
void GroomSubSceneOverride::updateLodItems(MHWRender::MSubSceneContainer& container,
                                           const MHWRender::MFrameContext& frameContext) {
    StageClock total;
    LodStats& stats = viewportCounters().lod;
    // 1. The anti-aliasing state; 2-3. the base item.
    lod_.antiAliasing = frameContext.getPostEffectEnabled(MHWRender::MFrameContext::kAntiAliasing);
    const std::string baseName = lodBaseItem(container);
    if (baseName.empty() || !lodActive()) {
        clearLodItems(container);
        lod_.key = unsetKey();
        return;
    }
    // 4. Another base item: its predecessor's items go first.
    if (lod_.shown && lod_.baseName != baseName) clearLodItems(container);
    // Compared before the name is overwritten. The clearing above also relies on the old name, to
    // re-enable the predecessor.
    const bool baseChanged = lod_.baseName != baseName;
    lod_.baseName = baseName;
    const MString base(baseName.c_str());
    ItemState& baseState = itemStates_[baseName];
    // lodBaseItem returns a name only if lodLinesOf has lines for it, so this pointer is not null.
    const StrandLines& lines = *lodLinesOf(baseName);
    // 5-8. Strands, key, settings and the plan.
    lod_.lod.setStrands(lines.strands, kClumpChannel);
    lod_.key = viewLodKey(frameContext);
    const ClumpLodSettings settings = lodSettings(baseState);
    StageClock select;
    const ClumpLodPlan& plan = lod_.lod.plan(lod_.key, settings);
    stats.selectMs = select.lap();
    // 9. The base buffers the level items share.
    MHWRender::MRenderItem* baseItem = container.find(base);
    const auto listed = itemBuffers_.find(baseName);
    if (!plan.on || !baseItem || listed == itemBuffers_.end() || listed->second.empty()) {
        clearLodItems(container);
        // With the levels gone the base item draws everything, so the drawn count is the total.
        stats.drawnStrands = plan.totalStrands;
        stats.blendSegments = stats.impostors = stats.thinnedGroups = 0;
        stats.ms = total.lap();
        return;
    }
    MHWRender::MVertexBufferArray buffers;
    // Kept in the same order as the array, to compare with the buffers each slot was last bound
    // to.
    std::vector<const MHWRender::MVertexBuffer*> bufferList;
    uint64_t points = 0;
    for (const auto& [name, buffer] : listed->second) {
        buffers.addBuffer(MString(name.c_str()), buffer);
        bufferList.push_back(buffer);
        if (buffer->descriptor().semantic() == MGeometry::kPosition) {
            // Positions the GPU wrote have no vertex count of the CPU's.
            points = baseState.gpuStreams && lines.strands ? lines.strands->pointCount() : buffer->vertexCount();
        }
    }
    const uint64_t strandPoints = lines.strands ? lines.strands->pointCount() : 0;
    // The plan's indices address the points of lines.strands. If the buffer held 10000 vertices
    // and the strands 12000 points, indices up to 11999 would reach past its end, so the levels
    // wait until the counts agree.
    if (points == 0 || points != strandPoints) {
        clearLodItems(container);
        stats.ms = total.lap();
        return;
    }
    // 10. Index buffers whose plan fingerprints moved.
    double megabytes = 0.0;
    stats.indicesMs = 0.0;
    if (plan.levelsHash != lod_.levelsHash || baseChanged) {
        StageClock indices;
        uint64_t written = 0;
        for (int i = 0; i < kLodBuffers; ++i) {
            auto& buffer = lod_.indices[size_t(i)];
            const uint64_t n = plan.segmentCounts[size_t(i)];
            // An empty buffer is dropped rather than kept at size zero; the slot loop takes the
            // missing buffer as the sign to remove the item.
            if (n == 0) {
                buffer.reset();
                lod_.indexHashes[size_t(i)] = 0;
                continue;
            }
            // Buffers whose fingerprint held still are kept, but another base item forces a
            // rewrite even when the hashes agree.
            if (buffer && lod_.indexHashes[size_t(i)] == plan.bufferHashes[size_t(i)] && !baseChanged) continue;
            if (!buffer)
                buffer = std::make_unique<MHWRender::MIndexBuffer>(MGeometry::kUnsignedInt32, drawApiIsDirectX11());
            // Each segment takes two 32-bit indices: 1000 segments give 2000 indices or 8000
            // bytes, counted below as 0.008 megabytes.
            const uint64_t count = 2 * n;
            // A count beyond unsigned int would be cut short by the cast, so it is treated like a
            // failed acquire.
            void* data = count <= UINT_MAX ? buffer->acquire(static_cast<unsigned int>(count), true) : nullptr;
            if (!data) {
                // Clearing before the throw brings the base item back and zeroes the hashes, so a
                // partly written set is not taken for current later.
                clearLodItems(container);
                throw OutOfVideoMemory("level of detail's indices");
            }
            // The buffer after the last level holds the blended segments, requested as level 0
            // with the flag set.
            lod_.lod.writeSegmentIndices(i < kLodLevels ? i : 0, i == kLodLevels, static_cast<uint32_t*>(data),
                                         size_t(count));
            buffer->commit(data);
            lod_.indexHashes[size_t(i)] = plan.bufferHashes[size_t(i)];
            ++written;
            megabytes += double(n) * 8.0 / 1e6;
        }
        // Recorded once all buffers are written, so an interrupted pass is not mistaken for a
        // finished one.
        lod_.levelsHash = plan.levelsHash;
        if (written) ++stats.rebuilds;
        stats.slotsWritten = written;
        stats.indicesMs = indices.lap();
    }
    // 11. The slots.
    const MHWRender::MShaderManager* manager = shaderManager();
    const uint64_t baseSerial = itemBindSerials_[baseName];
    const MBoundingBox bounds = shape_->boundingBox();
    // Entry 1 of the display items belongs to the plain strands and entry 2 to the coloured ones.
    const float* color = displayBuilder_.items[baseName == kStrandsItem.asChar() ? 1 : 2].color.data();
    const float lineWidth = displayBuilder_.items[baseName == kStrandsItem.asChar() ? 1 : 2].line_width;
    uint64_t items = 0;
    for (int slot = 0; slot < kLodSlots; ++slot) {
        LodSlot& record = lod_.slots[size_t(slot)];
        const MString name = lodItemName(slot);
        const int index = indexOfSlot(slot);
        MHWRender::MIndexBuffer* indexBuffer = lod_.indices[size_t(index)].get();
        if (!indexBuffer) {
            if (container.find(name)) container.remove(name);
            releaseSlotShader(record, manager);
            record.binding = LodBinding();
            continue;
        }
        MHWRender::MShaderInstance* shader = record.shader;
        // takeShader gives the base a new serial with each new shader, so a change of kind,
        // coverage or hair effect there renews the slot's shader too.
        const bool fresh = !(shader && record.shaderSerial == baseState.shaderSerial);
        if (fresh) {
            shader = nullptr;
            if (!manager) continue;
            if (baseState.kind == 0 || baseState.kind == 1) {
                shader = strandLinesShader(*manager, baseState.kind == 1);
            } else if (baseState.kind == 2 || baseState.kind == 9) {
                shader = litStrandsShader(*manager, baseState.kind, true, baseState.hairEffect, hairGroom_);
            }
            if (!shader) continue;
            shader->setIsTransparent(false);
            if (!baseState.hairEffect) setHairTubeDefaults(shader, baseState.kind, cardMaps_.rootToTipTexture());
        }
        MHWRender::MRenderItem* item = container.find(name);
        if (!item) {
            item = MHWRender::MRenderItem::Create(name, MHWRender::MRenderItem::MaterialSceneItem, MGeometry::kLines);
            item->setDrawMode(MGeometry::kAll);
            container.add(item);
        }
        item->depthPriority(baseItem->depthPriority());
        if (shader != record.shader) {
            // The item gets the new shader before the old one is released, so it never points at a
            // released shader.
            item->setShader(shader);
            releaseSlotShader(record, manager);
            record.shader = shader;
            record.shaderSerial = baseState.shaderSerial;
        }
        // The base item's colour and width on the slot's shader.
        std::swap(baseState.shader, record.shader);
        // The base state lends its kind and hair effect while its shader pointer is swapped for
        // the slot's. The swap back must follow directly, or the base would own the slot's shader.
        setItemShaderParameters(*item, baseState, color, lineWidth);
        std::swap(baseState.shader, record.shader);
        // Set after the shared parameters, as these two values are what differs from slot to slot.
        shader->setParameter("lineLod", lineLodOfSlot(slot));
        shader->setParameter("lineBlend", lineBlendOfSlot(slot));
        shader->setIsTransparent(slot == kLodBlendSlot);
        // The opaque slot draws the same segments, so only the blending one gives up its shadow.
        if (slot == kLodBlendSlot) item->castsShadows(false);
        // The buffer's address is mixed in, so a recreated buffer with equal contents still causes
        // a new binding.
        const uint64_t hash =
            hashCombine(lod_.indexHashes[size_t(index)], uint64_t(reinterpret_cast<uintptr_t>(indexBuffer)));
        LodBinding& bound = record.binding;
        // Bounds need only stay within those last bound: a groom bound at x 0 to 10 keeps its
        // binding at 2 to 9 and is bound again at 2 to 11.
        const bool unchanged = bound.bound && bound.buffers == bufferList && bound.baseBindSerial == baseSerial &&
                               bound.hash == hash && bound.item == item && inside(bounds.min(), bound.bounds) &&
                               inside(bounds.max(), bound.bounds);
        if (!unchanged) {
            setGeometryForRenderItem(*item, buffers, *indexBuffer, &bounds);
            bound.bound = true;
            bound.buffers = bufferList;
            bound.baseBindSerial = baseSerial;
            bound.hash = hash;
            bound.bounds = bounds;
            bound.item = item;
            ++stats.slotsBound;
        }
        item->enable(true);
        ++items;
    }
    // 12. The level items draw instead of the base item.
    baseItem->enable(false);
    // Tells clearLodItems that the base item was hidden and has to be enabled again.
    lod_.shown = true;
    // 13. Impostors.
    updateLodImpostors(container, lines, color, lineWidth, baseItem->depthPriority(), plan.impostorHash);
    // 14. Statistics.
    stats.on = true;
    stats.level = lod_.key.level;
    stats.farLevel = lod_.key.farLevel;
    stats.drawnStrands = plan.drawnStrands;
    stats.totalStrands = plan.totalStrands;
    stats.thinnedGroups = plan.thinnedGroups;
    stats.blendSegments = plan.blendSegments;
    stats.groups = lod_.lod.clumpCount();
    stats.clumped = lod_.lod.clumped();
    const auto impostors = lod_.lod.impostorStrands();
    stats.impostors = impostors ? impostors->strandCount() : 0;
    stats.items = items;
    stats.baseSerial = baseSerial;
    uint64_t stale = 0;
    for (int slot = 0; slot < kLodSlots; ++slot) {
        const LodSlot& record = lod_.slots[size_t(slot)];
        // Counts slots whose item still carries a binding from an earlier base serial; those
        // handled to the end above match it.
        stale += record.shader && container.find(lodItemName(slot)) && record.binding.baseBindSerial != baseSerial;
    }
    stats.staleSlots = stale;
    stats.megabytes = megabytes;
    ++stats.updates;
    stats.ms = total.lap();
}

void GroomSubSceneOverride::updateLodImpostors(MHWRender::MSubSceneContainer& container, const StrandLines& lines,
                                               const float* color, float lineWidth, unsigned int depthPriority,
                                               uint64_t impostorHash) {
    const std::shared_ptr<const StrandSet> strands = lod_.lod.impostorStrands();
    if (!strands || strands->strandCount() == 0) {
        removeLodImpostors(container);
        return;
    }
    const std::shared_ptr<const StrandColors> colors = lines.colors ? lod_.lod.impostorColors(*lines.colors) : nullptr;
    // Zero stands for no colours, so gaining or losing them changes the version and rebuilds the
    // item.
    const uint64_t colorVersion = colors ? colors->key : 0;
    const MString& name = kStrandsLodImpostorsItem;
    // Matching hashes are not enough, as the item itself may have left the container; when all
    // agree, only its style is refreshed.
    if (lod_.impostorHash == impostorHash && lod_.impostorColorVersion == colorVersion && container.find(name)) {
        restyleItem(container, name, color, lineWidth);
    } else {
        auto geometry = std::make_shared<DisplayGeometry>();
        geometry->lines = makeStrandLines(strands, lines.scalp, lines.lit, colors);
        updateItem(container, name, color, depthPriority, geometry, lineWidth, nullptr);
        // Noted after updateItem returns, so a throw there leaves the old values and the next
        // update tries again.
        lod_.impostorHash = impostorHash;
        lod_.impostorColorVersion = colorVersion;
    }
    auto it = itemStates_.find(name.asChar());
    if (it != itemStates_.end() && it->second.shader && it->second.coverage) {
        // Written after either branch, so these values stand whatever the restyle or update put on
        // the shader.
        it->second.shader->setParameter("lineDensity", 1.0f);
        it->second.shader->setParameter("lineLod", 1.0f);
    }
}

}  // namespace quorvane::maya
