// A fresh groom shape: its defaults, limits and change flags.

#include "shape_fixture.h"

#include <maya/MFnNumericAttribute.h>

namespace quorvane::maya::testing {
namespace {

using ShapeDefaults = ShapeTest;

TEST_F(ShapeDefaults, FreshNodeReadsItsDefaults) {
    // Without a scalp nothing grows, so the evaluated outputs read as a fresh node's.
    const MObject bare = mayastandin::createNode("quorvaneShape", "bareShape");
    const auto plug = [&](const MObject& attribute) { return MPlug(bare, attribute); };
    EXPECT_DOUBLE_EQ(plug(GroomShape::groomScale).asDouble(), 1.0);
    EXPECT_DOUBLE_EQ(plug(GroomShape::scaleArea).asDouble(), 0.0);
    EXPECT_DOUBLE_EQ(plug(GroomShape::scaleTransform).asDouble(), 0.0);
    EXPECT_EQ(plug(GroomShape::outStrandCount).asInt(), 0);
    EXPECT_EQ(plug(GroomShape::graph).asString(), "{}");
    EXPECT_EQ(plug(GroomShape::scalpMapChannel).asString(), "rgb");
    EXPECT_EQ(plug(GroomShape::strandColorSource).asString(), "clumpId");
    EXPECT_EQ(plug(GroomShape::guidePoints).asShort(), 2);
    EXPECT_EQ(plug(GroomShape::displayHairShading).asShort(), 1);
    EXPECT_EQ(plug(GroomShape::displayShadows).asShort(), 1);
    EXPECT_EQ(plug(GroomShape::renderMode).asShort(), 0);
}

TEST_F(ShapeDefaults, AllSevenTextFlagsStartSet) {
    for (bool flag : shape->textFlags()) EXPECT_TRUE(flag);
}

}  // namespace
}  // namespace quorvane::maya::testing
