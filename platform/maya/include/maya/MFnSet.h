/*
 * Declares the function set for set nodes: create makes one from a selection list, and the other
 * calls read or change the membership of the attached node.
 */
#pragma once

#include <maya/MFnDependencyNode.h>
#include <maya/MSelectionList.h>

class MFnSet : public MFnDependencyNode {
public:
    enum Restriction { kNone, kVerticesOnly, kEdgesOnly, kFacetsOnly, kEditPointsOnly, kRenderableOnly };
    MFnSet() = default;
    explicit MFnSet(const MObject& node, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kSet; }
    MObject create(const MSelectionList& members, Restriction restriction = kNone, bool isPartition = false,
                   MStatus* status = nullptr);
    MStatus getMembers(MSelectionList& members, bool flatten) const;
    MStatus addMember(const MObject& node);
    /* The component is optional; left at kNullObj, the call names the whole object at the path. */
    MStatus addMember(const MDagPath& path, const MObject& component = MObject::kNullObj);
    MStatus removeMember(const MObject& node);
    bool isMember(const MObject& node, MStatus* status = nullptr) const;
    MStatus clear();
};
