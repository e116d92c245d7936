/*
 * Turns the parts of a set into polylines on a scalp and tells which side of the nearest one a
 * point lies on. The constructor resolves each scalp root to a rest position, a rest normal and a
 * current position, and builds a tree of boxes over the rest points. Queries walk those trees in
 * rest space, so an answer does not change as the scalp deforms. The result names a part and
 * segment, which then index the current lines to give a direction in the present pose.
 */
#include <quorvane/session/part_lines.h>

#include <quorvane/foundation/hash.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {

namespace {

// The traversal stack is a fixed array, so a query allocates nothing.
constexpr std::size_t kStackSize = 64;

// Nodes cover segments first to last - 1, where segment i joins points i and i + 1. Parents are
// stored before their children, so the root is node 0 and a left of 0 can mark a leaf.
uint32_t buildTree(std::vector<PartLines::SegmentNode>& tree, const std::vector<Vec3f>& points, uint32_t first,
                   uint32_t last) {
    const uint32_t index = static_cast<uint32_t>(tree.size());
    PartLines::SegmentNode node;
    Vec3f lo = points[first];
    Vec3f hi = points[first];
    for (uint32_t i = first + 1; i <= last; ++i) {
        lo = componentMin(lo, points[i]);
        hi = componentMax(hi, points[i]);
    }
    node.min = {lo.x, lo.y, lo.z};
    node.max = {hi.x, hi.y, hi.z};
    node.first = first;
    node.last = last;
    tree.push_back(node);
    if (last - first > 4) {
        // Both halves include point mid, or the segment beside it would be lost. Points 0 to 99
        // split into 0 to 49 and 49 to 99.
        const uint32_t mid = first + (last - first) / 2;
        const uint32_t left = buildTree(tree, points, first, mid);
        const uint32_t right = buildTree(tree, points, mid, last);
        // Written through the index, because the recursive calls may have reallocated the vector.
        tree[index].left = left;
        tree[index].right = right;
    }
    return index;
}

float boxDistance(const PartLines::SegmentNode& node, const Vec3f& p) {
    const float q[3] = {p.x, p.y, p.z};
    float d[3];
    // The gap on an axis is zero inside the box: for a range of 0 to 1, a coordinate of 3 gives 2
    // and 0.5 gives 0.
    for (int a = 0; a < 3; ++a) d[a] = std::max(std::max(node.min[a] - q[a], 0.0f), q[a] - node.max[a]);
    return Vec3f(d[0], d[1], d[2]).lengthWithoutOverflow();
}

}  // namespace

PartLines::PartLines(const PartSet& parts, const ScalpMesh& scalp) {
    // Hashed from the whole set, so parts dropped below still change both keys.
    const uint64_t k = parts.contentHash();
    contentHash = hashCombine(k, scalp.shapeHash);
    restKey = hashCombine(hashCombine(k, 0x51DE), scalp.shapeKey());
    const bool hasRest = scalp.hasRest();
    for (const Part& part : parts.parts) {
        std::vector<Vec3f> rest, norms, current;
        for (const StrandRoot& r : part.points) {
            if (!scalp.contains(r)) continue;
            const Vec3f c = scalp.positionAt(r);
            const Vec3f restPos = scalp.restPositionOr(r, c);
            Vec3f n;
            if (hasRest) {
                const auto& t = scalp.triangles[static_cast<std::size_t>(r.face)];
                const Vec3f& r0 = scalp.restPoints[static_cast<std::size_t>(t[0])];
                const Vec3f& r1 = scalp.restPoints[static_cast<std::size_t>(t[1])];
                const Vec3f& r2 = scalp.restPoints[static_cast<std::size_t>(t[2])];
                const Vec3f x = cross(r1 - r0, r2 - r0);
                // A rest triangle without area has no normal of its own, so the scalp's normal
                // stands in.
                n = x.length() > 0.0f ? x.normalized() : scalp.normalAt(r);
            } else {
                n = scalp.normalAt(r);
            }
            rest.push_back(restPos);
            norms.push_back(n);
            current.push_back(c);
        }
        // A dropped part leaves no entry in any list, so Side::part counts the kept lines and can
        // differ from the index in the PartSet.
        if (rest.size() < 2) continue;
        for (const Vec3f& p : rest) extent = std::max({extent, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
        std::vector<SegmentNode> tree;
        buildTree(tree, rest, 0, static_cast<uint32_t>(rest.size() - 1));
        trees.push_back(std::move(tree));
        names.push_back(part.name);
        restPoints.push_back(std::move(rest));
        normals.push_back(std::move(norms));
        lines.push_back(std::move(current));
    }
}

PartLines::Side PartLines::sideAt(const Vec3f& p, const std::string& only) const {
    Side answer;
    // Infinite at first, so a point whose distances pass a float's range
    // still finds its nearest segment.
    float best = std::numeric_limits<float>::infinity();
    float bestS = 0.0f;
    bool found = false;
    std::size_t bestPart = 0;
    std::size_t bestSegment = 0;
    // Scales with the largest coordinate, as float rounding does: an extent of 0.5 and a point at
    // x = 0.8 give 0.000018.
    const float tolerance = (std::max({extent, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}) + 1.0f) * 0.00001f;
    uint32_t stack[kStackSize];
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!only.empty() && names[i] != only) continue;
        const std::vector<SegmentNode>& tree = trees[i];
        const std::vector<Vec3f>& pts = restPoints[i];
        std::size_t top = 0;
        stack[top++] = 0;
        while (top > 0) {
            const SegmentNode& node = tree[stack[--top]];
            // The margin keeps a box whose rounded distance lands just above best, since it may
            // hold an equally near, earlier segment that the tie rule prefers.
            if (boxDistance(node, p) > best + tolerance) continue;
            // When the stack has no room for two children, the node's whole range is scanned
            // below, which is slower but gives the same answer.
            if (node.left != 0 && top + 2 <= kStackSize) {
                const float dl = boxDistance(tree[node.left], p);
                const float dr = boxDistance(tree[node.right], p);
                // The nearer child goes on last and comes off first, so best shrinks early and
                // more boxes are skipped.
                if (dr < dl) {
                    stack[top++] = node.left;
                    stack[top++] = node.right;
                } else {
                    stack[top++] = node.right;
                    stack[top++] = node.left;
                }
                continue;
            }
            for (uint32_t j = node.first; j < node.last; ++j) {
                const Vec3f P = pts[j];
                const Vec3f d = pts[j + 1] - P;
                const float dd = dot(d, d);
                // Repeated points make a segment of zero length, which is then measured from its
                // start.
                float s = dd > 0.0f ? dot(p - P, d) / dd : 0.0f;
                s = std::min(1.0f, std::max(0.0f, s));
                const float dist = (p - (P + d * s)).lengthWithoutOverflow();
                const bool earlier = i < bestPart || (i == bestPart && j < bestSegment);
                // Visits do not follow index order, so ties are settled by the lowest part, then
                // segment. The found test lets an infinite distance be accepted once.
                if (dist < best || (dist == best && (!found || earlier))) {
                    best = dist;
                    bestS = s;
                    bestPart = i;
                    bestSegment = j;
                    found = true;
                }
            }
        }
    }
    if (!found) return answer;
    answer.part = static_cast<int32_t>(bestPart);
    answer.segment = bestSegment;
    answer.distance = best;
    const std::vector<Vec3f>& pts = restPoints[bestPart];
    // Past either end of the line there is no side, so part and distance are set but side keeps
    // its default.
    if ((bestSegment == 0 && bestS <= 0.0f) || (bestSegment + 2 == pts.size() && bestS >= 1.0f)) return answer;
    const Vec3f P = pts[bestSegment];
    const Vec3f d = pts[bestSegment + 1] - P;
    const std::vector<Vec3f>& ns = normals[bestPart];
    const Vec3f n = (ns[bestSegment] * (1.0f - bestS) + ns[bestSegment + 1] * bestS).normalized();
    const Vec3f c = P + d * bestS;
    // With d along +x and n along +z the cross product points to -y, so a point at y = -0.2 gets
    // side 1.
    const float f = dot(p - c, cross(d, n));
    answer.side = f > 0.0f ? 1 : (f < 0.0f ? -1 : 0);
    return answer;
}

// Uses the same cross product as sideAt, but on the current line, so the result points from the
// line towards the side the point was on. A zero vector means there is no direction to give.
Vec3f PartLines::awayFrom(const Side& side, const Vec3f& currentNormal) const {
    if (side.part < 0 || side.side == 0) return Vec3f();
    const std::size_t part = static_cast<std::size_t>(side.part);
    if (part >= lines.size() || side.segment + 1 >= lines[part].size()) return Vec3f();
    const std::size_t j = static_cast<std::size_t>(side.segment);
    const Vec3f d = lines[part][j + 1] - lines[part][j];
    const Vec3f v = cross(d, currentNormal);
    // Written as a negation so that a NaN length is refused too.
    if (!(v.length() > 0.0f)) return Vec3f();
    return v.normalized() * static_cast<float>(side.side);
}

bool PartLines::separated(const Side& a, const Side& b) {
    return a.part >= 0 && b.part == a.part && a.side != 0 && b.side != 0 && a.side != b.side;
}

std::shared_ptr<const PartLines> makePartLines(const PartSet& parts, const ScalpMesh& scalp) {
    return std::make_shared<const PartLines>(parts, scalp);
}

}  // namespace quorvane
