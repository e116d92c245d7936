/*
 * Runs the smooth, neighbour-blend and jiggle kernels on small strands, mostly with results that
 * can be worked out by hand, and checks the output buffer. A rig binds and fills the buffers and
 * sets the look's values before run. SmoothRig runs the kernel in its constructor, while the other
 * tests call run themselves, so they can change a setting or record and run again on the same rig.
 */
#include "kernel_test_rig.h"

#include <quorvane/look/look_stage.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace quorvane::gpu {
namespace {

using test::KernelRig;
using test::kRigAux0;
using test::kRigIn;
using test::kRigOut;
using test::prefixOffsets;

// Needs i of at least 1, since it reads the point before.
float segLength(const std::vector<float>& p, uint32_t i) {
    const float dx = p[3 * i] - p[3 * i - 3], dy = p[3 * i + 1] - p[3 * i - 2], dz = p[3 * i + 2] - p[3 * i - 1];
    return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

struct SmoothRig : KernelRig {
    explicit SmoothRig(const std::vector<float>& in, float scale) {
        bindings.in4 = kRigAux0;
        put(0, prefixOffsets({static_cast<uint32_t>(in.size() / 3)}));
        put(kRigIn, in);
        put(kRigOut, std::vector<float>(in.size(), 0.0f));
        // The cell count is 4 / scale rounded up, held between 8 and 128: 8 for scale 0.5, 14 for
        // 0.3 and 128 for 0.
        const uint32_t m =
            static_cast<uint32_t>(std::min(128.0f, std::max(8.0f, std::ceil(4.0f / std::max(scale, 0.001f)))));
        const std::vector<SmoothingEntry> table = smoothingTable(scale, m);
        std::vector<uint32_t> words(table.size() * 6, 0);
        if (!table.empty()) std::memcpy(words.data(), table.data(), table.size() * 24);
        put(kRigAux0, words);
        look.gStrandCount = 1;
        look.gValue[0] = 1.0f;
        look.gValue[1] = scale;
        look.gFlag[0] = m;
        run(kSmooth, 1, 64);
    }
};

TEST(SmoothKernel, KeepsStraightStrandsStraightAndSegmentLengths) {
    EXPECT_EQ(smoothingShift(0.5f, 8), 8.0);  // scale 0.5: 8 cells and a window of 8
    std::vector<float> line;
    // Equal steps along one line are unchanged by averaging, so the output should match the input.
    for (int i = 0; i < 9; ++i) line.insert(line.end(), {0.5f * i, 0.0f, 0.0f});
    const std::vector<float> straight = SmoothRig(line, 0.5f).get(kRigOut, line.size());
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_NEAR(straight[3 * i], 0.5f * i, 1e-5f) << i;
        EXPECT_EQ(straight[3 * i + 1], 0.0f);
        EXPECT_EQ(straight[3 * i + 2], 0.0f);
    }
    std::vector<float> zigzag;
    for (int i = 0; i < 12; ++i) zigzag.insert(zigzag.end(), {0.3f * (i % 2), 1.0f * i, 0.1f * i});
    const std::vector<float> smooth = SmoothRig(zigzag, 0.3f).get(kRigOut, zigzag.size());
    EXPECT_EQ(std::vector<float>(smooth.begin(), smooth.begin() + 3),
              std::vector<float>(zigzag.begin(), zigzag.begin() + 3));
    EXPECT_NE(smooth, zigzag);
    for (uint32_t i = 1; i < 12; ++i) EXPECT_NEAR(segLength(smooth, i), segLength(zigzag, i), 1e-5f) << i;
    // Scale 0 stops the kernel right after its copy, so exact equality holds; the two-point strand
    // below stops there too.
    EXPECT_EQ(SmoothRig(zigzag, 0.0f).get(kRigOut, zigzag.size()), zigzag);
    const std::vector<float> two(zigzag.begin(), zigzag.begin() + 6);
    EXPECT_EQ(SmoothRig(two, 0.5f).get(kRigOut, 6), two);
}

// Strand 0 stands along +y with root normal +y; the neighbours follow.
struct NeighbourRig : KernelRig {
    NeighbourRig(const std::vector<uint32_t>& counts, const std::vector<float>& in, const std::vector<float>& normals,
                 const std::vector<uint32_t>& list, const std::vector<float>& weights) {
        bindings.in4 = kRigAux0;
        bindings.in5 = test::kRigAux1;
        bindings.in6 = 45;
        put(0, prefixOffsets(counts));
        put(kRigIn, in);
        put(kRigOut, std::vector<float>(in.size(), 0.0f));
        put(1, normals);
        // Strand 0 owns the whole list; the other strands start and end at its size, so they have
        // no neighbours.
        std::vector<uint32_t> starts(counts.size() + 1, static_cast<uint32_t>(list.size()));
        starts[0] = 0;
        put(kRigAux0, starts);
        put(test::kRigAux1, list);
        put(45, weights);
        look.gStrandCount = static_cast<uint32_t>(counts.size());
        look.gValue[0] = 1.0f;
    }
};

TEST(BlendNeighborsKernel, TurnsAnOppositeNeighbourByAHalfTurn) {
    // The neighbour hangs from (5, 0, 0) with offsets (0, −2, 0) and (0, −4, 0); half a turn about
    // an axis across y makes them +2 and +4.
    const std::vector<float> in{0, 0, 0, 0, 1, 0, 0, 2, 0, 5, 0, 0, 5, -2, 0, 5, -4, 0};
    const std::vector<float> normals{0, 1, 0, 1, 0, -1, 0, 1};
    NeighbourRig rig({3, 3}, in, normals, {1}, {1.0f});
    rig.run(kBlendNeighbors, 1, 64);
    std::vector<float> out = rig.get(kRigOut, 9);
    // Rounding removes last-digit noise from the half turn; adding 0.0f turns −0 into 0.
    for (float& v : out) v = std::round(v * 1e5f) / 1e5f + 0.0f;
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 0, 2, 0, 0, 4, 0}));
    // The blended strand is 4 long and the input 2, so scaling by 0.5 puts the tip at y = 2.
    rig.look.gFlag[0] = 1;  // keep the input length
    rig.run(kBlendNeighbors, 1, 64);
    const std::vector<float> kept = rig.get(kRigOut, 9);
    EXPECT_NEAR(kept[7], 2.0f, 1e-5f);
}

TEST(BlendNeighborsKernel, ResamplesOtherCountsAndSkipsNeighboursWithoutSegments) {
    // Neighbour 1 has five points over the same length; 2 and 3 have one and none.
    const std::vector<float> in{0, 0, 0, 0, 1, 0, 0, 2, 0, 1, 0, 0, 1, 0.5f, 0, 1, 1, 0, 1, 3, 0, 1, 4, 0, 9, 9, 9};
    // With w zero no neighbour is turned. Neighbour 1 is 4 long with uneven points, so the
    // expected samples at 2 and 4 show that arc length counts, not the point index. Index 7 lies
    // past the four strands.
    const std::vector<float> normals(16, 0.0f);
    NeighbourRig rig({3, 5, 1, 0}, in, normals, {1, 2, 3, 7}, {1.0f, 1.0f, 1.0f, 1.0f});
    rig.run(kBlendNeighbors, 1, 64);
    EXPECT_EQ(rig.get(kRigOut, 9), (std::vector<float>{0, 0, 0, 0, 2, 0, 0, 4, 0}));
}

TEST(JiggleKernel, LagAlongTheChordLeavesTheStrand) {
    KernelRig rig;
    rig.bindings.in4 = kRigAux0;
    rig.bindings.in5 = test::kRigAux1;
    rig.bindings.in6 = 45;
    rig.put(0, prefixOffsets({3}));
    const std::vector<float> in{0, 0, 0, 0, 1, 0, 0, 2, 0};
    rig.put(kRigIn, in);
    rig.put(kRigOut, std::vector<float>(9, 0.0f));
    // Word 3 is zero, so the face's matrix plays no part.
    rig.put(test::kRigAux1, std::vector<float>(12, 0.0f));
    rig.put(45, std::vector<float>(18, 0.0f));
    rig.look.gStrandCount = 1;
    rig.look.gValue[0] = 1.0f;
    // Lag parallel to the chord has no sideways part, so the kernel copies the input exactly.
    const float along[3] = {0, 0.5f, 0};
    std::vector<uint32_t> record(4, 0);
    std::memcpy(record.data(), along, 12);
    rig.put(kRigAux0, record);
    rig.run(kJiggle, 1, 64);
    EXPECT_EQ(rig.get(kRigOut, 9), in);
    // Across the chord: the tip leans by the lag's angle, lengths kept.
    const float across[3] = {2, 0, 0};
    std::memcpy(record.data(), across, 12);
    rig.put(kRigAux0, record);
    rig.run(kJiggle, 1, 64);
    const std::vector<float> leaned = rig.get(kRigOut, 9);
    // Lag 2 across a chord of 2 is 45 degrees, so a tip 2 from the root lands at (√2, √2).
    EXPECT_NEAR(leaned[6], std::sqrt(2.0f), 1e-5f);
    EXPECT_NEAR(leaned[7], std::sqrt(2.0f), 1e-5f);
    record[3] = 0xFFFFFFFFu;  // no root face
    rig.put(kRigAux0, record);
    rig.run(kJiggle, 1, 64);
    EXPECT_EQ(rig.get(kRigOut, 9), in);
}

}  // namespace
}  // namespace quorvane::gpu
