/*
 * Runs the blend, part, tangle and run-end kernels on a few small strands and compares what they
 * write with values worked out by hand or with a second form of the same kernel. The rigs build on
 * KernelRig: buffers are put under numeric ids, the Look constants are set, a kernel is run, and
 * the output is read back by id. Inputs and constants must be in place before the run. Outputs are
 * filled beforehand, so points a kernel leaves unwritten show up in the comparison. The point
 * texture test goes without the rig and fills KernelArgs itself.
 */
#include "kernel_test_rig.h"
#include "kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace quorvane::gpu {
namespace {

using test::KernelRig;
using test::kRigAux0;
using test::kRigAux1;
using test::kRigIn;
using test::kRigOut;
using test::kRigOut2;
using test::prefixOffsets;

// Length of the segment that ends at point i. i must be at least 1, as the indices of the point
// before would wrap below zero.
float segLength(const std::vector<float>& p, uint32_t i) {
    const float dx = p[3 * i] - p[3 * i - 3], dy = p[3 * i + 1] - p[3 * i - 2], dz = p[3 * i + 2] - p[3 * i - 1];
    return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

// One strand of four points in two shapes with a common root: `a` is the kernel's input and `b`
// the strand it is mixed with.
struct BlendRig : KernelRig {
    std::vector<float> a{0.1f, 0.2f, 0.3f, 1.7f, -0.3f, 0.9f, 2.9f, 0.11f, 1.3f, 4.1f, 1.7f, -0.2f};
    std::vector<float> b{0.1f, 0.2f, 0.3f, 0.4f, 1.33f, 0.7f, -0.6f, 2.2f, 1.9f, 0.3f, 3.1f, 2.2f};
    BlendRig() {
        bindings.in4 = kRigAux0;
        // Offsets hold one entry more than there are strands, because a strand's end is read as
        // the next entry: one strand of 4 points needs 0 and 4.
        put(0, prefixOffsets({4}));
        put(kRigIn, a);
        put(kRigAux0, b);
        put(kRigOut, std::vector<float>(12, 0.0f));
        look.gStrandCount = 1;
        look.gPointCount = 4;
    }
};

// The comparison is exact on purpose: at either end of the mix, no rounding from the blend or from
// rebuilding segment lengths may reach the points.
TEST(BlendKernel, EndsOfTheMixGiveEitherStrandExactly) {
    for (uint32_t keepLength : {0u, 1u}) {
        BlendRig rig;
        rig.look.gFlag[0] = keepLength;
        rig.look.gValue[0] = -2.0f;  // clamped to 0
        rig.run(kBlend, 1, 64);
        EXPECT_EQ(rig.get(kRigOut, 12), rig.a) << keepLength;
        rig.look.gValue[0] = 1.0f;
        rig.run(kBlend, 1, 64);
        EXPECT_EQ(rig.get(kRigOut, 12), rig.b) << keepLength;
        rig.look.gValue[0] = 5.0f;  // clamped to 1
        rig.run(kBlend, 1, 64);
        EXPECT_EQ(rig.get(kRigOut, 12), rig.b) << keepLength;
    }
}

// Mixing the points alone would shorten segments whose directions differ; with the flag set, each
// segment must come out at the mean of its two source lengths.
TEST(BlendKernel, KeepLengthBlendsSegmentLengths) {
    BlendRig rig;
    rig.look.gFlag[0] = 1;
    rig.look.gValue[0] = 0.5f;
    rig.run(kBlend, 1, 64);
    const std::vector<float> out = rig.get(kRigOut, 12);
    for (uint32_t i = 1; i < 4; ++i)
        EXPECT_NEAR(segLength(out, i), 0.5f * (segLength(rig.a, i) + segLength(rig.b, i)), 1e-5f) << i;
}

TEST(BlendKernel, PerPointFormAgreesWithoutKeepLength) {
    BlendRig rig;
    rig.put(3, std::vector<float>{0, 0.2f, 0, 1, 1, 0});
    rig.look.gRamp[0] = 2;
    rig.look.gValue[0] = 0.7f;
    rig.run(kBlend, 1, 64);
    // Read as words, not floats, so the two forms must agree bit for bit; a float comparison would
    // let 0 and -0 pass as equal.
    const std::vector<uint32_t> perStrand = rig.get<uint32_t>(kRigOut, 12);
    // The per-point form needs each point's owner; all four points belong to strand 0.
    rig.put(19, std::vector<uint32_t>(4, 0));
    // Clearing the output keeps the first run's result from passing as the second's.
    rig.put(kRigOut, std::vector<float>(12, 0.0f));
    rig.run(kBlendPoints, 4, 256);
    EXPECT_EQ(rig.get<uint32_t>(kRigOut, 12), perStrand);
}

// A straight strand along x, with the away direction along y.
struct PartRig : KernelRig {
    // The constructor also runs the kernel, so a temporary PartRig is a complete dispatch whose
    // output can be read at once.
    PartRig(float distance, float strength) {
        bindings.in4 = kRigAux0;
        put(0, prefixOffsets({3}));
        put(kRigIn, std::vector<float>{0, 0, 0, 1, 0, 0, 2, 0, 0});
        put(kRigOut, std::vector<float>(9, 0.0f));
        put(kRigAux0, std::vector<float>{0, 2, 0, distance});
        look.gStrandCount = 1;
        look.gValue[0] = strength;
        look.gValue[1] = 2.0f;
        run(kPart, 1, 64);
    }
};

TEST(PartKernel, FallsOffQuadraticallyWithTheDistance) {
    // A strength of 3 must still stop at a right angle: point 1 goes from (1, 0, 0) to (0, 1, 0)
    // and no further.
    const std::vector<float> full = PartRig(0.0f, 3.0f).get(kRigOut, 9);
    EXPECT_NEAR(full[3], 0.0f, 1e-6f);
    EXPECT_NEAR(full[4], 1.0f, 1e-6f);
    EXPECT_NEAR(full[7], 2.0f, 1e-6f);
    // At half the width a quarter of the strength: a quarter of the right angle.
    const std::vector<float> quarter = PartRig(1.0f, 1.0f).get(kRigOut, 9);
    // Distance 1 over width 2 leaves (1 - 0.5)² = 0.25 of 90 degrees, which is 22.5 degrees, so
    // point 1 lands near (0.924, 0.383).
    const double angle = 0.25 * M_PI / 2;
    EXPECT_NEAR(quarter[3], std::cos(angle), 1e-6);
    EXPECT_NEAR(quarter[4], std::sin(angle), 1e-6);
    // At the width, past it and at a negative distance the strand must come back unchanged to the
    // bit.
    for (float far : {2.0f, 5.0f, -1.0f})
        EXPECT_EQ(PartRig(far, 1.0f).get(kRigOut, 9), (std::vector<float>{0, 0, 0, 1, 0, 0, 2, 0, 0})) << far;
}

// Two parallel strands of five points one unit apart, and a third strand
// whose point count the test chooses.
struct TangleRig : KernelRig {
    // Kept after the upload, so tests can check that strands came through unmoved.
    std::vector<float> in;
    explicit TangleRig(uint32_t third) {
        bindings.in4 = kRigAux0;
        put(0, prefixOffsets({5, 5, third}));
        for (int s = 0; s < 2; ++s)
            for (int i = 0; i < 5; ++i) in.insert(in.end(), {static_cast<float>(i), static_cast<float>(s), 0.0f});
        for (uint32_t i = 0; i < third; ++i) in.insert(in.end(), {0.0f, 0.0f, 5.0f});
        put(kRigIn, in);
        put(kRigOut, std::vector<float>(in.size(), 0.0f));
        look.gStrandCount = 3;
        look.gValue[0] = 1.0f;
        look.gValue[1] = 0.0f;
        look.gValue[2] = 1.0f;
    }
    // Takes four words per strand, the partner's index first, and runs at once; a test can change
    // the constants and call it again on the same input.
    void partners(const std::vector<uint32_t>& words) {
        put(kRigAux0, words);
        run(kTangle, 3, 64);
    }
};

uint32_t bitsOfFloat(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

TEST(TangleKernel, AMutualPairMovesHalfWayEach) {
    TangleRig rig(0);
    const uint32_t half = bitsOfFloat(0.5f);
    // The third strand's first word, all ones, means it has no partner.
    rig.partners({1, 0, half, 0, 0, 0, half, 0, 0xFFFFFFFFu, 0, 0, 0});
    const std::vector<float> out = rig.get(kRigOut, 30);
    // Both strands meet the same way: mirror images about y = 0.5.
    for (int i = 0; i < 5; ++i) {
        // Strand 1 starts at float 15, after five points of three floats. If a point of strand 0
        // rises to y = 0.3, its counterpart must sink to 0.7.
        EXPECT_NEAR(out[3 * i + 1], 1.0f - out[15 + 3 * i + 1], 1e-6f) << i;
        EXPECT_NEAR(out[3 * i], out[15 + 3 * i], 1e-6f) << i;
    }
    EXPECT_GT(out[7], 0.2f);  // the middle point pulled toward the partner
    // The pull may bend the strand but not stretch it: every segment keeps its length of 1, and
    // the root stays in place.
    for (uint32_t i = 1; i < 5; ++i) EXPECT_NEAR(segLength(out, i), 1.0f, 1e-5f);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    // Span 0 moves nothing.
    rig.look.gValue[2] = 0.0f;
    rig.partners({1, 0, half, 0, 0, 0, half, 0, 0xFFFFFFFFu, 0, 0, 0});
    EXPECT_EQ(rig.get(kRigOut, 30), rig.in);
}

TEST(TangleKernel, PartnersWithoutSegmentsCountAsNone) {
    // Strands of 0 or 1 points have no segment to be pulled toward, and index 7 lies beyond the
    // three strands; both must leave the input exactly as it was.
    for (uint32_t third : {0u, 1u}) {
        TangleRig rig(third);
        const uint32_t one = bitsOfFloat(1.0f);
        // Strand 0's partner is the short strand, strand 1's lies past the strands.
        rig.partners({2, 0, one, 0, 7, 0, one, 0, 0xFFFFFFFFu, 0, 0, 0});
        EXPECT_EQ(rig.get(kRigOut, rig.in.size()), rig.in) << third;
    }
}

TEST(RunEndKernels, PointStrandsLayoutGatherAndWidths) {
    KernelRig rig;
    // The counts give offsets 0, 2, 2, 3. The empty strand 1 owns no point, so the expected owners
    // jump from 0 to 2.
    rig.put(0, prefixOffsets({2, 0, 1}));
    rig.put(kRigOut, std::vector<uint32_t>(3, 99));
    rig.look.gStrandCount = 3;
    rig.run(kPointStrands, 3, 64);
    EXPECT_EQ(rig.get<uint32_t>(kRigOut, 3), (std::vector<uint32_t>{0, 0, 2}));

    // Layout: one output strand of two points from source point 1, mirrored
    // in y = 1 and then offset.
    KernelRig lay;
    lay.bindings.in4 = kRigAux0;
    lay.bindings.in5 = kRigAux1;
    lay.bindings.out2 = kRigOut2;
    lay.put(0, prefixOffsets({2}));
    lay.put(kRigIn, std::vector<float>{9, 9, 9, 1, 2, 3, 4, 5, 6});
    std::vector<uint32_t> record{1, 3, 0, 0, 0, 0, 0, 0};
    const float offset[3] = {10, 20, 30};
    // The record is a buffer of words, so the offset goes in as raw float bits rather than
    // converted numbers.
    std::memcpy(&record[4], offset, 12);
    lay.put(kRigAux0, record);
    lay.put(kRigAux1, std::vector<uint32_t>{7, 8, 9});
    lay.put(kRigOut, std::vector<float>(6, 0.0f));
    lay.put(kRigOut2, std::vector<uint32_t>(2, 0));
    lay.look.gStrandCount = 1;
    lay.look.gFlag[0] = 1;
    lay.look.gFlag[1] = 1;
    lay.look.gValue[0] = 1.0f;
    lay.run(kLayout, 1, 64);
    // Source point (1, 2, 3) mirrors to y = 2 * 1 - 2 = 0 and moves by (10, 20, 30) to (11, 20,
    // 33); (4, 5, 6) gives y = -3 and ends at (14, 17, 36).
    EXPECT_EQ(lay.get(kRigOut, 6), (std::vector<float>{11, 20, 33, 14, 17, 36}));
    EXPECT_EQ(lay.get<uint32_t>(kRigOut2, 2), (std::vector<uint32_t>{8, 9}));

    KernelRig widths;
    widths.bindings.in4 = kRigAux0;
    widths.put(kRigIn, std::vector<float>{0.5f, 0.25f, 0.125f});
    widths.put(kRigAux0, std::vector<uint32_t>{2, 0});
    // The first value of each pair must survive; only the second is replaced, by input widths 2
    // and 0.
    widths.put(kRigOut, std::vector<float>{-1, -1, -2, -2});
    widths.look.gPointCount = 2;
    widths.look.gFlag[0] = 1;
    widths.run(kUvWidths, 2, 256);
    EXPECT_EQ(widths.get(kRigOut, 4), (std::vector<float>{-1, 0.125f, -2, 0.5f}));
}

TEST(RunEndKernels, FramesOfOnePointAndPerPointForm) {
    KernelRig rig;
    rig.bindings.out2 = kRigOut2;
    rig.bindings.out3 = 45;
    rig.put(0, prefixOffsets({1, 0, 4}));
    // The last strand repeats the point (1, 0, 0), so the frames must also cope with a segment of
    // no length.
    rig.put(kRigIn, std::vector<float>{0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 2, 1, 0});
    rig.put(1, std::vector<float>{0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    for (int32_t id : {kRigOut, kRigOut2, 45}) rig.put(id, std::vector<float>(15, -3.0f));
    rig.look.gStrandCount = 3;
    rig.look.gPointCount = 5;
    rig.run(kLines, 3, 64);
    std::vector<uint32_t> perStrand;
    for (int32_t id : {kRigOut, kRigOut2, 45}) {
        const std::vector<uint32_t> w = rig.get<uint32_t>(id, 15);
        perStrand.insert(perStrand.end(), w.begin(), w.end());
    }
    const std::vector<float> tangent = rig.get(kRigOut2, 3);
    EXPECT_EQ(tangent, (std::vector<float>{0, 1, 0}));  // one point: the root normal
    // Point 0 belongs to strand 0 and the other four to strand 2, as strand 1 is empty.
    rig.put(19, std::vector<uint32_t>{0, 2, 2, 2, 2});
    for (int32_t id : {kRigOut, kRigOut2, 45}) rig.put(id, std::vector<float>(15, -3.0f));
    rig.run(kLinesPoints, 5, 256);
    std::vector<uint32_t> perPoint;
    for (int32_t id : {kRigOut, kRigOut2, 45}) {
        const std::vector<uint32_t> w = rig.get<uint32_t>(id, 15);
        perPoint.insert(perPoint.end(), w.begin(), w.end());
    }
    EXPECT_EQ(perPoint, perStrand);
}

// A texture in memory, row by row with four floats per texel. The fill of -5 shows which texels
// were never written.
struct Texels : PointTexture {
    uint32_t width;
    std::vector<float> data;
    explicit Texels(uint32_t w, uint32_t rows) : width(w), data(4 * w * rows, -5.0f) {}
    float* texel(uint32_t column, uint32_t row) const override {
        // The interface's texel() is const yet hands out writable memory, hence the cast; the
        // Texels objects themselves are not const.
        return const_cast<float*>(data.data()) + 4 * (static_cast<std::size_t>(row) * width + column);
    }
};

TEST(RunEndKernels, PointTextureWritesOnlyWhereOneIsBound) {
    std::vector<uint32_t> offsets = prefixOffsets({1, 2});
    std::vector<float> points{1, 2, 3, 4, 5, 6, 4, 5, 9};
    std::vector<float> widths{0.5f, 0.25f, 0.125f};
    Look look{};
    look.gStrandCount = 2;
    look.gPointCount = 3;
    look.gFlag[0] = 4;
    look.gDispatch[0] = 1;
    KernelArgs args;
    args.look = &look;
    args.gOffsets = {offsets.data(), offsets.size() * 4};
    args.gIn = {reinterpret_cast<uint32_t*>(points.data()), points.size() * 4};
    args.gAux0 = {reinterpret_cast<uint32_t*>(widths.data()), widths.size() * 4};
    // No texture: nothing is written and nothing is dereferenced.
    kernel::builtinCpuKernel(kPointsTexture)(args, GroupRange{0, 0, 0, 1, 1, 1});
    // The points' owners are not bound yet, so this form has to return before it looks up any
    // strand.
    kernel::builtinCpuKernel(kPointsTexturePoints)(args, GroupRange{0, 0, 0, 1, 1, 1});
    Texels texels(4, 2);
    args.gOutTexture = &texels;
    kernel::builtinCpuKernel(kPointsTexture)(args, GroupRange{0, 0, 0, 1, 1, 1});
    // Each point takes two texels: position with strand index, then direction with width. Three
    // points fill six of the eight texels, and the last two keep their fill.
    const std::vector<float> expected{1, 2, 3, 0, 0, 1, 0, 0.5f,   4,  5,  6,  1,  0,  0,  1,  0.25f,
                                      4, 5, 9, 1, 0, 0, 1, 0.125f, -5, -5, -5, -5, -5, -5, -5, -5};
    EXPECT_EQ(texels.data, expected);
    Texels perPoint(4, 2);
    args.gOutTexture = &perPoint;
    std::vector<uint32_t> owners{0, 1, 1};
    args.gPointStrands = {owners.data(), owners.size() * 4};
    kernel::builtinCpuKernel(kPointsTexturePoints)(args, GroupRange{0, 0, 0, 1, 1, 1});
    EXPECT_EQ(perPoint.data, expected);
}

}  // namespace
}  // namespace quorvane::gpu
