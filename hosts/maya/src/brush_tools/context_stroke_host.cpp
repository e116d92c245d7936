#include "context_stroke_host.h"

#include "brush_context.h"
#include "brush_stroke_cmd.h"
#include "controls.h"
#include "groom_node_plugs.h"
#include "groom_shape.h"
#include "common/map_files.h"
#include "node_settings.h"
#include "paint_records.h"
#include "scene_folders.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>
#include <maya/MPlug.h>
#include <maya/MTime.h>

#include <quorvane/paint/paint_png.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/session/sculpt.h>
#include <quorvane/image/texture.h>
#include <quorvane/paint/texture_preview.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace quorvane::maya {

namespace {

void warn(const std::string& text) { MGlobal::displayWarning(MString(("Quorvane brush: " + text).c_str())); }

MTime nodeTime(const MObject& node) {
    MFnDependencyNode fn(node);
    if (!fn.hasAttribute("time")) return MTime();
    return fn.findPlug("time", true).asMTime();
}

// What the GPU can preview while it runs: a guide brush that keeps its
// guides, on no shot sculpt and no Sculpt node.
bool previewableOnGpu(const BrushToolSettings& settings, bool shotSculpt, const std::string& sculptNode) {
    if (settings.kind != BrushToolKind::Brush || settings.brush.mode == BrushMode::Erase) return false;
    const bool paints = settings.brush.mode == BrushMode::Smooth || settings.brush.mode == BrushMode::Attribute;
    if (paints && settings.paint_kind != "guides") return false;
    return !shotSculpt && sculptNode.empty();
}

}  // namespace

bool ContextStrokeHost::hasGroom() { return context_.findGroom(); }

bool ContextStrokeHost::canStroke() {
    if (!hasGroom()) {
        warn("select a groom (quorvaneShape) to brush");
        return false;
    }
    const MDagPath& path = context_.groomPath();
    const MObject node = path.node();
    if (isLockedGroom(node)) {
        warn(std::string(path.partialPathName().asChar()) + " is locked (unlock it in the Groom Manager)");
        return false;
    }
    if (refusesReferenceEdits(node)) {
        const std::string full = path.fullPathName().asChar();
        if (context_.lastReferenceWarning() != full) {
            context_.lastReferenceWarning() = full;
            warn(referencedGroomMessage(path));
        }
        return false;
    }
    context_.restartRefreshThrottle();
    GroomShape& shape = *context_.groomShape();
    if (!previewableOnGpu(context_.settings(), shotSculpt(), sculptTarget()) || !shape.armStrokePreview())
        shape.ensureEvaluated();
    return true;
}

std::shared_ptr<const ScalpMesh> ContextStrokeHost::scalp() {
    scalp_ = context_.groomShape() ? context_.groomShape()->frameScalp() : nullptr;
    return scalp_;
}

std::shared_ptr<const ScalpMesh> ContextStrokeHost::cageScalp() { return context_.groomShape()->frameCageScalp(); }
std::shared_ptr<const GuideHierarchy> ContextStrokeHost::rootedGuides() { return context_.groomShape()->rootGuides(); }
std::shared_ptr<const GuideHierarchy> ContextStrokeHost::hierarchy() { return context_.groomShape()->frameGuides(); }
const void* ContextStrokeHost::changeStamp() { return context_.groomShape()->frameChanges().get(); }

std::shared_ptr<const GuideHierarchy> ContextStrokeHost::posedGuides() {
    context_.groomShape()->ensureEvaluated();
    return context_.groomShape()->posedGuides();
}

std::string ContextStrokeHost::sessionData(StrokeEdit::Kind kind) {
    return plugText(context_.groomPath().node(), strokeEditKindName(kind));
}

std::string ContextStrokeHost::sculptTarget() { return plugText(context_.groomPath().node(), "sculptNode"); }

SculptInput ContextStrokeHost::sculptInput(const std::string& node) { return context_.groomShape()->sculptInput(node); }

void ContextStrokeHost::setSculptTarget(const std::string& node, std::shared_ptr<const SculptEdits> edits,
                                        std::shared_ptr<const GuideHierarchy> guides) {
    context_.groomShape()->setPreviewSculpt(node, std::move(edits), std::move(guides));
}

const ScalpMaps& ContextStrokeHost::scalpMaps() { return context_.groomShape()->scalpMapsOf(); }
std::vector<uint64_t> ContextStrokeHost::selection() { return readGuideSelection(context_.groomPath().node()); }
float ContextStrokeHost::softRadius() { return readSoftSelectRadius(context_.groomPath().node()); }
std::set<std::string> ContextStrokeHost::hiddenGroups() { return readHiddenGuideGroups(context_.groomPath().node()); }
int32_t ContextStrokeHost::guideSmoothing() { return plugInt(context_.groomPath().node(), "guideSmoothing"); }
bool ContextStrokeHost::shotSculpt() { return plugBool(context_.groomPath().node(), "shotSculpt"); }
double ContextStrokeHost::shotSeconds() { return mayaTimeToSeconds(nodeTime(context_.groomPath().node())); }

// The shot layer's frame: the nearest whole frame, held to the frames an
// int32 names (a time past them is on its end frame; no number is frame 0).
int32_t ContextStrokeHost::shotFrame() {
    const double frame = std::round(nodeTime(context_.groomPath().node()).as(MTime::uiUnit()));
    if (std::isnan(frame)) return 0;
    return static_cast<int32_t>(std::clamp(frame, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

float ContextStrokeHost::correctiveWeight(int32_t slot) {
    return readCorrectiveWeight(context_.groomPath().node(), slot);
}

std::shared_ptr<TexturePaint> ContextStrokeHost::texturePaint(const std::string& map, int32_t channels,
                                                              int32_t resolution) {
    refreshSceneFolders();
    const std::string path = textureMapFile(context_.groomPath(), *context_.groomShape(), map);
    if (path.empty()) throw std::runtime_error("this groom has no texture map named " + map);
    std::shared_ptr<PaintHolder>& holder = context_.paintHolder();
    const std::shared_ptr<const ScalpMesh> surface = scalp_ ? scalp_ : scalp();
    if (!surface) throw std::runtime_error("the groom has no scalp mesh");
    if (holder && holder->valid && holder->paint() && holder->entry.matches(path, *surface, channels))
        return holder->paint();
    try {
        requirePngPath(path);
        requirePaintFile(path);
        auto loaded = std::make_shared<PaintHolder>();
        loaded->entry = openPaintCacheEntry(*surface, path, channels, resolution);
        loaded->stamp = imageFileStamp(path);
        loaded->epoch = mapFileWriteCount();
        holder = loaded;
    } catch (...) {
        holder.reset();
        throw;
    }
    return holder->paint();
}

void ContextStrokeHost::releaseTexturePaint() { context_.paintHolder().reset(); }
std::string ContextStrokeHost::scalpMapChannel() { return plugText(context_.groomPath().node(), "scalpMapChannel"); }

void ContextStrokeHost::setPreviewHierarchy(std::shared_ptr<const GuideHierarchy> guides, bool final) {
    context_.groomShape()->setPreviewHierarchy(std::move(guides), final);
}

void ContextStrokeHost::setPreviewParts(std::shared_ptr<const PartSet> parts, std::shared_ptr<const FlowSet> flow) {
    context_.groomShape()->setPreviewOverlays(std::move(parts), std::move(flow));
}

void ContextStrokeHost::setPreviewVertexMap(const std::string& map, std::shared_ptr<const std::vector<float>> values,
                                            int32_t channels) {
    context_.groomShape()->setPreviewVertexMap(map, std::move(values), channels);
}

void ContextStrokeHost::setPreviewTexture(const std::string& map, std::shared_ptr<const TexturePreview> preview) {
    context_.groomShape()->setPreviewTextureMap(map, previewTexture(preview.get()), preview);
}

bool ContextStrokeHost::setLiveStroke(bool live) {
    context_.groomShape()->setLiveStroke(live);
    return false;
}

void ContextStrokeHost::commitPaintedTiles(BrushStrokeCmd& command, StrokeEdit& edit) {
    std::shared_ptr<PaintHolder> holder = context_.paintHolder();
    if (!holder || !holder->paint()) throw std::runtime_error("the texture map's paint is gone");
    auto undo = std::make_unique<TexturePaintUndo>(holder, std::move(edit.textureTiles));
    bool counted = false;
    std::string scalpMapsText, file;
    try {
        file =
            ownPaintFile(context_.groomPath(), *context_.groomShape(), edit.textureMap, holder->path(), scalpMapsText);
        if (file != holder->path()) {
            // The map moved to the groom's own copy: the paint goes with it,
            // and owners of the old holder keep the image unpainted.
            auto moved = std::make_shared<PaintHolder>();
            moved->entry = holder->entry;
            moved->entry.path = file;
            if (holder.use_count() > 3) {
                auto unpainted = std::make_shared<TexturePaint>(*holder->paint());
                unpainted->applyEdit(undo->tiles, false);
                holder->entry.paint = unpainted;
            }
            holder = moved;
            undo->holder = moved;
            context_.paintHolder() = moved;
        }
        const std::shared_ptr<PaintHolder> other = findLivePaint(file);
        if (other && other != holder) {
            undo->other = other;
            undo->otherGeneration = other->generation;
        } else if (!other) {
            undo->bytesBefore = std::make_shared<const FileBytes>(readPaintFileBytes(file));
        }
        undo->generationBefore = holder->generation;
        ++holder->generation;
        counted = true;
        undo->generationAfter = holder->generation;
        savePaint(holder, true);
    } catch (...) {
        holder->paint()->applyEdit(undo->tiles, false);
        if (counted) --holder->generation;
        context_.paintHolder().reset();
        throw;
    }
    command.recordPaintUndo(file, std::move(undo));
    if (!scalpMapsText.empty()) command.recordPlugText("scalpMaps", scalpMapsText);
    command.recordBrushTick();
}

void ContextStrokeHost::applyEdit(StrokeEdit edit) {
    std::unique_ptr<BrushStrokeCmd> command(static_cast<BrushStrokeCmd*>(context_.newToolCommand()));
    if (!command) throw std::runtime_error("the brush stroke command is not registered");
    command->groom = context_.groomPath();
    command->interactive = true;
    command->mode = edit.label;
    if (!edit.textureTiles.tiles.empty()) commitPaintedTiles(*command, edit);
    command->recordTexts(edit);
    // A change the node refused (a locked plug) has been taken back with the
    // painted file: the stroke is none, and the tool warns naming the plug
    // instead of queueing an undo of nothing.
    const MStatus applied = command->apply();
    if (!applied) {
        const MString reason = applied.errorString();
        throw std::runtime_error(reason.length() > 0 ? reason.asChar() : "the groom did not take the stroke");
    }
    // Maya's undo queue owns the command once it is finalized.
    command.release()->finalize();
}

void ContextStrokeHost::addNote(const std::string& text) { MGlobal::displayWarning(MString(text.c_str())); }

}  // namespace quorvane::maya
