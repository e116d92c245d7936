#pragma once

// Every node of the scene in creation order, optionally of one type.

#include <maya/MFn.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>

#include <vector>

class MItDependencyNodes {
public:
    explicit MItDependencyNodes(MFn::Type filter = MFn::kInvalid, MStatus* status = nullptr);
    MStatus reset(MFn::Type filter = MFn::kInvalid);
    bool isDone(MStatus* = nullptr) const { return position_ >= nodes_.size(); }
    MStatus next();
    MObject thisNode(MStatus* status = nullptr) const;
    MObject item(MStatus* status = nullptr) const { return thisNode(status); }

private:
    std::vector<MObject> nodes_;
    size_t position_ = 0;
};
