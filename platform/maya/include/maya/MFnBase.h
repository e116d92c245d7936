/*
 * Root of the function sets: it holds the attached object, and derived classes override type and
 * setObject to fit their kind.
 */
#pragma once

#include <maya/MFn.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>

class MFnBase {
public:
    MFnBase() = default;
    virtual ~MFnBase() = default;
    virtual MFn::Type type() const { return MFn::kBase; }
    MObject object(MStatus* status = nullptr) const;
    virtual MStatus setObject(const MObject& object);
    bool hasObj(MFn::Type type) const;

protected:
    MObject object_;
};
