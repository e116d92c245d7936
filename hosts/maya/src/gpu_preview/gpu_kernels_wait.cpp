#include "gpu_kernels_wait.h"

#include "gpu_device.h"

#include <chrono>
#include <thread>

#if QUORVANE_MAYA_GL
#include <quorvane/look/look_gl.h>

#include "gl_platform.h"
#endif

namespace quorvane::maya {

namespace {

// The device's kind and context say both: OpenGL, and a context current.
bool drawsWithOpenGL() { return currentGpuDevice().kind == 1; }
bool openGLContextCurrent() { return currentGpuDevice().handle != nullptr; }

bool kernelsBuilt() {
#if QUORVANE_MAYA_GL
    return gpu::pollKernelPrograms();
#else
    return false;
#endif
}

}  // namespace

void pollGpuKernels() {
    if (drawsWithOpenGL() && openGLContextCurrent()) kernelsBuilt();
}

bool waitForGpuKernels(bool wait) {
    if (!drawsWithOpenGL()) return true;
    if (!openGLContextCurrent()) return false;
    const auto start = std::chrono::steady_clock::now();
    if (kernelsBuilt()) return true;
    if (!wait) return false;
    for (;;) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(300)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (kernelsBuilt()) return true;
    }
}

bool syncGpu() {
    if (drawsWithOpenGL()) {
#if QUORVANE_MAYA_GL
        if (!openGLContextCurrent()) return false;
        using Finish = void (*)();
        const auto finish = reinterpret_cast<Finish>(gl::procAddress("glFinish"));
        if (!finish) return false;
        finish();
        return true;
#else
        return false;
#endif
    }
    // Direct3D 11: the stand-in renderer has no device, so there is nothing
    // to wait for. On Windows the event query's wait ends after 2 seconds with
    // false when the device never reports completion.
    return false;
}

}  // namespace quorvane::maya
