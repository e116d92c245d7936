/*
 * Predicts where one guide's points go in a substep and sets up the constraints that pull them
 * back into shape. The root frame is interpolated first, since the carried points, the posed
 * targets and the rest gravity all depend on it. Wetness is updated next because it changes both
 * the forces on a point and the bend compliance of its segment. Results go into the caller's lane,
 * while carry and wetness change the guide's own state in place.
 */
#include "guide_integrate.h"

#include "solver_terms.h"

#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

Vec3f lerp(const Vec3f& a, const Vec3f& b, float t) { return a + (b - a) * t; }

float dot4(const Quat& a, const Quat& b) { return ((a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]) + a[3] * b[3]; }

// q and -q are the same rotation, so b is negated when the dot product is negative; otherwise the
// blend would go the long way round.
Quat nlerp(const Quat& a, Quat b, float s) {
    if (dot4(a, b) < 0.0f) b = {-b[0], -b[1], -b[2], -b[3]};
    return quatNormalize(
        {a[0] + (b[0] - a[0]) * s, a[1] + (b[1] - a[1]) * s, a[2] + (b[2] - a[2]) * s, a[3] + (b[3] - a[3]) * s});
}

Quat slerp(const Quat& a, Quat b, float t) {
    float d = dot4(a, b);
    if (d < 0.0f) {
        b = {-b[0], -b[1], -b[2], -b[3]};
        d = -d;
    }
    // Near d = 1 the sine below tends to 0 and the division loses its meaning; at 0.9995 the two
    // rotations are under 4 degrees apart, so a linear blend is close enough.
    if (d > 0.9995f) return nlerp(a, b, t);
    const float theta = std::acos(d);
    const float s = std::sin(theta);
    const float wa = std::sin((1.0f - t) * theta) / s;
    const float wb = std::sin(t * theta) / s;
    return quatNormalize({a[0] * wa + b[0] * wb, a[1] * wa + b[1] * wb, a[2] * wa + b[2] * wb, a[3] * wa + b[3] * wb});
}

// Only for a bend that was on: a soaked bend stays on, however soft.
float bendComplianceOf(float b, float scale) {
    // The floor keeps the power finite. A bend of 1 gives 0, fully stiff, and 0.5 gives 0.3 *
    // scale.
    const float clamped = std::min(std::max(b, 1e-4f), 1.0f);
    return 0.3f * std::pow(1.0f / clamped - 1.0f, 2.4f) * scale;
}

}  // namespace

RootFrame interpolateRootFrame(const RootFrame& a, const RootFrame& b, float t) {
    if (t <= 0.0f) return a;
    if (t >= 1.0f) return b;
    return RootFrame{lerp(a.position, b.position, t), slerp(a.rotation, b.rotation, t)};
}

bool integrateGuide(const IntegrateGuide& g, const IntegrateConstants& k, const PointParams& table, float t0, float t1,
                    double time, bool frameEnd, IntegratedLane& lane) {
    const std::size_t n = g.count;
    if (n == 0) return false;
    // Height of the band in which a point goes from dry to submerged. It is a divisor below, hence
    // the floor.
    const float h = std::max(0.05f * g.guideLength, 1e-4f);
    const RootFrame f0 = interpolateRootFrame(g.previousRoot, g.currentRoot, t0);
    const RootFrame f1 = interpolateRootFrame(g.previousRoot, g.currentRoot, t1);
    lane.rootFrame = f1;
    auto posed = [&](std::size_t j) {
        return f1.position + quatRotate(f1.rotation, lerp(g.previousLocal[j], g.currentLocal[j], t1));
    };
    if (n == 1) {
        g.positions[0] = posed(0);
        if (frameEnd && g.animatedTargets) g.animatedTargets[0] = g.positions[0];
        return false;
    }
    if (k.carry > 0.0f) {
        const Quat dq = quatNormalize(quatMultiply(f1.rotation, quatConjugate(f0.rotation)));
        // Moves each point by the share k.carry of the root's rigid motion from t0 to t1. The loop
        // skips point 0, whose old position is still needed for the root velocity and the wind
        // lookup.
        for (std::size_t j = 1; j < n; ++j) {
            g.positions[j] = g.positions[j] +
                             (f1.position + quatRotate(dq, g.positions[j] - f0.position) - g.positions[j]) * k.carry;
            g.velocities[j] = g.velocities[j] + (quatRotate(dq, g.velocities[j]) - g.velocities[j]) * k.carry;
            g.orientations[j] = nlerp(g.orientations[j], quatMultiply(dq, g.orientations[j]), k.carry);
        }
    }
    lane.targets.resize(n);
    lane.predicted.resize(n);
    lane.corrections.assign(n + 1, Vec3f(0.0f, 0.0f, 0.0f));
    for (std::size_t j = 0; j < n; ++j) lane.targets[j] = posed(j);
    const Vec3f rootVelocity = (lane.targets[0] - g.positions[0]) / k.dt;
    // Rest gravity is stored in the root frame, so while the root keeps its starting rotation the
    // two terms cancel and the groom does not sag.
    const Vec3f gEff = g.restGravity ? k.gravity - quatRotate(f1.rotation, *g.restGravity) : k.gravity;
    lane.predicted[0] = lane.targets[0];
    const Vec3f r = g.positions[0];
    Vec3f wind(0.0f, 0.0f, 0.0f);
    if (k.windOn) {
        // The lookup point slides against the wind with time, which makes the gust pattern travel
        // downwind. It is taken at the root, so the whole guide gets one wind. The product with
        // time stays in double until the cast.
        const Vec3f lookup =
            r * k.windFrequency - k.windDirection * static_cast<float>(time * k.windFrequency * k.windSpeed);
        wind = windVelocity(lookup, k.windDirection, k.windSpeed, k.windGust, k.windGustSeed, k.windDirectionSeed);
    }
    Vec3f current(0.0f, 0.0f, 0.0f);
    if (g.wetness) {
        lane.submerged.assign(n, 0.0f);
        for (std::size_t j = 0; j < n; ++j) {
            if (k.water) {
                const Vec3f p = g.positions[j];
                float depth = k.waterLevel - p.y;
                if (k.waterSurface) {
                    const SurfacePoint s = k.waterSurface->closestPoint(p);
                    // With no closest point found, -h lies below the band and the point counts as
                    // dry.
                    depth = s.root.face >= 0 ? dot(s.position - p, s.normal) : -h;
                }
                const float s = std::min(std::max((depth + 0.5f * h) / h, 0.0f), 1.0f);
                // Smoothstep over the band: depth -h/2 gives 0, the surface itself 0.5 and h/2
                // gives 1.
                lane.submerged[j] = s * s * (3.0f - 2.0f * s);
            }
            float w = g.wetness[j];
            // The gain is capped at 1 and scaled by what is still dry, so wetness cannot pass 1.
            // Drying then fades out with submersion.
            w += std::min(k.wetRate * lane.submerged[j] + k.rainRate, 1.0f) * (1.0f - w);
            w -= w * k.dryRate * (1.0f - lane.submerged[j]);
            g.wetness[j] = w;
        }
        if (k.water && k.currentSpeed != 0.0f) {
            const Vec3f lookup =
                r * k.windFrequency - k.currentDirection * static_cast<float>(time * k.windFrequency * k.currentSpeed);
            current = windVelocity(lookup, k.currentDirection, k.currentSpeed, 0.3f, k.currentGustSeed,
                                   k.currentDirectionSeed);
        }
    } else {
        lane.submerged.clear();
    }
    for (std::size_t j = 1; j < n; ++j) {
        const std::size_t i = g.first + j;
        // Zero inverse mass pins the point to its animated pose.
        if (table.invMass && table.invMass[i] == 0.0f) {
            lane.predicted[j] = lane.targets[j];
            continue;
        }
        const float fd = table.dragFactor ? table.dragFactor[i] : k.dragFactor;
        const float fp = table.dampFactor ? table.dampFactor[i] : k.dampFactor;
        const Vec3f v = g.velocities[j];
        Vec3f moved;
        if (g.wetness) {
            const float u = lane.submerged[j];
            const Vec3f v1 = v + gEff * k.dt + k.gravity * ((1.0f - u) * k.dt * k.wetWeight * g.wetness[j]) +
                             k.buoyancy * (u * k.dt);
            const Vec3f air = wind + (v1 - wind) * fd;
            const Vec3f water = current + (v1 - current) * k.waterDragFactor;
            moved = air + (water - air) * u;
        } else {
            moved = wind + (v + gEff * k.dt - wind) * fd;
        }
        // Damping acts on the velocity relative to the root, so a factor of 0 makes the point
        // travel with the head instead of stopping in space.
        lane.predicted[j] = g.positions[j] + (rootVelocity + (moved - rootVelocity) * fp) * k.dt;
    }
    lane.segments.assign(n, SegmentConstraint());
    const bool bending = table.bendCompliance || k.bendCompliance >= 0.0f || k.twistCompliance >= 0.0f;
    for (std::size_t j = 1; j < n; ++j) {
        const std::size_t i = g.first + j;
        SegmentConstraint& s = lane.segments[j];
        const float L = g.restLengths[j];
        const float Lf = std::max(L, 1e-4f);
        const float lw = g.lengthWeights[j];
        s.restLength = L;
        s.invMass = table.invMass ? table.invMass[i] : 1.0f;
        // With lw = 1 / (4 L^2) this comes to the inverse mass over L^2. The raw mass is used so
        // that a segment ending at a pinned point can still turn.
        s.rotInvMass = 4.0f * (table.rawInvMass ? table.rawInvMass[i] : 1.0f) * lw;
        s.stretchCompliance = (table.stretchCompliance ? table.stretchCompliance[i] : k.stretchCompliance) / (Lf * Lf);
        if (!bending) continue;
        float b = table.bendCompliance ? table.bendCompliance[i] : k.bendCompliance;
        if (g.wetness && b >= 0.0f && g.wetness[j] > 0.0f) {
            // Full wetness with a wet weight of 1 halves the bend value.
            const float value =
                (table.bendValue ? table.bendValue[i] : k.bend) * (1.0f - g.wetness[j] * 0.5f * k.wetWeight);
            b = bendComplianceOf(value, k.complianceScale);
        }
        const float t = table.twistCompliance ? table.twistCompliance[i] : k.twistCompliance;
        s.bendCompliance = b >= 0.0f ? b * lw : -1.0f;
        s.twistCompliance = t >= 0.0f ? t * lw : -1.0f;
    }
    return true;
}

}  // namespace quorvane
