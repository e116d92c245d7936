#pragma once

// The filters of the orientation field and the photo measures.

#include <quorvane/photos/orientation_field.h>

#include <cstdint>
#include <vector>

namespace quorvane {

struct GaborKernel {
    int32_t radius = 0;
    // (2 radius + 1)² values, row offset outer.
    std::vector<float> values;
};

// Gaussian-weighted sums (weights not normalised, taps outside the image
// skipped) over channels-interleaved values; rows in parallel.
std::vector<float> gaussianSum(const std::vector<float>& values, int32_t width, int32_t height, int32_t channels,
                               float sigma);
// The unnormalised weights of gaussianSum, i from −radius to radius.
std::vector<float> gaussianWeights(float sigma, std::size_t longestSide, int64_t& radius);
// Σ w[i + r] · in[x + i] from i = −r up over the taps inside the row, at one
// column or at columns [x0, x1) of a row (into out[x]).
float gaussianTap(const float* in, int64_t width, const float* w, int64_t r, int64_t x);
void gaussianRow(const float* in, int64_t width, const float* w, int64_t r, int64_t x0, int64_t x1, float* out);
// Responds to stripes running along theta, repeating every wavelength across it.
GaborKernel gaborKernel(double theta, float wavelength);

// The kernels at k · π / n for k < n, tap-major (values[t · n + k]), so one
// patch value feeds every orientation in turn.
struct GaborBank {
    int32_t radius = 0;
    std::size_t side = 0;
    std::size_t taps = 0;
    std::size_t n = 0;
    std::vector<float> values;
};
GaborBank gaborBank(int32_t n, float wavelength);

// One channel read from `channels`-interleaved floats; not owned.
struct GreyPlane {
    const float* pixels = nullptr;
    int64_t width = 0;
    int64_t height = 0;
    std::size_t channels = 1;
};
GreyPlane greyPlaneOf(const RefImage& image);

// The n absolute responses of pixel (x, y), clamp-to-edge patch, into dst;
// patch is scratch of bank.taps floats.
void gaborRespondAt(const GreyPlane& image, const GaborBank& bank, int64_t x, int64_t y, float* patch, float* dst);
// n absolute responses per pixel whose mask byte is set; 0 elsewhere.
std::vector<float> gaborResponses(const RefImage& image, const std::vector<uint8_t>& mask, int32_t n, float wavelength);
// The element at min(⌊(size − 1) q⌋, size − 1) as if sorted, NaN last; 0 when empty.
float quantileOf(std::vector<float> values, double q);
// quantileOf of values[i · stride] for the i < count whose mask byte is set,
// or floor when that is not above floor; selected in parallel without a copy.
float floorQuantile(const float* values, std::size_t stride, const uint8_t* mask, std::size_t count, double q,
                    float floor);
// The element at ⌊size / 2⌋ as if sorted, NaN last; 0 when empty.
float medianOf(std::vector<float> values);

// ceil(1.8 wavelength), the Gabor radius; throws for a wavelength that is
// not a positive finite number or whose radius does not fit 32 bits.
int32_t gaborRadius(float wavelength);

namespace detail {

// The bank over `scales` levels, reduced at every hair pixel: writes angle,
// and leaves the pixel's contrast in confidence and its peak in
// vectors[2 · pixel] for the caller to turn into the confidence.
void levelDirections(const RefImage& grey, const std::vector<uint8_t>& hair, int32_t n, int32_t scales, float lambda,
                     OrientationField& f);

// The grey outside the hair from the hair around it, so the filters never
// see the backdrop's edge.
void fillBackdrop(std::vector<float>& grey, const std::vector<uint8_t>& hair, int32_t width, int32_t height,
                  float wavelength);
// Fills the vectors of hair pixels below settings.minConfidence from their
// neighbours (hair is one byte per pixel).
void fillWeakVectors(OrientationField& field, const std::vector<uint8_t>& hair,
                     const OrientationFieldSettings& settings);
// The final masked smoothing of vectors over hair pixels, in place.
void smoothVectors(OrientationField& field, const std::vector<uint8_t>& hair, float sigma);

}  // namespace detail

}  // namespace quorvane
