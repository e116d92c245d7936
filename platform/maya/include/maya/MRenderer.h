#pragma once

// Viewport 2.0's renderer as the plug-in queries it: the draw API (set by
// tests), no GPU device, and counted geometry-dirty calls.

#include <maya/MObject.h>
#include <maya/MStatus.h>

namespace MHWRender {

enum DrawAPI {
    kNone = 0,
    kOpenGL = 1 << 0,
    kDirectX11 = 1 << 1,
    kOpenGLCoreProfile = 1 << 2,
    kAllDevices = kOpenGL | kDirectX11 | kOpenGLCoreProfile
};

class MRenderer {
public:
    static MRenderer* theRenderer(bool initializeRenderer = true);
    static MStatus setGeometryDrawDirty(MObject object, bool topologyChanged = true);
    DrawAPI drawAPI() const;
    bool drawAPIIsOpenGL() const;
    void* GPUDeviceHandle() const { return nullptr; }
};

}  // namespace MHWRender
