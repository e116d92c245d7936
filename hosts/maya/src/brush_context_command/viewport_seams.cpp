/*
 * Looks glFinish up at run time and calls it, returning false when the device is not kind 1, has
 * no handle or offers no such function.
 */
#include "viewport_seams.h"

#include "gpu_device.h"

#if QUORVANE_MAYA_GL
#include "gl_platform.h"
#endif

namespace quorvane::maya {

bool waitForViewportGpu() {
#if QUORVANE_MAYA_GL
    const GpuDevice device = currentGpuDevice();
    if (device.kind != 1 || !device.handle) return false;
    using Finish = void (*)();
    const auto finish = reinterpret_cast<Finish>(gl::procAddress("glFinish"));
    if (!finish) return false;
    finish();
    return true;
#else
    return false;
#endif
}

}  // namespace quorvane::maya
