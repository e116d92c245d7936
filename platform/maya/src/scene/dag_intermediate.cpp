// MFnDagNode::isIntermediateObject: the node's "intermediateObject" plug,
// as Maya marks the hidden upstream shapes of a deformed mesh.

#include "model/model.h"

#include <maya/MFnDagNode.h>

using namespace mayastandin;

bool MFnDagNode::isIntermediateObject(MStatus* status) const {
    Node* n = nodeOf(object_);
    if (status) *status = n ? MStatus::kSuccess : MStatus::kInvalidParameter;
    if (!n) return false;
    const Attribute* a = n->findAttribute("intermediateObject");
    return a && readPlug(n, PlugPath{Step{a, -1}}, nullptr).number != 0.0;
}
