/*
 * Reads a camera shape's view settings. A camera attaches by object or by DAG path, and the
 * queries then answer its position and directions in a chosen space, its lens and film back, and
 * its clipping range. No setter for these values is declared here.
 */
#pragma once

// A camera shape's view: eye, direction, lens and film back.

#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>
#include <maya/MPoint.h>
#include <maya/MTypes.h>
#include <maya/MVector.h>

class MFnCamera : public MFnDagNode {
public:
    MFnCamera() = default;
    explicit MFnCamera(const MObject& object, MStatus* status = nullptr);
    explicit MFnCamera(const MDagPath& path, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kCamera; }
    // Hides MFnDagNode's setObject for a path, so a path goes in through the constructor.
    MStatus setObject(const MObject& object) override;

    bool isOrtho(MStatus* status = nullptr) const;
    // In object space the eye is the origin; ask for world space to compare it with scene points.
    MPoint eyePoint(MSpace::Space space = MSpace::kObject, MStatus* status = nullptr) const;
    MVector viewDirection(MSpace::Space space = MSpace::kObject, MStatus* status = nullptr) const;
    MVector upDirection(MSpace::Space space = MSpace::kObject, MStatus* status = nullptr) const;
    double focalLength(MStatus* status = nullptr) const;
    // In Maya film sizes and offsets are in inches, focal length in millimetres and fields of view
    // in radians.
    double horizontalFilmAperture(MStatus* status = nullptr) const;
    double verticalFilmAperture(MStatus* status = nullptr) const;
    double horizontalFilmOffset(MStatus* status = nullptr) const;
    double verticalFilmOffset(MStatus* status = nullptr) const;
    double aspectRatio(MStatus* status = nullptr) const;
    double orthoWidth(MStatus* status = nullptr) const;
    double horizontalFieldOfView(MStatus* status = nullptr) const;
    double verticalFieldOfView(MStatus* status = nullptr) const;
    double nearClippingPlane(MStatus* status = nullptr) const;
    double farClippingPlane(MStatus* status = nullptr) const;
    // Where Maya's tumble tool orbits: the distance along the view and the pivot.
    double centerOfInterest(MStatus* status = nullptr) const;
    MPoint tumblePivot(MStatus* status = nullptr) const;

private:
    double number(const char* name, MStatus* status) const;
    MMatrix world() const;
};
