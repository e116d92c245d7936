/*
 * Runs one quorvaneGpuPreview call from parsed flags to result. doIt answers the global switches
 * first, then finds the shape and either reports on it, ends its drag or takes one more drag
 * value. A drag step adds the value to a copy of the shape's stored values, asks the shape's
 * GpuShapePreview whether it can plan them, and stores the copy only on a yes. Nothing is kept in
 * the command object: values and their generation live in the drag registry between calls, and the
 * generation rises whenever the stored values are replaced or dropped.
 */
#include "gpu_preview_cmd.h"

#include "command_frame.h"
#include "gpu_device.h"
#include "gpu_kernels_wait.h"
#include "gpu_look_preview.h"
#include "groom_shape.h"
#include "groom_subscene_override.h"
#include "line_frames_check.h"
#include "line_frames_holder.h"

#include <maya/M3dView.h>
#include <maya/MArgDatabase.h>
#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>
#include <maya/MGlobal.h>
#include <maya/MRenderer.h>
#include <maya/MSelectionList.h>
#include <maya/MStringArray.h>

#include <quorvane/look/gpu_node_types.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/nodes/graph_edit.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/look/look_plan_state.h>
#include <quorvane/graph/param_json.h>

#include <cmath>
#include <exception>
#include <string>
#include <variant>

namespace quorvane::maya {

namespace {

// Prefix of the errors and warnings reported here. The tests compare whole messages, so a change
// of wording has to be made there too.
const char* const name = "quorvaneGpuPreview";
const char* const dragUsage = "-node, -param and -value (or -ramp, -vector), or -end, -stats, -check, -sync";

// Gives 0 for an unknown name, and the callers read 0 as "no such node".
uint32_t nodeNamed(const GraphDocument& graph, const std::string& node) {
    const auto found = graph.names.find(node);
    return found == graph.names.end() ? 0 : found->second;
}

// Marks the geometry dirty before asking for the redraw: the refresh alone would not tell the
// viewport that this shape's geometry has to be updated.
void refreshShape(GroomShape& shape) {
    MHWRender::MRenderer::setGeometryDrawDirty(shape.thisMObject(), true);
    M3dView::scheduleRefreshAllViews();
}

// The named groom shape (or the shape under a named transform); null after
// reporting why.
GroomShape* shapeOf(const MArgDatabase& args, MStatus& status) {
    MStringArray objects;
    MSelectionList list;
    MDagPath path;
    // The order matters: objects[0] is read only once the list is known not to be empty, and the
    // path only once the name was found. A missing name and an unknown one give the same message.
    if (!args.getObjects(objects) || objects.length() == 0 || !list.add(objects[0]) || !list.getDagPath(0, path)) {
        status = reportCommandError(name, "name a quorvaneShape");
        return nullptr;
    }
    // Turns a transform's path into its shape's path. A node that is no plug-in node has no user
    // node, so the cast below gives null and a mesh ends in the same error as a foreign plug-in
    // shape.
    path.extendToShape();
    MFnDagNode node(path);
    auto* shape = dynamic_cast<GroomShape*>(node.userNode());
    if (!shape) status = reportCommandError(name, objects[0] + " is not a quorvaneShape");
    return shape;
}

// The drag test: the GPU runs the resolved parameter of that node's type,
// and the preview can plan the candidate values.
bool gpuTakesDrag(GroomShape& shape, GpuShapePreview& preview, const DraggedParams& candidate, bool valid,
                  const std::pair<std::string, std::string>& resolved) {
    // Without an evaluation graph there is no operator whose type could be looked up, so the drag
    // is refused before the preview is asked.
    const GraphDocument* graph = shape.session().evaluationGraph();
    if (!graph || !valid) return false;
    const uint32_t node = nodeNamed(*graph, resolved.first);
    if (node == 0) return false;
    const std::string& type = graph->graph.operatorOf(node).typeName();
    const GpuNodeType* row = gpuNodeType(type);
    // The parameter may stand in any of the three tables. The kind of the value is not compared
    // with the table that matched: a vector sent to a number parameter passes this test and is
    // left to tryDrag.
    if (!row || (!row->numberParams.count(resolved.second) && !row->rampParams.count(resolved.second) &&
                 !row->vectorParams.count(resolved.second)))
        return false;
    std::string why;
    // The reason is dropped here because tryDrag also keeps it in the preview's whyLines.
    return preview.tryDrag(shape, candidate, why);
}

// Takes one value of a drag. A value the GPU cannot preview is no command error: the result is
// false and all values stored for the shape are dropped, not just the refused one.
MStatus dragStep(GpuPreviewCmd& command, const MArgDatabase& args, GroomShape& shape) {
    MString nodeName, paramName;
    DraggedValue value = 0.0;
    bool valid = true;
    const char* refused = nullptr;  // the flag whose value is not finite
    bool read =
        static_cast<bool>(args.getFlagArgument("-node", 0, nodeName) && args.getFlagArgument("-param", 0, paramName));
    // The order of the branches sets the precedence: -ramp beats -vector, which beats -value. The
    // flags that lose are not even read.
    if (read && args.isFlagSet("-ramp")) {
        MString text;
        read = static_cast<bool>(args.getFlagArgument("-ramp", 0, text));
        if (read) {
            try {
                // A text that does not parse must not fail the command; it follows the path of a
                // refused value and answers false.
                value = parseRamp(text.asChar());
            } catch (...) {
                valid = false;
            }
        }
    } else if (read && args.isFlagSet("-vector")) {
        double xyz[3] = {0.0, 0.0, 0.0};
        for (unsigned int i = 0; i < 3 && read; ++i)
            read = static_cast<bool>(args.getFlagArgument("-vector", i, xyz[i]));
        const Vec3f v(static_cast<float>(xyz[0]), static_cast<float>(xyz[1]), static_cast<float>(xyz[2]));
        value = v;
        // Checked as narrowed: a double past a float's range is infinite here.
        if (read && !(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z))) refused = "-vector";
    } else if (read) {
        double number = 0.0;
        read = static_cast<bool>(args.getFlagArgument("-value", 0, number));
        value = number;
        // The stages read it as a float: a double past a float's range is
        // infinite there, so it is checked as narrowed too.
        if (read && !(std::isfinite(number) && std::isfinite(static_cast<float>(number)))) refused = "-value";
    }
    // Flags that cannot be read fail the command before the drag entry is touched, so a drag in
    // progress keeps its values and its generation.
    if (!read) return reportCommandError(name, dragUsage);
    // A value that is not a number would reach every point the stage
    // writes: refused like a move the GPU cannot preview.
    if (refused) {
        MGlobal::displayWarning(MString(name) + ": " + refused + " is not a finite number");
        valid = false;
    }
    // Checked before the entry is created, so a shape without a preview, or with the switch off,
    // gets no drag entry.
    GpuShapePreview* preview = previewFor(&shape);
    if (!preview || !gpuPreviewEnabled()) {
        command.setResult(false);
        return MStatus::kSuccess;
    }
    DragEntry& entry = *dragEntryFor(&shape, true);
    // Works on a copy, so that a refusal leaves nothing half stored. Parameters add up over calls:
    // after width.width = 0.01, a ramp for width.profile gives a candidate that holds both.
    DraggedParams candidate = entry.dragged;
    if (valid) candidate[nodeName.asChar()][paramName.asChar()] = value;
    GroomSession& session = shape.session();
    // The stored values are keyed by the names as typed. The resolved pair serves only to find the
    // node and parameter in the evaluation graph.
    const auto resolved = session.flattening().resolveExposedParam(nodeName.asChar(), paramName.asChar());
    bool taken = gpuTakesDrag(shape, *preview, candidate, valid, resolved);
    // Second chance for a valid value when the view refines strands and no live drag runs yet:
    // switch to a live drag, fetch the current frame, then ask again. A drag of a Subdivide node's
    // own parameter does not get it.
    if (!taken && valid && !session.liveDrag() && session.viewRefinesStrands()) {
        const GraphDocument* graph = session.evaluationGraph();
        const uint32_t node = graph ? nodeNamed(*graph, resolved.first) : 0;
        if (node != 0 && graph->graph.operatorOf(node).typeName() != "Subdivide") {
            const MStatus live = shape.setLiveDrag(true);
            if (!live) return reportCommandError(name, live.errorString());
            shape.currentFrame();
            taken = gpuTakesDrag(shape, *preview, candidate, valid, resolved);
            // Refused again: live drag is switched back off, so that a failed attempt does not
            // leave it running.
            if (!taken) {
                const MStatus ended = shape.setLiveDrag(false);
                if (!ended) return reportCommandError(name, ended.errorString());
            }
        }
    }
    // The generation rises once per change of the stored values. Two accepted values, then two
    // refused ones, give 1, 2, 3 and 3: the last finds the entry empty already.
    if (taken) {
        entry.dragged = std::move(candidate);
        ++entry.generation;
    } else if (!entry.dragged.empty()) {
        entry.dragged.clear();
        ++entry.generation;
    }
    // Also needed after a refusal, since values drawn until now may just have been dropped.
    refreshShape(shape);
    command.setResult(taken);
    return MStatus::kSuccess;
}

MStatus endDrag(GroomShape& shape) {
    // Comes before the look at the entry: a value refused during a live drag empties the entry but
    // leaves live drag on, and the early return below would then skip this.
    const MStatus ended = shape.setLiveDrag(false);
    if (!ended) return reportCommandError(name, ended.errorString());
    DragEntry* entry = dragEntryFor(&shape, false);
    if (!entry || entry->dragged.empty()) return MStatus::kSuccess;
    // Has to ask with the generation the override may have drawn, so it comes before the entry is
    // cleared and the generation raised.
    if (overrideShowsDrag(&shape, entry->generation)) shape.setDragShown(true);
    entry->dragged.clear();
    ++entry->generation;
    refreshShape(shape);
    return MStatus::kSuccess;
}

void disableEverywhere() {
    setGpuPreviewEnabled(false);
    // Entries are emptied in place and not erased, so their generations keep counting up. The
    // shape pointers serve as keys only and are not dereferenced.
    for (auto& [shape, entry] : dragRegistry()) {
        if (entry.dragged.empty()) continue;
        entry.dragged.clear();
        ++entry.generation;
    }
}

}  // namespace

GpuPreviewCmd::~GpuPreviewCmd() = default;

MSyntax GpuPreviewCmd::newSyntax() {
    MSyntax syntax;
    syntax.addFlag("-n", "-node", MSyntax::kString);
    syntax.addFlag("-p", "-param", MSyntax::kString);
    syntax.addFlag("-v", "-value", MSyntax::kDouble);
    syntax.addFlag("-r", "-ramp", MSyntax::kString);
    syntax.addFlag("-vc", "-vector", MSyntax::kDouble, MSyntax::kDouble, MSyntax::kDouble);
    syntax.addFlag("-end", "-endDrag");
    syntax.addFlag("-st", "-stats");
    syntax.addFlag("-w", "-wait");
    syntax.addFlag("-c", "-check");
    syntax.addFlag("-fr", "-from", MSyntax::kString);
    syntax.addFlag("-sy", "-sync");
    syntax.addFlag("-api", "-drawApi");
    syntax.addFlag("-en", "-enable", MSyntax::kBoolean);
    syntax.addFlag("-ie", "-isEnabled");
    syntax.addFlag("-frm", "-frames", MSyntax::kBoolean);
    syntax.addFlag("-cf", "-checkFrames");
    syntax.addFlag("-k", "-kernels");
    // The object is optional because the global switches need none. It is taken as a plain string,
    // so a name that matches nothing still reaches shapeOf and its message.
    syntax.setObjectType(MSyntax::kStringObjects, 0, 1);
    return syntax;
}

// The order of the tests is the command's contract: the first flag found decides and returns. With
// "-enable false -isEnabled" the preview is switched off and the answer is that of -enable.
MStatus GpuPreviewCmd::doIt(const MArgList& argList) {
    return runGuarded("GpuPreviewCmd::doIt", [&]() -> MStatus {
        MStatus status;
        const MArgDatabase args(syntax(), argList, &status);
        if (!status) return status;
        if (args.isFlagSet("-enable")) {
            bool on = true;
            args.getFlagArgument("-enable", 0, on);
            if (on)
                setGpuPreviewEnabled(true);
            else
                disableEverywhere();
            setResult(on);
            return MStatus::kSuccess;
        }
        if (args.isFlagSet("-isEnabled")) {
            setResult(gpuPreviewEnabled());
            return MStatus::kSuccess;
        }
        if (args.isFlagSet("-frames")) {
            bool on = true;
            args.getFlagArgument("-frames", 0, on);
            // Setting the switch to the value it already has must not invalidate any strands or
            // cause a redraw.
            if (on != gpuFramesEnabled()) {
                setGpuFramesEnabled(on);
                invalidateAllStrands();
                M3dView::scheduleRefreshAllViews();
            }
            setResult(on);
            return MStatus::kSuccess;
        }
        if (args.isFlagSet("-drawApi")) {
            setResult(MString(drawApiName().c_str()));
            return MStatus::kSuccess;
        }
        if (args.isFlagSet("-kernels")) {
            setResult(waitForGpuKernels(args.isFlagSet("-wait")));
            return MStatus::kSuccess;
        }
        if (args.isFlagSet("-sync")) {
            setResult(syncGpu());
            return MStatus::kSuccess;
        }
        // Everything from here on needs a shape; on null, shapeOf has already reported the error
        // and set the status.
        GroomShape* shape = shapeOf(args, status);
        if (!shape) return status;
        // May be null for a shape without a preview. The two reports that use it then answer with
        // a fixed text instead of failing.
        GpuShapePreview* preview = previewFor(shape);
        if (args.isFlagSet("-stats")) {
            setResult(MString(preview ? preview->statsJson(args.isFlagSet("-wait")).c_str() : "{}"));
            return MStatus::kSuccess;
        }
        if (args.isFlagSet("-checkFrames")) {
            setResult(MString(checkLineFrames(*shape).c_str()));
            return MStatus::kSuccess;
        }
        if (args.isFlagSet("-check")) {
            MString from;
            if (args.isFlagSet("-from")) args.getFlagArgument("-from", 0, from);
            setResult(
                MString(preview ? checkJson(*preview, *shape, from.asChar()).c_str() : "{\"why\": \"not drawn\"}"));
            return MStatus::kSuccess;
        }
        if (args.isFlagSet("-endDrag")) return endDrag(*shape);
        // Also reached when no action flag is given; -node cannot be read then, and the user gets
        // the usage message.
        return dragStep(*this, args, *shape);
    });
}

}  // namespace quorvane::maya
