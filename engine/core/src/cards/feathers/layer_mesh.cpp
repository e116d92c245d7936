/*
 * Turns feather layers into one polygon mesh and finds a colour for each of its vertices.
 * buildLayerMesh sweeps each usable curve into a flat ribbon or a tube closed at the tip, and tags
 * vertices and faces with a curve id that is shifted per layer. featherShaftColors later reads
 * those vertex ids back and matches them to the featherId channel of a strand set, so the ids
 * written by the first function are the link between the two. Both accept incomplete input:
 * unusable curves are skipped, and vertices without a match keep the default colour.
 */
#include <quorvane/cards/layer_mesh.h>

#include <quorvane/cards/feather_layer.h>
#include <quorvane/foundation/strand_set.h>

#include "ring.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace quorvane {
namespace {

// Layer ids are shifted by whole multiples of this span. If the first layer's largest id is 2, the
// next layer starts at 4194304; if it is 4194304 itself, the next one starts at 8388608.
constexpr int64_t kLayerIdSpan = 4194304;

// Two sides stand for a ribbon, so 0, 1 and 2 all give 2, and a tube has at least three. Callers
// test the result against 2 to tell the shapes apart.
int32_t ringSides(const FeatherLayer& layer) { return layer.sides < 3 ? 2 : layer.sides; }

// Curves of a layer whose offsets and samples agree; a damaged entry meshes nothing.
bool curveRange(const FeatherLayer& layer, std::size_t c, std::size_t& begin, std::size_t& n) {
    // Curve c needs both its own offset and the next one, so the last offset only closes the last
    // curve.
    if (c + 1 >= layer.offsets.size()) return false;
    const uint64_t a = layer.offsets[c];
    const uint64_t b = layer.offsets[c + 1];
    // With offsets {0, 2, 4, 9} and five samples, curve 2 would run to sample 9 and is refused,
    // while curves 0 and 1 pass.
    if (b < a || b > layer.samples.size()) return false;
    begin = static_cast<std::size_t>(a);
    n = static_cast<std::size_t>(b - a);
    // A curve needs two samples to span a face. The outputs are meaningful to callers only when
    // this returns true.
    return n >= 2;
}

}  // namespace

LayerMesh buildLayerMesh(const std::vector<std::shared_ptr<const FeatherLayer>>& layers) {
    LayerMesh mesh;
    // This pass only counts, so that the arrays can be reserved at full size. It must skip the
    // same layers and curves as the filling pass below. For a tube with 3 sides and 4 samples it
    // counts 13 vertices, 17 uvs, 12 faces and 45 corners; a ribbon with 4 samples gives 8, 8, 3
    // and 12.
    std::size_t vertices = 0, uvs = 0, faces = 0, corners = 0;
    for (const auto& layer : layers) {
        if (!layer || layer->samples.empty()) continue;
        const std::size_t s = static_cast<std::size_t>(ringSides(*layer));
        const bool tube = s != 2;
        for (std::size_t c = 0; c < layer->ids.size(); ++c) {
            std::size_t begin, n;
            if (!curveRange(*layer, c, begin, n)) continue;
            const std::size_t quads = tube ? s * (n - 1) : n - 1;
            vertices += s * n + (tube ? 1 : 0);
            uvs += tube ? (s + 1) * n + 1 : 2 * n;
            faces += quads + (tube ? s : 0);
            corners += 4 * quads + (tube ? 3 * s : 0);
        }
    }
    mesh.positions.reserve(vertices);
    mesh.vertexCurveIds.reserve(vertices);
    mesh.vertexGroupIds.reserve(vertices);
    mesh.us.reserve(uvs);
    mesh.vs.reserve(uvs);
    mesh.faceSizes.reserve(faces);
    mesh.faceCurveIds.reserve(faces);
    mesh.faceIndices.reserve(corners);
    mesh.uvIndices.reserve(corners);

    std::vector<float> cosines, sines;
    int64_t base = 0;
    for (const auto& layer : layers) {
        if (!layer || layer->samples.empty()) continue;
        const int32_t sides = ringSides(*layer);
        const std::size_t s = static_cast<std::size_t>(sides);
        const bool tube = s != 2;
        if (tube) detail::ringTable(sides, s + 1, cosines, sines);
        const std::size_t rowUvs = tube ? s + 1 : 2;
        const float groupId = static_cast<float>(layer->groupId);
        int64_t largest = -1;
        for (std::size_t c = 0; c < layer->ids.size(); ++c) {
            std::size_t begin, n;
            if (!curveRange(*layer, c, begin, n)) continue;
            largest = std::max<int64_t>(largest, layer->ids[c]);
            // Negative ids are folded onto the layer's base, so an id never falls into the range
            // of the layer before.
            const int64_t id = base + std::max<int64_t>(layer->ids[c], 0);
            const float vertexId = static_cast<float>(id);
            const int32_t faceId = static_cast<int32_t>(id);
            ++mesh.curveCount;
            const int32_t v0 = static_cast<int32_t>(mesh.positions.size());
            // Positions and uvs have separate starts because a tube has one more uv than vertices
            // in each ring.
            const int32_t u0 = static_cast<int32_t>(mesh.us.size());
            const FrameSample* row = layer->samples.data() + begin;
            for (std::size_t j = 0; j < n; ++j) {
                for (std::size_t k = 0; k < s; ++k) {
                    mesh.positions.push_back(tube ? detail::tubeVertex(row[j], cosines[k], sines[k])
                                                  : detail::ribbonVertex(row[j], k));
                    mesh.vertexCurveIds.push_back(vertexId);
                    mesh.vertexGroupIds.push_back(groupId);
                }
                // The extra uv column of a tube repeats the first vertex with u = 1. Without it
                // the last quad around the ring would run from u near 1 back to 0 and squeeze the
                // whole texture into one side.
                for (std::size_t k = 0; k < rowUvs; ++k) {
                    mesh.us.push_back(tube ? static_cast<float>(k) / static_cast<float>(s) : static_cast<float>(k));
                    mesh.vs.push_back(row[j].v);
                }
            }
            const std::size_t slots = tube ? s : 1;
            for (std::size_t j = 1; j < n; ++j) {
                for (std::size_t m = 0; m < slots; ++m) {
                    const std::size_t rows[4] = {j - 1, j, j, j - 1};
                    const std::size_t cols[4] = {m, m, m + 1, m + 1};
                    for (int q = 0; q < 4; ++q) {
                        // Vertex columns wrap around the ring but uv columns do not. With 3 sides,
                        // the quad at m = 2 uses vertex columns 2 and 0 and uv columns 2 and 3.
                        // For a ribbon, m is always 0 and the wrap has no effect.
                        mesh.faceIndices.push_back(v0 + static_cast<int32_t>(s * rows[q] + cols[q] % s));
                        mesh.uvIndices.push_back(u0 + static_cast<int32_t>(rowUvs * rows[q] + cols[q]));
                    }
                    mesh.faceSizes.push_back(4);
                    mesh.faceCurveIds.push_back(faceId);
                }
            }
            // Only tubes get a cap, a fan of triangles around one extra vertex at the last sample.
            // The first ring stays open.
            if (!tube) continue;
            const int32_t tip = static_cast<int32_t>(mesh.positions.size());
            const int32_t tipUv = static_cast<int32_t>(mesh.us.size());
            mesh.positions.push_back(row[n - 1].position);
            mesh.vertexCurveIds.push_back(vertexId);
            mesh.vertexGroupIds.push_back(groupId);
            mesh.us.push_back(0.5f);
            mesh.vs.push_back(row[n - 1].v);
            const int32_t last = v0 + static_cast<int32_t>(s * (n - 1));
            const int32_t lastUv = u0 + static_cast<int32_t>(rowUvs * (n - 1));
            for (int32_t m = 0; m < sides; ++m) {
                // The fan keeps the winding of the side quads, which also run from column m to m +
                // 1, with the tip in place of the next row.
                mesh.faceIndices.insert(mesh.faceIndices.end(), {last + m, tip, last + (m + 1) % sides});
                mesh.uvIndices.insert(mesh.uvIndices.end(), {lastUv + m, tipUv, lastUv + m + 1});
                mesh.faceSizes.push_back(3);
                mesh.faceCurveIds.push_back(faceId);
            }
        }
        // A layer whose curves were all skipped leaves largest at -1 and uses up no id range.
        if (largest >= 0) base += (largest / kLayerIdSpan + 1) * kLayerIdSpan;
    }
    return mesh;
}

std::vector<Vec3f> featherShaftColors(const StrandSet& strands, const LayerMesh& mesh, const Vec3f& defaultColor) {
    std::vector<Vec3f> out(mesh.positions.size(), defaultColor);
    const std::vector<float>* isShaft = strands.strandChannel("isShaft");
    const std::vector<float>* featherId = strands.strandChannel("featherId");
    if (!isShaft || !featherId) return out;
    // Gives all three colour channels or none: one that is absent or of the wrong length empties
    // the whole result, so testing the first entry is enough for the callers.
    const auto channels = [&](bool perPoint) -> std::array<const std::vector<float>*, 3> {
        const std::size_t want = perPoint ? strands.pointCount() : strands.strandCount();
        std::array<const std::vector<float>*, 3> c{};
        const char* names[3] = {"colorR", "colorG", "colorB"};
        for (int k = 0; k < 3; ++k) {
            c[k] = perPoint ? strands.pointChannel(names[k]) : strands.strandChannel(names[k]);
            if (!c[k] || c[k]->size() != want) return {};
        }
        return c;
    };
    const std::array<const std::vector<float>*, 3> points = channels(true);
    const bool perPoint = points[0] != nullptr;
    // Point colours take precedence, and strand colours are read only when the point set is
    // incomplete.
    const std::array<const std::vector<float>*, 3> source = perPoint ? points : channels(false);
    if (!source[0]) return out;
    // Keys stay within 64 bits; NaN and huge ids name no feather.
    const auto keyOf = [](float value, int64_t& key) {
        const double r = std::round(static_cast<double>(value));
        // Converting a double outside the int64 range is undefined in C++, so the test comes
        // before the cast. It is written as a negated range so that NaN, which fails every
        // comparison, is refused too.
        if (!(r > -9.2e18 && r < 9.2e18)) return false;
        key = static_cast<int64_t>(r);
        return true;
    };
    std::map<int64_t, Vec3f> byFeather;
    const std::size_t n = std::min({strands.strandCount(), isShaft->size(), featherId->size()});
    for (std::size_t i = 0; i < n; ++i) {
        if ((*isShaft)[i] < 0.5f) continue;  // 0.5 and NaN count as shafts
        std::size_t at = i;
        if (perPoint) {
            // A strand without points has no first point to take a colour from; strandBegin(i)
            // would already belong to a later strand.
            if (strands.strandBegin(i + 1) == strands.strandBegin(i)) continue;
            at = strands.strandBegin(i);
        }
        int64_t key = 0;
        if (!keyOf((*featherId)[i], key)) continue;
        // If several shafts carry the same feather id, the last one in strand order wins.
        byFeather[key] = Vec3f((*source[0])[at], (*source[1])[at], (*source[2])[at]);
    }
    const std::size_t vertices = std::min(out.size(), mesh.vertexCurveIds.size());
    for (std::size_t v = 0; v < vertices; ++v) {
        int64_t key = 0;
        if (!keyOf(mesh.vertexCurveIds[v], key)) continue;
        const auto it = byFeather.find(key);
        if (it != byFeather.end()) out[v] = it->second;
    }
    return out;
}

}  // namespace quorvane
