#pragma once

#include <cstdint>

namespace quorvane::maya {

// Rings of the guide tube outlines at every step-th point: one more step
// for every further 5,000 guide points.
int32_t guideTubeRingStep(uint64_t guidePoints);

}  // namespace quorvane::maya
