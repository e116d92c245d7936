#pragma once

// Reading vertex maps at surface points and turning maps between vertex and
// texture form.

#include <quorvane/foundation/rgba.h>
#include <quorvane/foundation/strand_root.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

class ScalpMesh;
class Texture;
class TexturePaint;

// Interpolated over the root's triangle, not clamped; 0 (or (0, 0, 0, 1))
// off the mesh or for values of another size.
float vertexMapValueAt(const std::vector<float>& values, const ScalpMesh& scalp, const StrandRoot& root);
Rgba vertexMapColorAt(const std::vector<float>& values, int32_t channels, const ScalpMesh& scalp,
                      const StrandRoot& root);
std::vector<float> vertexMapAtRoots(const std::vector<float>& values, const ScalpMesh& scalp,
                                    const std::vector<StrandRoot>& roots);
// The texture's gray at each root's UV, clamped; 0 off the mesh.
std::vector<float> textureGrayAtRoots(const Texture& texture, const ScalpMesh& scalp,
                                      const std::vector<StrandRoot>& roots);

// A vertex map baked over the scalp's UVs (not clamped).
std::shared_ptr<TexturePaint> textureFromVertexMap(const std::vector<float>& values, int32_t channels,
                                                   const ScalpMesh& scalp, int32_t width, int32_t height);
std::shared_ptr<TexturePaint> textureFromVertexMap(const std::vector<float>& values, const ScalpMesh& scalp,
                                                   int32_t width, int32_t height);
// The texture read at every triangle corner and averaged per vertex.
std::vector<float> vertexMapFromTexture(const Texture& texture, const ScalpMesh& scalp, int32_t channels);

}  // namespace quorvane
