#pragma once

// Carrying painted maps onto a new scalp: every vertex or texel of the new
// scalp reads the old map where the mapping sends it back.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMapping;
class ScalpMesh;
class Texture;
class TexturePaint;
struct ScalpFit;
struct ScalpMaps;

// How a host reads a texture map's stored file and stores a projected one;
// either may be empty.
struct ScalpMapImageIo {
    std::function<std::string(const std::string& stored)> resolveImage;
    std::function<std::string(const std::string& name, const TexturePaint& paint)> writeImage;
};

// width or height 0 or less: the texture's own.
std::shared_ptr<TexturePaint> projectTexture(const Texture& texture, int32_t channels, const ScalpMapping& mapping,
                                             int32_t width, int32_t height);
std::shared_ptr<TexturePaint> projectTexture(const Texture& texture, int32_t channels,
                                             const std::shared_ptr<const ScalpMesh>& oldScalp,
                                             const std::shared_ptr<const ScalpMesh>& newScalp, const ScalpFit& fit,
                                             int32_t width, int32_t height);
std::vector<float> projectVertexMap(const std::vector<float>& values, int32_t channels, const ScalpMapping& mapping);
std::vector<float> projectVertexMap(const std::vector<float>& values, int32_t channels,
                                    const std::shared_ptr<const ScalpMesh>& oldScalp,
                                    const std::shared_ptr<const ScalpMesh>& newScalp, const ScalpFit& fit);

// Carries the named maps (all when names is empty); a map that cannot be
// carried keeps its data and adds a warning. Returns the names carried.
std::vector<std::string> projectScalpMaps(ScalpMaps& maps, const std::set<std::string>& names,
                                          const ScalpMapping& mapping, const ScalpMapImageIo& io,
                                          std::vector<std::string>* warnings);
std::vector<std::string> projectScalpMaps(ScalpMaps& maps, const std::set<std::string>& names,
                                          const std::shared_ptr<const ScalpMesh>& oldScalp,
                                          const std::shared_ptr<const ScalpMesh>& newScalp, const ScalpFit& fit,
                                          const ScalpMapImageIo& io, std::vector<std::string>* warnings);

}  // namespace quorvane
