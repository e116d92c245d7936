/*
 * Checks how strands, guides, meshes and tangle state are packed into the flat buffers that the
 * look kernels read. The tests build a few strands or a tiny mesh, call one of the input builders
 * and compare entries at fixed offsets. Those offsets are the layout itself: a change of stride or
 * word order in a builder has to be matched here. Where a builder can refuse its input, the tests
 * expect a null result, in several cases with an exact reason string. No state is shared between
 * tests, so they can run in any order.
 */
#include "look_test_support.h"

#include <quorvane/guides/guide.h>
#include <quorvane/look/look_inputs.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/look/tangle_state.h>
#include <quorvane/motion/wind_timing.h>

#include <gtest/gtest.h>

#include <cstring>

namespace quorvane::gpu {
namespace {

// A unit square in the z = 0 plane, split along the diagonal from point 0 to point 2. Both
// triangles run counter-clockwise seen from +z. It carries no UVs until a test sets them.
std::shared_ptr<ScalpMesh> flatScalp() {
    std::vector<Vec3f> points = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0), Vec3f(0, 1, 0)};
    std::vector<ScalpMesh::Triangle> triangles = {{0, 1, 2}, {0, 2, 3}};
    return std::make_shared<ScalpMesh>(std::move(points), std::move(triangles));
}

TEST(StageInputs, CurlClumpsInOrderOfFirstAppearance) {
    auto strands = test::lineStrands(4, 3);
    // Ids are rounded before they are compared: 2.4 becomes 2, while 2.6 and 2.5 both become 3,
    // which leaves two clumps. The negative id puts strand 2 in no clump.
    strands->addStrandChannel("clumpId", 0.0f) = {2.4f, 2.6f, -1.0f, 2.5f};
    const auto curl = curlInputs(*strands, nullptr, "clumpId", 5);
    // ASSERT rather than EXPECT, because the lines below dereference the result.
    ASSERT_NE(curl, nullptr);
    EXPECT_EQ(curl->clumpCount, 2u);
    EXPECT_EQ(*curl->clumpOfStrand, (std::vector<int32_t>{0, 1, -1, 1}));
    // One array holds offsets and then members. Offsets 0, 1, 3 say that clump 0 has one strand
    // and clump 1 has two; the strands 0 | 1, 3 follow.
    EXPECT_EQ(*curl->clumpMembers, (std::vector<int32_t>{0, 1, 3, 0, 1, 3}));
    // Eight floats per clump; entries 4 to 7 of the first clump are its random numbers, in [0, 1).
    ASSERT_EQ(curl->clumpFrames->size(), 16u);
    EXPECT_EQ((*curl->clumpFrames)[0], 0.0f);  // no scalp: no axis, still the random numbers
    for (int j = 4; j < 8; ++j) {
        EXPECT_GE((*curl->clumpFrames)[j], 0.0f);
        EXPECT_LT((*curl->clumpFrames)[j], 1.0f);
    }
    EXPECT_EQ(curlInputs(*strands, nullptr, "missing", 5), nullptr);
}

TEST(StageInputs, ACurlClumpOfHiddenStrandsHasNoMembers) {
    auto strands = test::lineStrands(3, 2);
    strands->addStrandChannel("clumpId", 0.0f) = {1.0f, 1.0f, 4.0f};
    strands->addStrandChannel("_preview", 0.0f) = {0.0f, 0.2f, 1.0f};
    const auto curl = curlInputs(*strands, nullptr, "clumpId", 1);
    // The hidden clump still uses up number 0, so the visible strand gets 1 and not 0.
    EXPECT_EQ(*curl->clumpOfStrand, (std::vector<int32_t>{-1, -1, 1}));
}

TEST(StageInputs, TwistAxesFromGuidesWithTwoPointsOrMore) {
    GuideSet guides;
    // A single point gives no direction, so this guide is dropped before axes are numbered. It
    // sits at the origin and would otherwise be the nearest one to strand 0.
    guides.addGuide(1, {Vec3f(0, 0, 0)});
    guides.addGuide(2, {Vec3f(5, 0, 0), Vec3f(5, 1, 0)});
    std::vector<Vec3f> long40;
    for (int i = 0; i < 40; ++i) long40.push_back(Vec3f(0, static_cast<float>(i), 0));
    guides.addGuide(3, long40);
    auto strands = test::lineStrands(2, 2);
    std::string reason;
    const auto twist = twistInputs(*strands, &guides, "clump", false, reason);
    ASSERT_NE(twist, nullptr);
    EXPECT_EQ(twist->count, 2u);
    // 194 floats: the points of both axes fill the first 192, then comes one float per axis. Entry
    // 193 is the second axis's, and 39 matches the length of 40 points spaced one unit apart.
    EXPECT_EQ(twist->axes->size(), 64u * 3 + 2);
    EXPECT_FLOAT_EQ((*twist->axes)[64 * 3 + 1], 39.0f);
    EXPECT_EQ((*twist->strandAxes)[0], 1u);  // the 40-point guide's root is nearest (0, 0, 0)
    const std::vector<uint32_t> list = {1};
    EXPECT_EQ(twistInputs(*strands, nullptr, "clump", false, reason, &list), nullptr);
    EXPECT_EQ(twistInputs(*strands, nullptr, "clump", false, reason), nullptr);
    EXPECT_EQ(reason, "no axes, and no 'clump' channel to find the clumps (the CPU's)");
}

TEST(StageInputs, TwistClumpsNumberedByFirstAppearance) {
    auto strands = test::lineStrands(10, 2);
    std::vector<float>& ids = strands->addStrandChannel("clump", 0.0f);
    // Widely spaced ids must not inflate the count: 0 and 5000 give two clumps, not 5001.
    for (std::size_t i = 0; i < 10; ++i) ids[i] = i % 2 ? 5000.0f : 0.0f;
    std::string reason;
    const auto twist = twistInputs(*strands, nullptr, "clump", false, reason);
    ASSERT_NE(twist, nullptr);
    EXPECT_EQ(twist->count, 2u);
    EXPECT_EQ((*twist->strandAxes)[0], 0u);
    // Four words per strand, so index 4 is the first word of strand 1, which is in the second
    // clump.
    EXPECT_EQ((*twist->strandAxes)[4], 1u);
    // With two clumps the offsets are 0, 5, 10, so the members start at index 3 with the even
    // strands 0, 2 and so on.
    EXPECT_EQ((*twist->clumpMembers)[2], 10);
    EXPECT_EQ((*twist->clumpMembers)[3], 0);
    EXPECT_EQ((*twist->clumpMembers)[4], 2);
}

TEST(StageInputs, TanglePairsShareTheSmallerIdsValue) {
    auto strands = test::lineStrands(4, 2);
    strands->mutableIds() = {40, 10, 30, 20};
    TangleState state;
    state.partners = {1, 0, 0, 4};  // 0 and 1 mutual, 2 one-sided, 3 past the strands
    state.pairing = {0.25f, 0.75f, 0.5f, 0.125f};
    const auto tangle = tangleInputs(*strands, state);
    const std::vector<uint32_t>& w = *tangle->partners;
    // Words hold either integers or float bits; memcpy reads the bits without converting the
    // value.
    auto f = [&](std::size_t k) {
        float v;
        std::memcpy(&v, &w[k], 4);
        return v;
    };
    // Each strand has four words, beginning with partner, shared value and weight. Strands 0 and 1
    // name each other, so both take strand 1's 0.75 (id 10 is below 40) and a weight of 0.5.
    EXPECT_EQ(w[0], 1u);
    EXPECT_EQ(f(1), 0.75f);  // strand 1 has the smaller id
    EXPECT_EQ(f(2), 0.5f);
    EXPECT_EQ(f(5), 0.75f);
    EXPECT_EQ(f(6), 0.5f);
    EXPECT_EQ(w[8], 0u);
    EXPECT_EQ(f(9), 0.5f);
    // Strand 0 does not name strand 2 back, so strand 2 has the full weight of 1 instead of half.
    EXPECT_EQ(f(10), 1.0f);
    // Partner 4 is out of range for four strands and becomes the no-partner marker.
    EXPECT_EQ(w[12], 0xffffffffu);
}

TEST(StageInputs, RestoreResamplesTheReferenceToTheStrand) {
    auto strands = test::lineStrands(2, 9);
    strands->addStrand(7, {Vec3f(0, 0, 0)});
    StrandSet reference;
    reference.addStrand(100, {Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 2, 0), Vec3f(0, 3, 0), Vec3f(0, 4, 0)});
    float longest = 0.0f;
    bool has = false;
    const auto restore = restoreInputs(*strands, &reference, nullptr, &longest, &has);
    const std::vector<float>& lengths = *restore->lengths;
    EXPECT_TRUE(has);
    // Lengths are stored per point, so the strands start at 0, 9 and 18. The first entry of a
    // strand is the whole length and the next ones are segments: 4 units over 8 segments give 0.5.
    EXPECT_FLOAT_EQ(lengths[0], 4.0f);  // the 5-point reference's own length
    EXPECT_FLOAT_EQ(lengths[1], 0.5f);  // resampled to 9 points
    EXPECT_EQ(lengths[9], -1.0f);       // strand 101 has no reference
    EXPECT_EQ(lengths[18], -1.0f);      // one point: -1 and no segment
    EXPECT_FLOAT_EQ((*restore->rootSegments)[1], 0.5f);
    EXPECT_EQ((*restore->rootSegments)[8], 0.0f);
    EXPECT_FLOAT_EQ(longest, 4.0f);
    GuideSet curves;
    curves.addGuide(101, {Vec3f(0, 0, 0), Vec3f(2, 0, 0)});
    const auto fromCurves = restoreInputs(*strands, nullptr, &curves, nullptr, &has);
    EXPECT_FLOAT_EQ((*fromCurves->lengths)[9], 2.0f);
    EXPECT_EQ((*fromCurves->lengths)[0], -1.0f);
}

TEST(StageInputs, SmoothingTableWindows) {
    EXPECT_EQ(smoothingShift(0.5f, 8), 8.0);
    const std::vector<SmoothingEntry> table = smoothingTable(0.5f, 8);
    ASSERT_EQ(table.size(), 32u);
    // Cell 0: 0.5 + 4 up, 0.5 - 4 down (wrapping once below 0).
    EXPECT_EQ(table[0].wraps, 0.0);
    EXPECT_EQ(table[0].index, 4u);
    EXPECT_EQ(table[0].fraction, 0.5);
    // The downward half of the table starts at 16. Here 0.5 - 4 = -3.5, and adding 16 cells gives
    // 12.5: index 12, fraction 0.5, one wrap below.
    EXPECT_EQ(table[16].wraps, -1.0);
    EXPECT_EQ(table[16].index, 12u);
    EXPECT_TRUE(smoothingTable(0.5f, 0).empty());
}

TEST(StageInputs, ClumpVariationFollowsIdsAndSeed) {
    const std::vector<float> a = clumpVariation({7, 9}, 3);
    EXPECT_EQ(a, clumpVariation({7, 9}, 3));
    EXPECT_NE(a, clumpVariation({7, 9}, 4));
    // Four floats per clump id.
    ASSERT_EQ(a.size(), 8u);
    EXPECT_EQ(a[3], 0.0f);
    const auto clump = clumpInputs(nullptr, std::vector<float>(96 * 2), std::vector<float>(6), {7, 9}, 3);
    EXPECT_EQ(clump->clumpCount, 2u);
    EXPECT_EQ(*clump->variation, a);
}

TEST(StageInputs, RootRowsAndTangents) {
    auto scalp = flatScalp();
    auto strands = test::lineStrands(2, 2);
    strands->mutableRoots()[0] = StrandRoot{0, 0.2f, 0.2f};
    const auto roots = rootInputs(*strands, scalp.get());
    ASSERT_EQ(roots->rows->size(), 16u);
    EXPECT_EQ((*roots->rows)[3], 1.0f);
    EXPECT_EQ((*roots->rows)[4], 0.0f);  // no UVs: a zero tangent
    // Strand 1 was given no root here, and its whole row of eight stays zero.
    for (int k = 8; k < 16; ++k) EXPECT_EQ((*roots->rows)[k], 0.0f);
    // Three UVs per triangle, in the corner order of flatScalp. U equals x at every corner, so the
    // U tangent is +x.
    scalp->setCornerUvs({Vec2f(0, 0), Vec2f(1, 0), Vec2f(1, 1), Vec2f(0, 0), Vec2f(1, 1), Vec2f(0, 1)});
    const Vec3f t = triangleUTangent(*scalp, 0);
    EXPECT_FLOAT_EQ(t.x, 1.0f);
    EXPECT_FLOAT_EQ(t.y, 0.0f);
}

TEST(StageInputs, MeshCutAndJiggleOnEmptyMeshes) {
    EXPECT_EQ(meshCutInputs(nullptr)->meshData, nullptr);
    ScalpMesh empty;
    EXPECT_EQ(meshCutInputs(&empty)->meshData, nullptr);
    auto strands = test::lineStrands(2, 2);
    JiggleScalpMotion motion;
    const auto jiggle = jiggleInputs(*strands, empty, motion);
    EXPECT_EQ(jiggle->lagFrames->size(), 12u);
    EXPECT_EQ(jiggle->lagMatrices->size(), 9u);
    int32_t face = 0;
    // Copied as bits because -1 as an integer is all ones, which as a float is a NaN and would
    // never compare equal.
    std::memcpy(&face, jiggle->rootsOnLag->data() + 3, sizeof face);
    EXPECT_EQ(face, -1);  // an integer word, as the kernel reads it
}

TEST(StageInputs, CollideSurfacesAndRoots) {
    std::string reason;
    auto scalp = flatScalp();
    std::vector<std::shared_ptr<const ScalpMesh>> three(3, scalp);
    // The fields are null here too, yet the reason is about the count, so the count is tested
    // first.
    EXPECT_EQ(collideInputs(three, 0, std::vector<std::shared_ptr<const MeshDistanceField>>(3), 0.1f, reason, {}, 0.5f,
                            0.6f, false),
              nullptr);
    EXPECT_EQ(reason, "more surfaces than the kernel reads (the CPU's)");
    std::vector<std::shared_ptr<const ScalpMesh>> two(2, scalp);
    const std::vector<std::shared_ptr<const MeshDistanceField>> noFields(2);
    EXPECT_EQ(collideInputs(two, 0, noFields, 0.1f, reason, {}, 0.5f, 0.6f, false), nullptr);
    EXPECT_EQ(reason, "a surface has no field the GPU can read (deformed: the CPU's)");
    const auto exact = collideInputs(two, 2, noFields, 0.1f, reason, {std::make_shared<int>(1)}, 0.5f, 0.6f, false);
    ASSERT_NE(exact, nullptr);
    // Bits 0 and 1: both surfaces lack a field, so both go to the host side. Each still gets a
    // grid entry.
    EXPECT_EQ(exact->hostMask, 3u);
    EXPECT_EQ(exact->grids.size(), 2u);
    EXPECT_EQ(exact->grids[0]->size(), 20u);
    EXPECT_EQ(exact->host->meshes.size(), 2u);
    EXPECT_EQ(exact->surfaceMask, 2u);

    auto strands = test::lineStrands(5, 2);
    strands->mutableRoots()[4] = StrandRoot{1, 0.5f, 0.25f};
    // Rows follow the list and not the strand order: row 0 is strand 4, and 9 is past the five
    // strands, so row 2 gets face -1.
    const std::vector<uint32_t> list = {4, 0, 9};
    const auto bound = bindCollideRoots(exact, *strands, &list);
    ASSERT_EQ(bound->host->strandRoots->size(), 3u);
    EXPECT_EQ((*bound->host->strandRoots)[0].face, 1);
    EXPECT_EQ((*bound->host->strandRoots)[2].face, -1);
    // Binding leaves its source untouched, so one set of surfaces can be bound to several strand
    // lists.
    EXPECT_EQ(exact->host->strandRoots, nullptr);
}

}  // namespace
}  // namespace quorvane::gpu
