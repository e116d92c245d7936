#include "gl_names_here.h"

#include "gpu_device.h"
#include "gpu_streams.h"
#include "item_state.h"

#include <stdexcept>

namespace quorvane::maya {

const char* const kNamesOfAnotherContext = "GPU frames: the target buffers belong to another OpenGL context";

bool glNamesMeanHere(const void* madeIn, const gpu::LineFrames* frames) {
    if (!madeIn) return true;
    const GpuDevice device = currentGpuDevice();
    if (device.kind != 1) return true;  // Direct3D 11 handles are the device's objects, not names
    if (device.handle == madeIn) return true;
    // Line frames made in that context see their marker only where its
    // objects are shared.
    return frames && frames->backend() == 1 && frames->nativeHandle() == madeIn && frames->usableInCurrentContext();
}

void requireGlNamesHere(const void* madeIn, const gpu::LineFrames* frames) {
    if (!glNamesMeanHere(madeIn, frames)) throw std::runtime_error(kNamesOfAnotherContext);
}

const void* namesContextOf(const ItemState& state) {
    const auto* ribbons = static_cast<const GpuRibbonStreams*>(state.ribbonStreams.get());
    if (ribbons && ribbons->isOpenGL) return ribbons->device;
    return state.streamsContext;
}

}  // namespace quorvane::maya
