#pragma once

// The hair direction of a photo, pixel by pixel: a bank of even Gabor
// filters over a small image pyramid, a two-factor confidence, weak pixels
// filled from their neighbours and a masked smoothing. Directions are held
// in doubled-angle form so that θ and θ + π average together.

#include <quorvane/photos/reference_image.h>

#include <cstdint>
#include <vector>

namespace quorvane {

// Arrays are row-major from the top row. Shared as a pointer to const once made.
struct OrientationField {
    int32_t width = 0;
    int32_t height = 0;
    // Radians in [0, π) from +u toward +v, before filling and smoothing; 0
    // outside the mask.
    std::vector<float> angle;
    // 0 to 1 after the edge fade, before filling and smoothing.
    std::vector<float> confidence;
    // Two per pixel: confidence · (cos 2θ, sin 2θ) after filling and smoothing.
    std::vector<float> vectors;

    // The unit direction and strength at (x, y) in pixels (bilinear in
    // vectors); false outside the field. A field of no strength points along +u.
    bool sample(float x, float y, float& dx, float& dy, float& strength) const;
};

// Past this many directions the filter bank costs minutes for no gain.
constexpr int32_t kMaxOrientations = 256;
// Each level halves the image: past this many even a 16384-pixel photo is
// down to one pixel, and every further level only costs time.
constexpr int32_t kMaxScales = 16;

struct OrientationFieldSettings {
    // Filter directions over π; below 4 counts as 4, above kMaxOrientations
    // is refused.
    int32_t orientations = 32;
    // The strand spacing the filters respond to, in pixels of each level.
    float wavelength = 4.0f;
    // Pyramid levels, each half the size of the one before; below 1 counts as
    // 1, above kMaxScales is refused.
    int32_t scales = 3;
    float minConfidence = 0.2f;
    bool fillWeak = true;
    // In wavelengths, at the mask's and the image's edges; 0 or less: none.
    float edgeFade = 1.0f;
    // Of the final masked smoothing, in pixels; 0 or less: none.
    float smoothSigma = 1.5f;
};

struct CurlMeasures {
    int32_t profiles = 0;
    float periodicShare = 0.0f;
    // Median period along the streamline, pixels.
    float period = 0.0f;
    // Median amplitude of the angle's oscillation, radians.
    float amplitude = 0.0f;
};

// A grey image of more channels is first reduced with greyImage; an absent
// mask is all hair. Throws std::invalid_argument "orientationField: the
// wavelength must be a positive number" for a wavelength that is not a
// positive finite number of filter size; sizes are computed in 64 bits, so
// memory that cannot be had throws std::bad_alloc or std::length_error.
OrientationField orientationField(const RefImage& grey, const RefImage& mask, const OrientationFieldSettings& settings);

// Three bytes (R, G, B) per pixel: hue the direction, brightness the
// confidence, from vectors or from angle and confidence.
std::vector<uint8_t> orientationFieldPicture(const OrientationField& field, bool fromVectors);

// The flow: the field's vectors smoothed over the mask with sigma in pixels.
OrientationField smoothOrientationField(const OrientationField& field, const RefImage& mask, float sigma);

// How the field's direction waves about its flow along streamlines.
CurlMeasures measureCurls(const OrientationField& field, const OrientationField& flow, const RefImage& mask);

}  // namespace quorvane
