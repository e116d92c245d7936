/*
 * Carries a strand set onto the current scalp on demand, and bounds the carried strands without
 * storing their points. FollowCarry delays the full carry until it is first asked for and then
 * keeps the result. For bounds there are two routes: buildStrandBoxes condenses each rest strand
 * into a box once, and estimateCarriedExtent moves only those boxes for each new pose, while
 * carriedExtent maps each point and gives tight bounds. Both routes collect bounds per block in
 * parallel and merge them afterwards, so threads share no extent.
 */
#include <quorvane/cards/follow_carry.h>

#include <quorvane/foundation/parallel.h>
#include <quorvane/cards/scalp_carry.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <cmath>

namespace quorvane {
namespace {

constexpr std::size_t kBoxGrain = 1024;
constexpr std::size_t kEstimateBlock = 8192;
constexpr std::size_t kExactBlock = 4096;

bool finitePoint(const Vec3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Non-finite values have to be filtered out by the caller, since std::min and std::max do not
// treat NaN consistently.
void widen(StrandSet::Extent& extent, const Vec3f& low, const Vec3f& high) {
    extent.min = Vec3f(std::min(extent.min.x, low.x), std::min(extent.min.y, low.y), std::min(extent.min.z, low.z));
    extent.max = Vec3f(std::max(extent.max.x, high.x), std::max(extent.max.y, high.y), std::max(extent.max.z, high.z));
}

// Block bounds merged in block order, empty blocks skipped.
StrandSet::Extent mergeBlocks(const std::vector<StrandSet::Extent>& blocks) {
    StrandSet::Extent result;
    for (const StrandSet::Extent& block : blocks) {
        // Read before the empty test, because a block whose points were all non-finite has no
        // bounds but must still clear the flag.
        if (!block.finite) result.finite = false;
        if (block.min.x > block.max.x) continue;
        widen(result, block.min, block.max);
    }
    return result;
}

float component(const Vec3f& v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

}  // namespace

FollowCarry::FollowCarry(std::shared_ptr<const StrandSet> source, std::shared_ptr<const ScalpMesh> restScalp,
                         std::shared_ptr<const ScalpMesh> currentScalp)
    : source_(std::move(source)), restScalp_(std::move(restScalp)), currentScalp_(std::move(currentScalp)) {}

std::shared_ptr<const StrandSet> FollowCarry::carried() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The lock is held during the carry, so threads that ask at the same time wait for one result
    // and do not each compute it. Without both scalps the source itself is handed out.
    if (!cached_)
        cached_ =
            source_ && restScalp_ && currentScalp_ ? carryOntoScalp(source_, *restScalp_, *currentScalp_) : source_;
    return cached_;
}

std::shared_ptr<StrandBoxes> buildStrandBoxes(const StrandSet& strands, const ScalpMesh& rest) {
    const std::size_t n = strands.strandCount();
    auto boxes = std::make_shared<StrandBoxes>();
    boxes->centres.assign(n, Vec3f(0.0f, 0.0f, 0.0f));
    boxes->halfExtents.assign(n, Vec3f(0.0f, 0.0f, 0.0f));
    boxes->frames.assign(n, SurfaceFrame{});
    boxes->corners.assign(n, 0);
    std::vector<uint8_t> finite(n, 1);
    const std::vector<StrandRoot>& roots = strands.roots();
    parallelRange(
        0, n,
        [&](std::size_t i) {
            // The corner is chosen on the rest scalp and stored, so that estimateCarriedExtent
            // builds the current frame from the same corner and the two frames correspond.
            const int32_t corner = longestEdgeCorner(rest, roots[i]);
            boxes->corners[i] = static_cast<int8_t>(corner);
            boxes->frames[i] = surfaceFrameAt(rest, roots[i], corner);
            StrandSet::Extent box;
            const Vec3f* points = strands.strandPoints(i);
            for (std::size_t k = 0; k < strands.strandPointCount(i); ++k) {
                if (!finitePoint(points[k])) {
                    finite[i] = 0;
                    continue;
                }
                widen(box, points[k], points[k]);
            }
            // A box that was never widened is still inverted, which means the strand has no finite
            // point. The negative half extent marks it for estimateCarriedExtent; zero would not
            // do, as a strand with a single point has exactly that.
            if (box.max.x < box.min.x) {
                boxes->halfExtents[i] = Vec3f(-1.0f, -1.0f, -1.0f);
            } else {
                boxes->centres[i] = (box.min + box.max) * 0.5f;
                boxes->halfExtents[i] = (box.max - box.min) * 0.5f;
            }
        },
        kBoxGrain);
    boxes->allFinite = std::find(finite.begin(), finite.end(), 0) == finite.end();
    boxes->longest = strands.extent().maxLength;
    return boxes;
}

StrandSet::Extent estimateCarriedExtent(const StrandSet& strands, const StrandBoxes& boxes, const ScalpMesh& current) {
    // The smaller count keeps the index inside both the strand set and the boxes.
    const std::size_t n = std::min(strands.strandCount(), boxes.halfExtents.size());
    // Rounds up, so 8193 strands give two blocks, the second with one strand, and no strands give
    // none.
    const std::size_t blockCount = (n + kEstimateBlock - 1) / kEstimateBlock;
    std::vector<StrandSet::Extent> blocks(blockCount);
    const std::vector<StrandRoot>& roots = strands.roots();
    parallelRange(
        0, blockCount,
        [&](std::size_t b) {
            StrandSet::Extent& bound = blocks[b];
            const std::size_t end = std::min(n, (b + 1) * kEstimateBlock);
            for (std::size_t i = b * kEstimateBlock; i < end; ++i) {
                const Vec3f stored = boxes.halfExtents[i];
                if (stored.x < 0.0f) continue;
                FrameMapping mapping;
                mapping.from = boxes.frames[i];
                mapping.to = surfaceFrameAt(current, roots[i], boxes.corners[i]);
                Vec3f c = boxes.centres[i];
                Vec3f h = stored;
                if (!mapping.isIdentity()) {
                    const SurfaceFrame& A = mapping.from;
                    const SurfaceFrame& B = mapping.to;
                    c = mapping.mapPoint(c);
                    float turned[3];
                    for (int k = 0; k < 3; ++k) {
                        float sum = 0.0f;
                        for (int l = 0; l < 3; ++l) {
                            // One entry of the rotation from frame A to frame B: how much of
                            // source axis l ends up on target axis k.
                            const float entry = component(A.tangent, l) * component(B.tangent, k) +
                                                component(A.normal, l) * component(B.normal, k) +
                                                component(A.binormal, l) * component(B.binormal, k);
                            // Taking absolute values gives the half extents of the upright box
                            // around the turned one. Half extents (1, 1, 0) turned by 45 degrees
                            // about z become about (1.414, 1.414, 0); signed sums could cancel and
                            // make the box too small.
                            sum += std::fabs(entry) * component(stored, l);
                        }
                        turned[k] = sum;
                    }
                    // A relative margin against the rounding of the turned box.
                    const float g =
                        (std::fabs(c.x) + std::fabs(c.y) + std::fabs(c.z) + turned[0] + turned[1] + turned[2]) * 1e-5f +
                        1e-6f;
                    // The margin grows with the distance from the origin, as float rounding does.
                    // If the coordinates of c sum to 10 and the turned extents to 6, it is about
                    // 0.00016.
                    h = Vec3f(turned[0] + g, turned[1] + g, turned[2] + g);
                }
                if (!finitePoint(c) || !finitePoint(h)) continue;
                widen(bound, c - h, c + h);
            }
        },
        1);
    StrandSet::Extent result = mergeBlocks(blocks);
    // The length and the finite flag are those of the rest strands, taken from the boxes; neither
    // is measured again after the move.
    result.maxLength = boxes.longest;
    result.finite = boxes.allFinite;
    return result;
}

StrandSet::Extent carriedExtent(const StrandSet& strands, const ScalpMesh& rest, const ScalpMesh& current) {
    const std::size_t n = strands.strandCount();
    const std::size_t blockCount = (n + kExactBlock - 1) / kExactBlock;
    std::vector<StrandSet::Extent> blocks(blockCount);
    const std::vector<StrandRoot>& roots = strands.roots();
    parallelRange(
        0, blockCount,
        [&](std::size_t b) {
            StrandSet::Extent& bound = blocks[b];
            const std::size_t end = std::min(n, (b + 1) * kExactBlock);
            for (std::size_t i = b * kExactBlock; i < end; ++i) {
                // The mapping is made once per strand and applied to each of its points, so no
                // carried set is allocated.
                const FrameMapping mapping = frameMappingAt(rest, current, roots[i]);
                const Vec3f* points = strands.strandPoints(i);
                for (std::size_t k = 0; k < strands.strandPointCount(i); ++k) {
                    const Vec3f p = mapping.mapPoint(points[k]);
                    if (!finitePoint(p)) {
                        // A bad point clears the flag and is left out of the bounds, while the
                        // other points of the strand still count.
                        bound.finite = false;
                        continue;
                    }
                    widen(bound, p, p);
                }
            }
        },
        1);
    StrandSet::Extent result = mergeBlocks(blocks);
    result.maxLength = strands.extent().maxLength;
    return result;
}

}  // namespace quorvane
