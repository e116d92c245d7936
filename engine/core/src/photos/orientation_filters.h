#pragma once

// The filters of the orientation field and the photo measures.

#include <quorvane/orientation_field.h>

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
// Responds to stripes running along theta, repeating every wavelength across it.
GaborKernel gaborKernel(double theta, float wavelength);
// n absolute responses per pixel whose mask byte is set; 0 elsewhere.
std::vector<float> gaborResponses(const RefImage& image, const std::vector<uint8_t>& mask, int32_t n, float wavelength);
// The element at min(⌊(size − 1) q⌋, size − 1) as if sorted, NaN last; 0 when empty.
float quantileOf(std::vector<float> values, double q);
// The element at ⌊size / 2⌋ as if sorted, NaN last; 0 when empty.
float medianOf(std::vector<float> values);

// ceil(1.8 wavelength), the Gabor radius; throws for a wavelength that is
// not a positive finite number or whose radius does not fit 32 bits.
int32_t gaborRadius(float wavelength);

namespace detail {

// Fills the vectors of hair pixels below settings.minConfidence from their
// neighbours (hair is one byte per pixel).
void fillWeakVectors(OrientationField& field, const std::vector<uint8_t>& hair,
                     const OrientationFieldSettings& settings);

}  // namespace detail

}  // namespace quorvane
