// Overlay colours: the geometry's colours (white without four per point)
// with the point's share of the overlay pull in alpha.

#include "buffer_upload.h"
#include "groom_subscene_override.h"

namespace quorvane::maya {

void GroomSubSceneOverride::writeOverlayColors(ItemState& state, const DisplayGeometry& geometry,
                                               const std::vector<float>& shares) {
    MHWRender::MVertexBuffer& colors = ensureVertexBuffer(state.colors, MHWRender::MGeometry::kColor, 4);
    const uint64_t vertices = geometry.vertexCount();
    auto* data = static_cast<float*>(colors.acquire(static_cast<unsigned int>(vertices), true));
    // Unlike the other streams the item stays: its last colours still draw.
    if (!data) throw std::runtime_error("out of video memory for the colors");
    colorsWithVertexAlpha(geometry, shares, data);
    colors.commit(data);
}

// A rebuilt overlay: kept for later camera moves, pulled for this camera.
void GroomSubSceneOverride::uploadOverlayColors(const std::string& name,
                                                const std::shared_ptr<const DisplayGeometry>& geometry,
                                                ItemState& state, MHWRender::MVertexBufferArray& buffers) {
    overlayGeometry_[name] = geometry;
    const Vec3f camera(cameraPosition_[0], cameraPosition_[1], cameraPosition_[2]);
    writeOverlayColors(state, *geometry,
                       overlayPullLimitsForGeometry(*geometry, camera, overlayPull_, overlayOccluders_));
    currentViewportStats().items[name].megabytes += 16.0 * double(geometry->vertexCount()) / 1e6;
    state.colorVersion = 0;
    overlayNames_.insert(name);
    buffers.addBuffer("colors", state.colors.get());
}

}  // namespace quorvane::maya
