#pragma once

// The plug-in's registrations as one table in load order, each row with the
// call that takes it back, and the order unload takes them back in.

#include <maya/MFnPlugin.h>
#include <maya/MStatus.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvane::maya {

struct Registration {
    const char* name;  // the Maya name (a context's tool command follows in add)
    int line;          // the line the row is made on, for the error report
    std::function<MStatus(MFnPlugin&)> add;
    std::function<MStatus(MFnPlugin&)> remove;
};

// What this build registers, in load order.
const std::vector<Registration>& registrationTable();

// Unload's groups of names, in the order each group is taken back; names
// this build does not register are passed over.
namespace unload_order {
extern const std::vector<std::string> commands;       // before the callbacks go
extern const std::vector<std::string> queryCommands;  // after the script job
extern const std::vector<std::string> drawing;        // overrides and the marker set
extern const std::vector<std::string> filePathType;   // the file path editor's type
extern const std::vector<std::string> nodesAndData;   // the file node, the shape, the data
}  // namespace unload_order

// Reports a failed registration or deregistration with this file and line.
void reportRegistrationFailure(const MStatus& status, int line);

// Registers the table's rows in order. At the first failure it takes back,
// in reverse, what it registered, reports the failure and returns its status:
// a half-loaded plug-in would keep the ids taken and fail every later load.
MStatus registerAll(MFnPlugin& plugin);
// The first node of a type this plug-in registers, as "<name> (<type>)";
// "" when the scene holds none. Maya keeps a node type while nodes of it
// exist, so unload asks this before it takes anything back.
std::string nodeKeepingThePlugin();
// Takes back the rows named, in that order; stops at the first failure,
// reported, whose status it returns.
MStatus deregisterNamed(MFnPlugin& plugin, const std::vector<std::string>& names);

}  // namespace quorvane::maya
