#pragma once

// Reference photos as plain float images, and the pinhole camera of each.
// Positions in an image are pixels from its top-left corner, x right and y
// down, pixel (x, y) centred at (x + 0.5, y + 0.5). A mask pixel is hair
// when its value is 0.5 or more; a mask of another size is stretched over
// the grid it masks, and an absent mask covers everything.

#include <quorvane/photos/camera_solve.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

// width × height × channels values, row-major from the top row, channels
// interleaved; values as the file stores them (no colour conversion).
struct RefImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    std::vector<float> pixels;

    // At least one pixel and a value for each channel of each; an image that
    // is not valid is absent.
    bool valid() const {
        return width >= 1 && height >= 1 && channels >= 1 && !pixels.empty() &&
               pixels.size() / std::size_t(width) / std::size_t(height) >= std::size_t(channels);
    }
    std::size_t index(int32_t x, int32_t y, int32_t c) const {
        return (std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(channels) + std::size_t(c);
    }
};

// A photo's pinhole camera: the rotation's columns are the camera's right,
// up and backward axes (it looks along minus the third), then the focal
// length and size in pixels of the image it describes and the principal
// point's offset from that image's centre.
struct ReferenceCamera {
    Mat3d rotation;
    Vec3d position;
    double focalPx = 0.0;
    double width = 0.0;
    double height = 0.0;
    double principalX = 0.0;
    double principalY = 0.0;

    // False, leaving u and v untouched, for a point not in front.
    bool project(const Vec3d& point, double& u, double& v, double* depth = nullptr) const;
    // For the image resampled by the factor s.
    ReferenceCamera scaled(double s) const;
    // For the sub-rectangle (x0, y0, w, h): projections move by (-x0, -y0).
    ReferenceCamera cropped(double x0, double y0, double w, double h) const;
    Vec3d centre() const { return position; }
    // Column i (0-2) of the rotation.
    Vec3d axis(int i) const { return rotation.column(i); }
};

// Refuses, with std::invalid_argument `which` + "camera focal length is not
// a positive finite number" (also past the float range the pixel maths runs
// in) or "camera position", "rotation", "width", "height" or "principal
// point" + " is not finite" (a width, height or principal point past the
// float range too), a camera that would put every point it projects at a
// place that is not a number.
//
// A focal length of 0 or below is refused too where a camera must see
// (guides and previews of a view); the mesh overlay takes any camera the
// reference camera gives a meaning to, the default one's 0 (every point at
// the centre) among them, and refuses only one past the float range.
enum class FocalLength { Positive, AnyFinite };
void checkCameraNumbers(const ReferenceCamera& camera, const std::string& which,
                        FocalLength focal = FocalLength::Positive);

// The photo through the texture cache, as 1 (mean of R, G, B), 3 (RGB) or 4
// (RGBA) channels, a copy of the cached pixels. Throws std::invalid_argument
// for another channel count and TextureError when the file does not give one
// picture.
RefImage loadRefImage(const std::string& path, int channels);

// One channel: each pixel the mean of all its channels (0 without channels).
RefImage greyImage(const RefImage& image);
// Box means when shrinking in either direction, bilinear when enlarging in
// both; rows in parallel.
RefImage resampleImage(const RefImage& image, int32_t width, int32_t height);
// The sub-rectangle at (x0, y0); outside the source the nearest edge pixel.
RefImage cropImage(const RefImage& image, int32_t x0, int32_t y0, int32_t width, int32_t height);
// Bilinear between pixel centres, clamped at the edges; 0 for an absent image.
float sampleImage(const RefImage& image, float x, float y, int32_t channel);
// Whether (x, y) of a width × height grid lies in the mask.
bool insideMask(const RefImage& mask, int32_t width, int32_t height, float x, float y);
// One byte per grid pixel: 1 in the mask, else 0.
std::vector<uint8_t> maskBytes(const RefImage& mask, int32_t width, int32_t height);

}  // namespace quorvane
