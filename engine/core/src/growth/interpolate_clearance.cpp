/*
 * Turns a scalp's size into a set of lengths, then packs them with collision data into a record
 * for keeping strands clear of that scalp. Control runs from clearanceFor through the option test
 * and the settings to makeInterpolateClearance; clearanceWalk then takes a finished record and a
 * strand set. Host mode keeps the collider itself, while grid mode keeps flat word arrays for a
 * kernel. A refusal returns null and writes reason; a success leaves whatever text reason already
 * held.
 */
#include <quorvane/collision/collision_surface.h>
#include <quorvane/growth/interpolate_clearance.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/param.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/collision/rest_pose_collision.h>
#include <quorvane/collision/distance_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvane {

// The scalp is tested first, so a null pointer is never dereferenced. An unset option falls back
// to an empty text or false, and either one turns clearance off.
bool keepsClearance(const ParamSet& params, const ScalpMesh* scalp) {
    return scalp && !scalp->triangles.empty() && params.getText("take", "") == "shape" &&
           params.getBool("keepClearance", false);
}

// Derives the lengths from the bounding box diagonal and builds no collider. The early returns
// leave sized at its default, so test it before using any number.
ClearanceSettings clearanceSettings(const ScalpMesh* scalp) {
    ClearanceSettings s;
    if (!scalp || scalp->triangles.empty()) return s;
    // Rest points are preferred so that the lengths stay the same while the scalp deforms.
    const std::vector<Vec3f>& points = scalp->hasRest() ? scalp->restPoints : scalp->points;
    if (points.empty()) return s;
    Vec3f lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const Vec3f& p : points) {
        lo = Vec3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vec3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    const float D = (hi - lo).length();
    // The negated comparison refuses NaN along with zero; infinity needs the second test.
    if (!(D > 0.0f) || !std::isfinite(D)) return s;
    // Rounds log2 of the diagonal to the nearest eighth, so a small change in the scalp often
    // leaves every length alone. A diagonal of 100 gives 8 * 6.644 = 53.15, rounded to 53, and a
    // size of 2^(53/8), about 98.70.
    const float S =
        static_cast<float>(std::exp2(std::round(8.0f * static_cast<float>(std::log2(static_cast<double>(D)))) / 8.0f));
    const float K = static_cast<float>(std::exp2(std::round(std::log2(static_cast<double>(S / 256.0f)))));
    s.sized = true;
    s.size = S;
    s.offset = S / 2048.0f;
    s.coarseStep = S / 32.0f;
    s.fineStep = S / 128.0f;
    s.gridOffset = S / 32.0f;
    s.reach = S / 8.0f;
    // The second term is the larger one and equals the reach, so the band ends just beyond it:
    // about 12.35 against 12.34 for a size of 98.70.
    s.band = std::max(S / 32.0f, S / 8.0f) * 1.001f + 0.000001f;
    s.gridStep = 2.0f * K;
    s.cell = K;
    return s;
}

ClearanceSettings clearanceSettings(const std::shared_ptr<const ScalpMesh>& scalp) {
    ClearanceSettings s = clearanceSettings(scalp.get());
    if (!s.sized) return s;
    // Cells padded past the coarse step, so a first probe never leaves the field.
    const int32_t pad = static_cast<int32_t>(std::ceil(s.coarseStep / s.cell)) + 4;
    // For a size of 98.70 the coarse step is 3.08 and the cell 0.5, so the padding is ceil(6.17) +
    // 4 = 11 cells.
    auto collider = std::make_shared<const CollisionSurface>(
        makeCollisionSurface(scalp, s.offset, s.reach, s.band, DistanceFieldSettings{s.cell, pad}));
    // Without a collision mesh the default settings go back, so the caller sees an unsized scalp,
    // not lengths that lack a collider.
    if (!collider->mesh) return ClearanceSettings();
    s.collider = std::move(collider);
    return s;
}

std::shared_ptr<const InterpolateClearance> makeInterpolateClearance(const ClearanceSettings& settings,
                                                                     std::shared_ptr<const ScalpMesh> scalp,
                                                                     std::string& reason, bool hostMode) {
    if (!settings.sized) {
        reason = "its scalp has no size";
        return nullptr;
    }
    auto c = std::make_shared<InterpolateClearance>();
    c->offset = settings.offset;
    c->coarseStep = settings.coarseStep;
    c->fineStep = settings.fineStep;
    c->reach = settings.reach;
    c->band = settings.band;
    c->gridStep = settings.gridStep;
    c->hostMode = hostMode;
    c->scalp = std::move(scalp);
    // Host mode returns before any field is needed, so it accepts settings without a collider. The
    // 20 zero words keep grid non-null in both modes.
    if (hostMode) {
        c->collider = settings.collider;
        c->grid = std::make_shared<const std::vector<uint32_t>>(20, 0u);
        return c;
    }
    // Grid mode: the dense field a GPU kernel samples; on a deformed scalp the
    // rest pose's field and the walk over the deformed mesh into it (the rest
    // data stays with the record for the walk's cursors).
    const CollisionSurface* collider = settings.collider.get();
    // Tells the two refusals below apart: a field that gave no kernel data, or no field at all.
    bool hasField = false;
    if (collider && collider->field) {
        hasField = true;
        c->grid = collider->field->kernelData(settings.gridOffset, settings.band);
    } else if (collider && collider->restPose && collider->restPose->field) {
        hasField = true;
        c->grid = collider->restPose->field->kernelData(settings.gridOffset, settings.band);
        // The collider is kept only on this path of grid mode, because clearanceWalk needs its
        // rest pose.
        if (c->grid) {
            c->walkGraph = collider->restPose->kernelData();
            c->collider = settings.collider;
        }
    }
    if (!c->grid) {
        reason = hasField ? "its scalp is too big for the clearance field's grid"
                          : "it keeps clearance over a deformed scalp its rest field cannot push from";
        return nullptr;
    }
    return c;
}

std::shared_ptr<const InterpolateClearance> clearanceFor(const ParamSet& params,
                                                         const std::shared_ptr<const ScalpMesh>& scalp,
                                                         std::string& reason, bool hostMode) {
    // Tested before the scalp is measured, so no collider is built when clearance is off.
    if (!keepsClearance(params, scalp.get())) {
        reason = "it does not keep clearance";
        return nullptr;
    }
    return makeInterpolateClearance(clearanceSettings(scalp), scalp, reason, hostMode);
}

namespace {

// Grid mode only: a strand root near a vertex whose frame cannot carry points
// into the rest pose (walk state 2) could be walked wrong by the kernel; how
// near is near follows the walk's reach.
bool walkKeepsClearOfDegenerateFaces(const InterpolateClearance& clearance, const StrandSet& strands,
                                     float longestGuide) {
    const std::vector<uint32_t>& w = *clearance.walkGraph;
    if (w.size() < 8) return false;
    const uint32_t n = w[0], pointsAt = w[1], mappingsAt = w[4];
    std::vector<Vec3f> markers;
    for (uint32_t v = 0; v < n; ++v) {
        // Each vertex has 25 mapping words, the first being its state, and 3 position words. An
        // index past the end refuses the walk.
        const std::size_t state = static_cast<std::size_t>(mappingsAt) + 25u * v;
        const std::size_t point = static_cast<std::size_t>(pointsAt) + 3u * v;
        if (state >= w.size() || point + 2 >= w.size()) return false;
        if (w[state] != 2) continue;
        Vec3f p;
        // The words hold float bits, so they are copied as bytes; a cast would convert the integer
        // value.
        std::memcpy(&p.x, &w[point], 4);
        std::memcpy(&p.y, &w[point + 1], 4);
        std::memcpy(&p.z, &w[point + 2], 4);
        markers.push_back(p);
    }
    if (markers.empty()) return true;
    float spacing = 0.0f;
    std::memcpy(&spacing, &w[7], 4);
    // With a spacing of 1, a longest guide of 0.5 and a band of 2, the limit is 1.01 * (3 + 2 + 2)
    // = 7.07. A negative guide length counts as zero and cannot shrink it.
    const double limit = 1.01 * (3.0 * spacing + 4.0 * std::max(0.0f, longestGuide) + clearance.band);
    const PointIndex index(std::move(markers));
    for (std::size_t s = 0; s < strands.strandCount(); ++s) {
        if (strands.strandPointCount(s) == 0) continue;
        float squared = 0.0f;
        if (index.nearestOne(strands.strandPoints(s)[0], &squared) == SIZE_MAX) continue;
        // A distance equal to the limit or NaN also refuses, and one such strand refuses the whole
        // set.
        if (!(std::sqrt(static_cast<double>(squared)) > limit)) return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<const std::vector<int32_t>> clearanceWalk(const InterpolateClearance& clearance,
                                                          const StrandSet& strands, std::string& reason,
                                                          float longestGuide) {
    if (!clearance.collider || !clearance.collider->restPose || (!clearance.hostMode && !clearance.walkGraph)) {
        reason = "no deformed scalp's walk";
        return nullptr;
    }
    const RestPoseCollision& rest = *clearance.collider->restPose;
    const std::size_t n = strands.strandCount();
    // An entry stays -1 when its strand has no points or no vertex is found. Each index writes
    // only its own entry, so the parallel loop needs no lock.
    auto cursors = std::make_shared<std::vector<int32_t>>(n, -1);
    parallelRange(
        0, n,
        [&](std::size_t i) {
            if (strands.strandPointCount(i) == 0) return;
            const int64_t v = rest.cursorAt(strands.roots()[i], strands.strandPoints(i)[0]).vertex;
            if (v >= 0) (*cursors)[i] = static_cast<int32_t>(v);
        },
        4096);
    if (!clearance.hostMode && !walkKeepsClearOfDegenerateFaces(clearance, strands, longestGuide)) {
        reason = "its strands come near a degenerate face of the deformed scalp";
        return nullptr;
    }
    return cursors;
}

}  // namespace quorvane
