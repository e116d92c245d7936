#pragma once

// Cameras for the level-of-detail tests: a perspective frame context looking
// down -z at a point from a distance, and a controllable steady clock.

#include "lod_items.h"
#include "viewport_fixture.h"

#include <maya/MDagPath.h>
#include <maya/MSelectionList.h>

#include <cstdint>

namespace quorvane::maya::testing {

// Maya's row-vector perspective projection (OpenGL depth range).
inline MMatrix perspectiveProjection(double fovY, double aspect, double nearPlane, double farPlane) {
    MMatrix p;
    const double f = 1.0 / std::tan(fovY / 2.0);
    p[0][0] = f / aspect;
    p[1][1] = f;
    p[2][2] = (farPlane + nearPlane) / (nearPlane - farPlane);
    p[2][3] = -1.0;
    p[3][2] = 2.0 * farPlane * nearPlane / (nearPlane - farPlane);
    p[3][3] = 0.0;
    return p;
}

// A camera at `eye` with the world's axes, looking down -z.
inline void lookFrom(MHWRender::MFrameContext& frame, const Vec3f& eye, int width = 640, int height = 480) {
    MMatrix view;
    view[3][0] = -eye.x;
    view[3][1] = -eye.y;
    view[3][2] = -eye.z;
    frame.standinSetViewport(0, 0, width, height);
    frame.standinSetView(view, perspectiveProjection(0.8, double(width) / height, 0.1, 1e5));
}

inline MDagPath dagPathOf(const char* name) {
    MSelectionList list;
    list.add(name);
    MDagPath path;
    list.getDagPath(0, path);
    return path;
}

class LodTest : public ViewportTest {
protected:
    void SetUp() override {
        ViewportTest::SetUp();
        setLodClockForTests([this] { return now; });
        resetTumbleModeForTests();
        viewportCounters().lod = LodStats();
    }
    void TearDown() override {
        ViewportTest::TearDown();
        setLodClockForTests({});
        resetTumbleModeForTests();
    }
    // The patch's bounds' centre and its largest extent.
    Vec3f center() const {
        const MBoundingBox box = shape->boundingBox();
        const MPoint c = box.center();
        return {float(c.x), float(c.y), float(c.z)};
    }
    float extent() const {
        const MBoundingBox box = shape->boundingBox();
        return float(std::max({box.width(), box.height(), box.depth()}));
    }
    // The camera `distance` extents in front of the patch along +z.
    void cameraAt(MHWRender::MFrameContext& context, float distance) {
        const Vec3f c = center();
        lookFrom(context, {c.x, c.y, c.z + distance * extent()});
    }
    int64_t now = 1000000000000;
};

}  // namespace quorvane::maya::testing
