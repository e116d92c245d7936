#include "reference_camera.h"

#include <maya/MFn.h>
#include <maya/MObject.h>
#include <maya/MSelectionList.h>

namespace quorvane::maya {

bool findCamera(const MString& name, MDagPath& transform, MDagPath& shape) {
    MSelectionList list;
    if (!list.add(name) || !list.getDagPath(0, transform)) return false;
    shape = transform;
    shape.extendToShape();
    if (!shape.node().hasFn(MFn::kCamera)) return false;
    // Named by its shape: the pose is the transform's.
    if (transform.node().hasFn(MFn::kCamera)) transform.pop();
    return true;
}

}  // namespace quorvane::maya
