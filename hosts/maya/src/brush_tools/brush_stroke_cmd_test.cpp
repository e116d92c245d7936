#include "brush_fixture.h"

#include "scripted_stroke_host.h"

#include <maya/MSelectionList.h>

#include <mayastandin/scene.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/tools/scripted_stroke.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvane::maya::testing {
namespace {

using Stroke = BrushTest;

std::string journalOf(const BrushStrokeCmd& command) {
    std::string text;
    for (const MString& word : command.standinJournal.standinWords())
        text += (text.empty() ? "" : " ") + std::string(word.asChar());
    return text;
}

std::string pointFlags(const Vec3f& a, const Vec3f& b) {
    char text[160];
    std::snprintf(text, sizeof text, "-p %g %g %g -p %g %g %g", a.x, a.y, a.z, b.x, b.y, b.z);
    return text;
}

TEST_F(Stroke, OnePointAndNoOtherFlagCombsWithTheDefaultRadiusAndStrength) {
    ASSERT_TRUE(mayastandin::runCommand("quorvaneBrushStroke -p 0 1 0 groom1"));
    BrushStrokeCmd* stroke = lastStroke();
    ASSERT_NE(stroke, nullptr);
    EXPECT_EQ(stroke->mode, "comb");
    EXPECT_FLOAT_EQ(stroke->settings.brush.radius, 0.25f);
    EXPECT_FLOAT_EQ(stroke->settings.brush.strength, 1.0f);
    EXPECT_EQ(stroke->settings.kind, BrushToolKind::Brush);
    ASSERT_TRUE(stroke->finalize());
    EXPECT_EQ(journalOf(*stroke), "quorvaneBrushStroke -mode comb -radius 0.25 -strength 1 -point 0 1 0 groom1Shape");
    EXPECT_EQ(mayastandin::lastResult(), "");  // no map painted: no result
}

TEST_F(Stroke, UndoThenRedoGivesTheGuideDataBackByteForByte) {
    const HierarchyGuide& guide = frameGuides()->guides[4];
    const Vec3f tip = guide.points.back();
    const std::string before = guideData();
    ASSERT_TRUE(mayastandin::runCommand("quorvaneBrushStroke -radius 2 " +
                                        pointFlags(tip, tip + Vec3f(1.0f, 0.0f, 0.0f)) + " groom1"));
    const std::string after = guideData();
    ASSERT_NE(after, before);
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(guideData(), before);
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_EQ(guideData(), after);
}

TEST_F(Stroke, RefusalsNameTheCommand) {
    const struct {
        std::string text, error;
    } cases[] = {
        {"quorvaneBrushStroke groom1", "quorvaneBrushStroke: give at least one -point"},
        {"quorvaneBrushStroke -interactive true -p 0 1 0 groom1",
         "quorvaneBrushStroke: interactive strokes are recorded for undo and cannot be replayed"},
        {"quorvaneBrushStroke -p 0 1 0 groom1Scalp", "quorvaneBrushStroke: select or name a quorvaneShape"},
        // A NaN strength would collapse the lifted guides onto their roots.
        {"quorvaneBrushStroke -mode lift -strength nan -radius 50 -p 0 1 0 -p 0 2 0 groom1",
         "quorvaneBrushStroke: -strength is a finite number"},
        // A strength past the brush's own bounds stretches guides past a
        // float's range.
        {"quorvaneBrushStroke -mode length -strength 1e30 -radius 50 -p 0 1 0 -p 0 2 0 groom1",
         "quorvaneBrushStroke: -strength is -10 to 10"},
        {"quorvaneBrushStroke -mode length -strength 3e38 -radius 50 -p 0 1 0 -p 0 2 0 groom1",
         "quorvaneBrushStroke: -strength is -10 to 10"},
        {"quorvaneBrushStroke -radius inf -p 0 1 0 groom1", "quorvaneBrushStroke: -radius is a finite number"},
        {"quorvaneBrushStroke -radius nan -p 0 1 0 groom1", "quorvaneBrushStroke: -radius is a finite number"},
        {"quorvaneBrushStroke -mode place -length 1e30 -p 0 1 0 groom1",
         "quorvaneBrushStroke: -length is above 0, at most 10000"},
    };
    const std::string before = mayastandin::dump();
    for (const auto& c : cases) {
        EXPECT_FALSE(mayastandin::runCommand(c.text)) << c.text;
        ASSERT_FALSE(mayastandin::messagesOf("error").empty());
        EXPECT_EQ(mayastandin::messagesOf("error").back(), c.error);
    }
    EXPECT_EQ(mayastandin::undoDepth(), 0u);
    EXPECT_EQ(mayastandin::dump(), before);
}

// Vertex paint of a name the groom has no vertex map of makes that map for
// the cage, painted from black (a texture map's name becomes a vertex map);
// the result counts the vertices changed, and undo gives the maps back.
TEST_F(Stroke, VertexPaintMakesTheMapItNames) {
    setText(groom.shape, "scalpMaps", R"({"dirt":{"kind":"texture","texture":"maps/dirt.png"}})");
    const std::string before = plugOf(groom.shape, "scalpMaps").asString().asChar();
    BrushStrokeCmd probe;
    MSelectionList list;
    list.add("groom1Shape");
    ASSERT_TRUE(list.getDagPath(0, probe.groom));
    const std::size_t vertices = ScriptedStrokeHost(probe, shape).cageScalp()->points.size();
    const Vec3f root = frameGuides()->guides[4].points.front();
    char point[80];
    std::snprintf(point, sizeof point, "-p %g %g %g", root.x, root.y, root.z);
    for (const std::string name : {"densty", "../x", "dirt"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(mayastandin::runCommand("quorvaneBrushStroke -mode paint -paintKind vertices -attribute \"" + name +
                                            "\" -radius 1 " + point + " groom1"))
            << ::testing::PrintToString(mayastandin::messagesOf("error"));
        const int changed = std::stoi(mayastandin::lastResult());
        const ScalpMaps maps = parseScalpMaps(plugOf(groom.shape, "scalpMaps").asString().asChar());
        ASSERT_EQ(maps.maps.count(name), 1u);
        const ScalpMap& made = maps.maps.at(name);
        EXPECT_EQ(made.kind, "vertices");
        EXPECT_EQ(made.texture, "");
        ASSERT_EQ(made.values.size(), vertices);
        const auto lit = std::count_if(made.values.begin(), made.values.end(), [](float v) { return v > 0.0f; });
        EXPECT_GT(lit, 0);
        EXPECT_GE(changed, lit);  // a value painted below the stored precision reads back as 0
        ASSERT_TRUE(mayastandin::undo());
        EXPECT_EQ(std::string(plugOf(groom.shape, "scalpMaps").asString().asChar()), before);
    }
}

// The bounds themselves are strokes the brush keeps whole.
TEST_F(Stroke, LengthAtTheStrengthBoundsStoresTheGuides) {
    for (const char* strength : {"10", "-10"}) {
        const std::string before = guideData();
        ASSERT_TRUE(mayastandin::runCommand(std::string("quorvaneBrushStroke -mode length -strength ") + strength +
                                            " -radius 50 -p 0 1 0 -p 0 2 0 groom1"))
            << strength;
        EXPECT_NE(guideData(), before) << strength;
        for (const HierarchyGuide& guide : GuideHierarchy::fromJson(guideData()).guides)
            for (const Vec3f& p : guide.points)
                ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << strength;
    }
}

TEST_F(Stroke, LockedAndReferencedGroomsAreRefused) {
    plugOf(groom.shape, "locked").setBool(true);
    EXPECT_FALSE(mayastandin::runCommand("quorvaneBrushStroke -p 0 1 0 groom1"));
    EXPECT_EQ(mayastandin::messagesOf("error").back(), "quorvaneBrushStroke: groom1Shape is locked");
    plugOf(groom.shape, "locked").setBool(false);
    mayastandin::markFromReference(groom.shape, "/refs/hair.ma");
    EXPECT_FALSE(mayastandin::runCommand("quorvaneBrushStroke -p 0 1 0 groom1"));
    EXPECT_EQ(mayastandin::messagesOf("error").back().rfind(
                  "quorvaneBrushStroke: groom1Shape: the groom is from a referenced file; brushing would record", 0),
              0u);
    EXPECT_EQ(mayastandin::undoDepth(), 0u);
}

TEST_F(Stroke, TheJournalCarriesWhatTheModeNeedsAndNoGuideTargets) {
    const Vec3f tip = frameGuides()->guides[4].points.back();
    const struct {
        std::string flags, wanted, unwanted;
    } cases[] = {
        {"-mode shape", "-tubeChannel width", "-targets"},
        {"-mode shape -tubeChannel twist", "-tubeChannel twist", "-placeTube"},
        {"-mode place", "-placeTube ", "-tubeChannel"},
        {"-mode comb -targets guides", "-mode comb", "-targets"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(mayastandin::runCommand("quorvaneBrushStroke " + c.flags + " " + pointFlags(tip, tip) + " groom1"))
            << c.flags << ": " << ::testing::PrintToString(mayastandin::messagesOf("error"));
        BrushStrokeCmd* stroke = lastStroke();
        ASSERT_NE(stroke, nullptr);
        ASSERT_TRUE(stroke->finalize());
        const std::string journal = journalOf(*stroke);
        EXPECT_NE(journal.find(c.wanted), std::string::npos) << journal;
        EXPECT_EQ(journal.find(c.unwanted), std::string::npos) << journal;
    }
}

// A node whose shape is not loaded: guides come from its plugs, maps need the shape.
TEST_F(Stroke, WithoutALoadedShapeTheHostBrushesGuidesButNoMaps) {
    BrushStrokeCmd command;
    MSelectionList list;
    list.add("groom1Shape");
    ASSERT_TRUE(list.getDagPath(0, command.groom));
    const Vec3f tip = frameGuides()->guides[4].points.back();
    BrushToolSettings comb;
    comb.parseBrushKind("comb");
    comb.brush.radius = 2.0f;
    {
        ScriptedStrokeHost host(command, nullptr);
        EXPECT_NE(host.scalp(), nullptr);
        EXPECT_EQ(host.editableGuides()->guides.size(), frameGuides()->guides.size());
        scriptedStroke(host, comb, {tip, tip + Vec3f(1.0f, 0.0f, 0.0f)});
    }
    BrushToolSettings paint = comb;
    paint.parseBrushKind("paint");
    paint.paint_kind = "texture";
    paint.brush.attribute = "density";
    ScriptedStrokeHost host(command, nullptr);
    try {
        scriptedStroke(host, paint, {tip});
        FAIL() << "painted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the groom node is not loaded");
    }
}

}  // namespace
}  // namespace quorvane::maya::testing
