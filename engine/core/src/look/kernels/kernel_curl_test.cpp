/*
 * Checks the curl math helpers against hand-computed values, then runs the Curl and CurlAxes
 * kernels on small strand sets and inspects their output buffers. The helper tests call functions
 * directly on a look or a bound point buffer. The kernel tests collect strands in a rig, which
 * uploads them and dispatches. For clumped curls the axes dispatch must run first, because Curl
 * reads its records from an auxiliary buffer. Exact comparisons mark results that must match bit
 * for bit; tolerances mark those that may round.
 */
#include "kernel_curl.h"
#include "kernel_test_rig.h"

#include <quorvane/foundation/parallel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace quorvane::gpu {
namespace {

using namespace kernel;
using test::KernelRig;
using test::kRigAux0;
using test::kRigAux1;
using test::kRigIn;
using test::kRigOut;
using test::prefixOffsets;

// A third auxiliary slot beside the rig's own two. Curl reads clump records from it as in6, while
// axes() binds the same slot as in5.
constexpr int32_t kRigAux2 = 45;

template <typename T>
BufferView view(std::vector<T>& v) {
    // The view borrows the vector's storage: growing or destroying the vector leaves it dangling.
    // The byte count assumes elements of four bytes.
    BufferView b;
    b.words = reinterpret_cast<uint32_t*>(v.data());
    b.bytes = v.size() * 4;
    return b;
}

TEST(CurlSpacing, IntegralStartsAtZeroAndSumsTheLatticeAtOne) {
    for (uint32_t key : {0u, 1u, 12345u, 0xdeadbeefu, 0xFFFFFFFFu}) {
        EXPECT_EQ(curlSpacingIntegral(key, 0.0f), 0.0f) << key;
        EXPECT_EQ(curlSpacingIntegral(key, 1.0f),
                  0.26666668f * (curlSpacingLattice(key, 1) - curlSpacingLattice(key, 0)))
            << key;
        // Continuous at an integer, and the rate is 0 there.
        EXPECT_NEAR(curlSpacingIntegral(key, 3.0f), curlSpacingIntegral(key, std::nextafter(3.0f, 0.0f)), 1e-5f);
        // The rate vanishes at whole numbers, so neighbouring cells join without a jump in
        // spacing.
        EXPECT_EQ(curlSpacingValue(key, 2.0f), 0.0f);
        const float l = curlSpacingLattice(key, 7);
        // Lattice values lie in the half-open range from -1 up to but excluding 1.
        EXPECT_GE(l, -1.0f);
        EXPECT_LT(l, 1.0f);
    }
    // Ties the literal used above to its meaning: it is the float nearest 4/15, the weight of the
    // lattice difference over one cell.
    EXPECT_EQ(0.26666668f, 4.0f / 15.0f);
}

TEST(CurlSpacing, KeySaltAndHash) {
    EXPECT_EQ(kCurlKeySalt, 0x05bac1e5u);
    EXPECT_EQ(kCurlOctaveA, 0x9e3779b9u);
    EXPECT_EQ(kCurlOctaveB, 0x85ebca6bu);
    const float u[4] = {0.25f, 0.5f, 0.125f, 0.75f};
    auto h = curlHash;
    // The last draw is salted and hashed first, then the third, second and first are XORed in,
    // with a hash after each step. The bit patterns are hashed, not the values, so swapping two
    // draws gives another key.
    EXPECT_EQ(curlSpacingKey(u[0], u[1], u[2], u[3]),
              h(bitsOf(u[0]) ^ h(bitsOf(u[1]) ^ h(bitsOf(u[2]) ^ h(bitsOf(u[3]) ^ 0x05bac1e5u)))));
    // The hash as written: x ^= x >> 16, * 0x7feb352d, ^= >> 15, * 0x846ca68b, ^= >> 16.
    uint32_t x = 1;
    // For x = 1 this shift yields 0, so x is still 1 and the next product is 0x7feb352d itself.
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    EXPECT_EQ(curlHash(1), x);
}

TEST(CurlSpacing, TurnsAndAngleFollowTheFrequencySign) {
    const uint32_t key = curlSpacingKey(0.1f, 0.2f, 0.3f, 0.4f);
    for (float w : {0.0f, 0.37f, 2.5f, 11.0f}) {
        // With zero spacing the integral must drop out completely, leaving frequency times arc,
        // hence the exact comparison.
        EXPECT_EQ(curlTurns(3.5f, w, 0.0f, key), 3.5f * w);
        // The grouping is part of the expectation: 2π times frequency first, then the arc, then a
        // phase in radians. Another order could round differently and break the equality.
        EXPECT_EQ(curlAngle(3.5f, w, 0.25f, 0.0f, key), (6.2831855f * 3.5f) * w + 0.25f);
        // The same pattern, subtracted.
        EXPECT_EQ(curlTurns(-3.5f, w, 0.6f, key), -curlTurns(3.5f, w, 0.6f, key));
    }
    // Shows that a spacing of 0.6 really moves the turns; without this the sign check above would
    // also pass if spacing were ignored.
    EXPECT_NE(curlTurns(3.5f, 2.5f, 0.6f, key), 3.5f * 2.5f);
}

TEST(CurlSpacing, StretchShareEaseAndZigzag) {
    // No stretch, or no radius, keeps the full share of 1; zero in the last argument gives 0.
    EXPECT_EQ(curlStretchedShare(0.2f, 1.0f, 3.0f), 1.0f);
    EXPECT_EQ(curlStretchedShare(0.0f, 2.0f, 3.0f), 1.0f);
    EXPECT_EQ(curlStretchedShare(0.2f, 2.0f, 0.0f), 0.0f);
    // Here a turn is 2π * 1 * 0.01 = 0.063 and its square about 0.004, while 10² - 1 = 99. The
    // quotient is far above 1, so the share ends at 0 instead of a root of a negative number.
    EXPECT_EQ(curlStretchedShare(0.01f, 10.0f, 1.0f), 0.0f);  // overstretched: straight
    const float turn = 6.2831855f * 2.0f * 0.5f;
    // Traced: turn is 6.283, its square 39.48, and (2.25 - 1) / 39.48 = 0.0317, so the share is
    // sqrt(0.9683), about 0.984.
    EXPECT_EQ(curlStretchedShare(0.5f, 1.5f, 2.0f), std::sqrt(1.0f - (1.5f * 1.5f - 1.0f) / (turn * turn)));
    // The cubic meets the square root at u = 0.25.
    EXPECT_EQ(1.0f * (1.25f - 0.75f * 1.0f), 0.5f);

    EXPECT_EQ(curlEase(0.0f, 0.0f, 2.0f), 0.0f);
    // At zero frequency no turn ever completes, so the second argument alone drives the ease and
    // fills it at 0.25. The next line confirms that the first argument then has no effect.
    EXPECT_EQ(curlEase(0.0f, 0.25f, 0.0f), 1.0f);
    EXPECT_EQ(curlEase(5.0f, 0.1f, 0.0f), curlEase(0.0f, 0.1f, 0.0f));
    // 0.125 times frequency 2 is 0.25 turns, enough for a full ease even at the very start of the
    // strand.
    EXPECT_EQ(curlEase(0.125f, 0.0f, 2.0f), 1.0f);  // a quarter turn

    EXPECT_EQ(zigzagWave(0.0f), 0.0f);
    // A triangle wave with the zeros and peaks of a sine: 0 at 0 and π, 1 at π/2, -1 at -π/2. The
    // float arguments only approximate π, hence the tolerance.
    EXPECT_NEAR(zigzagWave(1.5707964f), 1.0f, 1e-6f);
    EXPECT_NEAR(zigzagWave(3.1415927f), 0.0f, 1e-6f);
    EXPECT_NEAR(zigzagWave(-1.5707964f), -1.0f, 1e-6f);
}

TEST(CurlSpacing, StretchOfTwoSamplesAndTheLastSample) {
    Look look{};
    // A weight of 1 leaves the numbers below unscaled.
    look.gValue2[1] = 1.0f;
    float hang[2] = {1.0f, 0.0f};
    const float turns[2] = {0.0f, 10.0f};
    float stretch[2];
    // Smooths hang in place with two passes before deriving the stretches, so the input array is
    // overwritten.
    curlStretchOf(look, hang, turns, 2, stretch);
    // (1 + 2·1 + 0) / 4 = 0.75, then (0.75 + 1.5 + 0.25) / 4 = 0.625.
    EXPECT_EQ(hang[0], 0.625f);
    // 1 + 0.625 * 10 = 7.25 for the first sample, whose turns are 10 short of the tip. The last
    // sample has no turns below it and stays at exactly 1.
    EXPECT_EQ(stretch[0], 1.0f + 0.625f * 10.0f);
    EXPECT_EQ(stretch[1], 1.0f);
}

// Strands as a gIn buffer for the geometry routines.
struct Points {
    // Packed x, y, z, three floats per point.
    std::vector<float> in;
    Look look{};
    KernelArgs args;
    void add(const Vec3f& p) { in.insert(in.end(), {p.x, p.y, p.z}); }
    // Hands out pointers into this object, so bind after the last add() and keep the object alive
    // and in place while the arguments are used.
    const KernelArgs& bind() {
        args.look = &look;
        args.gIn = view(in);
        return args;
    }
};

TEST(CurlGeometry, LongStrandsSampleTheirCurveAndShortOnesAreTheirAxis) {
    // 32 equals the sample limit, where samples are the points themselves; 33 and 50 lie above it,
    // where the curve is sampled at k / 31.
    for (uint32_t n : {32u, 33u, 50u}) {
        Points pts;
        for (uint32_t i = 0; i < n; ++i) {
            const float t = static_cast<float>(i) / (n - 1);
            pts.add(Vec3f(std::sin(3.0f * t), t * 2.0f, 0.3f * t * t));
        }
        const KernelArgs& a = pts.bind();
        const uint32_t samples = std::min(n, 32u);
        EXPECT_EQ(samples, 32u);
        for (uint32_t k = 0; k < samples; ++k) {
            const Vec3f s = ownAxisSample(a, 0, n, samples, k);
            if (n == 32)
                EXPECT_EQ(s, loadPoint(a, k));
            else
                EXPECT_EQ(s, curvePointAt(a, 0, n, static_cast<float>(k) / 31.0f));
        }
        // The smooth curve passes through every point.
        for (uint32_t i = 0; i < n; ++i) {
            // Point i sits at parameter i / (n - 1): for n = 50, point 49 is at 1, the end of the
            // curve.
            const Vec3f c = curvePointAt(a, 0, n, static_cast<float>(i) / static_cast<float>(n - 1));
            EXPECT_NEAR((c - loadPoint(a, i)).length(), 0.0f, 1e-6f);
        }
    }
}

TEST(CurlGeometry, CoincidentPointsAndAZeroSlope) {
    // Two coincident points: a zero secant, t0 = (0, 0, 1), the frame kept.
    Points pts;
    pts.add(Vec3f(1, 2, 3));
    pts.add(Vec3f(1, 2, 3));
    const AxisWalk w = ownAxisStart(pts.bind(), 0, 2, Vec3f(0, 1, 0));
    EXPECT_EQ(w.d0, Vec3f(0, 0, 0));
    EXPECT_EQ(w.f.tangent, Vec3f(0, 0, 1));
    // The given normal already stands square to the fallback tangent, so it survives unchanged.
    EXPECT_EQ(w.f.normal, Vec3f(0, 1, 0));
    Frame f;
    f.tangent = Vec3f(0, 1, 0);
    f.normal = Vec3f(1, 0, 0);
    f.binormal = Vec3f(0, 0, -1);
    // Both positions are equal, so there is no direction to reflect across. The frame must come
    // back as it was, although the requested tangent differs from its own.
    const Frame same = reflectFrame(Vec3f(1, 2, 3), f, Vec3f(1, 2, 3), Vec3f(0, 0, 1));
    EXPECT_EQ(same.tangent, f.tangent);
    EXPECT_EQ(same.normal, f.normal);

    // A straight strand along the scalp normal starts from anyPerpendicular.
    Points up;
    for (int i = 0; i < 4; ++i) up.add(Vec3f(0, static_cast<float>(i), 0));
    const AxisWalk u = ownAxisStart(up.bind(), 0, 4, Vec3f(0, 1, 0));
    EXPECT_EQ(u.f.tangent, Vec3f(0, 1, 0));
    // A normal parallel to the tangent has no part across the strand to start the phase from,
    // which calls for the fallback.
    EXPECT_EQ(u.f.normal, anyPerpendicular(Vec3f(0, 1, 0)));
    // Across the strand the phase starts along the normal.
    const AxisWalk x = ownAxisStart(up.bind(), 0, 4, Vec3f(0, 0, 1));
    EXPECT_EQ(x.f.normal, Vec3f(0, 0, 1));
    EXPECT_EQ(x.f.binormal, cross(Vec3f(0, 1, 0), Vec3f(0, 0, 1)));
}

TEST(CurlGeometry, ProfiledArcCutsOnlyInsideTheSegment) {
    // A straight segment of length 1; a profile of constant 1 whose keys
    // lie outside the segment or at its start adds one piece.
    std::vector<float> ramps = {0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f};
    Points pts;
    pts.look.gFlag2[0] = 1;
    pts.look.gRamp2[0] = 2;
    KernelArgs a = pts.bind();
    a.gRamps = view(ramps);
    // Both slopes equal the chord, so the curve runs straight at constant speed and its arc length
    // is 1.
    const HermiteSegment seg(Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 0, 0));
    // Segment 0 of 3 samples spans keys at 0 (its start) and 1 (past it).
    EXPECT_EQ(profiledSegmentArc(a, seg, 1.0f, 0, 3, StretchPair{}), segmentArc(seg, 1.0f));
    EXPECT_NEAR(segmentArc(seg, 1.0f), 1.0f, 1e-6f);
    // A stretch of 2 all along halves the spaced arc.
    EXPECT_NEAR(profiledSegmentArc(a, seg, 1.0f, 0, 3, StretchPair{2.0f, 2.0f}), 0.5f, 1e-6f);
}

// A curl dispatch filled by hand: root block 0, draws block 1.
struct CurlRig : KernelRig {
    // One entry per strand, parallel to clumpOf and to the four-float records in roots and draws.
    // addStrand() keeps them in step, and an empty strand still takes its place in all of them.
    std::vector<uint32_t> counts;
    std::vector<float> in;
    std::vector<float> roots, draws;
    std::vector<uint32_t> clumpOf;

    CurlRig() {
        // In a Curl dispatch in4 carries the clump of each strand, in5 the axis records and in6
        // the clump records.
        bindings.in4 = kRigAux0;
        bindings.in5 = kRigAux1;
        bindings.in6 = kRigAux2;
        look.gValue[0] = 0.1f;  // radius
        look.gValue[1] = 2.0f;  // frequency
        look.gValue[2] = 0.3f;  // randomness
        look.gValue[3] = 0.1f;  // phase
    }

    void addStrand(const std::vector<Vec3f>& points, const Vec3f& normal, const float (&u)[4],
                   uint32_t clump = 0xFFFFFFFFu) {
        counts.push_back(static_cast<uint32_t>(points.size()));
        for (const Vec3f& p : points) in.insert(in.end(), {p.x, p.y, p.z});
        // The fourth float flags a usable normal: 1 for a nonzero one, 0 for a zero vector.
        roots.insert(roots.end(), {normal.x, normal.y, normal.z, normal.length() > 0 ? 1.0f : 0.0f});
        draws.insert(draws.end(), {u[0], u[1], u[2], u[3]});
        clumpOf.push_back(clump);
    }

    void upload() {
        const uint32_t strands = static_cast<uint32_t>(counts.size());
        // All root records come first, then all draws. With three strands the roots fill floats 0
        // to 11 and the draws start at float 12, which is why gDataBlock is the strand count.
        std::vector<float> data = roots;
        data.insert(data.end(), draws.begin(), draws.end());
        look.gTable[1] = 0;
        look.gDataBlock = strands;
        look.gStrandCount = strands;
        put(0, prefixOffsets(counts));
        put(1, data);
        put(kRigIn, in);
    }

    // CurlAxes for clumps given by member lists and records, into aux1.
    std::vector<float> axes(const std::vector<std::vector<uint32_t>>& members, const std::vector<float>& records) {
        upload();
        // Builds offsets followed by members. Clumps {0}, {0, 1}, {0, 2} give offsets 0, 1, 3, 5
        // and then members 0, 0, 1, 0, 2. The offsets must be complete before the first member is
        // appended.
        std::vector<uint32_t> lists{0};
        for (const auto& m : members) lists.push_back(lists.back() + static_cast<uint32_t>(m.size()));
        for (const auto& m : members) lists.insert(lists.end(), m.begin(), m.end());
        const uint32_t K = static_cast<uint32_t>(members.size());
        // CurlAxes uses the same slots in other roles, so the Curl bindings are saved here and put
        // back after the run.
        KernelBindings keep = bindings;
        bindings.in4 = kRigAux0;
        bindings.in5 = kRigAux2;
        bindings.out1 = kRigAux1;
        put(kRigAux0, lists);
        put(kRigAux2, records);
        // Adds one record more than there are clumps and fills everything with -7, so untouched
        // floats and writes past the last clump show up. Of a record's 576 floats, the tests read
        // 32 points at 0, frames of nine floats at 192, arcs at 480, spaced arcs at 512 and
        // stretches at 544.
        put(kRigAux1, std::vector<float>(576 * (K + 1), -7.0f));
        const uint32_t flagX = look.gFlag[0];
        // CurlAxes reads the clump count from the field where Curl expects the shape, so the shape
        // must be restored afterwards.
        look.gFlag[0] = K;
        // Two clumps share 64, rounded up: K = 3 gives 128, with half of the second 64 idle.
        run(kCurlAxes, 64 * ((K + 1) / 2), 64);
        look.gFlag[0] = flagX;
        bindings = keep;
        return get(kRigAux1, 576 * (K + 1));
    }

    std::vector<float> curl(bool byClump = false, const std::vector<float>* clumpRecords = nullptr) {
        upload();
        if (byClump) {
            // The flag stays set on the rig, and the axes must already be in aux1 when this path
            // is taken.
            look.gFlag[2] = 1;
            put(kRigAux0, clumpOf);
            put(kRigAux2, *clumpRecords);
        }
        put(kRigOut, std::vector<float>(in.size(), -7.0f));
        // Four strands to a unit, rounded up: five strands need two.
        run(kCurl, (counts.size() + 3) / 4, 64);
        return get(kRigOut, in.size());
    }
};

std::vector<Vec3f> wavyStrand(const Vec3f& root, uint32_t n, float bend) {
    std::vector<Vec3f> p;
    for (uint32_t i = 0; i < n; ++i) {
        // Needs n of at least 2, or none at all, since a single point would divide by zero.
        const float t = static_cast<float>(i) / (n - 1);
        p.push_back(root + Vec3f(bend * std::sin(2.0f * t), 2.0f * t, bend * t * t));
    }
    return p;
}

const float kDraw[4] = {0.3f, 0.6f, 0.2f, 0.9f};

TEST(CurlKernel, RadiusZeroAndOnePointStrandsMoveNothing) {
    CurlRig rig;
    rig.look.gValue[0] = 0.0f;
    rig.addStrand(wavyStrand(Vec3f(0, 0, 0), 12, 0.3f), Vec3f(0, 1, 0), kDraw);
    rig.addStrand(wavyStrand(Vec3f(1, 0, 0), 40, 0.3f), Vec3f(0, 1, 0), kDraw);
    rig.addStrand({Vec3f(5, 5, 5)}, Vec3f(0, 1, 0), kDraw);
    rig.addStrand({}, Vec3f(0, 1, 0), kDraw);
    // The output starts out as -7, so equality proves the kernel copied unmoved points instead of
    // skipping them. 12 and 40 points lie on either side of the 32-sample limit.
    EXPECT_EQ(rig.curl(), rig.in);
}

TEST(CurlKernel, AHelixKeepsItsRadiusPastTheEase) {
    for (uint32_t n : {20u, 64u}) {
        CurlRig rig;
        rig.look.gValue[2] = 0.0f;  // no randomness: radius 0.1
        std::vector<Vec3f> straight;
        for (uint32_t i = 0; i < n; ++i) straight.push_back(Vec3f(0, 2.0f * i / (n - 1), 0));
        rig.addStrand(straight, Vec3f(0, 0, 1), kDraw);
        const std::vector<float> out = rig.curl();
        // The ease is 0 at the root, so the strand stays attached there.
        EXPECT_EQ(out[0], 0.0f);
        // The ease is complete well before the middle, so from here on the offset has the full
        // radius.
        for (uint32_t i = n / 2; i < n; ++i) {
            const float dx = out[3 * i], dz = out[3 * i + 2];
            EXPECT_NEAR(std::hypot(dx, dz), 0.1f, 1e-5f) << n << " " << i;
            EXPECT_NEAR(out[3 * i + 1], straight[i].y, 1e-6f);
        }
        // The phase follows the arc: 2π·f·w + phase at the tip.
        // The frame's normal is z and its binormal x: x carries the sine.
        const float angle = std::atan2(out[3 * (n - 1)], out[3 * (n - 1) + 2]);
        // Length 2 times frequency 2 makes four whole turns, which cancel. What remains is the
        // phase of 0.1 turns, about 0.628 radians.
        const float want = std::remainder(6.2831855f * (2.0f * 2.0f) + 6.2831855f * 0.1f, 6.2831855f);
        // Wrapping the difference again keeps two angles on opposite sides of ±π from looking a
        // full turn apart.
        EXPECT_NEAR(std::remainder(angle - want, 6.2831855f), 0.0f, 1e-3f) << n;
    }
}

TEST(CurlKernel, ZeroFrequencyKeepsOneDirection) {
    CurlRig rig;
    rig.look.gValue[1] = 0.0f;
    rig.look.gValue[2] = 0.0f;
    rig.look.gFlag[0] = 1;  // wave
    std::vector<Vec3f> straight;
    for (uint32_t i = 0; i < 9; ++i) straight.push_back(Vec3f(0, 0.25f * i, 0));
    rig.addStrand(straight, Vec3f(0, 0, 1), kDraw);
    const std::vector<float> out = rig.curl();
    // Point 2 of 9 lies at 2 / 8 = 0.25 of the strand, where the ease at zero frequency reaches 1.
    for (uint32_t i = 2; i < 9; ++i) {
        // Full from a quarter of the strand on: every offset the same.
        EXPECT_NEAR(out[3 * i], out[6], 1e-6f);
        EXPECT_NEAR(out[3 * i + 2], out[8], 1e-6f);
    }
    // Equal offsets would also pass the loop if they were all zero; this rules that out.
    EXPECT_GT(std::hypot(out[6], out[8]), 0.0f);
}

TEST(CurlKernel, AWeightAcrossTheStrandEqualsNoWeight) {
    for (uint32_t n : {20u, 70u}) {
        auto once = [&](bool weighed) {
            CurlRig rig;
            std::vector<Vec3f> straight;
            for (uint32_t i = 0; i < n; ++i) straight.push_back(Vec3f(0.5f, 3.0f * i / (n - 1), 0));
            rig.addStrand(straight, Vec3f(0, 0, 1), kDraw);
            if (weighed) {
                rig.look.gValue2[1] = 0.8f;
                // gFlag2 holds the weight's direction as float bits, x at index 1 and y at index
                // 2.
                rig.look.gFlag2[1] = bitsOf(1.0f);  // along x, across the strand
            }
            return rig.curl();
        };
        // A weight with no component along the strand must leave the stretch at exactly 1, so the
        // outputs agree bit for bit.
        EXPECT_EQ(once(true), once(false)) << n;
    }
    // Along the strand the weight stretches the curl.
    CurlRig hanging;
    std::vector<Vec3f> down;
    for (uint32_t i = 0; i < 20; ++i) down.push_back(Vec3f(0, -3.0f * i / 19, 0));
    hanging.addStrand(down, Vec3f(0, 0, 1), kDraw);
    const std::vector<float> plain = hanging.curl();
    hanging.look.gValue2[1] = 0.8f;
    hanging.look.gFlag2[2] = bitsOf(-1.0f);
    EXPECT_NE(hanging.curl(), plain);
}

TEST(CurlKernel, SpacingAndShapesChangeTheCurl) {
    // A fresh rig per call with the same strand and draws, so differences come from the shape or
    // spacing alone.
    auto once = [](uint32_t shape, float spacing) {
        CurlRig rig;
        rig.look.gFlag[0] = shape;
        rig.look.gValue2[0] = spacing;
        rig.addStrand(wavyStrand(Vec3f(0, 0, 0), 30, 0.2f), Vec3f(0, 1, 0), kDraw);
        return rig.curl();
    };
    const std::vector<float> helix = once(0, 0.0f);
    EXPECT_NE(helix, once(0, 0.7f));
    EXPECT_NE(helix, once(1, 0.0f));
    EXPECT_NE(once(1, 0.0f), once(2, 0.0f));
    EXPECT_EQ(helix, once(3, 0.0f));  // coil is a helix of the given radius
}

// Clump records: root normal, 0, four draws.
std::vector<float> clumpRecords(const std::vector<Vec3f>& normals) {
    std::vector<float> r;
    // The second draw varies by clump, 0.1, 0.3 and 0.5 for the first three, so their curls
    // differ.
    for (std::size_t c = 0; c < normals.size(); ++c)
        r.insert(r.end(), {normals[c].x, normals[c].y, normals[c].z, 0.0f, 0.4f, 0.1f + 0.2f * c, 0.7f, 0.35f});
    return r;
}

TEST(CurlAxesKernel, OneMemberGivesItsSmoothCurveAndPointlessMembersCount) {
    CurlRig rig;
    rig.addStrand(wavyStrand(Vec3f(0, 0, 0), 10, 0.4f), Vec3f(0, 1, 0), kDraw);
    rig.addStrand({}, Vec3f(0, 1, 0), kDraw);
    rig.addStrand(wavyStrand(Vec3f(2, 0, 0), 10, 0.4f), Vec3f(0, 1, 0), kDraw);
    // Clumps: {0}; {0, 1} (one pointless member halves the mean); {0, 2}.
    const std::vector<float> out =
        rig.axes({{0}, {0, 1}, {0, 2}}, clumpRecords({Vec3f(0, 0, 1), Vec3f(0, 0, 1), Vec3f(0, 0, 0)}));
    Points pts;
    pts.in = rig.in;
    const KernelArgs& a = pts.bind();
    for (uint32_t k = 0; k < 32; ++k) {
        const Vec3f c = curvePointAt(a, 0, 10, static_cast<float>(k) / 31.0f);
        EXPECT_EQ(Vec3f(out[3 * k], out[3 * k + 1], out[3 * k + 2]), c) << k;
        const float* halved = &out[576 + 3 * k];
        // The empty member adds nothing to the sum yet counts in the divisor, so the mean is the
        // curve divided by 2.
        EXPECT_EQ(halved[1], c.y / 2.0f);
        const float* mean = &out[2 * 576 + 3 * k];
        // Strand 2 is strand 0 moved by 2 along x, so their mean lies 1 further along.
        EXPECT_FLOAT_EQ(mean[0], c.x + 1.0f);
    }
    // Arc lengths grow, spaced ones equal them unprofiled and unweighed.
    for (uint32_t j = 1; j < 32; ++j) {
        EXPECT_GT(out[480 + j], out[479 + j]);
        EXPECT_EQ(out[512 + j], out[480 + j]);
    }
    EXPECT_EQ(out[480], 0.0f);
    EXPECT_EQ(out[544], -7.0f);  // stretches are written only when weighed
    // K = 3 is odd: the idle half-group leaves record 3 alone.
    EXPECT_TRUE(std::all_of(out.begin() + 3 * 576, out.end(), [](float f) { return f == -7.0f; }));
    // Frames stay unit and square.
    for (uint32_t j = 0; j < 32; ++j) {
        // Nine floats per frame, tangent first and normal second.
        const float* f = &out[192 + 9 * j];
        const Vec3f t(f[0], f[1], f[2]), n(f[3], f[4], f[5]);
        EXPECT_NEAR(t.length(), 1.0f, 1e-5f);
        EXPECT_NEAR(n.length(), 1.0f, 1e-5f);
        EXPECT_NEAR(dot(t, n), 0.0f, 1e-5f);
    }
}

TEST(CurlAxesKernel, WeighedAxesWriteStretchesAndRespacedArcs) {
    CurlRig rig;
    std::vector<Vec3f> down;
    for (uint32_t i = 0; i < 12; ++i) down.push_back(Vec3f(0, -3.0f * i / 11, 0));
    rig.addStrand(down, Vec3f(0, 0, 1), kDraw);
    rig.look.gValue2[1] = 0.5f;
    rig.look.gFlag2[2] = bitsOf(-1.0f);
    const std::vector<float> out = rig.axes({{0}}, clumpRecords({Vec3f(0, 0, 1)}));
    // Nothing hangs below the tip, so its stretch is exactly 1, while the root carries the whole
    // strand.
    EXPECT_EQ(out[544 + 31], 1.0f);
    EXPECT_GT(out[544], 1.0f);
    EXPECT_LT(out[512 + 31], out[480 + 31]);  // stretched: less spaced arc
    EXPECT_EQ(out[512], 0.0f);
}

TEST(CurlKernel, StrandsOfAClumpShareOffsetsAndUnclumpedOnesCurlAlone) {
    CurlRig rig;
    const std::vector<Vec3f> a = wavyStrand(Vec3f(0, 0, 0), 15, 0.2f);
    std::vector<Vec3f> b = a;
    for (Vec3f& p : b) p = p + Vec3f(0.05f, 0, 0.02f);
    // Different draws from the first strand: offsets can agree only if the clump's record, not the
    // strand's own draws, sets the curl.
    const float other[4] = {0.9f, 0.1f, 0.5f, 0.2f};
    rig.addStrand(a, Vec3f(0, 1, 0), kDraw, 0);
    rig.addStrand(b, Vec3f(0, 1, 0), other, 0);
    rig.addStrand(a, Vec3f(0, 1, 0), kDraw, 0xFFFFFFFFu);
    const std::vector<float> records = clumpRecords({Vec3f(0, 1, 0)});
    const std::vector<float> axes = rig.axes({{0, 1}}, records);
    rig.put(kRigAux1, axes);
    rig.bindings.in5 = kRigAux1;
    const std::vector<float> out = rig.curl(true, &records);
    // Compares output minus input. Strands have 15 points, so the second starts at float 45 and
    // the third at 90.
    for (uint32_t i = 0; i < 15; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(out[3 * i + c] - a[i].x * (c == 0) - a[i].y * (c == 1) - a[i].z * (c == 2),
                        out[45 + 3 * i + c] - b[i].x * (c == 0) - b[i].y * (c == 1) - b[i].z * (c == 2), 1e-6f);
    // The unclumped strand equals its own-axis curl.
    CurlRig alone;
    alone.addStrand(a, Vec3f(0, 1, 0), kDraw);
    const std::vector<float> own = alone.curl();
    EXPECT_TRUE(std::equal(own.begin(), own.end(), out.begin() + 90));
}

TEST(CurlKernel, OutputDoesNotDependOnThreads) {
    auto runOnce = [](bool weighed) {
        CurlRig rig;
        if (weighed) {
            rig.look.gValue2[1] = 0.4f;
            rig.look.gFlag2[2] = bitsOf(-1.0f);
            rig.look.gValue2[0] = 0.5f;
        }
        // 2001 strands leave one over after the groups of four, and lengths from 2 to 46 fall on
        // both sides of 32 samples.
        for (uint32_t s = 0; s < 2001; ++s) {
            const float u[4] = {0.001f * (s % 997), 0.5f, 0.3f + 0.0001f * s, 0.77f};
            rig.addStrand(wavyStrand(Vec3f(0.01f * s, 0, 0), 2 + s % 45, 0.1f + 0.001f * (s % 50)), Vec3f(0, 1, 0), u);
        }
        return rig.curl();
    };
    // By clump: CurlAxes over clumps of five strands, then Curl.
    auto byClump = [] {
        CurlRig rig;
        rig.look.gValue2[1] = 0.4f;
        rig.look.gFlag2[2] = bitsOf(-1.0f);
        std::vector<std::vector<uint32_t>> members(301);
        for (uint32_t s = 0; s < 1501; ++s) {
            // Strands 0 to 4 form clump 0; strand 1500 is alone in clump 300, hence 301 clumps.
            const uint32_t c = s / 5;
            rig.addStrand(wavyStrand(Vec3f(0.01f * s, 0, 0), 2 + s % 40, 0.2f), Vec3f(0, 1, 0), kDraw, c);
            members[c].push_back(s);
        }
        std::vector<Vec3f> normals(301, Vec3f(0, 1, 0));
        const std::vector<float> records = clumpRecords(normals);
        std::vector<float> axes = rig.axes(members, records);
        rig.put(kRigAux1, axes);
        std::vector<float> out = rig.curl(true, &records);
        // Appends the axes so the comparison covers the output of both kernels.
        out.insert(out.end(), axes.begin(), axes.end());
        return out;
    };
    setThreadCount(1);
    const std::vector<float> one = byClump();
    // hardware_concurrency() may report 0 or 1; at least two threads are needed for the comparison
    // to mean anything.
    setThreadCount(std::max(2u, std::thread::hardware_concurrency()));
    const std::vector<float> many = byClump();
    setThreadCount(0);
    // Compares bits, so even 0 against -0 would count as a difference.
    EXPECT_TRUE(std::memcmp(one.data(), many.data(), one.size() * 4) == 0);
    for (bool weighed : {false, true}) {
        setThreadCount(1);
        const std::vector<float> a = runOnce(weighed);
        setThreadCount(std::max(2u, std::thread::hardware_concurrency()));
        const std::vector<float> b = runOnce(weighed);
        setThreadCount(0);
        EXPECT_TRUE(std::memcmp(a.data(), b.data(), a.size() * 4) == 0) << weighed;
    }
}

}  // namespace
}  // namespace quorvane::gpu
