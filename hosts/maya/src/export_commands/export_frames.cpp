#include "export_frames.h"

#include "command_frame.h"
#include "export_progress.h"
#include "groom_lookup.h"
#include "groom_shape.h"
#include "node_evaluator.h"
#include "common/node_names.h"
#include "node_plugs.h"
#include "node_settings.h"
#include "scalp_reading.h"
#include "scene_folders.h"
#include "unread_inputs.h"

#include <maya/MAnimControl.h>
#include <maya/MDGContextGuard.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>

#include <quorvane/graph/frame_time.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::maya {

namespace {

double currentFrame() { return MAnimControl::currentTime().as(MTime::uiUnit()); }

float plugFloat(const MFnDependencyNode& node, const char* name) {
    const MPlug plug = nodePlug(node, name);
    return plug.isNull() ? 1.0f : plug.asFloat();
}

// The shape's last view when it answers this density at the current time
// with nothing changed since, with what that view went without; null
// otherwise.
std::shared_ptr<const StrandSet> shownStrands(const MDagPath& shapePath, float density,
                                              std::shared_ptr<const ScalpMesh>& scalp,
                                              std::vector<std::string>& unread) {
    auto* shape = dynamic_cast<GroomShape*>(MFnDagNode(shapePath).userNode());
    if (!shape) return nullptr;
    shape->ensureEvaluated();
    // Refused for a loop, the shape shows nothing: its session's last view is
    // of before the loop, and the evaluation below says the refusal.
    if (!shape->live().inputLoop.empty()) return nullptr;
    GroomSession& session = shape->session();
    std::shared_ptr<const StrandSet> strands =
        session.lastViewStrands(density, mayaTimeToSeconds(MAnimControl::currentTime()));
    if (strands) {
        scalp = session.scalp();
        unread = unreadInputsOf(shape->live().guideInputs, shape->live().simulationInputs);
    }
    return strands;
}

// A groom without a scalp still exports (its frames hold no strands from
// the scalp), but says so once, in the words the groom file export refuses
// it with, and why when inMesh is connected.
class ScalpAbsenceNote {
public:
    ScalpAbsenceNote(const MString& command, const MDagPath& shape) : command_(command), shape_(shape) {}
    void check(const std::shared_ptr<const ScalpMesh>& scalp) {
        if (said_ || (scalp && !scalp->triangles.empty())) return;
        said_ = true;
        std::string text = std::string(command_.asChar()) + ": " + noScalpText(shape_);
        const std::string source = scalpSourceOf(shape_.node());
        if (!source.empty()) text += " (" + scalpAbsence(source, scalp.get()) + ")";
        MGlobal::displayWarning(text.c_str());
    }

private:
    MString command_;
    MDagPath shape_;
    bool said_ = false;
};

}  // namespace

void addExportFrameFlags(MSyntax& syntax) {
    syntax.addFlag("-f", "-file", MSyntax::kString);
    syntax.addFlag("-sf", "-startFrame", MSyntax::kDouble);
    syntax.addFlag("-ef", "-endFrame", MSyntax::kDouble);
    syntax.addFlag("-s", "-step", MSyntax::kDouble);
    syntax.addFlag("-d", "-density", MSyntax::kDouble);
    syntax.addFlag("-ro", "-renderOverrides", MSyntax::kBoolean);
    declareGroomTarget(syntax);
}

MStatus parseFrameRange(const MString& command, const MArgDatabase& args, ExportFrameRange& range) {
    range.startFrame = range.endFrame = currentFrame();
    // Each number is refused by its own flag before the range checks, which
    // would otherwise name another flag or leave it to the writers.
    const std::pair<const char*, double*> numbers[] = {{"-startFrame", &range.startFrame},
                                                       {"-endFrame", &range.endFrame},
                                                       {"-step", &range.step},
                                                       {"-density", &range.density}};
    for (const auto& [flag, value] : numbers) {
        const std::optional<double> given = finiteFlagDouble(args, flag, *value);
        if (!given) return reportCommandError(command, notFiniteText(flag).c_str());
        *value = *given;
    }
    if (args.isFlagSet("-renderOverrides")) args.getFlagArgument("-renderOverrides", 0, range.renderOverrides);
    // Written so that NaN fails each check too.
    if (!(range.step > 0.0)) return reportCommandError(command, "-step must be positive");
    if (!(range.startFrame <= range.endFrame)) return reportCommandError(command, "-endFrame is before -startFrame");
    if (!(range.density >= 0.0 && range.density <= 1.0))
        return reportCommandError(command, "-density must be between 0 and 1");
    return MStatus::kSuccess;
}

MDGContext contextAtFrame(double frame, MTime::Unit unit) {
    const MTime time(frame, unit);
    if (time == MAnimControl::currentTime()) return MDGContext::fsNormal;
    return MDGContext(time);
}

double exportFramesPerSecond() { return exactFramesPerSecond(sceneFramesPerSecond()); }

double rangeStartSeconds(const ExportFrameRange& range) {
    return frameToSeconds(range.startFrame, exportFramesPerSecond());
}

double rangeSecondsPerFrame(const ExportFrameRange& range) {
    return frameToSeconds(range.step, exportFramesPerSecond());
}

ExportRenderSettings readExportRenderSettings(const MObject& node, bool renderOverrides) {
    ExportRenderSettings render;
    if (!renderOverrides) return render;
    const MFnDependencyNode fn(node);
    render.density = plugFloat(fn, "renderDensity");
    render.widthScale = plugFloat(fn, "renderWidthScale");
    render.lengthScale = plugFloat(fn, "renderLengthScale");
    return render;
}

MStatus exportFrames(const MString& command, const MDagPath& shapePath, const ExportFrameRange& range,
                     const ExportFrameCallback& callback, uint64_t& totalStrands, bool allowCurrentFrame) {
    const unsigned frames = frameCount(range);
    totalStrands = 0;
    const MObject node = shapePath.node();
    const ExportRenderSettings render = readExportRenderSettings(node, range.renderOverrides);
    const float density = static_cast<float>(effectiveDensity(render, range.density));
    NodeEvaluator evaluator(node, frames > 1 ? 1 : 0);

    UnreadInputs unread(command);
    ScalpAbsenceNote noScalp(command, shapePath);
    if (allowCurrentFrame && frames == 1 && MTime(range.startFrame, MTime::uiUnit()) == MAnimControl::currentTime()) {
        std::shared_ptr<const ScalpMesh> scalp;
        std::vector<std::string> wentWithout;
        std::shared_ptr<const StrandSet> shown = shownStrands(shapePath, density, scalp, wentWithout);
        if (shown) {
            // The frame on screen is exported as the view made it: what that
            // view went without, the export went without too.
            unread.sayNew(wentWithout);
            noScalp.check(scalp);
            shown = applyRenderScales(std::move(shown), render);
            callback(range.startFrame, *shown, scalp, evaluator);
            totalStrands = shown->strandCount();
            return MStatus::kSuccess;
        }
    }

    ExportProgress progress(command, frames);
    if (frames > 1) progress.begin();
    const StrandSet none;
    // The sub-frame samples of one whole frame (a step below 1) are of one
    // version of every file the node reads: the frame's files are held from
    // its first sample, its caches at the version that sample read.
    VersionHold versions;
    double heldFrame = std::numeric_limits<double>::quiet_NaN();
    for (unsigned i = 0; i < frames; ++i) {
        if (progress.open()) {
            progress.showFrame(i);
            if (progress.escPressed()) return progress.cancelled(i);
        }
        const double frame = range.startFrame + i * range.step;
        const bool firstOfFrame = !(wholeFrameOf(frame) == heldFrame);
        if (firstOfFrame) {
            versions.release();
            versions = evaluator.holdFrameFiles();
            heldFrame = wholeFrameOf(frame);
        }
        std::shared_ptr<const StrandSet> strands;
        std::shared_ptr<const ScalpMesh> scalp;
        std::string error;
        {
            MDGContextGuard guard(contextAtFrame(frame, MTime::uiUnit()));
            strands = evaluator.strandsAt(density, &error, &scalp, false);
            unread.sayNew(evaluator);
            if (firstOfFrame) versions.add(evaluator.holdVersions());
            if (strands) strands = applyRenderScales(std::move(strands), render);
            if (!error.empty()) {
                MString message("frame ");
                message += frame;
                return reportCommandError(command, message + ": " + error.c_str());
            }
            noScalp.check(scalp);
            callback(frame, strands ? *strands : none, scalp, evaluator);
        }
        totalStrands += strands ? strands->strandCount() : 0;
    }
    return MStatus::kSuccess;
}

std::string frameWriteText(double frame, const MString& file) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "write frame " << frame << " to '" << file.asChar() << "'";
    return text.str();
}

std::string fileWriteText(const MString& file) { return std::string("write '") + file.asChar() + "'"; }

std::string exportObjectName(const MDagPath& shapePath) {
    MDagPath transform(shapePath);
    if (transform.hasFn(MFn::kShape)) transform.pop();
    return exportObjectName(std::string(MFnDependencyNode(transform.node()).name().asChar()));
}

void reportExport(const MString& command, unsigned frames, uint64_t totalStrands, const MString& file) {
    MGlobal::displayInfo(exportReportText(command.asChar(), frames, totalStrands, file.asChar()).c_str());
}

}  // namespace quorvane::maya
