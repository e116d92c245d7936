#include "gpu_preview_hook.h"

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

}  // namespace quorvane::maya
