/*
 * Holds one theme, made on first use, handed out writable or read-only.
 */
#include "viewport_theme.h"

namespace quorvane::maya {

DisplayTheme& sharedDisplayTheme() {
    static DisplayTheme theme;
    return theme;
}

const DisplayTheme& viewportTheme() { return sharedDisplayTheme(); }

}  // namespace quorvane::maya
