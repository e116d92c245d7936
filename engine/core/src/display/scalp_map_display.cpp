/*
 * Turns a scalp map into something to draw: a copy of the scalp mesh raised slightly off the
 * surface, with either colours per vertex or texture coordinates, and an 8-bit image made from
 * float pixels. The builder hashes what the geometry depends on and remakes it only when that hash
 * moves.
 */
#include "display_internal.h"

#include <quorvane/display/display.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/paint/texture_preview.h>

#include "foundation/float_range.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

uint8_t toByte(float x) { return detail::roundedInteger<uint8_t>(x * 255.0f, 0, 255); }

}  // namespace

// Names of more than one letter, such as rgb, give -1, which means no single channel.
int32_t mapChannelIndex(const std::string& channel) {
    if (channel == "r") return 0;
    if (channel == "g") return 1;
    if (channel == "b") return 2;
    if (channel == "a") return 3;
    return -1;
}

DisplayGeometry scalpMapGeometry(const ScalpMesh* scalp, const ScalpMapView& view, bool textureMode) {
    DisplayGeometry g;
    g.triangles = true;
    if (!scalp) return g;
    const std::size_t V = scalp->points.size();
    const bool texture = textureMode && scalp->hasUvs();
    const std::size_t channels = view.channels == 4 ? 4 : 1;
    // Vertex colours need exactly one set of values per vertex: 4 vertices with 4 channels take
    // 16. Any other size gives empty geometry.
    if (!texture && (!view.values || view.values->size() != channels * V)) return g;

    Vec3f lo = V ? scalp->points[0] : Vec3f(), hi = lo;
    for (const Vec3f& p : scalp->points) {
        lo = componentMin(lo, p);
        hi = componentMax(hi, p);
    }
    // Tying the lift to the bounding box keeps the map clear of the scalp at any model size: about
    // 0.0021 for a flat unit square. The floor keeps it above zero when the points all coincide.
    const float lift = 0.0015f * std::max((hi - lo).length(), 1e-6f);
    std::vector<Vec3f> normals(V);
    for (const ScalpMesh::Triangle& t : scalp->triangles) {
        const Vec3f& a = scalp->points[static_cast<std::size_t>(t[0])];
        // The cross product is left at its full length, twice the triangle's area, so larger
        // triangles weigh more in the sum.
        const Vec3f n = cross(scalp->points[static_cast<std::size_t>(t[1])] - a,
                              scalp->points[static_cast<std::size_t>(t[2])] - a);
        for (int k = 0; k < 3; ++k) normals[static_cast<std::size_t>(t[static_cast<std::size_t>(k)])] += n;
    }
    std::vector<Vec3f> lifted(V);
    for (std::size_t v = 0; v < V; ++v) lifted[v] = scalp->points[v] + normals[v].normalized() * lift;

    // A vertex can have different UVs in the triangles around it, so corners are not shared: each
    // triangle gets three vertices of its own, indexed in order.
    if (texture) {
        g.map_texture = true;
        const std::size_t T = scalp->triangles.size();
        g.positions.reserve(9 * T);
        g.uvs.reserve(6 * T);
        for (std::size_t t = 0; t < T; ++t)
            for (std::size_t k = 0; k < 3; ++k) {
                const Vec3f& p = lifted[static_cast<std::size_t>(scalp->triangles[t][k])];
                g.positions.insert(g.positions.end(), {p.x, p.y, p.z});
                const Vec2f uv = 3 * t + k < scalp->cornerUvs.size() ? scalp->cornerUvs[3 * t + k] : Vec2f();
                g.uvs.insert(g.uvs.end(), {uv.x, uv.y});
                g.indices.push_back(static_cast<uint32_t>(3 * t + k));
            }
        return g;
    }
    const std::vector<float>& values = *view.values;
    const bool single = view.channel.size() == 1;
    // Only used for a single letter, where an unknown one picks channel 0. Longer names show all
    // three colours.
    const int pick = view.channel == "g" ? 1 : view.channel == "b" ? 2 : view.channel == "a" ? 3 : 0;
    g.positions.reserve(3 * V);
    g.colors.resize(4 * V);
    for (std::size_t v = 0; v < V; ++v) {
        g.positions.insert(g.positions.end(), {lifted[v].x, lifted[v].y, lifted[v].z});
        float c[4];
        if (channels == 4) {
            for (int k = 0; k < 4; ++k) c[k] = values[4 * v + static_cast<std::size_t>(k)];
            if (single) c[0] = c[1] = c[2] = c[pick];
        } else {
            c[0] = c[1] = c[2] = values[v];
        }
        for (int k = 0; k < 3; ++k) g.colors[4 * v + static_cast<std::size_t>(k)] = std::clamp(c[k], 0.0f, 1.0f);
        g.colors[4 * v + 3] = 1.0f;
    }
    for (const ScalpMesh::Triangle& t : scalp->triangles)
        for (int k = 0; k < 3; ++k) g.indices.push_back(static_cast<uint32_t>(t[static_cast<std::size_t>(k)]));
    return g;
}

std::vector<uint8_t> scalpMapTextureImage(int32_t width, int32_t height, const std::vector<float>& rgba,
                                          int32_t channels, int32_t channel) {
    // Checked before the casts, which would turn a negative size into a huge pixel count.
    if (width <= 0 || height <= 0) return {};
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (rgba.size() < 4 * pixels) throw std::invalid_argument("scalpMapTextureImage: the image holds fewer than width x height RGBA pixels");
    std::vector<uint8_t> bytes(4 * pixels);
    // The work is split into blocks of 16384 pixels: 20000 pixels make two, the second covering
    // 16384 to 19999.
    parallelRange(
        0, (pixels + 16383) / 16384,
        [&](std::size_t block) {
            const std::size_t a = block * 16384, b = std::min(pixels, a + 16384);
            for (std::size_t i = 4 * a; i < 4 * b; ++i) bytes[i] = toByte(rgba[i]);
        },
        1);
    std::vector<uint8_t> out(4 * pixels);
    TexturePreviewSettings settings;
    settings.channels = channels == 4 ? 4 : 1;
    // A single channel applies only to a four-channel map and only within 0 to 3; otherwise -1
    // asks for none.
    settings.channel = channels == 4 && channel >= 0 && channel <= 3 ? channel : -1;
    settings.useAlpha = false;
    previewRows(bytes.data(), width, height, 4, settings, PixelRect{0, 0, width, height}, out.data());
    return out;
}

void DisplayBuilder::buildScalpMap(const DisplayInputs& inputs) {
    const ScalpMapView& view = inputs.scalp_map;
    // An empty name counts as no scalp, so empty geometry is published and replaces what the item
    // held.
    const ScalpMesh* scalp = view.name.empty() ? nullptr : inputs.scalp.get();
    const bool texture = scalp && view.kind == "texture" && inputs.scalp_map_texture;
    // In texture mode the key follows the generation, so painting into the same texture does not
    // remake the mesh, whose positions and UVs do not depend on the pixels.
    uint64_t k = keyStart(texture ? inputs.scalp_map_texture_generation : view.version);
    k = hashCombine(k, scalp ? scalp->contentHash : 0);
    k = keyBool(k, texture);
    if (!keyMoved(7, k)) return;
    publishItem(items[15], scalpMapGeometry(scalp, view, texture && scalp->hasUvs()));
}

}  // namespace quorvane
