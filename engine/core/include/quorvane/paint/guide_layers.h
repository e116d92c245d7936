#pragma once

// Guide layers (a named value per guide) spread from the guides' roots over
// the scalp, as gray vertex maps or gray texture paints.

#include <quorvane/foundation/vec.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class GuideSet;
class ScalpMesh;
class TexturePaint;

// One value per query: the inverse-squared-distance mean of the four nearest
// guide samples (a guide's root at rest on the scalp, else its first point;
// a guide without the layer counts as 0). Zeros without guides.
std::vector<float> guideLayerAtPoints(const GuideSet& guides, const std::string& name, const ScalpMesh* scalp,
                                      const std::vector<Vec3f>& queries);
// One unclamped value per scalp point, at its rest position.
std::vector<float> guideLayerToVertexMap(const GuideSet& guides, const std::string& name, const ScalpMesh& scalp);
// A new gray paint over the scalp's UVs; covered texels take the layer
// clamped to 0..1, the others keep 0. Refusals are the paint's own.
std::unique_ptr<TexturePaint> guideLayerToTexture(const GuideSet& guides, const std::string& name,
                                                  const ScalpMesh& scalp, int32_t width, int32_t height);

}  // namespace quorvane
