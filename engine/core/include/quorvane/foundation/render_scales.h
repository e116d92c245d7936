#pragma once

// The render-time scaling of a groom's strands that every export and render
// bridge applies after evaluating: widths and lengths.

#include <quorvane/foundation/strand_set.h>

#include <memory>

namespace quorvane {

// The groom node's render settings, all 1 unless render overrides are on.
struct ExportRenderSettings {
    float density = 1.0f;
    float widthScale = 1.0f;
    float lengthScale = 1.0f;
};

// The strands with the render scales applied: widths times the width scale,
// every strand of two or more points scaled about its root by the length
// scale. A non-finite scale counts as 1 and a negative one as 0. The given
// set is never changed; with nothing to scale it is returned itself.
std::shared_ptr<const StrandSet> applyRenderScales(std::shared_ptr<const StrandSet> strands,
                                                   const ExportRenderSettings& render);

}  // namespace quorvane
