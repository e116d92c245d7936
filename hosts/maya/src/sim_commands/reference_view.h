#pragma once

// A reference camera as one stroke operation of the reference flow tool sees
// it, read fresh every time: its paths, the photo size its transform
// carries, its lens and film back, the image plane's depth and its world
// matrix; the conversions between photo pixels, view points and the image
// plane; and the strokes stored on a groom for that camera.

#include <maya/MDagPath.h>
#include <maya/MMatrix.h>
#include <maya/MPoint.h>
#include <maya/MString.h>

#include <optional>
#include <utility>
#include <vector>

namespace quorvane::maya {

// Pixels from the photo's top-left corner, u right and v down.
using PhotoPoint = std::pair<double, double>;

struct ReferenceView {
    MDagPath transform, shape;
    double width = 0.0, height = 0.0;
    double focalMm = 35.0;
    double apertureH = 1.0, apertureV = 1.0;
    double offsetH = 0.0, offsetV = 0.0;
    double depth = 100.0;
    MMatrix world, worldInverse;
};

// Nothing when the name is no camera, or its transform lacks a positive
// qvRefWidth and qvRefHeight.
std::optional<ReferenceView> readReferenceView(const MString& camera);

// The photo pixel on the image plane, in world space.
MPoint photoToWorld(const ReferenceView& view, double u, double v);
// The pixel under a world point; nothing at or behind the camera plane.
std::optional<PhotoPoint> worldToPhoto(const ReferenceView& view, const MPoint& world);

// The strokes stored in the groom node's qvReferenceViews for this camera,
// in order; none for an empty name, a missing attribute or a broken text.
std::vector<std::vector<PhotoPoint>> storedStrokes(const MString& groom, const ReferenceView& view);

}  // namespace quorvane::maya
