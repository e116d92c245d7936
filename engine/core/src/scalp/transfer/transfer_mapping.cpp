/*
 * Carries strand roots and positions from an old scalp to a new one and back, by closest point,
 * fitted bounds, UVs or marker pairs. Construction settles the method and prepares what it needs:
 * a fit, two UV grids, or a similarity with optional warps. The queries then switch on that
 * settled method, which can differ from the requested one after a fallback. Surface queries move a
 * position first and then look for the closest point, except for UVs, which look up the matching
 * surface point directly and fall back to the closest point on a miss.
 */
#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/frame.h>
#include <quorvane/scalp/transfer.h>

#include <stdexcept>
#include <string>

namespace quorvane {

namespace {

const std::shared_ptr<const ScalpMesh>& emptyMesh() {
    static BuiltOnce<const std::shared_ptr<const ScalpMesh>> mesh;
    return mesh.get([] { return std::make_shared<const ScalpMesh>(); });
}

// Queries never check for a null mesh: a missing one is held as a mesh
// without points or faces, which every query answers with "nothing found".
std::shared_ptr<const ScalpMesh> orEmpty(std::shared_ptr<const ScalpMesh> mesh) {
    return mesh ? std::move(mesh) : emptyMesh();
}

// The shortest-arc turn of a onto b as a matrix whose columns are the images
// of the unit axes. A zero direction (a degenerate triangle, or no target
// found) has no turn: the identity then, not the all-zero matrix the vector
// formula would give.
Mat3f turn(const Vec3f& a, const Vec3f& b) {
    // The negated comparisons also catch NaN lengths, which a plain test for zero would let
    // through.
    if (!(a.length() > 0.0f) || !(b.length() > 0.0f)) return Mat3f();
    return Mat3f::fromColumns(rotateVectorBetween(Vec3f(1.0f, 0.0f, 0.0f), a, b),
                              rotateVectorBetween(Vec3f(0.0f, 1.0f, 0.0f), a, b),
                              rotateVectorBetween(Vec3f(0.0f, 0.0f, 1.0f), a, b));
}

bool isMarkerMethod(TransferMethod m) { return m == TransferMethod::markersAlign || m == TransferMethod::markersWarp; }

}  // namespace

ScalpMapping::ScalpMapping(MeshPtr oldMesh, MeshPtr newMesh, TransferSettings settings,
                           std::vector<std::string>* warnings)
    : fromMesh_(orEmpty(std::move(oldMesh))), toMesh_(orEmpty(std::move(newMesh))), settings_(std::move(settings)) {
    build(warnings);
}

// Takes a ready fit and skips build(), so meshes without faces do not throw here. An identity fit
// is labelled closest and any other bounds; both run through the same fit code in the queries.
ScalpMapping::ScalpMapping(MeshPtr oldMesh, MeshPtr newMesh, const ScalpFit& fit)
    : fromMesh_(orEmpty(std::move(oldMesh))),
      toMesh_(orEmpty(std::move(newMesh))),
      fit_(fit),
      lookups_(std::make_unique<Lookups>()) {
    method_ = fit.isIdentity() ? TransferMethod::closest : TransferMethod::bounds;
    settings_.method = method_;
}

// The lookups are held by a unique_ptr, so a copy needs its own. Transforms and warps are copied,
// UV grids are built again from the shared meshes, and the count of UV misses is not carried over.
ScalpMapping::ScalpMapping(const ScalpMapping& other)
    : fromMesh_(other.fromMesh_),
      toMesh_(other.toMesh_),
      settings_(other.settings_),
      method_(other.method_),
      fit_(other.fit_),
      lookups_(std::make_unique<Lookups>()) {
    lookups_->similarity = other.lookups_->similarity;
    lookups_->inverse = other.lookups_->inverse;
    lookups_->forwardWarp = other.lookups_->forwardWarp;
    lookups_->backwardWarp = other.lookups_->backwardWarp;
    if (method_ == TransferMethod::uv) {
        lookups_->toGrid = std::make_unique<UvGrid>(toMesh_, "transfer by UVs: the new scalp");
        lookups_->fromGrid = std::make_unique<UvGrid>(fromMesh_, "transfer by UVs: the old scalp");
    }
}

ScalpMapping::~ScalpMapping() = default;

void ScalpMapping::build(std::vector<std::string>* warnings) {
    method_ = settings_.method;
    fit_ = ScalpFit::identity();
    lookups_ = std::make_unique<Lookups>();

    // A null mesh was replaced by an empty one before this point, so it is reported here as having
    // no faces.
    if (fromMesh_->triangles.empty()) throw std::invalid_argument("transfer: the old scalp has no faces");
    if (toMesh_->triangles.empty()) throw std::invalid_argument("transfer: the new scalp has no faces");

    switch (method_) {
        case TransferMethod::closest:
            return;
        case TransferMethod::bounds:
            fit_ = ScalpFit::boundingBoxes(*fromMesh_, *toMesh_);
            return;
        case TransferMethod::uv:
            // Both directions are prepared at once: toGrid serves map() and fromGrid serves
            // back(), so both scalps need UVs.
            if (!fromMesh_->hasUvs()) throw std::invalid_argument("transfer by UVs: the old scalp has no UVs");
            if (!toMesh_->hasUvs()) throw std::invalid_argument("transfer by UVs: the new scalp has no UVs");
            lookups_->toGrid = std::make_unique<UvGrid>(toMesh_, "transfer by UVs: the new scalp");
            lookups_->fromGrid = std::make_unique<UvGrid>(fromMesh_, "transfer by UVs: the old scalp");
            return;
        case TransferMethod::markersAlign:
        case TransferMethod::markersWarp:
            break;
        default:
            // A value outside the table is treated as its name reads: closest.
            method_ = TransferMethod::closest;
            return;
    }

    const std::vector<TransferMarker>& markers = settings_.markers;
    std::vector<Vec3f> from, to;
    from.reserve(markers.size());
    to.reserve(markers.size());
    for (const TransferMarker& m : markers) {
        // Each pair gives one position per scalp, and from[i] and to[i] must stay matched, since
        // the fits below rely on equal indices.
        from.push_back(markerSidePosition(m.oldRoot, m.oldPoint, *fromMesh_));
        to.push_back(markerSidePosition(m.newRoot, m.newPoint, *toMesh_));
    }
    if (markers.size() < 3)
        throw std::invalid_argument("transfer by markers needs at least 3 marker pairs (" +
                                    std::to_string(markers.size()) +
                                    " given): add pairs, a point on the old scalp and the same point on the new one");
    checkMarkersApart(from, "old");
    checkMarkersApart(to, "new");
    // Needed by the warp method too: map() uses its rotation and scale where the warp has no
    // usable local ones, and it takes over entirely if the warp cannot be built.
    lookups_->similarity = fitSimilarity(from, to);
    lookups_->inverse = lookups_->similarity.inverse();

    if (method_ != TransferMethod::markersWarp) return;
    try {
        // The way back is a second warp fitted with the two point sets swapped, not an inversion
        // of the first.
        lookups_->forwardWarp = SplineWarp(from, to, 1e-4);
        lookups_->backwardWarp = SplineWarp(to, from, 1e-4);
    } catch (const std::invalid_argument& e) {
        // Only method_ changes, while settings_ keeps the warp as requested. Both warps are reset
        // because the first may already have been built when the second threw.
        method_ = TransferMethod::markersAlign;
        lookups_->forwardWarp = SplineWarp();
        lookups_->backwardWarp = SplineWarp();
        // The list is optional; without one the change to alignment happens silently.
        if (warnings)
            warnings->push_back(std::string("the warp needs 4 or more marker pairs spread off one plane (") + e.what() +
                                "): aligned by the markers instead");
    }
}

ScalpMapping ScalpMapping::withMeshes(MeshPtr oldMesh, MeshPtr newMesh) const {
    // Markers and UVs depend on the meshes, so everything is built again and may throw for the new
    // pair. As settings_ still holds the requested method, a warp that fell back to alignment is
    // tried again.
    if (isMarkerMethod(method_) || method_ == TransferMethod::uv)
        return ScalpMapping(std::move(oldMesh), std::move(newMesh), settings_);
    // closest and bounds keep their fit: it is not re-measured on the other meshes.
    ScalpMapping out(*this);
    out.fromMesh_ = orEmpty(std::move(oldMesh));
    out.toMesh_ = orEmpty(std::move(newMesh));
    return out;
}

MappedPoint ScalpMapping::map(const StrandRoot& oldRoot) const {
    MappedPoint out;
    const ScalpMesh& from = *fromMesh_;
    const ScalpMesh& to = *toMesh_;
    // A root that is not on the old scalp gives a default result, before any position is read from
    // it.
    if (!from.contains(oldRoot)) return out;
    const Vec3f p = from.positionAt(oldRoot);
    const Vec3f n = from.normalAt(oldRoot).normalized();

    Mat3f r0;
    float s = 1.0f;
    switch (method_) {
        case TransferMethod::markersAlign:
            out.mapped = lookups_->similarity.apply(p);
            out.target = to.closestPoint(out.mapped);
            r0 = lookups_->similarity.rotation;
            s = lookups_->similarity.scale;
            break;
        case TransferMethod::markersWarp: {
            out.mapped = lookups_->forwardWarp.apply(p);
            out.target = to.closestPoint(out.mapped);
            // A warp turns and stretches differently from place to place, so rotation and scale
            // come from its derivative at p.
            const RotationAndScale local = rotationAndScale(lookups_->forwardWarp.jacobian(p));
            r0 = local.ok ? local.rotation : lookups_->similarity.rotation;
            s = local.ok ? local.scale : lookups_->similarity.scale;
            break;
        }
        case TransferMethod::uv: {
            StrandRoot found;
            if (lookups_->toGrid) found = lookups_->toGrid->lookup(from.uvAt(oldRoot));
            UvFrame oldFrame, newFrame;
            if (found.face >= 0) {
                oldFrame = uvFrameAt(from, oldRoot);
                // The new frame is computed only when the old one is usable, so a failed lookup or
                // a failure in either frame ends in the same fallback below.
                if (oldFrame.ok) newFrame = uvFrameAt(to, found);
            }
            if (!oldFrame.ok || !newFrame.ok) {
                // The method is const and the counter atomic, so concurrent queries can count
                // misses. Relaxed order is enough, as nothing else depends on the count.
                lookups_->uvMisses.fetch_add(1, std::memory_order_relaxed);
                out.mapped = p;
                out.target = to.closestPoint(p);
                out.rotation = turn(n, out.target.normal.normalized());
                out.scale = 1.0f;
                return out;
            }
            out.target.root = found;
            out.target.position = to.positionAt(found);
            out.target.normal = to.normalAt(found);
            out.mapped = out.target.position;
            // The transpose undoes the old frame, and the new frame is then applied, so each axis
            // of the old frame lands on the matching axis of the new one. For the scale, densities
            // 2 and 3 give 3 / 2 = 1.5.
            r0 = newFrame.frame * oldFrame.frame.transposed();
            s = oldFrame.density > 0.0f ? newFrame.density / oldFrame.density : 1.0f;
            break;
        }
        case TransferMethod::closest:
        case TransferMethod::bounds:
        default:
            out.mapped = fit_.apply(p);
            out.target = to.closestPoint(out.mapped);
            // The fit has no rotation of its own here, so the whole turn is the one between the
            // two normals.
            out.rotation = turn(n, out.target.normal.normalized());
            out.scale = fit_.scale;
            return out;
    }

    // The method's own turn, then the remaining turn of the carried normal
    // onto the surface normal found.
    const Vec3f carried = (r0 * n).normalized();
    // The product applies r0 first and the correction second, so the old normal ends up exactly
    // along the target normal while the method's twist around it is kept.
    out.rotation = turn(carried, out.target.normal.normalized()) * r0;
    out.scale = s;
    return out;
}

MappedPoint ScalpMapping::mapPoint(const Vec3f& oldPosition) const {
    return map(fromMesh_->closestPoint(oldPosition).root);
}

SurfacePoint ScalpMapping::back(const Vec3f& newPosition, const StrandRoot& newRoot) const {
    const ScalpMesh& from = *fromMesh_;
    const ScalpMesh& to = *toMesh_;
    switch (method_) {
        case TransferMethod::uv: {
            // The caller's root is used when it lies on the new scalp. Otherwise the closest point
            // to the position stands in for it, because UVs can only be read on the surface.
            const StrandRoot root = to.contains(newRoot) ? newRoot : to.closestPoint(newPosition).root;
            StrandRoot found;
            if (lookups_->fromGrid && to.contains(root)) found = lookups_->fromGrid->lookup(to.uvAt(root));
            if (found.face < 0) {
                lookups_->uvMisses.fetch_add(1, std::memory_order_relaxed);
                // As with a miss in map(), the position is used unmoved.
                return from.closestPoint(newPosition);
            }
            SurfacePoint out;
            out.root = found;
            out.position = from.positionAt(found);
            out.normal = from.normalAt(found);
            return out;
        }
        case TransferMethod::markersAlign:
            return from.closestPoint(lookups_->inverse.apply(newPosition));
        case TransferMethod::markersWarp:
            return from.closestPoint(lookups_->backwardWarp.apply(newPosition));
        case TransferMethod::closest:
        case TransferMethod::bounds:
        default:
            // The fit is undone before the search, so the distance is measured in the old scalp's
            // space.
            return from.closestPoint(fit_.unapply(newPosition));
    }
}

Vec3f ScalpMapping::apply(const Vec3f& p) const {
    switch (method_) {
        case TransferMethod::markersAlign:
            return lookups_->similarity.apply(p);
        case TransferMethod::markersWarp:
            return lookups_->forwardWarp.apply(p);
        case TransferMethod::uv:
            // The UV method relates surface points and defines no movement of free space, so a
            // bare position stays where it is, here and in unapply().
            return p;
        default:
            return fit_.apply(p);
    }
}

Vec3f ScalpMapping::unapply(const Vec3f& p) const {
    switch (method_) {
        case TransferMethod::markersAlign:
            // Uses the inverse stored by build(), so nothing is inverted per point.
            return lookups_->inverse.apply(p);
        case TransferMethod::markersWarp:
            return lookups_->backwardWarp.apply(p);
        case TransferMethod::uv:
            return p;
        default:
            return fit_.unapply(p);
    }
}

}  // namespace quorvane
