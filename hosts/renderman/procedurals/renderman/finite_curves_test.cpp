// What the renderer is never handed: widths from a width scale that is not a
// positive number, strands with a coordinate that is not finite, motion keys
// over an interval that is not finite, and a frame that is not finite.

#include "curves_cache.h"
#include "data_string.h"
#include "procedural_exports.h"
#include "render_curves.h"
#include "test_grooms.h"

#include <ristandin/recorder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane::renderman {
namespace {

using ristandin::CallKind;
using ristandin::Severity;

// The recorder is shared by all tests, so it is emptied on both sides of each one: calls and
// messages counted in a test are its own.
class FiniteCurvesTest : public ::testing::Test {
protected:
    void SetUp() override { ristandin::reset(); }
    void TearDown() override { ristandin::reset(); }

    // The groom variant is made on the first call and its path is reused by the later ones.
    static const std::string& sparse() {
        static const std::string path = test::patchVariant("finite_sparse", 4.0, {});
        return path;
    }
};

// Finite numbers are not enough: each axis is a pair of minimum and maximum, and an inverted pair
// fails as well. Equal ends pass, so a flat box is accepted.
bool allFinite(const std::array<float, 6>& bound) {
    for (float v : bound)
        if (!std::isfinite(v)) return false;
    return bound[0] <= bound[1] && bound[2] <= bound[3] && bound[4] <= bound[5];
}

// The same groom is evaluated once with its default width scale and once for each bad scale. The
// points must match exactly and only the widths become zero, so a bad scale costs the thickness
// and not the strands.
TEST_F(FiniteCurvesTest, AWidthScaleThatIsNotAPositiveNumberGivesWidthZero) {
    const float inf = std::numeric_limits<float>::infinity();
    ProceduralData plain = test::dataFor(sparse());
    const auto reference = evaluateCurves(plain);
    // With no points the expected widths would be an empty list and the comparisons below would
    // prove nothing.
    ASSERT_GT(reference->pointCount, 0u);
    // Without widths the bound is the points' own box.
    std::array<float, 6> box = {INFINITY, -INFINITY, INFINITY, -INFINITY, INFINITY, -INFINITY};
    const std::vector<float>& points = reference->keyPoints.at(0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The remainder picks the axis and the box holds a minimum and maximum per axis:
        // coordinate 4 is the y of point 1 and goes to slots 2 and 3.
        box[(i % 3) * 2] = std::min(box[(i % 3) * 2], points[i]);
        box[(i % 3) * 2 + 1] = std::max(box[(i % 3) * 2 + 1], points[i]);
    }
    for (const float scale : {std::nanf(""), inf, -inf, -2.0f, 0.0f}) {
        // Emptied for each scale, so that a fault found below belongs to the scale named in the
        // failure text.
        ristandin::reset();
        ProceduralData data = test::dataFor(sparse());
        data.widthScale = scale;
        const auto curves = evaluateCurves(data);
        EXPECT_EQ(curves->widths, std::vector<float>(reference->pointCount, 0.0f)) << scale;
        EXPECT_EQ(curves->keyPoints, reference->keyPoints) << scale;
        EXPECT_EQ(curves->bound, box) << scale;
        emitCurves(data, *curves);
        EXPECT_TRUE(ristandin::faults().empty()) << scale;
    }
    // The data string reads "nan" and "inf" as numbers: the same rule holds.
    for (const char* text : {"-widthscale nan", "-widthscale inf", "-widthscale -1"}) {
        ProceduralData data = test::dataFor(sparse());
        parseDataString(text, data);
        EXPECT_EQ(evaluateCurves(data)->widths, std::vector<float>(reference->pointCount, 0.0f)) << text;
    }
}

// Every strand is lost here, which also covers the empty result: no points, no counts, an all-zero
// bound and no curves call from emitCurves.
TEST_F(FiniteCurvesTest, StrandsScaledPastTheFloatRangeAreLeftOutWithOneWarning) {
    // A scale at the float range's end (a larger one the graph refuses): the
    // scaled points leave the range.
    const std::string path = test::patchVariant(
        "finite_huge", 4.0, {test::node("huge", "Transform", {{"space", "world"}, {"scale", 3.4e38}})});
    ProceduralData data = test::dataFor(path);
    data.name = "huge";
    // The expected number in the warning comes from the unscaled variant, since the scaled one has
    // no strands left to count.
    const std::size_t strands = evaluateCurves(test::dataFor(sparse()))->vertexCounts.size();
    // Whatever the evaluation above recorded is cleared before the one whose warnings are counted.
    ristandin::reset();
    const auto curves = evaluateCurves(data);
    EXPECT_EQ(curves->pointCount, 0u);
    EXPECT_TRUE(curves->vertexCounts.empty());
    EXPECT_EQ(curves->bound, (std::array<float, 6>{}));
    const std::string warning = "[quorvane] " + path + ": " + std::to_string(strands) +
                                " strands with a point that is not a number are left out of the curves";
    EXPECT_EQ(ristandin::countMessages(Severity::Warning, warning), 1u) << warning;
    EXPECT_EQ(ristandin::countMessages(Severity::Warning, ""), 1u);
    // Emitting curves that hold nothing must be harmless: neither a curves call nor a fault is
    // recorded.
    emitCurves(data, *curves);
    EXPECT_EQ(ristandin::countCalls(CallKind::Curves), 0u);
    EXPECT_TRUE(ristandin::faults().empty());
}

// Three curves of 2, 3 and 2 points over two keys; the middle one has an
// infinite coordinate in key 1 only.
RenderCurves threeCurves() {
    // Each coordinate is the point number times ten plus the axis, so a value tells where it came
    // from: 51 is the y of point 5.
    const float inf = std::numeric_limits<float>::infinity();
    RenderCurves curves;
    curves.vertexCounts = {2, 3, 2};
    curves.pointCount = 7;
    std::vector<float> first;
    for (int p = 0; p < 7; ++p)
        for (int a = 0; a < 3; ++a) first.push_back(static_cast<float>(p * 10 + a));
    std::vector<float> second = first;
    second[3 * 3 + 1] = inf;  // point 3, in the middle curve
    // Key 0 stays finite throughout, so the middle curve is dropped only if the later keys are
    // examined too.
    curves.keyPoints = {first, second};
    curves.keyTimes = {0.0f, 0.5f};
    curves.widths = {1, 2, 3, 4, 5, 6, 7};
    // The primvars cover each way values are kept: one int per curve, two floats per curve, one
    // float per point, and a constant that must come through whole.
    curves.primvars.push_back(Primvar{"strand_id", Primvar::Uniform, Primvar::Int, {}, {7, 8, 9}});
    curves.primvars.push_back(Primvar{"st", Primvar::Uniform, Primvar::Float2, {0, 1, 2, 3, 4, 5}, {}});
    curves.primvars.push_back(Primvar{"opacity", Primvar::Vertex, Primvar::Float, {1, 2, 3, 4, 5, 6, 7}, {}});
    curves.primvars.push_back(Primvar{"rman_dye", Primvar::Constant, Primvar::Color, {1, 1, 1}, {}});
    return curves;
}

TEST_F(FiniteCurvesTest, ACurveNotFiniteInAnyKeyGoesWithItsWidthsAndValues) {
    RenderCurves curves = threeCurves();
    EXPECT_EQ(dropNonFiniteCurves(curves), 1u);
    EXPECT_EQ(curves.vertexCounts, (std::vector<int32_t>{2, 2}));
    EXPECT_EQ(curves.pointCount, 4u);
    // The middle curve owns points 2 to 4, so points 0, 1, 5 and 6 remain. Key 0 loses the same
    // points as key 1 although its own were finite, hence the same list twice.
    const std::vector<float> kept = {0, 1, 2, 10, 11, 12, 50, 51, 52, 60, 61, 62};
    EXPECT_EQ(curves.keyPoints, (std::vector<std::vector<float>>{kept, kept}));
    EXPECT_EQ(curves.widths, (std::vector<float>{1, 2, 6, 7}));
    EXPECT_EQ(curves.primvars[0].ints, (std::vector<int32_t>{7, 9}));
    // Two floats belong to each curve, so dropping curve 1 removes the pair 2, 3.
    EXPECT_EQ(curves.primvars[1].floats, (std::vector<float>{0, 1, 4, 5}));
    EXPECT_EQ(curves.primvars[2].floats, (std::vector<float>{1, 2, 6, 7}));
    EXPECT_EQ(curves.primvars[3].floats, (std::vector<float>{1, 1, 1}));

    RenderCurves sound = threeCurves();
    // Cutting the list to key 0 removes the infinite coordinate, so nothing may be dropped.
    sound.keyPoints.resize(1);
    sound.keyTimes.resize(1);
    // The function edits its argument in place, so the comparison needs a copy taken first.
    const RenderCurves before = sound;
    EXPECT_EQ(dropNonFiniteCurves(sound), 0u);
    EXPECT_EQ(sound.keyPoints, before.keyPoints);
    EXPECT_EQ(sound.widths, before.widths);
}

// Widening x by even half of these widths would overflow to infinity, as the points already sit at
// the largest float. The x range must end exactly there instead.
TEST_F(FiniteCurvesTest, ABoundNearTheFloatRangesEndStaysFinite) {
    const float most = std::numeric_limits<float>::max();
    RenderCurves curves;
    curves.vertexCounts = {2};
    curves.pointCount = 2;
    curves.keyPoints = {{-most, 0, 0, most, 0, 0}};
    curves.widths = {most, most};
    const std::array<float, 6> bound = boundOf(curves);
    EXPECT_TRUE(allFinite(bound));
    EXPECT_EQ(bound[0], -most);
    EXPECT_EQ(bound[1], most);
}

// Three keys are requested, but key times cannot be spread over an interval with an infinite or
// NaN end. The result falls back to one key at time 0, and a single key needs no motion block. The
// cases put the bad value at the start, at the end and at both.
TEST_F(FiniteCurvesTest, AnIntervalThatIsNotFiniteGivesOneKey) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::string windy =
        test::patchVariant("finite_windy", 4.0, {test::node("wind", "Wind", {{"strength", 0.6}, {"gust", 0.8}})});
    struct Case {
        float start, end;
    };
    for (const Case& c :
         {Case{-inf, inf}, Case{-0.5f, inf}, Case{-inf, 0.5f}, Case{std::nanf(""), 0.5f}, Case{-0.5f, std::nanf("")}}) {
        ristandin::reset();
        ProceduralData data = test::dataFor(windy);
        data.motionStart = c.start;
        data.motionEnd = c.end;
        data.motionKeys = 3;
        const auto curves = evaluateCurves(data);
        EXPECT_EQ(curves->keyPoints.size(), 1u) << c.start << ".." << c.end;
        EXPECT_EQ(curves->keyTimes, std::vector<float>{0.0f}) << c.start << ".." << c.end;
        emitCurves(data, *curves);
        EXPECT_EQ(ristandin::countCalls(CallKind::MotionBegin), 0u);
        EXPECT_TRUE(ristandin::faults().empty()) << c.start << ".." << c.end;
    }
}

// The frame and the rate are treated differently: a bad frame has no substitute and stops the
// procedural with an error, while a bad rate gives way to the one in the file.
TEST_F(FiniteCurvesTest, AFrameThatIsNotFiniteFailsTheProceduralAndARateThatIsNotFiniteIsTheFiles) {
    for (const char* frame : {"nan", "inf", "-inf"}) {
        ristandin::reset();
        // Curves kept from an earlier evaluation are dropped, so each frame text is worked out
        // afresh.
        clearCurvesCache();
        const std::string text = "-filename '" + sparse() + "' -frame " + frame;
        RtPointer data = ConvertParameters(text.c_str());
        // The bad frame is not refused while the string is parsed: the data still comes back and
        // must be passed to Free.
        ASSERT_NE(data, nullptr) << frame;
        Subdivide(data, 1.0f);
        Free(data);
        const std::vector<ristandin::Message>& said = ristandin::messages();
        const std::string error = "[quorvane] " + sparse() + ": the frame is not a finite number";
        // Exactly one such error is allowed over the whole sequence of converting, subdividing and
        // freeing.
        EXPECT_EQ(std::count_if(said.begin(), said.end(),
                                [&](const ristandin::Message& m) { return m.severity == Severity::Error && m.text == error; }),
                  1)
            << frame;
        EXPECT_TRUE(ristandin::calls().empty()) << frame;
    }
    // The file is at 24 frames a second: an infinite rate is not asked for.
    const std::string windy =
        test::patchVariant("finite_windy_rate", 4.0, {test::node("wind", "Wind", {{"strength", 0.6}, {"gust", 0.8}})});
    ProceduralData asked = test::dataFor(windy);
    asked.frame = 3.0f;
    ProceduralData own = asked;
    // Frame 3 at 24 frames a second is 0.125 seconds, while dividing by an infinite rate would
    // give time 0.
    asked.fps = std::numeric_limits<float>::infinity();
    EXPECT_EQ(evaluateCurves(asked)->keyPoints, evaluateCurves(own)->keyPoints);
    // This guards the equality above: if the groom looked the same at frame 0, a rate wrongly used
    // as infinite would go unnoticed.
    ProceduralData atZero = own;
    atZero.frame = 0.0f;
    EXPECT_NE(evaluateCurves(atZero)->keyPoints, evaluateCurves(own)->keyPoints) << "the wind moves the strands";
}

}  // namespace
}  // namespace quorvane::renderman
