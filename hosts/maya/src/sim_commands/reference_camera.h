#pragma once

// A camera named by its transform or its shape, as the camera solve and the
// reference flow tool look one up.

#include <maya/MDagPath.h>
#include <maya/MString.h>

namespace quorvane::maya {

// The camera's transform and shape paths; false when the name gives no DAG
// path or no camera shape.
bool findCamera(const MString& name, MDagPath& transform, MDagPath& shape);

}  // namespace quorvane::maya
