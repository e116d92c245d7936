#include "brush_stroke_cmd.h"

#include "brush_settings_flags.h"
#include "count_result.h"
#include "command_frame.h"
#include "groom_lookup.h"
#include "groom_node_plugs.h"
#include "groom_shape.h"
#include "scripted_stroke_host.h"

#include <maya/MArgDatabase.h>
#include <maya/MArgList.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MSelectionList.h>

#include <quorvane/tools/guide_placing.h>
#include <quorvane/tools/scripted_stroke.h>

#include <atomic>
#include <cmath>
#include <stdexcept>

namespace quorvane::maya {

namespace {

std::atomic<int64_t>& heldBytesCounter() {
    static std::atomic<int64_t> bytes{0};
    return bytes;
}

MStatus refuse(const std::string& message) { return reportCommandError(BrushStrokeCmd::kName, message.c_str()); }

GroomShape* groomShapeOf(const MDagPath& path) {
    return dynamic_cast<GroomShape*>(MFnDependencyNode(path.node()).userNode());
}

}  // namespace

int64_t brushStrokeHeldBytes() { return heldBytesCounter().load(); }

BrushStrokeCmd::BrushStrokeCmd() = default;

BrushStrokeCmd::~BrushStrokeCmd() { heldBytesCounter() -= held; }

MSyntax BrushStrokeCmd::newSyntax() {
    MSyntax syntax;
    addBrushSettingsFlags(syntax);
    syntax.addFlag("-p", "-point", MSyntax::kDouble, MSyntax::kDouble, MSyntax::kDouble);
    syntax.makeFlagMultiUse("-point");
    syntax.addFlag("-i", "-interactive", MSyntax::kBoolean);
    declareGroomTarget(syntax);
    return syntax;
}

void BrushStrokeCmd::hold(int64_t bytes) {
    held += bytes;
    heldBytesCounter() += bytes;
}

MStatus BrushStrokeCmd::doIt(const MArgList& args) {
    return runGuarded("BrushStrokeCmd::doIt", [&] { return scriptedStroke(args); });
}

MStatus BrushStrokeCmd::scriptedStroke(const MArgList& argList) {
    MStatus status;
    const MArgDatabase args(syntax(), argList, &status);
    if (!status) return status;
    if (args.isFlagSet("-interactive"))
        return refuse("interactive strokes are recorded for undo and cannot be replayed");
    MSelectionList list;
    args.getObjects(list);
    if (!groomPathFromList(list, groom)) return refuse("select or name a quorvaneShape");
    const MObject node = groom.node();
    if (isLockedGroom(node)) return refuse(std::string(groom.partialPathName().asChar()) + " is locked");
    if (refusesReferenceEdits(node)) return refuse(referencedGroomMessage(groom));

    settings.parseBrushKind("comb");
    status = applyBrushSettingsFlags(args, settings, kName);
    if (!status) return status;
    if (args.isFlagSet("-radius")) {
        double radius = 0.0;
        args.getFlagArgument("-radius", 0, radius);
        if (!std::isfinite(radius) || !std::isfinite(static_cast<float>(radius)))
            return refuse("-radius is a finite number");
        settings.brush.radius = static_cast<float>(radius);
    }
    mode = settings.brushModeName();
    for (unsigned int use = 0; use < args.numberOfFlagUses("-point"); ++use) {
        MArgList point;
        args.getFlagArgumentList("-point", use, point);
        points.emplace_back(static_cast<float>(point.asDouble(0)), static_cast<float>(point.asDouble(1)),
                            static_cast<float>(point.asDouble(2)));
    }
    if (points.empty()) return refuse("give at least one -point");
    GroomShape* shape = groomShapeOf(groom);
    if (settings.paintsMap() && !shape) return refuse("the groom node is not loaded");

    std::size_t changed = 0;
    try {
        ScriptedStrokeHost host(*this, shape);
        changed = quorvane::scriptedStroke(host, settings, points);
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    if (settings.paintsMap()) setCountResult(changed);
    return redoIt();
}

MStatus BrushStrokeCmd::redoIt() {
    return runGuarded("BrushStrokeCmd::redoIt", [&] {
        const MStatus status = apply();
        if (!status) MGlobal::displayError(MString(kName) + ": " + status.errorString());
        return status;
    });
}

MStatus BrushStrokeCmd::apply() {
    return runGuarded("BrushStrokeCmd::redoIt", [&] {
        if (!filePath.empty() && !fileHoldsAfter) {
            if (paintUndo) {
                paintUndo->redo();
            } else {
                writePaintFile(filePath, fileAfter ? *fileAfter : FileBytes());
                forgetPaintFile(filePath);
            }
            fileHoldsAfter = true;
        }
        const MStatus status = changes.doIt();
        // The painted file goes back with a failed edit of the node.
        if (!status) undoIt();
        return status;
    });
}

MStatus BrushStrokeCmd::undoIt() {
    return runGuarded("BrushStrokeCmd::undoIt", [&] {
        if (!filePath.empty() && fileHoldsAfter) {
            if (paintUndo) {
                paintUndo->undo();
            } else {
                writePaintFile(filePath, fileBefore ? *fileBefore : FileBytes());
                forgetPaintFile(filePath);
            }
            fileHoldsAfter = false;
        }
        return undoChanges(changes, kName);
    });
}

MStatus BrushStrokeCmd::finalize() {
    MArgList journal;
    journal.addArg(MString(kName));
    journal.addArg(MString("-mode"));
    journal.addArg(MString(mode.c_str()));
    if (interactive) {
        journal.addArg(MString("-interactive"));
        journal.addArg(true);
    } else {
        journal.addArg(MString("-radius"));
        journal.addArg(static_cast<double>(settings.brush.radius));
        journal.addArg(MString("-strength"));
        journal.addArg(static_cast<double>(settings.brush.strength));
        const std::string targets = settings.targetsText();
        if (targets != "guides") {
            journal.addArg(MString("-targets"));
            journal.addArg(MString(targets.c_str()));
        }
        if (settings.kind == BrushToolKind::Brush && settings.brush.mode == BrushMode::ShapeTube) {
            journal.addArg(MString("-tubeChannel"));
            journal.addArg(MString(tubeChannelName(settings.brush.tube_channel).c_str()));
        }
        if (mode == "place" || mode == "draw") {
            journal.addArg(MString("-placeTube"));
            journal.addArg(MString(placementTubeText(settings.place).c_str()));
        }
        for (const Vec3f& p : points) {
            journal.addArg(MString("-point"));
            journal.addArg(static_cast<double>(p.x));
            journal.addArg(static_cast<double>(p.y));
            journal.addArg(static_cast<double>(p.z));
        }
    }
    journal.addArg(groom.partialPathName());
    return doFinalize(journal);
}

void BrushStrokeCmd::recordPlugText(const char* plug, const std::string& text) {
    MFnDependencyNode fn(groom.node());
    if (!fn.hasAttribute(plug)) throw std::runtime_error(std::string("the groom node has no plug ") + plug);
    const MPlug target = fn.findPlug(plug, true);
    const MStatus queued = changes.setString(target, MString(text.c_str()));
    if (!queued) throw std::runtime_error(queued.errorString().asChar());
}

void BrushStrokeCmd::recordTexts(const StrokeEdit& edit) {
    for (int32_t kind = 0; kind < StrokeEdit::kKindCount; ++kind)
        if (edit.texts[kind].hasAfter) recordPlugText(strokeEditKindName(kind), edit.texts[kind].after);
}

void BrushStrokeCmd::recordBrushTick() {
    MFnDependencyNode fn(groom.node());
    const MPlug tick = fn.findPlug("brushTick", true);
    const MStatus queued = changes.setInt(tick, tick.asInt() + 1);
    if (!queued) throw std::runtime_error(queued.errorString().asChar());
}

void BrushStrokeCmd::recordPaintUndo(const std::string& file, std::unique_ptr<TexturePaintUndo> undo) {
    filePath = file;
    hold(undo->heldBytes());
    paintUndo = std::move(undo);
    fileHoldsAfter = true;  // the commit wrote it already
}

void BrushStrokeCmd::recordFileChange(const std::string& file, FileBytes before, FileBytes after) {
    filePath = file;
    hold(static_cast<int64_t>(before.size() + after.size()));
    fileBefore = std::make_shared<const FileBytes>(std::move(before));
    fileAfter = std::make_shared<const FileBytes>(std::move(after));
    fileHoldsAfter = true;
}

}  // namespace quorvane::maya
