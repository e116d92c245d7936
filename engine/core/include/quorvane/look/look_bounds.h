#pragma once

// A conservative box of the strands a planned look run gives, from the base
// strands and what each stage can move, without reading the device back.

#include <cstdint>

namespace quorvane {

class StrandSet;

namespace gpu {
struct StagePlan;
}

struct PreviewBounds {
    float minimum[3] = {0.0f, 0.0f, 0.0f};
    float maximum[3] = {0.0f, 0.0f, 0.0f};
    uint8_t valid = 0;
};

// The plan's stages with their mapped values and inputs over the base; all
// zero and not valid when the base has no points. factor scales every margin.
PreviewBounds lookBounds(const gpu::StagePlan& plan, const StrandSet& base, float factor);

}  // namespace quorvane
