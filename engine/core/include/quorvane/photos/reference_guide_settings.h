#pragma once

// The settings of growing guides from reference photos. Each field bears the
// name of the Python keyword that sets it; lengths are in scene units.

#include <quorvane/photos/orientation_field.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

enum class ReferenceSymmetry { None = 0, X = 1, Topology = 2, Auto = 3 };

// How the measured look balances the photos' white: "none", "gray",
// "highlights" or "auto".
enum class LookBalance { None = 0, Gray = 1, Highlights = 2, Auto = 3 };

// The hair shell's cells grow with its cube: 512 is already 134 million.
constexpr int32_t kMaxShellResolution = 512;

// Scattering weighs eight candidates per root and each guide comes back as
// Python tuples: a groom's guides are hundreds to a few thousand.
constexpr int32_t kMaxReferenceGuides = 20000;
// As many points as the guide commands resample to: the grown curve has about
// eighty steps, so more points only repeat it.
constexpr int32_t kMaxReferenceGuidePoints = 256;

struct ReferenceGuideSettings {
    // 0 or less samples no roots; above kMaxReferenceGuides is refused, unless
    // roots are given: then it is not read.
    int32_t guide_count = 300;
    std::vector<StrandRoot> roots;
    // Above 0 the longest guide; below 0 a multiple of the rim length; 0 derived.
    float max_length = 0.0f;
    float min_length = 0.0f;
    float length_trim = 0.86f;
    float step = 0.0f;
    // Below 3 gives 2; above kMaxReferenceGuidePoints is refused.
    int32_t points = 16;
    float scalp_offset = 0.0f;
    ReferenceSymmetry symmetry = ReferenceSymmetry::Auto;
    float symmetry_center = 0.0f;
    int32_t max_image_size = 768;
    bool crop_to_subject = true;
    int32_t subject_size = 512;
    // 1 or more always refines the hair mask, 0 never, below 0 only for views
    // without a mask file.
    int32_t refine_mask = -1;
    int32_t orientations = 32;
    float wavelength = 4.0f;
    int32_t scales = 3;
    float minConfidence = 0.2f;
    bool fillWeak = true;
    float edgeFade = 1.0f;
    float smoothSigma = 1.5f;
    std::vector<std::shared_ptr<const ScalpMesh>> occluders;
    // Below 9 gives 8; above kMaxShellResolution is refused.
    int32_t shell_resolution = 96;
    int32_t inflate = -1;
    float inflate_factor = 1.0f;
    float surface_prior = 0.15f;
    float continuity_prior = 0.1f;
    float gravity_prior = 0.15f;
    float orientation_weight = 1.0f;
    float down_bias = 1.0f;
    float hint_radius = 0.08f;
    float hint_line_radius = 0.025f;
    float hint_weight = 3.0f;
    int32_t curl_flow = -1;
    Vec3f up{0.0f, 1.0f, 0.0f};
    int64_t seed = 1;
    bool keep_fields = false;
    LookBalance look_balance = LookBalance::Auto;
    float look_quantile = 0.65f;
    bool look_exposure = true;

    OrientationFieldSettings orientationSettings() const {
        OrientationFieldSettings s;
        s.orientations = orientations;
        s.wavelength = wavelength;
        s.scales = scales;
        s.minConfidence = minConfidence;
        s.fillWeak = fillWeak;
        s.edgeFade = edgeFade;
        s.smoothSigma = smoothSigma;
        return s;
    }
};

}  // namespace quorvane
