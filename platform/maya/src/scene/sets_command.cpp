// The MEL "sets" command's edit form that puts objects into a set, as
// plug-ins run it to give a new mesh the default shading:
// sets -edit -forceElement <set> <member>... ("-e", "-fe" short). A shape
// that is forced into a shading group leaves the other shading groups it was
// in, as renderable partitions do in Maya.

#include "model/model.h"

#include <maya/MDagPath.h>
#include <maya/MFnSet.h>
#include <maya/MGlobal.h>
#include <maya/MItDependencyNodes.h>
#include <maya/MSelectionList.h>

namespace mayastandin {

namespace {

MStatus failed(const std::string& message) {
    MGlobal::displayError(MString(message.c_str()));
    return MStatus(MStatus::kFailure, MString(message.c_str()));
}

}  // namespace

bool runSetsCommand(const std::vector<std::string>& words, MStatus& status) {
    if (words.empty() || words.front() != "sets") return false;
    bool edit = false;
    std::string setName;
    std::vector<std::string> members;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "-e" || w == "-edit") {
            edit = true;
        } else if (w == "-fe" || w == "-forceElement") {
            if (i + 1 >= words.size()) {
                status = failed("sets: -forceElement needs a set");
                return true;
            }
            setName = words[++i];
        } else if (!w.empty() && w[0] == '-') {
            status = failed("sets: flag " + w + " is not supported here");
            return true;
        } else {
            members.push_back(w);
        }
    }
    if (!edit || setName.empty()) {
        status = failed("sets: only -edit -forceElement is supported here");
        return true;
    }
    MSelectionList setList;
    MObject set;
    if (!setList.add(MString(setName.c_str())) || !setList.getDependNode(0, set) || !set.hasFn(MFn::kSet)) {
        status = failed("No object matches name: " + setName);
        return true;
    }
    std::vector<MObject> nodes;
    for (const std::string& name : members) {
        MSelectionList list;
        MDagPath path;
        if (!list.add(MString(name.c_str())) || !list.getDagPath(0, path)) {
            status = failed("No object matches name: " + name);
            return true;
        }
        nodes.push_back(path.node());
    }
    const bool shading = set.hasFn(MFn::kShadingEngine);
    for (const MObject& node : nodes) {
        if (shading) {
            for (MItDependencyNodes it(MFn::kShadingEngine); !it.isDone(); it.next()) {
                MObject other = it.thisNode();
                if (other == set) continue;
                MFnSet otherSet(other);
                if (otherSet.isMember(node)) otherSet.removeMember(node);
            }
        }
        MFnSet fn(set);
        const MStatus added = fn.addMember(node);
        if (!added) {
            status = failed("sets: cannot add a member to " + setName);
            return true;
        }
    }
    status = MStatus::kSuccess;
    return true;
}

}  // namespace mayastandin
