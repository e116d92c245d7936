/*
 * Builds and refits the tree of bounding boxes over a mesh's triangles and hands it out on demand.
 * A mesh's first request either builds a tree from its points or, when it has a base tree to
 * reuse, keeps that tree's structure and recomputes only the boxes. A refitted tree can be backed
 * by a second, fully built one, made only when asked for. Both are created once under their own
 * once flag, so concurrent callers share one result.
 */
#include <quorvane/scalp/scalp_mesh.h>

#include <quorvane/foundation/built_once.h>

#include "scalp_bvh_detail.h"
#include "scalp_mesh_detail.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvane {

namespace detail {

float maxAbsCoordinate(const std::vector<Vec3f>& points) {
    float m = 0.0f;
    for (const Vec3f& p : points) {
        const float ax = std::fabs(p.x), ay = std::fabs(p.y), az = std::fabs(p.z);
        if (ax > m) m = ax;
        if (ay > m) m = ay;
        if (az > m) m = az;
    }
    // An infinite coordinate is replaced by the largest finite float, which keeps tolerances
    // derived from it finite. NaN fails the comparisons above and is skipped.
    return std::isinf(m) ? kMaxFloat : m;
}

float queryTolerance(const ScalpMesh::FittedBvh& tree, const Vec3f& p) {
    float m = tree.maxAbsCoordinate;
    m = std::max(m, std::fabs(p.x));
    m = std::max(m, std::fabs(p.y));
    m = std::max(m, std::fabs(p.z));
    // The floor keeps the tolerance above zero when the mesh and the query are all at the origin.
    // At a scale of 200 the result is 0.002.
    m = std::max(m, 1e-30f);
    return 1e-5f * m;
}

const ScalpMesh::FittedBvh* settledBvh(const ScalpMesh& mesh) {
    const ScalpMesh::FittedBvh& main = mesh.bvh();
    if (!main.refitted) return &main;
    // The acquire load pairs with the release store in freshBvh(), so a reader that sees true also
    // sees the finished tree. This function never starts the fresh build itself.
    if (mesh.lazyBvh->freshBuilt.load(std::memory_order_acquire)) return &mesh.lazyBvh->fresh;
    return nullptr;
}

bool pointNearTriangleBox(const ScalpMesh& mesh, uint32_t triangle, const Vec3f& q, float tolerance) {
    const ScalpMesh::Triangle& t = mesh.triangles[triangle];
    const Vec3f& a = mesh.points[t[0]];
    const Vec3f& b = mesh.points[t[1]];
    const Vec3f& c = mesh.points[t[2]];
    for (int axis = 0; axis < 3; ++axis) {
        const float va = axisOf(a, axis), vb = axisOf(b, axis), vc = axisOf(c, axis);
        const float lo = std::min(va, std::min(vb, vc)) - tolerance;
        const float hi = std::max(va, std::max(vb, vc)) + tolerance;
        const float vq = axisOf(q, axis);
        // Negated so that a NaN coordinate in q counts as outside.
        if (!(vq >= lo && vq <= hi)) return false;
    }
    return true;
}

void fitTriangleCorners(const ScalpMesh& mesh, ScalpMesh::FittedBvh& target) {
    const std::vector<uint32_t>& order = target.tree->triangleOrder;
    // The corners are stored as nine arrays of `stride` floats, one for each corner and axis. The
    // three spare zeros at the end of each leave room to read four values from any triangle: with
    // 5 triangles the stride is 8, and a read from index 4 ends at 7.
    const size_t stride = order.size() + 3;
    target.cornerStride = stride;
    target.triangleCorners.assign(9 * stride, 0.0f);
    float* out = target.triangleCorners.data();
    for (size_t i = 0; i < order.size(); ++i) {
        const ScalpMesh::Triangle& t = mesh.triangles[order[i]];
        for (int k = 0; k < 3; ++k) {
            const Vec3f& p = mesh.points[t[k]];
            out[(3 * k) * stride + i] = p.x;
            out[(3 * k + 1) * stride + i] = p.y;
            out[(3 * k + 2) * stride + i] = p.z;
        }
    }
}

SurfacePoint surfacePointOn(const ScalpMesh& mesh, uint32_t triangle, float u, float v) {
    const ScalpMesh::Triangle& t = mesh.triangles[triangle];
    SurfacePoint out;
    out.root = StrandRoot{static_cast<int32_t>(triangle), u, v};
    out.position = barycentricMix(mesh.points[t[0]], mesh.points[t[1]], mesh.points[t[2]], u, v);
    out.normal = mesh.normalAt(out.root);
    return out;
}

}  // namespace detail

namespace {

// A node still to be filled, with the half-open range of triangleOrder it covers.
struct WorkItem {
    uint32_t node;
    uint32_t start;
    uint32_t end;
};

// Key coordinate order for the median split: by coordinate, ties by the
// smaller triangle; NaN keys go last so the order stays strict and weak.
struct KeyLess {
    const std::vector<Vec3f>* keys;
    int axis;
    bool operator()(uint32_t a, uint32_t b) const {
        const float ka = detail::axisOf((*keys)[a], axis);
        const float kb = detail::axisOf((*keys)[b], axis);
        const bool na = std::isnan(ka), nb = std::isnan(kb);
        if (na != nb) return nb;
        if (!na && ka != kb) return ka < kb;
        return a < b;
    }
};

}  // namespace

void ScalpMesh::BvhTree::build(const ScalpMesh& mesh, FittedBvh& target) {
    const size_t n = mesh.triangles.size();
    std::vector<Vec3f> keys(n);
    for (size_t t = 0; t < n; ++t) {
        detail::TreeBox box;
        for (int32_t i : mesh.triangles[t]) box.grow(mesh.points[i]);
        // The key is the center of the triangle's box, not the mean of its corners.
        keys[t] = Vec3f((box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f, (box.min.z + box.max.z) * 0.5f);
    }

    auto tree = std::make_shared<BvhTree>();
    tree->triangleOrder.resize(n);
    for (size_t t = 0; t < n; ++t) tree->triangleOrder[t] = static_cast<uint32_t>(t);
    tree->nodes.reserve(n / 2 + 1);
    tree->nodes.push_back(BvhNode{0, 0});

    std::vector<WorkItem> stack;
    stack.push_back(WorkItem{0, 0, static_cast<uint32_t>(n)});
    std::vector<uint32_t>& order = tree->triangleOrder;
    while (!stack.empty()) {
        const WorkItem item = stack.back();
        stack.pop_back();
        detail::TreeBox box;
        for (uint32_t i = item.start; i < item.end; ++i) box.grow(keys[order[i]]);
        const uint32_t count = item.end - item.start;
        const float ex = box.max.x - box.min.x;
        const float ey = box.max.y - box.min.y;
        const float ez = box.max.z - box.min.z;
        const float largest = std::max(ex, std::max(ey, ez));
        // Equal keys cannot be separated, so such a range becomes one leaf even with more than 4
        // triangles. The negated test also covers keys that are all NaN, whose box never grew.
        // Sorting makes the order within a leaf independent of how nth_element left it.
        if (count <= 4 || !(largest > 0.0f)) {
            std::sort(order.begin() + item.start, order.begin() + item.end);
            tree->nodes[item.node] = BvhNode{item.start, count};
            continue;
        }
        const int axis = (ex >= ey && ex >= ez) ? 0 : (ey >= ez ? 1 : 2);
        // Splitting by count, not by position, keeps the halves even: 9 triangles give 4 and 5,
        // and the 5 then split into 2 and 3.
        const uint32_t mid = item.start + count / 2;
        std::nth_element(order.begin() + item.start, order.begin() + mid, order.begin() + item.end,
                         KeyLess{&keys, axis});
        // Siblings sit side by side, so the parent stores only the first index. Appending them
        // keeps children after their parent, which fitBounds() relies on. Nodes are addressed by
        // index because push_back may move the array.
        const uint32_t d = static_cast<uint32_t>(tree->nodes.size());
        tree->nodes.push_back(BvhNode{0, 0});
        tree->nodes.push_back(BvhNode{0, 0});
        tree->nodes[item.node] = BvhNode{d, 0};
        stack.push_back(WorkItem{d, item.start, mid});
        stack.push_back(WorkItem{d + 1, mid, item.end});
    }

    std::vector<BvhBox> bounds;
    fitBounds(*tree, mesh, bounds);
    target.tree = std::move(tree);
    target.bounds = std::move(bounds);
    // This reads target.tree, so it has to follow the move above.
    detail::fitTriangleCorners(mesh, target);
    target.refitted = false;
    target.maxAbsCoordinate = detail::maxAbsCoordinate(mesh.points);
}

// Used both for a new tree and for a refit, where the structure comes from another pose and only
// the points differ. The mesh must have the triangles the tree was built over.
void ScalpMesh::BvhTree::fitBounds(const BvhTree& tree, const ScalpMesh& mesh, std::vector<BvhBox>& bounds) {
    const size_t nodeCount = tree.nodes.size();
    bounds.assign(nodeCount, BvhBox{Vec3f(detail::kMaxFloat, detail::kMaxFloat, detail::kMaxFloat),
                                    Vec3f(-detail::kMaxFloat, -detail::kMaxFloat, -detail::kMaxFloat)});
    // Children always come after their parent, so one backward pass suffices.
    for (size_t k = nodeCount; k-- > 0;) {
        const BvhNode& node = tree.nodes[k];
        detail::TreeBox box{bounds[k].min, bounds[k].max};
        if (node.count > 0) {
            for (uint32_t i = node.first; i < node.first + node.count; ++i) {
                for (int32_t p : mesh.triangles[tree.triangleOrder[i]]) box.grow(mesh.points[p]);
            }
        } else {
            // A mesh without triangles has a single root with count 0, which looks like an inner
            // node with children 0 and 1. Skipping it avoids reading past the array and leaves its
            // box inverted, containing nothing.
            if (static_cast<size_t>(node.first) + 1 >= nodeCount) continue;
            for (uint32_t c = node.first; c <= node.first + 1; ++c) {
                box.grow(bounds[c].min);
                box.grow(bounds[c].max);
            }
        }
        bounds[k] = BvhBox{box.min, box.max};
    }
}

const ScalpMesh::FittedBvh& ScalpMesh::bvh() const {
    static BuiltOnce<const FittedBvh> empty;
    if (!lazyBvh) return empty.get([] { return FittedBvh(); });
    LazyBvh& lazy = *lazyBvh;
    std::call_once(lazy.mainOnce, [&] {
        // A refit keeps the base tree's grouping of triangles, which may suit the new pose less
        // well, and saves sorting them again. The refitted mark lets settledBvh() and freshBvh()
        // tell the two cases apart.
        if (lazy.refitBase) {
            std::vector<BvhBox> bounds;
            BvhTree::fitBounds(*lazy.refitBase, *this, bounds);
            lazy.main.bounds = std::move(bounds);
            lazy.main.tree = lazy.refitBase;
            lazy.main.refitted = true;
            lazy.main.maxAbsCoordinate = detail::maxAbsCoordinate(points);
        } else {
            BvhTree::build(*this, lazy.main);
        }
        // Stored last, so that a thread seeing the flag through an acquire load also sees the
        // filled tree.
        lazy.mainBuilt.store(true, std::memory_order_release);
    });
    return lazy.main;
}

// Returns the main tree when it was built for this pose, and otherwise pays once for a full build.
// The refitted tree stays in place, so references to it remain usable.
const ScalpMesh::FittedBvh& ScalpMesh::freshBvh() const {
    const FittedBvh& main = bvh();
    if (!main.refitted) return main;
    LazyBvh& lazy = *lazyBvh;
    std::call_once(lazy.freshOnce, [&] {
        BvhTree::build(*this, lazy.fresh);
        lazy.freshBuilt.store(true, std::memory_order_release);
    });
    return lazy.fresh;
}

// Asking this creates the main tree if it does not exist yet.
bool ScalpMesh::bvhIsRefitted() const { return bvh().refitted; }

}  // namespace quorvane
