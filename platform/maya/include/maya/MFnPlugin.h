/*
 * Declares the function set through which a plug-in adds its types and commands to the host and
 * later takes them out again. Registration and removal are separate calls matched by key: a type
 * id for nodes and data, a name for commands and context commands. The object itself stores just
 * the plug-in's name, vendor and version strings.
 */
#pragma once

// Registration of a plug-in's nodes, shapes, data, commands and contexts.
// A taken name or id fails and leaves earlier registrations in place.

#include <maya/MFnBase.h>
#include <maya/MPxNode.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>
#include <maya/MTypeId.h>
#include <maya/MTypes.h>

#include <maya/MPxData.h>

class MFnPlugin : public MFnBase {
public:
    MFnPlugin() = default;
    // The object is taken by non-const reference, so pass a named MObject rather than a temporary.
    explicit MFnPlugin(MObject& object, const char* vendor = "Unknown", const char* version = "Unknown",
                       const char* requiredApiVersion = "Any", MStatus* status = nullptr);

    // A node built on another proxy base, such as a locator, must pass its own type, since the
    // default describes a plain dependency node.
    MStatus registerNode(const MString& typeName, const MTypeId& typeId, MCreatorFunction creator,
                         MInitializeFunction initialize, MPxNode::Type type = MPxNode::kDependNode,
                         const MString* classification = nullptr);
    MStatus deregisterNode(const MTypeId& typeId);
    MStatus registerShape(const MString& typeName, const MTypeId& typeId, MCreatorFunction creator,
                          MInitializeFunction initialize, MCreatorFunction uiCreator,
                          const MString* classification = nullptr);
    MStatus registerData(const MString& typeName, const MTypeId& typeId, MCreatorFunction creator,
                         MPxData::Type type = MPxData::kData);
    MStatus deregisterData(const MTypeId& typeId);
    MStatus registerCommand(const MString& name, MCreatorFunction creator, MSyntax (*syntaxCreator)() = nullptr);
    MStatus deregisterCommand(const MString& name);
    MStatus registerContextCommand(const MString& name, MCreatorFunction creator);
    // Takes two names in one call, the context command and its tool command; the two-name
    // deregisterContextCommand is the counterpart.
    MStatus registerContextCommand(const MString& name, MCreatorFunction creator, const MString& toolCmdName,
                                   MCreatorFunction toolCmdCreator, MSyntax (*toolCmdSyntax)() = nullptr);
    MStatus deregisterContextCommand(const MString& name);
    MStatus deregisterContextCommand(const MString& name, const MString& toolCmdName);
    MString name() const { return name_; }
    MString vendor() const { return vendor_; }
    MString version() const { return version_; }
    MString loadPath(MStatus* status = nullptr) const;
    MStatus setName(const MString& name, bool allowRename = true);
    MStatus setVersion(const MString& version);

    static MObject findPlugin(const MString& name);

private:
    // A default-constructed object reports this name until setName or an assignment replaces it.
    MString name_ = "standinPlugin";
    MString vendor_, version_;
};
