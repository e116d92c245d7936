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

GpuLookPreview* gpuLookPreviewOf(GroomShape* shape) {
    const auto& lookup = lookupFunction();
    return shape && lookup ? lookup(shape) : nullptr;
}

void setGpuLookPreviewLookup(std::function<GpuLookPreview*(GroomShape*)> lookup) {
    lookupFunction() = std::move(lookup);
}

bool gpuPreviewEnabled() { return switchOn; }
void setGpuPreviewEnabled(bool on) { switchOn = on; }

void armGpuPreview() {
    // Exactly "0" or "1" decides; any other text defers to the option variable.
    const char* environment = std::getenv("QUORVANE_GPU_PREVIEW");
    if (environment && std::strcmp(environment, "1") == 0) {
        switchOn = true;
        return;
    }
    if (environment && std::strcmp(environment, "0") == 0) {
        switchOn = false;
        return;
    }
    int exists = 0;
    MGlobal::executeCommand("optionVar -exists quorvaneGpuPreview", exists, false, false);
    if (exists == 0) {
        switchOn = true;
        return;
    }
    // A failed query leaves the preview on.
    int value = 1;
    MGlobal::executeCommand("optionVar -query quorvaneGpuPreview", value, false, false);
    switchOn = value != 0;
}

}  // namespace quorvane::maya
