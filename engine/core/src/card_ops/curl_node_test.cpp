/*
 * Checks the Curl operator through its public calls: the parameters it declares, the points it
 * adds, its notes, its errors, and its incremental runs against full ones. Most tests build a
 * small strand set, set parameters on an operator from make(), evaluate it and compare point
 * counts or positions. run() hides the scene, so tests that read a note or run incrementally hold
 * a Scene of their own and pass the same context to both calls. The straight strands from line()
 * make point counts countable by hand, while scattered sets serve the comparisons between two ways
 * of computing the same curls.
 */
#include <quorvane/graph/graph_error.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/foundation/parallel.h>

#include "card_ops_test_support.h"

#include <cmath>
#include <limits>
#include <thread>

namespace quorvane {
namespace {

using namespace card_testing;

// The scene is new on each call and gone afterwards, so two runs compared with each other share
// only the operator and the input.
std::shared_ptr<const StrandSet> run(Operator& op, const std::shared_ptr<const StrandSet>& in) {
    Scene scene;
    return outOf(op.evaluate(scene.context, {NodeValue{in}}));
}

// One strand along x with its first point at the origin: line(3, 10) has points at x = 0, 10 and
// 20. With equal steps the segments are all the same length, so the counts expected below can be
// worked out from one segment.
std::shared_ptr<StrandSet> line(int points, float step, std::vector<float> widths = {}) {
    auto set = std::make_shared<StrandSet>();
    std::vector<Vec3f> p;
    for (int i = 0; i < points; ++i) p.push_back(Vec3f(step * float(i), 0.0f, 0.0f));
    set->addStrand(1, p, widths);
    return set;
}

TEST(CurlNode, Registration) {
    const OperatorInfo* info = registry().info("Curl");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "look");
    EXPECT_EQ(info->description, "Helical curls around each strand.");
    EXPECT_EQ(info->keywords, "coil wave helix kinky afro");
    const auto op = make("Curl");
    EXPECT_EQ(op->role(), "look");
    EXPECT_EQ(op->version(), 1);
    EXPECT_EQ(op->inputs()[0].type, PortType::Curves);
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"scalp"});
    expectParams(
        *op,
        {{"radius", "Curl radius, scene units (mappable, per point); a coil's is coilWidths"},
         {"frequency", "Turns per unit of length"},
         {"frequencyProfile",
          "Frequency along the length, root to tip, a share of frequency (the tightest): curls loosening or "
          "tightening toward the tip"},
         {"randomness", "Per-strand variation of radius and frequency, 0-1"},
         {"spacingRandom",
          "Smooth random variation of the spacing along each strand (each clump's with coherence clump), 0-1: the "
          "frequency varies by up to this share every turn or two"},
         {"profile", "Radius along the length, root to tip (eased in from 0 at the root over the first quarter turn)"},
         {"shape",
          "helix: around the strand; wave: a planar sine; zigzag: sharp planar kinks (kinky hair); coil: a tight "
          "helix coilWidths strand widths across (coily hair)"},
         {"coilWidths",
          "Coil: its radius in strand widths at each point (the widths the strands carry: put a Width node before "
          "it)"},
         {"phase", "Where along a turn every curl starts, in turns (0-1)"},
         {"phaseRandom", "How much of a turn each strand's (or clump's) start varies at random, 0-1"},
         {"coherence",
          "strand: each strand curls on its own; clump: the strands of a clump curl together around its middle, with "
          "one phase, frequency and plane (ringlets; after a Clump)"},
         {"clumpChannel", "Coherence clump: the channel naming each strand's clump (Clump writes clumpId)"},
         {"weight",
          "How much each part of a curl stretches under the hair hanging below it, 0 or more: its turns spread apart "
          "where more turns hang below them along weightDirection (loose at the root, tight at the tip; long "
          "ringlets more than short curls, hair lying across it or pointing up barely), each turn keeping its "
          "length, so the radius narrows (an overstretched curl goes straight). 0: none; 1: 10 turns hanging "
          "straight below a point double its spacing"},
         {"weightDirection", "The way the weight pulls (world space): curls stretch where the strands hang along it"},
         {"tolerance",
          "How far a straight segment may stray from the round curl, a share of its radius: where the points coming "
          "in are too few a turn for it, Curl cuts each segment evenly along the smooth strand first (0.5: 3 a turn, "
          "so no curl aliases into another; 0.3: 4; 0.1: 7; 0.03: 13; a zigzag more than 2 / tolerance, keeping its "
          "kinks' peaks). 0: only the points coming in. Points added take the GPU preview off this node: more "
          "Resample segments keep it"},
         {"maxSegments", "The most segments a strand may have with the points Curl adds"},
         {"seed", "Random seed"}});
    // The specs are read by position, in the order of the list above: 0 is radius, 6 shape, 11
    // clumpChannel and 14 tolerance. A parameter inserted before one of these shifts the indices,
    // which must then move with it.
    const std::vector<ParamSpec> specs = op->paramSpecs();
    EXPECT_TRUE(specs[0].mappable());
    EXPECT_EQ(specs[6].choices, (std::vector<std::string>{"helix", "wave", "zigzag", "coil"}));
    EXPECT_EQ(specs[11].channel, ChannelUse::Reads);
    EXPECT_FALSE(specs[11].channelOptional);
    EXPECT_FALSE(specs[14].animatable);
}

// The number of output points is the number of input segments times the pieces each is cut into,
// plus one. With 10 segments cut in 14 that is 10 * 14 + 1 = 141. The other bound in the first
// case, 25, is a limit of 256 segments shared among 10, rounded down.
TEST(CurlNode, PointsAddedForTheTolerance) {
    // Defaults on 11 points 10 apart: 3 a turn, k = 14, m = min(25, 14).
    EXPECT_EQ(run(*make("Curl"), line(11, 10.0f))->pointCount(), 141u);

    // One unit segment at one turn per unit: the segments a turn, plus one.
    struct Case {
        double tolerance;
        const char* shape;
        std::size_t perTurn;
    };
    // For a round curl the count is the smallest n whose chord strays no more than the tolerance,
    // 1 - cos(pi / n) of the radius. At 0.1, 6 a turn strays 0.134 and 7 strays 0.099, so 7 is
    // taken. The zigzag needs more than 2 / 0.1 = 20, hence 21.
    for (const Case& c : {Case{0.5, "helix", 3}, Case{0.3, "helix", 4}, Case{0.1, "helix", 7}, Case{0.03, "helix", 13},
                          Case{0.1, "zigzag", 21}}) {
        const auto op = make("Curl");
        op->params().set("frequency", ParamValue{1.0});
        // Randomness varies the frequency per strand, so it has to be 0 for the segment to hold
        // exactly one turn and the count to be exact.
        op->params().set("randomness", ParamValue{0.0});
        op->params().set("tolerance", ParamValue{c.tolerance});
        op->params().set("shape", ParamValue{std::string(c.shape)});
        EXPECT_EQ(run(*op, line(2, 1.0f))->pointCount(), c.perTurn + 1) << c.tolerance << " " << c.shape;
    }

    const auto op = make("Curl");
    op->params().set("tolerance", ParamValue{0.0});
    // The operator is evaluated directly here because its note is read afterwards with the same
    // context. With tolerance 0 the 11 points pass through uncut, and the note stays empty since
    // nothing was added.
    Scene scene;
    EXPECT_EQ(outOf(op->evaluate(scene.context, {NodeValue{line(11, 10.0f)}}))->pointCount(), 11u);
    EXPECT_EQ(op->note(scene.context), "");
    // A strand of one point has no segment to cut, so it must come out as it is.
    EXPECT_EQ(run(*make("Curl"), line(1, 10.0f))->pointCount(), 1u);
    const auto one = make("Curl");
    // The limit outranks the tolerance: the strand already has its one permitted segment, so it
    // keeps 2 points although its length of 10 would otherwise be cut.
    one->params().set("maxSegments", ParamValue{int64_t(1)});
    EXPECT_EQ(run(*one, line(2, 10.0f))->pointCount(), 2u);
}

// Converting a floating-point value to an integer type that cannot hold it is undefined in C++, so
// the wanted number of pieces has to be limited before it is converted. Huge, infinite and NaN
// values each take a different path through such a limit, which is why all three are tried.
TEST(CurlNode, UndefinedCastsAreCapped) {
    // A huge frequency stops at maxSegments; NaN points add none.
    const auto op = make("Curl");
    op->params().set("frequency", ParamValue{1e30});
    // One segment cut to the default limit of 256 gives 257 points.
    EXPECT_EQ(run(*op, line(2, 1.0f))->pointCount(), 257u);
    op->params().set("maxSegments", ParamValue{int64_t(4096)});
    op->params().set("frequency", ParamValue{std::numeric_limits<double>::infinity()});
    // The limit is for the whole strand: its 2 segments get 2048 pieces each, 4096 together, plus
    // the end point.
    EXPECT_EQ(run(*op, line(3, 1.0f))->pointCount(), 4097u);
    auto nan = line(3, 1.0f);
    // The middle point belongs to both segments, so neither has a usable length, and the strand
    // must keep its 3 points.
    nan->mutableStrandPoints(0)[1].y = std::numeric_limits<float>::quiet_NaN();
    const auto plain = make("Curl");
    plain->params().set("frequency", ParamValue{5.0});
    EXPECT_EQ(run(*plain, nan)->pointCount(), 3u);
}

// Cutting has to keep the incoming points at their exact places and carry the data along: point
// channels and widths are interpolated, strand channels copied once per strand.
TEST(CurlNode, ResampledStrandsKeepTheirEndsAndChannels) {
    auto in = line(3, 10.0f, {0.1f, 0.2f, 0.3f});
    in->addPointChannel("u", 0.0f) = {0.0f, 1.0f, 2.0f};
    in->addStrandChannel("tag", 0.0f)[0] = 7.0f;
    const auto op = make("Curl");
    // Radius 0 takes the curl away but not the added points, so the output shows the cutting alone
    // and can be compared with the input.
    op->params().set("radius", ParamValue{0.0});
    const auto out = run(*op, in);
    const std::size_t n = out->pointCount();
    ASSERT_GT(n, 3u);
    // Both input segments are cut into k pieces, so the incoming points sit at 0, k and 2k = n -
    // 1.
    const std::size_t k = (n - 1) / 2;
    EXPECT_EQ(out->strandPoints(0)[0], in->strandPoints(0)[0]);
    EXPECT_EQ(out->strandPoints(0)[k], in->strandPoints(0)[1]);
    EXPECT_EQ(out->strandPoints(0)[n - 1], in->strandPoints(0)[2]);
    EXPECT_EQ((*out->pointChannel("u"))[k], 1.0f);
    // Halfway through the first segment, u goes evenly from 0 to 1. With k = 14, index 7 must read
    // 7 / 14 = 0.5.
    EXPECT_FLOAT_EQ((*out->pointChannel("u"))[k / 2], float(k / 2) / float(k));
    EXPECT_EQ(out->widths()[n - 1], 0.3f);
    EXPECT_EQ((*out->strandChannel("tag"))[0], 7.0f);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(out->strandPoints(0)[i].y, 0.0f);  // a straight line stays one
}

// The note describes the latest evaluation only. The same operator is run three times, and a
// message left over from an earlier run would fail the exact comparisons.
TEST(CurlNode, Notes) {
    Scene scene;
    auto in = line(11, 10.0f, std::vector<float>(11, 1.0f));
    // This strand is only 0.02 long, so its points are already close enough for the tolerance. The
    // note must therefore count 1 strand out of the 2.
    auto more = line(3, 0.01f, std::vector<float>(3, 1.0f));
    in->append(*more);
    const auto op = make("Curl");
    op->params().set("shape", ParamValue{std::string("coil")});
    op->evaluate(scene.context, {NodeValue{std::shared_ptr<const StrandSet>(in)}});
    EXPECT_EQ(op->note(scene.context),
              "coil reads the strands' widths, and these have none set (1 everywhere): put a Width node before it; "
              "added points to 1 strand too few a turn for the tolerance (more Resample segments keep the GPU "
              "preview)");
    // Widths other than 1 everywhere count as set, which drops the first half of the message and
    // leaves the one about added points.
    auto thin = line(11, 10.0f, std::vector<float>(11, 0.02f));
    op->evaluate(scene.context, {NodeValue{std::shared_ptr<const StrandSet>(thin)}});
    EXPECT_EQ(op->note(scene.context),
              "added points to 1 strand too few a turn for the tolerance (more Resample segments keep the GPU "
              "preview)");
    // Both strands need points now, which also checks the plural wording.
    auto two = line(11, 10.0f);
    two->append(*line(11, 5.0f));
    op->evaluate(scene.context, {NodeValue{std::shared_ptr<const StrandSet>(two)}});
    EXPECT_NE(op->note(scene.context).find("added points to 2 strands too few"), std::string::npos);
}

// The note may be read on one thread while another evaluates. Nothing is compared: the test is
// that both finish, and a thread checker has a chance to see an unguarded access. Coil is chosen
// because its note also depends on the widths of the input.
TEST(CurlNode, NoteReadWhileEvaluating) {
    const auto op = make("Curl");
    op->params().set("shape", ParamValue{std::string("coil")});
    const auto in = scattered(500, 6);
    Scene scene;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) (void)op->note(scene.context);
    });
    for (int i = 0; i < 20; ++i) op->evaluate(scene.context, {NodeValue{std::shared_ptr<const StrandSet>(in)}});
    // The flag has to be set before the join, since the reader loops until it sees it. The join
    // comes before the scene and operator go out of scope, as the reader uses both.
    done = true;
    reader.join();
}

// Curling by clump depends on a strand channel that tells which strands belong together, so a
// missing channel is an error and not a silent fall back to single strands.
TEST(CurlNode, ByClumpNeedsItsChannel) {
    const auto op = make("Curl");
    op->params().set("coherence", ParamValue{std::string("clump")});
    try {
        run(*op, scattered(20, 6));
        FAIL();
    } catch (const GraphError& e) {
        EXPECT_STREQ(e.what(),
                     "Curl: coherence clump needs a Clump before it (no 'clumpId' channel to find the clumps)");
    }
    // All clump values negative: every strand curls on its own.
    auto in = scattered(20, 6);
    // The channel exists now, so the error does not arise, but a negative value means a strand
    // without a clump. The result must match an operator left at its defaults.
    in->addStrandChannel("clumpId", -1.0f);
    const auto alone = make("Curl");
    const auto byClump = run(*op, in);
    const auto byStrand = run(*alone, in);
    EXPECT_TRUE(samePositions(*byClump, *byStrand));
    // A by-clump curl of some strands only is refused by the stage.
    StrandSet copy(*in);
    try {
        // Strands 1 and 2 alone cannot give the middle of their clumps, which depends on strands
        // outside the selection.
        gpu::runStageOnSelection(gpu::StageKind::Curl, op->params(), in, {1, 2}, nullptr, copy, gpu::StageInputs{});
        FAIL();
    } catch (const GraphError& e) {
        EXPECT_STREQ(e.what(), "curl: by clump it reads its clumps' other strands (in full)");
    }
}

// An incremental run must give the same positions as a full one, both with and without added
// points. Each pass makes a full result first, then replays it with no changes, with two changed
// strands, and by clump.
TEST(CurlNode, IncrementalRuns) {
    Scene scene;
    const auto in = scattered(200, 6);
    for (double tolerance : {0.0, 0.5}) {
        const auto op = make("Curl");
        op->params().set("tolerance", ParamValue{tolerance});
        op->params().set("frequency", ParamValue{4.0});
        NodeValue first = op->evaluate(scene.context, {NodeValue{std::shared_ptr<const StrandSet>(in)}});
        // Compares two truth values: points are added exactly when the tolerance is above 0, so
        // the second pass really covers the case where output and input differ in size.
        EXPECT_EQ(outOf(first)->pointCount() > in->pointCount(), tolerance > 0.0);
        auto changes = std::make_shared<StrandChanges>();
        IncrementalInputs inc;
        inc.previous = first;
        inc.hasPrevious = true;
        inc.inputChanges = {changes};
        NodeValue out;
        StrandChanges handed;
        ASSERT_TRUE(op->evaluateIncremental(scene.context, {NodeValue{std::shared_ptr<const StrandSet>(in)}}, &inc, out,
                                            handed));
        // With an empty change list the previous result itself comes back, the same pointer and
        // not an equal copy.
        EXPECT_EQ(outOf(out), outOf(first));

        // The edit is made on a copy because the previous output was computed from the original
        // set, which must stay as it was.
        auto moved = std::make_shared<StrandSet>(*in);
        for (std::size_t s : {3u, 150u})
            for (std::size_t i = 1; i < 6; ++i) moved->mutableStrandPoints(s)[i] += Vec3f(0.01f, 0.0f, 0.0f);
        // The list has to name exactly the strands edited above. Points 1 to 5 of strands 3 and
        // 150 move while their roots, point 0, stay in place.
        changes->strands = {3, 150};
        IncrementalInputs inc2;
        inc2.previous = first;
        inc2.hasPrevious = true;
        inc2.inputChanges = {changes};
        ASSERT_TRUE(op->evaluateIncremental(scene.context, {NodeValue{std::shared_ptr<const StrandSet>(moved)}}, &inc2,
                                            out, handed))
            << tolerance;
        // A new operator with the same parameters does the full run, so nothing remembered by the
        // first one can make the comparison pass.
        const auto fresh = make("Curl");
        fresh->params() = op->params();
        const auto full = outOf(fresh->evaluate(scene.context, {NodeValue{std::shared_ptr<const StrandSet>(moved)}}));
        EXPECT_TRUE(samePositions(*outOf(out), *full)) << tolerance;

        // By clump it is not handled incrementally.
        op->params().set("coherence", ParamValue{std::string("clump")});
        IncrementalInputs inc3;
        inc3.previous = first;
        inc3.hasPrevious = true;
        inc3.inputChanges = {changes};
        EXPECT_FALSE(op->evaluateIncremental(scene.context, {NodeValue{std::shared_ptr<const StrandSet>(moved)}}, &inc3,
                                             out, handed));
    }
}

// Results must not depend on how strands are shared among threads, and the node must agree with
// the look stage run directly. The set is large, 3000 strands of 12 points, and each shape is
// tried.
TEST(CurlNode, SameAtAnyThreadCountAndEqualToItsStage) {
    const auto in = scattered(3000, 12);
    for (const char* shape : {"helix", "wave", "zigzag", "coil"}) {
        const auto op = make("Curl");
        op->params().set("shape", ParamValue{std::string(shape)});
        // With tolerance 0 the node adds no points, so its output lines up point for point with
        // the stage, which is given the same input set.
        op->params().set("tolerance", ParamValue{0.0});
        setThreadCount(1);
        const auto one = run(*op, in);
        setThreadCount(0);
        const auto all = run(*op, in);
        EXPECT_TRUE(samePositions(*one, *all)) << shape;
        // Guards the other comparisons: if the curl did nothing, they would all hold without
        // testing anything.
        EXPECT_FALSE(samePositions(*in, *all)) << shape;
        const auto planned = gpu::runStageOnCopy(gpu::StageKind::Curl, op->params(), in, flatScalp().get(), {});
        EXPECT_TRUE(samePositions(*planned, *all)) << shape;
    }
}

}  // namespace
}  // namespace quorvane
