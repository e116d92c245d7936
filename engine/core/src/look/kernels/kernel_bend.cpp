// Bend, Direction and Transform turn whole strands about their roots in the
// frames the host computed from the scalp.

#include "kernel_helpers.h"
#include "kernel_model.h"
#include "kernel_shapers.h"
#include "kernels.h"

#include <algorithm>

namespace quorvane::gpu::kernel {
namespace {

// Turns each segment about one shared axis by its share of the angle and adds the segments up
// again from the root, so segment lengths are kept. Every early exit copies the strand, as the
// output would otherwise lack its points.
void bendThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    if (n < 2) {
        copyStrand(a, begin, n);
        return;
    }
    float degrees = fieldAt(a, 0, L.gValue[0], s, 0);
    // The strand's own number shortens its bend: 60 degrees with gValue[3] at 0.5 and x at 0.4
    // becomes 48.
    if (L.gValue[3] > 0.0f) degrees *= 1.0f - L.gValue[3] * strandData(a, s).x;
    const Vec3f chord = (loadPoint(a, begin + n - 1) - loadPoint(a, begin)).normalized();
    // The chord is meant to have unit length, so 0.5 tells a real direction from a missing one. A
    // strand whose tip meets its root has no chord to turn.
    if (degrees == 0.0f || len3(chord) < 0.5f) {
        copyStrand(a, begin, n);
        return;
    }
    const Vec3f way = stageDirection(a, s, Vec3f(L.gValue2[0], L.gValue2[1], L.gValue2[2]));
    const RootAxes axes = rootAxesOf(a, s, begin, n, way, true);
    const uint32_t along = L.gFlag[0];
    Vec3f target;
    bool on = true;
    if (along == 2) {
        // On the scalp only the part of the direction in the tangent plane counts. If almost
        // nothing is left, the direction runs along the normal and gives no target.
        target = axes.onScalp ? way - axes.n * dot(way, axes.n) : way;
        if (len3(target) <= 1e-6f * len3(way)) on = false;
        target = target.normalized();
    } else {
        target = along == 1 ? axes.t : axes.n;
    }
    if (len3(target) < 0.5f) on = false;
    Vec3f axis = cross(chord, target);
    // Both vectors are unit length, so the cross product's length is the sine of the angle between
    // them, and near zero it gives no usable axis.
    if (on && len3(axis) < 1e-5f) {
        // Along the target already: only a bend back from the normal is left.
        on = along == 0 && degrees <= 0.0f && dot(chord, target) >= 0.0f;
        axis = axes.b;
    }
    if (on) {
        axis = axis.normalized();
        const float current = arccosOf(dot(chord, target)) / kRadiansPerDegree;
        // A positive angle turns towards the target and stops there. A negative one turns away,
        // for the normal down to the tangent plane and otherwise until the chord points opposite
        // the target. A chord 30 degrees off the normal may turn from -60 to 30; one at 120
        // degrees is already under the plane, so its lower limit is 0.
        const float lo = along == 0 ? std::min(0.0f, current - 90.0f) : current - 180.0f;
        degrees = clampf(degrees, lo, current);
    }
    if (!on || degrees == 0.0f) {
        copyStrand(a, begin, n);
        return;
    }
    const float start = L.gValue[1];
    const float end = L.gValue[2];
    Vec3f bent = loadPoint(a, begin);
    storePoint(a, begin, bent);
    for (uint32_t i = 1; i < n; ++i) {
        // Both points must come from the input. Reading back the bent points stored so far would
        // apply earlier turns twice.
        Vec3f segment = loadPoint(a, begin + i) - loadPoint(a, begin + i - 1);
        const float t = static_cast<float>(i) / static_cast<float>(n - 1);
        // Position is counted in points, not in length. With start 0 and end 1, a five-point
        // strand bent by 60 degrees turns its segments by 15, 30, 45 and 60. When end is not above
        // start the ramp becomes a step, which also avoids dividing by zero.
        const float share = end > start ? clampf((t - start) / (end - start), 0.0f, 1.0f) : (t >= start ? 1.0f : 0.0f);
        const float turn = degrees * kRadiansPerDegree * share;
        if (turn != 0.0f) segment = twistAbout(axis, segment, turn);
        bent = bent + segment;
        storePoint(a, begin + i, bent);
    }
}

// Slot 3 takes the value from the strand's record, slots 0 and 1 from that field, and any other
// slot gives the plain number. The component matters for slot 3 alone.
float directionParam(const KernelArgs& a, uint32_t slot, float number, uint32_t s, int component) {
    if (slot == 3) {
        const Float4 r = recordAt(a, a.look->gTable[2] + uint64_t(s));
        return component == 0 ? r.x : component == 1 ? r.y : r.z;
    }
    if (slot == 0 || slot == 1) return fieldAt(a, static_cast<int>(slot), number, s, 0);
    return number;
}

// Rotates the whole strand rigidly about its root, so that its first direction moves towards a
// target given by an incline from the normal and a roll around it. Without a scalp normal there is
// no such target, and the strand is copied.
void directionThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    if (n < 2 || !rootFrame(a, s).onScalp) {
        copyStrand(a, begin, n);
        return;
    }
    const float w = std::min(directionParam(a, L.gFlag[3], L.gValue[2], s, 2), 1.0f);
    const Vec3f current = firstDirectionIn(a, begin, n);
    // Written as a negation so that a NaN weight also ends in a copy.
    if (!(w > 0.0f) || len3(current) < 0.5f) {
        copyStrand(a, begin, n);
        return;
    }
    float incline = directionParam(a, L.gFlag[1], L.gValue[0], s, 0);
    float roll = directionParam(a, L.gFlag[2], L.gValue[1], s, 1);
    if (L.gValue[3] > 0.0f) incline = saturated(incline + L.gValue[3] * strandData(a, s).x);
    if (L.gValue2[3] > 0.0f) roll = saturated(roll + L.gValue2[3] * strandData(a, s).y);
    const RootAxes axes = rootAxesOf(a, s, begin, n, Vec3f(L.gValue2[0], L.gValue2[1], L.gValue2[2]), L.gFlag[0] != 0);
    const float i = incline * kRadiansPerDegree;
    const float r = roll * kRadiansPerDegree;
    // Incline 0 gives the normal; incline 90 gives t at roll 0 and b at roll 90.
    const Vec3f target = axes.n * cosOf(i) + (axes.t * cosOf(r) + axes.b * sinOf(r)) * sinOf(i);
    // Rounding can push the dot product just past 1, outside the range of the arc cosine.
    const float x = clampf(dot(current, target), -1.0f, 1.0f);
    Vec3f axis = cross(current, target);
    // Parallel directions give no axis. If they agree there is nothing to turn; if they are
    // opposite, any perpendicular axis makes the half turn.
    if (len3(axis) < 1e-6f) {
        if (x > 0.0f) {
            copyStrand(a, begin, n);
            return;
        }
        axis = anyPerpendicular(current);
    }
    axis = axis.normalized();
    // The weight scales the angle: 80 degrees at weight 0.25 turns the strand by 20.
    const float angle = arccosOf(x) * w;
    const Vec3f root = loadPoint(a, begin);
    storePoint(a, begin, root);
    for (uint32_t k = 1; k < n; ++k)
        storePoint(a, begin + k, root + twistAbout(axis, loadPoint(a, begin + k) - root, angle));
}

// The seed words hold float bits here, four words a row with the last one ignored. Transform reads
// the rotation from row 0, the pivot from row 1, and the random ranges for move and turn from rows
// 2 and 3.
Vec3f seedRow(const Look& L, int row) {
    return Vec3f(floatOf(L.gOctaveSeeds[4 * row]), floatOf(L.gOctaveSeeds[4 * row + 1]),
                 floatOf(L.gOctaveSeeds[4 * row + 2]));
}

// The order e1, e2, e3 matters, since rotations do not commute. The axes stay fixed and are not
// carried along by the earlier turns.
Vec3f turnedBy(Vec3f v, const Vec3f& turn, const Vec3f& e1, const Vec3f& e2, const Vec3f& e3) {
    if (turn.x != 0.0f) v = twistAbout(e1, v, turn.x * kRadiansPerDegree);
    if (turn.y != 0.0f) v = twistAbout(e2, v, turn.y * kRadiansPerDegree);
    if (turn.z != 0.0f) v = twistAbout(e3, v, turn.z * kRadiansPerDegree);
    return v;
}

Vec3f times(const Vec3f& a, const Vec3f& b) { return Vec3f(a.x * b.x, a.y * b.y, a.z * b.z); }

// Scales, then rotates, then offsets each point around an origin, which is the root or a given
// pivot. A strand of one point is moved too.
void transformThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    if (n == 0) return;
    if (L.gFlag[1] != 0) {
        copyStrand(a, begin, n);
        return;
    }
    float k = fieldAt(a, 0, L.gValue[0], s, 0);
    const Vec3f translate(L.gValue2[0], L.gValue2[1], L.gValue2[2]);
    const Vec3f rotate = seedRow(L, 0);
    Vec3f move = translate;
    Vec3f turn = rotate;
    const bool randomMove = L.gFlag[2] != 0;
    const bool randomTurn = L.gFlag[3] != 0;
    const bool randomScale = L.gValue[1] > 0.0f;
    if (randomMove || randomTurn || randomScale) {
        const Float4 d0 = strandData(a, s);
        // The strand's second record lies one whole strand count further on. The two records
        // supply seven numbers: three for the move, three for the turn and one for the scale.
        const Float4 d1 = recordAt(a, uint64_t(L.gDataBlock) + L.gStrandCount + s);
        if (randomMove) move = translate + times(seedRow(L, 2), Vec3f(d0.x, d0.y, d0.z));
        if (randomTurn) turn = saturated(rotate + times(seedRow(L, 3), Vec3f(d0.w, d1.x, d1.y)));
        // The floor keeps the random factor from mirroring the strand: gValue[1] at 2 with d1.z at
        // -0.75 would give -0.5 and gives 0.
        if (randomScale) k *= std::max(0.0f, 1.0f + L.gValue[1] * d1.z);
    }
    Vec3f e1(1, 0, 0), e2(0, 1, 0), e3(0, 0, 1), origin, offset;
    if (L.gFlag[0] == 0) {
        const RootAxes axes = rootAxesOf(a, s, begin, n, Vec3f(0.0f, -1.0f, 0.0f), true);
        e1 = axes.t;
        e2 = axes.n;
        e3 = axes.b;
        origin = loadPoint(a, begin);
        // In strand space the move's x, y and z run along t, the normal and b.
        offset = (axes.t * move.x + axes.n * move.y) + axes.b * move.z;
    } else {
        origin = seedRow(L, 1);
        offset = move;
    }
    // The turned unit vectors act as the columns of a matrix, so the turns are worked out once per
    // strand and not for each point.
    const Vec3f X = turnedBy(Vec3f(1, 0, 0), turn, e1, e2, e3);
    const Vec3f Y = turnedBy(Vec3f(0, 1, 0), turn, e1, e2, e3);
    const Vec3f Z = turnedBy(Vec3f(0, 0, 1), turn, e1, e2, e3);
    for (uint32_t i = 0; i < n; ++i) {
        const Vec3f v = (loadPoint(a, begin + i) - origin) * k;
        storePoint(a, begin + i, (((origin + X * v.x) + Y * v.y) + Z * v.z) + offset);
    }
}

// Pushes each point after the root along one direction, by an amount shaped by the ramp at its
// place along the strand.
void displaceThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    if (n == 0) return;
    const RootFrame frame = rootFrame(a, s);
    const Vec3f dir = L.gFlag[0] != 0 && frame.onScalp
                          ? frame.normal
                          : stageDirection(a, s, Vec3f(L.gValue2[0], L.gValue2[1], L.gValue2[2]));
    storePoint(a, begin, loadPoint(a, begin));
    const float total = strandLength(a, begin, n);
    const bool perPoint = fieldPerPoint(a, 0);
    const float strandAmount = fieldAt(a, 0, L.gValue[0], s, 0);
    float along = 0.0f;
    for (uint32_t i = 1; i < n; ++i) {
        const Vec3f p = loadPoint(a, begin + i);
        along += len3(p - loadPoint(a, begin + i - 1));
        // A strand without length has no arc fraction, so the point's index stands in. The loop
        // runs only when n is at least 2, so the divisor is never zero.
        const float t = total > 1e-12f ? along / total : static_cast<float>(i) / static_cast<float>(n - 1);
        const float amount = perPoint ? fieldAt(a, 0, L.gValue[0], s, begin + i) : strandAmount;
        storePoint(a, begin + i, p + dir * (amount * rampAt(a, t)));
    }
}

// Quaternion product that applies a first and next second. Normalizing each time stops rounding
// from building up over a long strand.
Turn turnThen(const Turn& a, const Turn& next) {
    const Vec3f av(a.x, a.y, a.z), nv(next.x, next.y, next.z);
    const float w = next.w * a.w - dot(nv, av);
    const Vec3f xyz = (av * next.w + nv * a.w) + cross(nv, av);
    const float norm = std::sqrt(w * w + dot(xyz, xyz));
    return {xyz.x / norm, xyz.y / norm, xyz.z / norm, w / norm};
}

// Walks from root to tip and swings each segment part of the way towards down. Each segment first
// takes on the turns of those before it, so the strand bends as a chain, with its segment lengths
// kept.
void gravityThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    // Fewer than two points count as amount 0, which leads to the copy below.
    const float amount = n >= 2 ? fieldAt(a, 0, L.gValue[0], s, 0) : 0.0f;
    const Vec3f down = stageDirection(a, s, Vec3f(L.gValue2[0], L.gValue2[1], L.gValue2[2]));
    const float total = strandLength(a, begin, n);
    if (!(amount > 0.0f) || dot(down, down) == 0.0f || !(total > 0.0f)) {
        copyStrand(a, begin, n);
        return;
    }
    Vec3f previous = loadPoint(a, begin);
    storePoint(a, begin, previous);
    Turn carried{0.0f, 0.0f, 0.0f, 1.0f};
    float arc = 0.0f;
    for (uint32_t i = 1; i < n; ++i) {
        const Vec3f seg = loadPoint(a, begin + i) - loadPoint(a, begin + i - 1);
        const float len = len3(seg);
        if (!(len > 0.0f)) {
            storePoint(a, begin + i, previous);
            // Neither the carried turn nor the arc changes, so the rest of the strand droops as if
            // the point were not there.
            continue;
        }
        const Vec3f dir = turnApplied(carried, Vec3f(seg.x / len, seg.y / len, seg.z / len));
        const float soft = 1.0f - clampf(L.gValue[1] * rampAt(a, arc / total), 0.0f, 1.0f);
        // The fraction of the strand that hangs beyond the segment's middle. Three equal segments
        // get 0.83, 0.5 and 0.17, so the root end bends most.
        const float beyond = std::max(0.0f, total - (arc + 0.5f * len)) / total;
        const float e = -amount * 8.0f * soft * beyond * len / total;
        // The exponential keeps the share between 0 and 1, so a strong pull cannot swing a segment
        // past down. For the first of three equal segments, amount 2 without stiffness gives e =
        // -4.44 and a share of about 0.99.
        const float share = 1.0f - static_cast<float>(std::exp(static_cast<double>(e)));
        const float x = clampf(dot(dir, down), -1.0f, 1.0f);
        Vec3f axis = cross(dir, down);
        const float sine = len3(axis);
        axis = sine > 1e-6f ? Vec3f(axis.x / sine, axis.y / sine, axis.z / sine) : anyPerpendicular(dir);
        // atan2 stays accurate near 0 and 180 degrees, where an arc cosine loses digits.
        const float angle = static_cast<float>(std::atan2(static_cast<double>(sine), static_cast<double>(x))) * share;
        const Turn turn = angle > 0.0f ? turnAboutAxis(axis, angle) : Turn{0.0f, 0.0f, 0.0f, 1.0f};
        previous = previous + turnApplied(turn, dir) * len;
        storePoint(a, begin + i, previous);
        carried = turnThen(carried, turn);
        arc += len;
    }
}

}  // namespace

// The 64 here has to match the group size that each thread function passes to strandOfThread.
void bendRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, bendThread>(args, range); }
void directionRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, directionThread>(args, range); }
void transformRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, transformThread>(args, range); }
void displaceRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, displaceThread>(args, range); }
void gravityRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, gravityThread>(args, range); }

}  // namespace quorvane::gpu::kernel
