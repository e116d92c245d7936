#pragma once

// The scene the tools' tests work on: the example patch groom as groom1 on
// the registered groom shape (its scalp on inMesh, its graph, its nine
// guides stored in guideData in the root group "primary"), evaluated,
// selected, and framed in a perspective view of 640 x 480 pixels. A
// recording quorvaneGuides command stands in for the guides command.

#include "groom_shape.h"

#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <mayastandin/scene.h>

#include <quorvane/guides/guide_hierarchy.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::maya::testing {

// Every text the stand-in's dispatcher ran as quorvaneGuides.
const std::vector<std::string>& recordedGuidesCommands();

// modelView x projection of a camera at the point, looking down -z, with a
// vertical field of view in degrees (OpenGL clip space, row vectors).
mayastandin::ViewSettings perspectiveView(double x, double y, double z, double fovDegrees, int width, int height);

class ToolsPatchTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The guides of the evaluated frame.
    std::shared_ptr<const GuideHierarchy> frameGuides() const { return shape->frameGuides(); }
    std::string shapePath() const;
    // The port pixel of a guide's tip in the active view.
    static std::pair<short, short> tipPixel(const HierarchyGuide& guide);
    // The evaluated guides with a point strictly inside the port rectangle,
    // in hierarchy order, by the pick projector.
    std::vector<uint64_t> guidesInside(float x0, float y0, float x1, float y1) const;

    mayastandin::GroomNodes groom;
    GroomShape* shape = nullptr;
    mayastandin::ViewSettings view;
};

}  // namespace quorvane::maya::testing
