#include "simulate_cmd.h"

#include "command_frame.h"
#include "groom_shape.h"

#include <maya/MArgDatabase.h>
#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>
#include <maya/MSelectionList.h>
#include <maya/MStringArray.h>

#include <quorvane/groom_session.h>
#include <quorvane/hex_key.h>
#include <quorvane/simulation_bake.h>

#include <nlohmann/json.hpp>

#include <exception>

namespace quorvane::maya {

namespace {

MString text(const std::string& value) { return MString(value.c_str()); }

MStatus bake(MPxCommand& cmd, const MArgDatabase& args, GroomShape& shape, const std::string& node) {
    const MString command = SimulateCmd::commandName;
    const std::vector<SimulationStatus> records = shape.simulationStatus();
    const SimulationStatus* record = nullptr;
    for (const SimulationStatus& candidate : records)
        if (candidate.node == node) record = &candidate;
    if (!record) return reportCommandError(command, text("no Simulate node '" + node + "' makes the groom"));
    const int first = flagInt(args, "-startFrame", record->startFrame);
    const int last =
        flagInt(args, "-endFrame", record->ranges.empty() ? record->startFrame - 1 : record->ranges.back().second);
    GroomSession& session = shape.session();
    try {
        const SimulatedFrames frames = [&](int32_t frame) { return session.simulatedFrame(node, frame); };
        writeSimulationCache(frames, session.framesPerSecond(), node, flagString(args, "-bake", "").asChar(), first,
                             last);
    } catch (const std::exception& e) {
        return reportCommandError(command, e.what());
    }
    cmd.setResult(text(hexKey(session.simulationStamp(node))));
    return MStatus::kSuccess;
}

MStatus runSimulate(MPxCommand& cmd, const MArgList& argList) {
    const MString command = SimulateCmd::commandName;
    MStatus status;
    MArgDatabase args(SimulateCmd::newSyntax(), argList, &status);
    if (!status) return status;
    MSelectionList objects;
    args.getObjects(objects);
    MDagPath path;
    if (!objects.getDagPath(0, path)) return reportCommandError(command, "name a quorvaneShape");
    path.extendToShape();
    auto* shape = dynamic_cast<GroomShape*>(MFnDagNode(path).userNode());
    if (!shape) return reportCommandError(command, path.partialPathName() + " is not a quorvaneShape");
    const std::string node = flagString(args, "-node", "").asChar();

    if (args.isFlagSet("-toFrame")) {
        const SimulateResult run = shape->simulateTo(flagInt(args, "-toFrame", 0), {});
        for (const std::string& error : run.errors) MGlobal::displayWarning(text("Quorvane: " + error));
        cmd.setResult(run.frames);
        return MStatus::kSuccess;
    }
    if (args.isFlagSet("-invalidate")) {
        shape->invalidateSimulation(node);
        return MStatus::kSuccess;
    }
    if (args.isFlagSet("-nodes")) {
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
    cmd.setResult(text(simulationStatusJson(shape->simulationStatus())));
    return MStatus::kSuccess;
}

}  // namespace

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
    return array.dump();
}

const char* const SimulateCmd::commandName = "quorvaneSimulate";

void* SimulateCmd::creator() { return new SimulateCmd; }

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
    return runGuarded("SimulateCmd::doIt", [&] { return runSimulate(*this, args); });
}

}  // namespace quorvane::maya
