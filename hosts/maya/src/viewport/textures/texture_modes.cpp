/*
 * Keeps two process-wide mode integers in function-local statics, handed out by reference so that
 * callers assign through the accessor, and turns each into text by a switch. Zero is both the
 * starting value and the undecided state, read as "unknown".
 */
#include "texture_modes.h"

namespace quorvane::maya {

// Process-wide without locks: only the viewport's update reads and settles them.
int& scalpMapImageMode() {
    static int mode = 0;
    return mode;
}

int& scalpMapRegionMode() {
    static int mode = 0;
    return mode;
}

std::string lastTextureUploadKind() {
    switch (scalpMapRegionMode()) {
        case 1:
            return "region";
        case 2:
            return "regionInImage";
        case -1:
            return "whole";
        default:
            return "unknown";
    }
}

std::string lastMapImageSource() {
    switch (scalpMapImageMode()) {
        case 1:
            return "cache";
        case -1:
            return "file";
        default:
            return "unknown";
    }
}

void resetScalpMapModesForTest() {
    scalpMapImageMode() = 0;
    scalpMapRegionMode() = 0;
}

}  // namespace quorvane::maya
