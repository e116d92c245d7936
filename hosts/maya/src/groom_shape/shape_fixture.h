#pragma once

// A fresh stand-in scene with the frame data and the groom shape registered
// through MFnPlugin, and the groom groom1 built on it.

#include "groom_shape.h"
#include "shape_types.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MPxSurfaceShape.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

namespace quorvane::maya::testing {

class ShapeTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        ASSERT_TRUE(registerShapeTypes());
        groom = mayastandin::createGroom("groom1");
        shape = dynamic_cast<GroomShape*>(MFnDependencyNode(groom.shape).userNode());
        ASSERT_NE(shape, nullptr);
    }
    void TearDown() override { mayastandin::reset(); }

    MPlug plug(const MObject& attribute) const { return MPlug(groom.shape, attribute); }

    mayastandin::GroomNodes groom;
    GroomShape* shape = nullptr;
};

}  // namespace quorvane::maya::testing
