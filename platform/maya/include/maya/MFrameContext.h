#pragma once

// The frame being drawn: viewport dimensions and camera matrices, set by
// tests through the stand-in's setters.

#include <maya/MDagPath.h>
#include <maya/MDoubleArray.h>
#include <maya/MMatrix.h>
#include <maya/MPoint.h>
#include <maya/MStatus.h>

namespace MHWRender {

class MFrameContext {
public:
    enum MatrixType {
        kWorldMtx,
        kWorldTransposeMtx,
        kWorldInverseMtx,
        kWorldTranspInverseMtx,
        kViewMtx,
        kViewTransposeMtx,
        kViewInverseMtx,
        kViewTranspInverseMtx,
        kProjectionMtx,
        kProjectionTranposeMtx,
        kProjectionInverseMtx,
        kProjectionTranspInverseMtx,
        kViewProjMtx,
        kViewProjTransposeMtx,
        kViewProjInverseMtx,
        kViewProjTranspInverseMtx,
        kWorldViewMtx,
        kWorldViewTransposeMtx,
        kWorldViewInverseMtx,
        kWorldViewTranspInverseMtx,
        kWorldViewProjMtx,
        kWorldViewProjTransposeMtx,
        kWorldViewProjInverseMtx,
        kWorldViewProjTranspInverseMtx
    };

    // The camera's world position and axes, derived from the view matrix.
    enum TupleType { kViewPosition, kViewDirection, kViewUp, kViewRight };

    enum PostEffectType { kAmbientOcclusion, kMotionBlur, kGammaCorrection, kDepthOfField, kAntiAliasing };

    MStatus getViewportDimensions(int& originX, int& originY, int& width, int& height) const;
    // The view, projection and their products from the view and projection
    // set by the test; world matrices are the identity.
    MMatrix getMatrix(MatrixType type, MStatus* status = nullptr) const;

    MDoubleArray getTuple(TupleType type, MStatus* status = nullptr) const;
    // Pixels from the viewport's origin, y up; a point on the eye plane
    // gives infinite or NaN coordinates as the projection does.
    MStatus worldToViewport(const MPoint& worldPoint, double& x, double& y) const;

    bool getPostEffectEnabled(PostEffectType type) const { return type == kAntiAliasing && antiAliasing_; }
    // The camera of the view being drawn; an invalid path (and kFailure) when none is set.
    MDagPath getCurrentCameraPath(MStatus* status = nullptr) const;

    void standinSetAntiAliasing(bool on) { antiAliasing_ = on; }
    void standinSetViewport(int originX, int originY, int width, int height);
    void standinSetView(const MMatrix& view, const MMatrix& projection);
    void standinSetCurrentCameraPath(const MDagPath& path) { cameraPath_ = path; }

private:
    int originX_ = 0, originY_ = 0, width_ = 640, height_ = 480;
    MMatrix view_, projection_;
    bool antiAliasing_ = false;
    MDagPath cameraPath_;
};

}  // namespace MHWRender
