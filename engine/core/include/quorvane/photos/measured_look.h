#pragma once

// How the hair in reference photos looks: its colour under neutral light,
// root and tip colours, curl, clumps and strays. Colours are measured in
// linear light: photo values decoded from sRGB, balanced to neutral white
// and lifted by an exposure gain.

#include <quorvane/photos/reference_growth.h>
#include <quorvane/photos/reference_views.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <vector>

namespace quorvane {

// Field names are the keys of the Python look dictionary.
struct MeasuredLook {
    bool measured = false;
    int32_t samples = 0;
    Vec3f appearance{0.0f, 0.0f, 0.0f};
    Vec3f base_color{0.0f, 0.0f, 0.0f};
    float melanin = 0.0f;
    float redness = 0.0f;
    float melanin_error = 0.0f;
    float value_randomness = 0.0f;
    Vec3f root_appearance{0.0f, 0.0f, 0.0f};
    Vec3f tip_appearance{0.0f, 0.0f, 0.0f};
    Vec3f white_balance{1.0f, 1.0f, 1.0f};
    float exposure = 1.0f;
    bool curly = false;
    float curl_share = 0.0f;
    float curl_amplitude_deg = 0.0f;
    float curl_frequency = 0.0f;
    float curl_radius = 0.0f;
    bool clumped = false;
    float clump_spacing = 0.0f;
    float clump_contrast = 0.0f;
    float clump_regularity = 0.0f;
    float clump_size = 0.0f;
    float clump_strength = 0.0f;
    float stray_density = 0.0f;
    float cross_share = 0.0f;
    float flyaway_fraction = 0.0f;
    float frizz_fraction = 0.0f;
    float strand_spread = 0.0f;
    float coherent_spread = 0.0f;
    float melanin_random = 0.0f;
    float clump_share = 0.5f;
    float tip_strength = 0.0f;
    Vec3f tip_color{0.55f, 0.42f, 0.28f};
    float coverage = 0.0f;
};

// c clamped into [0, 1], then decoded.
float srgbToLinear(float c);
inline float rec709Luminance(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

struct MelaninFit {
    float melanin = 0.0f;
    float redness = 0.0f;
    float error = 0.0f;
};
// The melanin and redness whose display colour lies closest in log terms.
MelaninFit fitMelanin(const Vec3f& displayColor);

// The colour fields; guides without their mirrored copies, only points read.
MeasuredLook measureLookColor(const std::vector<PreparedView>& views, const std::vector<ReferenceGuide>& guides,
                              const ReferenceGuideSettings& settings);
// The clump and stray fields, from every view; reads curly and curl_radius.
void measureLookClumps(const std::vector<PreparedView>& views, float maxLength, bool shortHair, MeasuredLook& look);

}  // namespace quorvane
