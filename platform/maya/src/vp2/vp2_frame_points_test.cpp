// The frame context's camera tuples and pixel projection agree with the
// view and projection matrices set on it.

#include <gtest/gtest.h>
#include <maya/MFrameContext.h>

#include <cmath>

namespace {

// Places a camera by hand-written matrices and checks getTuple and worldToViewport against values
// worked out from them.
TEST(FrameContextPoints, TuplesComeFromTheInverseViewAndPointsProjectToPixels) {
    MHWRender::MFrameContext frame;
    frame.standinSetViewport(10, 20, 200, 100);
    MMatrix view;  // camera at (1, 2, 10) looking down -Z
    view[3][0] = -1.0;
    view[3][1] = -2.0;
    view[3][2] = -10.0;
    MMatrix projection;
    // With these two entries clip w is the negated view-space z, so a point 10 units ahead is
    // divided by 10.
    projection[2][3] = -1.0;
    projection[3][3] = 0.0;
    frame.standinSetView(view, projection);

    const MDoubleArray eye = frame.getTuple(MHWRender::MFrameContext::kViewPosition);
    ASSERT_EQ(eye.length(), 3u);
    EXPECT_DOUBLE_EQ(eye[0], 1.0);
    EXPECT_DOUBLE_EQ(eye[2], 10.0);
    const MDoubleArray dir = frame.getTuple(MHWRender::MFrameContext::kViewDirection);
    EXPECT_DOUBLE_EQ(dir[2], -1.0);
    EXPECT_DOUBLE_EQ(frame.getTuple(MHWRender::MFrameContext::kViewUp)[1], 1.0);

    double x = 0.0, y = 0.0;
    ASSERT_TRUE(frame.worldToViewport(MPoint(1, 2, 0), x, y));
    // The point lies on the view axis, so it lands mid-viewport: 10 + 200/2 = 110 and 20 + 100/2 =
    // 70.
    EXPECT_DOUBLE_EQ(x, 110.0);
    EXPECT_DOUBLE_EQ(y, 70.0);
    frame.worldToViewport(MPoint(3, 2, 0), x, y);
    // View x is 2 and w is 10, giving 0.2, and 10 + 1.2 * 0.5 * 200 = 130.
    EXPECT_DOUBLE_EQ(x, 130.0) << "2 units at distance 10 under a unit focal scale";
    frame.worldToViewport(MPoint(1, 3, 10), x, y);
    EXPECT_FALSE(std::isfinite(x) && std::isfinite(y)) << "on the eye plane";
}

}  // namespace
