#pragma once

// The frame being drawn: viewport dimensions and camera matrices, set by
// tests through the stand-in's setters.

#include <maya/MMatrix.h>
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

    enum PostEffectType { kAmbientOcclusion, kMotionBlur, kGammaCorrection, kDepthOfField, kAntiAliasing };

    MStatus getViewportDimensions(int& originX, int& originY, int& width, int& height) const;
    // The view, projection and their products from the view and projection
    // set by the test; world matrices are the identity.
    MMatrix getMatrix(MatrixType type, MStatus* status = nullptr) const;

    bool getPostEffectEnabled(PostEffectType type) const { return type == kAntiAliasing && antiAliasing_; }

    void standinSetAntiAliasing(bool on) { antiAliasing_ = on; }
    void standinSetViewport(int originX, int originY, int width, int height);
    void standinSetView(const MMatrix& view, const MMatrix& projection);

private:
    int originX_ = 0, originY_ = 0, width_ = 640, height_ = 480;
    MMatrix view_, projection_;
    bool antiAliasing_ = false;
};

}  // namespace MHWRender
