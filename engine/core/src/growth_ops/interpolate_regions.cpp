// The Interpolate node's regions: the colours a regionMap gives at the guide
// and strand roots, and the split of guides and strands into regions made
// from them.

#include "growth_ops/interpolate_steps.h"

#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/guides/guide.h>
#include <quorvane/graph/map_catalog.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/image/texture.h>

#include <limits>

namespace quorvane {

// Resolves a map name to one colour source, an image sampled at the scalp's UVs or a colour set of
// the scalp, and reads it at guide and strand roots. Construction throws GraphError when neither
// can be used, so the lookups do not check the source again. splitRegions hands both sets of
// colours to buildRegionSplit, and writeRegionChannel stores the resulting region numbers on the
// strands as floats.
RegionMap::RegionMap(const EvalContext& context, const std::string& name, std::shared_ptr<const ScalpMesh> scalpIn)
    : scalp(std::move(scalpIn)) {
    const std::string prefix = "Interpolate: regionMap '" + name + "': ";
    // Throws, so it never returns: the code after each check relies on that, for example to
    // dereference scalp.
    auto fail = [&](const std::string& reason) { throw GraphError(prefix + reason); };
    if (!scalp || scalp->triangles.empty()) fail("regions are painted on the scalp: connect the scalp input");
    const MapCatalogEntry* entry = context.findMap(name);
    std::string kind = entry ? entry->kind : std::string();
    // A catalog entry's kind decides first. Without one the name is tried as a colour set and then
    // as an image path, so a colour set wins over an image of the same name.
    if (kind.empty()) {
        if (scalp->hasColorSet(name))
            kind = "vertices";
        else if (isTexturePath(name))
            kind = "image";
    }
    if (kind == "texture" || kind == "image") {
        // The fallback above yields only vertices or image, so the kind texture means that entry
        // is not null.
        const std::string path = kind == "image" ? name : entry->path;
        if (path.empty()) fail("the texture map has no image file yet");
        if (!scalp->hasUvs()) fail("an image needs a scalp with UVs");
        try {
            texture = loadTexture(resolvePath(path));
        } catch (const TextureError& e) {
            fail(e.what());
        }
    } else if (kind == "vertices") {
        if (!scalp->hasColorSet(name)) fail("the vertex map does not fit this scalp (paint it again, or convert it)");
        colorSet = name;
    } else if (kind == "guides") {
        fail("a guide layer lies on the guides: paint the regions on the scalp (a vertex or texture map)");
    } else {
        fail("no map, color set or image of that name (Groom Tools > Paint > New... makes a color map)");
    }
}

bool RegionMap::colorAt(const StrandRoot& root, Vec3f& out) const {
    if (!scalp->contains(root)) return false;
    // The constructor fills either texture or colorSet, so the pointer alone picks the source.
    if (texture) {
        const ScalpMesh::Uv uv = scalp->uvAt(root);
        const Rgba c = texture->sample(uv.x, uv.y);
        out = Vec3f(c.r, c.g, c.b);
        return true;
    }
    const Rgba c = scalp->colorAt(colorSet, root);
    out = Vec3f(c.r, c.g, c.b);
    return true;
}

std::vector<Vec3f> RegionMap::colorsAt(const std::vector<StrandRoot>& roots) const {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A root off the scalp keeps its NaN, because colorAt leaves the element alone. NaN equals
    // nothing, itself included, so a plain comparison cannot find these roots.
    std::vector<Vec3f> colors(roots.size(), Vec3f(nan, nan, nan));
    parallelRange(
        0, roots.size(), [&](std::size_t i) { colorAt(roots[i], colors[i]); }, 4096);
    return colors;
}

bool splitRegions(const RegionMap& map, const std::vector<const Guide*>& usable, const StrandSet& strands,
                  const std::shared_ptr<const RegionSplit>& lastSplit,
                  const std::shared_ptr<const std::vector<Vec3f>>& lastColors,
                  std::shared_ptr<const std::vector<Vec3f>>& strandColors, std::shared_ptr<const RegionSplit>& split) {
    const std::size_t G = usable.size();
    std::vector<StrandRoot> guideRoots(G);
    for (std::size_t g = 0; g < G; ++g) guideRoots[g] = usable[g]->root;
    // lastColors must come with lastSplit, since it is dereferenced below without a check.
    if (lastSplit) {
        // The same map at the same stamp over the same strands: the recorded
        // colours serve; whether the guides left every region as it was
        // decides an incremental run.
        strandColors = lastColors;
        split = buildRegionSplit(map.colorsAt(guideRoots), *strandColors, lastSplit.get());
        // Both outputs are already replaced when this returns false.
        return sameRegions(split.get(), lastSplit.get());
    }
    strandColors = std::make_shared<const std::vector<Vec3f>>(map.colorsAt(strands.roots()));
    split = buildRegionSplit(map.colorsAt(guideRoots), *strandColors, nullptr);
    return true;
}

void writeRegionChannel(StrandSet& output, const RegionSplit& split, const std::string& name, std::size_t n) {
    std::vector<float>& channel = output.addStrandChannel(name, -1.0f);
    const std::vector<int32_t>& regions = *split.strandRegions;
    // Strands beyond the split's list get -1: with n = 5 and three regions listed, strands 3 and 4
    // do.
    parallelRange(
        0, n, [&](std::size_t i) { channel[i] = static_cast<float>(i < regions.size() ? regions[i] : -1); }, 4096);
}

}  // namespace quorvane
