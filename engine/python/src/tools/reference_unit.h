#pragma once

// The pieces of the reference unit, registered by bindReference in this
// order, and the readers of its camera and view dictionaries.

#include <quorvane/photos/measured_look.h>
#include <quorvane/photos/reference_image.h>
#include <quorvane/photos/reference_views.h>

#include <pybind11/pybind11.h>

#include <array>
#include <string>
#include <vector>

namespace quorvane::py_bind {

void bindPhotoMeasures(pybind11::module_& module);  // solve_camera .. orientation_field_image
void bindGuidesFromReference(pybind11::module_& module);
void bindReferencePhotoEditor(pybind11::module_& module);
void bindReferencePreviews(pybind11::module_& module);  // landmark solve, overlays, previews

// All four, as the module's last unit and its test builds' register them.
inline void bindReferenceUnits(pybind11::module_& module) {
    bindPhotoMeasures(module);
    bindGuidesFromReference(module);
    bindReferencePhotoEditor(module);
    bindReferencePreviews(module);
}

// A camera dictionary. A focal length given in millimetres waits for the
// photo's width when the dictionary names none: see settleCameraWidth.
struct CameraDict {
    ReferenceCamera camera;
    bool focalInMm = false;
    double focalMm = 0.0;
    double apertureIn = 0.0;
};
CameraDict readCameraDict(pybind11::handle object);
// Gives a camera without a width the photo's size (else the mask's), and
// converts a focal length in millimetres with the width it ends with.
void settleCameraWidth(CameraDict& camera, const RefImage& photo, const RefImage& mask);

// One view dictionary: camera, image, mask, hints, mask strokes, hint image.
ReferenceView readReferenceView(pybind11::handle object);

// The analysis size: the photo shrunk so its larger side is at most maxSize
// (0 or below: the full size).
RefImage limitImageSize(const RefImage& photo, int maxSize);

// Photo points: any iterable of sequences of at least two numbers.
std::vector<std::array<float, 2>> readPhotoPoints(pybind11::handle points);

pybind11::dict measuredLookDict(const MeasuredLook& look);
pybind11::dict cameraResultDict(const ReferenceCamera& camera, double rms, const std::vector<double>& errors, bool ok,
                                const std::string& error);

}  // namespace quorvane::py_bind
