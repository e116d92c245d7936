/*
 * Checks impostor widths against known numbers, impostor strands and colours against the clump
 * table, the hold of an impostor as its clump spreads, and the equality of single-threaded and
 * parallel results. The cases follow the order a caller needs: set the strands, plan for a view,
 * then ask for impostor strands or colours. Three far clumps serve the strand and colour cases,
 * and a large mixed groom serves the thread comparison.
 */
#include "clump_lod_internal.h"
#include "clump_lod_test_scene.h"

#include <quorvane/display/display.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/display/strand_lod.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quorvane {
namespace {

TEST(ClumpLodImpostors, BandWidthOfOverlappingStrands) {
    // Strands whose widths add up to one deviation cover only 0.873 of it, since overlaps count
    // once.
    EXPECT_NEAR(impostorBand(1.0), 0.873, 5e-4);
    EXPECT_NEAR(impostorBand(10.0), 3.730, 5e-4);
    EXPECT_NEAR(impostorBand(100.0), 5.779, 5e-4);
    // 3464.1 is 1000 * sqrt(12), the tau of the 1000 strands tested below.
    EXPECT_NEAR(impostorBand(3464.1), 7.879, 5e-4);
    // Under the 0.001 cutoff the input comes back unchanged, hence the exact comparison.
    EXPECT_EQ(impostorBand(0.0005), 0.0005);

    // 1000 strands of width h side by side saturate at about 2.27 h.
    EXPECT_NEAR(impostorWidth(0.01f, 0.0f, 1000.0, 1.0f) / 0.01f, 2.2744, 1e-3);
    // Barely overlapping strands add their widths.
    EXPECT_NEAR(impostorWidth(1e-6f, 1.0f, 100.0, 1.0f), 1e-4, 1e-9);
    // Half the density doubles the count to 200. Tau is then 2e-4, still below the cutoff, so the
    // width doubles as well.
    EXPECT_NEAR(impostorWidth(1e-6f, 1.0f, 100.0 / 0.5, 1.0f), 2e-4, 1e-9);
    // No width and no spread makes sigma 0; the next case has a sigma of 0.5 but a tau of 0. They
    // cover the two early returns.
    EXPECT_EQ(impostorWidth(0.0f, 0.0f, 100.0, 1.0f), 0.0f);
    EXPECT_EQ(impostorWidth(0.0f, 0.5f, 100.0, 1.0f), 0.0f);
    // The drawing's width scale applies again.
    EXPECT_FLOAT_EQ(impostorWidth(0.02f, 0.1f, 50.0, 2.0f), impostorWidth(0.02f, 0.1f, 50.0, 1.0f) / 2.0f);
}

// Three clumps of 300 (one with a strand without points), far away in an
// orthographic view: every one an impostor.
std::shared_ptr<StrandSet> farClumps() {
    // Clumps start 10 units apart and are about 0.3 wide, with 300 strands at steps of 0.001.
    auto s = lodStrands(
        900, 4, [](std::size_t i) { return Vec3f(static_cast<float>(i / 300) * 10.0f + 0.001f * (i % 300), 0, 0); },
        0.01f, [](std::size_t i) { return static_cast<float>(i / 300); });
    auto out = std::make_shared<StrandSet>();
    // The strands are copied one by one so that strand 450, in clump 1, can lose its points. The
    // new set starts without channels, so clumpId is added again below.
    for (std::size_t i = 0; i < s->strandCount(); ++i) {
        std::vector<Vec3f> p(s->strandPoints(i), s->strandPoints(i) + s->strandPointCount(i));
        if (i == 450) p.clear();
        out->addStrand(s->ids()[i], p, std::vector<float>(p.size(), 0.01f), StrandRoot());
    }
    std::vector<float>& c = out->addStrandChannel("clumpId", 0.0f);
    for (std::size_t i = 0; i < 900; ++i) c[i] = static_cast<float>(i / 300);
    return out;
}

TEST(ClumpLodImpostors, FarClumpsBecomeCachedImpostorStrands) {
    auto s = farClumps();
    ClumpLod lod;
    lod.setStrands(s, "clumpId");
    const ClumpLodPlan& p = lod.plan(orthographicKey(0.01f), ClumpLodSettings());
    ASSERT_TRUE(p.on);
    ASSERT_EQ(p.impostorClumps, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(p.drawnStrands, 0u);
    // Impostor hashes have the low bit set, which leaves 0 for plans without impostors, as checked
    // at the end.
    EXPECT_EQ(p.impostorHash & 1u, 1u);

    const auto imp = lod.impostorStrands();
    ASSERT_NE(imp, nullptr);
    const ClumpTable& t = lod.table();
    ASSERT_EQ(imp->strandCount(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(imp->ids()[i], t.clumpIds[i]);
        ASSERT_EQ(imp->strandPointCount(i), 4u);
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(imp->strandPoints(i)[k], t.repPositions[t.repOffsets[i] + k]);
            // 300 holds for clump 1 too: the count is the clump size, including the strand without
            // points.
            const float w = impostorWidth(t.repWidth[t.repOffsets[i] + k], t.repSpread[t.repOffsets[i] + k],
                                          static_cast<double>(300), 1.0f);
            EXPECT_EQ(imp->widths()[imp->strandBegin(i) + k], w);
        }
    }
    EXPECT_EQ(lod.impostorStrands(), imp);

    // A moved groom of the same topology rebuilds them.
    auto moved = std::make_shared<StrandSet>(*s);
    // Offsets, ids and channel stay equal, so the clump table is kept and only the representatives
    // are rebuilt.
    for (Vec3f& q : moved->mutablePositions()) q.y += 1.0f;
    lod.setStrands(moved, "clumpId");
    lod.plan(orthographicKey(0.01f), ClumpLodSettings());
    const auto again = lod.impostorStrands();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, imp);
    EXPECT_FLOAT_EQ(again->strandPoints(0)[0].y, imp->strandPoints(0)[0].y + 1.0f);

    // Impostors off: none.
    ClumpLodSettings off;
    off.impostors = false;
    lod.plan(orthographicKey(0.01f), off);
    EXPECT_EQ(lod.impostorStrands(), nullptr);
    EXPECT_EQ(lod.plan(orthographicKey(0.01f), off).impostorHash, 0u);
}

TEST(ClumpLodImpostors, ColoursAverageTheFirstMembersWithPoints) {
    auto s = farClumps();
    std::vector<Vec3f> perStrand(900);
    // Red holds the strand number, so its mean shows which strands were averaged. Green is
    // constant and would fall from 1 to 255/256 if a strand without points counted in the divisor.
    for (std::size_t i = 0; i < 900; ++i) perStrand[i] = Vec3f(static_cast<float>(i), 1.0f, 0.5f);
    const auto colors = strandColorsOf(s, perStrand, false);
    ClumpLod lod;
    lod.setStrands(s, "clumpId");
    lod.plan(orthographicKey(0.01f), ClumpLodSettings());
    const auto c = lod.impostorColors(*colors);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->key & 1u, 1u);
    const ClumpTable& t = lod.table();
    const auto imp = lod.impostorStrands();
    for (std::size_t clump = 0; clump < 3; ++clump) {
        double sum = 0.0;
        int n = 0;
        for (uint32_t m = t.clumpOffsets[clump]; m < t.clumpOffsets[clump] + 256; ++m) {
            if (s->strandPointCount(t.members[m]) == 0) continue;
            sum += static_cast<double>(t.members[m]);
            ++n;
        }
        // Entries 300 to 555 of members are the sample of clump 1. Whether strand 450 is among
        // them depends on the hashed order, so the expected count is worked out from the table.
        EXPECT_EQ(n, clump == 1 && std::find(t.members.begin() + 300, t.members.begin() + 556, 450u) !=
                                   t.members.begin() + 556
                         ? 255
                         : 256);
        for (std::size_t k = 0; k < 4; ++k) {
            const Vec3f v = c->colorAt(clump, imp->strandBegin(clump) + k);
            EXPECT_FLOAT_EQ(v.x, static_cast<float>(sum / n));
            EXPECT_FLOAT_EQ(v.y, 1.0f);
            EXPECT_FLOAT_EQ(v.z, 0.5f);
        }
    }
    EXPECT_EQ(lod.impostorColors(*colors), c);

    // Colours of another strand set, impostors off or no impostor clump: none.
    auto fewer = lodStrands(5, 2, [](std::size_t i) { return Vec3f(static_cast<float>(i), 0, 0); }, 0.01f);
    EXPECT_EQ(lod.impostorColors(*strandColorsOf(fewer, std::vector<Vec3f>(5), false)), nullptr);
    ClumpLodSettings off;
    off.impostors = false;
    lod.plan(orthographicKey(0.01f), off);
    EXPECT_EQ(lod.impostorColors(*colors), nullptr);
    // At this much larger scale no clump qualifies as an impostor.
    lod.plan(orthographicKey(1e4f), ClumpLodSettings());
    EXPECT_TRUE(lod.plan(orthographicKey(1e4f), ClumpLodSettings()).impostorClumps.empty());
    EXPECT_EQ(lod.impostorColors(*colors), nullptr);
}

TEST(ClumpLodImpostors, AnImpostorHoldsWhileTheViewStays) {
    ClumpLod lod;
    // A spread of 0.7 is taken up afresh, 0.8 is only held and 0.9 is let go. The limit for taking
    // up thus lies between 0.7 and 0.8, the hold limit between 0.8 and 0.9.
    lod.setStrands(spreadClump(100, 0.7f, 0.1f), "clumpId");
    EXPECT_EQ(lod.plan(orthographicKey(1.0f), ClumpLodSettings()).impostorClumps.size(), 1u);
    // Spread 0.8 px: held under the same view, not taken up afresh.
    auto wider = spreadClump(100, 0.8f, 0.1f);
    // The hold works because the table, and the history in it, survives a change that only moves
    // points.
    lod.setStrands(wider, "clumpId");
    EXPECT_EQ(lod.plan(orthographicKey(1.0f), ClumpLodSettings()).impostorClumps.size(), 1u);
    ClumpLod fresh;
    fresh.setStrands(wider, "clumpId");
    const ClumpLodPlan& p = fresh.plan(orthographicKey(1.0f), ClumpLodSettings());
    EXPECT_TRUE(p.impostorClumps.empty());
    EXPECT_EQ(fresh.table().state[0], 8);
    // Past the hold limit it draws its strands again.
    lod.setStrands(spreadClump(100, 0.9f, 0.1f), "clumpId");
    EXPECT_TRUE(lod.plan(orthographicKey(1.0f), ClumpLodSettings()).impostorClumps.empty());
}

// Everything the viewport reads, at the current thread setting.
struct LodOutputs {
    ClumpLodPlan plan;
    std::vector<std::vector<uint32_t>> buffers;
    std::vector<Vec3f> impostorPoints;
    std::vector<float> impostorWidths;
    std::vector<Vec3f> colours;
};

// Each run uses a new ClumpLod, so no history from the first run reaches the second. The impostor
// fields stay empty when the plan has no impostors.
LodOutputs runLod(const std::shared_ptr<StrandSet>& s, const std::shared_ptr<const StrandColors>& colors) {
    ClumpLod lod;
    lod.setStrands(s, "clumpId");
    LodOutputs out;
    out.plan = lod.plan(lodViewKey(Vec3f(0, 1, 60), Vec3f(0, 0, -1), 300.0f, false, lod.groomCenter(),
                                   lod.groomCenter(), INT32_MIN, INT32_MIN),
                        ClumpLodSettings());
    // Each segment takes two indices. Buffer 32 is requested as 0 with the flag set, the others by
    // their own number.
    for (int j = 0; j < kLodBuffers; ++j) {
        std::vector<uint32_t> b(2 * out.plan.segmentCounts[j]);
        lod.writeSegmentIndices(j == 32 ? 0 : j, j == 32, b.data(), b.size());
        out.buffers.push_back(std::move(b));
    }
    if (auto imp = lod.impostorStrands()) {
        out.impostorPoints = imp->positions();
        out.impostorWidths = imp->widths();
        auto c = lod.impostorColors(*colors);
        for (std::size_t i = 0; i < imp->strandCount(); ++i) {
            for (std::size_t k = imp->strandBegin(i); k < imp->strandBegin(i) + imp->strandPointCount(i); ++k) {
                out.colours.push_back(c->colorAt(i, k));
            }
        }
    }
    return out;
}

TEST(ClumpLodImpostors, OneThreadAndAllAgree) {
    constexpr std::size_t n = 100000;
    auto s = std::make_shared<StrandSet>();
    s->reserve(n, n * 4);
    std::vector<Vec3f> perStrand(n);
    for (std::size_t i = 0; i < n; ++i) {
        // 2000 clumps of 50 strands stand in 20 columns, at depths from 0 to -148.5, so one view
        // holds clumps at very different distances.
        const std::size_t c = i / 50;
        const float z = -static_cast<float>(c % 100) * 1.5f;
        const float x = static_cast<float>(c / 100) * 0.6f + 0.004f * static_cast<float>(i % 50);
        // One to six points per strand gives members of a clump different lengths, which puts the
        // resampling to use.
        const std::size_t points = 1 + i % 6;
        std::vector<Vec3f> p;
        std::vector<float> w;
        for (std::size_t j = 0; j < points; ++j) {
            p.emplace_back(x, 0.2f * static_cast<float>(j), z);
            w.push_back(0.03f + 0.02f * static_cast<float>((i + j) % 5));
        }
        s->addStrand(hash64(i), p, w);
        perStrand[i] = Vec3f(unitFromHash(hash64(i + 1)), unitFromHash(hash64(i + 2)), 0.25f);
    }
    std::vector<float>& ch = s->addStrandChannel("clumpId", 0.0f);
    for (std::size_t i = 0; i < n; ++i) ch[i] = static_cast<float>(i / 50);
    const auto colors = strandColorsOf(s, perStrand, false);

    setThreadCount(1);
    const LodOutputs one = runLod(s, colors);
    // 0 selects all threads, which also ends the single-thread setting for later tests.
    setThreadCount(0);
    const LodOutputs all = runLod(s, colors);

    // These four checks make sure that there are impostors, blended segments and thinned clumps to
    // compare.
    EXPECT_TRUE(one.plan.on);
    EXPECT_FALSE(one.plan.impostorClumps.empty());
    EXPECT_GT(one.plan.blendSegments, 0u);
    EXPECT_GT(one.plan.thinnedGroups, one.plan.impostorClumps.size());
    // Exact equality is expected even for floats: sums stay inside one clump and run in a fixed
    // order, whatever the thread count.
    EXPECT_EQ(one.plan.levelsHash, all.plan.levelsHash);
    EXPECT_EQ(one.plan.impostorHash, all.plan.impostorHash);
    EXPECT_EQ(one.plan.levelStrands, all.plan.levelStrands);
    EXPECT_EQ(one.plan.impostorClumps, all.plan.impostorClumps);
    EXPECT_EQ(one.plan.segmentCounts, all.plan.segmentCounts);
    EXPECT_EQ(one.plan.bufferHashes, all.plan.bufferHashes);
    EXPECT_EQ(one.plan.blendSegments, all.plan.blendSegments);
    EXPECT_EQ(one.buffers, all.buffers);
    EXPECT_EQ(one.impostorPoints, all.impostorPoints);
    EXPECT_EQ(one.impostorWidths, all.impostorWidths);
    EXPECT_EQ(one.colours, all.colours);
}

}  // namespace
}  // namespace quorvane
