#pragma once

#include <maya/MBoundingBox.h>
#include <maya/MPxNode.h>

class MPxSurfaceShape : public MPxNode {
public:
    virtual bool isBounded() const { return false; }
    virtual MBoundingBox boundingBox() const { return MBoundingBox(); }
    Type type() const override { return kSurfaceShape; }
    // Marks the geometry changed for the viewport (counted by the renderer).
    void childChanged(int state = 0);
};

class MPxSurfaceShapeUI {
public:
    MPxSurfaceShapeUI() = default;
    virtual ~MPxSurfaceShapeUI() = default;
};
