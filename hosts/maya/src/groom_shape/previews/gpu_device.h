#pragma once

// The device Viewport 2.0 draws with, as the GPU preview and the viewport's
// GPU streams find it: the Direct3D 11 device, or the OpenGL context current
// on the calling thread.

#include <string>

namespace quorvane::maya {

struct GpuDevice {
    int kind = 0;  // 0 Direct3D 11, 1 OpenGL
    void* handle = nullptr;
};

// "OpenGL", "DirectX11", "OpenGLCoreProfile", or "none" for any other
// interface and when there is no renderer.
std::string drawApiName();

// {0, the renderer's device} on Direct3D 11, {1, the current context} on
// OpenGL, otherwise {0, null}.
GpuDevice currentGpuDevice();

// True when there is a device; otherwise assigns the reason to `why`.
bool gpuDeviceReady(std::string& why);

}  // namespace quorvane::maya
