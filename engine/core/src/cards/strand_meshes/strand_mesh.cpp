/*
 * Turns strands into tube or ribbon meshes by sampling frames along each strand and placing a ring
 * of vertices at every sample. The full build goes through a one-layer feather mesh, while the
 * vertex fill writes positions straight into a caller's buffer. Both use the same ring size, scalp
 * test and frame sampling, and the fill's layout has to follow strandVertexCount. The topology
 * hash covers what shapes the mesh apart from its positions. Strand picking and source comparison
 * stand on their own.
 */
#include <quorvane/cards/strand_mesh.h>

#include <quorvane/cards/feather_layer.h>
#include <quorvane/foundation/frame.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "ring.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvane {
namespace {

// Strands per task. With 130 strands there are (130 + 63) / 64 = 3 blocks, and the last holds 2.
constexpr std::size_t kStrandBlock = 64;

}  // namespace

// Style 1 is a ribbon with two vertices per sample, whatever sides says. Other styles have at
// least three, so a ring of 2 always means a ribbon, and the vertex fill relies on that.
int32_t strandMeshRingSize(const StrandMeshSettings& settings) {
    if (settings.style == 1) return 2;
    return settings.sides > 3 ? settings.sides : 3;
}

uint64_t strandMeshVertexCount(const StrandSet& strands, const StrandMeshSettings& settings) {
    const int32_t ring = strandMeshRingSize(settings);
    const std::vector<uint64_t>& offsets = strands.offsets();
    uint64_t total = 0;
    for (std::size_t i = 0; i < strands.strandCount(); ++i)
        total += strandVertexCount(offsets[i + 1] - offsets[i], ring);
    return total;
}

// The scalp is used only if it has triangles and there are as many roots as strand ids; otherwise
// the sampling is given null.
const ScalpMesh* usableScalp(const StrandSet& strands, const ScalpMesh* scalp) {
    if (!scalp || scalp->triangles.empty()) return nullptr;
    return strands.roots().size() == strands.ids().size() ? scalp : nullptr;
}

// The caller's buffer must have room for strandMeshVertexCount vertices with the same settings.
void buildStrandMeshVertices(const StrandSet& strands, const ScalpMesh* scalp, const StrandMeshSettings& settings,
                             Vec3f* out) {
    const ScalpMesh* usable = usableScalp(strands, scalp);
    const int32_t ring = strandMeshRingSize(settings);
    const std::size_t s = static_cast<std::size_t>(ring);
    const bool tube = ring != 2;
    const std::size_t m = strands.strandCount();
    const std::vector<uint64_t>& offsets = strands.offsets();
    // Running vertex totals give each strand its own start in out, so blocks can be filled in any
    // order without overlapping.
    std::vector<uint64_t> first(m + 1, 0);
    for (std::size_t i = 0; i < m; ++i) first[i + 1] = first[i] + strandVertexCount(offsets[i + 1] - offsets[i], ring);
    std::vector<float> cosines, sines;
    if (tube) detail::ringTable(ring, s, cosines, sines);

    const auto block = [&](std::size_t b) {
        // Scratch buffers belong to the block: its strands reuse their memory, and no two tasks
        // share them.
        std::vector<FrameSample> samples;
        std::vector<Frame> frames;
        std::vector<float> lengths;
        const std::size_t end = std::min(m, (b + 1) * kStrandBlock);
        for (std::size_t i = b * kStrandBlock; i < end; ++i) {
            const std::size_t n = static_cast<std::size_t>(offsets[i + 1] - offsets[i]);
            // A strand of fewer than two points writes no vertices.
            if (n < 2) continue;
            samples.resize(n);
            sampleStrandFrames(strands, i, usable, settings, frames, lengths, samples.data());
            Vec3f* v = out + first[i];
            for (std::size_t j = 0; j < n; ++j) {
                for (std::size_t k = 0; k < s; ++k) {
                    *v++ = tube ? detail::tubeVertex(samples[j], cosines[k], sines[k])
                                : detail::ribbonVertex(samples[j], k);
                }
            }
            // A tube ends in one extra vertex on the last sample. Five points with six sides write
            // 5 * 6 + 1 = 31 vertices, and a five-point ribbon writes 10.
            if (tube) *v = samples[n - 1].position;
        }
    };
    const std::size_t blocks = (m + kStrandBlock - 1) / kStrandBlock;
    if (blocks >= 2) {
        parallelRange(0, blocks, block, 1);
    } else if (blocks == 1) {
        block(0);
    }
}

// Hashes ring size, the strand UV flag, ids and point counts. Positions and widths are left out,
// so moving or thickening strands keeps the hash.
uint64_t strandMeshTopologyHash(const StrandSet& strands, const StrandMeshSettings& settings) {
    uint64_t h = 0xb8ac3b29ad7f9d94ull;
    h = hashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(strandMeshRingSize(settings))));
    h = hashCombine(h, settings.strandUVs ? 1 : 0);
    h = hashCombine(h, strands.strandCount());
    const std::vector<uint64_t>& ids = strands.ids();
    const std::vector<uint64_t>& offsets = strands.offsets();
    for (std::size_t i = 0; i < strands.strandCount(); ++i) {
        h = hashCombine(h, ids[i]);
        h = hashCombine(h, offsets[i + 1] - offsets[i]);
    }
    return h;
}

StrandMeshGeometry buildStrandMesh(const StrandSet& strands, const ScalpMesh* scalp,
                                   const StrandMeshSettings& settings) {
    auto layer = std::make_shared<FeatherLayer>();
    layer->sides = strandMeshRingSize(settings);
    const ScalpMesh* usable = usableScalp(strands, scalp);
    const std::size_t m = strands.strandCount();
    layer->offsets.reserve(m + 1);
    layer->ids.reserve(m);
    layer->samples.reserve(strands.pointCount());
    std::vector<Frame> frames;
    std::vector<float> lengths;
    const std::vector<uint64_t>& offsets = strands.offsets();
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t n = static_cast<std::size_t>(offsets[i + 1] - offsets[i]);
        // A strand too short to sample adds no samples, and its entry below becomes an empty
        // range.
        if (n >= 2) {
            const std::size_t at = layer->samples.size();
            layer->samples.resize(at + n);
            sampleStrandFrames(strands, i, usable, settings, frames, lengths, layer->samples.data() + at);
        }
        // Every strand takes an entry, so a face's curve id is its strand's index.
        layer->offsets.push_back(layer->samples.size());
        layer->ids.push_back(static_cast<int32_t>(i));
    }
    StrandMeshGeometry out;
    static_cast<LayerMesh&>(out) = buildLayerMesh({std::shared_ptr<const FeatherLayer>(std::move(layer))});
    // Without strand UVs, or without strands, strandU and strandV stay empty.
    if (!settings.strandUVs || m == 0) return out;

    // The smallest square grid with a cell for each strand. Ten strands give 4 by 4 cells of width
    // 0.25, and strand 6 takes column 2, row 1.
    const uint64_t cells = static_cast<uint64_t>(std::ceil(std::sqrt(static_cast<double>(m))));
    const float w = 1.0f / static_cast<float>(cells);
    out.strandU.assign(out.us.size(), 0.0f);
    out.strandV.assign(out.vs.size(), 0.0f);
    // Clamps t and keeps a margin of 5 percent of the cell on both sides. In column 2 of 4, t = 0
    // gives 0.5125 and t = 1 gives 0.7375, inside the cell from 0.5 to 0.75.
    const auto cellCoordinate = [w](float t, uint64_t cell) {
        return (std::min(std::max(t, 0.0f), 1.0f) * 0.9f + 0.05f) * w + static_cast<float>(cell) * w;
    };
    // Runs on across faces, since uvIndices lists the corners of all faces one after another.
    std::size_t corner = 0;
    for (std::size_t f = 0; f < out.faceSizes.size(); ++f) {
        const uint64_t strand = static_cast<uint64_t>(out.faceCurveIds[f]);
        const uint64_t cu = strand % cells;
        const uint64_t cv = strand / cells;
        for (int32_t k = 0; k < out.faceSizes[f]; ++k, ++corner) {
            const std::size_t p = static_cast<std::size_t>(out.uvIndices[corner]);
            // Reads us and vs, not the output, so a UV entry shared by several faces of a strand
            // gets the same value each time.
            out.strandU[p] = cellCoordinate(out.us[p], cu);
            out.strandV[p] = cellCoordinate(out.vs[p], cv);
        }
    }
    return out;
}

// Picks the strands with the smallest id hashes and returns their indices in ascending order. With
// distinct hashes the choice does not depend on strand order, and a larger count keeps every
// strand a smaller one picked.
std::vector<uint64_t> pickStrandsById(const StrandSet& strands, uint64_t count) {
    const std::size_t m = strands.strandCount();
    std::vector<uint64_t> out;
    if (count >= m) {
        out.resize(m);
        for (std::size_t i = 0; i < m; ++i) out[i] = i;
        return out;
    }
    // (key, index) pairs order ties by the lower index.
    const std::vector<uint64_t>& ids = strands.ids();
    std::vector<std::pair<uint64_t, uint64_t>> keyed(m);
    for (std::size_t i = 0; i < m; ++i) keyed[i] = {hash64(ids[i]), i};
    // Here count is below m, so cut points at a real element; a count of 0 gives an empty result.
    const auto cut = keyed.begin() + static_cast<std::ptrdiff_t>(count);
    std::nth_element(keyed.begin(), cut, keyed.end());
    out.reserve(count);
    for (auto it = keyed.begin(); it != cut; ++it) out.push_back(it->second);
    // nth_element leaves the chosen part in no particular order.
    std::sort(out.begin(), out.end());
    return out;
}

// Sources must match in the same order. Sides count even for ribbons, though their ring is always
// 2.
bool strandMeshSourcesEqual(const std::vector<StrandMeshSource>& a, const std::vector<StrandMeshSource>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const StrandMeshSettings& x = a[i].settings;
        const StrandMeshSettings& y = b[i].settings;
        if (a[i].name != b[i].name || a[i].strands != b[i].strands) return false;
        if (x.style != y.style || x.sides != y.sides || x.strandUVs != y.strandUVs) return false;
        // A NaN width is unequal even to itself, so such a source never matches.
        if (!(x.widthScale == y.widthScale) || !(x.minWidth == y.minWidth)) return false;
    }
    return true;
}

}  // namespace quorvane
