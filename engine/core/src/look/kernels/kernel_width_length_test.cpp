/*
 * Runs the length, restore-length, longest, width and affect kernels on small hand-made strands
 * and compares the buffers they write with worked results. A test fills numbered buffers on a rig,
 * sets constants in rig.look, runs a kernel and reads an output buffer back. Buffers and constants
 * stay on the rig between runs, so a later run in a test changes just what differs. Outputs are
 * usually preset to a value the kernel would not produce, which exposes entries it left alone. The
 * last tests run several kernels over a generated groom and compare results across thread counts,
 * strand layouts and dispatch shapes.
 */
#include "kernel_test_rig.h"

#include <quorvane/look/look_stage.h>
#include <quorvane/foundation/parallel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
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

// A straight strand along x from the origin, one unit a segment.
std::vector<float> straight(uint32_t n, float step = 1.0f) {
    std::vector<float> p;
    for (uint32_t i = 0; i < n; ++i) p.insert(p.end(), {step * i, 0.0f, 0.0f});
    return p;
}

TEST(LengthKernel, KeepsAShareResampledOverThePointCount) {
    KernelRig rig;
    // Counts become running offsets with one extra entry at the end, so {11} gives 0 and 11, and
    // strand s spans entries s to s + 1.
    rig.put(0, prefixOffsets({11}));
    rig.put(kRigIn, straight(11));
    rig.put(kRigOut, std::vector<float>(33, -9.0f));
    rig.look.gStrandCount = 1;
    rig.look.gValue[0] = 0.5f;
    rig.run(kLength, 1, 64);
    const std::vector<float> half = rig.get(kRigOut, 33);
    for (uint32_t i = 0; i < 11; ++i) {
        // The strand is 10 long; half of it is 5, still spread over 11 points, so the spacing
        // drops from 1 to 0.5. These numbers are exact in binary, which allows an exact compare.
        EXPECT_EQ(half[3 * i], 0.5f * i) << i;
        EXPECT_EQ(half[3 * i + 1], 0.0f);
    }
    // A negative share counts as none: the points all collapse onto the root, which is the origin
    // here.
    rig.look.gValue[0] = -1.0f;
    rig.run(kLength, 1, 64);
    const std::vector<float> root = rig.get(kRigOut, 33);
    for (float v : root) EXPECT_EQ(v, 0.0f);
}

TEST(LengthKernel, RandomShorteningReadsTheStrandData) {
    KernelRig rig;
    rig.put(0, prefixOffsets({3, 3}));
    std::vector<float> in = straight(3);
    const std::vector<float> second = straight(3);
    in.insert(in.end(), second.begin(), second.end());
    rig.put(kRigIn, in);
    rig.put(kRigOut, std::vector<float>(18, 0.0f));
    // Strand 0 draws below the fraction and shortens by half; strand 1 does not.
    rig.put(1, std::vector<float>{0, 0, 0, 0, 0.5f, 0, 0, 0.1f, 0.5f, 0, 0, 0.9f});
    // The strands' entries start one four-float entry into the buffer, past the leading zeros.
    // Strand 0 then has 0.1 and strand 1 has 0.9 to hold against the 0.5 in gValue[1].
    rig.look.gDataBlock = 1;
    rig.look.gStrandCount = 2;
    rig.look.gValue[0] = 1.0f;
    rig.look.gValue[1] = 0.5f;
    rig.look.gValue[3] = 1.0f;
    rig.run(kLength, 2, 64);
    const std::vector<float> out = rig.get(kRigOut, 18);
    EXPECT_EQ(out[6], 1.0f);   // strand 0's tip at half its length
    EXPECT_EQ(out[15], 2.0f);  // strand 1 whole
}

TEST(RestoreLengthKernel, ZeroLengthSegmentsKeepThePreviousDirection) {
    KernelRig rig;
    rig.bindings.in4 = kRigAux0;
    rig.bindings.in5 = kRigAux1;
    rig.put(0, prefixOffsets({4}));
    // Segments 1 and 3 have zero length once placed; segment 2 points along z.
    rig.put(kRigIn, std::vector<float>{0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 2, 1});
    rig.put(kRigOut, std::vector<float>(12, 0.0f));
    // The first float is the strand's reference length, and a negative one means there is none.
    // The others are the lengths wanted for segments 1 to 3.
    rig.put(kRigAux0, std::vector<float>{6.0f, 2.0f, 1.0f, 3.0f});
    // The direction a strand falls back on when its first segment has no length, here +y.
    rig.put(kRigAux1, std::vector<float>{0.0f, 1.0f, 0.0f, 0.0f});
    rig.look.gStrandCount = 1;
    rig.run(kRestoreLength, 1, 64);
    const std::vector<float> out = rig.get(kRigOut, 12);
    // A segment's direction runs from the point already placed to the next input point. Segment 1
    // has no length and takes +y for 2, giving (0, 2, 0). From there the input (0, 2, 1) lies
    // along z, so segment 2 goes 1 that way. Segment 3 again finds no length, keeps z and goes 3,
    // ending at (0, 2, 4).
    const std::vector<float> expected{0, 0, 0, 0, 2, 0, 0, 2, 1, 0, 2, 4};
    EXPECT_EQ(out, expected);
    // No reference: the strand stays as it came.
    rig.put(kRigAux0, std::vector<float>{-1.0f, 2.0f, 1.0f, 3.0f});
    rig.run(kRestoreLength, 1, 64);
    EXPECT_EQ(rig.get(kRigOut, 12), (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 2, 1}));
}

TEST(RestoreLengthKernel, ScaleAndEvenModes) {
    KernelRig rig;
    rig.bindings.in4 = kRigAux0;
    rig.put(0, prefixOffsets({3}));
    rig.put(kRigIn, std::vector<float>{0, 0, 0, 1, 0, 0, 4, 0, 0});
    rig.put(kRigOut, std::vector<float>(9, 0.0f));
    rig.put(kRigAux0, std::vector<float>{8.0f, 0, 0});
    rig.look.gStrandCount = 1;
    // Mode 1 scales the whole strand: it is 4 long and the reference is 8, so its segments of 1
    // and 3 become 2 and 6.
    rig.look.gFlag[0] = 1;
    rig.run(kRestoreLength, 1, 64);
    EXPECT_EQ(rig.get(kRigOut, 9), (std::vector<float>{0, 0, 0, 2, 0, 0, 8, 0, 0}));
    // Mode 2 evens out the segments over the strand's own length: 4 over two segments is 2 apiece,
    // and the reference of 8 does not enter.
    rig.look.gFlag[0] = 2;
    rig.run(kRestoreLength, 1, 64);
    EXPECT_EQ(rig.get(kRigOut, 9), (std::vector<float>{0, 0, 0, 2, 0, 0, 4, 0, 0}));
}

TEST(LongestKernel, MeasuresTheListedStrands) {
    KernelRig rig;
    rig.bindings.in4 = kRigAux0;
    rig.put(0, prefixOffsets({2, 3, 0}));
    std::vector<float> in = straight(2, 5.0f);
    const std::vector<float> b = straight(3);
    in.insert(in.end(), b.begin(), b.end());
    rig.put(kRigIn, in);
    rig.put(kRigOut, std::vector<float>{-1.0f});
    // gAux[0] is where the list starts and gAux[1] how many entries to read. Starting at 1 passes
    // over the 9, which names no strand here.
    rig.put(kRigAux0, std::vector<uint32_t>{9, 1, 2, 0});
    rig.look.gAux[0] = 1;
    rig.look.gAux[1] = 0;
    // An empty list must still write a 0 over the preset −1.
    rig.run(kLongest, 1, 256);
    EXPECT_EQ(rig.get(kRigOut, 1)[0], 0.0f);
    // Strands 1 and 2 are listed, with lengths 2 and 0; strand 2 has no points and must not
    // disturb the maximum. A third entry brings in strand 0, which is 5 long.
    rig.look.gAux[1] = 2;
    rig.run(kLongest, 1, 256);
    EXPECT_EQ(rig.get(kRigOut, 1)[0], 2.0f);
    rig.look.gAux[1] = 3;
    rig.run(kLongest, 1, 256);
    EXPECT_EQ(rig.get(kRigOut, 1)[0], 5.0f);
}

// Width with a straight ramp from 1 at the root to 0 at the tip.
struct WidthRig : KernelRig {
    explicit WidthRig(const std::vector<uint32_t>& counts) {
        put(0, prefixOffsets(counts));
        uint32_t points = 0;
        std::vector<float> in;
        for (uint32_t c : counts) {
            const std::vector<float> s = straight(c);
            in.insert(in.end(), s.begin(), s.end());
            points += c;
        }
        put(kRigIn, in);
        put(kRigOut, std::vector<float>(points, -1.0f));
        // Two keys of three floats, the position first and the value second: 1 at position 0 and 0
        // at position 1.
        put(3, std::vector<float>{0, 1, 0, 1, 0, 0});
        look.gRamp[0] = 2;
        look.gRamp[2] = 1;
        look.gStrandCount = static_cast<uint32_t>(counts.size());
        look.gPointCount = points;
        look.gValue[0] = 2.0f;
    }
};

TEST(WidthKernel, ProfileAndRandomFactor) {
    WidthRig rig({1, 3});
    // Strand 1 draws −1: at randomness 1 its widths are 0.
    rig.put(1, std::vector<float>{0.5f, 0, 0, 0, -1.0f, 0, 0, 0});
    rig.run(kWidth, 2, 64);
    // Strand 1 is 2 long, so its points sit at 0, 0.5 and 1 along the ramp and the base width 2
    // becomes 2, 1 and 0. The lone point has no length to divide by and takes its place from its
    // index.
    EXPECT_EQ(rig.get(kRigOut, 4), (std::vector<float>{2.0f, 2.0f, 1.0f, 0.0f}));  // one point: t = 0
    rig.look.gValue[1] = 1.0f;
    rig.run(kWidth, 2, 64);
    // Strand 0 draws 0.5, so its factor is 1 + 1 · 0.5 and its width goes from 2 to 3.
    EXPECT_EQ(rig.get(kRigOut, 4), (std::vector<float>{3.0f, 0.0f, 0.0f, 0.0f}));
}

TEST(WidthKernel, FieldOfModeZeroNeedsNoFieldBuffer) {
    WidthRig rig({2});
    // With no ramp keys the profile is 1 everywhere, leaving just the field to set the width.
    rig.look.gRamp[0] = 0;
    rig.engine->dropBuffer(4);
    rig.run(kWidth, 1, 64);
    EXPECT_EQ(rig.get(kRigOut, 2), (std::vector<float>{2.0f, 2.0f}));
    rig.put(4, std::vector<float>{0.5f, 0.25f});
    // Mode 2 reads one field value per point and multiplies it by gValue[0], so 0.5 and 0.25
    // become 1 and 0.5.
    rig.look.gField[0] = 2;
    rig.run(kWidth, 1, 64);
    EXPECT_EQ(rig.get(kRigOut, 2), (std::vector<float>{1.0f, 0.5f}));
}

TEST(WidthKernel, PerPointFormAgreesBitForBit) {
    const std::vector<uint32_t> counts{0, 1, 2, 7, 5};
    WidthRig rig(counts);
    std::vector<float> in;
    // Uneven segments make the sums round, so adding the lengths in another order could change the
    // last bits.
    for (int i = 0; i < 15; ++i) in.insert(in.end(), {std::sin(i * 1.7f), std::cos(i * 0.3f) * i, 0.1f * i * i});
    rig.put(kRigIn, in);
    rig.put(1, std::vector<float>{0.1f, 0, 0, 0, -0.4f, 0, 0, 0, 0.9f, 0, 0, 0, 0.3f, 0, 0, 0, -0.7f, 0, 0, 0});
    rig.look.gValue[1] = 0.6f;
    rig.look.gRamp[2] = 0;
    rig.put(3, std::vector<float>{0, 1, 0.5f, 1, 0.2f, -1.0f});
    rig.run(kWidth, counts.size(), 64);
    // Read as raw words, because a float compare would let 0 and −0 pass as equal.
    const std::vector<uint32_t> perStrand = rig.get<uint32_t>(kRigOut, 15);
    // The per-point form looks up the strand that owns a point. Strand 0 has no points and never
    // appears, so the table begins 1, 2, 2, 3.
    std::vector<uint32_t> owners;
    for (uint32_t s = 0; s < counts.size(); ++s) owners.insert(owners.end(), counts[s], s);
    rig.put(19, owners);
    rig.put(kRigOut, std::vector<float>(15, -1.0f));
    rig.run(kWidthPoints, 15, 256);
    EXPECT_EQ(rig.get<uint32_t>(kRigOut, 15), perStrand);
}

TEST(WidthKernel, UniformCountFindsStrandsWithoutThePointTable) {
    WidthRig rig({3, 3, 3});
    rig.put(1, std::vector<float>{0.1f, 0, 0, 0, -0.4f, 0, 0, 0, 0.9f, 0, 0, 0});
    rig.look.gValue[1] = 0.5f;
    rig.run(kWidth, 3, 64);
    const std::vector<float> perStrand = rig.get(kRigOut, 9);
    // Without the table the owner must come from the count alone: point 7 of strands of 3 is index
    // 1 of strand 2.
    rig.engine->dropBuffer(19);
    rig.look.gUniformCount = 3;
    rig.put(kRigOut, std::vector<float>(9, -1.0f));
    rig.run(kWidthPoints, 9, 256);
    EXPECT_EQ(rig.get(kRigOut, 9), perStrand);
}

TEST(AffectKernel, BlendsPositionsAndWidthsBackTowardTheInput) {
    KernelRig rig;
    rig.bindings.in5 = kRigAux1;
    rig.bindings.out2 = kRigOut2;
    rig.put(0, prefixOffsets({2}));
    const std::vector<float> was{0, 0, 0, 1, 1, 1};
    const std::vector<float> made{2, 0, 0, 3, 3, 1.5f};
    rig.put(kRigIn, was);
    rig.put(kRigAux1, std::vector<float>{1.0f, 2.0f});
    rig.look.gStrandCount = 1;
    // gFlag[1] turns on the blend of widths and gFlag[2] that of positions. The input widths come
    // through in5 and the made ones sit in out2, where they are blended in place.
    rig.look.gFlag[1] = 1;
    rig.look.gFlag[2] = 1;
    struct Case {
        float weight;
        std::vector<float> points;
        std::vector<float> widths;
    };
    // At weight 0.5 the second point's z goes from 1 to 1 + (1.5 − 1) · 0.5 = 1.25, and the widths
    // 1 and 2 move halfway to 3 and 4. NaN clamps to 0 and so gives back the input.
    const Case cases[] = {
        {0.0f, was, {1.0f, 2.0f}},
        {NAN, was, {1.0f, 2.0f}},
        {1.0f, {-7, -7, -7, -7, -7, -7}, {-7.0f, -7.0f}},  // untouched, not rewritten
        {0.5f, {1, 0, 0, 2, 2, 1.25f}, {2.0f, 3.0f}},
    };
    for (const Case& c : cases) {
        rig.look.gValue[0] = c.weight;
        // The kernel reads the made values from the buffers it writes, so they are put back before
        // a run.
        rig.put(kRigOut, c.weight == 1.0f ? std::vector<float>(6, -7.0f) : made);
        rig.put(kRigOut2, c.weight == 1.0f ? std::vector<float>(2, -7.0f) : std::vector<float>{3.0f, 4.0f});
        rig.run(kAffect, 1, 64);
        EXPECT_EQ(rig.get(kRigOut, 6), c.points) << c.weight;
        EXPECT_EQ(rig.get(kRigOut2, 2), c.widths) << c.weight;
    }
    // Per point, each point its own weight even when the first one's is 1.
    rig.put(4, std::vector<float>{1.0f, 0.0f});
    rig.look.gField[0] = 2;
    // The field scales this value, and the last case left it at 0.5, which would halve the first
    // point's weight.
    rig.look.gValue[0] = 1.0f;
    rig.put(kRigOut, made);
    rig.put(kRigOut2, std::vector<float>{3.0f, 4.0f});
    rig.run(kAffect, 1, 64);
    EXPECT_EQ(rig.get(kRigOut, 6), (std::vector<float>{2, 0, 0, 1, 1, 1}));
    EXPECT_EQ(rig.get(kRigOut2, 2), (std::vector<float>{3.0f, 2.0f}));
}

// Many strands of 0, 1, 2 and more points, with random-looking shapes.
struct Groom {
    std::vector<uint32_t> counts;
    std::vector<float> points;
    explicit Groom(uint32_t strands) {
        uint32_t state = 12345;
        // The seed is fixed and unsigned arithmetic wraps, so the same shapes come out on each
        // construction. The top 24 bits fit a float exactly, giving values from 0 up to but not
        // including 1.
        auto next = [&state] {
            state = state * 1664525u + 1013904223u;
            return static_cast<float>(state >> 8) / 16777216.0f;
        };
        for (uint32_t s = 0; s < strands; ++s) {
            // Strands 0, 7 and 14 get 0, 1 and 2 points, and the others between 2 and 20. That is
            // under the 64 that widthThread keeps in local arrays, so widths here take that
            // branch.
            const uint32_t n = s % 7 == 0 ? s % 3 : 2 + (s * 7) % 19;
            counts.push_back(n);
            for (uint32_t i = 0; i < 3 * n; ++i) points.push_back(next() * 4.0f - 2.0f);
        }
    }
    uint32_t pointCount() const { return static_cast<uint32_t>(points.size() / 3); }
};

// Runs the width-and-length kernels over a groom, in either layout.
std::vector<uint32_t> runAll(const Groom& g, bool pairs) {
    KernelRig rig;
    const uint32_t strands = static_cast<uint32_t>(g.counts.size());
    const std::vector<uint32_t> prefix = prefixOffsets(g.counts);
    // In the pairs layout a strand is a begin and an end of its own, so strands can be listed in
    // any order. The points stay where they are, which keeps the outputs comparable entry by
    // entry.
    if (pairs) {
        // Every strand listed once, in reverse order.
        std::vector<uint32_t> pairsOf;
        for (uint32_t s = strands; s-- > 0;) pairsOf.insert(pairsOf.end(), {prefix[s], prefix[s + 1]});
        rig.put(0, pairsOf);
        rig.look.gTable2[3] = 1;
    } else {
        rig.put(0, prefix);
    }
    std::vector<float> data;
    for (uint32_t s = 0; s < strands; ++s) data.insert(data.end(), {std::fmod(s * 0.37f, 2.0f) - 1.0f, 0, 0, 0.4f});
    // Strand data is looked up by place in the list, so it is reversed along with the pairs;
    // otherwise a strand would draw another one's random values.
    if (pairs) {
        std::vector<float> reversed;
        for (uint32_t s = strands; s-- > 0;)
            reversed.insert(reversed.end(), data.begin() + 4 * s, data.begin() + 4 * s + 4);
        data = reversed;
    }
    rig.put(1, data);
    rig.put(3, std::vector<float>{0, 1, 0.5f, 1, 0.2f, -1.0f});
    rig.put(kRigIn, g.points);
    rig.look.gStrandCount = strands;
    rig.look.gPointCount = g.pointCount();
    rig.look.gRamp[0] = 2;
    rig.look.gValue[0] = 0.8f;
    rig.look.gValue[1] = 0.7f;
    rig.look.gValue[3] = 0.5f;
    std::vector<uint32_t> all;
    // Keeps raw words, so the final compare covers exact bits, and gathers the kernels' results
    // one after another in one vector.
    auto keep = [&](int32_t id, std::size_t words) {
        const std::vector<uint32_t> w = rig.get<uint32_t>(id, words);
        all.insert(all.end(), w.begin(), w.end());
    };
    rig.put(kRigOut, std::vector<float>(g.pointCount(), 0.0f));
    rig.run(kWidth, strands, 64);
    keep(kRigOut, g.pointCount());
    // Widths took one float per point; the kernels from here on write positions and need three.
    rig.put(kRigOut, std::vector<float>(3 * g.pointCount(), 0.0f));
    rig.look.gValue[1] = 0.6f;
    rig.run(kLength, strands, 64);
    keep(kRigOut, 3 * g.pointCount());
    rig.look.gFlag[0] = 2;
    rig.run(kRestoreLength, strands, 64);
    keep(kRigOut, 3 * g.pointCount());
    // gFlag[0] means different things to different kernels: a mode for restore length, keeping
    // lengths for blend, 14 for smoothing. It has to be set again before the next kernel runs.
    rig.look.gFlag[0] = 0;
    rig.look.gValue2[1] = -1.0f;
    rig.run(kGravity, strands, 64);
    keep(kRigOut, 3 * g.pointCount());
    // Blend toward the points shifted, keeping lengths.
    std::vector<float> shifted = g.points;
    for (float& v : shifted) v = v * 0.5f + 0.25f;
    rig.put(kRigAux0, shifted);
    rig.bindings.in4 = kRigAux0;
    rig.look.gFlag[0] = 1;
    rig.look.gValue[0] = 0.4f;
    rig.run(kBlend, strands, 64);
    keep(kRigOut, 3 * g.pointCount());
    const std::vector<SmoothingEntry> table = smoothingTable(0.3f, 14);
    // An entry is copied as six 32-bit words, so SmoothingEntry must stay 24 bytes. The 0.3 and 14
    // the table was built from are repeated in gValue[1] and gFlag[0] and must match them.
    std::vector<uint32_t> words(table.size() * 6);
    std::memcpy(words.data(), table.data(), table.size() * 24);
    rig.put(kRigAux0, words);
    rig.look.gValue[0] = 1.0f;
    rig.look.gValue[1] = 0.3f;
    rig.look.gFlag[0] = 14;
    rig.run(kSmooth, strands, 64);
    keep(kRigOut, 3 * g.pointCount());
    return all;
}

TEST(KernelThreads, OutputsDoNotDependOnThreadsOrLayout) {
    const Groom groom(3000);
    setThreadCount(1);
    const std::vector<uint32_t> one = runAll(groom, false);
    // hardware_concurrency may return 0, and at least two threads are needed for this run to
    // differ from the first.
    setThreadCount(std::max(2u, std::thread::hardware_concurrency()));
    const std::vector<uint32_t> many = runAll(groom, false);
    const std::vector<uint32_t> pairs = runAll(groom, true);
    setThreadCount(0);
    // A plain bool compare keeps a failure from printing these very long vectors.
    EXPECT_TRUE(one == many);
    EXPECT_TRUE(one == pairs);
}

}  // namespace
}  // namespace quorvane::gpu

namespace quorvane::gpu {
namespace {

TEST(KernelThreads, TwoDimensionalLaunchesFoldRowsBack) {
    const Groom groom(130);
    KernelRig rig;
    rig.put(0, prefixOffsets(groom.counts));
    rig.put(kRigIn, groom.points);
    rig.put(kRigOut, std::vector<float>(groom.pointCount(), -1.0f));
    rig.look.gStrandCount = 130;
    rig.look.gValue[0] = 1.0f;
    rig.run(kWidth, 130, 64);
    const std::vector<float> flat = rig.get(kRigOut, groom.pointCount());
    rig.put(kRigOut, std::vector<float>(groom.pointCount(), -1.0f));
    // Rows of one group each: the last row's threads past the bound do nothing.
    rig.look.gDispatch[0] = 1;
    // The dispatch is made directly instead of through run, so the changed constants are handed
    // over first.
    rig.engine->setConstants(&rig.look, 1, sizeof(Look));
    rig.engine->dispatch(kWidth, 0, rig.bindings, 1, 3);
    EXPECT_EQ(rig.get(kRigOut, groom.pointCount()), flat);
    // Widths are 1 here, so a −1 left in the buffer would be a point no thread wrote.
    EXPECT_EQ(std::count(flat.begin(), flat.end(), -1.0f), 0);
}

}  // namespace
}  // namespace quorvane::gpu
