#pragma once

#include <maya/MBoundingBox.h>
#include <maya/MDagPath.h>
#include <maya/MFnDependencyNode.h>

class MFnDagNode : public MFnDependencyNode {
public:
    MFnDagNode() = default;
    explicit MFnDagNode(const MObject& node, MStatus* status = nullptr);
    explicit MFnDagNode(const MDagPath& path, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kDagNode; }
    MStatus setObject(const MDagPath& path);
    MStatus setObject(const MObject& object) override;

    // A new DAG node; a shape without a parent gets a new transform.
    MObject create(const MString& type, const MObject& parent = MObject::kNullObj, MStatus* status = nullptr);
    MObject create(const MString& type, const MString& name, const MObject& parent = MObject::kNullObj,
                   MStatus* status = nullptr);
    unsigned int parentCount(MStatus* status = nullptr) const;
    MObject parent(unsigned int index, MStatus* status = nullptr) const;
    unsigned int childCount(MStatus* status = nullptr) const;
    MObject child(unsigned int index, MStatus* status = nullptr) const;
    MStatus addChild(MObject& child, unsigned int index = 0xFFFFFFFFu, bool keepExistingParents = false);
    MStatus getPath(MDagPath& path) const;
    MDagPath dagPath(MStatus* status = nullptr) const;
    MString fullPathName(MStatus* status = nullptr) const;
    MString partialPathName(MStatus* status = nullptr) const;
    bool isInstanced(bool indirect = true, MStatus* status = nullptr) const;
    MBoundingBox boundingBox(MStatus* status = nullptr) const;
    bool isIntermediateObject(MStatus* status = nullptr) const;
    MMatrix transformationMatrix(MStatus* status = nullptr) const;

protected:
    // A shape's function set on a path: the path extended to its shape.
    MStatus attachShape(const MDagPath& path);
    // A geometry function set on a data object of the data type or a node of the node type.
    MStatus attachGeometry(const MObject& object, MFn::Type dataType, MFn::Type nodeType, const char* what);
    MDagPath path_;
};
