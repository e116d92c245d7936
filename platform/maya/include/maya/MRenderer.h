#pragma once

// Viewport 2.0's renderer as the plug-in queries it: the draw API (set by
// tests), no GPU device, and counted geometry-dirty calls.

#include <maya/MObject.h>
#include <maya/MStatus.h>

namespace MHWRender {

class MFragmentManager;
class MShaderManager;
class MTextureManager;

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
    // Viewport 2.0's managers; null while the stand-in's test switches the
    // shader manager off.
    const MShaderManager* getShaderManager() const;
    MTextureManager* getTextureManager() const;
    // Null while the stand-in's test switches the fragment manager off.
    MFragmentManager* getFragmentManager() const;
};

}  // namespace MHWRender
