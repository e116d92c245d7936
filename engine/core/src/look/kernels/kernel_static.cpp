// Static hair on the hair grid: StaticReach finds each node's distance from
// charge, StaticMoments the total charge and its centre, StaticNode the
// boundary potential and sources, StaticField the field and the local charge
// centre, and StaticPush turns the forces on each strand into a bending
// about its joints, capped so no joint turns past π × its share of length.

#include "hair_grid_kernels.h"
#include "kernel_helpers.h"
#include "kernel_model.h"
#include "kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorvane::gpu::kernel {
namespace {

// The grid's charge sums are fixed point with 32 fractional bits; dividing by this gives the plain
// value.
constexpr double kTwoTo32 = 4294967296.0;
constexpr float kFourPiSingle = 12.56637096f;
constexpr double kFourPi = 12.566370614359172;
// One more than the farthest distance searched, so it stands for no charge within 4 nodes.
constexpr uint32_t kFarReach = 5;
// StaticPush's bending keeps suffix sums at every 32nd point, for strands of
// up to 128 × 32 points; longer ones re-sum their far blocks from the tip.
constexpr uint32_t kBlock = 32;
constexpr uint32_t kCheckpoints = 128;

double signedOf(uint64_t v) { return static_cast<double>(static_cast<int64_t>(v)); }

// The order matters: staticFieldThread takes entries 0 and 1, 2 and 3, 4 and 5 as opposite pairs
// along x, y and z.
const Int3 kSteps[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

bool inSlots(const KernelArgs& a, uint64_t at, const GridHead& head) { return (at >> 6) < gridSlots(*a.look, head); }

// Pass 0 starts from the charge sums: 0 where there is charge, 5 elsewhere. Pass 1 reads word 4
// and pass 2 word 3, in each case not the word being written, so threads of one pass do not see
// each other's results.
uint32_t reachOf(const KernelArgs& a, uint32_t node, uint32_t pass) {
    const uint32_t* r = a.gOut.words + uint64_t(node) * 12;
    if (pass == 0) return sumIn(a, a.gAux0, node, 0) == 0 ? kFarReach : 0u;
    return pass == 1 ? r[4] : r[3];
}

// Finds the distance as the largest of the three coordinate differences, one axis a pass, with
// gFlag[3] as the pass. For a charge at (2, 3, 0), pass 0 gives node (0, 3, 0) a 2 and pass 1
// gives node (0, 0, 0) max(3, 2) = 3. Passes 0, 1 and 2 must run in that order.
void staticReachThread(const KernelArgs& a, const ThreadId& id) {
    const Look& L = *a.look;
    const uint64_t at = threadIndex(L, id, 64);
    const GridHead head = gridHead(a, false);
    if (!inSlots(a, at, head)) return;
    const uint32_t pass = L.gFlag[3];
    const Int3 c = gridCoordinates(a, false, static_cast<uint32_t>(at));
    uint32_t best = reachOf(a, static_cast<uint32_t>(at), pass);
    for (int32_t d = 1; d <= 4 && best > uint32_t(d); ++d)
        for (const int32_t sign : {-1, 1}) {
            Int3 o = c;
            (pass == 0 ? o.x : pass == 1 ? o.y : o.z) += sign * d;
            const uint32_t n = gridNode(a, false, head, o);
            if (n != 0xFFFFFFFFu) best = std::min(best, std::max(uint32_t(d), reachOf(a, n, pass)));
        }
    a.gOut.words[at * 12 + (pass == 1 ? 3 : 4)] = best;
}

// Adds up charge and charge times grid coordinate. Charge 1 at x = 2 and 3 at x = 6 give 4 and 20,
// so the centre is 5. Coordinates are relative to the grid's origin, which farCharge adds later.
void staticMomentsThread(const KernelArgs& a, const ThreadId& id) {
    const Look& L = *a.look;
    const uint64_t at = threadIndex(L, id, 64);
    if ((at >> 6) >= std::min(a.gOut.words[15], L.gFlag2[3])) return;
    const uint64_t q = sumIn(a, a.gAux0, static_cast<uint32_t>(at), 0);
    if (q == 0) return;
    const Int3 c = gridCoordinates(a, true, static_cast<uint32_t>(at));
    const U64 q64{static_cast<uint32_t>(q), static_cast<uint32_t>(q >> 32)};
    // Threads share these words, so the additions must be atomic: 18 and 19 hold the total, 20 to
    // 25 the three coordinate sums.
    atomicAdd64(a.gOut.words + 18, q64);
    const int32_t along[3] = {c.x, c.y, c.z};
    for (int k = 0; k < 3; ++k) atomicAdd64(a.gOut.words + 20 + 2 * k, mul64(q64, U64{uint32_t(along[k]), 0}));
}

struct FarCharge {
    double total = 0.0;
    double centre[3] = {0.0, 0.0, 0.0};
};

// Turns the integer sums into a total and a world-space centre. The 2^32 scale cancels in the
// centre but not in the total. A mean of 5 with origin −2 and h = 0.5 gives (5 − 2) × 0.5 = 1.5.
// Without charge all stays zero, which avoids dividing by Q.
FarCharge farCharge(const uint32_t* grid, const GridHead& head, double h) {
    FarCharge f;
    const double Q = float64(U64{grid[18], grid[19]});
    if (!(Q > 0.0)) return f;
    f.total = Q / kTwoTo32 * h * h * h;
    const int32_t o[3] = {head.origin.x, head.origin.y, head.origin.z};
    for (int k = 0; k < 3; ++k) f.centre[k] = (double(float64(U64{grid[20 + 2 * k], grid[21 + 2 * k]})) / Q + o[k]) * h;
    return f;
}

// The potential of the whole charge as one softened point charge, in double.
double farAt(const FarCharge& f, const Int3& world, double h) {
    const double d[3] = {world.x * h - f.centre[0], world.y * h - f.centre[1], world.z * h - f.centre[2]};
    // The 4h² term keeps the divisor above zero even when the node sits on the centre, where the
    // potential is total / (8πh).
    return f.total / (kFourPi * std::sqrt(4.0 * h * h + ((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2])));
}

// The same in single precision, from the float centre, as the sources take it.
float farAtSingle(const FarCharge& f, const Int3& world, float h, float softening) {
    const Vec3f x = gridPosition(world, h);
    const Vec3f c(static_cast<float>(f.centre[0]), static_cast<float>(f.centre[1]), static_cast<float>(f.centre[2]));
    const Vec3f d = x - c;
    return static_cast<float>(f.total) / (kFourPiSingle * std::sqrt(dot(d, d) + softening));
}

// Writes the potential to word 0, flags to word 1 (1 for solid, 2 for unknown) and, for unknown
// nodes only, the source to word 2. It needs the final reach in word 4 and the finished charge
// sums.
void staticNodeThread(const KernelArgs& a, const ThreadId& id) {
    const Look& L = *a.look;
    const uint64_t at = threadIndex(L, id, 64);
    const GridHead head = gridHead(a, false);
    if (!inSlots(a, at, head)) return;
    uint32_t* r = a.gOut.words + at * 12;
    const Int3 c = gridCoordinates(a, false, static_cast<uint32_t>(at));
    const Int3 world = c + head.origin;
    const Wall wall = gridWall(a, world);
    const bool solid = wall.found && wall.height < 0.0f;
    const bool unknown = r[4] <= 4 && !solid;
    r[1] = (solid ? 1u : 0u) + (unknown ? 2u : 0u);
    const float h = L.gValue[1];
    const FarCharge far = farCharge(a.gAux1.words, head, h);
    r[0] = bitsOf(solid ? 0.0f : static_cast<float>(farAt(far, world, h)));
    if (!unknown) return;
    float source = floatOf(L.gOctaveSeeds[9]) *
                   float64(U64{a.gAux0.words[at * L.gOctaveSeeds[12]], a.gAux0.words[at * L.gOctaveSeeds[12] + 1]}) /
                   4294967296.0f;
    // A missing neighbour has no record to read, so its far potential goes into the source as a
    // known value.
    for (const Int3& step : kSteps)
        if (gridNode(a, false, head, c + step) == 0xFFFFFFFFu)
            source += farAtSingle(far, world + step, h, floatOf(L.gOctaveSeeds[10]));
    r[2] = bitsOf(source);
}

// Words 5 to 7 get the field, 8 to 10 the centre of nearby charge, and 11 the charge at the node.
// Solid nodes are skipped.
void staticFieldThread(const KernelArgs& a, const ThreadId& id) {
    const Look& L = *a.look;
    const uint64_t at = threadIndex(L, id, 64);
    const GridHead head = gridHead(a, false);
    if (!inSlots(a, at, head)) return;
    uint32_t* words = a.gOut.words;
    float* records = outFloats(a.gOut);
    if (words[at * 12 + 1] & 1u) return;
    const Int3 c = gridCoordinates(a, false, static_cast<uint32_t>(at));
    const Int3 world = c + head.origin;
    const float h = L.gValue[1];
    const FarCharge far = farCharge(a.gAux1.words, head, h);
    const float here = records[at * 12];
    float phi[6];
    // Outside the grid the far charge supplies the potential. A solid neighbour repeats this
    // node's own value, so between two solid neighbours the component is 0.
    for (int k = 0; k < 6; ++k) {
        const uint32_t o = gridNode(a, false, head, c + kSteps[k]);
        if (o == 0xFFFFFFFFu)
            phi[k] = static_cast<float>(farAt(far, world + kSteps[k], h));
        else if (words[uint64_t(o) * 12 + 1] & 1u)
            phi[k] = here;
        else
            phi[k] = records[uint64_t(o) * 12];
    }
    const float scale = floatOf(L.gOctaveSeeds[8]);
    // Low side minus high side, so with a positive scale the field points toward falling
    // potential.
    records[at * 12 + 5] = (phi[0] - phi[1]) * scale;
    records[at * 12 + 6] = (phi[2] - phi[3]) * scale;
    records[at * 12 + 7] = (phi[4] - phi[5]) * scale;
    const uint64_t q = sumIn(a, a.gAux0, static_cast<uint32_t>(at), 0);
    if (q == 0) return;
    uint64_t total = 0, S[3] = {0, 0, 0};
    // Visits the eight cells that have this node as a corner. Their position sums count from their
    // own low corner, so a whole m is taken off where that corner lies one step back: 0.25 of a
    // cell becomes −0.75. The unsigned subtraction may wrap, and signedOf restores the sign.
    for (uint32_t d = 0; d < 8; ++d) {
        const Int3 off = cornerOf(d);
        const uint32_t o = gridNode(a, false, head, {c.x - off.x, c.y - off.y, c.z - off.z});
        if (o == 0xFFFFFFFFu) continue;
        const uint64_t m = sumIn(a, a.gAux0, o, 1);
        if (!(static_cast<int64_t>(m) > 0)) continue;
        total += m;
        const int32_t offs[3] = {off.x, off.y, off.z};
        for (int k = 0; k < 3; ++k) S[k] += sumIn(a, a.gAux0, o, 2 + k) - (offs[k] ? m : 0);
    }
    if (!(signedOf(total) > 0.0)) return;
    const Vec3f base = gridPosition(world, h);
    const float b[3] = {base.x, base.y, base.z};
    for (int k = 0; k < 3; ++k)
        records[at * 12 + 8 + k] = static_cast<float>(double(b[k]) + signedOf(S[k]) / signedOf(total) * double(h));
    records[at * 12 + 11] = static_cast<float>(static_cast<double>(q) / kTwoTo32);
}

// Blends the field and the local charge centres from the eight corners around p by cell weight,
// then returns a move held to the length most. A point that cellPlace rejects gets no move.
Vec3f staticMove(const KernelArgs& a, const GridHead& head, const Vec3f& p, const Vec3f& before, float q,
                 const Vec3f& own, float most) {
    const float h = a.look->gValue[1];
    const Vec3f heading = (p - before).normalized();
    // Still gives a sideways direction when p lies right on a charge centre and their difference
    // is zero.
    const Vec3f ownAcross = (own - heading * dot(own, heading)) * (0.25f * h);
    CellPlace c;
    if (!cellPlace(p, h, head.origin, c)) return Vec3f();
    const float* records = floats(a.gAux0);
    Vec3f push, local, normal;
    for (uint32_t d = 0; d < 8; ++d) {
        const Int3 corner = c.cell + cornerOf(d);
        const uint32_t o = gridNode(a, false, head, corner);
        if (o == 0xFFFFFFFFu) continue;
        const float w = cornerWeight(c, d);
        const float* r = records + uint64_t(o) * 12;
        push = push + Vec3f(r[5], r[6], r[7]) * w;
        const float density = r[11];
        if (density > 0.0f) local = local + ((p - Vec3f(r[8], r[9], r[10])) + ownAcross) * (w * density);
        const Wall wall = gridWall(a, corner + head.origin);
        if (wall.found) normal = normal + wall.normal * w;
    }
    // The part along the strand and then the part along the field are taken out, so local charge
    // pushes hairs sideways without changing the push's strength along its own direction.
    local = local - heading * dot(local, heading);
    const float pushLength = len3(push);
    if (pushLength > 0.0f) {
        const Vec3f along = push * (1.0f / pushLength);
        local = local - along * dot(local, along);
    }
    push = push + local;
    const float normalLength = len3(normal);
    if (normalLength > 0.0f) {
        const Vec3f n = normal * (1.0f / normalLength);
        const float into = dot(push, n);
        // No push into the scalp.
        if (into < 0.0f) push = push - n * into;
    }
    const Vec3f move = push * q;
    const float len = len3(move);
    if (!(len > 0.0f) || !finiteFloat(len)) return Vec3f();
    // tanh leaves small moves nearly as they are and levels off at most: with most = 0.4, a move
    // of 0.4 becomes 0.4 × tanh(1) ≈ 0.305.
    return move * (most * static_cast<float>(std::tanh(double(len) / double(most))) / len);
}

// Quaternion product that applies a first, then next. Dividing by the length stops rounding from
// building up over many joints.
Turn turnThen(const Turn& a, const Turn& next) {
    const Vec3f av(a.x, a.y, a.z), nv(next.x, next.y, next.z);
    const float w = next.w * a.w - dot(nv, av);
    const Vec3f v = (av * next.w + nv * a.w) + cross(nv, av);
    const float l = std::sqrt(w * w + dot(v, v));
    return {v.x / l, v.y / l, v.z / l, w / l};
}

// What the points at and beyond a joint push with: their force and its torque about the root.
struct Beyond {
    double F[3] = {0.0, 0.0, 0.0};
    double T[3] = {0.0, 0.0, 0.0};
};

// Uses gOut2 twice. First each point's move is stored there and taken as a force; then each joint
// turns by the moment of the forces beyond it, and the moves are replaced by displacements. The
// root's x slot holds, as an integer, the first point that moves, or n for none.
void staticPushThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const uint32_t begin = strandBegin(a, s), n = strandCountOf(a, s);
    copyStrand(a, begin, n);
    if (n == 0) return;
    float* moves = outFloats(a.gOut2);
    uint32_t* fromWord = a.gOut2.words + 3 * uint64_t(begin);
    *fromWord = n;
    const Float4 data = strandData(a, s);
    // With gValue2[3] = 0.5, w = 0 gives 0.5 and w = 1 gives 2; the max keeps the charge from
    // turning negative.
    const float charge = std::max(0.0f, 1.0f + L.gValue2[3] * (3.0f * data.w * data.w - 1.0f));
    const float amount = n >= 2 ? 48.0f * std::max(fieldAt(a, 0, L.gValue[0], s, 0), 0.0f) * charge : 0.0f;
    bool finite = true;
    float length = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        finite = finite && finitePoint(loadPoint(a, begin + i));
        if (i > 0) length += lengthExact(loadPoint(a, begin + i) - loadPoint(a, begin + i - 1));
    }
    const float most = 0.4f * length;
    const GridHead head = gridHead(a, false);
    if (!(amount > 0.0f) || !finite || !(most > 0.0f) || head.count == 0) return;

    const Vec3f root = loadPoint(a, begin);
    const Vec3f own(data.x, data.y, data.z);
    auto nextLength = [&](uint32_t i) {
        return i + 1 < n ? lengthExact(loadPoint(a, begin + i + 1) - loadPoint(a, begin + i)) : 0.0f;
    };
    auto moveAt = [&](uint32_t i) {
        const float* m = moves + 3 * (uint64_t(begin) + i);
        return Vec3f(m[0], m[1], m[2]);
    };
    uint32_t from = n;
    for (uint32_t i = 1; i < n; ++i) {
        const Vec3f p = loadPoint(a, begin + i), prev = loadPoint(a, begin + i - 1);
        const float q = amount * std::max(rampAlong(a, i, n), 0.0f);
        const Vec3f move = q > 0.0f ? staticMove(a, head, p, prev, q, own, most) : Vec3f();
        if (move.x != 0.0f || move.y != 0.0f || move.z != 0.0f) from = std::min(from, i);
        float* m = moves + 3 * (uint64_t(begin) + i);
        m[0] = move.x;
        m[1] = move.y;
        m[2] = move.z;
    }
    if (from == n) return;

    // The force at point i (its share of the length) and its torque about the root, in double.
    auto addPoint = [&](Beyond& b, uint32_t i) {
        const Vec3f p = loadPoint(a, begin + i);
        // Half of each adjoining segment: two segments of 1 on a strand of 10 give 0.1, and the
        // tip, with one segment, gets 0.05.
        const float share = 0.5f * (lengthExact(p - loadPoint(a, begin + i - 1)) + nextLength(i)) / length;
        const Vec3f fw = moveAt(i) * share;
        const double f[3] = {fw.x, fw.y, fw.z};
        const double r[3] = {double(p.x) - root.x, double(p.y) - root.y, double(p.z) - root.z};
        for (int k = 0; k < 3; ++k) b.F[k] += f[k];
        b.T[0] += r[1] * f[2] - r[2] * f[1];
        b.T[1] += r[2] * f[0] - r[0] * f[2];
        b.T[2] += r[0] * f[1] - r[1] * f[0];
    };
    // Sums from the tip back to point `to`, starting from `start` (the sums beyond `from`).
    auto sumBack = [&](Beyond b, uint32_t fromPoint, uint32_t to) {
        for (uint32_t i = fromPoint; i-- > to;) addPoint(b, i);
        return b;
    };
    Beyond checkpoints[kCheckpoints];
    {
        Beyond run;
        // One sweep from the tip; checkpoint 1 holds the sums over points 32 to n − 1. Entry 0 is
        // not filled, and beyondOf is not asked for it, since its argument is a block's end.
        for (uint32_t i = n - 1; i >= 1; --i) {
            addPoint(run, i);
            if (i % kBlock == 0 && i / kBlock < kCheckpoints) checkpoints[i / kBlock] = run;
        }
    }
    auto beyondOf = [&](uint32_t i) {  // the sums over points i .. n − 1, for i a multiple of the block
        if (i >= n) return Beyond{};
        if (i / kBlock < kCheckpoints) return checkpoints[i / kBlock];
        return sumBack(Beyond{}, n, i);
    };

    const float L3 = (length * length) * length;
    Turn carried{0.0f, 0.0f, 0.0f, 1.0f};
    uint32_t first = n;
    Vec3f bent = root;
    Beyond block[kBlock];
    for (uint32_t start = 0; start < n; start += kBlock) {
        const uint32_t end = std::min(n, start + kBlock);
        // The block's sums are rebuilt backwards before its moves are overwritten below. Blocks
        // run from root to tip, so addPoint still finds forces, not displacements, in the later
        // ones.
        Beyond b = beyondOf(end);
        for (uint32_t i = end; i-- > std::max(start, 1u);) {
            addPoint(b, i);
            block[i - start] = b;
        }
        for (uint32_t i = std::max(start, 1u); i < end; ++i) {
            const Vec3f p = loadPoint(a, begin + i), last = loadPoint(a, begin + i - 1);
            const Vec3f segment = p - last;
            const float len = lengthExact(segment);
            if (len > 0.0f) {
                const Beyond& at = block[i - start];
                const double r[3] = {double(last.x) - root.x, double(last.y) - root.y, double(last.z) - root.z};
                const double cr[3] = {r[1] * at.F[2] - r[2] * at.F[1], r[2] * at.F[0] - r[0] * at.F[2],
                                      r[0] * at.F[1] - r[1] * at.F[0]};
                // Shifts the torque from the root to the joint at last. A force (1, 0, 0) at (0,
                // 3, 0) has z torque −3; for a joint at (0, 1, 0), r × F is −1, which leaves −2
                // for the lever arm of 2.
                const Vec3f moment(static_cast<float>(at.T[0] - cr[0]), static_cast<float>(at.T[1] - cr[1]),
                                   static_cast<float>(at.T[2] - cr[2]));
                const float m = len3(moment);
                // The caps add up to at most π over the strand: with ten equal segments a joint
                // turns by at most 18 degrees.
                const float cap = 3.14159274f * len / length;
                const float raw = 8.0f * m * len / L3;
                if (raw > 0.0f && finiteFloat(raw)) {
                    // Points before the first turning joint get an exact zero below, free of the
                    // rounding that bent collects.
                    first = std::min(first, i);
                    const float angle = cap * static_cast<float>(std::tanh(double(raw) / double(cap)));
                    carried = turnThen(carried, turnAboutAxis(moment * (1.0f / m), angle));
                }
                bent = bent + turnApplied(carried, segment * (1.0f / len)) * len;
            }
            float* mv = moves + 3 * (uint64_t(begin) + i);
            const Vec3f d = i >= first ? bent - p : Vec3f();
            mv[0] = d.x;
            mv[1] = d.y;
            mv[2] = d.z;
        }
    }
    *fromWord = first;
}

}  // namespace

// The stages depend on each other in order: Node reads the reach left by the third pass and the
// totals from Moments, Field reads the flags and potentials in words 1 and 0, and Push reads the
// field and charge centres in words 5 to 11.
void staticReachRange(const KernelArgs& args, const GroupRange& range) {
    rangeEntry<64, staticReachThread>(args, range);
}
void staticMomentsRange(const KernelArgs& args, const GroupRange& range) {
    rangeEntry<64, staticMomentsThread>(args, range);
}
void staticNodeRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, staticNodeThread>(args, range); }
void staticFieldRange(const KernelArgs& args, const GroupRange& range) {
    rangeEntry<64, staticFieldThread>(args, range);
}
void staticPushRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, staticPushThread>(args, range); }

}  // namespace quorvane::gpu::kernel
