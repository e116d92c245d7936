/*
 * Gives a viewport the line frames for the device it draws with, made on demand and kept while
 * they stay usable. A request passes the process-wide switch, the device, the kept frames and the
 * refused device in that order, and only then makes new ones. A failure in making them, or a call
 * to disable, records the device's handle, so later requests for it return null without another
 * attempt.
 */
#include "line_frames_holder.h"

#include "gpu_device.h"

#if QUORVANE_MAYA_GL
#include "line_frames/gl_line_frames.h"
#endif

#include <maya/MGlobal.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace quorvane::maya {

namespace {

// The environment is read once, at the first use. A setter called earlier still triggers that read
// and then overrides it.
bool& framesSwitch() {
    static bool on = gpuFramesSwitchOf(std::getenv("QUORVANE_GPU_FRAMES"));
    return on;
}

std::unique_ptr<gpu::LineFrames> makeLineFrames(const GpuDevice& device) {
#if QUORVANE_MAYA_GL
    if (device.kind == 1) return std::make_unique<gpu::GLLineFrames>();
#endif
    // The Direct3D 11 line frames are built only where Direct3D is.
    (void)device;
    throw std::runtime_error("GPU frames: no DirectX 11 line frames in this build");
}

}  // namespace

bool gpuFramesSwitchOf(const char* value) { return !(value && std::strcmp(value, "0") == 0); }
bool gpuFramesEnabled() { return framesSwitch(); }
void setGpuFramesEnabled(bool enabled) { framesSwitch() = enabled; }

LineFramesHolder::LineFramesHolder() = default;
LineFramesHolder::~LineFramesHolder() = default;

gpu::LineFrames* LineFramesHolder::frames() {
    if (!gpuFramesEnabled()) {
        why_ = "off (QUORVANE_GPU_FRAMES=0, or quorvaneGpuPreview -frames off)";
        return nullptr;
    }
    const GpuDevice device = currentGpuDevice();
    if (!device.handle) {
        frames_.reset();
        why_ = "no device the kernels run on (Viewport 2.0 draws with neither DirectX 11 nor OpenGL)";
        return nullptr;
    }
    // For kind 0 the native handle must match too; for OpenGL the frames themselves say whether
    // the current context can use them.
    if (frames_ && frames_->backend() == device.kind &&
        (device.kind != 0 || frames_->nativeHandle() == device.handle) && frames_->usableInCurrentContext()) {
        why_.clear();
        return frames_.get();
    }
    frames_.reset();
    if (device.handle == failedDevice_) return nullptr;
    try {
        frames_ = makeLineFrames(device);
    } catch (const gpu::LineKernelError& error) {
        failedDevice_ = device.handle;
        why_ = error.what();
        // Lines, ribbons and the hair grid all fall back to the CPU from here;
        // once per process, as the driver's log will not change.
        static bool warned = false;
        if (!warned) {
            warned = true;
            MGlobal::displayWarning(MString("Quorvane: the lines, ribbons and hair grid are made on the CPU (") +
                                    error.what() + ")");
        }
        return nullptr;
    } catch (const std::exception& error) {
        failedDevice_ = device.handle;
        why_ = error.what();
        return nullptr;
    }
    why_.clear();
    return frames_.get();
}

void LineFramesHolder::disable(const std::string& reason) {
    // With no device the handle is null, which frames() turns away before comparing, so nothing is
    // refused later.
    failedDevice_ = currentGpuDevice().handle;
    frames_.reset();
    // A caller may pass why() itself, a reference to this very string; the reason then already
    // stands.
    if (&reason != &why_) why_ = reason;
}

}  // namespace quorvane::maya
