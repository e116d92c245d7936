// Curves mode on strands made here: bad strands left out of the curves with
// the level of detail kept for the rest, and the large interactive export
// notice at its threshold.

#include "curves_translator_fixture.h"
#include "procedural_test_support.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MFnTransform.h>
#include <maya/MVector.h>
#include <mayastandin/scene.h>

#include <quorvane/foundation/strand_set.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace quorvane::maya::testing {
namespace {

using aistandin::Severity;

constexpr float kWidth = 0.02f;

class CurvesStrandsTest : public CurvesTranslatorTest {
protected:
    // Every call goes to the fixture's one translator and one export state, so a second call in a
    // test sees what the first left in them.
    void exportStrands(const std::shared_ptr<const StrandSet>& strands) {
        exportEvaluatedStrands(*translator, translator->GetArnoldNode(), state, strands, nullptr,
                               std::chrono::steady_clock::now());
    }
};

// Upright two-point strands along x at depth z; strand 3 has one point and
// strand 7 an infinite tip, both near the camera that the level of detail
// cases put at z 55 (never thinned there).
std::shared_ptr<const StrandSet> strandsWithBadOnes(std::size_t count) {
    // The ids are i + 1, so index 3 carries id 4; the tests look strands up by index. Each x is
    // 0.01 * i, so a curve's x tells which strand it came from.
    auto strands = std::make_shared<StrandSet>();
    const float inf = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < count; ++i) {
        const float x = 0.01f * static_cast<float>(i);
        if (i == 3) {
            strands->addStrand(i + 1, {{x, 0, 50}}, {kWidth});
        } else if (i == 7) {
            // Only the tip's y is infinite: the strand has its two points, so a check of the point
            // count alone would let it through.
            strands->addStrand(i + 1, {{x, 0, 50}, {x, inf, 50}}, {kWidth, kWidth});
        } else {
            strands->addStrand(i + 1, {{x, 0, 0}, {x, 1, 0}}, {kWidth, kWidth});
        }
    }
    return strands;
}

// The expected curves are worked out from the plan in the export state and compared with the
// arrays on the Arnold node, in order, so a dropped strand that shifted the width scales of those
// after it would show.
TEST_F(CurvesStrandsTest, BadStrandsAreLeftOutAndTheRestKeepTheirWidthScales) {
    // The pass without level of detail runs first, because the camera and the lodDistance setting
    // made for the second stay in the scene.
    for (const bool lod : {false, true}) {
        if (lod) {
            camera("shot", MVector(0, 0, 55));
            ASSERT_TRUE(MFnDependencyNode(path.node()).findPlug("lodDistance", true).setBool(true));
        }
        // Cleared in each pass, so the count of one below is for this export alone.
        aistandin::clearLog();
        const std::shared_ptr<const StrandSet> strands = strandsWithBadOnes(400);
        exportStrands(strands);
        EXPECT_EQ(said(Severity::Warning, message("2 strands with fewer than two points or a point that is not a "
                                                  "number are left out of the curves")),
                  1u)
            << lod;
        // An assertion and not an expectation, since the lines below dereference the plan when lod
        // is set.
        ASSERT_EQ(state.lodPlan.has_value(), lod);

        // The curves: the plan's strands (all without one) less the bad two,
        // each with its plan width scale.
        std::vector<std::pair<std::size_t, float>> expected;
        const std::size_t candidates = lod ? state.lodPlan->kept.size() : strands->strandCount();
        bool scaled = false;
        for (std::size_t c = 0; c < candidates; ++c) {
            // kept holds strand indices and width_scale runs parallel to it: both are read at c,
            // while the points are looked up by index.
            const std::size_t index = lod ? state.lodPlan->kept[c] : c;
            const float scale = lod ? state.lodPlan->width_scale[c] : 1.0f;
            // Skipped only after index and scale are read at the same c, so leaving a strand out
            // never moves a scale to its neighbour.
            if (index == 3 || index == 7) continue;
            expected.emplace_back(index, scale);
            scaled = scaled || scale != 1.0f;
        }
        EXPECT_EQ(scaled, lod) << "the level of detail widens thinned-out regions";
        // With 400 strands and two bad ones, 398 would mean that nothing was thinned and the
        // comparison below proved little.
        if (lod) EXPECT_LT(expected.size(), strands->strandCount() - 2u) << "some are thinned";

        AtNode* curves = translator->GetArnoldNode();
        const AtArray* counts = AiNodeGetArray(curves, "num_points");
        const AtArray* points = AiNodeGetArray(curves, "points");
        const AtArray* radius = AiNodeGetArray(curves, "radius");
        // Sizes are asserted before the loop reads the arrays by position.
        ASSERT_EQ(AiArrayGetNumElements(counts), expected.size()) << lod;
        ASSERT_EQ(AiArrayGetNumElements(radius), 2 * expected.size()) << lod;
        for (std::size_t c = 0; c < expected.size(); ++c) {
            const auto [index, scale] = expected[c];
            EXPECT_EQ(AiArrayGetUInt(counts, static_cast<uint32_t>(c)), 2u);
            EXPECT_EQ(AiArrayGetVec(points, static_cast<uint32_t>(2 * c)).x, strands->strandPoints(index)[0].x) << c;
            // Radius is half the width: 0.5 * 0.02 gives 0.01 at scale 1. Curve c has its root at
            // element 2 * c because every curve left has two points.
            EXPECT_EQ(AiArrayGetFlt(radius, static_cast<uint32_t>(2 * c)), 0.5f * kWidth * scale) << c;
        }
    }
}

std::shared_ptr<const StrandSet> uprightStrands(std::size_t count) {
    auto strands = std::make_shared<StrandSet>();
    strands->reserve(count, 2 * count);
    for (std::size_t i = 0; i < count; ++i) strands->addStrand(i + 1, {{0, 0, 0}, {0, 1, 0}}, {kWidth, kWidth});
    return strands;
}

TEST_F(CurvesStrandsTest, HalfAMillionStrandsInAnInteractiveSessionAreNoticedOnce) {
    struct Case {
        const char* label;
        std::size_t strands;
        bool interactive, batch, fileExport;
        std::size_t notices;
    };
    // The first row gives the notice; each later row changes one condition of it and must silence
    // it.
    const Case table[] = {
        {"at the threshold", 500000, true, false, false, 1},
        {"one below", 499999, true, false, false, 0},
        {"batch", 500000, true, true, false, 0},
        {"file export", 500000, true, false, true, 0},
        {"not interactive", 500000, false, false, false, 0},
    };
    const std::string name = MFnDependencyNode(path.node()).name().asChar();
    const std::string start = "Quorvane: " + name +
                              " renders 0.5M strands: each interactive update exports them all "
                              "again (";
    // The seconds between start and end are measured, so they differ from run to run and only the
    // text around them is compared.
    const std::string end = " s here) and Arnold rebuilds them. Lower its renderDensity while editing the look.";
    for (const Case& c : table) {
        session->setInteractive(c.interactive);
        session->setBatch(c.batch);
        session->setFileExport(c.fileExport);
        const std::shared_ptr<const StrandSet> strands = uprightStrands(c.strands);
        // A new state for each row, so no row's result hangs on what earlier exports left in it.
        state = CurvesExportState();
        aistandin::clearLog();
        mayastandin::clearLogs();
        // Twice on one translator: once at most.
        exportStrands(strands);
        exportStrands(strands);
        std::vector<std::string> arnold;
        for (const aistandin::Message& m : aistandin::log())
            if (m.severity == Severity::Warning && m.text.find("Quorvane: ") != std::string::npos)
                arnold.push_back(m.text);
        const std::vector<std::string> maya = mayastandin::messagesOf("warning");
        ASSERT_EQ(arnold.size(), c.notices) << c.label;
        ASSERT_EQ(maya.size(), c.notices) << c.label;
        if (c.notices == 0) continue;
        // The render log carries Maya's text word for word behind its own prefix.
        EXPECT_EQ(arnold[0], "[quorvane] " + maya[0]) << c.label;
        // rfind from position 0 can match only at the very beginning, which makes this a
        // starts-with test.
        EXPECT_EQ(maya[0].rfind(start, 0), 0u) << maya[0];
        // Guards the subtraction below: with a shorter message the unsigned difference would wrap
        // and substr would throw.
        ASSERT_GT(maya[0].size(), end.size());
        EXPECT_EQ(maya[0].substr(maya[0].size() - end.size()), end) << maya[0];
    }
}

TEST_F(CurvesStrandsTest, ALongNodeNameCutsTheNoticeTheSameInBothPlaces) {
    session->setInteractive(true);
    session->setBatch(false);
    session->setFileExport(false);
    const std::string longName(600, 'g');
    MFnDependencyNode(path.node()).setName(MString(longName.c_str()));
    // Makes sure that the translator sees the new name before the notice built from it is checked.
    ASSERT_EQ(std::string(translator->GetMayaNodeName().asChar()), longName);
    exportStrands(uprightStrands(500000));
    const std::vector<std::string> maya = mayastandin::messagesOf("warning");
    ASSERT_EQ(maya.size(), 1u);
    // The full text is longer than the cut: "Quorvane: " is 10 characters, so 511 leaves room for
    // 501 of the 600 letters and nothing of the sentence after the name.
    EXPECT_EQ(maya[0], ("Quorvane: " + longName).substr(0, 511));
    EXPECT_EQ(said(Severity::Warning, "[quorvane] " + maya[0]), 1u);
}

// Both calls pass no strands and share one state, and the log is not cleared between them, so a
// repeated warning would be counted as 2.
TEST_F(CurvesStrandsTest, ARachisStepWithoutStrandsWarnsOncePerExport) {
    state.rachisNode = AiNode(nullptr, AtString("polymesh"), AtString("rachisProbe"));
    const std::string warning = message(
        "the feathers' rachis changes between motion steps; it renders without deformation blur on those steps");
    exportRachisMotion(*translator, nullptr, state);
    exportRachisMotion(*translator, nullptr, state);
    EXPECT_EQ(said(Severity::Warning, warning), 1u);
}

}  // namespace
}  // namespace quorvane::maya::testing
