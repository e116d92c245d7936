#pragma once

#include <maya/MDGModifier.h>

class MDagModifier : public MDGModifier {
public:
    // A DAG node under the parent; a shape without a parent gets a new transform.
    MObject createNode(const MString& type, const MObject& parent = MObject::kNullObj, MStatus* status = nullptr);
    MStatus reparentNode(const MObject& node, const MObject& newParent = MObject::kNullObj);
};
