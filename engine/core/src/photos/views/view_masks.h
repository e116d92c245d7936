#pragma once

// Hair masks of a reference view: from the backdrop colour, painted strokes
// and a colour-learning refinement, and the disk filters that grow and
// shrink them. Masks are one-channel RefImages; byte rasters are width ×
// height, 1 for set.

#include <quorvane/photos/reference_image.h>
#include <quorvane/photos/reference_views.h>

#include <array>
#include <cstdint>
#include <vector>

namespace quorvane {

// Per channel (up to three) the median of a border band of the photo.
std::array<float, 3> estimateBackdropColor(const RefImage& image);
// 1 where a pixel's colour lies farther than 0.12 from the backdrop.
RefImage maskFromBackdrop(const RefImage& image, const std::array<float, 3>& backdrop);
// The strokes of one kind, points and radii multiplied by scale; empty when
// no stroke of that kind has a point.
std::vector<uint8_t> rasterizeMaskStrokes(const std::vector<MaskStroke>& strokes, float scale, int32_t width,
                                          int32_t height, bool include);
// Learns hair and backdrop colours from seeds and flags, three passes, and
// keeps the positive region connected to hair samples.
RefImage refineMask(const RefImage& image, const RefImage& mask, const std::vector<std::array<float, 2>>& seeds,
                    const std::vector<uint8_t>& background, const std::vector<uint8_t>& foreground);
// Largest first-channel value within the disk of the radius.
RefImage dilateMask(const RefImage& mask, int32_t radius);
RefImage erodeMask(const RefImage& mask, int32_t radius);
// The 5 × 5 mean over the neighbours inside the image.
void boxMean5(const float* source, float* target, int32_t width, int32_t height);

}  // namespace quorvane
