#pragma once

// The rules that turn median clump and stray measures into look settings.

#include <quorvane/photos/measured_look.h>

namespace quorvane {

// Sets clump_size and clump_strength from clump_spacing, clump_contrast,
// curly and curl_radius.
void suggestClumps(MeasuredLook& look);
// Sets flyaway_fraction (when the stray contrast is 0.08 or more) and
// frizz_fraction (when neither curly nor short) from stray_density and
// cross_share; small fractions become 0.
void suggestStrays(MeasuredLook& look, float strayContrast, bool shortHair);

}  // namespace quorvane
