/*
 * Carries painted maps from an old scalp to a new one by asking, for each new texel or vertex,
 * which point of the old scalp it corresponds to. The value read there, by UV for textures or
 * barycentrically for vertex maps, is clamped and stored. When both scalps have a rest pose, the
 * lookup runs on rest geometry instead of the posed one. A catalogue form applies this to many
 * maps and turns the failure of one into a warning, so the others still go through.
 */
#include <quorvane/paint/map_projection.h>
#include <quorvane/paint/paint_map.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/paint/texel_table.h>
#include <quorvane/image/texture.h>
#include <quorvane/paint/texture_paint.h>
#include <quorvane/scalp/transfer.h>

#include "paint/unit_value.h"

#include <algorithm>
#include <stdexcept>

namespace quorvane {

namespace {

// The mapping remade on both scalps' rest poses when both have one.
struct RestPoseMapping {
    // Callers read this to pick query positions in the same pose as the mapping in use.
    bool usesRest = false;
    std::unique_ptr<ScalpMapping> restMapping;

    explicit RestPoseMapping(const ScalpMapping& mapping) {
        const ScalpMesh& from = *mapping.fromMesh();
        const ScalpMesh& to = *mapping.toMesh();
        // One rest pose alone is no use: it would compare a rest shape with a posed one.
        usesRest = from.hasRest() && to.hasRest();
        if (!usesRest) return;
        restMapping = std::make_unique<ScalpMapping>(mapping.withMeshes(restScalp(from), restScalp(to)));
    }
    // Builds a mesh whose ordinary points are the rest points. Triangles and UVs are copied
    // unchanged, so a root found on the copy names the same spot on the real scalp.
    static std::shared_ptr<const ScalpMesh> restScalp(const ScalpMesh& scalp) {
        auto rest = std::make_shared<ScalpMesh>(scalp.restPoints, scalp.triangles);
        if (scalp.hasUvs()) rest->setCornerUvs(scalp.cornerUvs);
        return rest;
    }
    // The result refers either to this object's own mapping or to the given one, so both must
    // outlive its use.
    const ScalpMapping& inUse(const ScalpMapping& given) const { return usesRest ? *restMapping : given; }
};

}  // namespace

std::shared_ptr<TexturePaint> projectTexture(const Texture& texture, int32_t channels, const ScalpMapping& mapping,
                                             int32_t width, int32_t height) {
    requireSingleImage(texture);
    requireMapChannels(channels, "projectTexture");
    const ScalpMesh& from = *mapping.fromMesh();
    const ScalpMesh& to = *mapping.toMesh();
    if (!from.hasUvs()) throw std::invalid_argument("the old scalp has no UVs to read the texture map at");
    if (!to.hasUvs()) throw std::invalid_argument("the new scalp has no UVs to paint a texture map on");
    // Zero or a negative size means that of the source image, separately for each side: width 8
    // with height 0 keeps the image's height.
    if (width <= 0) width = texture.width();
    if (height <= 0) height = texture.height();
    // These fills are what remains in texels that are uncovered or find no match: 0 for gray,
    // opaque black for color.
    auto paint = channels == 1 ? std::make_shared<TexturePaint>(to, width, height, 0.0f)
                               : std::make_shared<TexturePaint>(to, width, height, Rgba(0, 0, 0, 1));
    const RestPoseMapping rest(mapping);
    const ScalpMapping& use = rest.inUse(mapping);
    // Fetched once, before the parallel loop. Each row writes only its own texels, so the workers
    // need no lock.
    std::vector<float>& values = paint->mutableValues();
    const TexelTable& table = *paint->texelTable();
    parallelRange(
        0, static_cast<std::size_t>(height),
        [&](std::size_t y) {
            for (int32_t x = 0; x < width; ++x) {
                const std::size_t t = y * width + x;
                if (!table.kinds[t]) continue;
                // The query must be in the pose the mapping was built on; a posed position looked
                // up on rest meshes would land elsewhere.
                const Vec3f point =
                    rest.usesRest ? to.restPositionOr(table.roots[t], table.positions[t]) : table.positions[t];
                // Goes backwards, from new scalp to old, so each covered texel is asked about once
                // and no holes appear between projected samples. A negative face means no
                // counterpart was found.
                const SurfacePoint m = use.back(point, table.roots[t]);
                if (m.root.face < 0) continue;
                // The UV comes from the original old scalp even when the rest copy gave the root,
                // as both share faces and UVs.
                const Vec2f uv = from.uvAt(m.root);
                if (channels == 1) {
                    values[t] = unitValue(sampleTextureGray(texture, uv.x, uv.y));
                } else {
                    const Rgba c = sampleTextureRgba(texture, uv.x, uv.y);
                    values[t * 4] = unitValue(c.r);
                    values[t * 4 + 1] = unitValue(c.g);
                    values[t * 4 + 2] = unitValue(c.b);
                    values[t * 4 + 3] = unitValue(c.a);
                }
            }
        },
        1);
    return paint;
}

std::shared_ptr<TexturePaint> projectTexture(const Texture& texture, int32_t channels,
                                             const std::shared_ptr<const ScalpMesh>& oldScalp,
                                             const std::shared_ptr<const ScalpMesh>& newScalp, const ScalpFit& fit,
                                             int32_t width, int32_t height) {
    // The mapping lives on this stack frame, which is enough because the returned paint is built
    // on the new scalp. Callers projecting several maps can build one mapping and share it.
    const ScalpMapping mapping(oldScalp, newScalp, fit);
    return projectTexture(texture, channels, mapping, width, height);
}

std::vector<float> projectVertexMap(const std::vector<float>& values, int32_t channels, const ScalpMapping& mapping) {
    requireMapChannels(channels, "projectVertexMap");
    const ScalpMesh& from = *mapping.fromMesh();
    const ScalpMesh& to = *mapping.toMesh();
    // The message divides by the channel count and rounds down: 30 values in 4 channels are
    // reported as 7 vertices.
    if (values.size() != static_cast<std::size_t>(channels) * from.points.size())
        throw std::invalid_argument("the map has " + std::to_string(values.size() / channels) +
                                    " vertices' values and the old scalp " + std::to_string(from.points.size()) +
                                    " vertices");
    if (from.triangles.empty()) throw std::invalid_argument("the old scalp has no faces");
    const RestPoseMapping rest(mapping);
    const ScalpMapping& use = rest.inUse(mapping);
    const std::vector<Vec3f>& query = rest.usesRest ? to.restPoints : to.points;
    std::vector<StrandRoot> roots;
    // A vertex has no single UV, since UVs belong to triangle corners. For the UV method each
    // vertex is therefore given a root at one of its corners; other methods get a default root.
    if (use.method() == TransferMethod::uv) {
        roots.assign(to.points.size(), StrandRoot{-1, 0.0f, 0.0f});
        for (std::size_t t = 0; t < to.triangles.size(); ++t)
            for (int k = 0; k < 3; ++k) {
                StrandRoot& r = roots[to.triangles[t][k]];
                // The first triangle that uses the vertex wins, so on a seam the result follows
                // triangle order. A vertex without triangles keeps face -1.
                if (r.face >= 0) continue;
                // The root sits exactly on the corner: corner 0 is u = v = 0, corner 1 is u = 1
                // and corner 2 is v = 1.
                r = StrandRoot{static_cast<int32_t>(t), k == 1 ? 1.0f : 0.0f, k == 2 ? 1.0f : 0.0f};
            }
    }
    std::vector<float> out(static_cast<std::size_t>(channels) * to.points.size(), 0.0f);
    parallelRange(
        0, to.points.size(),
        [&](std::size_t i) {
            const SurfacePoint m = use.back(query[i], roots.empty() ? StrandRoot() : roots[i]);
            // Without a counterpart the vertex keeps its initial zeros.
            if (m.root.face < 0) return;
            const ScalpMesh::Triangle& t = from.triangles[m.root.face];
            const float u = m.root.u, v = m.root.v;
            for (int32_t k = 0; k < channels; ++k) {
                // Channels are interleaved per vertex, so channel 2 of vertex 5 in a color map is
                // entry 22.
                const float value = (1.0f - u - v) * values[t[0] * channels + k] + u * values[t[1] * channels + k] +
                                    v * values[t[2] * channels + k];
                out[i * channels + k] = unitValue(value);
            }
        },
        256);
    return out;
}

std::vector<float> projectVertexMap(const std::vector<float>& values, int32_t channels,
                                    const std::shared_ptr<const ScalpMesh>& oldScalp,
                                    const std::shared_ptr<const ScalpMesh>& newScalp, const ScalpFit& fit) {
    // Suits a single map; the mapping is dropped once the values are computed.
    const ScalpMapping mapping(oldScalp, newScalp, fit);
    return projectVertexMap(values, channels, mapping);
}

std::vector<std::string> projectScalpMaps(ScalpMaps& maps, const std::set<std::string>& names,
                                          const ScalpMapping& mapping, const ScalpMapImageIo& io,
                                          std::vector<std::string>* warnings) {
    std::vector<std::string> carried;
    for (auto& [name, map] : maps.maps) {
        // An empty set of names selects the whole catalogue.
        if (!names.empty() && !names.count(name)) continue;
        // Other kinds are passed over without a warning, even when asked for by name.
        if (map.kind != "vertices" && map.kind != "texture") continue;
        // Anything but 4 channels is projected as gray, so a map marked with 3 gives a one-channel
        // image.
        const int32_t channels = map.channels == 4 ? 4 : 1;
        try {
            if (map.kind == "vertices") {
                map.values = projectVertexMap(map.values, channels, mapping);
            } else {
                // Without a stored name or a resolver the path stays empty and is reported as a
                // missing image below.
                const std::string path =
                    !map.texture.empty() && io.resolveImage ? io.resolveImage(map.texture) : std::string();
                // A file stamp of 0 counts as a missing file. This check comes before the one for
                // a writer, so a map lacking both reports the image.
                if (path.empty() || imageFileStamp(path) == 0)
                    throw std::runtime_error("its image is missing (" + (map.texture.empty() ? "no file" : path) + ")");
                if (!io.writeImage) throw std::runtime_error("nowhere to write its projected image");
                const std::shared_ptr<const Texture> texture = loadTexture(path);
                // The zeros ask for the source image's own size.
                const std::shared_ptr<TexturePaint> paint = projectTexture(*texture, channels, mapping, 0, 0);
                // The stored name changes only after the writer returns, so a throw before that
                // leaves the map pointing at its old image.
                map.texture = io.writeImage(name, *paint);
            }
            // Reached only when nothing threw, so the returned names are the maps that really
            // changed.
            carried.push_back(name);
        } catch (const std::exception& error) {
            // The vertex path assigns only on success, so the map is as it was.
            if (warnings) warnings->push_back("map " + name + " was not projected: " + error.what());
        }
    }
    return carried;
}

std::vector<std::string> projectScalpMaps(ScalpMaps& maps, const std::set<std::string>& names,
                                          const std::shared_ptr<const ScalpMesh>& oldScalp,
                                          const std::shared_ptr<const ScalpMesh>& newScalp, const ScalpFit& fit,
                                          const ScalpMapImageIo& io, std::vector<std::string>* warnings) {
    // One mapping is built up front and shared by the maps. It stands outside the per-map try, so
    // an exception from building it reaches the caller instead of becoming a warning.
    const ScalpMapping mapping(oldScalp, newScalp, fit);
    return projectScalpMaps(maps, names, mapping, io, warnings);
}

}  // namespace quorvane
