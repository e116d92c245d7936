// Placeholder for finishing the brush target's warm-up: replaced by the
// warm-up code, which takes the warm worker's job into the session. Until
// then no warm-up runs, so there is nothing to finish.

#include "groom_shape.h"

namespace quorvane::maya {

void GroomShape::finishWarmup(bool) {}

}  // namespace quorvane::maya
