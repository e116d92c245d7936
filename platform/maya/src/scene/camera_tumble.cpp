// The camera's tumble settings and the camera of the view being drawn.

#include <maya/MFnCamera.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFrameContext.h>
#include <maya/MPlug.h>

double MFnCamera::centerOfInterest(MStatus* status) const { return number("centerOfInterest", status); }

MPoint MFnCamera::tumblePivot(MStatus* status) const {
    MStatus found;
    // The plug is looked up once and its three children are read as x, y and z, so they must not
    // be touched when the lookup failed.
    const MPlug pivot = MFnDependencyNode(object_).findPlug("tumblePivot", true, &found);
    if (status) *status = found ? MStatus(MStatus::kSuccess) : MStatus(MStatus::kInvalidParameter);
    if (!found) return MPoint();
    return MPoint(pivot.child(0).asDouble(), pivot.child(1).asDouble(), pivot.child(2).asDouble());
}

namespace MHWRender {

MDagPath MFrameContext::getCurrentCameraPath(MStatus* status) const {
    // isValid checks every node on the path, so an unset path and one whose node has gone both
    // fail and return an empty path.
    const bool valid = cameraPath_.isValid();
    if (status) *status = valid ? MStatus(MStatus::kSuccess) : MStatus(MStatus::kFailure);
    return valid ? cameraPath_ : MDagPath();
}

}  // namespace MHWRender
