#pragma once

// The example patch groom on a shape drawn by Viewport 2.0 on OpenGL: a
// headless OpenGL 4.5 context current on the test's thread, the stand-in's
// vertex buffers backed by it, and a GPU look preview for the shape. Without
// a context (no EGL device) the tests that need one skip.

#include "gpu_kernels_wait.h"
#include "gpu_look_preview.h"
#include "groom_shape.h"
#include "node_scene.h"
#include "shape_types.h"

#include <maya/MAnimControl.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MHWGeometry.h>
#include <maya/MRenderer.h>
#include <mayastandin/gl_backing.h>
#include <mayastandin/scene.h>

#include <quorvane/graph/frame_time.h>

#include "gl_platform.h"
#include "headless_gl_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quorvane::maya::testing {

class GpuPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        ASSERT_TRUE(registerShapeTypes());
        patch = buildPatchGroom("groom1");
        MAnimControl::setCurrentTime(secondsToMayaTime(1.0 / 24.0));
        shape = dynamic_cast<GroomShape*>(MFnDependencyNode(patch.nodes.shape).userNode());
        ASSERT_NE(shape, nullptr);
    }
    void TearDown() override {
        preview.reset();
        buffers.clear();
        if (mayastandin::glBacked()) mayastandin::backWithGl(nullptr);
        context.reset();
        gl::HeadlessGlContext::releaseCurrent();
        setGpuPreviewEnabled(true);
        mayastandin::reset();
    }

    // The OpenGL viewport; false (and the test skips) without a context.
    bool drawWithOpenGL() {
        context = std::make_unique<gl::HeadlessGlContext>();
        if (!context->valid() || !context->makeCurrent()) return false;
        mayastandin::setDrawApi(MHWRender::kOpenGLCoreProfile);
        if (!mayastandin::backWithGl(reinterpret_cast<mayastandin::GlProcLookup>(&gl::procAddress))) return false;
        return waitForGpuKernels(true);
    }
    void makePreview() {
        preview = std::make_unique<GpuShapePreview>(shape);
        preview->setDrawn(true, "");
    }
    // A committed vertex buffer of `count` vertices of `dimension` floats.
    MHWRender::MVertexBuffer* buffer(MHWRender::MGeometry::Semantic semantic, int dimension, unsigned int count) {
        buffers.push_back(std::make_unique<MHWRender::MVertexBuffer>(
            MHWRender::MVertexBufferDescriptor("", semantic, MHWRender::MGeometry::kFloat, dimension)));
        MHWRender::MVertexBuffer* b = buffers.back().get();
        auto* data = static_cast<float*>(b->acquire(count, true));
        for (unsigned int i = 0; i < count * unsigned(dimension); ++i) data[i] = -7.0f;
        b->commit(data);
        return b;
    }
    // The shape's drawn line item with every stream, for the shape's points.
    ViewportLines lines(unsigned int count, bool frames = true, bool widths = true) {
        ViewportLines l;
        l.positions = buffer(MHWRender::MGeometry::kPosition, 3, count);
        if (frames) {
            l.normals = buffer(MHWRender::MGeometry::kNormal, 3, count);
            l.tangents = buffer(MHWRender::MGeometry::kTangent, 3, count);
        }
        if (widths) l.widths = buffer(MHWRender::MGeometry::kTexture, 2, count);
        l.pointCount = count;
        return l;
    }
    uint32_t shownPoints() {
        shape->ensureEvaluated();
        const auto strands = shape->frameStrands();
        return strands ? static_cast<uint32_t>(strands->pointCount()) : 0;
    }

    PatchGroom patch;
    GroomShape* shape = nullptr;
    std::unique_ptr<gl::HeadlessGlContext> context;
    std::unique_ptr<GpuShapePreview> preview;
    std::vector<std::unique_ptr<MHWRender::MVertexBuffer>> buffers;
};

// Registers quorvaneGpuPreview as the plug-in does (its tests link it).
template <class Command>
void registerCommand() {
    MObject plugin;
    MFnPlugin fn(plugin, "Quorvane", "0.35.2");
    ASSERT_TRUE(fn.registerCommand(Command::commandName, Command::creator, Command::newSyntax));
}

#define QV_NEED_GL()                                                    \
    do {                                                                \
        if (!drawWithOpenGL()) GTEST_SKIP() << "no OpenGL 4.5 context"; \
    } while (0)

}  // namespace quorvane::maya::testing
