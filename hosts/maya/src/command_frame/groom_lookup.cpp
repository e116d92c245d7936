#include "groom_lookup.h"

#include "command_frame.h"
#include "groom_shape.h"
#include "plugin/development_save.h"

#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>

namespace quorvane::maya {

namespace {

const char* const groomTypeName = "quorvaneShape";

bool typeNameIsGroom(const MDagPath& path) {
    MStatus status;
    MFnDependencyNode node(path.node(), &status);
    return status && node.typeName() == groomTypeName;
}

std::string uuidOf(const MDagPath& path) {
    MFnDependencyNode node(path.node());
    return node.uuid().asString().asChar();
}

}  // namespace

bool isGroomShape(const MDagPath& path) {
    if (!path.isValid() || path.hasFn(MFn::kTransform)) return false;
    return typeNameIsGroom(path);
}

std::vector<MDagPath> collectSelectedGrooms(const MSelectionList& list, std::string* key) {
    std::vector<MDagPath> grooms;
    for (unsigned int i = 0; i < list.length(); ++i) {
        MDagPath path;
        if (!list.getDagPath(i, path)) continue;
        if (path.hasFn(MFn::kTransform)) {
            for (unsigned int c = 0; c < path.childCount(); ++c) {
                MDagPath child = path;
                if (!child.push(path.child(c))) continue;
                if (isGroomShape(child)) grooms.push_back(child);
            }
        } else if (isGroomShape(path)) {
            grooms.push_back(path);
        }
    }
    if (key) {
        std::vector<std::string> uuids;
        for (const MDagPath& groom : grooms) uuids.push_back(uuidOf(groom));
        *key = selectionKey(std::move(uuids));
    }
    return grooms;
}

bool groomPathFromList(const MSelectionList& list, MDagPath& path) {
    for (unsigned int i = 0; i < list.length(); ++i) {
        MDagPath item;
        if (!list.getDagPath(i, item)) continue;
        if (item.hasFn(MFn::kTransform) && !item.extendToShape()) continue;
        if (typeNameIsGroom(item)) {
            path = item;
            return true;
        }
    }
    return false;
}

bool toolGroomPath(MDagPath& path) {
    MSelectionList active;
    MGlobal::getActiveSelectionList(active);
    std::string key;
    const std::vector<MDagPath> selected = collectSelectedGrooms(active, &key);
    const std::string recorded = MGlobal::optionVarStringValue("quorvaneCurrentSelection").asChar();
    if (!selected.empty() && key != recorded) {
        path = selected.front();
        return true;
    }
    bool pinExists = false;
    const int pin = MGlobal::optionVarIntValue("quorvanePinGroom", &pinExists);
    if (pinExists && (pin == 1 || pin == 2)) {
        bool nameExists = false;
        const MString name = MGlobal::optionVarStringValue("quorvaneActiveGroom", &nameExists);
        MSelectionList pinned;
        if (nameExists && name.length() > 0 && pinned.add(name) && groomPathFromList(pinned, path)) return true;
    }
    if (selected.empty()) return false;
    path = selected.front();
    return true;
}

std::string noScalpText(const MDagPath& shape) {
    return std::string(shape.partialPathName().asChar()) + " has no scalp mesh connected";
}

MStatus resolveGroomShape(MStatus& status, const MString& command, const MArgDatabase& args, MDagPath& path) {
    MSelectionList objects;
    args.getObjects(objects);
    if (!objects.getDagPath(0, path)) {
        MGlobal::displayError(command + ": select or name a quorvaneShape");
        status = MStatus::kFailure;
        return status;
    }
    path.extendToShape();
    if (!typeNameIsGroom(path)) {
        reportCommandError(status, command, path.partialPathName() + " is not a quorvaneShape");
        return status;
    }
    status = MStatus::kSuccess;
    return status;
}

GroomShape* loadedGroomShape(MStatus& status, const MString& command, const MDagPath& path) {
    MFnDagNode node(path);
    auto* shape = dynamic_cast<GroomShape*>(node.userNode());
    if (!shape) reportCommandError(status, command, "the groom node is not loaded");
    return shape;
}

}  // namespace quorvane::maya
