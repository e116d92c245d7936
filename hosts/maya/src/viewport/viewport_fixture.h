#pragma once

// A groom shape with one sub-scene override, its container and a frame
// context; the patch example groom when strands are needed.

#include "groom_subscene_override.h"
#include "item_catalogue.h"

#include "node_scene.h"
#include "shape_fixture.h"
#include "shape_types.h"

#include <maya/MAnimControl.h>
#include <maya/MFrameContext.h>
#include <maya/MSubSceneContainer.h>
#include <mayastandin/scene.h>
#include <mayastandin/viewport.h>

#include <quorvane/graph/frame_time.h>

#include <gtest/gtest.h>

#include <memory>

namespace quorvane::maya::testing {

class ViewportTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        publishedViewportStats() = ViewportStats();
        ASSERT_TRUE(registerShapeTypes());
    }
    void TearDown() override {
        // The override goes first, while its node and container still exist; the scene is reset
        // last.
        override_.reset();
        container.clear();
        mayastandin::reset();
    }
    // The patch example, drawn at frame 1.
    void usePatchGroom() {
        patch = buildPatchGroom("groom1");
        // A twenty-fourth of a second is frame 1 at 24 frames a second.
        MAnimControl::setCurrentTime(secondsToMayaTime(1.0 / 24.0));
        node = patch.nodes.shape;
        makeOverride();
    }
    void useEmptyGroom() {
        node = mayastandin::createGroom("groom1").shape;
        makeOverride();
    }
    void makeOverride() {
        shape = dynamic_cast<GroomShape*>(MFnDependencyNode(node).userNode());
        ASSERT_NE(shape, nullptr);
        override_ = std::make_unique<GroomSubSceneOverride>(node);
    }
    bool requiresUpdate() const { return override_->requiresUpdate(container, frame); }
    void update() { override_->update(container, frame); }
    MHWRender::MRenderItem* item(const MString& name) const { return container.find(name); }

    PatchGroom patch;
    MObject node;
    // Borrowed from the node, which owns it; not to be used after the scene is reset.
    GroomShape* shape = nullptr;
    std::unique_ptr<GroomSubSceneOverride> override_;
    MHWRender::MSubSceneContainer container;
    MHWRender::MFrameContext frame;
};

}  // namespace quorvane::maya::testing
