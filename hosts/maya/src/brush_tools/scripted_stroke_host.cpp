/*
 * Answers a running command's brush stroke with the groom node's plug values or the loaded shape's
 * session data, and turns the finished edit into records on that command. The scalp is read once
 * and kept for the life of the host, while guides are built anew from the plug on each call. A
 * texture stroke calls texturePaint before applyEdit, which encodes the paint and uses the path
 * kept there. Calls that cannot do without the shape go through loadedShape, which throws when the
 * node is not loaded.
 */
#include "scripted_stroke_host.h"

#include "brush_stroke_cmd.h"
#include "groom_node_plugs.h"
#include "groom_shape.h"
#include "guide_reading.h"
#include "node_settings.h"
#include "paint_records.h"
#include "scalp_reading.h"
#include "scene_folders.h"

#include <maya/MGlobal.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/paint/paint_png.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/session/sculpt.h>

#include <stdexcept>

namespace quorvane::maya {

ScriptedStrokeHost::ScriptedStrokeHost(BrushStrokeCmd& command, GroomShape* shape) : command_(command), shape_(shape) {}

GroomShape& ScriptedStrokeHost::loadedShape() {
    if (!shape_) throw std::runtime_error("the groom node is not loaded");
    return *shape_;
}

std::shared_ptr<const ScalpMesh> ScriptedStrokeHost::scalp() {
    // The flag marks the read as done, not the pointer, so a groom whose scalp came back null is
    // not read again on each call.
    if (!scalpRead_) {
        scalpRead_ = true;
        const std::shared_ptr<const ScalpMesh> combined = readCombinedScalp(command_.groom.node());
        scalp_ = combined;
        cage_ = combined;
        // With no loaded shape, or no refined mesh from the session, scalp_ and cage_ both stay on
        // the combined mesh.
        if (shape_ && combined) {
            if (std::shared_ptr<const ScalpMesh> refined = shape_->session().refinedScalpOf(combined)) {
                scalp_ = refined;
                // A refined mesh without a cage of its own falls back to the combined one, so
                // cage_ is set whenever scalp_ is.
                cage_ = refined->cage ? refined->cage : combined;
            }
        }
    }
    return scalp_;
}

std::shared_ptr<const ScalpMesh> ScriptedStrokeHost::cageScalp() {
    // Called for its side effect: the first read fills cage_ together with scalp_.
    scalp();
    return cage_;
}

std::shared_ptr<GuideHierarchy> ScriptedStrokeHost::editableGuides() {
    const MObject node = command_.groom.node();
    const std::string text = plugText(node, "guideData");
    const float scale = readGroomScale(node);
    // Empty text is answered with an empty hierarchy that still carries the groom's scale, so
    // callers get an object to add to rather than null.
    if (text.empty()) {
        auto empty = std::make_shared<GuideHierarchy>();
        empty->setGroomScale(scale);
        return empty;
    }
    std::string note;
    std::shared_ptr<GuideHierarchy> hierarchy = buildHierarchy(text, scalp(), &note, scale);
    // The note filled by buildHierarchy becomes the exception's text, which is how the reason gets
    // out of this call.
    if (!hierarchy) throw std::runtime_error(note);
    return hierarchy;
}

std::string ScriptedStrokeHost::sessionData(StrokeEdit::Kind kind) {
    // The name of the edit kind doubles as the name of the plug that is read.
    return plugText(command_.groom.node(), strokeEditKindName(kind));
}

std::string ScriptedStrokeHost::sculptTarget() { return plugText(command_.groom.node(), "sculptNode"); }

SculptInput ScriptedStrokeHost::sculptInput(const std::string& node) {
    GroomShape& shape = loadedShape();
    plugInt(command_.groom.node(), "outStrandCount");  // evaluates the node first
    return shape.sculptInput(node);
}

const ScalpMaps& ScriptedStrokeHost::scalpMaps() { return loadedShape().scalpMapsOf(); }

std::vector<uint64_t> ScriptedStrokeHost::selection() { return readGuideSelection(command_.groom.node()); }
float ScriptedStrokeHost::softRadius() { return readSoftSelectRadius(command_.groom.node()); }
std::set<std::string> ScriptedStrokeHost::hiddenGroups() { return readHiddenGuideGroups(command_.groom.node()); }

std::shared_ptr<TexturePaint> ScriptedStrokeHost::texturePaint(const std::string& map, int32_t channels,
                                                               int32_t resolution) {
    refreshSceneFolders();
    const std::string path = textureMapFile(command_.groom, loadedShape(), map);
    if (path.empty()) throw std::runtime_error("the groom has no texture map named " + map);
    requirePngPath(path);
    requirePaintFile(path);
    const std::shared_ptr<const ScalpMesh> surface = scalp();
    if (!surface) throw std::runtime_error("the groom has no scalp mesh");
    paintPath_ = path;
    // The host keeps a share of the paint it hands out, so what the stroke paints on it is what
    // applyEdit later writes.
    paint_ = openTexturePaint(*surface, path, channels, resolution);
    return paint_;
}

void ScriptedStrokeHost::applyEdit(StrokeEdit edit) {
    if (!edit.textureTiles.tiles.empty() && paint_) {
        std::string scalpMapsText;
        const std::string file =
            ownPaintFile(command_.groom, loadedShape(), edit.textureMap, paintPath_, scalpMapsText);
        // The old bytes have to be read before writePaintFile replaces them; read later, the
        // recorded before and after would be the same.
        FileBytes before = readPaintFileBytes(file);
        FileBytes after = paintFileBytes(*paint_);
        writePaintFile(file, after);
        forgetPaintFile(file);
        cachePaintedImage(file, *paint_);
        command_.recordFileChange(file, std::move(before), std::move(after));
        // The text stays empty unless ownPaintFile fills it, and only then is the plug change
        // recorded with the stroke.
        if (!scalpMapsText.empty()) command_.recordPlugText("scalpMaps", scalpMapsText);
        command_.recordBrushTick();
    }
    command_.recordTexts(edit);
}

void ScriptedStrokeHost::addNote(const std::string& text) { MGlobal::displayWarning(MString(text.c_str())); }

}  // namespace quorvane::maya
