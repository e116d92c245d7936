#pragma once

// A node type by name: its attributes, and extension attributes that every
// node of the type gets, present and future.

#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

class MNodeClass {
public:
    explicit MNodeClass(const MString& typeName);
    explicit MNodeClass(const MTypeId& id);
    MString typeName(MStatus* status = nullptr) const;
    MTypeId typeId() const;
    MObject attribute(const MString& name, MStatus* status = nullptr) const;
    MStatus addExtensionAttribute(const MObject& attribute) const;
    MStatus removeExtensionAttribute(const MObject& attribute) const;

private:
    std::string name_;
};
