#pragma once

#include <quorvane/display.h>

namespace quorvane::maya {

// The plug-in's display theme as the drawing reads it.
const DisplayTheme& viewportTheme();

}  // namespace quorvane::maya
