/*
 * Holds a process-wide callback that finds a groom shape's GPU preview, and beside it an on/off
 * switch that the lookup does not consult.
 */
#include "gpu_preview_hook.h"

#include <maya/MGlobal.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace quorvane::maya {

namespace {
// Both are set and read on Maya's main thread only.
std::function<GpuLookPreview*(GroomShape*)>& lookupFunction() {
    static std::function<GpuLookPreview*(GroomShape*)> lookup;
    return lookup;
}
bool switchOn = true;
}  // namespace

// Answers null for a null shape and as long as no lookup is installed, so callers must expect
// null.
GpuLookPreview* gpuLookPreviewOf(GroomShape* shape) {
    const auto& lookup = lookupFunction();
    return shape && lookup ? lookup(shape) : nullptr;
}

void setGpuLookPreviewLookup(std::function<GpuLookPreview*(GroomShape*)> lookup) {
    lookupFunction() = std::move(lookup);
}

bool gpuPreviewEnabled() { return switchOn; }
void setGpuPreviewEnabled(bool on) { switchOn = on; }

void readGpuPreviewSwitch() {
    const char* environment = std::getenv("QUORVANE_GPU_PREVIEW");
    // Just the exact texts 1 and 0 override the user's option variable; any other value, such as
    // "on", is passed over as if unset, and with no option variable either the switch ends up on.
    if (environment && std::strcmp(environment, "1") == 0) {
        switchOn = true;
    } else if (environment && std::strcmp(environment, "0") == 0) {
        switchOn = false;
    } else if (MGlobal::optionVarExists("quorvaneGpuPreview")) {
        switchOn = MGlobal::optionVarIntValue("quorvaneGpuPreview") != 0;
    } else {
        switchOn = true;
    }
}

}  // namespace quorvane::maya
