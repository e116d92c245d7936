#pragma once

// The base of a plug-in data type; the scene copies it with copy().

#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

class MPxData {
public:
    enum Type { kData, kGeometryData, kLast };
    MPxData() = default;
    virtual ~MPxData() = default;
    virtual void copy(const MPxData& source) = 0;
    virtual MTypeId typeId() const = 0;
    virtual MString name() const = 0;
};
