/*
 * Computes per-point and per-strand arrays for the look plan with parallelRange. Each function
 * sizes its result up front and lets an index write only its own slots, so the workers need no
 * lock and the result does not depend on the order they run in. Slots with nothing to compute keep
 * their initial zeros.
 */
#include "quorvane/look/look_plan_passes.h"

#include <algorithm>

#include "quorvane/ops/clump_neighbours.h"
#include "quorvane/foundation/parallel.h"
#include "quorvane/foundation/point_index.h"
#include "quorvane/foundation/polyline.h"
#include "quorvane/scalp/scalp_mesh.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

constexpr std::size_t kPointBlock = 65536;

}  // namespace

// Takes out[i] from first below split and from second at the same index i from there on; second is
// not shifted. So second must reach count whenever split is below count.
std::vector<Vec3f> mergePointArrays(const std::vector<Vec3f>& first, const std::vector<Vec3f>& second,
                                    std::size_t split, std::size_t count, std::size_t grain) {
    std::vector<Vec3f> out(count);
    // Rounded up: 200000 points make 4 blocks, the last covering 196608 to 199999. The grain
    // therefore applies to blocks, not points.
    const std::size_t blocks = (count + kPointBlock - 1) / kPointBlock;
    parallelRange(
        std::size_t(0), blocks,
        [&](std::size_t b) {
            const std::size_t end = std::min(count, (b + 1) * kPointBlock);
            for (std::size_t i = b * kPointBlock; i < end; ++i) out[i] = i < split ? first[i] : second[i];
        },
        grain);
    return out;
}

// The result has one entry per strand even without a scalp. A strand with no root, a negative face
// or a face past the mesh stays at the origin.
std::vector<Vec3f> rootPositions(const StrandSet& strands, const ScalpMesh* scalp, std::size_t grain) {
    const std::size_t n = strands.strandCount();
    std::vector<Vec3f> out(n, Vec3f(0.0f, 0.0f, 0.0f));
    if (!scalp) return out;
    const std::vector<StrandRoot>& roots = strands.roots();
    parallelRange(
        std::size_t(0), std::min(n, roots.size()),
        [&](std::size_t s) {
            const StrandRoot& root = roots[s];
            if (root.face >= 0 && static_cast<std::size_t>(root.face) < scalp->triangles.size())
                out[s] = scalp->positionAt(root);
        },
        grain);
    return out;
}

// Gives each root a fixed record of kClumpNeighbourWords words, so centre c starts at c *
// kClumpNeighbourWords. The skip callback runs inside the parallel loop and must allow concurrent
// calls; an empty one skips nothing.
std::vector<uint32_t> nearestCentres(const std::vector<Vec3f>& roots, const std::function<bool(std::size_t)>& skip,
                                     std::size_t grain) {
    std::vector<uint32_t> out(roots.size() * kClumpNeighbourWords, 0u);
    if (roots.empty()) return out;
    const PointIndex index(roots);
    parallelRange(
        std::size_t(0), roots.size(),
        [&](std::size_t c) {
            if (skip && skip(c)) return;
            clumpNeighbourEntries(index, roots, c, skip, out.data() + c * kClumpNeighbourWords);
        },
        grain);
    return out;
}

std::vector<float> strandLengths(const StrandSet& strands, std::size_t grain) {
    const std::size_t n = strands.strandCount();
    std::vector<float> out(n, 0.0f);
    parallelRange(
        std::size_t(0), n,
        [&](std::size_t s) { out[s] = polylineLength(strands.strandPoints(s), strands.strandPointCount(s)); }, grain);
    return out;
}

}  // namespace quorvane
