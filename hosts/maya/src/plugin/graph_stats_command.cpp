/*
 * Answers a query about one groom shape with a number, an array of numbers or a JSON text. doIt
 * hands the arguments to answerStats, which finds the shape and gives the one answer chosen by the
 * first flag it finds set. Several answers bring the shape up to date before they read it, so a
 * query can cause an evaluation.
 */
#include "graph_stats_command.h"

#include "command_frame.h"
#include "groom_shape.h"

#include <quorvane/platform/c_number.h>

#include <maya/MArgDatabase.h>
#include <maya/MDagPath.h>
#include <maya/MDoubleArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MSelectionList.h>
#include <maya/MStringArray.h>

#include <quorvane/foundation/instance_set.h>

#include <cstdio>

namespace quorvane::maya {

namespace {

const char* const commandName = "quorvaneGraphStats";

// The flags in the order that decides when several are given.
const char* const evaluationsFlag = "-evc";
const char* const frameInfoFlag = "-fi";
const char* const overlaysFlag = "-ov";
const char* const hairShadingFlag = "-hs";
const char* const hairLookFlag = "-hl";
const char* const drawTimesFlag = "-dt";
const char* const pointsFlag = "-pts";
const char* const instancesFlag = "-ins";

// A failed parse, no object and a name that the selection list does not take all end in this one
// message.
MStatus nameAShape() { return reportCommandError(commandName, "name a quorvaneShape"); }

// The groom shape named by the first object, a transform extended to it.
MStatus findShape(const MArgDatabase& args, GroomShape*& shape) {
    MStringArray objects;
    MSelectionList list;
    if (!args.getObjects(objects) || objects.length() == 0 || !list.add(objects[0])) return nameAShape();
    MDagPath path;
    if (!list.getDagPath(0, path)) return MStatus::kFailure;
    // A transform's path is extended to the shape below it, so that users can name either.
    path.extendToShape();
    // The cast gives null for a node of another class and for Maya's own nodes, which have no user
    // node. Both are then reported by name.
    shape = dynamic_cast<GroomShape*>(MFnDependencyNode(path.node()).userNode());
    if (!shape) return reportCommandError(commandName, objects[0] + " is not a quorvaneShape");
    return MStatus::kSuccess;
}

// Settles the shape unless a stroke holds it; during a stroke the answer comes from the state it
// has at that moment.
void settleFirst(GroomShape& shape) {
    if (shape.currentStrokeHold() == 0) shape.settle(false, nullptr, commandName);
}

// The points as one flat list, x, y and z in turn: point 2 is at indices 6, 7 and 8. Without
// strands the list is empty.
MDoubleArray pointNumbers(const StrandSet* strands) {
    MDoubleArray numbers;
    if (!strands) return numbers;
    const std::vector<Vec3f>& points = strands->positions();
    numbers.setLength(static_cast<unsigned int>(points.size() * 3));
    for (size_t i = 0; i < points.size(); ++i) {
        const auto at = static_cast<unsigned int>(i * 3);
        numbers[at] = points[i].x;
        numbers[at + 1] = points[i].y;
        numbers[at + 2] = points[i].z;
    }
    return numbers;
}

// The numbers of each instance's matrix follow one another in the order of the placements. Strands
// without instances give an empty list.
MDoubleArray instanceNumbers(const StrandSet* strands) {
    MDoubleArray numbers;
    if (!strands || !strands->instances()) return numbers;
    for (const InstanceSet::Placed& placed : strands->instances()->resolve(*strands, nullptr))
        for (float value : placed.matrix()) numbers.append(value);
    return numbers;
}

std::string hairShadingJson(GroomShape& shape) {
    std::string lighting = viewportStatsHooks().hairLightingStats();
    const std::string grid = viewportStatsHooks().hairGridStats(shape);
    // The grid goes in as the lighting object's last member; an object with
    // no members takes it without the separating comma.
    const size_t close = lighting.find_last_of('}');
    // Without a closing brace there is no object to add to, so the grid gets one of its own.
    if (close == std::string::npos) return "{\"grid\": " + grid + "}";
    // The last character before the brace tells whether the object has members: {"a": 1} becomes
    // {"a": 1, "grid": ...} and {} becomes {"grid": ...}. The test for 0 keeps close - 1 from
    // wrapping round to npos.
    const size_t last = lighting.find_last_not_of(" \t\r\n", close == 0 ? 0 : close - 1);
    const bool empty = last == std::string::npos || lighting[last] == '{';
    lighting.insert(close, (empty ? "\"grid\": " : ", \"grid\": ") + grid);
    return lighting;
}

std::string drawTimesJson(GroomShape& shape) {
    // The fixed text takes 24 of the 63 usable characters, which leaves 39 for the time. The
    // viewport's part is added outside the buffer, so its length does not matter here.
    char head[64];
    quorvane::platform::snprintfC(head, sizeof head, "{\"computeMs\": %.3f, \"draw\": ", shape.live().lastComputeMs);
    return head + viewportStatsHooks().viewportStats() + "}";
}

void setText(const std::string& text) { MPxCommand::setResult(MString(text.c_str())); }

MStatus answerStats(const MSyntax& syntax, const MArgList& argList) {
    MStatus status;
    const MArgDatabase args(syntax, argList, &status);
    if (!status) return nameAShape();
    GroomShape* shape = nullptr;
    status = findShape(args, shape);
    if (!status) return status;

    // The order of these tests decides when several flags are given: -evaluations with -points
    // answers the count alone.
    if (args.isFlagSet(evaluationsFlag)) {
        shape->currentFrame();  // a dirty shape evaluates first
        MPxCommand::setResult(static_cast<double>(shape->live().evaluationCount));
    } else if (args.isFlagSet(frameInfoFlag)) {
        // The frame first: a dirty shape evaluates, and the counters then show it.
        const auto frame = shape->currentFrame();
        setText(frameInfoJson(frame.get(), frameCounters(*shape)));
    } else if (args.isFlagSet(overlaysFlag)) {
        settleFirst(*shape);
        // The frame is fetched before the parts and the flow are read, and the local keeps it
        // alive while the text is made.
        const auto frame = shape->currentFrame();
        setText(overlaysJson(shape->frameParts().get(), shape->frameFlow().get(), frame.get()));
    } else if (args.isFlagSet(hairShadingFlag)) {
        setText(hairShadingJson(*shape));
    } else if (args.isFlagSet(hairLookFlag)) {
        setText(shape->hairLookJson());
    } else if (args.isFlagSet(drawTimesFlag)) {
        setText(drawTimesJson(*shape));
    } else if (args.isFlagSet(pointsFlag)) {
        settleFirst(*shape);
        MPxCommand::setResult(pointNumbers(shape->shownStrands().get()));
    } else if (args.isFlagSet(instancesFlag)) {
        settleFirst(*shape);
        MPxCommand::setResult(instanceNumbers(shape->shownStrands().get()));
    } else {
        // With no flag set the answer is the statistics of the graph.
        setText(shape->graphStats());
    }
    return MStatus(MStatus::kSuccess);
}

}  // namespace

MSyntax GraphStatsCmd::newSyntax() {
    MSyntax syntax;
    syntax.addFlag(pointsFlag, "-points");
    syntax.addFlag(instancesFlag, "-instances");
    syntax.addFlag(evaluationsFlag, "-evaluations");
    syntax.addFlag(drawTimesFlag, "-drawTimes");
    syntax.addFlag(frameInfoFlag, "-frameInfo");
    syntax.addFlag(overlaysFlag, "-overlays");
    syntax.addFlag(hairShadingFlag, "-hairShading");
    syntax.addFlag(hairLookFlag, "-hairLook");
    // Exactly one object, taken as text, so a name that does not exist reaches findShape, which
    // reports it in the command's own words.
    syntax.setObjectType(MSyntax::kStringObjects, 1, 1);
    return syntax;
}

MStatus GraphStatsCmd::doIt(const MArgList& args) {
    return runGuarded("GraphStatsCmd::doIt", [&] { return answerStats(syntax(), args); });
}

}  // namespace quorvane::maya
