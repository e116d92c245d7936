#pragma once

#include <cstdint>

namespace quorvane {

class ParamSet;

inline constexpr int32_t kMaxWetLevels = 5;

// A Wet node's "levels", taken into 1 to 5.
int32_t wetLevelCount(const ParamSet& params);

}  // namespace quorvane
