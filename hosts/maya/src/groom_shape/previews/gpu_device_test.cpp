// The viewport's device: named by its draw interface, present only with a
// Direct3D device or a current OpenGL context.

#include "gpu_device.h"

#include <maya/MRenderer.h>
#include <mayastandin/scene.h>

#include "headless_gl_context.h"

#include <gtest/gtest.h>

namespace quorvane::maya {
namespace {

TEST(GpuDevice, NamesTheDrawInterfaceAndFindsNoDeviceWithoutOne) {
    const std::pair<int, const char*> names[] = {
        {MHWRender::kOpenGL, "OpenGL"},
        {MHWRender::kDirectX11, "DirectX11"},
        {MHWRender::kOpenGLCoreProfile, "OpenGLCoreProfile"},
        {MHWRender::kNone, "none"},
        {3, "none"},
    };
    gl::HeadlessGlContext::releaseCurrent();
    for (const auto& [api, name] : names) {
        mayastandin::setDrawApi(api);
        EXPECT_EQ(drawApiName(), name) << api;
        // No context is current on this thread and the stand-in has no
        // Direct3D device.
        std::string why = "earlier text";
        EXPECT_FALSE(gpuDeviceReady(why)) << api;
        EXPECT_EQ(why, std::string("no device the viewport draws with (") + name + ")");
        EXPECT_EQ(currentGpuDevice().handle, nullptr);
    }
    mayastandin::reset();
}

TEST(GpuDevice, TheCurrentOpenGLContextIsTheDevice) {
    gl::HeadlessGlContext context;
    if (!context.makeCurrent()) GTEST_SKIP() << "no EGL context here";
    mayastandin::setDrawApi(MHWRender::kOpenGLCoreProfile);
    const GpuDevice device = currentGpuDevice();
    EXPECT_EQ(device.kind, 1);
    EXPECT_NE(device.handle, nullptr);
    std::string why = "untouched";
    EXPECT_TRUE(gpuDeviceReady(why));
    EXPECT_EQ(why, "untouched");
    mayastandin::setDrawApi(MHWRender::kDirectX11);
    EXPECT_EQ(currentGpuDevice().kind, 0);
    EXPECT_EQ(currentGpuDevice().handle, nullptr);
    mayastandin::reset();
}

}  // namespace
}  // namespace quorvane::maya
