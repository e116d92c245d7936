#pragma once

// Guides grown from reference photos: a scalp and a few photos with solved
// cameras give guide curves rooted on the scalp, a measured look and
// diagnostics.

#include <quorvane/photos/measured_look.h>
#include <quorvane/photos/reference_growth.h>
#include <quorvane/photos/reference_views.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

// Field names are the keys of the Python result dictionary.
struct ReferenceGuideResult {
    // Each mirrored copy right after its source.
    std::vector<ReferenceGuide> guides;
    // None, X or Topology, never Auto.
    ReferenceSymmetry symmetry = ReferenceSymmetry::None;
    int32_t roots_tried = 0;
    int32_t roots_unseen = 0;
    int32_t roots_bald = 0;
    int32_t roots_short = 0;
    float step = 0.0f;
    float max_length = 0.0f;
    float scalp_offset = 0.0f;
    float shell_fill = 0.0f;
    float rim_length = 0.0f;
    float reach_length = 0.0f;
    MeasuredLook look;
    // Per scalp point; -1 where no view tells.
    std::vector<float> scalp_coverage;
    // Only with keep_fields, per view.
    std::vector<std::shared_ptr<const OrientationField>> kept_fields;
    std::vector<RefImage> kept_masks;
    std::vector<std::array<int32_t, 4>> kept_crops;
    double seconds = 0.0;
};

// Throws std::invalid_argument "guidesFromReference: the scalp has no
// triangles", "guidesFromReference: no views", "guidesFromReference: the
// scalp has no size", "guidesFromReference: 'step' is not a finite number"
// (likewise 'max_length' and 'scalp_offset'), and the views' errors.
ReferenceGuideResult guidesFromReference(const ScalpMesh& scalp, const std::vector<ReferenceView>& views,
                                         const ReferenceGuideSettings& settings);

// The longest guide: max_length when above 0; a multiple -max_length of the
// rim when below 0 and a rim was measured; else from the hair's reach.
float referenceMaxLength(const ReferenceGuideSettings& settings, float head, float rimLength, float reachLength);
// Short hair doubles the surface prior and takes a fifth of the gravity prior.
inline bool referenceShortHair(float head, float maxLength) { return head / 7.0f > maxLength; }

// Each pass: every point from the third to the second-to-last becomes
// 1/4 previous + 1/2 itself + 1/4 next; fewer than four points unchanged.
std::vector<Vec3f> smoothPolyline(std::vector<Vec3f> points, int passes);
// The points up to the arc length, the last one on the segment reaching it.
std::vector<Vec3f> trimPolyline(const std::vector<Vec3f>& points, float length);

}  // namespace quorvane
