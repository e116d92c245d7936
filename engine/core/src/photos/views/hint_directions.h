#pragma once

// Flow hints of a reference view: painted strokes and a painted RGBA
// overlay turned into direction samples, the field bent toward them and a
// per-pixel map of which way along the line the hair runs.

#include <quorvane/photos/reference_views.h>

#include <cstdint>
#include <vector>

namespace quorvane {

struct HintSample {
    float x = 0.0f;
    float y = 0.0f;
    float dx = 0.0f;
    float dy = 0.0f;
    uint8_t directed = 0;
};

// view: the prepared copy, its hint points already moved into the crop;
// scale: analysis width over working width; radius: the radius a that
// applyHints will be given. Stroke samples first, then the hint image's in
// row order. A stroke sample too far off the image for applyHints's window
// to reach the image is not emitted; strokes that would make more than some
// millions of samples near the image are refused (std::invalid_argument).
std::vector<HintSample> hintSamples(const ReferenceView& view, float scale, int32_t width, int32_t height,
                                    float radius);

// Half the side, in pixels, of the square applyHints spreads a sample over
// for radius a.
int32_t hintWindow(float radius);

// The largest radius a the view preparation passes on: past the image's
// diagonal a wider kernel only flattens further, while its window lets in
// ever farther stroke samples and ever more work.
float hintRadiusLimit(int32_t width, int32_t height);

// Radius a and line radius b in analysis pixels. Nothing without samples;
// else may replace the view's field with a hinted copy and fills its
// hintDirections. Samples and a radius whose windows would take more than
// some tens of seconds to spread are refused before any work
// (std::invalid_argument naming 'hint_radius').
void applyHints(PreparedView& view, const std::vector<HintSample>& samples, float radius, float lineRadius);

}  // namespace quorvane
