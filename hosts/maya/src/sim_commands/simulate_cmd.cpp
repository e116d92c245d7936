/*
 * Implements quorvaneSimulate, which steps, clears, lists, bakes or reports the simulations of one
 * groom shape. doIt runs runSimulate under a guard; that finds the shape, then handles the first
 * action flag it meets and returns. Frames are cached by the shape's session, and this shared
 * cache links the actions: stepping fills it, and both the status records and the default range of
 * a bake are read from it.
 */
#include "simulate_cmd.h"

#include "command_frame.h"
#include "groom_shape.h"

#include <maya/MArgDatabase.h>
#include <maya/MComputation.h>
#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>
#include <maya/MSelectionList.h>
#include <maya/MStringArray.h>

#include <quorvane/session/groom_session.h>
#include <quorvane/foundation/hex_key.h>
#include <quorvane/groom/simulation_bake.h>

#include <quorvane/platform/json.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>

namespace quorvane::maya {

namespace {

// Builds an MString from a std::string, for messages and results.
MString text(const std::string& value) { return MString(value.c_str()); }

MStatus bake(MPxCommand& cmd, const MArgDatabase& args, GroomShape& shape, const std::string& node) {
    const MString command = SimulateCmd::commandName;
    const std::vector<SimulationStatus> records = shape.simulationStatus();
    // Points into records, which is a local copy for the whole function, so it stays valid while
    // the session works below.
    const SimulationStatus* record = nullptr;
    for (const SimulationStatus& candidate : records)
        if (candidate.node == node) record = &candidate;
    if (!record) return reportCommandError(command, text("no Simulate node '" + node + "' makes the groom"));
    const int first = flagInt(args, "-startFrame", record->startFrame);
    // The default end is the last cached frame. With nothing cached it is one before the start,
    // such as 1 to 0, which is an empty range.
    const int last =
        flagInt(args, "-endFrame", record->ranges.empty() ? record->startFrame - 1 : record->ranges.back().second);
    GroomSession& session = shape.session();
    try {
        // Hands the frames over one at a time on request, so the writer does not need them all up
        // front. It refers to session and node, both of which outlive the call.
        const SimulatedFrames frames = [&](int32_t frame) { return session.simulatedFrame(node, frame); };
        writeSimulationCache(frames, session.framesPerSecond(), node, flagString(args, "-bake", "").asChar(), first,
                             last);
    } catch (const std::exception& e) {
        // A failed write becomes a command error with the exception's own text, and no stamp is
        // returned.
        return reportCommandError(command, e.what());
    }
    cmd.setResult(text(hexKey(session.simulationStamp(node))));
    return MStatus::kSuccess;
}

// The frames stepping to `frame` runs: from the earliest node's next frame.
int64_t framesToStep(GroomShape& shape, int32_t frame) {
    // The largest value marks "no records". 64 bits keep the sums below from overflowing for
    // frames at the ends of the int range.
    int64_t first = std::numeric_limits<int64_t>::max();
    for (const SimulationStatus& record : shape.simulationStatus())
        first = std::min(first, record.ranges.empty() ? static_cast<int64_t>(record.startFrame)
                                                      : static_cast<int64_t>(record.ranges.back().second) + 1);
    // Cached up to 10 and stepping to 15, first is 11 and the count 15 - 11 + 1 = 5. A frame
    // already cached gives zero or less, which becomes 0; so does a groom without Simulate nodes.
    return first == std::numeric_limits<int64_t>::max() ? 0 : std::max<int64_t>(0, int64_t{frame} - first + 1);
}

// Returns the number of frames stepped. Errors of single nodes and a stop by the user are warnings
// and leave the command successful; a failed refresh of Maya is an error.
MStatus stepTo(MPxCommand& cmd, GroomShape& shape, int32_t frame) {
    const MString command = SimulateCmd::commandName;
    const int64_t count = framesToStep(shape, frame);
    // Esc stops the stepping between frames; the frames stepped stay cached.
    MComputation computation;
    // The three flags show the progress bar, allow Esc and set the wait cursor.
    computation.beginComputation(true, true, true);
    // A stepping the process cannot hold is refused by the session before
    // its first frame; the count of one it can hold may still pass an int.
    computation.setProgressRange(0, static_cast<int>(std::min<int64_t>(count, std::numeric_limits<int>::max())));
    // Called back while stepping; returning false asks the simulation to stop.
    const auto progress = [&](int32_t done, int32_t) {
        computation.setProgress(done);
        return !computation.isInterruptRequested();
    };
    SimulateResult run;
    MStatus tick;
    try {
        run = shape.simulateTo(frame, progress, &tick);
    } catch (...) {
        // Ended here as well as on the normal path, since otherwise the progress bar and wait
        // cursor would stay on after an exception. The exception goes on to the guard in doIt.
        computation.endComputation();
        throw;
    }
    computation.endComputation();
    // The frames are cached, but Maya was not told to show them.
    if (!tick) return reportCommandError(command, tick.errorString());
    // Taken by value because the text may be rewritten before it is shown.
    for (std::string error : run.errors) {
        // Memory runs out on the cache of the frames stepped: say so.
        const std::string lost = "std::bad_alloc";
        // An ends-with test; the length check comes first so the subtraction cannot wrap below
        // zero. What precedes the ending is kept: "x: std::bad_alloc" becomes "x: not enough
        // memory to cache 5 frames up to frame 15".
        if (error.size() >= lost.size() && error.compare(error.size() - lost.size(), lost.size(), lost) == 0)
            error.replace(
                error.size() - lost.size(), lost.size(),
                "not enough memory to cache " + std::to_string(count) + " frames up to frame " + std::to_string(frame));
        MGlobal::displayWarning(text("Quorvane: " + error));
    }
    if (run.cancelled)
        MGlobal::displayWarning(
            text("Quorvane: the simulation was stopped after " + std::to_string(run.frames) + " frames"));
    cmd.setResult(run.frames);
    return MStatus::kSuccess;
}

// The order of the tests below decides when several actions are given: -toFrame wins over
// -invalidate, then -nodes, -stamp and -bake.
MStatus runSimulate(MPxCommand& cmd, const MArgList& argList) {
    const MString command = SimulateCmd::commandName;
    MStatus status;
    MArgDatabase args(SimulateCmd::newSyntax(), argList, &status);
    if (!status) return status;
    MSelectionList objects;
    args.getObjects(objects);
    MDagPath path;
    if (!objects.getDagPath(0, path)) return reportCommandError(command, "name a quorvaneShape");
    // Lets the user name the transform. The status is not looked at, because a path without a
    // groom shape fails the cast below.
    path.extendToShape();
    // A node that is not made by a plug-in has no user node; the cast then yields null, just as it
    // does for another plug-in's shape.
    auto* shape = dynamic_cast<GroomShape*>(MFnDagNode(path).userNode());
    if (!shape) return reportCommandError(command, path.partialPathName() + " is not a quorvaneShape");
    // Empty when the flag is absent, and passed on like that to the actions that take a node.
    const std::string node = flagString(args, "-node", "").asChar();

    if (args.isFlagSet("-toFrame")) return stepTo(cmd, *shape, flagInt(args, "-toFrame", 0));
    if (args.isFlagSet("-invalidate")) {
        const MStatus tick = shape->invalidateSimulation(node);
        return tick ? tick : reportCommandError(command, tick.errorString());
    }
    if (args.isFlagSet("-nodes")) {
        // The session is asked about its nodes directly, so the groom must be evaluated first for
        // the answer to match the scene. The same holds for -stamp.
        shape->ensureEvaluated();
        MStringArray names;
        for (const std::string& name : shape->session().simulateNodes()) names.append(text(name));
        cmd.setResult(names);
        return MStatus::kSuccess;
    }
    if (args.isFlagSet("-stamp")) {
        shape->ensureEvaluated();
        cmd.setResult(text(hexKey(shape->session().simulationStamp(node))));
        return MStatus::kSuccess;
    }
    if (args.isFlagSet("-bake")) return bake(cmd, args, *shape, node);
    // The default action: -status is accepted by the syntax but not tested, as a call without
    // another action flag ends here anyway.
    cmd.setResult(text(simulationStatusJson(shape->simulationStatus())));
    return MStatus::kSuccess;
}

}  // namespace

// One object per record in the given order, and [] for none. Ranges become pairs of first and last
// frame, such as [[1,10],[20,25]].
std::string simulationStatusJson(const std::vector<SimulationStatus>& records) {
    nlohmann::json array = nlohmann::json::array();
    for (const SimulationStatus& record : records) {
        nlohmann::json ranges = nlohmann::json::array();
        for (const auto& range : record.ranges) ranges.push_back({range.first, range.second});
        array.push_back({{"bakeStale", record.bakeStale},
                         {"baked", record.baked},
                         {"bakedFile", record.bakedFile},
                         {"bakedFirst", record.bakedFirst},
                         {"bakedLast", record.bakedLast},
                         {"bytes", record.bytes},
                         {"frames", record.frames},
                         {"live", record.live},
                         {"node", record.node},
                         {"ranges", ranges},
                         {"stamp", hexKey(record.stamp)},
                         {"startFrame", record.startFrame},
                         {"stepMs", record.stepMilliseconds}});
    }
    // Compact, on one line. Bytes that are not valid UTF-8, as a file path may hold, are replaced;
    // the default handler would throw and lose the whole report.
    return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* const SimulateCmd::commandName = "quorvaneSimulate";

void* SimulateCmd::creator() { return new SimulateCmd; }

// Used twice: by Maya when the command is registered with it, and by runSimulate to parse the
// arguments, so a flag added here is known to both.
MSyntax SimulateCmd::newSyntax() {
    MSyntax syntax;
    syntax.addFlag("-nd", "-node", MSyntax::kString);
    syntax.addFlag("-tf", "-toFrame", MSyntax::kLong);
    syntax.addFlag("-inv", "-invalidate");
    syntax.addFlag("-nds", "-nodes");
    syntax.addFlag("-stp", "-stamp");
    syntax.addFlag("-bk", "-bake", MSyntax::kString);
    syntax.addFlag("-sf", "-startFrame", MSyntax::kLong);
    syntax.addFlag("-ef", "-endFrame", MSyntax::kLong);
    syntax.addFlag("-st", "-status");
    declareGroomTarget(syntax);
    return syntax;
}

MStatus SimulateCmd::doIt(const MArgList& args) {
    // Exceptions from the actions, such as the one stepTo passes on, end at this guard instead of
    // travelling into Maya.
    return runGuarded("SimulateCmd::doIt", [&] { return runSimulate(*this, args); });
}

}  // namespace quorvane::maya
