#include "gpu_device.h"

#include <maya/MRenderer.h>

#if QUORVANE_MAYA_GL
#include "gl_platform.h"
#endif

namespace quorvane::maya {

std::string drawApiName() {
    const MHWRender::MRenderer* renderer = MHWRender::MRenderer::theRenderer(false);
    if (!renderer) return "none";
    switch (static_cast<int>(renderer->drawAPI())) {
        case 1: return "OpenGL";
        case 2: return "DirectX11";
        case 4: return "OpenGLCoreProfile";
        default: return "none";
    }
}

GpuDevice currentGpuDevice() {
    const MHWRender::MRenderer* renderer = MHWRender::MRenderer::theRenderer(false);
    if (!renderer) return {};
    if (renderer->drawAPI() == MHWRender::kDirectX11) return {0, renderer->GPUDeviceHandle()};
#if QUORVANE_MAYA_GL
    if (renderer->drawAPIIsOpenGL()) return {1, gl::currentContext()};
#else
    if (renderer->drawAPIIsOpenGL()) return {1, nullptr};  // no GL layer: never a context
#endif
    return {};
}

bool gpuDeviceReady(std::string& why) {
    if (currentGpuDevice().handle) return true;
    why = "no device the viewport draws with (" + drawApiName() + ")";
    return false;
}

}  // namespace quorvane::maya
