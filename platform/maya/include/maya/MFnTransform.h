#pragma once

#include <maya/MFnDagNode.h>
#include <maya/MTransformationMatrix.h>
#include <maya/MTypes.h>
#include <maya/MVector.h>

class MFnTransform : public MFnDagNode {
public:
    MFnTransform() = default;
    explicit MFnTransform(const MObject& node, MStatus* status = nullptr) : MFnDagNode(node, status) {}
    explicit MFnTransform(const MDagPath& path, MStatus* status = nullptr) : MFnDagNode(path, status) {}
    MFn::Type type() const override { return MFn::kTransform; }
    MObject create(const MObject& parent = MObject::kNullObj, MStatus* status = nullptr);
    MVector getTranslation(MSpace::Space space, MStatus* status = nullptr) const;
    MStatus setTranslation(const MVector& translation, MSpace::Space space);
    MStatus getScale(double scale[3]) const;
    MStatus setScale(const double scale[3]);
    // Splits the matrix into the node's translate, rotate (xyz) and scale;
    // a shear is not kept. kInvalidParameter for a node that is not a
    // transform or a matrix with a zero axis.
    MStatus set(const MTransformationMatrix& transform);
};
