/*
 * Offers single photo and scalp measures to Python: a camera solved from point pairs, an
 * orientation field as bytes or as a picture, clump and stray measures, and two small scalp
 * helpers. Images are loaded and limited in size with the interpreter lock held, the field and
 * look measures are computed unlocked, and the results become dicts once the lock is back. Sizes
 * and pixel measures in the answers therefore refer to the limited image, not to the file. The
 * camera solve keeps the lock throughout.
 */
#include "reference_unit.h"
#include "core/interpreter_unlock.h"
#include "core/memory_short_writes.h"
#include "core/required_object.h"
#include "core/unlocked_waits.h"

#include <quorvane/photos/camera_solve.h>
#include <quorvane/photos/measured_look.h>
#include <quorvane/photos/orientation_field.h>
#include <quorvane/photos/photo_measures.h>
#include <quorvane/image/png.h>
#include <quorvane/photos/reference_growth.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

OrientationFieldSettings fieldSettings(int orientations, float wavelength, int scales) {
    OrientationFieldSettings settings;
    settings.orientations = orientations;
    settings.wavelength = wavelength;
    settings.scales = scales;
    return settings;
}

// None becomes an empty image, which lookMeasures recognises by valid(); a path is loaded with one
// channel. Needs the interpreter lock, since it reads a Python object.
RefImage maskOf(py::handle mask) {
    if (mask.is_none()) return {};
    return loadRefImage(mask.cast<std::string>(), 1);
}

// The bytes object gets its own copy, so the vector may go when the caller returns. Each value
// takes four bytes: a 768 x 576 field gives 1769472.
py::bytes floatBytes(const std::vector<float>& values) {
    // Little-endian on every platform the module is built for.
    return py::bytes(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

std::vector<CameraPointPair> pairsOf(const std::vector<std::array<double, 2>>& image,
                                     const std::vector<std::array<double, 3>>& world) {
    // Pair i joins image point i with world point i, and the loop indexes both by the image count,
    // so unequal lengths must be refused first.
    if (image.size() != world.size()) throw py::value_error("as many image points as world points");
    std::vector<CameraPointPair> pairs(image.size());
    for (std::size_t i = 0; i < image.size(); ++i)
        pairs[i] = {image[i][0], image[i][1], world[i][0], world[i][1], world[i][2]};
    return pairs;
}

RefImage luminanceOf(const RefImage& photo) {
    RefImage out;
    out.width = photo.width;
    out.height = photo.height;
    out.channels = 1;
    const std::size_t count = std::size_t(photo.width) * std::size_t(photo.height);
    out.pixels.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float* p = &photo.pixels[i * photo.channels];
        // sRGB values are decoded first because the Rec. 709 weights apply to linear light. Three
        // channels are read per pixel, so the photo must have at least three; lookMeasures asks
        // for that many when loading.
        out.pixels[i] = rec709Luminance(srgbToLinear(p[0]), srgbToLinear(p[1]), srgbToLinear(p[2]));
    }
    return out;
}

py::dict lookMeasures(const std::string& image, py::object mask, int maxSize, py::object picture) {
    RefImage photo = limitImageSize(loadRefImage(image, 3), maxSize);
    RefImage maskImage = maskOf(mask);
    const bool wantPicture = !picture.is_none();
    const std::string picturePath = wantPicture ? picture.cast<std::string>() : std::string();
    // The mask is brought to the limited photo's size so that both share one pixel grid, whatever
    // size the mask file has.
    if (maskImage.valid()) maskImage = resampleImage(maskImage, photo.width, photo.height);
    ClumpMeasures clumps;
    StrayMeasures strays;
    std::vector<uint8_t> pixels;
    {
        InterpreterUnlock released;
        const RefImage grey = greyImage(photo);
        const OrientationField field = orientationField(grey, maskImage, fieldSettings(32, 4.0f, 3));
        // The smoothing length follows the longer side, so it scales with the image: 0.02 * 768
        // gives 15.36.
        const OrientationField smooth =
            smoothOrientationField(field, maskImage, 0.02f * float(std::max(photo.width, photo.height)));
        clumps = measureClumps(luminanceOf(photo), smooth, maskImage);
        strays = measureStrays(grey, smooth, maskImage, RefImage(), wantPicture ? &pixels : nullptr);
    }
    // The picture may wait for another writer of its file.
    if (wantPicture)
        writingWithinMemory(picturePath, WriteRetry::once, [&] {
            withoutInterpreterLock([&] { writePngFile(picturePath, photo.width, photo.height, 3, pixels); });
        });
    py::dict c;
    c["profiles"] = clumps.profiles;
    c["periodic_share"] = clumps.periodic_share;
    c["spacing_px"] = clumps.spacing_px;
    c["contrast"] = clumps.contrast;
    c["strand_spread"] = clumps.strand_spread;
    c["clump_peak"] = clumps.clump_peak;
    c["coherent_spread"] = clumps.coherent_spread;
    py::dict s;
    s["outline_px"] = strays.outline_px;
    s["stray_px"] = strays.stray_px;
    s["stray_density"] = strays.stray_density;
    s["ridge_share"] = strays.ridge_share;
    s["cross_share"] = strays.cross_share;
    s["contrast"] = strays.contrast;
    py::dict out;
    out["clumps"] = c;
    out["strays"] = s;
    out["width"] = photo.width;
    out["height"] = photo.height;
    return out;
}

// Must be called with the interpreter lock held: it reads the mask object first and only then
// drops the lock for the computation. The lock is back when the function returns, so a caller can
// go straight on to make Python objects.
OrientationField fieldOf(const std::string& image, py::handle mask, int maxSize, int orientations, float wavelength,
                         int scales) {
    const RefImage photo = limitImageSize(loadRefImage(image, 1), maxSize);
    const RefImage maskImage = maskOf(mask);
    InterpreterUnlock released;
    return orientationField(photo, maskImage, fieldSettings(orientations, wavelength, scales));
}

py::dict fieldDict(const OrientationField& field) {
    const float pi = float(M_PI);
    const std::size_t count = field.angle.size();
    std::vector<float> angle(count), confidence(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The two components hold the doubled angle, so a direction and its opposite are the same
        // vector, and halving atan2 undoes that. Adding pi before fmod moves negative halves into
        // [0, pi): x 0, y -1 gives -pi/4, then 3pi/4. The vector's length is the confidence.
        const float x = field.vectors[2 * i], y = field.vectors[2 * i + 1];
        angle[i] = std::fmod(std::atan2(y, x) / 2.0f + pi, pi);
        confidence[i] = std::sqrt(x * x + y * y);
    }
    py::dict out;
    out["width"] = field.width;
    out["height"] = field.height;
    out["angle"] = floatBytes(angle);
    out["confidence"] = floatBytes(confidence);
    return out;
}

}  // namespace

RefImage limitImageSize(const RefImage& photo, int maxSize) {
    const int larger = std::max(photo.width, photo.height);
    // A limit of 0 or less means none, and a smaller photo is never enlarged. An empty image also
    // returns here, so the division below has a divisor above 0.
    if (maxSize <= 0 || larger <= maxSize) return photo;
    // One factor serves both sides, which keeps the proportions up to rounding: 4000 x 3000 with a
    // limit of 768 gives 0.192 and 768 x 576.
    const double s = double(maxSize) / double(larger);
    return resampleImage(photo, int32_t(std::round(s * photo.width)), int32_t(std::round(photo.height * s)));
}

void bindPhotoMeasures(py::module_& module) {
    module.def(
        "solve_camera",
        [](const std::vector<std::array<double, 2>>& imagePoints, const std::vector<std::array<double, 3>>& worldPoints,
           double width, double height, double focalPx, bool fixFocal, py::object initial) {
            const auto pairs = pairsOf(imagePoints, worldPoints);
            CameraSolveOptions options;
            options.width = width;
            options.height = height;
            options.focalPx = focalPx;
            options.fixFocal = fixFocal;
            options.maxIterations = 200;
            if (!initial.is_none()) {
                // Only rotation and position are taken from initial; the focal length in the
                // options comes from focal_px. readCameraDict still raises ValueError for a dict
                // with neither focal_px nor focal_mm, so initial must carry one.
                const CameraDict start = readCameraDict(initial);
                options.hasInitial = true;
                options.initial.rotation = start.camera.rotation;
                options.initial.position = start.camera.position;
            }
            const CameraSolveResult result = solveCamera(pairs, options);
            ReferenceCamera camera;
            camera.rotation = result.rotation;
            camera.position = result.position;
            camera.focalPx = result.focalPx;
            camera.width = width;
            camera.height = height;
            // A solve that reports failure is not raised here: ok and error travel in the dict
            // beside the camera, so a script must test ok before using it. width and height are
            // those passed in.
            return cameraResultDict(camera, result.rms, result.errors, result.ok, result.error);
        },
        py::arg("image_points"), py::arg("world_points"), py::arg("width"), py::arg("height"),
        py::arg("focal_px") = 0.0, py::arg("fix_focal") = false, py::arg("initial") = py::none(),
        "A pinhole camera from 2D-3D point pairs (camera_solve; pixels from the top-left): {ok, rotation, position, "
        "focal_px, width, height, rms, errors} - a camera guides_from_reference takes. `initial`: a camera dict to "
        "start from.");
    module.def("density_of_coverage", &densityOfCoverage, py::arg("coverage"),
               "A Scatter density factor (0-1) from the share of the skin hair covers (guides_from_reference's "
               "scalp_coverage).");
    module.def(
        "scalp_looks_symmetric", [](const ScalpMesh* scalp) { return scalpLooksSymmetric(requiredObject(scalp)); },
        py::arg("scalp"),
        "Whether the scalp's topology mirrors (most vertices find a partner): reference guides' auto symmetry.");
    module.def("look_measures", &lookMeasures, py::arg("image"), py::arg("mask") = py::none(),
               py::arg("max_size") = 768, py::arg("picture") = py::none(),
               "The measured look's image measures on one photo (diagnostics: measureClumps, measureStrays): {clumps, "
               "strays}; `picture`: a PNG of the strays (the outline white, strays red, ridges inside green, crossing "
               "yellow).");
    module.def(
        "orientation_field",
        [](const std::string& image, py::object mask, int maxSize, int orientations, float wavelength, int scales) {
            return fieldDict(fieldOf(image, mask, maxSize, orientations, wavelength, scales));
        },
        py::arg("image"), py::arg("mask") = py::none(), py::arg("max_size") = 768, py::arg("orientations") = 32,
        py::arg("wavelength") = 4.0f, py::arg("scales") = 3,
        "An image's orientation field (smoothed): {width, height, angle, confidence}, the last two float32 bytes "
        "(radians from +u toward +v in [0, pi); 0-1), rows top-down.");
    // out is required although mask before it has a default, so a call that omits mask has to pass
    // out by keyword.
    module.def(
        "orientation_field_image",
        [](const std::string& image, py::object mask, const std::string& out, int maxSize, int orientations,
           float wavelength, int scales, bool smoothed) {
            // The field is made for the picture: a shortage in either is the picture's.
            const auto [width, height] = writingWithinMemory(out, WriteRetry::once, [&] {
                // fieldOf stands outside withoutInterpreterLock because it reads the mask object
                // and drops the lock itself; the wrapper below covers making and writing the
                // picture.
                const OrientationField field = fieldOf(image, mask, maxSize, orientations, wavelength, scales);
                withoutInterpreterLock(
                    [&] { writePngFile(out, field.width, field.height, 3, orientationFieldPicture(field, smoothed)); });
                return std::make_pair(field.width, field.height);
            });
            return py::make_tuple(width, height);
        },
        py::arg("image"), py::arg("mask") = py::none(), py::arg("out"), py::arg("max_size") = 768,
        py::arg("orientations") = 32, py::arg("wavelength") = 4.0f, py::arg("scales") = 3, py::arg("smoothed") = true,
        "Writes a picture of an image's orientation field (hue: direction, brightness: confidence). Returns (width, "
        "height).");
}

}  // namespace quorvane::py_bind
