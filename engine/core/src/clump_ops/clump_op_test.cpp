/*
 * Checks the Clump operator from outside: strands go in, and the tests look at the output strands,
 * the notes sent and the ClumpAssignment that cachedClumpsOf reports for that output. Most tests
 * build a small patch, create an operator, set parameters and evaluate it, then compare positions
 * and the clumpId channel with the input or with a fresh operator's result. Fresh operators serve
 * as the reference because they hold no earlier plan or assignment. The incremental tests first
 * need a full run on the same operator, since evaluateIncremental starts from that previous
 * output. Reuse is shown by the change in the clumpPlansBuilt counter or by pointer equality of
 * the assignment array.
 */
#include "clump_ops_test_support.h"
#include "clump_plans.h"

#include <quorvane/ops/clump_cache.h>
#include <quorvane/guides/guide.h>
#include <quorvane/look/look_inputs.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/graph/param.h>
#include <quorvane/session/part_lines.h>
#include <quorvane/session/parts.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/growth/point_grid.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>

namespace quorvane {
namespace {

using namespace clump_test;

// A patch of strands on a jittered grid, rising along z with a lean.
std::shared_ptr<StrandSet> patch(std::size_t perSide, float side, uint64_t firstId = 1) {
    // With perSide 0 both loops are skipped and the set comes back with no strands, which the
    // pass-through test uses as its empty input.
    auto set = std::make_shared<StrandSet>();
    for (std::size_t j = 0; j < perSide; ++j)
        for (std::size_t i = 0; i < perSide; ++i) {
            // Row-major index of the cell, used for the jitter, the lean and the id. In a patch of
            // 12 per side, place 5 is the sixth strand of the first row, so tests can name a
            // strand and know where it sits.
            const uint64_t place = j * perSide + i;
            // For a unit value from 0 to 1 the offset runs from 0.3 to 0.7 of a cell, so
            // neighbouring roots never swap cells. The y offset hashes place + 9 so that it
            // differs from the x offset of the same strand.
            const Vec3f root(side * (float(i) + 0.3f + 0.4f * unitFromHash(hash64(place))) / float(perSide),
                             side * (float(j) + 0.3f + 0.4f * unitFromHash(hash64(place + 9))) / float(perSide), 0.0f);
            std::vector<Vec3f> line;
            // Eight points give a tip at index 7, which tests address directly. It stands 0.25 * 7
            // = 1.75 above the root and leans at most 0.35 along x.
            for (int k = 0; k < 8; ++k)
                line.push_back(root + Vec3f(0.05f * float(k) * std::sin(float(place)), 0.0f, 0.25f * float(k)));
            // Ids follow the place, starting at firstId, so a second patch used as centers can be
            // given ids that do not meet those of the strands (900 to 903 against 1 to 36).
            set->addStrand(firstId + place, line);
        }
    return set;
}

// Strands are input 0 and centers input 1. A default NodeValue stands for centers that are not
// connected, and a default context has neither externals nor a notes sink.
NodeValue clump(Operator& op, const std::shared_ptr<const StrandSet>& strands, NodeValue centers = NodeValue{},
                const EvalContext& context = EvalContext{}) {
    return op.evaluate(context, {NodeValue{strands}, centers});
}

// Pins the operator's public face: texts, ports and the parameter table. A reworded description or
// a reordered parameter fails here even when the clumping itself is unchanged.
TEST(ClumpNode, TypeAndParams) {
    std::unique_ptr<Operator> op = make("Clump");
    const OperatorInfo* info = registry().info("Clump");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "look");
    EXPECT_EQ(info->description,
              "Pulls strands toward their clump's center (or into round locks; Twist after it for ropes).");
    EXPECT_EQ(info->keywords, "clumps groups locks");
    EXPECT_EQ(op->role(), "look");
    EXPECT_EQ(op->version(), 1);
    EXPECT_EQ(op->externalInputs(), (std::vector<std::string>{"scalp", "parts"}));
    ASSERT_EQ(op->inputs().size(), 2u);
    EXPECT_EQ(op->inputs()[1].name, "centers");
    EXPECT_EQ(op->inputs()[1].type, PortType::Curves);
    EXPECT_TRUE(op->inputs()[1].optional);
    struct Row {
        const char* name;
        const char* unit;
        bool mappable;
        bool animatable;
        bool advanced;
        const char* group;
    };
    // Rows stand in the order in which paramSpecs returns the parameters, since the loop pairs
    // them by index. A new parameter needs its row at the same position and a higher count in both
    // places below.
    const Row rows[] = {
        {"strength", "", true, true, false, ""},
        {"profile", "", false, true, false, ""},
        {"centersFrom", "", false, true, false, ""},
        {"clumpBy", "", false, true, false, ""},
        {"count", "", false, false, false, ""},
        {"size", "length", false, false, false, ""},
        {"randomness", "fraction", false, false, false, ""},
        {"centerWeight", "fraction", true, true, true, ""},
        {"pastTip", "", false, true, false, ""},
        {"clumpChannel", "", false, true, false, ""},
        {"seed", "", false, false, true, ""},
        {"respectParts", "", false, true, false, ""},
        {"regionChannel", "", false, true, true, ""},
        {"followTubes", "", false, true, false, ""},
        {"lockRadius", "length", false, true, false, ""},
        {"repelRadius", "length", false, true, true, ""},
        {"flatness", "fraction", false, true, false, ""},
        {"flatAlong", "", false, true, false, ""},
        {"flatDirection", "", false, true, false, ""},
        {"volumize", "", true, true, false, "Shape"},
        {"volumizeProfile", "", false, true, false, "Shape"},
        {"strengthRandom", "fraction", false, true, false, "Random"},
        {"strandStrengthRandom", "fraction", false, true, false, "Random"},
        {"lockRadiusRandom", "fraction", false, true, true, "Random"},
        {"copyAmount", "fraction", false, true, false, "Shape"},
    };
    const std::vector<ParamSpec> specs = op->paramSpecs();
    // This has to stop the test on a mismatch, because the loop below indexes both lists up to 24
    // without another check.
    ASSERT_EQ(specs.size(), 25u);
    for (std::size_t k = 0; k < 25; ++k) {
        SCOPED_TRACE(rows[k].name);
        EXPECT_EQ(specs[k].name, rows[k].name);
        EXPECT_EQ(specs[k].unit, rows[k].unit);
        EXPECT_EQ(specs[k].mappable(), rows[k].mappable);
        EXPECT_EQ(specs[k].animatable, rows[k].animatable);
        EXPECT_EQ(specs[k].advanced, rows[k].advanced);
        EXPECT_EQ(specs[k].group, rows[k].group);
    }
    // The indexes from here on are rows of the table above: 0 strength, 1 profile, 2 centersFrom,
    // 4 count, 9 clumpChannel, 12 regionChannel, 24 copyAmount. Inserting a parameter shifts them.
    EXPECT_EQ(specs[0].description,
              "Overall pull toward the clump center, -1 to 1 (mappable, per point). Negative pushes strands away from "
              "the centers (part fur around whiskers, horns, eyes): those within repelRadius, out toward it");
    EXPECT_EQ(specs[4].description, "About how many clumps (clumpBy count); 0: none (the strands as they came)");
    EXPECT_EQ(specs[9].channel, ChannelUse::Writes);
    EXPECT_EQ(specs[12].channel, ChannelUse::Reads);
    EXPECT_TRUE(specs[12].channelOptional);
    EXPECT_EQ(specs[2].choices, (std::vector<std::string>{"pick", "inputPoints", "inputCurves"}));
    EXPECT_EQ(specs[24].description,
              "Each clump takes on this share of its neighbouring clumps' shape (their center curves, from their "
              "roots), so clumps share one flow");
    EXPECT_FLOAT_EQ(std::get<Ramp>(specs[1].defaultValue).evaluate(0.4f), 0.5f);
    EXPECT_FALSE(std::get<Ramp>(specs[1].defaultValue).straight);
}

TEST(ClumpNode, MessagesAndPassThrough) {
    const std::shared_ptr<const StrandSet> in = patch(6, 3.0f);
    std::unique_ptr<Operator> op = make("Clump");
    // The parameter takes the unknown word without complaint, as this line is outside errorOf; the
    // error is expected from the evaluation.
    op->params().set("centersFrom", ParamValue{std::string("middle")});
    EXPECT_EQ(errorOf([&] { clump(*op, in); }),
              "Clump: unknown centersFrom 'middle' (pick, inputPoints or inputCurves)");

    // The field same asks for pointer identity: the output has to be the input object itself, not
    // an equal copy.
    struct Case {
        const char* centersFrom;
        int64_t count;
        const char* channel;
        bool connect;
        const char* note;
        bool same;
    };
    // Whether the input object can be returned depends on the channel. With no clumps and an empty
    // clumpChannel nothing is written, so it passes through; with clumpId named, a new set is
    // needed to carry the -1 values. The third row still clumps, by centers it picks itself.
    const Case cases[] = {
        {"pick", 0, "", false,
         "no clumps: set a count or size above 0 (or centersFrom inputPoints with centers connected); the strands pass "
         "through",
         true},
        {"inputCurves", 10, "clumpId", false,
         "no clumps: connect centers (guides or strands) or set centersFrom to pick; the strands pass through", false},
        {"pick", 5, "clumpId", true,
         "centers are connected but centersFrom is pick (it picks its own): set centersFrom to inputPoints or "
         "inputCurves to clump by them",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        std::unique_ptr<Operator> node = make("Clump");
        node->params().set("centersFrom", ParamValue{std::string(c.centersFrom)});
        node->params().set("count", ParamValue{c.count});
        node->params().set("clumpChannel", ParamValue{std::string(c.channel)});
        // A new sink for each case, declared before the context that points to it, so the
        // comparison below sees the notes of one evaluation.
        NotesSink sink;
        EvalContext context;
        context.notesSink = &sink;
        const std::shared_ptr<const StrandSet> out =
            outOf(clump(*node, in, c.connect ? NodeValue{in} : NodeValue{}, context));
        // Comparing the whole list also fails on a second, unexpected note.
        EXPECT_EQ(sink.texts, std::vector<std::string>{c.note});
        EXPECT_EQ(out == in, c.same);
        if (std::string(c.channel).empty()) {
            EXPECT_EQ(out->strandChannel("clumpId"), nullptr);
        }
        // No center was connected, so each strand carries -1, the channel's value for a strand
        // without a clump.
        if (std::string(c.centersFrom) == "inputCurves") {
            EXPECT_EQ(*out->strandChannel("clumpId"), std::vector<float>(in->strandCount(), -1.0f));
        }
    }
    // Negative strength with input points.
    std::unique_ptr<Operator> parter = make("Clump");
    parter->params().set("centersFrom", ParamValue{std::string("inputPoints")});
    parter->params().set("strength", ParamValue{-0.5});
    NotesSink sink;
    EvalContext context;
    context.notesSink = &sink;
    clump(*parter, in, NodeValue{std::shared_ptr<const StrandSet>(patch(2, 3.0f, 900))}, context);
    EXPECT_EQ(sink.texts, std::vector<std::string>{
                              "parts the strands around the strands nearest its centers (centersFrom inputPoints); "
                              "inputCurves parts them around the center curves themselves (whiskers, horns)"});
    // An empty strands input passes through.
    const std::shared_ptr<const StrandSet> empty = patch(0, 1.0f);
    std::unique_ptr<Operator> plain = make("Clump");
    // An empty channel name leaves nothing to write, so the empty set can come back as the same
    // object.
    plain->params().set("clumpChannel", ParamValue{std::string("")});
    EXPECT_EQ(outOf(clump(*plain, empty)), empty);
}

// Checks pick mode at full strength: a plausible number of clumps, tips drawn together, and a
// clumpId channel that agrees with the cached assignment.
TEST(ClumpNode, PicksCentresAndPullsStrands) {
    const std::shared_ptr<const StrandSet> in = patch(20, 10.0f);
    std::unique_ptr<Operator> op = make("Clump");
    op->params().set("count", ParamValue{int64_t(12)});
    op->params().set("strength", ParamValue{1.0});
    const std::shared_ptr<const StrandSet> out = outOf(clump(*op, in));
    const std::vector<float>& ids = *out->strandChannel("clumpId");
    std::set<float> clumps(ids.begin(), ids.end());
    // The count parameter is a target and not an exact number, so 12 is accepted as anything from
    // 6 to 30 clumps.
    EXPECT_GE(clumps.size(), 6u);
    EXPECT_LE(clumps.size(), 30u);
    EXPECT_EQ(clumps.count(-1.0f), 0u);
    // Tips of one clump come together.
    ClumpAssignment got;
    // Read from the operator by its output: the lookup needs both the operator that ran and the
    // strands it gave.
    ASSERT_TRUE(cachedClumpsOf(*op, out, got));
    ASSERT_EQ(got.assignment->size(), in->strandCount());
    double before = 0.0, after = 0.0;
    for (std::size_t i = 0; i < in->strandCount(); ++i) {
        const uint32_t c = (*got.assignment)[i];
        // Rules out the no-clump value 0xFFFFFFFF as well as a bad index, before c is used to
        // reach into axes and centerIds.
        ASSERT_LT(c, got.centerIds.size());
        // Axes lie one after another, kClumpAxisSamples points each, and the last sample is the
        // tip. For c = 2 that is index 3 * kClumpAxisSamples - 1.
        const Vec3f tip = got.axes[c * kClumpAxisSamples + kClumpAxisSamples - 1];
        before += (in->strandPoints(i)[7] - tip).length();
        after += (out->strandPoints(i)[7] - tip).length();
        // The channel does not hold the index c but the value idHashOrder gives for that center's
        // id, so code reading clumpId cannot use it to index the assignment's arrays.
        EXPECT_EQ(ids[i], idHashOrder(got.centerIds)[c]);
    }
    // A summed measure over the patch: the tips' total distance to their axis tips must fall below
    // a quarter, while a single strand may do worse.
    EXPECT_LT(after, 0.25 * before);
    EXPECT_EQ(got.placedStrands.size(), got.centerIds.size());
    // At randomness 0 every centre's axis is its picked strand.
    std::unique_ptr<Operator> even = make("Clump");
    even->params().set("count", ParamValue{int64_t(12)});
    // With randomness the center need not sit on a strand. At 0 the center's id and root can be
    // compared exactly with those of the strand it was placed on.
    even->params().set("randomness", ParamValue{0.0});
    const std::shared_ptr<const StrandSet> evenOut = outOf(clump(*even, in));
    ASSERT_TRUE(cachedClumpsOf(*even, evenOut, got));
    for (std::size_t c = 0; c < got.centerIds.size(); ++c) {
        EXPECT_EQ(in->ids()[got.placedStrands[c]], got.centerIds[c]);
        EXPECT_EQ(got.centerRoots[c], in->strandPoints(got.placedStrands[c])[0]);
    }
}

// Shows that the cached assignment is complete: fed back into the clump stage with the same
// parameters, it gives the operator's positions again. It also fixes when the lookup must refuse.
TEST(ClumpNode, CachedClumpsReproduceTheStage) {
    auto marked = patch(16, 8.0f);
    // A channel Clump does not use. It is carried to the output and removed there later, to test
    // the lookup on a set whose channels have changed.
    marked->addStrandChannel("_preview", 1.0f);
    const std::shared_ptr<const StrandSet> in = marked;
    std::unique_ptr<Operator> op = make("Clump");
    op->params().set("count", ParamValue{int64_t(9)});
    op->params().set("lockRadius", ParamValue{0.1});
    ClumpAssignment none;
    // Before the first evaluation there is nothing to report, so the lookup returns false.
    EXPECT_FALSE(cachedClumpsOf(*op, in, none));
    const std::shared_ptr<const StrandSet> out = outOf(clump(*op, in));
    ClumpAssignment got;
    EXPECT_FALSE(cachedClumpsOf(*op, in, got));  // the input has its own points
    EXPECT_FALSE(cachedClumpsOf(*make("Noise"), out, got));
    auto dropped = std::make_shared<StrandSet>(*out);
    dropped->removeStrandChannel("_preview");
    // The set asked about is another object with one channel less, yet it is recognised: the match
    // depends neither on the address of the StrandSet nor on its list of channels.
    ASSERT_TRUE(cachedClumpsOf(*op, std::shared_ptr<const StrandSet>(dropped), got));

    // The same stage, planned from what the cache reports.
    auto clumpOf = std::make_shared<std::vector<int32_t>>();
    // The stage takes signed indexes, so the unsigned no-clump value 0xFFFFFFFF becomes -1; other
    // indexes keep their value.
    for (uint32_t c : *got.assignment) clumpOf->push_back(c == 0xFFFFFFFFu ? -1 : static_cast<int32_t>(c));
    // The stage wants flat floats, three for each point. The memcpy relies on Vec3f being exactly
    // three packed floats, and the buffer is sized in floats while the copy is sized in bytes.
    std::vector<float> curves(3 * got.axes.size());
    std::memcpy(curves.data(), got.axes.data(), got.axes.size() * sizeof(Vec3f));
    std::vector<float> normals(3 * got.surfaceNormals.size());
    std::memcpy(normals.data(), got.surfaceNormals.data(), got.surfaceNormals.size() * sizeof(Vec3f));
    gpu::StageInputs inputs;
    inputs.clump = gpu::clumpInputs(clumpOf, std::move(curves), std::move(normals), got.centerIds, 0);
    // Runs on a copy, so the input stays as it was, and takes op->params() itself so that
    // strength, lockRadius and the rest match the first run.
    const std::shared_ptr<const StrandSet> again =
        gpu::runStageOnCopy(gpu::StageKind::Clump, op->params(), in, nullptr, inputs);
    EXPECT_TRUE(samePositions(*again, *out));
}

// The same two single-point guides are used in both input modes. As curves they have no length to
// follow and are dropped; as points they only mark places, and the strands supply the axes.
TEST(ClumpNode, CentresFromInputs) {
    const std::shared_ptr<const StrandSet> in = patch(10, 5.0f);
    // Guides of one point: no centre is kept.
    auto dots = std::make_shared<GuideSet>();
    dots->addGuide(1, {Vec3f(1.0f, 1.0f, 0.0f)});
    dots->addGuide(2, {Vec3f(4.0f, 4.0f, 0.0f)});
    std::unique_ptr<Operator> curves = make("Clump");
    curves->params().set("centersFrom", ParamValue{std::string("inputCurves")});
    const std::shared_ptr<const StrandSet> passed =
        outOf(clump(*curves, in, NodeValue{std::shared_ptr<const GuideSet>(dots)}));
    EXPECT_TRUE(samePositions(*passed, *in));
    // Centers were connected but none survived, and the channel is still written, with -1
    // throughout.
    EXPECT_EQ(*passed->strandChannel("clumpId"), std::vector<float>(in->strandCount(), -1.0f));

    // The same single points as input points: both kept, each axis a strand.
    std::unique_ptr<Operator> points = make("Clump");
    points->params().set("centersFrom", ParamValue{std::string("inputPoints")});
    const std::shared_ptr<const StrandSet> out =
        outOf(clump(*points, in, NodeValue{std::shared_ptr<const GuideSet>(dots)}));
    ClumpAssignment got;
    ASSERT_TRUE(cachedClumpsOf(*points, out, got));
    // The centers keep the ids and order of the guides that gave them.
    ASSERT_EQ(got.centerIds, (std::vector<uint64_t>{1, 2}));
    ASSERT_EQ(got.axisStrands.size(), 2u);
    for (uint32_t s : got.axisStrands) {
        ASSERT_LT(s, in->strandCount());
        // Center 0's axis starts at index 0 and center 1's at 32, so the literal must equal the
        // number of samples per axis. The first sample is the root of the strand chosen as axis.
        EXPECT_EQ(got.axes[0 + (s == got.axisStrands[1] ? 32 : 0)], in->strandPoints(s)[0]);
    }
    // Two distinct values mean that both centers won strands and that no strand was left at -1.
    std::set<float> clumps(out->strandChannel("clumpId")->begin(), out->strandChannel("clumpId")->end());
    EXPECT_EQ(clumps.size(), 2u);

    // Curves: each axis the curve itself, resampled.
    auto lines = std::make_shared<GuideSet>();
    // A curve with a bend, whose ends are at x 2.5 and 3.0. Resampling may move points in between,
    // but the first and last must stay, as checked below.
    lines->addGuide(7, {Vec3f(2.5f, 2.5f, 0.0f), Vec3f(2.5f, 2.5f, 1.0f), Vec3f(3.0f, 2.5f, 2.0f)});
    const std::shared_ptr<const StrandSet> one =
        outOf(clump(*curves, in, NodeValue{std::shared_ptr<const GuideSet>(lines)}));
    ASSERT_TRUE(cachedClumpsOf(*curves, one, got));
    EXPECT_EQ(got.axes.front(), Vec3f(2.5f, 2.5f, 0.0f));
    EXPECT_FLOAT_EQ(got.axes.back().x, 3.0f);
    EXPECT_FLOAT_EQ(got.axes.back().z, 2.0f);
    // With a single center every strand joins it, so the whole channel holds the one value derived
    // from id 7.
    EXPECT_EQ(*one->strandChannel("clumpId"), std::vector<float>(in->strandCount(), idHashOrder({7})[0]));
}

TEST(ClumpNode, RegionsWithoutACentreStayUnclumped) {
    auto set = patch(12, 6.0f);
    std::vector<float>& region = set->addStrandChannel("region", 0.0f);
    // Splits the patch at x = 3: roots to the left get region 1, the others region 2, for which no
    // center exists.
    for (std::size_t i = 0; i < set->strandCount(); ++i) region[i] = set->strandPoints(i)[0].x < 3.0f ? 1.0f : 2.0f;
    // Strand 5 has its root near x 2.65 to 2.85 and would be in region 1. NaN compares equal to
    // nothing, itself included, so the strand must match no center and stay unclumped.
    region[5] = std::numeric_limits<float>::quiet_NaN();
    const std::shared_ptr<const StrandSet> in = set;
    // Centres only over region 1.
    auto guides = std::make_shared<GuideSet>();
    Guide& g = guides->addGuide(3, {Vec3f(1.0f, 3.0f, 0.0f), Vec3f(1.0f, 3.0f, 2.0f)});
    // A guide states its region through an attribute of the same name as the strands' channel.
    g.attributes["region"] = 1.0f;
    std::unique_ptr<Operator> op = make("Clump");
    op->params().set("centersFrom", ParamValue{std::string("inputCurves")});
    const std::shared_ptr<const StrandSet> out =
        outOf(clump(*op, in, NodeValue{std::shared_ptr<const GuideSet>(guides)}));
    const std::vector<float>& ids = *out->strandChannel("clumpId");
    for (std::size_t i = 0; i < in->strandCount(); ++i) {
        SCOPED_TRACE(i);
        const bool inOne = region[i] == 1.0f;
        // Clumped strands have values of 0 or more and the rest -1, so the sign alone tells them
        // apart.
        EXPECT_EQ(ids[i] >= 0.0f, inOne);
        if (!inOne) {
            // A strand without a clump must keep its points exactly, not merely move little.
            EXPECT_TRUE(sameStrandPositions(*out, i, *in, i));
        }
    }
}

// Strands that share a tubeId clump among themselves, and those outside any tube form a group of
// their own with its own centers.
TEST(ClumpNode, TubesClumpInsideThemselves) {
    auto set = patch(20, 10.0f);
    std::vector<float>& tube = set->addStrandChannel("tubeId", -1.0f);
    set->addStrandChannel("tubeU", 0.0f);
    set->addStrandChannel("tubeV", 0.0f);
    // Two interleaved tubes over the right half; the left half in none.
    for (std::size_t i = 0; i < set->strandCount(); ++i) {
        const Vec3f r = set->strandPoints(i)[0];
        // The right half is split at y = 5 into tubes 0 and 3. The ids are neither consecutive nor
        // counted from 1, and 0 is a real tube; only -1 means none.
        if (r.x > 5.0f) tube[i] = r.y > 5.0f ? 3.0f : 0.0f;
    }
    const std::shared_ptr<const StrandSet> in = set;
    std::unique_ptr<Operator> op = make("Clump");
    op->params().set("count", ParamValue{int64_t(10)});
    const std::shared_ptr<const StrandSet> out = outOf(clump(*op, in));
    ClumpAssignment got;
    ASSERT_TRUE(cachedClumpsOf(*op, out, got));
    std::set<float> tubesWithCentres;
    for (std::size_t i = 0; i < in->strandCount(); ++i) {
        const uint32_t c = (*got.assignment)[i];
        ASSERT_NE(c, 0xFFFFFFFFu) << i;
        // Compares the tube of the strand with that of the strand its center was placed on, so a
        // clump reaching across a tube border fails here.
        EXPECT_EQ(tube[got.placedStrands[c]], tube[i]) << i;
        tubesWithCentres.insert(tube[got.placedStrands[c]]);
    }
    // Each group, the untubed one included, must have received at least one center.
    EXPECT_EQ(tubesWithCentres, (std::set<float>{-1.0f, 0.0f, 3.0f}));
    EXPECT_TRUE(got.localPlanStrands.empty());

    // A tubeId of -1 everywhere: the plan's clumps, as without the channels.
    auto untubed = std::make_shared<StrandSet>(*in);
    untubed->addStrandChannel("tubeId", -1.0f);
    std::unique_ptr<Operator> plain = make("Clump");
    plain->params().set("count", ParamValue{int64_t(10)});
    std::unique_ptr<Operator> off = make("Clump");
    off->params().set("count", ParamValue{int64_t(10)});
    off->params().set("followTubes", ParamValue{false});
    // Two ways to switch tubes off have to agree: following tubes where no strand has one, and
    // ignoring the tubes that are there.
    const std::shared_ptr<const StrandSet> a = outOf(clump(*plain, std::shared_ptr<const StrandSet>(untubed)));
    const std::shared_ptr<const StrandSet> b = outOf(clump(*off, in));
    EXPECT_TRUE(samePositions(*a, *b));
}

// Strands rooted on a flat scalp, so the plan is sampled on it and an
// incremental run may reuse it.
struct ScalpScene {
    std::shared_ptr<const ScalpMesh> mesh;
    std::shared_ptr<const StrandSet> strands;
    ExternalInputs externals;
    EvalContext context;

    // Builds a flat 10 by 10 scalp with 121 vertices and 200 triangles, and 900 strands attached
    // to it.
    ScalpScene() {
        std::vector<Vec3f> points;
        std::vector<ScalpMesh::Triangle> triangles;
        const int cells = 10;
        for (int j = 0; j <= cells; ++j)
            for (int i = 0; i <= cells; ++i) points.push_back(Vec3f(float(i), float(j), 0.0f));
        for (int j = 0; j < cells; ++j)
            for (int i = 0; i < cells; ++i) {
                // Lower left vertex of the cell, with 11 vertices per row. For i = 2, j = 1 it is
                // 13, the corners are 13, 14, 25 and 24, and the triangles are 13-14-25 and
                // 13-25-24. Both run counterclockwise seen from +z, the side on which the strands
                // rise.
                const int a = j * (cells + 1) + i;
                triangles.push_back({a, a + 1, a + cells + 2});
                triangles.push_back({a, a + cells + 2, a + cells + 1});
            }
        mesh = std::make_shared<const ScalpMesh>(std::move(points), std::move(triangles));
        auto set = patch(30, 10.0f);
        std::vector<StrandRoot>& roots = set->mutableRoots();
        for (std::size_t i = 0; i < set->strandCount(); ++i)
            roots[i] = mesh->closestPoint(set->strandPoints(i)[0]).root;
        strands = set;
        externals.set("scalp", mesh, 1);
        // The context points at this object's own externals, so a copied scene would still refer
        // to the original's. Use the scene in place and keep it alive while the context is used.
        context.externals = &externals;
    }
};

IncrementalInputs changedRecord(std::shared_ptr<const StrandSet> previous, std::vector<uint32_t> strands) {
    IncrementalInputs inc;
    // The previous output is moved in, so a caller that gives up its own pointer leaves the record
    // as the holder; the incremental test depends on that.
    inc.previous = NodeValue{std::move(previous)};
    inc.hasPrevious = true;
    auto record = std::make_shared<StrandChanges>();
    record->strands = std::move(strands);
    // One entry per input in port order: the strands' record first, then none for the centers,
    // which these runs leave unconnected.
    inc.inputChanges = {record, nullptr};
    return inc;
}

TEST(ClumpNode, IncrementalReclumpsOnlyTheMoved) {
    ScalpScene scene;
    std::unique_ptr<Operator> op = make("Clump");
    op->params().set("count", ParamValue{int64_t(20)});
    std::shared_ptr<const StrandSet> first = outOf(clump(*op, scene.strands, NodeValue{}, scene.context));
    ClumpAssignment got;
    ASSERT_TRUE(cachedClumpsOf(*op, first, got));
    // Five strands that are no clump's axis get their tips moved.
    std::vector<uint32_t> five;
    // Tries strands 3, 40, 77 and so on, skipping those that serve as an axis: moving one of these
    // would change its whole clump and not just itself. The list comes out ascending, as the later
    // comparison with changes.strands needs.
    for (uint32_t i = 3; five.size() < 5; i += 37)
        if (std::find(got.placedStrands.begin(), got.placedStrands.end(), i) == got.placedStrands.end())
            five.push_back(i);
    auto edited = std::make_shared<StrandSet>(*scene.strands);
    // Moves the tip, point 7, and leaves the root, so the strand's clump stays the same and only
    // its pull has to be computed again.
    for (uint32_t i : five) edited->mutablePositions()[edited->strandBegin(i) + 7].x += 0.3f;
    const std::shared_ptr<const StrandSet> after = edited;
    // A second operator does the full run, so that op keeps its cache from the first output and
    // the reference cannot borrow from it.
    std::unique_ptr<Operator> fresh = make("Clump");
    fresh->params().set("count", ParamValue{int64_t(20)});
    const std::shared_ptr<const StrandSet> full = outOf(clump(*fresh, after, NodeValue{}, scene.context));

    // A copy of the points taken before the incremental run, since the check below must notice a
    // change made in place through the shared set.
    const std::vector<Vec3f> held = first->positions();
    IncrementalInputs inc = changedRecord(first, five);
    NodeValue out;
    StrandChanges changes;
    ASSERT_TRUE(op->evaluateIncremental(scene.context, {NodeValue{after}, NodeValue{}}, &inc, out, changes));
    EXPECT_EQ(changes.strands, five);
    EXPECT_TRUE(samePositions(*outOf(out), *full));
    EXPECT_EQ(*outOf(out)->strandChannel("clumpId"), *full->strandChannel("clumpId"));
    EXPECT_EQ(first->positions(), held);  // the test's own holder keeps its points
    ClumpAssignment later;
    EXPECT_TRUE(cachedClumpsOf(*op, outOf(out), later));

    // Nothing changed: the previous output itself.
    std::shared_ptr<const StrandSet> second = outOf(out);
    // An empty change list together with a valid previous output is the case where no work is due.
    inc = changedRecord(second, {});
    ASSERT_TRUE(op->evaluateIncremental(scene.context, {NodeValue{after}, NodeValue{}}, &inc, out, changes));
    EXPECT_EQ(outOf(out), second);
    EXPECT_TRUE(changes.nothingChanged());
    // The pointers in second and inc have to go, or the output would still have other holders when
    // the next step hands it over.
    second.reset();
    inc = IncrementalInputs{};

    // The previous output held by the record alone: its points move over,
    // and the result is still the full run's.
    std::shared_ptr<const StrandSet> third = outOf(out);
    // The last copy outside third is dropped here, and third is then moved into the record. Any
    // pointer left behind would make the set shared, and its points could not be moved.
    out = NodeValue{};
    inc = changedRecord(std::move(third), five);
    ASSERT_TRUE(op->evaluateIncremental(scene.context, {NodeValue{after}, NodeValue{}}, &inc, out, changes));
    EXPECT_TRUE(samePositions(*outOf(out), *full));
    EXPECT_TRUE(cachedClumpsOf(*op, outOf(out), later));

    // Without a scalp the plan is not reusable: declined.
    std::unique_ptr<Operator> bare = make("Clump");
    const std::shared_ptr<const StrandSet> noScalp = outOf(clump(*bare, scene.strands));
    inc = changedRecord(noScalp, five);
    // Returning false means the operator declined, and the caller has to run a full evaluation
    // instead.
    EXPECT_FALSE(bare->evaluateIncremental(EvalContext{}, {NodeValue{after}, NodeValue{}}, &inc, out, changes));
}

// The node keeps the two most recent plans: seeds that alternate plan once
// each, a third seed evicts the older plan.
TEST(ClumpNode, PlanListKeepsTheTwoMostRecentSeeds) {
    const std::shared_ptr<const StrandSet> in = patch(12, 6.0f);
    std::unique_ptr<Operator> op = make("Clump");
    op->params().set("count", ParamValue{int64_t(8)});
    const auto run = [&](int64_t seed) {
        op->params().set("seed", ParamValue{seed});
        // Counts by difference because the counter is shared by all operators and earlier tests
        // have already raised it.
        const uint64_t before = clumpPlansBuilt();
        const std::shared_ptr<const StrandSet> out = outOf(clump(*op, in));
        return std::make_pair(clumpPlansBuilt() - before, out);
    };
    const auto [plannedA, firstA] = run(1);
    const auto [plannedB, firstB] = run(2);
    EXPECT_EQ(plannedA, 1u);
    EXPECT_EQ(plannedB, 1u);
    // The two seeds must give different clumps, or the comparisons below could pass with the wrong
    // plan.
    EXPECT_NE(*firstA->strandChannel("clumpId"), *firstB->strandChannel("clumpId"));
    for (int round = 0; round < 2; ++round) {
        const auto [againA, outA] = run(1);
        const auto [againB, outB] = run(2);
        EXPECT_EQ(againA, 0u);
        EXPECT_EQ(againB, 0u);
        // A kept plan gives what planning gave.
        EXPECT_TRUE(samePositions(*outA, *firstA));
        EXPECT_TRUE(samePositions(*outB, *firstB));
    }
    // The last round ran seed 1 and then seed 2, so seed 1 is the one used longest ago and gives
    // way to seed 3.
    EXPECT_EQ(run(3).first, 1u);  // evicts seed 1's plan
    EXPECT_EQ(run(2).first, 0u);
    // Seed 1 is planned again and must give the first result, so eviction costs time but does not
    // change the output.
    const auto [replanned, outA] = run(1);
    EXPECT_EQ(replanned, 1u);
    EXPECT_TRUE(samePositions(*outA, *firstA));
    // A fresh node has no plans of its own.
    std::unique_ptr<Operator> fresh = make("Clump");
    fresh->params().set("count", ParamValue{int64_t(8)});
    fresh->params().set("seed", ParamValue{int64_t(1)});
    const uint64_t before = clumpPlansBuilt();
    EXPECT_TRUE(samePositions(*outOf(clump(*fresh, in)), *firstA));
    EXPECT_EQ(clumpPlansBuilt() - before, 1u);
    // A new node made after an edit that leaves the plan key alone (the
    // pull's strength) takes the old node's plans over and plans nothing.
    std::unique_ptr<Operator> edited = make("Clump");
    // The copied parameters include seed 1, left there by the last run, which is among the plans
    // op still holds.
    edited->params() = op->params();
    edited->params().set("strength", ParamValue{0.5});
    edited->adoptCache(*op);
    const uint64_t beforeAdopted = clumpPlansBuilt();
    const std::shared_ptr<const StrandSet> adopted = outOf(clump(*edited, in));
    EXPECT_EQ(clumpPlansBuilt() - beforeAdopted, 0u);
    // Compares clumps and not positions, since the changed strength moves the strands differently.
    EXPECT_EQ(*adopted->strandChannel("clumpId"), *firstA->strandChannel("clumpId"));
}

// A full run over the same roots and centres takes the previous assignment;
// what it outputs is a fresh node's.
TEST(ClumpNode, FullRunReusesTheAssignmentOfTheSameRoots) {
    const std::shared_ptr<const StrandSet> in = patch(12, 6.0f);
    const auto node = [](double strength, int64_t seed) {
        std::unique_ptr<Operator> op = make("Clump");
        op->params().set("count", ParamValue{int64_t(8)});
        op->params().set("strength", ParamValue{strength});
        op->params().set("seed", ParamValue{seed});
        return op;
    };
    // Returns the shared array itself, so callers can compare either the pointer, for reuse, or
    // the contents, for equality. The check is an EXPECT because a gtest ASSERT cannot be used in
    // a function that returns a value.
    const auto assignmentOf = [](const Operator& op, const std::shared_ptr<const StrandSet>& out) {
        ClumpAssignment got;
        EXPECT_TRUE(cachedClumpsOf(op, out, got));
        return got.assignment;
    };
    std::unique_ptr<Operator> op = node(0.5, 0);
    // Holding this pointer keeps the array alive, so a later array cannot land at the same address
    // and pass for a reused one.
    const auto first = assignmentOf(*op, outOf(clump(*op, in)));

    op->params().set("strength", ParamValue{0.9});
    const std::shared_ptr<const StrandSet> stronger = outOf(clump(*op, in));
    EXPECT_EQ(assignmentOf(*op, stronger), first);  // the very same array
    std::unique_ptr<Operator> fresh = node(0.9, 0);
    const std::shared_ptr<const StrandSet> expected = outOf(clump(*fresh, in));
    EXPECT_TRUE(samePositions(*stronger, *expected));
    EXPECT_EQ(*stronger->strandChannel("clumpId"), *expected->strandChannel("clumpId"));

    // Other centres, or a moved root: assigned again, as a fresh node does.
    op->params().set("seed", ParamValue{int64_t(4)});
    const std::shared_ptr<const StrandSet> reseeded = outOf(clump(*op, in));
    const auto other = assignmentOf(*op, reseeded);
    EXPECT_NE(other, first);
    std::unique_ptr<Operator> freshSeed = node(0.9, 4);
    // Contents are compared here, as two operators that assign separately hold separate arrays.
    EXPECT_EQ(*other, *assignmentOf(*freshSeed, outOf(clump(*freshSeed, in))));
    auto moved = std::make_shared<StrandSet>(*in);
    // Shifts all points of strand 5 including its root, by five cells of 0.5. The new place is
    // still within the patch, but the roots no longer match those the kept assignment was made
    // for.
    for (std::size_t k = moved->strandBegin(5); k < moved->strandBegin(5) + moved->strandPointCount(5); ++k)
        moved->mutablePositions()[k].x += 2.5f;
    const std::shared_ptr<const StrandSet> movedIn = moved;
    const std::shared_ptr<const StrandSet> movedOut = outOf(clump(*op, movedIn));
    EXPECT_NE(assignmentOf(*op, movedOut), other);
    std::unique_ptr<Operator> freshMoved = node(0.9, 4);
    const std::shared_ptr<const StrandSet> movedExpected = outOf(clump(*freshMoved, movedIn));
    EXPECT_TRUE(samePositions(*movedOut, *movedExpected));
    EXPECT_EQ(*assignmentOf(*op, movedOut), *assignmentOf(*freshMoved, movedExpected));
}

// cachedClumpsOf read from another thread while the node patches its output:
// what the reader holds keeps its points.
TEST(ClumpNode, CacheReadersOnAnotherThreadKeepTheirPoints) {
    ScalpScene scene;
    std::unique_ptr<Operator> op = make("Clump");
    op->params().set("count", ParamValue{int64_t(20)});
    std::shared_ptr<const StrandSet> last = outOf(clump(*op, scene.strands, NodeValue{}, scene.context));
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!done.load()) {
            // Both threads reach last through atomic_load and atomic_store, as a plain shared_ptr
            // may not be read while another thread assigns it. The local copy keeps the set alive
            // for this pass.
            std::shared_ptr<const StrandSet> seen = std::atomic_load(&last);
            const std::vector<Vec3f> snapshot = seen->positions();
            ClumpAssignment got;
            cachedClumpsOf(*op, seen, got);
            // Had the operator moved the points out of the set while the reader held it, the array
            // would differ from the snapshot or have the wrong length.
            if (seen->positions() != snapshot || snapshot.size() != scene.strands->pointCount()) ++bad;
        }
    });
    for (uint32_t round = 0; round < 30; ++round) {
        // Two strands are listed as changed in ascending order, although the input is the same
        // each round, so the operator has to patch its output again and again.
        IncrementalInputs inc = changedRecord(std::atomic_load(&last), {round, 500});
        NodeValue out;
        StrandChanges changes;
        ASSERT_TRUE(
            op->evaluateIncremental(scene.context, {NodeValue{scene.strands}, NodeValue{}}, &inc, out, changes));
        std::atomic_store(&last, outOf(out));
    }
    // The flag has to be set before the join, as the reader's loop has no other end. The count is
    // read after the join, when the reader can no longer raise it.
    done.store(true);
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

// A part line along x = 5 of the scene's scalp; centres given as guides.
TEST(ClumpNode, RespectPartsJoinsTheSameSideOrElseTheNearest) {
    ScalpScene scene;
    PartSet parts;
    parts.parts.push_back(
        {"mid", {scene.mesh->closestPoint(Vec3f(5, 0, 0)).root, scene.mesh->closestPoint(Vec3f(5, 10, 0)).root}});
    scene.externals.set("parts", NodeValue{makePartLines(parts, *scene.mesh)}, 2);
    auto rising = [&](const Vec3f& at) {
        std::vector<Vec3f> line;
        for (int k = 0; k < 8; ++k) line.push_back(at + Vec3f(0.0f, 0.0f, 0.25f * float(k)));
        return line;
    };
    auto guidesAt = [&](const std::vector<std::pair<uint64_t, float>>& xs) {
        auto set = std::make_shared<GuideSet>();
        for (const auto& [id, x] : xs) {
            Guide& g = set->addGuide(id, rising(Vec3f(x, 5.0f, 0.0f)));
            // The guide gets a root on the scalp like the strand below, so that both can be placed
            // on a side of the part line.
            g.root = scene.mesh->closestPoint(Vec3f(x, 5.0f, 0.0f)).root;
        }
        return std::shared_ptr<const GuideSet>(set);
    };
    // One strand just left of the line, nearer the right side's centres.
    auto strand = std::make_shared<StrandSet>();
    strand->addStrand(1, rising(Vec3f(4.9f, 5.0f, 0.0f)), {}, scene.mesh->closestPoint(Vec3f(4.9f, 5.0f, 0.0f)).root);
    const std::shared_ptr<const StrandSet> in = strand;
    // Gives the id of the center that the one strand joined, or 0 for none; 0 is free for this
    // because the guides use ids 7 and 8.
    const auto joined = [&](const std::shared_ptr<const GuideSet>& centers, bool respect) {
        std::unique_ptr<Operator> op = make("Clump");
        op->params().set("centersFrom", ParamValue{std::string("inputCurves")});
        op->params().set("respectParts", ParamValue{respect});
        const std::shared_ptr<const StrandSet> out = outOf(clump(*op, in, NodeValue{centers}, scene.context));
        ClumpAssignment got;
        EXPECT_TRUE(cachedClumpsOf(*op, out, got));
        const uint32_t c = (*got.assignment)[0];
        return c < got.centerIds.size() ? got.centerIds[c] : uint64_t(0);
    };
    const auto bothSides = guidesAt({{7, 4.5f}, {8, 5.2f}});
    // From x = 4.9, center 7 at 4.5 is 0.4 away and center 8 at 5.2 is 0.3 away, but 8 lies beyond
    // the line at x = 5. Without respectParts the shorter distance decides.
    EXPECT_EQ(joined(bothSides, true), 7u);  // its own side, though farther
    EXPECT_EQ(joined(bothSides, false), 8u);
    // Every centre across the line: the nearest.
    EXPECT_EQ(joined(guidesAt({{7, 5.6f}, {8, 5.2f}}), true), 8u);
}

// A mapped centre weight may differ at every run: no plan is kept, and an
// incremental run in pick mode declines.
TEST(ClumpNode, MappedCenterWeightKeepsNoPlan) {
    ScalpScene scene;
    std::unique_ptr<Operator> op = make("Clump");
    op->params().set("count", ParamValue{int64_t(20)});
    MapRef weight;
    weight.source = MapRef::Source::Expression;
    // The expression is a constant, yet being mapped is enough: the operator does not look at
    // whether the values really vary.
    weight.name = "1";
    op->params().set("centerWeight", ParamValue{weight});
    std::shared_ptr<const StrandSet> last;
    for (int round = 0; round < 2; ++round) {
        const uint64_t before = clumpPlansBuilt();
        last = outOf(clump(*op, scene.strands, NodeValue{}, scene.context));
        EXPECT_EQ(clumpPlansBuilt() - before, 1u) << round;
    }
    IncrementalInputs inc = changedRecord(last, {3});
    NodeValue out;
    StrandChanges changes;
    // This scene has a scalp and pick mode, which the incremental test above shows to be accepted
    // with a plain weight, so the mapped weight is what makes it decline.
    EXPECT_FALSE(op->evaluateIncremental(scene.context, {NodeValue{scene.strands}, NodeValue{}}, &inc, out, changes));
}

// Barbs are grouped by feather and side, the clump count is shared out by the number of barbs, and
// the shaft is left alone.
TEST(ClumpNode, BarbsClumpWithinTheirVane) {
    // Feather 4: a shaft, then vanes of 30 (side -1) and 10 (side 1) barbs.
    auto set = std::make_shared<StrandSet>();
    set->addStrand(1, {Vec3f(0.0f, 0.0f, 0.0f), Vec3f(0.0f, 0.0f, 4.0f)});
    for (int k = 0; k < 40; ++k) {
        const bool left = k < 30;
        // Both vanes start at z = 0 and cover nearly the same length, up to 2.9 and 2.7, so the
        // roots of the two sides lie mixed along the shaft and position alone could not separate
        // them.
        const float z = left ? 0.1f * float(k) : 0.3f * float(k - 30);
        const float dir = left ? -1.0f : 1.0f;
        set->addStrand(100 + k, {Vec3f(0.0f, 0.0f, z), Vec3f(dir * 0.5f, 0.0f, z + 0.2f), Vec3f(dir, 0.0f, z + 0.3f)});
    }
    std::vector<float>& feather = set->addStrandChannel("featherId", 4.0f);
    std::vector<float>& side = set->addStrandChannel("side", 0.0f);
    std::vector<float>& shaft = set->addStrandChannel("isShaft", 0.0f);
    shaft[0] = 1.0f;
    // Strand 0 is the shaft, so barb k is strand 1 + k and the left vane is strands 1 to 30.
    for (int k = 0; k < 40; ++k) side[1 + k] = k < 30 ? -1.0f : 1.0f;
    (void)feather;
    const std::shared_ptr<const StrandSet> in = set;
    std::unique_ptr<Operator> op = make("Clump");
    op->params().set("count", ParamValue{int64_t(12)});
    const std::shared_ptr<const StrandSet> out = outOf(clump(*op, in));
    ClumpAssignment got;
    ASSERT_TRUE(cachedClumpsOf(*op, out, got));
    std::size_t left = 0, right = 0;
    // Left barbs have ids 100 to 129, and a center carries the id of its barb, so 130 divides the
    // sides. The conditional picks which counter is raised.
    for (uint64_t id : got.centerIds) (id < 130 ? left : right) += 1;
    // The 12 clumps divide as 12 * 30 / 40 = 9 and 12 * 10 / 40 = 3.
    EXPECT_EQ(left, 9u);
    EXPECT_EQ(right, 3u);
    EXPECT_EQ((*got.assignment)[0], 0xFFFFFFFFu);  // the shaft does not clump
    for (std::size_t i = 1; i < in->strandCount(); ++i) {
        const uint32_t c = (*got.assignment)[i];
        ASSERT_NE(c, 0xFFFFFFFFu);
        // Compares the side of the center, by id, with the side of the strand, by index.
        EXPECT_EQ(got.centerIds[c] < 130, i <= 30) << i;
    }
    EXPECT_TRUE(sameStrandPositions(*out, 0, *in, 0));
}

TEST(ClumpNode, SameAtOneThreadAndAll) {
    const std::shared_ptr<const StrandSet> in = patch(40, 12.0f);
    // Carries input and output through the untyped pointer that the callback receives.
    struct Run {
        std::shared_ptr<const StrandSet> in;
        std::shared_ptr<const StrandSet> out;
    };
    // Captures nothing and gets its data through raw. It makes its own operator, so the second run
    // cannot reuse the first one's plan and has to compute it under its own thread count.
    auto evaluate = [](void* raw) {
        auto* r = static_cast<Run*>(raw);
        std::unique_ptr<Operator> op = make("Clump");
        op->params().set("count", ParamValue{int64_t(60)});
        // Neighbour blending and per-strand randomness are switched on because their results must
        // not depend on how strands are split among threads.
        op->params().set("copyAmount", ParamValue{0.5});
        op->params().set("strandStrengthRandom", ParamValue{0.3});
        r->out = outOf(op->evaluate(EvalContext{}, {NodeValue{r->in}, NodeValue{}}));
    };
    Run one{in, nullptr}, all{in, nullptr};
    // The first run is limited to one thread and the second, with 0, uses all of them; both start
    // from the same input object.
    runWithThreads(1, evaluate, &one);
    runWithThreads(0, evaluate, &all);
    EXPECT_TRUE(samePositions(*one.out, *all.out));
    EXPECT_EQ(*one.out->strandChannel("clumpId"), *all.out->strandChannel("clumpId"));
}

}  // namespace
}  // namespace quorvane
