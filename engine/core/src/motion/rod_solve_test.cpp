/*
 * Runs solveRods on small curved guides that start in their rest shape and are then disturbed by
 * hand. Rod owns the arrays and lane() lends them to the solver, which writes positions and
 * orientations back in place, so the tests read results from the Rod. The checks cover rest,
 * stretch, bending, fixed points, a zero-length segment and bitwise equality between batched and
 * single solves.
 */
#include "rod_solve.h"

#include <quorvane/guides/guide.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace quorvane {
namespace {

// One guide at rest in its groomed shape, ready for the solve.
struct Rod {
    std::vector<Vec3f> positions, targets;
    std::vector<Quat> orientations, rest;
    std::vector<SegmentConstraint> segments;
    std::vector<float> rootFactors;
    Quat root = kIdentityQuat;

    Rod(const std::vector<Vec3f>& shape, float bend, float twist) {
        GuideSet set;
        set.addGuide(1, shape);
        const GuideFrames frames = buildGuideFrames(set, nullptr, {-1}, shape.size());
        root = frames.roots[0].rotation;
        positions = targets = shape;
        rest = frames.restDarboux;
        orientations.assign(shape.size(), kIdentityQuat);
        // Chains the rest turns from the root with the same product the solver uses for its
        // expected orientation, so the bend error starts at zero.
        Quat q = root;
        for (std::size_t k = 1; k < shape.size(); ++k) orientations[k] = q = quatNormalize(quatMultiply(q, rest[k]));
        segments.assign(shape.size(), SegmentConstraint());
        for (std::size_t k = 1; k < shape.size(); ++k) {
            const float L = frames.restLengths[k];
            const float lw = frames.lengthWeights[k];
            // Stretch compliance 0 is rigid. With a positive length weight, a bend or twist of -1
            // stays negative and switches those rows off, while 0 makes them rigid.
            segments[k] = SegmentConstraint{L, 1.0f, 4.0f * lw, 0.0f, bend * lw, twist * lw};
        }
        rootFactors.assign(shape.size(), 0.0f);
    }
    // The lane points into this Rod's vectors, so the Rod must outlive it and the vectors must not
    // be resized meanwhile.
    RodLane lane() {
        return RodLane{positions.data(), targets.data(),  orientations.data(), root,
                       rest.data(),      segments.data(), rootFactors.data(),  positions.size()};
    }
};

std::vector<Vec3f> curve(int n) {
    std::vector<Vec3f> p;
    for (int j = 0; j < n; ++j) {
        // Point 2 has t = 0.5 and lies at about (0.075, 0.5, 0.084).
        const float t = 0.25f * static_cast<float>(j);
        p.push_back(Vec3f(0.3f * t * t, t, 0.1f * std::sin(2.0f * t)));
    }
    return p;
}

float segmentLength(const std::vector<Vec3f>& p, std::size_t k) {
    const Vec3f d = p[k] - p[k - 1];
    return std::sqrt(dot(d, d));
}

TEST(RodSolve, ARodAtRestStaysAtRest) {
    // Root factors are 0 here, so the target pull cannot hide a drift caused by the constraints.
    Rod rod(curve(8), 0.01f, 0.01f);
    RodLane lane = rod.lane();
    solveRods(&lane, 1, 6);
    for (std::size_t k = 0; k < rod.positions.size(); ++k) {
        EXPECT_NEAR(rod.positions[k].x, rod.targets[k].x, 1e-5f);
        EXPECT_NEAR(rod.positions[k].y, rod.targets[k].y, 1e-5f);
        EXPECT_NEAR(rod.positions[k].z, rod.targets[k].z, 1e-5f);
    }
}

TEST(RodSolve, StretchPullsBackAndBendingRestoresTheShape) {
    const std::vector<Vec3f> shape = curve(8);
    Rod stretched(shape, -1.0f, -1.0f);
    // Lengthens the last segment from about 0.35 to about 0.51; the solve must bring that excess
    // of 0.16 below 0.05.
    stretched.positions[7] = stretched.positions[7] + Vec3f(0.0f, 0.2f, 0.0f);
    RodLane lane = stretched.lane();
    solveRods(&lane, 1, 6);
    EXPECT_LT(std::fabs(segmentLength(stretched.positions, 7) - segmentLength(shape, 7)), 0.05f);
    EXPECT_EQ(stretched.positions[0], shape[0]);  // the root never moves

    // A bent tip comes back further with bending on than with it off.
    auto pushed = [&](float bend) {
        Rod rod(shape, bend, bend);
        // Shears the outer half sideways by 0.1, 0.2, 0.3 and 0.4, so the tip starts 0.4 away from
        // its rest place.
        for (std::size_t k = 4; k < 8; ++k)
            rod.positions[k] = rod.positions[k] + Vec3f(0.1f * static_cast<float>(k - 3), 0.0f, 0.0f);
        RodLane l = rod.lane();
        solveRods(&l, 1, 6);
        const Vec3f d = rod.positions[7] - shape[7];
        return std::sqrt(dot(d, d));
    };
    EXPECT_LT(pushed(0.0f), pushed(-1.0f));
}

TEST(RodSolve, PinnedPointsAndRootPull) {
    const std::vector<Vec3f> shape = curve(6);
    Rod rod(shape, 0.1f, 0.1f);
    rod.positions[3] = rod.positions[3] + Vec3f(0.3f, 0.0f, 0.0f);
    rod.segments[2].invMass = 0.0f;  // point 2 has no strength
    rod.rootFactors[1] = 1.0f;
    RodLane lane = rod.lane();
    solveRods(&lane, 1, 4);
    // Exact equality is fair: the solver skips the write for zero inverse mass, and this point's
    // root factor is 0.
    EXPECT_EQ(rod.positions[2], shape[2]);
    EXPECT_EQ(rod.positions[1], shape[1]);  // pulled fully onto its target

    // A zero-length rest segment takes no part and nothing goes astray.
    std::vector<Vec3f> doubled = shape;
    // Points 2 and 3 now coincide, which leaves segment 3 without a direction to divide out.
    doubled[3] = doubled[2];
    Rod flat(doubled, 0.1f, 0.1f);
    flat.positions[5] = flat.positions[5] + Vec3f(0.1f, 0.0f, 0.0f);
    RodLane fl = flat.lane();
    solveRods(&fl, 1, 6);
    for (const Vec3f& p : flat.positions) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
}

TEST(RodSolve, LanesEqualGuidesSolvedAlone) {
    std::vector<Rod> together, alone;
    for (int g = 0; g < 4; ++g) {
        std::vector<Vec3f> shape = curve(9);
        for (Vec3f& p : shape) p = p + Vec3f(static_cast<float>(g), 0.0f, 0.0f);
        for (auto* set : {&together, &alone}) {
            // Guide 0 gets a bend compliance of 0 and the others rising values, so the lanes of
            // the batch differ in stiffness as well as place.
            set->emplace_back(shape, 0.05f * static_cast<float>(g), 0.02f);
            Rod& r = set->back();
            r.positions[8] = r.positions[8] + Vec3f(0.1f, 0.05f * static_cast<float>(g), 0.0f);
            r.rootFactors[1] = 0.5f;
        }
    }
    // Lanes are taken only once the vector of rods is full, as its growth may relocate them.
    std::vector<RodLane> lanes;
    for (Rod& r : together) lanes.push_back(r.lane());
    solveRods(lanes.data(), lanes.size(), 6);
    for (int g = 0; g < 4; ++g) {
        RodLane one = alone[g].lane();
        solveRods(&one, 1, 6);
        // Compares bytes, not values, so a difference in the last bit or in the sign of a zero
        // would fail.
        EXPECT_EQ(std::memcmp(together[g].positions.data(), alone[g].positions.data(), 9 * sizeof(Vec3f)), 0);
        EXPECT_EQ(std::memcmp(together[g].orientations.data(), alone[g].orientations.data(), 9 * sizeof(Quat)), 0);
    }
}

}  // namespace
}  // namespace quorvane
