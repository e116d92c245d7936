/*
 * Clamps the levels parameter to 1 through kMaxWetLevels; a missing value reads as 0 and gives 1.
 */
#include "quorvane/ops/wet_levels.h"

#include <algorithm>

#include "quorvane/graph/param.h"

namespace quorvane {

int32_t wetLevelCount(const ParamSet& params) {
    return static_cast<int32_t>(std::clamp<int64_t>(params.getInt("levels", 0), 1, kMaxWetLevels));
}

}  // namespace quorvane
