#pragma once

// The active 3D view: its port, camera and matrices, set by tests. A test
// may "skew" worldToView so that it disagrees with the matrices. Refreshes
// are counted.

#include <maya/MDagPath.h>
#include <maya/MMatrix.h>
#include <maya/MPoint.h>
#include <maya/MStatus.h>
#include <maya/MVector.h>

class M3dView {
public:
    static M3dView active3dView(MStatus* status = nullptr);
    static unsigned int numberOf3dViews();
    static MStatus scheduleRefreshAllViews();

    int portWidth(MStatus* status = nullptr) const;
    int portHeight(MStatus* status = nullptr) const;
    MStatus modelViewMatrix(MMatrix& matrix) const;
    MStatus projectionMatrix(MMatrix& matrix) const;
    bool worldToView(const MPoint& world, short& x, short& y, MStatus* status = nullptr) const;
    MStatus viewToWorld(short x, short y, MPoint& nearPoint, MPoint& farPoint) const;
    MStatus getCamera(MDagPath& camera) const;
    MStatus refresh(bool all = false, bool force = false);
    MStatus scheduleRefresh();
};
