#pragma once

// The patch groom drawn by an override on OpenGL: the engine's headless
// context current, the Viewport 2.0 stand-in backing its buffers with that
// context's objects, and the hair shading fragments in place (lit lines).

#include "shaded_viewport_fixture.h"
#include "shading_test_support.h"

#include <mayastandin/gl_backing.h>

#include "gl_test_support.h"

namespace quorvane::maya::testing {

class GlViewportTest : public ShadedViewportTest {
protected:
    void SetUp() override {
        ShadedViewportTest::SetUp();
        if (!gl::test::sharedContext().valid())
            GTEST_SKIP() << "no OpenGL context: " << gl::test::sharedContext().why();
        ASSERT_TRUE(gl::test::sharedContext().makeCurrent());
        ASSERT_TRUE(mayastandin::backWithGl(&lookup));
        mayastandin::setDrawApi(MHWRender::kOpenGLCoreProfile);
        mayastandin::setMayaFragment("mayaHairTubeShaderSurface", fixture("hair_tube_surface.xml"));
        mayastandin::setMayaFragment("mayaHairTubeShaderSpecular", fixture("hair_tube_specular.xml"));
    }
    // The tests after it draw with no context current, as a machine without
    // OpenGL would.
    void TearDown() override {
        ShadedViewportTest::TearDown();
        mayastandin::backWithGl(nullptr);
        gl::HeadlessGlContext::releaseCurrent();
    }
    static mayastandin::GlProc lookup(const char* name) { return gl::platformProcAddress(name); }
    ItemState& strandsState() { return override_->itemState(kStrandsItem.asChar()); }
};

}  // namespace quorvane::maya::testing
