/*
 * Works out what one brush stamp does to one guide and returns it as a GuideDab, leaving the guide
 * itself untouched. dabGuide gathers the inputs, modeDab picks the function for the brush mode,
 * and the resulting points are checked to be finite before they are handed back. An empty dab
 * means no change. Some modes weigh each point on its own, while others scale a single amount by
 * W, the largest weight found at any point. Modes that move points separately usually restore the
 * old segment lengths afterwards, walking outwards from the root.
 */
#include <quorvane/tools/guide_brush.h>

#include <quorvane/foundation/frame.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/expr/noise.h>
#include <quorvane/paint/paint_map.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/guides/tube_edit.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {

namespace {

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
float clamp11(float x) { return std::clamp(x, -1.0f, 1.0f); }

// Compares floats exactly, so the smallest difference counts as a change of the tube.
bool sameTube(const TubeProfile& a, const TubeProfile& b) {
    return a.shape == b.shape && a.width == b.width && a.aspect == b.aspect && a.twist == b.twist &&
           a.customShape == b.customShape && a.roll == b.roll;
}

// Everything one dab reads, with the shared symbols of the modes.
struct DabInputs {
    const HierarchyGuide& guide;
    const std::vector<Vec3f>& P;
    std::size_t n;
    const ScalpMesh* scalp;
    const BrushSettings& settings;
    const BrushWeighting& weighting;
    float t;
    Vec3f centre;
    Vec3f drag;
    float s;
    std::vector<float> f;

    // The brush weight at a point times the weight of the whole guide: 0.8 under the brush on a
    // guide weighted 0.5 gives 0.4.
    float w(const Vec3f& p) const { return weighting.at(p) * t; }
    // The profile factor, or 1 without a profile.
    float factor(std::size_t i) const { return f.empty() ? 1.0f : f[i]; }
    // Used where a point moves part of the way to a target. A factor above 1 could overshoot the
    // target and a negative one would push away from it.
    float clampedFactor(std::size_t i) const { return f.empty() ? 1.0f : clamp01(f[i]); }
};

// The lazily made moved copy of the modes that keep segment lengths.
struct MovedCopy {
    const std::vector<Vec3f>& P;
    std::vector<Vec3f> Q;

    void move(std::size_t i, const Vec3f& to) {
        if (Q.empty()) {
            if (to == P[i]) return;  // not a move: no copy yet
            Q = P;
        }
        Q[i] = to;
    }
    GuideDab keepingLengths() const {
        GuideDab dab;
        if (!Q.empty()) dab.points = keepSegmentLengths(Q, segmentLengths(P));
        return dab;
    }
};

GuideDab smoothDab(const DabInputs& in, float amount) {
    MovedCopy q{in.P, {}};
    const auto& P = in.P;
    const std::size_t n = in.n;
    // Targets are read from the unmoved P, never from Q, so the order of the points does not
    // affect the result. At full weight a point 0.2 away from the midpoint of its neighbours ends
    // 0.1 away.
    for (std::size_t i = 1; i < n; ++i) {
        const float u = in.w(P[i]) * 0.5f * amount * in.clampedFactor(i);
        // Written as a negated test so that a weight that is not a number is skipped too.
        if (!(u > 0.0f)) continue;
        Vec3f target;
        if (i < n - 1)
            target = (P[i - 1] + P[i + 1]) / 2.0f;
        else
            target = n < 3 ? P[n - 1] : P[n - 2] * 2.0f - P[n - 3];
        q.move(i, P[i] + (target - P[i]) * u);
    }
    return q.keepingLengths();
}

GuideDab combDab(const DabInputs& in) {
    if (in.drag.length() == 0.0f) return {};
    MovedCopy q{in.P, {}};
    for (std::size_t i = 1; i < in.n; ++i) {
        const float u = in.w(in.P[i]) * in.factor(i);
        // Only weight times factor decides whether a point moves. The strength comes in
        // afterwards, so a negative strength combs against the drag instead of being ignored.
        if (u > 0.0f) q.move(i, in.P[i] + in.drag * (u * in.s));
    }
    if (q.Q.empty()) return {};
    // Without stretch the old segment lengths are restored and the guide only bends. With stretch
    // it keeps its new length, and the points are spread evenly along it.
    if (!in.settings.stretch) return q.keepingLengths();
    GuideDab dab;
    dab.points = resampleUniform(q.Q.data(), q.Q.size(), in.n, 1.0f);
    return dab;
}

GuideDab liftDab(const DabInputs& in, float W) {
    const float l = W * clamp11(in.s) * 0.5f;
    if (l == 0.0f) return {};
    const Vec3f up = rootUp(in.guide, in.scalp);
    GuideDab dab;
    dab.points.resize(in.n);
    dab.points[0] = in.P[0];
    for (std::size_t i = 1; i < in.n; ++i) {
        const Vec3f seg = in.P[i] - in.P[i - 1];
        const float len = seg.length();
        const Vec3f d = seg.normalized();
        // Up to half of the direction is turned at full weight and strength. The sign of h chooses
        // between raising and lowering.
        const float h = l * in.clampedFactor(i);
        Vec3f turned;
        if (h > 0.0f)
            turned = (up * h + d * (1.0f - h)).normalized();
        else
            turned = (d + up * (h * dot(up, d))).normalized();
        // Each segment starts at the new end of the previous one and keeps its own length, so no
        // length pass is needed afterwards.
        dab.points[i] = dab.points[i - 1] + turned * len;
    }
    return dab;
}

// Every point turned about the axis through the root by g (times the profile).
GuideDab turnAboutRoot(const DabInputs& in, const Vec3f& axis, float g) {
    GuideDab dab;
    dab.points.resize(in.n);
    for (std::size_t i = 0; i < in.n; ++i) {
        const float a = in.f.empty() ? g : g * in.f[i];
        dab.points[i] = in.P[0] + rotateAxisAngle(in.P[i] - in.P[0], axis, a);
    }
    // Without a profile the whole guide turns rigidly and keeps its lengths. With one,
    // neighbouring points turn by different angles, which changes the distances between them.
    if (!in.f.empty()) dab.points = keepSegmentLengths(dab.points, segmentLengths(in.P));
    return dab;
}

GuideDab twistDab(const DabInputs& in, float W) {
    // One stamp turns the guide by at most 0.1 radians per unit of weight, and a negative strength
    // turns it the other way.
    const float g = W * clamp11(in.s) * 0.1f;
    if (g == 0.0f) return {};
    return turnAboutRoot(in, rootUp(in.guide, in.scalp), g);
}

GuideDab curlDab(const DabInputs& in) {
    // Bending happens at the points between root and tip, so a guide of two points has no joint to
    // bend.
    if (in.n < 3) return {};
    const Vec3f d0 = (in.P[1] - in.P[0]).normalized();
    const Vec3f up = rootUp(in.guide, in.scalp);
    Vec3f axis = cross(d0, up);
    // A guide that leaves the scalp straight along the normal gives no usable cross product, so
    // its own frame vector takes over. If that is parallel as well, the guide is left alone.
    if (axis.length() < 0.001f) axis = cross(d0, in.guide.frameUp);
    if (axis.length() < 0.000001f) return {};
    axis = axis.normalized();
    // The bend is divided over the guide: with 6 points and strength 1 each joint turns by 0.25 /
    // 5 = 0.05 radians, and the four joints add up to 0.2 at the tip.
    const float Y = clamp11(in.s) * 0.25f / static_cast<float>(in.n - 1);
    std::vector<Vec3f> Q = in.P;
    bool turned = false;
    for (std::size_t i = 1; i + 1 < in.n; ++i) {
        const float a = Y * in.w(in.P[i]) * in.factor(i);
        // A value that is not a number must stop here, because each joint passes its turn on to
        // every later point.
        if (a == 0.0f || std::isnan(a)) continue;
        turned = true;
        // Everything beyond the joint turns about its already moved position, so the bends add up
        // and segment lengths stay as they were. The work grows with the square of the point
        // count.
        for (std::size_t j = i + 1; j < in.n; ++j) Q[j] = Q[i] + rotateAxisAngle(Q[j] - Q[i], axis, a);
    }
    GuideDab dab;
    if (turned) dab.points = std::move(Q);
    return dab;
}

GuideDab straightenDab(const DabInputs& in) {
    const Vec3f d0 = (in.P[1] - in.P[0]).normalized();
    const float s01 = clamp01(in.s);
    MovedCopy q{in.P, {}};
    float arc = 0.0f;
    for (std::size_t i = 1; i < in.n; ++i) {
        arc += (in.P[i] - in.P[i - 1]).length();
        const float u = 0.5f * s01 * in.w(in.P[i]) * in.clampedFactor(i);
        // The target lies on the line of the first segment at the same distance along the guide,
        // so a point at arc length 2 heads for the spot 2 units out from the root. One stamp
        // covers at most half the way at weight 1.
        if (u > 0.0f) q.move(i, in.P[i] + (in.P[0] + d0 * arc - in.P[i]) * u);
    }
    return q.keepingLengths();
}

GuideDab attractDab(const DabInputs& in) {
    const float m = clamp11(in.s) * 0.1f;
    MovedCopy q{in.P, {}};
    for (std::size_t i = 1; i < in.n; ++i) {
        // The pull grows evenly from nothing at the root to full at the tip. With 5 points and
        // full weight and strength, the middle point goes 0.05 of the way to the centre and the
        // tip 0.1. A negative product pushes away.
        const float g = m * in.w(in.P[i]) * static_cast<float>(i) / static_cast<float>(in.n - 1) * in.factor(i);
        if (g != 0.0f && !std::isnan(g)) q.move(i, in.P[i] + (in.centre - in.P[i]) * g);
    }
    return q.keepingLengths();
}

GuideDab slideDab(const DabInputs& in) {
    // Only the weight at the root counts, so a brush that touches just the tip does not slide the
    // guide.
    const float g = in.w(in.P[0]) * clamp01(in.s);
    if (!(g > 0.0f) || in.drag.length() == 0.0f || in.scalp == nullptr || in.scalp->triangles.empty()) return {};
    const SurfacePoint at = in.scalp->closestPoint(in.P[0] + in.drag * g, std::numeric_limits<float>::infinity());
    if (at.root.face < 0) return {};
    const Vec3f a = rootUp(in.guide, in.scalp).normalized();
    const Vec3f b = at.normal.normalized();
    GuideDab dab;
    dab.points.resize(in.n);
    // The guide moves as a rigid piece: its root lands on the surface point found, and its offsets
    // turn from the old normal to the new one.
    for (std::size_t j = 0; j < in.n; ++j) dab.points[j] = at.position + rotateVectorBetween(in.P[j] - in.P[0], a, b);
    return dab;
}

GuideDab directionDab(const DabInputs& in, float W) {
    if (in.drag.length() == 0.0f) return {};
    const Vec3f up = rootUp(in.guide, in.scalp).normalized();
    const Vec3f c = in.P[in.n - 1] - in.P[0];
    const Vec3f cPerp = c - up * dot(up, c);
    Vec3f dPerp = in.drag - up * dot(up, in.drag);
    // A drag along the normal, or a guide whose tip stands right above its root, has no heading in
    // the surface plane, so there is no angle to measure.
    if (dPerp.length() < 1e-9f || cPerp.length() < 0.000001f) return {};
    if (in.s < 0.0f) dPerp = -dPerp;
    const Vec3f a = dPerp.normalized();
    const Vec3f b = cPerp.normalized();
    const float angle = std::atan2(dot(up, cross(b, a)), dot(b, a));
    // At most half of the remaining angle is turned, so a stamp cannot overshoot. A guide 90
    // degrees off the drag, with weight 1 and strength 0.5, turns by 22.5 degrees.
    const float g = angle * std::min(W * std::fabs(in.s), 1.0f) * 0.5f;
    if (g == 0.0f) return {};
    return turnAboutRoot(in, up, g);
}

GuideDab noiseDab(const DabInputs& in) {
    if (in.s < 0.0f) return smoothDab(in, std::min(-in.s, 1.0f));
    const float L = polylineLength(in.P.data(), in.n);
    if (!(L > 0.0f) || in.s == 0.0f) return {};
    // The seed depends only on the guide's id, so repeated stamps push a guide along the same
    // pattern while other guides get their own.
    const uint64_t seed = hashCombine(hash64(151084722u), in.guide.id);
    const float amp = std::min(in.s, 1.0f) * 0.02f * L;
    MovedCopy q{in.P, {}};
    float arc = 0.0f;
    for (std::size_t i = 1; i < in.n; ++i) {
        // The arc has to grow before the weight test below, or points after a skipped one would
        // sample the noise at the wrong place.
        arc += (in.P[i] - in.P[i - 1]).length();
        const float u = in.w(in.P[i]) * in.factor(i);
        if (!(u > 0.0f)) continue;
        const float k = arc / L;
        const Vec3f v = vfbm(Vec3f(3.0f * k, 0.5f, 0.25f), seed, 2, nullptr);
        const Vec3f T = (in.P[std::min(i + 1, in.n - 1)] - in.P[i - 1]).normalized();
        // The part along the guide is removed, so the noise pushes points sideways rather than
        // bunching them together.
        const Vec3f across = v - T * dot(T, v);
        // The push fades in over the first quarter of the length: at a tenth of the way it is 0.4
        // of the full amount. At strength 0.5 a guide of length 10 has an amplitude of 0.1.
        q.move(i, in.P[i] + across * (u * amp * std::min(4.0f * k, 1.0f)));
    }
    return q.keepingLengths();
}

GuideDab lengthDab(const DabInputs& in, float W) {
    if (!(W > 0.0f) || in.s == 0.0f) return {};
    float m = 1.0f + W * in.s * 0.05f;
    // One stamp leaves at least a twentieth of the length. The negated test also catches a factor
    // that is not a number.
    if (!(m > 0.05f)) m = 0.05f;
    GuideDab dab;
    if (m < 1.0f) {
        dab.points = resampleUniform(in.P.data(), in.n, in.n, m);
        return dab;
    }
    const float L = polylineLength(in.P.data(), in.n);
    std::vector<Vec3f> extended = in.P;
    // Growth continues the last segment in a straight line, and the same number of points is then
    // spread over the whole. At m = 1.05 a guide of length 10 gains 0.5 at the tip.
    extended.push_back(in.P[in.n - 1] + (in.P[in.n - 1] - in.P[in.n - 2]).normalized() * (L * (m - 1.0f)));
    dab.points = resampleUniform(extended.data(), extended.size(), in.n, 1.0f);
    return dab;
}

GuideDab cutDab(const DabInputs& in) {
    const float c = std::max(clamp01(in.s), 0.001f);
    // The weight a point needs before it is cut rises as strength falls: 0.5 at strength 1, but 1
    // at strength 0.5. The floor on c above avoids a division by zero.
    const float o = 0.5f / c;
    float arc = 0.0f;
    std::size_t at = 0;
    for (std::size_t i = 1; i < in.n; ++i) {
        if (in.w(in.P[i]) >= o) {
            at = i;
            break;
        }
        arc += (in.P[i] - in.P[i - 1]).length();
    }
    // The search starts at index 1, so 0 can stand for no point having been reached.
    if (at == 0) return {};
    // The cut falls halfway along the segment where the weight first reaches the limit. For five
    // points one unit apart and a hit at index 3 that is 2.5 of 4, a share of 0.625. Only the root
    // can precede the hit with enough weight, and then the arc is 0 and the share becomes the
    // minimum of 0.02.
    const float cutArc = in.w(in.P[at - 1]) < o ? arc + (in.P[at] - in.P[at - 1]).length() * 0.5f : arc;
    const float L = polylineLength(in.P.data(), in.n);
    const float share = std::max(cutArc / L, 0.02f);
    GuideDab dab;
    // A guide of zero length makes the share not a number, which fails this test and leaves the
    // guide unchanged.
    if (share < 0.999f) dab.points = resampleUniform(in.P.data(), in.n, in.n, share);
    return dab;
}

GuideDab shapeTubeDab(const DabInputs& in) {
    if (in.s == 0.0f) return {};
    std::vector<float> weights(in.n);
    bool any = false;
    for (std::size_t j = 0; j < in.n; ++j) {
        weights[j] = in.w(in.P[j]) * (in.f.empty() ? 1.0f : std::max(in.f[j], 0.0f));
        any = any || weights[j] > 0.0f;
    }
    if (!any) return {};
    const TubeProfile& old = in.guide.tube;
    const TubePaintChannel channel = in.settings.tube_channel;
    GuideDab dab;
    if (in.settings.smooth_sections) {
        const int mask = channel == TubePaintChannel::Flatness ? kTubeAspect
                         : channel == TubePaintChannel::Twist  ? kTubeTwist
                                                               : kTubeWidth;
        // Smoothing uses only the size of the strength, so both signs smooth, and it touches the
        // one chosen channel.
        dab.tube = smoothTubeProfile(old, mask, static_cast<int>(in.n), 1, std::min(std::fabs(in.s), 1.0f), &weights);
        dab.tubeChanged = !sameTube(dab.tube, old);
        return dab;
    }
    const float N = clamp11(in.s);
    std::vector<float> sections(in.n);
    for (std::size_t j = 0; j < in.n; ++j) {
        // Sections are placed by point index and not by arc length. The result holds one value per
        // point, with unweighted points keeping the value read from the old profile.
        const float t = static_cast<float>(j) / static_cast<float>(in.n - 1);
        float v = channel == TubePaintChannel::Flatness ? old.aspectAt(t)
                  : channel == TubePaintChannel::Twist  ? old.twistAt(t)
                                                        : old.widthAt(t);
        const float wj = weights[j];
        if (wj > 0.0f) {
            if (channel == TubePaintChannel::Flatness) {
                // Positive strength flattens towards 0.01 and negative strength rounds back
                // towards 1, by a tenth of the difference at full weight.
                const float target = N > 0.0f ? 0.01f : 1.0f;
                v = v + (target - v) * std::min(0.1f * wj * std::fabs(N), 1.0f);
            } else if (channel == TubePaintChannel::Twist) {
                v = v + 0.1f * wj * N;
            } else {
                // Width changes by a factor, so thick and thin sections keep their proportions:
                // 0.4 becomes 0.42 at full weight and strength.
                v = v * std::max(1.0f + 0.05f * wj * N, 0.05f);
            }
        }
        sections[j] = v;
    }
    dab.tube = old;
    std::vector<float>& list = channel == TubePaintChannel::Flatness ? dab.tube.aspect
                               : channel == TubePaintChannel::Twist  ? dab.tube.twist
                                                                     : dab.tube.width;
    // The comparison has to come before the move below, which empties sections. A list of another
    // length counts as changed even if it describes the same shape.
    dab.tubeChanged = list != sections;
    list = std::move(sections);
    return dab;
}

GuideDab attributeDab(const DabInputs& in, float W) {
    const float g = clamp01(in.s);
    GuideDab dab;
    if (!in.settings.pointwise) {
        const float l = g * W;
        if (!(l > 0.0f)) return dab;
        const auto it = in.guide.attributes.find(in.settings.attribute);
        const float e = it != in.guide.attributes.end() ? it->second : 0.0f;
        dab.weight = l;
        // An attribute the guide does not have yet counts as 0. Replacing 0.5 by 1 with l = 0.5
        // gives 0.5 + 0.5 * (1 - 0.5) = 0.75.
        dab.value = e + l * (combinePaintValue(e, in.settings.value, in.settings.paint_mode) - e);
        return dab;
    }
    std::vector<float> t(in.n);
    bool any = false;
    for (std::size_t j = 0; j < in.n; ++j) {
        t[j] = g * in.w(in.P[j]);
        any = any || t[j] > 0.0f;
    }
    // Pointwise painting returns only the weights, so combining them with the stored values is
    // left to the caller.
    if (any) dab.pointWeights = std::move(t);
    return dab;
}

}  // namespace

// Weights are read at the points only, so the stretch between two points does not count. The
// result is never below 0, and a weight that is not a number is passed over because std::max keeps
// best.
float maxPointWeight(const std::vector<Vec3f>& points, const BrushWeighting& weighting, float targetWeight) {
    float best = 0.0f;
    for (const Vec3f& p : points) best = std::max(best, weighting.at(p) * targetWeight);
    return best;
}

// Evaluates the ramp at each point's share of the arc length: points at 0, 1 and 4 along the guide
// read it at 0, 0.25 and 1. A guide of zero length uses the index share instead. An empty result
// means no profile, which callers treat as a factor of 1.
std::vector<float> strengthProfileFactors(const std::vector<Vec3f>& points, const BrushSettings& settings) {
    const Ramp* ramp = settings.strength_profile.get();
    if (ramp == nullptr || ramp->keys.empty() || points.size() < 2) return {};
    const std::size_t n = points.size();
    std::vector<float> c(n, 0.0f);
    for (std::size_t i = 1; i < n; ++i) c[i] = c[i - 1] + (points[i] - points[i - 1]).length();
    const float L = c[n - 1];
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = ramp->evaluate(L == 0.0f ? static_cast<float>(i) / static_cast<float>(n - 1) : c[i] / L);
    return out;
}

// Falls back to the direction of the first segment when there is no scalp or the root does not lie
// on it. With fewer than two points the result is the zero vector.
Vec3f rootUp(const HierarchyGuide& guide, const ScalpMesh* scalp) {
    if (scalp != nullptr && scalp->contains(guide.root)) return scalp->normalAt(guide.root);
    if (guide.points.size() < 2) return Vec3f();
    return (guide.points[1] - guide.points[0]).normalized();
}

// Entry i is the length of the segment that ends at point i, so entry 0 is always 0 and indices
// match those of the points.
std::vector<float> segmentLengths(const std::vector<Vec3f>& points) {
    std::vector<float> out(points.size(), 0.0f);
    for (std::size_t i = 1; i < points.size(); ++i) out[i] = (points[i] - points[i - 1]).length();
    return out;
}

std::vector<Vec3f> keepSegmentLengths(const std::vector<Vec3f>& Q, const std::vector<float>& lengths) {
    std::vector<Vec3f> R(Q.size());
    if (Q.empty()) return R;
    R[0] = Q[0];
    for (std::size_t i = 1; i < Q.size(); ++i) {
        // Aims from the point already placed, not from its old position, so errors do not pile up.
        // With lengths of 1, points (0,0), (0,1) and (2,1) become (0,0), (0,1) and (1,1).
        Vec3f dir = (Q[i] - R[i - 1]).normalized();
        // If the target coincides with the placed point there is no direction, so the one between
        // the two original points is used. If that is zero too, the points coincide.
        if (dir == Vec3f()) dir = (Q[i] - Q[i - 1]).normalized();
        R[i] = R[i - 1] + dir * (i < lengths.size() ? lengths[i] : 0.0f);
    }
    return R;
}

namespace {

GuideDab modeDab(const DabInputs& in) {
    const BrushWeighting& weighting = in.weighting;
    const float targetWeight = in.t;
    switch (in.settings.mode) {
        case BrushMode::Comb:
            return combDab(in);
        case BrushMode::Smooth:
            return smoothDab(in, clamp01(in.s));
        case BrushMode::Lift:
            return liftDab(in, maxPointWeight(in.P, weighting, targetWeight));
        case BrushMode::Length:
            return lengthDab(in, maxPointWeight(in.P, weighting, targetWeight));
        case BrushMode::ShapeTube:
            return shapeTubeDab(in);
        case BrushMode::Attribute:
            return attributeDab(in, maxPointWeight(in.P, weighting, targetWeight));
        case BrushMode::Twist:
            return twistDab(in, maxPointWeight(in.P, weighting, targetWeight));
        case BrushMode::Curl:
            return curlDab(in);
        case BrushMode::Straighten:
            return straightenDab(in);
        case BrushMode::Attract:
            return attractDab(in);
        case BrushMode::Erase: {
            GuideDab dab;
            // Erasing is all or nothing: weight 0.8 at strength 0.6 gives 0.48 and the guide
            // stays.
            dab.erase = maxPointWeight(in.P, weighting, targetWeight) * clamp01(in.s) >= 0.5f;
            return dab;
        }
        case BrushMode::Cut:
            return cutDab(in);
        case BrushMode::Slide:
            return slideDab(in);
        case BrushMode::Direction:
            return directionDab(in, maxPointWeight(in.P, weighting, targetWeight));
        case BrushMode::Noise:
            return noiseDab(in);
    }
    // A mode value that matches no case leaves the guide unchanged.
    return {};
}

// An empty list passes, so dabs that only erase, paint or reshape the tube are not thrown away by
// the check.
bool allFinite(const std::vector<Vec3f>& points) {
    for (const Vec3f& p : points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    return true;
}

}  // namespace

GuideDab dabGuide(const HierarchyGuide& guide, const ScalpMesh* scalp, const BrushSettings& settings,
                  const BrushWeighting& weighting, float targetWeight, const Vec3f& centre, const Vec3f& drag) {
    if (guide.points.size() < 2) return {};
    // The values must follow the member order of DabInputs. centre and drag have the same type, so
    // swapping them would still compile.
    const DabInputs in{guide,
                       guide.points,
                       guide.points.size(),
                       scalp,
                       settings,
                       weighting,
                       targetWeight,
                       centre,
                       drag,
                       settings.strength,
                       strengthProfileFactors(guide.points, settings)};
    GuideDab dab = modeDab(in);
    // A strength far past the guide's scale (a comb of 1e30, a length
    // stamp that overflows the guide's length) leaves the guide as it is
    // rather than storing points that are not numbers.
    if (!allFinite(dab.points)) return {};
    return dab;
}

}  // namespace quorvane
