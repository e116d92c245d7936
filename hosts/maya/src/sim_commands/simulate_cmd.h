#pragma once

// quorvaneSimulate: steps a groom's Simulate nodes on to a frame, drops
// cached frames, lists the nodes, reports a node's settings stamp, bakes a
// node to an Alembic guide cache, or (by default) reports every node's state
// as JSON. The groom shape and its session do the work; not undoable.

#include <quorvane/session/simulation_status.h>

#include <maya/MPxCommand.h>
#include <maya/MSyntax.h>

#include <string>
#include <vector>

namespace quorvane::maya {

class SimulateCmd : public MPxCommand {
public:
    static const char* const commandName;
    ~SimulateCmd() override = default;
    static void* creator();
    static MSyntax newSyntax();
    MStatus doIt(const MArgList& args) override;
};

// The status records as one compact JSON array, keys in lexicographic order.
std::string simulationStatusJson(const std::vector<SimulationStatus>& records);

}  // namespace quorvane::maya
