/*
 * Turns one guide's solved points into its final positions and velocities for a substep.
 * finishGuide first restores segment lengths from root to tip; if there is a scalp or a collider,
 * it then pushes points out, applies friction, restores lengths again from the first contact on
 * and pushes once more. Both length passes record their moves in the shared corrections array,
 * which the velocity step reads at the end.
 */
#include "guide_finish.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

// The z axis turned by q, which must have unit length; segment frames carry their direction on z.
Vec3f direction(const Quat& q) {
    const float w = q[0], x = q[1], y = q[2], z = q[3];
    return Vec3f(2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y));
}

float lengthOf(const Vec3f& v) { return std::sqrt(dot(v, v)); }

bool samePoint(const Vec3f& a, const Vec3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

struct Pusher {
    FinishCollision& c;
    std::vector<CollisionCursor> cursors;
    CollisionCursor restCursor;

    // The pushes of one point; the friction of what moved it, -1 for none.
    float push(Vec3f& p) {
        float f = -1.0f;
        if (c.restScalp) {
            const RootFrame& a = c.rootFrame;
            const RootFrame& r = c.restRoot;
            // Carries the point into the root's local space, then out into the rest pose; the way
            // back below swaps the two frames.
            Vec3f y = r.position + quatRotate(r.rotation, quatRotate(quatConjugate(a.rotation), p - a.position));
            if (c.restScalp->pushOut(y, c.offset, c.band, c.reach, restCursor, nullptr)) {
                p = a.position + quatRotate(a.rotation, quatRotate(quatConjugate(r.rotation), y - r.position));
                f = c.frictionFactor;
            }
        } else if (c.scalp && c.scalp->pushOut(p, c.offset, c.band, c.reach, c.scalpCursor, nullptr)) {
            f = c.frictionFactor;
        }
        // Colliders act on the point as the scalp left it, so pushes add up while only the largest
        // friction survives.
        for (std::size_t i = 0; i < c.colliders.size(); ++i)
            if (c.colliders[i].surface->pushOut(p, c.offset, c.band, c.reach, cursors[i], nullptr))
                f = std::max(f, c.colliders[i].friction);
        return f;
    }
};

}  // namespace

void finishGuide(const FinishGuide& g, FinishCollision& c) {
    const std::size_t n = g.count;
    Vec3f* p = g.predicted;
    std::vector<Vec3f>& corr = *g.corrections;
    auto skipped = [&](std::size_t j) { return g.invMass && g.invMass[j] == 0.0f; };
    auto stretchAt = [&](std::size_t j) { return g.stretch ? g.stretch[j] : g.stretchFactor; };
    // Each step builds on the already moved p[j - 1], so the order must run from root to tip. With
    // rest length 1 and predicted length 2, full stretch brings the point halfway back.
    for (std::size_t j = 1; j < n; ++j) {
        if (skipped(j)) continue;
        const Vec3f d = p[j] - p[j - 1];
        const float l = lengthOf(d);
        const Vec3f target = l > 1e-12f ? p[j - 1] + d * (g.restLengths[j] / l)
                                        : p[j - 1] + direction(g.orientations[j]) * g.restLengths[j];
        const Vec3f cj = (target - p[j]) * stretchAt(j);
        p[j] = p[j] + cj;
        corr[j] = cj;
    }
    const bool colliding = c.scalp || c.restScalp || !c.colliders.empty();
    if (colliding) {
        Pusher pusher{c, std::vector<CollisionCursor>(c.colliders.size()), CollisionCursor()};
        std::size_t first = n;
        for (std::size_t j = 1; j < n; ++j) {
            if (skipped(j)) continue;
            const Vec3f before = p[j];
            float f = pusher.push(p[j]);
            // An unmoved point has no contact normal; going on would treat its whole motion as
            // tangential and brake it.
            if (samePoint(p[j], before)) continue;
            const Vec3f moved = p[j] - before;
            const float ml = lengthOf(moved);
            const Vec3f nrm = ml > 0.0f ? moved / ml : Vec3f(0.0f, 0.0f, 0.0f);
            const Vec3f delta = p[j] - g.start[j];
            const Vec3f tangential = delta - nrm * dot(delta, nrm);
            if (f < 0.0f) f = c.frictionFactor;
            p[j] = p[j] - tangential * f;
            if (first == n) first = j;
        }
        if (first < n) {
            for (std::size_t j = first; j < n; ++j) {
                if (skipped(j)) continue;
                const Vec3f d = p[j] - p[j - 1];
                const float l = lengthOf(d);
                if (!(l > 1e-12f)) continue;
                const Vec3f cj = (d * (g.restLengths[j] / l) + p[j - 1] - p[j]) * stretchAt(j);
                p[j] = p[j] + cj;
                corr[j] = corr[j] + cj;
            }
            // Contact has the last word, so segments may end off their rest length. This push adds
            // no friction.
            for (std::size_t j = first; j < n; ++j)
                if (!skipped(j)) pusher.push(p[j]);
        }
    }
    for (std::size_t j = 1; j < n; ++j) {
        Vec3f v = (p[j] - g.start[j]) / c.dt;
        // At the tip this reads corr[n], which no pass writes, hence the extra zeroed entry.
        if (!skipped(j)) v = v - corr[j + 1] * (0.9f / c.dt);
        g.velocities[j] = v;
    }
    for (std::size_t j = 0; j < n; ++j) g.positions[j] = p[j];
}

}  // namespace quorvane
