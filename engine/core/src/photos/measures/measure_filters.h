#pragma once

// The small filters of the photo measures.

#include <quorvane/photos/orientation_field.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace quorvane {

// A normalised Gaussian (radius max(1, ceil(3 sigma))), clamp to edge; rows
// in parallel.
std::vector<float> gaussianBlur(const std::vector<float>& values, int32_t width, int32_t height, float sigma);
// The same kernel over a list, clamped at its ends.
std::vector<float> smoothProfile(const std::vector<float>& values, float sigma);
// Subtracts the least-squares line over the indices.
void detrend(std::vector<float>& values);
// The first repeat lag at or after minLag past the first zero crossing, and
// its normalised autocorrelation; (-1, 0) when there is none.
std::pair<int32_t, float> autocorrelationPeak(const std::vector<float>& values, int32_t minLag);
// Population standard deviation; 0 for no values.
float populationDeviation(const std::vector<float>& values);

struct RidgeMap {
    std::vector<float> strength;
    // The direction along the ridge, radians.
    std::vector<float> angle;
};
// Thin lines brighter or darker than both sides; 0 on the border.
RidgeMap ridgeFilter(const std::vector<float>& image, int32_t width, int32_t height);
// Square-window dilation (max) or erosion (min), clipped at the edges.
std::vector<uint8_t> boxMorphology(const std::vector<uint8_t>& bytes, int32_t width, int32_t height, int32_t radius,
                                   bool dilate);

namespace detail {

// The log-luminance profile across the flow at grid point (x, y), cut where
// it leaves the image or the mask; empty when the point is not used.
std::vector<float> clumpProfile(const RefImage& luminance, const OrientationField& flow, const RefImage& mask,
                                int32_t x, int32_t y);
// Whether a ridge along ridgeAngle crosses a flow along theta by more than 30°.
bool crossesFlow(float theta, float ridgeAngle);

}  // namespace detail

}  // namespace quorvane
