#pragma once

// What the brush context command asks of the viewport's device: a wait
// until it has finished its work.

#include <string>

namespace quorvane::maya {

// glFinish on the OpenGL context current on this thread; false without one
// (Direct3D and no renderer wait for nothing).
bool waitForViewportGpu();

}  // namespace quorvane::maya
