// Collide walks each strand from root to tip and pushes its points out of
// the scalp and one collider, re-laying the strand at its rest lengths after
// each push; with a softness a strand the collider touched is smoothed onto
// it and walked once more. Surfaces come as field tables, or through the
// host when they deform (or when the node asks for exact answers).

#include "clearance_push.h"
#include "hair_grid_kernels.h"
#include "kernel_helpers.h"
#include "kernel_model.h"
#include "kernels.h"

#include <quorvane/look/look_stage.h>

#include <algorithm>
#include <cmath>

namespace quorvane::gpu::kernel {
namespace {

// Raising this takes more than the number: contexts are filled by hand for surfaces 0 and 1, and
// skipWithin spells out two -1 values, so a third entry would start at 0 and read as settled.
constexpr uint32_t kMaxSurfaces = 2;
// The diagonal of a cell's 2 × 2 × 2 neighbourhood, in cells.
constexpr float kCellReach = 3.4641016f;

// Lower bounds that hold for the whole ball. While known is false the other two fields mean
// nothing and the surface has to be asked point by point.
struct Bounds {
    bool known = false;
    float heightLow = 0.0f;
    float distanceLow = 0.0f;
};

// What one table lookup says of the ball of `radius` around p.
Bounds fieldBounds(const FieldContext& c, const FieldTables& t, const Vec3f& p, float radius) {
    // Samples sit at cell centres, so a whole number in g is a sample: with a cell of 1/64, p.x =
    // 2.5/64 gives g = 2.
    const float g[3] = {p.x * t.inverseCell - 0.5f, p.y * t.inverseCell - 0.5f, p.z * t.inverseCell - 0.5f};
    const float lo[3] = {t.lo.x, t.lo.y, t.lo.z}, hi[3] = {t.hi.x, t.hi.y, t.hi.z};
    bool outside = false;
    float excess = -infinity();
    for (int k = 0; k < 3; ++k) {
        // Written as a negated test so that a NaN coordinate counts as outside and never reaches
        // the integer casts below.
        if (!(g[k] >= lo[k] && g[k] < hi[k])) outside = true;
        // The largest overshoot on one axis, in cells. It is no longer than the true distance to
        // the box, so a ball judged clear of the box by it is clear.
        excess = std::max(excess, std::max(lo[k] - g[k], g[k] - hi[k]));
    }
    Bounds b;
    if (outside) {
        // A NaN point never settles.
        if (!(excess * t.cell > radius + t.cell)) return b;
        // The ball misses the tables by more than a cell. An infinite distanceLow settles the
        // surface through the distance test, while heightLow claims nothing. With a cell of 1/64,
        // an excess of 10 cells is 0.156, which clears a radius of 0.1 plus one cell, 0.116.
        b.known = true;
        b.heightLow = -infinity();
        b.distanceLow = infinity();
        return b;
    }
    int32_t brick[3], region[3];
    for (int k = 0; k < 3; ++k) {
        // A brick is 4 cells wide and a region 4 bricks. Cell 22 counted from loCell lies in brick
        // 5 and region 1.
        brick[k] = (static_cast<int32_t>(std::floor(g[k])) - t.loCell[k]) / 4;
        region[k] = brick[k] / 4;
    }
    const uint64_t R =
        t.regions + (region[0] + uint64_t(t.dims[0]) * (region[1] + uint64_t(t.dims[1]) * region[2])) * 4;
    float h = c.number(R + 1), d = c.number(R + 2);
    const uint32_t firstBrick = c.word(R + 3);
    // The region's own pair of bounds stands unless its first word is 0 and it has bricks; then
    // the pair of the one brick holding the point replaces it.
    if (c.word(R) == 0 && firstBrick != 0xFFFFFFFFu) {
        // Brick index inside the region, 0 to 63 with x running fastest: brick (5, 2, 7) in region
        // (1, 0, 1) is local (1, 2, 3), so 1 + 8 + 48 = 57.
        const uint32_t i =
            (brick[0] - 4 * region[0]) + 4 * (brick[1] - 4 * region[1]) + 16 * (brick[2] - 4 * region[2]);
        const uint64_t B = t.bricks + (uint64_t(firstBrick) + i) * 4;
        h = c.number(B + 1);
        d = c.number(B + 2);
    }
    b.known = true;
    // Height gives up twice the radius and distance once: h = d = 0.5 with a radius of 0.1 leaves
    // 0.3 and 0.4.
    b.heightLow = h - 2.0f * radius;
    b.distanceLow = d - radius;
    return b;
}

// The state of one strand's walk. collideThread fills it by position, so the order of the fields
// is part of its contract.
struct Walker {
    const KernelArgs& a;
    uint32_t s, begin, n, surfaces;
    float offset, maxDepth, searchRadius;
    // Bit m speaks for surface m: colliders = 2 makes surface 1 a collider and leaves surface 0 as
    // scalp.
    uint32_t colliders, hostBits;
    FieldContext contexts[kMaxSurfaces];
    FieldTables tables[kMaxSurfaces];
    // Borrowed from the host entry, not owned; null leaves surfaces marked for the host unpushed.
    const CollideQueries* queries;
    StrandRoot strandRoot;
    CollideCursor cursors[kMaxSurfaces];

    bool viaHost(uint32_t m) const { return (hostBits >> m & 1u) != 0; }
    bool collider(uint32_t m) const { return (colliders >> m & 1u) != 0; }

    // Moves q in place, unlike fieldPush, which hands back a delta. The host is given the offset
    // but neither maxDepth nor searchRadius, so it has to bring its own.
    bool hostPush(uint32_t m, Vec3f& q) { return queries && queries->pushOut(m, q, offset, cursors[m]); }

    // The probe is made anew for each call, so nothing learnt at one point reaches the next.
    // Callers take a result of 1 as a push and ignore delta otherwise.
    uint32_t fieldPush(uint32_t m, const Vec3f& p, Vec3f& delta) const {
        Probe probe;
        learnt(probe, -infinity(), 0.0f);
        return clearancePush(contexts[m], tables[m], p, offset, maxDepth, searchRadius, probe, delta);
    }

    // Up to `passes` root-to-tip walks, ending after one that moved nothing;
    // true when a collider pushed a point.
    bool walk(bool carried, bool fromIn, const Vec3f& root, const float (&skipWithin)[kMaxSurfaces]) {
        bool touched = false;
        const uint32_t passes = a.look->gFlag[0];
        for (uint32_t pass = 0; pass < passes; ++pass) {
            const bool inWalked = fromIn && pass == 0;
            Vec3f last = inWalked ? loadPoint(a, begin) : loadOut(a, begin);
            Vec3f previous = loadOut(a, begin);
            for (uint32_t m = 0; m < surfaces; ++m)
                if (viaHost(m) && queries) queries->startCursor(m, strandRoot, previous, cursors[m]);
            bool shifted = false, moved = false;
            for (uint32_t i = 1; i < n; ++i) {
                // Rest lengths come from the input strand in all passes, so length errors do not
                // build up from pass to pass.
                const float wanted = apartExact(loadPoint(a, begin + i), loadPoint(a, begin + i - 1));
                const Vec3f here = carried && inWalked ? loadPoint(a, begin + i) : loadOut(a, begin + i);
                // Once a collider pushed, later points ride along with it.
                Vec3f p = carried && shifted ? previous + (here - last) : keepLength(previous, here, wanted);
                // Surfaces act in order, each on the point the one before left, so the last one
                // has the final say where two disagree.
                for (uint32_t m = 0; m < surfaces; ++m) {
                    // A settled surface is not asked within its radius, host or not.
                    if (skipWithin[m] >= 0.0f && apartExact(p, root) <= skipWithin[m]) continue;
                    if (viaHost(m)) {
                        Vec3f q = p;
                        if (!hostPush(m, q)) continue;
                        if (collider(m)) shifted = touched = true;
                        // Restoring the length can drop the point back into the surface, so it is
                        // pushed a second time. That push is kept as it is, which may leave this
                        // segment slightly off its rest length until a later pass. The table
                        // branch below does the same.
                        p = keepLength(previous, q, wanted);
                        moved = true;
                        q = p;
                        if (hostPush(m, q)) p = q;
                        continue;
                    }
                    Vec3f delta;
                    if (fieldPush(m, p, delta) != 1) continue;
                    if (collider(m)) shifted = touched = true;
                    p = keepLength(previous, p + delta, wanted);
                    moved = true;
                    if (fieldPush(m, p, delta) == 1) p = p + delta;
                }
                storePoint(a, begin + i, p);
                // Keeps the position from before the push. If last was at z = -0.01 and got pushed
                // to 0.01, a next point at 0.05 is carried to 0.07; storing p here would cancel
                // the carry.
                last = here;
                previous = p;
            }
            if (!moved) break;
        }
        return touched;
    }
};

// Spreads the collider's corrections back over the softness length before
// the touch, faded in from the root, and re-lays the strand at rest lengths.
void smoothStrand(const KernelArgs& a, uint32_t begin, uint32_t n, float softness) {
    auto correction = [&](uint32_t i) { return loadOut(a, begin + i) - loadPoint(a, begin + i); };
    auto segment = [&](uint32_t i) { return apartExact(loadPoint(a, begin + i), loadPoint(a, begin + i - 1)); };
    // Becomes the arc length from the root to the first point that differs from the input, capped
    // at the softness, so the fade is complete by the touch.
    float fadeOver = softness;
    float arc = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        if (i > 0) arc += segment(i);
        const Vec3f o = loadOut(a, begin + i), p = loadPoint(a, begin + i);
        if (o.x != p.x || o.y != p.y || o.z != p.z) {
            fadeOver = std::min(softness, arc);
            break;
        }
    }
    float fromRoot = 0.0f;
    // Must run from root to tip: point i is overwritten at the end of its turn, and its sum reads
    // corrections from later points that are still unsmoothed.
    for (uint32_t i = 1; i < n; ++i) {
        fromRoot += segment(i);
        Vec3f sum = correction(i);
        float weight = 1.0f;
        float along = 0.0f;
        for (uint32_t j = i + 1; j < n; ++j) {
            along += segment(j);
            if (!(along < softness)) break;
            const float x = divExact(along, softness);
            // Falls from 1 at the point itself to 0 at the softness length. A correction of 0.02
            // half a softness away has w = 0.5, so an uncorrected point gets 0.01 / 1.5, about
            // 0.0067.
            const float w = 1.0f - x * x * (3.0f - 2.0f * x);
            sum = sum + correction(j) * w;
            weight = weight + w;
        }
        float fade = 1.0f;
        // When fadeOver is 0 this is never true, so the division cannot meet a zero.
        if (fromRoot < fadeOver) {
            const float x = divExact(fromRoot, fadeOver);
            fade = x * x * (3.0f - 2.0f * x);
        }
        const Vec3f mean(divExact(sum.x, weight), divExact(sum.y, weight), divExact(sum.z, weight));
        storePoint(a, begin + i, loadPoint(a, begin + i) + mean * fade);
    }
    Vec3f p = loadOut(a, begin);
    Vec3f prev = p;
    for (uint32_t i = 1; i < n; ++i) {
        const Vec3f spot = loadOut(a, begin + i);
        const Vec3f d = spot - prev;
        const float len = lengthExact(d);
        // Direction comes from the smoothed points and length from the input. Two smoothed points
        // that coincide give no direction, so the input segment is used whole.
        if (len > 0.0f)
            p = p + d * divExact(segment(i), len);
        else
            p = p + (loadPoint(a, begin + i) - loadPoint(a, begin + i - 1));
        storePoint(a, begin + i, p);
        prev = spot;
    }
}

void collideThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const uint32_t begin = strandBegin(a, s), n = strandCountOf(a, s);
    const bool second = L.gFlag[1] != 0;
    // Done ahead of the early returns so that strands with nothing to do still have output. The
    // second dispatch must not copy, as its output already holds the first walk.
    if (!second) copyStrand(a, begin, n);
    if (second && a.gAux0.words[s] == 0) return;
    const float softness = L.gValue2[1];
    const bool carried = softness > 0.0f;
    const bool flags = !second && carried && a.gOut2.words != nullptr;
    const uint32_t surfaces = std::min(L.gAux[1], kMaxSurfaces);
    if (n < 2 || surfaces == 0) {
        if (flags) a.gOut2.words[s] = 0;
        return;
    }
    Walker w{a,          s,          begin, n,  surfaces, L.gValue[0],  L.gValue[1], L.gValue[2],
             L.gFlag[2], L.gFlag[3], {},    {}, nullptr,  StrandRoot{}, {}};
    w.contexts[0] = {&a, 0, false};
    w.contexts[1] = {&a, L.gAux[0], false};
    // Host surfaces keep empty tables, so viaHost(m) has to be tested before tables[m] is used.
    for (uint32_t m = 0; m < surfaces; ++m)
        if (!w.viaHost(m)) w.tables[m] = fieldTables(w.contexts[m]);
    // A missing or mismatched host entry leaves its surfaces unpushed.
    const CollideHost* host = w.hostBits != 0 ? hostAt<CollideHost>(a.hosts, L.gFlag2[2], HostKind::Collider) : nullptr;
    w.queries = host ? host->queries.get() : nullptr;
    if (host && host->strandRoots && s < host->strandRoots->size()) w.strandRoot = (*host->strandRoots)[s];

    // Has to come before the radius is measured, because smoothing moves the points.
    if (second) smoothStrand(a, begin, n, softness);
    const Vec3f root = loadOut(a, begin);
    float farthest = 0.0f;
    for (uint32_t i = 1; i < n; ++i) farthest = std::max(farthest, apartExact(loadOut(a, begin + i), root));
    // A ball around the root that holds the strand, with slack for rounding: farthest = 0.4 and an
    // offset of 0.01 give 0.410401. Pushes may carry a point beyond it, which is why walk checks
    // the radius again for each point.
    const float within = (farthest * 1.001f + w.offset) + 0.000001f;
    // Negative means not settled; walk skips a surface only for values of 0 or more.
    float skipWithin[kMaxSurfaces] = {-1.0f, -1.0f};
    for (uint32_t m = 0; m < surfaces; ++m) {
        if (w.viaHost(m)) {
            if (w.queries && w.queries->settled(m, root, within, w.offset)) skipWithin[m] = within;
            continue;
        }
        const float margin = kCellReach * w.tables[m].cell;
        const Bounds b = fieldBounds(w.contexts[m], w.tables[m], root, within);
        // Settled either because the ball stays above the push height or because it is beyond the
        // search radius. The margin allows for the reach of interpolation, about 0.054 for a cell
        // of 1/64.
        if (b.known && (b.heightLow >= w.offset + margin || b.distanceLow > w.searchRadius + margin))
            skipWithin[m] = within;
    }
    const bool touched = w.walk(carried, !second, root, skipWithin);
    if (flags) a.gOut2.words[s] = touched ? 1u : 0u;
    // The CPU plan has no second dispatch: smooth and walk again here.
    if (!second && carried && touched) {
        // skipWithin still holds here: the root has not moved, and walk tests the new positions
        // against the same radius.
        smoothStrand(a, begin, n, softness);
        w.walk(true, false, root, skipWithin);
    }
}

}  // namespace

void collideRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, collideThread>(args, range); }

}  // namespace quorvane::gpu::kernel
