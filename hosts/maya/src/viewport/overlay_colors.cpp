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

}  // namespace quorvane::maya
