/*
 * Creates a node or attaches to an existing one, then answers its names, type, plugs and
 * attributes. The base class holds the attached object, so a query needs a create or a successful
 * setObject before it. findPlug turns an attribute, given by name or object, into the MPlug that
 * values and connections go through.
 */
#pragma once

#include <maya/MFnBase.h>
#include <maya/MPlug.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>
#include <maya/MUuid.h>

class MPxNode;
class MPlugArray;

class MFnDependencyNode : public MFnBase {
public:
    // Starts at 1, so a zero is none of these classes.
    enum MAttrClass { kLocalDynamicAttr = 1, kNormalAttr, kExtensionAttr, kInvalidAttr };
    MFnDependencyNode() = default;
    explicit MFnDependencyNode(const MObject& node, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kDependencyNode; }
    MStatus setObject(const MObject& object) override;

    // A new node of the type, named "<type>N" when no name is given.
    MObject create(const MString& type, MStatus* status = nullptr);
    MObject create(const MString& type, const MString& name, MStatus* status = nullptr);
    MObject create(const MTypeId& id, MStatus* status = nullptr);
    MString name(MStatus* status = nullptr) const;
    MString absoluteName(MStatus* status = nullptr) const { return name(status); }
    // Returns the name in force afterwards, which in Maya can differ from the one asked for when
    // that is taken.
    MString setName(const MString& name, bool createNamespace = false, MStatus* status = nullptr);
    MString typeName(MStatus* status = nullptr) const;
    MTypeId typeId(MStatus* status = nullptr) const;
    MUuid uuid(MStatus* status = nullptr) const;
    // Null in Maya for a node that no plug-in class implements.
    MPxNode* userNode(MStatus* status = nullptr) const;
    bool isFromReferencedFile(MStatus* status = nullptr) const;
    bool isLocked(MStatus* status = nullptr) const;
    MStatus setLocked(bool locked);
    MPlug findPlug(const MString& name, bool wantNetworkedPlug, MStatus* status = nullptr) const;
    MPlug findPlug(const MObject& attribute, bool wantNetworkedPlug, MStatus* status = nullptr) const;
    // Asks for a networked plug. A status pointer as second argument lands here, being an exact
    // match rather than a conversion to bool.
    MPlug findPlug(const MString& name, MStatus* status = nullptr) const { return findPlug(name, true, status); }
    MObject attribute(const MString& name, MStatus* status = nullptr) const;
    MObject attribute(unsigned int index, MStatus* status = nullptr) const;
    unsigned int attributeCount(MStatus* status = nullptr) const;
    bool hasAttribute(const MString& name, MStatus* status = nullptr) const;
    MStatus addAttribute(const MObject& attribute);
    MStatus removeAttribute(const MObject& attribute);
    MAttrClass attributeClass(const MObject& attribute, MStatus* status = nullptr) const;
    MStatus getConnections(MPlugArray& plugs) const;
};
