/*
 * Checks strand resampling at two levels: the Resample operator, which decides how many points
 * each strand gets, and the functions resampleStrands and turningAngles called directly. Inputs
 * are generated lines, either straight with a known length or bending by a known total angle, so
 * the expected counts can be worked out by hand. The even mode gives one count to all unbraided
 * strands, the length mode scales it by a reference length taken from the whole set, and the
 * curvature mode goes by how far a strand turns. The last test compares an incremental evaluation
 * with a full one on the same edited input.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/ops/strand_resampling.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

const OperatorRegistry& resampleRegistry() {
    static const OperatorRegistry registry = [] {
        OperatorRegistry r;
        registerResampleOperator(r);
        return r;
    }();
    return registry;
}

// Only segments and mode are set. The minimum of 3 segments that several expected counts below
// rest on is the default of minSegments.
std::unique_ptr<Operator> makeResample(int64_t segments, const std::string& mode = "even") {
    std::unique_ptr<Operator> op = resampleRegistry().create("Resample");
    op->params().set("segments", ParamValue{segments});
    op->params().set("mode", ParamValue{mode});
    return op;
}

std::shared_ptr<const StrandSet> outOf(const NodeValue& value) { return strandsFromValue(&value); }

// Points are evenly spaced along z from 0 to length, so straight(5, 1.0f) has z at 0, 0.25, 0.5,
// 0.75 and 1. It takes at least two points, because a single one would divide 0 by 0.
std::vector<Vec3f> straight(std::size_t points, float length, float x = 0.0f) {
    std::vector<Vec3f> line;
    for (std::size_t j = 0; j < points; ++j)
        line.push_back(Vec3f(x, 0.0f, length * static_cast<float>(j) / static_cast<float>(points - 1)));
    return line;
}

// A planar strand whose direction turns by the same angle at every interior point.
std::vector<Vec3f> turning(std::size_t points, float totalDegrees) {
    // The total is shared among the interior points, as the two end points cannot turn: 12 points
    // and 100 degrees make ten turns of 10 degrees, converted to radians here. At least three
    // points are needed.
    const float step = totalDegrees / static_cast<float>(points - 2) * 0.017453292f;
    std::vector<Vec3f> line{Vec3f(0, 0, 0)};
    float heading = 0.0f;
    for (std::size_t j = 1; j < points; ++j) {
        line.push_back(line.back() + Vec3f(std::sin(heading), 0.0f, std::cos(heading)) * 0.1f);
        // The heading changes after the point is placed, so the first segment runs straight along
        // z and the last one has the full angle.
        heading += step;
    }
    return line;
}

std::shared_ptr<const StrandSet> setOf(const std::vector<std::vector<Vec3f>>& lines) {
    auto set = std::make_shared<StrandSet>();
    // Ids equal the strand's index, and no widths are passed.
    for (std::size_t i = 0; i < lines.size(); ++i) set->addStrand(i, lines[i]);
    return set;
}

TEST(ResampleNode, RegistrationAndParams) {
    const OperatorInfo* info = resampleRegistry().info("Resample");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "shape");
    EXPECT_EQ(info->description, "Evens out the points along each strand.");
    EXPECT_EQ(info->keywords, "points segments cvs even");
    std::unique_ptr<Operator> op = resampleRegistry().create("Resample");
    EXPECT_EQ(op->inputs()[0].type, PortType::Curves);
    EXPECT_EQ(op->output().type, PortType::Curves);
    EXPECT_EQ(op->role(), "shape");
    const std::vector<ParamSpec> specs = op->paramSpecs();
    ASSERT_EQ(specs.size(), 4u);
    EXPECT_EQ(specs[0].name, "segments");
    EXPECT_EQ(std::get<int64_t>(specs[0].defaultValue), 16);
    EXPECT_EQ(specs[0].max, 1024.0);
    EXPECT_EQ(specs[0].softMax, 64.0);
    EXPECT_FALSE(specs[0].animatable);
    EXPECT_EQ(specs[0].description,
              "Segments per strand (points = segments + 1); every Scatter before it grows its strands with them (the "
              "most any Resample after it, on the way to the Output, asks for). 0: keep each strand's. Braided "
              "strands keep the points their weave is drawn with (Braid's resolution)");
    EXPECT_EQ(specs[1].name, "mode");
    EXPECT_EQ(specs[1].choices, (std::vector<std::string>{"even", "curvature", "length"}));
    EXPECT_EQ(specs[1].description,
              "even: segments for every strand; curvature: fewer points for render and export, fewer for straighter "
              "strands, placed where they bend; length: fewer for shorter strands");
    EXPECT_EQ(specs[2].name, "minSegments");
    EXPECT_EQ(specs[2].min, 1.0);
    EXPECT_EQ(specs[2].showWhen.param, "mode");
    // The minimum shows for the two modes that vary the count per strand; even mode has no use for
    // it.
    EXPECT_EQ(specs[2].showWhen.in, (std::vector<std::string>{"length", "curvature"}));
    EXPECT_EQ(specs[2].description, "With length or curvature: the fewest segments a strand gets");
    EXPECT_EQ(specs[3].name, "maxAngle");
    EXPECT_EQ(specs[3].unit, "angle");
    EXPECT_EQ(specs[3].min, 0.5);
    EXPECT_EQ(specs[3].showWhen.in, std::vector<std::string>{"curvature"});
    EXPECT_EQ(specs[3].description,
              "With curvature: about how far (degrees) a strand may turn per segment; smaller keeps curls rounder "
              "with more points");
}

TEST(ResampleNode, EvenCountsAndHandingOn) {
    const auto five = setOf({straight(5, 1.0f), straight(5, 2.0f)});
    // Comparing pointers proves that the input object itself is handed on, not an equal copy. That
    // holds for segments 0 and also for 4, because both strands already have 5 points.
    EXPECT_EQ(outOf(makeResample(0)->evaluate(EvalContext{}, {NodeValue{five}})).get(), five.get());
    EXPECT_EQ(outOf(makeResample(4)->evaluate(EvalContext{}, {NodeValue{five}})).get(), five.get());
    const auto eight = setOf({straight(8, 1.0f)});
    const auto out = outOf(makeResample(4)->evaluate(EvalContext{}, {NodeValue{eight}}));
    ASSERT_EQ(out->strandPointCount(0), 5u);
    // Eight points lie at multiples of 1/7, none of them at 0.5, so the middle point of the result
    // has to be interpolated.
    EXPECT_NEAR(out->strandPoints(0)[2].z, 0.5f, 1e-6f);
    // The lambda runs at once and turns the exception into text that can be compared. Mode names
    // are case-sensitive, and a bad one is refused even with segments 0, which otherwise passes
    // the strands on untouched.
    EXPECT_EQ(std::string([&] {
                  try {
                      makeResample(0, "Even")->evaluate(EvalContext{}, {NodeValue{five}});
                  } catch (const std::exception& e) {
                      return std::string(e.what());
                  }
                  return std::string("no error");
              }()),
              "Resample: mode must be even, length or curvature");
}

TEST(ResampleNode, BraidedStrandsKeepTheirPoints) {
    for (float braid : {2.0f, -1.0f}) {
        auto set = std::make_shared<StrandSet>();
        set->addStrand(7, straight(40, 1.0f));
        set->addStrandChannel("braidId", 0.0f)[0] = braid;
        const auto out =
            outOf(makeResample(10)->evaluate(EvalContext{}, {NodeValue{std::shared_ptr<const StrandSet>(set)}}));
        // A braidId of 0 or more marks a braided strand, which keeps its 40 points; with -1 the
        // strand is resampled to 10 segments, or 11 points.
        EXPECT_EQ(out->strandPointCount(0), braid >= 0.0f ? 40u : 11u);
    }
}

TEST(ResampleNode, LengthModeMeasuresAgainstTheLongStrands) {
    // Lengths 1 to 100: the reference is the 96th, and a strand of length 50
    // gets 50 segments under a top of 96 (a reference of 95 or 97 would give
    // 51 or 49).
    std::vector<std::vector<Vec3f>> lines;
    // Strand k - 1 has length k and only two points, so index 49 below is the strand of length 50.
    // The counts come from length alone, not from the points a strand already has.
    for (int k = 1; k <= 100; ++k) lines.push_back(straight(2, static_cast<float>(k), static_cast<float>(k)));
    const auto strands = setOf(lines);
    std::unique_ptr<Operator> op = makeResample(96, "length");
    const auto out = outOf(op->evaluate(EvalContext{}, {NodeValue{strands}}));
    EXPECT_EQ(out->strandPointCount(49), 51u);
    // Length 100 is beyond the reference of 96, yet the count is capped at 96 segments, which
    // makes 97 points.
    EXPECT_EQ(out->strandPointCount(99), 97u);
    // Its share is 96 * 1 / 96 = 1 segment, raised to the minimum.
    EXPECT_EQ(out->strandPointCount(0), 4u);  // minSegments 3
    // segments 0 takes the most points present less one as the top.
    const auto up = setOf({straight(20, 1.0f), straight(20, 0.5f, 1.0f), straight(3, 0.01f, 2.0f)});
    const auto counted = outOf(makeResample(0, "length")->evaluate(EvalContext{}, {NodeValue{up}}));
    EXPECT_EQ(counted->strandPointCount(0), 20u);
    // The top is 20 - 1 = 19 segments, and half the length gives 9.5, rounded to 10 segments or 11
    // points. The strand of length 0.01 would get none and is raised to 3 segments, one point more
    // than it came with.
    EXPECT_EQ(counted->strandPointCount(1), 11u);
    EXPECT_EQ(counted->strandPointCount(2), 4u);
}

TEST(ResampleNode, CurvatureModeCountsTheTurning) {
    const auto strands = setOf({turning(12, 100.0f), straight(6, 1.0f)});
    std::unique_ptr<Operator> op = makeResample(16, "curvature");
    const auto out = outOf(op->evaluate(EvalContext{}, {NodeValue{strands}}));
    // Turning 100 degrees earns 7 segments, about 14 degrees each and well under the limit of 16.
    // The straight strand has no turning at all and falls to the minimum of 3.
    EXPECT_EQ(out->strandPointCount(0), 8u);
    EXPECT_EQ(out->strandPointCount(1), 4u);
    // An infinite point (NaN turning, infinite length) gets the fewest segments.
    for (const char* mode : {"curvature", "length"}) {
        SCOPED_TRACE(mode);
        std::vector<Vec3f> broken = turning(12, 100.0f);
        // One bad coordinate spoils both measures of the strand, so neither mode can derive a
        // count from it. The strand must still come out with 3 segments, next to a healthy one in
        // the same set.
        broken[5].x = std::numeric_limits<float>::infinity();
        const auto bad = setOf({broken, straight(12, 1.0f, 1.0f)});
        const auto result = outOf(makeResample(16, mode)->evaluate(EvalContext{}, {NodeValue{bad}}));
        EXPECT_EQ(result->strandPointCount(0), 4u);
    }
    std::vector<Vec3f> unknown = straight(12, 1.0f);
    // NaN needs a case of its own because every ordered comparison with it is false, so a limit
    // written as a plain comparison can let it through where infinity would be caught.
    unknown[5].z = std::numeric_limits<float>::quiet_NaN();
    const auto nan = setOf({unknown, straight(12, 1.0f, 1.0f)});
    EXPECT_EQ(outOf(makeResample(16, "length")->evaluate(EvalContext{}, {NodeValue{nan}}))->strandPointCount(0), 4u);
}

TEST(StrandResampling, PlacesPointsByArcLength) {
    auto set = std::make_shared<StrandSet>();
    // The points are uneven on purpose, at z 0, 1 and 4, and each width equals its z. Five points
    // over a length of 4 are 1 apart, so point j must have both z and width equal to j.
    set->addStrand(3, {Vec3f(0, 0, 0), Vec3f(0, 0, 1), Vec3f(0, 0, 4)}, {0.0f, 1.0f, 4.0f});
    set->addPointChannel("t", 0.0f) = {0.0f, 0.25f, 1.0f};
    set->addStrandChannel("colorR", 0.0f)[0] = 0.75f;
    // The list holds one point count per strand, not a segment count, and the flag turns on
    // placement by curvature.
    const auto out = resampleStrands(*set, {5}, false);
    ASSERT_EQ(out->strandPointCount(0), 5u);
    for (int j = 0; j < 5; ++j) {
        EXPECT_FLOAT_EQ(out->strandPoints(0)[j].z, static_cast<float>(j));
        EXPECT_FLOAT_EQ(out->widths()[j], static_cast<float>(j));
    }
    // Point 2 lies at z = 2, a third of the way from z = 1 to z = 4, so t is 0.25 + 0.75 / 3 =
    // 0.5.
    EXPECT_FLOAT_EQ((*out->pointChannel("t"))[2], 0.5f);
    EXPECT_EQ((*out->strandChannel("colorR"))[0], 0.75f);
    EXPECT_EQ(out->ids()[0], 3u);
    // Same count without curvature: an exact copy.
    const auto same = resampleStrands(*set, {3}, false);
    EXPECT_EQ(same->positions(), set->positions());
    EXPECT_EQ(same->widths(), set->widths());
    EXPECT_EQ(*same->pointChannel("t"), *set->pointChannel("t"));
    // Curvature on a straight strand is the even placement; on a bent one
    // the points move towards the bend.
    const auto line = setOf({straight(4, 3.0f)});
    EXPECT_EQ(resampleStrands(*line, {7}, true)->positions(), resampleStrands(*line, {7}, false)->positions());
    // No per-point widths: every width is 1; counts 1 and 0 give the root and nothing.
    const auto counts = resampleStrands(*setOf({straight(4, 3.0f), straight(4, 3.0f, 1.0f)}), {1, 0}, false);
    EXPECT_EQ(counts->pointCount(), 1u);
    EXPECT_EQ(counts->strandPoints(0)[0].z, 0.0f);
    EXPECT_EQ(counts->widths(), std::vector<float>{1.0f});
    // All points on one spot stay on it.
    const auto spot = resampleStrands(*setOf({{Vec3f(1, 2, 3), Vec3f(1, 2, 3), Vec3f(1, 2, 3)}}), {6}, false);
    for (const Vec3f& p : spot->positions()) EXPECT_EQ(p.y, 2.0f);
}

TEST(StrandResampling, TurningAngles) {
    std::vector<float> angles;
    const std::vector<Vec3f> corner = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0), Vec3f(1, 1, 0)};
    // The output is sized to the number of points and holds radians. The first and last entries
    // are 0 because an end point has only one segment, and the right angle at point 1 gives half
    // of pi.
    turningAngles(corner.data(), corner.size(), angles);
    ASSERT_EQ(angles.size(), 4u);
    EXPECT_EQ(angles[0], 0.0f);
    EXPECT_FLOAT_EQ(angles[1], 1.5707964f);
    EXPECT_EQ(angles[2], 0.0f);  // a zero-length segment turns nothing
    EXPECT_EQ(angles[3], 0.0f);
}

TEST(ResampleNode, IncrementalPatchesEditedStrands) {
    for (const char* mode : {"even", "curvature"}) {
        SCOPED_TRACE(mode);
        std::unique_ptr<Operator> op = makeResample(6, mode);
        auto source = std::make_shared<StrandSet>();
        // The strands turn by 30 to 80 degrees, so no two are alike and a patch written to the
        // wrong strand would show up.
        for (uint64_t i = 0; i < 6; ++i) source->addStrand(i, turning(9, 30.0f + 10.0f * float(i)));
        source->addStrandChannel("colorR", 0.5f);
        source->addPointChannel("t", 0.0f);
        const std::shared_ptr<const StrandSet> before = source;
        const auto previous = outOf(op->evaluate(EvalContext{}, {NodeValue{before}}));
        // The edit goes into a copy, because the earlier input and the result made from it must
        // stay as they were to serve as the previous state.
        auto edited = std::make_shared<StrandSet>(*before);
        edited->mutableStrandPoints(2)[8].x += 0.01f;
        (*edited->mutableStrandChannel("colorR"))[2] = 0.9f;
        const std::shared_ptr<const StrandSet> after = edited;
        const auto full = outOf(op->evaluate(EvalContext{}, {NodeValue{after}}));
        IncrementalInputs incremental;
        incremental.previous = NodeValue{previous};
        incremental.hasPrevious = true;
        auto record = std::make_shared<StrandChanges>();
        // The record names strands by index and covers both edits, the moved tip point and the
        // changed colorR value. It stands in the slot of the operator's single input.
        record->strands = {2};
        incremental.inputChanges = {record};
        NodeValue out;
        StrandChanges changes;
        ASSERT_TRUE(op->evaluateIncremental(EvalContext{}, {NodeValue{after}}, &incremental, out, changes));
        EXPECT_EQ(changes.strands, std::vector<uint32_t>{2});
        const auto patched = outOf(out);
        // The patched positions must equal the full evaluation bit for bit, including the five
        // strands that were not recomputed from an edit.
        EXPECT_EQ(
            std::memcmp(patched->positions().data(), full->positions().data(), full->pointCount() * sizeof(Vec3f)), 0);
        EXPECT_EQ(*patched->strandChannel("colorR"), *full->strandChannel("colorR"));
        // Length mode, and no record, decline.
        IncrementalInputs none = incremental;
        // Without a record the operator cannot tell which strands changed, so it returns false and
        // the caller has to evaluate in full.
        none.inputChanges = {nullptr};
        EXPECT_FALSE(op->evaluateIncremental(EvalContext{}, {NodeValue{after}}, &none, out, changes));
        std::unique_ptr<Operator> byLength = makeResample(6, "length");
        // In length mode the reference length comes from the whole set, so editing one strand may
        // change the count of others, and patching only the recorded strand would not be enough.
        EXPECT_FALSE(byLength->evaluateIncremental(EvalContext{}, {NodeValue{after}}, &incremental, out, changes));
    }
}

}  // namespace
}  // namespace quorvane
