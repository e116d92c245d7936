// Viewport 2.0's managers, stock shaders, wireframe colours and frame context.

#include "vp2/vp2_state.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MFrameContext.h>
#include <maya/MHWGeometryUtilities.h>
#include <maya/MRenderer.h>
#include <maya/MShaderManager.h>
#include <maya/MTextureManager.h>
#include <mayastandin/viewport.h>

#include <set>

namespace mayastandin {

// Holds the one viewport state that tests arrange and the renderer classes read. Test-side setters
// change it directly, and the managers, wireframe colours and shader counts are answered from it
// at each call, so a change takes effect at once. The frame context stands apart: it keeps its
// viewport and matrices in its own members, which a reset of the shared state does not reach.
ViewportState& viewportState() {
    static ViewportState state;
    return state;
}

void setNullAcquire(MHWRender::MGeometry::Semantic semantic, bool fail) {
    if (fail) {
        viewportState().nullAcquires.insert(semantic);
    } else {
        viewportState().nullAcquires.erase(semantic);
    }
}
void setShaderManagerAvailable(bool available) { viewportState().shaderManager = available; }
void setWireframeColor(const std::string& nodeName, const MColor& color) {
    viewportState().wireframeColors[nodeName] = color;
}
// Goes up as shaders are handed out and down as they are released, so a test can find leaks by
// comparing counts.
int liveShaderCount() { return static_cast<int>(viewportState().liveShaders.size()); }
// Instances still out at a reset stay allocated, so that a late release by
// an override the test leaked fails instead of touching freed memory.
void resetViewport() { viewportState() = ViewportState(); }

}  // namespace mayastandin

namespace MHWRender {

// Switching the manager off only hides it; shaders already handed out stay in the live set.
const MShaderManager* MRenderer::getShaderManager() const {
    static MShaderManager manager;
    return mayastandin::viewportState().shaderManager ? &manager : nullptr;
}

MTextureManager* MRenderer::getTextureManager() const {
    static MTextureManager manager;
    return &manager;
}

MColor MGeometryUtilities::wireframeColor(const MDagPath& path) {
    // Returns before the node is looked up, since an invalid path has none to name.
    if (!path.isValid()) return MColor(0.0f, 0.0f, 0.0f, 1.0f);
    const std::string name = MFnDependencyNode(path.node()).name().asChar();
    const auto& colors = mayastandin::viewportState().wireframeColors;
    // The key is the node's name, not its path, so all paths to one node share a colour. Using
    // find keeps the lookup from adding entries.
    auto it = colors.find(name);
    // Maya's default dormant wireframe colour of a shape.
    return it != colors.end() ? it->second : MColor(0.0f, 0.016f, 0.376f, 1.0f);
}

MStatus MFrameContext::getViewportDimensions(int& originX, int& originY, int& width, int& height) const {
    originX = originX_;
    originY = originY_;
    width = width_;
    height = height_;
    return MStatus::kSuccess;
}

MMatrix MFrameContext::getMatrix(MatrixType type, MStatus* status) const {
    if (status) *status = MStatus::kSuccess;
    switch (type) {
        case kViewMtx:
        // The world matrix is taken as identity, so world-view equals view, and the other world
        // variants share a case in the same way.
        case kWorldViewMtx: return view_;
        case kViewInverseMtx:
        case kWorldViewInverseMtx: return view_.inverse();
        case kProjectionMtx: return projection_;
        case kProjectionInverseMtx: return projection_.inverse();
        case kViewProjMtx:
        // Points are row vectors multiplied from the left, so view must come before projection.
        // The inverse case inverts this whole product.
        case kWorldViewProjMtx: return view_ * projection_;
        case kViewProjInverseMtx:
        case kWorldViewProjInverseMtx: return (view_ * projection_).inverse();
        case kWorldMtx:
        case kWorldInverseMtx: return MMatrix();
        default:
            // Replaces the success set at the top; the identity returned with it is only a filler.
            if (status) *status = MStatus::kNotImplemented;
            return MMatrix();
    }
}

void MFrameContext::standinSetViewport(int originX, int originY, int width, int height) {
    originX_ = originX;
    originY_ = originY;
    width_ = width;
    height_ = height;
}

// Only the two inputs are stored. Products and inverses are computed per request, so nothing else
// needs refreshing here.
void MFrameContext::standinSetView(const MMatrix& view, const MMatrix& projection) {
    view_ = view;
    projection_ = projection;
}

}  // namespace MHWRender
