/*
 * Converts between a child's points and its offsets in its parent's frames, in both directions.
 * deriveChildPoints goes from offsets to points: it places them in the parent's section, bends
 * them near the root, slides the root onto the scalp and resamples last. childOffsets goes back
 * from points to offsets and takes the bend out again. Both use rootBend, groomScale and the
 * parent's sections, so a change to the formula on one side needs its inverse on the other.
 */
#include <quorvane/guides/guide_hierarchy.h>

#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/guides/tube_sweep.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

// Interpolates linearly between neighbouring offsets. With 5 offsets and t = 0.3, p is 1.2, so the
// result is 0.8 of offsets[1] plus 0.2 of offsets[2].
Vec3f sampleOffsets(const std::vector<Vec3f>& offsets, float t) {
    const std::size_t m = offsets.size();
    if (m == 0) return Vec3f();
    if (m == 1) return offsets[0];
    t = std::min(1.0f, std::max(0.0f, t));
    const float p = t * static_cast<float>(m - 1);
    std::size_t j = static_cast<std::size_t>(std::floor(p));
    // At t = 1 the floor is the last index and j + 1 would read past the end. Held at m - 2, f
    // becomes 1 and the last offset comes out.
    if (j > m - 2) j = m - 2;
    const float f = p - static_cast<float>(j);
    return offsets[j] * (1.0f - f) + offsets[j + 1] * f;
}

// Runs from 0 at the root to 1 at the tip. A single point counts as the root, which avoids
// dividing by zero.
float shareAt(std::size_t i, std::size_t n) { return n < 2 ? 0.0f : static_cast<float>(i) / static_cast<float>(n - 1); }

}  // namespace

Vec3f firstSegmentDirection(const std::vector<Vec3f>& points) {
    if (points.size() < 2) return Vec3f(0.0f, 1.0f, 0.0f);
    return (points[1] - points[0]).normalized();
}

// Marks the hierarchy changed for a single child. generateChildrenInto marks once itself and then
// calls deriveChildPoints directly.
void GuideHierarchy::deriveChild(HierarchyGuide& child, const HierarchyGuide& parent, const ScalpMesh* scalp,
                                 const std::vector<Frame>* parentFrames) {
    markChanged();
    deriveChildPoints(child, parent, scalp, parentFrames);
}

void GuideHierarchy::deriveChildPoints(HierarchyGuide& child, const HierarchyGuide& parent, const ScalpMesh* scalp,
                                       const std::vector<Frame>* parentFrames) const {
    const std::size_t n = parent.points.size();
    const float s = groomScale;
    std::vector<Frame> ownFrames;
    const std::vector<Frame>* frames = parentFrames;
    // Frames handed in spare recomputing them for each child, but they serve only when there is
    // one for each parent point, since the loop below indexes them by point.
    if (frames == nullptr || frames->size() != n) {
        ownFrames = parent.frames();
        frames = &ownFrames;
    }

    std::vector<Vec3f> points(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float t = shareAt(i, n);
        const Vec3f o = sampleOffsets(child.offsets, t);
        const Vec3f xy = sectionOffset(parent.tube.sectionAt(t), o.x, o.y, s);
        const Frame& f = (*frames)[i];
        points[i] = ((parent.points[i] + f.normal * xy.x) + f.binormal * xy.y) + f.tangent * (s * o.z);
    }
    if (parent.tube.isShaped() && n > 0) child.frameUp = (*frames)[0].normal;

    if (scalp != nullptr && !scalp->triangles.empty()) {
        if (n >= 2) {
            const RootBend bend = rootBend(parent, (*frames)[0].tangent, s);
            if (bend.applies) {
                const Vec3f d = points[0] - parent.points[0];
                const Vec3f shift = bend.toBent.apply(d) - d;
                for (std::size_t i = 0; i < n; ++i) {
                    // The shift fades with the square of the distance left to the reach: with a
                    // reach of 0.5, a point at share 0.25 has g = 0.5 and takes a quarter of it.
                    const float g = std::max(0.0f, 1.0f - shareAt(i, n) / bend.reach);
                    points[i] += shift * (g * g);
                }
            }
        }
        if (n >= 1) {
            SurfacePoint hit;
            hit.root.face = -1;
            if (scalp->contains(parent.root)) {
                const Vec3f q = scalp->positionAt(parent.root);
                // The parent's root lies on the scalp, so the closest point is no farther than q.
                // The margin leaves room for rounding and keeps the radius above zero when the
                // points coincide.
                hit = scalp->closestPoint(points[0], 1.01f * (q - points[0]).length() + 1e-6f);
            }
            if (hit.root.face < 0) hit = scalp->closestPoint(points[0]);
            const Vec3f delta = hit.position - points[0];
            for (std::size_t i = 0; i < n; ++i) {
                if (n < 2) {
                    points[i] += delta;
                } else {
                    // The root moves by all of delta, the middle by a quarter and the tip not at
                    // all.
                    const float w = 1.0f - shareAt(i, n);
                    points[i] += delta * (w * w);
                }
            }
            child.root = hit.root;
        }
    }

    // A pointCount below 2 means the child follows its parent's count. Resampling waits until here
    // because the steps above index points by the parent's count.
    if (child.pointCount >= 2 && child.pointCount != n && n >= 2)
        points = resampleSmooth(points.data(), points.size(), child.pointCount);
    child.points = std::move(points);
}

RootBend GuideHierarchy::rootBend(const HierarchyGuide& guide, const Vec3f& firstTangent, float scale) {
    RootBend bend;
    if (!guide.tube.isShaped() || guide.rootNormal.length() == 0.0f || guide.points.size() < 2) return bend;
    const Vec3f normal = guide.rootNormal.normalized();
    const float g = std::min(1.0f, std::max(-1.0f, dot(normal, firstTangent)));
    const float sixth = 0.5235988f;
    // The bend grows with the angle between normal and first segment: none up to 30 degrees, half
    // at 45 and full, along the normal, from 60.
    const float v = std::min(1.0f, std::max(0.0f, (std::acos(g) - sixth) / sixth));
    const float a = v * v * (3.0f - 2.0f * v);
    // Almost opposite directions can cancel in the blend below and define no single rotation axis,
    // so they get no bend.
    if (!(a > 0.0f) || g < -0.9999f) return bend;
    const Vec3f bent = (normal * a + firstTangent * (1.0f - a)).normalized();
    bend.toBent = rotateBetween(firstTangent, bent);
    bend.fromBent = rotateBetween(bent, firstTangent);
    const TubeSection root = guide.tube.sectionAt(0.0f);
    const float extent = std::max(1.0f, root.aspect) * root.width * scale;
    const float length = polylineLength(guide.points.data(), guide.points.size());
    // The lower limit keeps the division by reach in deriveChildPoints finite.
    if (length > 0.0f) bend.reach = std::min(1.0f, std::max(0.001f, 3.0f * extent / length));
    bend.applies = true;
    return bend;
}

std::vector<Vec3f> GuideHierarchy::childOffsets(const HierarchyGuide& child, const HierarchyGuide& parent) const {
    const std::size_t n = parent.points.size();
    const std::vector<Vec3f> s =
        child.points.size() == n ? child.points : resampleUniform(child.points.data(), child.points.size(), n);
    std::vector<Vec3f> offsets(n);
    if (n == 0 || s.size() != n) return offsets;
    const std::vector<Frame> frames = parent.frames();
    const RootBend bend = n >= 2 ? rootBend(parent, frames[0].tangent, groomScale) : RootBend();
    Vec3f k;
    if (bend.applies) {
        const Vec3f d0 = s[0] - parent.points[0];
        // Turning the bent root offset back gives the unbent one, so k is the shift that
        // deriveChildPoints added at the root.
        k = d0 - bend.fromBent.apply(d0);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const float t = shareAt(i, n);
        const float g = bend.weightAt(t);
        const Vec3f d = bend.applies ? (s[i] - k * g) - parent.points[i] : s[i] - parent.points[i];
        const Frame& f = frames[i];
        const Vec2f xy = sectionToUnit(parent.tube.sectionAt(t), dot(d, f.normal), dot(d, f.binormal), groomScale);
        offsets[i] = Vec3f(xy.x, xy.y, dot(d, f.tangent) / groomScale);
    }
    return offsets;
}

void GuideHierarchy::updateChildOffsets(HierarchyGuide& child, const HierarchyGuide& parent) const {
    child.offsets = childOffsets(child, parent);
    const std::size_t count = child.points.size();
    // Zero records that the child has no count of its own, so it follows the parent if the
    // parent's count changes later.
    child.pointCount = (count < 2 || count == parent.points.size()) ? 0 : static_cast<uint32_t>(count);
}

void GuideHierarchy::attachToParent(HierarchyGuide& guide, const HierarchyGuide& parent) const {
    guide.parent = parent.id;
    guide.rootLocal.clear();
    // A locked guide gets the new parent but keeps its stored offsets and pointCount.
    if (!guide.locked) updateChildOffsets(guide, parent);
}

}  // namespace quorvane
