#pragma once

#include <quorvane/display/display.h>

namespace quorvane::maya {

// The plug-in's one display theme: the theme command edits it and the
// drawing rebuilds what depends on it when its version moves.
DisplayTheme& sharedDisplayTheme();
// The same theme as the drawing reads it.
const DisplayTheme& viewportTheme();

}  // namespace quorvane::maya
