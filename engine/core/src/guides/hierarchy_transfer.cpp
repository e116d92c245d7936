/*
 * Carries the guides from one scalp to another in two passes, between an evaluation on the old
 * scalp and one on the new. The first pass moves the points, root and up vector of each guide that
 * does not follow another, and records its length factor by id. The second pass uses those records
 * to scale tube widths and followers' offsets, so it must run after the first. The overload taking
 * two meshes and a fit wraps them in a mapping and calls the main one.
 */
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/id_hash.h>

#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/transfer.h>
#include <quorvane/foundation/id_hash.h>

#include <stdexcept>
#include <unordered_map>

namespace quorvane {

namespace {

bool usesMarkersOrUv(TransferMethod method) {
    return method == TransferMethod::markersAlign || method == TransferMethod::markersWarp ||
           method == TransferMethod::uv;
}

}  // namespace

void GuideHierarchy::transfer(const ScalpMapping& mapping) {
    markChanged();
    const ScalpMesh* to = mapping.toMesh().get();
    if (to == nullptr || to->triangles.empty()) throw std::invalid_argument("transfer: the new scalp has no faces");
    const ScalpMesh* from = mapping.fromMesh().get();
    evaluate(from);

    const bool markers = usesMarkersOrUv(mapping.method());
    const bool keepLengths = mapping.settings().keepLengths;
    const ScalpFit& fit = mapping.fit();
    std::unordered_map<uint64_t, float, IdHash> moved;

    for (HierarchyGuide& g : guides) {
        if (g.follows() || g.points.empty()) continue;
        // Held as a copy, because the loops below overwrite points[0] first and the later points
        // still need the old root.
        const Vec3f p0 = g.points[0];
        const bool onOld = from != nullptr && from->contains(g.root);
        if (markers) {
            const MappedPoint m = onOld ? mapping.map(g.root) : mapping.mapPoint(p0);
            // A guide without a target keeps its points and root and gets no entry in moved, so
            // its width factor comes from an ancestor or the fallback.
            if (m.target.root.face < 0) continue;
            const float h = keepLengths ? 1.0f : m.scale;
            for (Vec3f& q : g.points) q = m.target.position + m.rotation * ((q - p0) * h);
            g.frameUp = m.rotation * g.frameUp;
            g.root = m.target.root;
            moved[g.id] = h;
        } else {
            const float e = mapping.lengthScale();
            Vec3f oldNormal;
            if (onOld) {
                oldNormal = from->normalAt(g.root);
            } else if (from != nullptr) {
                oldNormal = from->closestPoint(p0).normal;
            }
            // The fit only brings the root near the new scalp; closestPoint then puts it on the
            // surface.
            const Vec3f target = (p0 - fit.fromCenter) * fit.scale + fit.toCenter;
            const SurfacePoint c = to->closestPoint(target);
            oldNormal = oldNormal.normalized();
            const Vec3f newNormal = c.normal.normalized();
            for (Vec3f& q : g.points) q = c.position + rotateVectorBetween((q - p0) * e, oldNormal, newNormal);
            g.frameUp = rotateVectorBetween(g.frameUp, oldNormal, newNormal);
            g.root = c.root;
            moved[g.id] = e;
        }
        // Local coordinates measured on the old scalp no longer apply. While the list is empty,
        // applyRootLocal leaves the points alone.
        g.rootLocal.clear();
    }

    const float fallback = (markers || keepLengths) ? 1.0f : fit.scale;
    for (HierarchyGuide& g : guides) {
        float b = fallback;
        const HierarchyGuide* current = &g;
        // The nearest moved guide, starting with this one, gives the factor. The step limit ends
        // the walk if parent links form a loop.
        for (std::size_t step = 0; current != nullptr && step <= guides.size(); ++step) {
            auto found = moved.find(current->id);
            if (found != moved.end()) {
                b = found->second;
                break;
            }
            current = current->parent == 0 ? nullptr : findGuide(current->parent);
        }
        g.tube.scaleWidth(b);
        if (g.follows()) {
            for (Vec3f& o : g.offsets) o.z *= b;
        }
    }
    evaluate(to);
}

void GuideHierarchy::transfer(const ScalpMesh& from, const ScalpMesh& to, const ScalpFit& fit) {
    // The mapping only borrows the meshes for this call.
    const auto borrow = [](const ScalpMesh& mesh) {
        return std::shared_ptr<const ScalpMesh>(&mesh, [](const ScalpMesh*) {});
    };
    const ScalpMapping mapping(borrow(from), borrow(to), fit);
    transfer(mapping);
}

}  // namespace quorvane
