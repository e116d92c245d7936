/*
 * Plans the barbs of one shaft without growing them: place, length, angle, curl, split group and
 * tip reach. Random values come from hashes of the shaft's id, the side, the barb's index and the
 * seed, so the result does not depend on thread or call order. countShaftPoints and planShaft
 * share the same draws and the same length test, which is what makes a count agree with the plan
 * built later. reachShaft runs last, on a finished plan.
 */
#include "feather_ops/propagate_barb_plans.h"

#include <quorvane/foundation/polyline.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>

namespace quorvane::propagate {

namespace {

constexpr float kTwoPi = 6.2831855f;
// About 137.5 degrees. Successive barbs of a shaft grown all around turn by this much, so they
// spiral instead of lining up in rows.
constexpr float kGoldenAngle = 2.3999631f;
// Mixed into the side key so that down barb j and vane barb j of the same side get different keys.
constexpr uint64_t kDownKind = 0xd0e7e5;
constexpr uint64_t kVaneKind = 0xfea7e5;

// Draws are numbered, not sequential: 1 is the length, 2 the angle and 3 a down barb's curl. Any
// one can be taken without the others, and renumbering them changes the look of existing feathers.
float drawOf(uint64_t stream, uint64_t m) { return unit(hash64(stream + m * kHashGoldenIncrement)); }

// The first draws of barb j of one side: its key, its random stream, its
// place along the shaft and its length.
struct BarbDraw {
    // The key leaves the seed out and the stream includes it. The key becomes the barb's strand
    // id, so a new seed changes the shapes but not the ids.
    uint64_t key = 0, stream = 0;
    float u = 0, length = 0, r1 = 0;
};

BarbDraw drawDown(const Settings& s, uint64_t downSide, uint64_t j, float lengthBase, float factor) {
    BarbDraw d;
    d.key = hash64(combine(downSide, j));
    d.stream = hash64(hash64(combine(d.key, s.seed)));
    // Barbs sit in the middle of equal steps: from 0.2 to 0.4 with a count of 4, barb 0 lands at
    // 0.225 and barb 3 at 0.375. Down lengths vary by at least a quarter either way, even with
    // lengthRandom 0.
    d.u = s.start + (s.downEnd - s.start) * (static_cast<float>(j) + 0.5f) / static_cast<float>(s.downCount);
    d.r1 = drawOf(d.stream, 1);
    d.length = s.lengthProfile.evaluate(d.u) * lengthBase * factor * s.downLength *
               (1.0f + (2.0f * d.r1 - 1.0f) * std::max(s.lengthRandom, 0.25f));
    return d;
}

BarbDraw drawVane(const Settings& s, uint64_t vaneSide, uint64_t j, float lengthBase, float factor) {
    BarbDraw d;
    d.key = hash64(combine(vaneSide, j));
    d.stream = hash64(hash64(combine(d.key, s.seed)));
    // The same spacing over the vane's own stretch: from 0.15 to 1 with 40 barbs, the first is at
    // about 0.161. Here lengthRandom is used as it is, so 0 gives exactly the profile's length.
    d.u = s.vaneStart + (s.end - s.vaneStart) * (static_cast<float>(j) + 0.5f) / static_cast<float>(s.count);
    d.r1 = drawOf(d.stream, 1);
    d.length = s.lengthProfile.evaluate(d.u) * lengthBase * factor * (1.0f + (2.0f * d.r1 - 1.0f) * s.lengthRandom);
    return d;
}

// Barbs no longer than a millionth of their shaft are left out.
bool barbGrows(const BarbDraw& d, float shaftLength) {
    // A NaN length fails the comparison and an infinite one the second test. Counting and planning
    // both ask here, so they leave out the same barbs.
    return d.length > shaftLength * 1e-6f && std::isfinite(d.length);
}

// With asymmetry 0.3 the left side gets 0.7 and the right 1.3. At 1 the left length is zero, and
// barbGrows then drops that side.
float sideFactor(const Settings& s, int32_t side) {
    return side < 0 ? 1.0f - s.asymmetry : (side > 0 ? 1.0f + s.asymmetry : 1.0f);
}

uint64_t sideKey(uint64_t shaftId, uint64_t kind, int32_t side) {
    // Sides -1, 0 and 1 become 1, 2 and 3, so no negative number is cast to unsigned.
    return hash64(combine(hash64(combine(shaftId, kind)), static_cast<uint64_t>(side + 2)));
}

}  // namespace

PointCount countShaftPoints(const Settings& s, const StrandSet& shafts, std::size_t i, double share) {
    PointCount count;
    const std::size_t n = shafts.strandPointCount(i);
    if (n < 2 || s.count + s.downCount == 0) return count;
    const float L = polylineLength(shafts.strandPoints(i), n);
    // Written as a negated comparison so that a NaN length is refused as well.
    if (!(L > 0.0f) || !std::isfinite(L)) return count;
    const uint64_t d = shafts.ids()[i];
    const float lengthBase = std::max(s.length->at(shafts, i), 0.0f);
    const auto add = [&](const BarbDraw& barb, uint64_t points) {
        if (!barbGrows(barb, L)) return;
        count.all += points;
        ++count.barbs;
        // The same test thins the finished plans in PropagateOp::evaluate; the two must stay alike
        // or the predicted count is wrong.
        if (!(share > unit(hash64(barb.key)))) return;
        count.kept += points;
        ++count.keptBarbs;
    };
    for (const int32_t o : s.sides) {
        const float factor = sideFactor(s, o);
        const uint64_t downSide = sideKey(d, kDownKind, o), vaneSide = sideKey(d, kVaneKind, o);
        for (uint64_t j = 0; j < s.downCount; ++j)
            add(drawDown(s, downSide, j, lengthBase, factor), s.downSegments + 1);
        for (uint64_t j = 0; j < s.count; ++j) add(drawVane(s, vaneSide, j, lengthBase, factor), s.segments + 1);
    }
    return count;
}

ShaftPlan planShaft(const Settings& s, const StrandSet& shafts, std::size_t i, std::size_t barbs) {
    ShaftPlan plan;
    // Sized before the early returns, so even an empty plan has an entry per side.
    plan.groupsPerSide.assign(s.sides.size(), 0);
    const std::size_t n = shafts.strandPointCount(i);
    if (n < 2 || s.count + s.downCount == 0) return plan;
    plan.barbs.reserve(barbs);
    const float L = polylineLength(shafts.strandPoints(i), n);
    if (!(L > 0.0f) || !std::isfinite(L)) return plan;
    const uint64_t d = shafts.ids()[i];
    const float lengthBase = std::max(s.length->at(shafts, i), 0.0f);
    const float angleBase = s.angle->at(shafts, i) * kDegreesToRadians;
    // One random turn per shaft, so feathers grown all around do not start their spirals in the
    // same direction.
    const float phase0 = s.around ? unit(hash64(combine(d, s.seed ^ 0xa70d))) * kTwoPi : 0.0f;
    for (std::size_t slot = 0; slot < s.sides.size(); ++slot) {
        const int32_t o = s.sides[slot];
        const float factor = sideFactor(s, o);
        const uint64_t downSide = sideKey(d, kDownKind, o), vaneSide = sideKey(d, kVaneKind, o);
        std::size_t downs = 0;
        for (uint64_t j = 0; j < s.downCount; ++j) {
            const BarbDraw draw = drawDown(s, downSide, j, lengthBase, factor);
            if (!barbGrows(draw, L)) continue;
            const float u = draw.u, r2 = drawOf(draw.stream, 2), r3 = drawOf(draw.stream, 3);
            BarbPlan b;
            b.key = draw.key;
            b.u = u;
            b.length = draw.length;
            // 0.2617994 is 15 degrees in radians: down barbs scatter at least that much even when
            // angleRandom is 0.
            b.angle = s.angleProfile.evaluate(u) * angleBase + (2.0f * r2 - 1.0f) * std::max(s.angleRandom, 0.2617994f);
            b.phase = s.around ? static_cast<float>(j) * kGoldenAngle + phase0 : 0.0f;
            b.side = o;
            b.barbIndex = static_cast<int32_t>(j);
            b.sideSlot = static_cast<int32_t>(slot);
            b.isDown = true;
            // r3 scales the curl between 0.6 and 1.4, so 140 degrees becomes 84 to 196.
            b.curl = (0.6f + 0.8f * r3) * s.downCurl;
            b.points = static_cast<uint32_t>(s.downSegments + 1);
            plan.barbs.push_back(b);
            ++downs;
        }
        const std::size_t firstVane = plan.barbs.size();
        for (uint64_t j = 0; j < s.count; ++j) {
            const BarbDraw draw = drawVane(s, vaneSide, j, lengthBase, factor);
            if (!barbGrows(draw, L)) continue;
            const float u = draw.u, r2 = drawOf(draw.stream, 2);
            BarbPlan b;
            b.key = draw.key;
            b.u = u;
            b.length = draw.length;
            b.angle = s.angleProfile.evaluate(u) * angleBase + (2.0f * r2 - 1.0f) * s.angleRandom;
            b.phase = s.around ? static_cast<float>(j) * kGoldenAngle + phase0 : 0.0f;
            b.side = o;
            // Vane barbs are numbered on from downCount, so the two kinds do not share an index on
            // one side. Barbs left out leave gaps.
            b.barbIndex = static_cast<int32_t>(s.downCount + j);
            b.sideSlot = static_cast<int32_t>(slot);
            b.curl = s.curlProfile.evaluate(u) * s.curl;
            b.points = static_cast<uint32_t>(s.segments + 1);
            plan.barbs.push_back(b);
        }
        const std::size_t w = plan.barbs.size() - firstVane;
        // The chance that a group ends between two neighbours. With splits 5 and 41 barbs it is 4
        // / 40 = 0.1, so the 40 gaps give 4 breaks and 5 groups on average.
        const float p =
            s.splits > 1.0f && w >= 2 ? std::min((s.splits - 1.0f) / static_cast<float>(w - 1), 1.0f) : 0.0f;
        int32_t group = 0;
        for (std::size_t b = firstVane; b < plan.barbs.size(); ++b) {
            if (b > firstVane && p > 0.0f && p > unit(hash64(combine(plan.barbs[b].key, s.seed ^ 0x5b17)))) ++group;
            plan.barbs[b].group = group;
        }
        plan.groupsPerSide[slot] = w == 0 ? 0 : group + 1;
        if (downs > 0) {
            // Down barbs take the number after the vane's last group: with vane groups 0 to 2 they
            // get 3, and the side counts 4. They were pushed just before firstVane, which is how
            // they are found here.
            for (std::size_t b = firstVane - downs; b < firstVane; ++b) plan.barbs[b].group = plan.groupsPerSide[slot];
            ++plan.groupsPerSide[slot];
        }
    }
    plan.barbCount = plan.barbs.size();
    for (const BarbPlan& b : plan.barbs) plan.pointCount += b.points;
    return plan;
}

// Walks each barb with the same addFrizz and segmentAngles steps as growShaft, but flat and beside
// a straight shaft. Any change to the walk there belongs here too, or the vane coordinates drift
// from the grown shape.
void reachShaft(const Settings& s, const StrandSet& shafts, std::size_t i, ShaftPlan& plan) {
    if (plan.barbs.empty()) return;
    const float L = polylineLength(shafts.strandPoints(i), shafts.strandPointCount(i));
    plan.maxAlong = L;
    for (BarbPlan& b : plan.barbs) {
        if (b.points >= 2) {
            const uint64_t m = b.points - 1;
            float along = 0.0f, across = 0.0f;
            Kink kink;
            for (uint64_t k = 1; k <= m; ++k) {
                addFrizz(b, s, k, kink);
                const float t = (static_cast<float>(k) - 0.5f) / static_cast<float>(m);
                float a, e;
                segmentAngles(b, s, t, kink, a, e);
                const float step = std::cos(e) * b.length / static_cast<float>(m);
                along += std::cos(a) * step;
                across += std::sin(a) * step;
            }
            b.tipAlong = along;
            b.tipAcross = std::fabs(across);
        }
        // Starts from the shaft's own length, so the extent is never shorter than the shaft. Barbs
        // thinned away later or already still count, which keeps the vane coordinates the same at
        // any point budget.
        plan.maxAlong = std::max(plan.maxAlong, L * b.u + b.tipAlong);
        plan.maxAcross = std::max(plan.maxAcross, b.tipAcross);
    }
}

}  // namespace quorvane::propagate
