/*
 * Checks the level arithmetic with values worked by hand, then whole plans on small grooms:
 * levels, kept strands, off plans, holds under a same view, blending and the index buffers. A lod
 * gets its strands first, then a plan, and its table and buffers are read after that. plan() hands
 * out a reference to one stored plan, so tests that compare two plans on the same lod copy what
 * they need before the second call.
 */
#include "clump_lod_internal.h"
#include "clump_lod_test_scene.h"

#include <quorvane/display/strand_lod.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>

namespace quorvane {
namespace {

float floatOfBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Every buffer of the current plan, written into exactly its size.
std::vector<std::vector<uint32_t>> allBuffers(const ClumpLod& lod, const ClumpLodPlan& p) {
    std::vector<std::vector<uint32_t>> out(kLodBuffers);
    for (int j = 0; j < kLodBuffers; ++j) {
        // One value more than needed: if the write runs past its segments, the marker at the end
        // is lost.
        out[j].assign(2 * p.segmentCounts[j] + 1, 0xDEADBEEFu);
        // Buffer 32 is asked for as level 0 with blending; the other numbers are levels.
        lod.writeSegmentIndices(j == 32 ? 0 : j, j == 32, out[j].data(), out[j].size());
        EXPECT_EQ(out[j].back(), 0xDEADBEEFu) << j;
        out[j].pop_back();
    }
    return out;
}

TEST(ClumpLodPlan, CoverageAndSpreadSetTheLevel) {
    // size 100, coverage 0.1, spread 2 px: need 25, keep 25, q 8.
    EXPECT_EQ(clumpCoverageNeed(100, 0.1, 1.0, std::log(1.0 - 0.35)), 25.0);
    // The formula would give 0 strands for no coverage, but a clump still keeps one.
    EXPECT_EQ(clumpCoverageNeed(100, 0.0, 1.0, std::log(0.65)), 1.0);
    ClumpLod lod;
    lod.setStrands(spreadClump(100, 2.0f, 0.1f), "clumpId");
    const ClumpLodPlan& p = lod.plan(orthographicKey(1.0f), ClumpLodSettings());
    EXPECT_TRUE(p.on);
    // Coverage decides here: the spread asks for 4 * 2 = 8 strands, coverage for 25.
    EXPECT_EQ(lod.table().state[0], 8);
    EXPECT_EQ(lod.table().kept[0], 25u);
    EXPECT_EQ(p.drawnStrands, 25u);
    EXPECT_EQ(p.totalStrands, 100u);
    EXPECT_EQ(p.levelStrands[8].size(), 25u);
    EXPECT_EQ(p.segmentCounts[8], 25u);
    EXPECT_EQ(p.drawnSegments, 25u);
    EXPECT_EQ(p.thinnedGroups, 1u);
    // A spread of 2 px is far above the 0.75 limit, so no clump turns into an impostor and the
    // hash stays 0.
    EXPECT_EQ(p.impostorHash, 0u);
    EXPECT_EQ(p.levelsHash & 1u, 1u);
    // The kept strands are the clump's first 25 members.
    std::set<uint32_t> first(lod.table().members.begin(), lod.table().members.begin() + 25);
    // Compared as sets, because the level list runs in strand order and the members do not.
    EXPECT_EQ(std::set<uint32_t>(p.levelStrands[8].begin(), p.levelStrands[8].end()), first);
}

TEST(ClumpLodPlan, KeptMembersPerLevel) {
    // 1000 / 2^7.75 is about 4.65 and rounds up; the same division for 100 gives 0.46, which would
    // leave no strand at all.
    EXPECT_EQ(clumpKeptAt(1000, 31), 5u);
    EXPECT_EQ(clumpKeptAt(100, 31), 1u);
    EXPECT_EQ(clumpKeptAt(100, 8), 25u);
    EXPECT_EQ(clumpKeptAt(7, 0), 7u);
    EXPECT_EQ(clumpKeptAt(1, 4), 1u);
}

TEST(ClumpLodPlan, LevelsAndImpostorsHoldUnderTheSameView) {
    struct Case {
        double q;
        bool same;
        uint8_t last;
        int level;
    } cases[] = {{5.1, true, 4, 4},  {5.3, true, 4, 5},     {3.8, true, 4, 4}, {3.7, true, 4, 3},
                 {5.1, false, 4, 5}, {3.8, false, 4, 3},    {5.1, true, 255, 5}, {8.0 - 1e-10, false, 255, 8},
                 {40.0, false, 255, 31}, {-2.0, false, 255, 0}, {std::nan(""), false, 255, 0}};
    // The first four cases sit on both sides of the band [3.75, 5.25) around a last level of 4.
    // The next ones show that no hold applies under another view or without a last level, and the
    // rest cover rounding just below a whole number, both clamps and NaN.
    for (const Case& c : cases) EXPECT_EQ(clumpLevelFor(c.q, c.same, c.last), c.level) << c.q;

    const double hold = floatOfBits(0x3F5CCCCCu);
    // The hold limit is exclusive: the next double below it is still held, the limit itself is
    // not.
    EXPECT_TRUE(clumpIsImpostor(std::nextafter(hold, 0.0), true, true, true));
    EXPECT_FALSE(clumpIsImpostor(hold, true, true, true));
    EXPECT_FALSE(clumpIsImpostor(0.8, true, false, true));
    EXPECT_FALSE(clumpIsImpostor(0.8, true, true, false));
    EXPECT_FALSE(clumpIsImpostor(0.75, true, true, false));
    EXPECT_TRUE(clumpIsImpostor(0.7499, true, false, false));
    // With impostors switched off, neither a tiny spread nor a former impostor counts.
    EXPECT_FALSE(clumpIsImpostor(0.1, false, true, true));
}

TEST(ClumpLodPlan, SmallClumpsStayAtFullDetail) {
    // The integer division i / 3 puts 12 strands into four clumps of three, one short of the four
    // strands that thinning needs.
    auto s = lodStrands(
        12, 3, [](std::size_t i) { return Vec3f(static_cast<float>(i), 0, 0); }, 0.01f,
        [](std::size_t i) { return static_cast<float>(i / 3); });
    ClumpLod lod;
    lod.setStrands(s, "clumpId");
    ASSERT_EQ(lod.clumpCount(), 4u);
    // At the smallest scale the clumps are far below a pixel, so their size alone keeps them
    // whole.
    for (float scale : {1e-4f, 1.0f, 1e3f}) {
        const ClumpLodPlan& p = lod.plan(orthographicKey(scale), ClumpLodSettings());
        for (std::size_t c = 0; c < 4; ++c) {
            EXPECT_EQ(lod.table().state[c], 0) << scale;
            EXPECT_EQ(lod.table().kept[c], 3u);
        }
        EXPECT_TRUE(p.impostorClumps.empty());
        EXPECT_EQ(p.thinnedGroups, 0u);
    }
}

TEST(ClumpLodPlan, NoLevelsOrNoWidthsGiveTheOffPlan) {
    ClumpLod lod;
    lod.setStrands(spreadClump(100, 2.0f, 0.1f), "clumpId");
    const ClumpLodPlan& none = lod.plan(LodViewKey(), ClumpLodSettings());
    EXPECT_FALSE(none.on);
    EXPECT_EQ(none.drawnStrands, 100u);
    EXPECT_EQ(none.totalStrands, 100u);
    EXPECT_EQ(none.levelsHash, 0u);
    // 255 tells this off plan from the one given when nothing thins, which would have stored a
    // level.
    EXPECT_EQ(lod.table().lastLevel[0], 255);

    auto fewWidths = std::make_shared<StrandSet>(*spreadClump(100, 2.0f, 0.1f));
    // One width too few for the points makes the widths unusable, and with them the coverage.
    fewWidths->mutableWidths().pop_back();
    lod.setStrands(fewWidths, "clumpId");
    const ClumpLodPlan& off = lod.plan(orthographicKey(1.0f), ClumpLodSettings());
    EXPECT_FALSE(off.on);
    EXPECT_EQ(off.drawnStrands, 100u);
    EXPECT_EQ(off.totalStrands, 100u);
    // The off plan counts strands but not segments, although all of them are drawn.
    EXPECT_EQ(off.drawnSegments, 0u);
}

TEST(ClumpLodPlan, OrthographicKeysNeverCountAClumpTooClose) {
    // A perspective camera inside the clump's reach keeps it whole; an
    // orthographic one of the same scale thins it.
    auto s = spreadClump(100, 2.0f, 0.1f);
    ClumpLod lod;
    lod.setStrands(s, "clumpId");
    const LodViewKey near = lodViewKey(Vec3f(0, 0, 3), Vec3f(0, 0, -1), 2.0f, false, lod.groomCenter(),
                                       lod.groomCenter(), INT32_MIN, INT32_MIN);
    // Makes sure that the full detail below is not owed to a key without a level.
    ASSERT_NE(near.level, INT32_MIN);
    lod.plan(near, ClumpLodSettings());
    EXPECT_EQ(lod.table().state[0], 0);
    lod.plan(orthographicKey(1.0f), ClumpLodSettings());
    EXPECT_EQ(lod.table().state[0], 8);
}

TEST(ClumpLodPlan, EqualKeyAndSettingsReturnThePlanAndOtherChangesKeepTheSameView) {
    ClumpLod lod;
    lod.setStrands(spreadClump(100, 2.0f, 0.1f), "clumpId");
    const ClumpLodPlan& p = lod.plan(orthographicKey(1.0f), ClumpLodSettings());
    // Copied, since `p` refers to the stored plan and would follow any change to it.
    const uint64_t levels = p.levelsHash;
    const ClumpLodPlan& again = lod.plan(orthographicKey(1.0f), ClumpLodSettings());
    EXPECT_EQ(&p, &again);
    EXPECT_EQ(again.levelsHash, levels);

    // Spread 6.4 px: keep 26, q 7.77 holds level 8 under the same view only.
    auto wider = spreadClump(100, 6.4f, 0.1f);
    // These fields make the settings unequal, so plan() runs again, but they do not end the same
    // view.
    ClumpLodSettings renamed;
    renamed.clumpChannel = "other";
    renamed.blend = false;
    renamed.impostors = false;
    lod.setStrands(wider, "clumpId");
    lod.plan(orthographicKey(1.0f), renamed);
    // The new strands keep the clump's last level of 8. Keep is ceil(4 * 6.4) = 26 and q = 4
    // log2(100 / 26) = 7.77, just inside the band that starts at 7.75. The fresh lod has nothing
    // to hold and floors to 7.
    EXPECT_EQ(lod.table().state[0], 8);
    ClumpLod fresh;
    fresh.setStrands(wider, "clumpId");
    fresh.plan(orthographicKey(1.0f), ClumpLodSettings());
    EXPECT_EQ(fresh.table().state[0], 7);
    // A new coverage error is another view.
    ClumpLodSettings looser = renamed;
    // Coverage still asks for 25 strands, so keep stays 26 and q stays 7.77. Only the hold has
    // gone, and the level drops.
    looser.coverageError = 0.176f;
    lod.plan(orthographicKey(1.0f), looser);
    EXPECT_EQ(lod.table().state[0], 7);
}

TEST(ClumpLodPlan, BlendedSegmentsLieBetweenATenthAndOnePixel) {
    auto s = std::make_shared<StrandSet>();
    // At a scale of 1 the widths are pixels. The segment 0.05 to 0.05 is too thin to blend and 2
    // to 2 is too wide; 0.05 to 0.5 and 0.5 to 2 blend. Two strands are too few to thin, so both
    // remain at level 0.
    s->addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 2, 0), Vec3f(0, 3, 0), Vec3f(0, 4, 0)},
                 {0.05f, 0.05f, 0.5f, 2.0f, 2.0f});
    s->addStrand(2, {Vec3f(1, 0, 0)}, {0.5f});  // one point: listed, no segment
    s->addStrandChannel("clumpId", 0.0f);
    ClumpLod lod;
    lod.setStrands(s, "clumpId");
    const ClumpLodPlan& p = lod.plan(orthographicKey(1.0f), ClumpLodSettings());
    ASSERT_TRUE(p.on);
    EXPECT_EQ(p.blendSegments, 2u);
    EXPECT_EQ(p.segmentCounts[0], 2u);
    EXPECT_EQ(p.segmentCounts[32], 2u);
    EXPECT_EQ(p.levelStrands[0], (std::vector<uint32_t>{0, 1}));
    const auto b = allBuffers(lod, p);
    // The solid buffer has a gap where the blended pairs were taken out; together the two hold
    // each of the four segments once.
    EXPECT_EQ(b[0], (std::vector<uint32_t>{0, 1, 3, 4}));
    EXPECT_EQ(b[32], (std::vector<uint32_t>{1, 2, 2, 3}));

    // Without blending nothing thins: the off plan.
    ClumpLodSettings plain;
    plain.blend = false;
    const ClumpLodPlan& off = lod.plan(orthographicKey(1.0f), plain);
    EXPECT_FALSE(off.on);
    uint32_t sentinel = 9;
    // The off plan has no segments, so the call returns before it touches the output.
    lod.writeSegmentIndices(0, true, &sentinel, 1);
    EXPECT_EQ(sentinel, 9u);
}

// Rows of clumps of 40 strands receding from a perspective camera, with
// per-point widths that vary along each strand.
std::shared_ptr<StrandSet> recedingGroom(std::size_t strands) {
    auto s = std::make_shared<StrandSet>();
    std::vector<float>* clump = nullptr;
    for (std::size_t i = 0; i < strands; ++i) {
        // Fifty clumps stand behind one another, 4 units apart, before the next row starts 3 units
        // to the side.
        const std::size_t c = i / 40;
        const float z = -static_cast<float>(c % 50) * 4.0f;
        const float x = static_cast<float>(c / 50) * 3.0f + 0.02f * static_cast<float>(i % 40);
        // Two to six points per strand, so that offsets do not follow from the strand number by a
        // fixed step.
        const std::size_t n = 2 + i % 5;
        std::vector<Vec3f> p;
        std::vector<float> w;
        for (std::size_t j = 0; j < n; ++j) {
            p.emplace_back(x, 0.3f * static_cast<float>(j), z - 0.01f * static_cast<float>(i % 7));
            w.push_back(0.02f + 0.01f * static_cast<float>((i + j) % 9));
        }
        s->addStrand(900000 + i * 7, p, w);
    }
    // Added after the last strand, so that the channel has one value for each of them.
    clump = &s->addStrandChannel("clumpId", 0.0f);
    for (std::size_t i = 0; i < strands; ++i) (*clump)[i] = static_cast<float>(i / 40);
    return s;
}

// The camera stands at z = 30 looking down -z while the groom runs from z = 0 to about -196, so
// one view gives near and far clumps very different scales.
LodViewKey recedingKey(const ClumpLod& lod, float focal) {
    return lodViewKey(Vec3f(0, 1, 30), Vec3f(0, 0, -1), focal, false, lod.groomCenter(), lod.groomCenter(),
                      INT32_MIN, INT32_MIN);
}

TEST(ClumpLodPlan, BuffersIndexTheFullSetAndFingerprintTheirContent) {
    auto s = recedingGroom(8000);
    ClumpLod lod;
    lod.setStrands(s, "clumpId");
    const ClumpLodPlan& p = lod.plan(recedingKey(lod, 400.0f), ClumpLodSettings());
    ASSERT_TRUE(p.on);
    std::set<int> levels;
    for (std::size_t c = 0; c < lod.clumpCount(); ++c) levels.insert(lod.table().state[c]);
    // Guards the test itself: with fewer states in play the checks below would cover few buffers.
    EXPECT_GE(levels.size(), 3u);
    EXPECT_GT(p.blendSegments, 0u);

    const auto buffers = allBuffers(lod, p);
    const std::vector<uint64_t>& offsets = s->offsets();
    // Counts how often each segment is drawn, by its first point.
    std::vector<int> seen(s->pointCount(), 0);
    uint64_t total = 0;
    for (int j = 0; j < kLodBuffers; ++j) {
        const std::vector<uint32_t>& list = p.levelStrands[j == 32 ? 0 : j];
        std::set<uint32_t> listed(list.begin(), list.end());
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        EXPECT_EQ(p.bufferHashes[j] != 0, p.segmentCounts[j] != 0) << j;
        if (p.bufferHashes[j]) {
            EXPECT_EQ(p.bufferHashes[j] & 1u, 1u);
        }
        for (std::size_t k = 0; k < buffers[j].size(); k += 2) {
            const uint32_t a = buffers[j][k], b = buffers[j][k + 1];
            ASSERT_EQ(b, a + 1);
            // The last offset not above `a` belongs to the strand that holds it; `b` must lie
            // before the next offset, or the segment would join two strands.
            const auto at = std::upper_bound(offsets.begin(), offsets.end(), a) - offsets.begin() - 1;
            ASSERT_LT(b, offsets[at + 1]);
            ASSERT_TRUE(listed.count(static_cast<uint32_t>(at))) << j;
            ++seen[a];
        }
        total += buffers[j].size() / 2;
    }
    EXPECT_EQ(total, p.drawnSegments);
    // Every segment of a drawn strand is drawn once.
    for (int l = 0; l < kLodLevels; ++l) {
        for (uint32_t i : p.levelStrands[l]) {
            // Solid and blended buffers both add to `seen`, so a segment missing from the two, or
            // found in both, fails here.
            for (uint64_t j = offsets[i]; j + 1 < offsets[i + 1]; ++j) ASSERT_EQ(seen[j], 1);
        }
    }
    // Nonsense asks write nothing; a short output is refused whole.
    std::vector<uint32_t> probe(4, 5u);
    lod.writeSegmentIndices(5, true, probe.data(), probe.size());
    lod.writeSegmentIndices(32, false, probe.data(), probe.size());
    lod.writeSegmentIndices(-1, false, probe.data(), probe.size());
    EXPECT_EQ(probe, std::vector<uint32_t>(4, 5u));
    // Four values hold two segments, so the refusal below needs at least three.
    ASSERT_GT(p.segmentCounts[32], 2u);
    try {
        lod.writeSegmentIndices(0, true, probe.data(), probe.size());
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "writeSegmentIndices: the output holds 4 values, the buffer needs " +
                                             std::to_string(2 * p.segmentCounts[32]));
    }
    // The capacity is checked before the first write, so the refused call leaves the output as it
    // was.
    EXPECT_EQ(probe, std::vector<uint32_t>(4, 5u));

    // A nearer view: buffers whose content moved move their fingerprints,
    // the others keep them.
    const std::array<uint64_t, kLodBuffers> before = p.bufferHashes;
    const ClumpLodPlan& q = lod.plan(recedingKey(lod, 520.0f), ClumpLodSettings());
    ASSERT_TRUE(q.on);
    const auto after = allBuffers(lod, q);
    int moved = 0, kept = 0;
    for (int j = 0; j < kLodBuffers; ++j) {
        const bool same = after[j] == buffers[j];
        // Tested both ways: equal content must keep its hash and changed content must change it. A
        // buffer that is empty in both plans has a hash of 0 in both and counts as kept.
        EXPECT_EQ(same, q.bufferHashes[j] == before[j]) << j;
        (same ? kept : moved)++;
    }
    // Both outcomes have to occur, or the loop would have tested only one direction.
    EXPECT_GT(moved, 0);
    EXPECT_GT(kept, 0);
}

}  // namespace
}  // namespace quorvane
