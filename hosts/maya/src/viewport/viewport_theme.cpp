#include "viewport_theme.h"

#include "display_theme_command.h"

namespace quorvane::maya {

const DisplayTheme& viewportTheme() { return sharedDisplayTheme(); }

}  // namespace quorvane::maya
