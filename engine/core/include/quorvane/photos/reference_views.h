#pragma once

// A reference view is one photo of the subject with the camera that took it.
// Before guides grow from photos each view is prepared once: cropped to the
// subject, scaled to an analysis size, the scalp and occluders drawn into a
// depth buffer, a hair mask assembled, an orientation field computed and
// bent by the artist's hints, and the hair's reach beyond the scalp measured.

#include <quorvane/photos/orientation_field.h>
#include <quorvane/photos/reference_guide_settings.h>
#include <quorvane/photos/reference_image.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

// A painted mask touch-up, in photo pixels.
struct MaskStroke {
    std::vector<std::array<float, 2>> points;
    float radius = 8.0f;
    // True paints hair, false paints backdrop.
    bool include = true;
};

// A painted flow hint, in photo pixels, root first.
struct HintStroke {
    std::vector<std::array<float, 2>> points;
    // The stroke gives a way from root to tip, not only a line.
    bool directed = true;
};

// A photo view as a host gives it; photo pixels are those of `image`.
struct ReferenceView {
    ReferenceCamera camera;
    RefImage image;
    // 1 where hair; absent when none.
    RefImage mask;
    std::vector<MaskStroke> maskStrokes;
    // Computed already for this view, or null.
    std::shared_ptr<const OrientationField> field;
    std::vector<HintStroke> hints;
    // Painted RGBA overlay: dark at the root end, light at the tip.
    RefImage hintImage;
};

// A view prepared for growth. Pixel arrays are width × height, row-major
// from the top row.
struct PreparedView {
    // Cropped and scaled to the analysis size.
    ReferenceCamera camera;
    int32_t width = 0;
    int32_t height = 0;
    RefImage image;
    // One channel, 0 to 1.
    RefImage mask;
    RefImage grownMask;
    RefImage coreMask;
    // With hints applied.
    std::shared_ptr<const OrientationField> field;
    // Nearest depth of the scalp and occluders; +infinity where nothing covers.
    std::vector<float> depth;
    // 1 where a scalp triangle covers the pixel centre.
    std::vector<uint8_t> scalpCoverage;
    // Pixels to the nearest covered pixel.
    std::vector<float> scalpDistance;
    float borderDistance = 0.0f;
    float borderLength = 0.0f;
    // x0, y0, w, h in photo pixels; all zero without a photo.
    std::array<int32_t, 4> crop{{0, 0, 0, 0}};
    float medianDepth = 0.0f;
    float hairReach = 0.0f;
    // Null when the view came with a field.
    std::shared_ptr<const OrientationField> flow;
    CurlMeasures flowMeasures;
    // Three per pixel: unit direction x, y and strength of the directed hints.
    std::vector<float> hintDirections;
    float depthTolerance = 0.0f;

    // pixels as a world length at the median depth.
    float worldLength(float pixels) const {
        return camera.focalPx > 0.0 ? float(double(pixels) * medianDepth / camera.focalPx) : 0.0f;
    }
};

// The length of the diagonal of the scalp points' bounding box.
float scalpDiagonal(const ScalpMesh& scalp);

// Refuses, with std::invalid_argument, a scalp diagonal that is not a
// positive number ("guidesFromReference: the scalp has no size") and a
// max_length that is not finite, before any count is taken from them, and
// counts and sizes past their limits (guides, points, shell, filters).
void checkReferenceScale(const ReferenceGuideSettings& settings, float scalpDiagonal);

// One prepared view per view, in order, after checkReferenceScale. Throws std::invalid_argument
// "guidesFromReference: a view has no image, mask or field" and
// "guidesFromReference: a view without a field needs an image"; on any
// exception nothing is returned.
std::vector<PreparedView> prepareReferenceViews(const ScalpMesh& scalp, const std::vector<ReferenceView>& views,
                                                const ReferenceGuideSettings& settings, float scalpDiagonal);

// What a Reference window shows over one photo.
struct ReferenceViewPreview {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    std::vector<float> mask;
    std::array<int32_t, 4> crop{{0, 0, 0, 0}};
    // Orientation segments (x0, y0, x1, y1) in photo pixels.
    std::vector<std::array<float, 4>> lines;
};

// Prepares the one view as the guide growth would and reads it back in
// photo pixels; a line spacing of 0 or less chooses one. Throws
// std::invalid_argument "previewReferenceView: the scalp has no triangles"
// before any view work, and the preparation's errors.
ReferenceViewPreview previewReferenceView(const ScalpMesh& scalp, const ReferenceView& view,
                                          const ReferenceGuideSettings& settings, float lineSpacing);

}  // namespace quorvane
