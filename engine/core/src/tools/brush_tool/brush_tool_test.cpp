/*
 * Drives whole brush strokes against an in-memory groom session and checks what they leave behind.
 * A test builds a session from a few standing guides or a bare scalp, sets the tool up, feeds it
 * pixel positions through press, drag and release or through stroke, and then reads the host's
 * edits, previews and warnings. The stored texts are compared before and after, often with undo
 * and redo between. The expected numbers rest on a top view of ten pixels to a unit, with world x
 * = 0 at column 100. Some tests run scripted strokes or the step-by-step calls on the same host
 * type, to hold them to the same results.
 */
#include <quorvane/tools/brush_tool.h>

#include <quorvane/image/brush_alpha.h>
#include <quorvane/guides/correctives.h>
#include <quorvane/session/flow.h>
#include <quorvane/session/groom_data.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/tools/paint_targets.h>
#include <quorvane/session/parts.h>
#include <quorvane/tools/scripted_stroke.h>
#include <quorvane/tools/session_stroke_host.h>
#include <quorvane/guides/guide.h>
#include <quorvane/paint/texture_paint.h>

#include "guides/hierarchy_test_support.h"
#include "tools/view/view_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>

namespace quorvane {
namespace {

// On the top ortho view a guide standing at x projects to pixel column
// 10·x + 100 at row 100 − 10·z.
GroomData groomWith(const GuideHierarchy& guides) {
    // The guides go in as JSON text, the stored form, so the session reads them as it would a
    // saved groom.
    GroomData data;
    data.scalp = std::make_shared<const ScalpMesh>(testing::flatScalp(0.0f, 8, 10.0f));  // pixels 0 to 200
    data.hierarchyJson = guides.toJson();
    return data;
}

// A session host that counts previews and can pretend to target a Sculpt node.
class RecordingHost : public SessionStrokeHost {
public:
    using SessionStrokeHost::SessionStrokeHost;
    void setPreviewVertexMap(const std::string& map, std::shared_ptr<const std::vector<float>> values,
                             int32_t channels) override {
        // Only calls that carry values are counted; a null one shows no preview. The call is
        // forwarded either way, so the session behaves as with the plain host.
        if (values) ++vertexPreviews;
        SessionStrokeHost::setPreviewVertexMap(map, std::move(values), channels);
    }
    void setPreviewTexture(const std::string& map, std::shared_ptr<const TexturePreview> preview) override {
        if (preview) ++texturePreviews;
        SessionStrokeHost::setPreviewTexture(map, std::move(preview));
    }
    // A text set by the test hides the session's own for that kind, which lets a test plant
    // unreadable data without the session having to accept it.
    std::string sessionData(StrokeEdit::Kind kind) override {
        const auto found = storedTexts.find(kind);
        return found != storedTexts.end() ? found->second : SessionStrokeHost::sessionData(kind);
    }
    // Empty unless a test sets it, and beginStroke takes an empty name to mean that no sculpt node
    // is targeted.
    std::string sculptTarget() override { return sculptNode; }
    // Answers for whatever node is asked and never throws, so a refusal seen in a test comes from
    // the tool's own checks.
    SculptInput sculptInput(const std::string& node) override {
        SculptInput input;
        input.node = node;
        input.strength = sculptStrength;
        input.guides = sculptGuides;
        input.scalp = scalp();
        return input;
    }
    int vertexPreviews = 0;
    int texturePreviews = 0;
    std::string sculptNode;
    float sculptStrength = 1.0f;
    std::shared_ptr<const GuideSet> sculptGuides;
    std::map<StrokeEdit::Kind, std::string> storedTexts;  // in place of the session's
};

// A groom, its host, a view and a tool for one test. The session is declared before the host
// because members are built in that order and the host is made from the session.
struct Fixture {
    explicit Fixture(const GuideHierarchy& guides) : session(groomWith(guides)), host(session) {}
    GroomSession session;
    RecordingHost host;
    ToolView view = testing::topOrthoView();
    BrushTool tool;
};

// Gives steps + 1 points with both ends included: dragFrom(100, 100, 10, 5) runs 100, 102, up to
// 110. steps must be at least 1, since 0 would divide zero by zero.
std::vector<std::pair<float, float>> dragFrom(float x, float y, float dx, int steps) {
    std::vector<std::pair<float, float>> points;
    for (int i = 0; i <= steps; ++i) points.emplace_back(x + dx * static_cast<float>(i) / steps, y);
    return points;
}

// The guides stand at columns 100 and 130. The last dab is at 110 with a radius of 20, so the
// second guide is at best on the very rim of the brush and must not move.
TEST(BrushTool, ACombDragIsOneEdit) {
    Fixture f(testing::primaries({0.0f, 3.0f}));
    f.tool.settings.parseBrushKind("comb");
    f.tool.settings.screen_radius = 20.0f;
    f.tool.press(f.host, f.view, 100, 100, 1.0f, 0);
    EXPECT_TRUE(f.tool.stroking());
    for (int i = 1; i <= 5; ++i) f.tool.drag(f.host, f.view, 100.0f + 2.0f * i, 100, 1.0f);
    EXPECT_TRUE(f.tool.changed());
    EXPECT_TRUE(f.tool.release(f.host, f.view));
    // Six positions were sent and a single edit comes out: the dabs only change the working
    // guides, and the release commits them.
    ASSERT_EQ(f.host.edits().size(), 1u);
    const StrokeEdit edit = f.host.edits()[0];
    EXPECT_EQ(edit.label, "comb");
    ASSERT_TRUE(edit.texts[StrokeEdit::GuideData].hasAfter);
    const GuideHierarchy after = GuideHierarchy::fromJson(edit.texts[StrokeEdit::GuideData].after);
    EXPECT_GT(after.guides[0].points.back().x, 0.05f);  // combed along +x
    EXPECT_EQ(after.guides[1].points.back().x, 3.0f);   // out of reach
    // No stroke is open any more, so a second release answers false and adds no edit.
    EXPECT_FALSE(f.tool.release(f.host, f.view));
    // Undo gives the stored guides back.
    ASSERT_TRUE(f.host.undo());
    // Compared as text, so undo must bring the stored guides back exactly and not just nearly.
    EXPECT_EQ(f.host.sessionData(StrokeEdit::GuideData), testing::primaries({0.0f, 3.0f}).toJson());
}

TEST(BrushTool, APressWhileStrokingFinishesTheFirstStroke) {
    Fixture f(testing::primaries({0.0f, 3.0f}));
    f.tool.settings.parseBrushKind("comb");
    f.tool.settings.screen_radius = 20.0f;
    f.tool.press(f.host, f.view, 100, 100, 1.0f, 0);
    f.tool.drag(f.host, f.view, 106, 100, 1.0f);
    // No release came before this press. The tool has to commit the open stroke itself before it
    // begins the new one.
    f.tool.press(f.host, f.view, 130, 100, 1.0f, 0);
    f.tool.drag(f.host, f.view, 136, 100, 1.0f);
    f.tool.release(f.host, f.view);
    ASSERT_EQ(f.host.edits().size(), 2u);
    // The second stroke's result must hold both changes, which shows that it began from the guides
    // the first one committed and not from older ones.
    const GuideHierarchy last = GuideHierarchy::fromJson(f.host.edits()[1].texts[StrokeEdit::GuideData].after);
    EXPECT_GT(last.guides[0].points.back().x, 0.05f);  // the first stroke's combing kept
    EXPECT_GT(last.guides[1].points.back().x, 3.05f);
}

// Two sessions share one tool here. The host passed to a drag or release does not redirect an open
// stroke; only a press picks a new host, and it first closes the stroke on the old one.
TEST(BrushTool, AStrokeEndsOnTheHostItBeganOn) {
    Fixture a(testing::primaries({0.0f, 3.0f}));
    Fixture b(testing::primaries({0.0f, 3.0f}));
    BrushTool& tool = a.tool;
    tool.settings.parseBrushKind("comb");
    tool.settings.screen_radius = 20.0f;
    tool.press(a.host, a.view, 100, 100, 1.0f, 0);
    tool.drag(b.host, a.view, 106, 100, 1.0f);  // still A's stroke
    tool.press(b.host, a.view, 100, 100, 1.0f, 0);
    // The press on B committed A's stroke to A. B has no edit yet, since its own stroke has only
    // just begun.
    EXPECT_EQ(a.host.edits().size(), 1u);
    EXPECT_TRUE(b.host.edits().empty());
    tool.drag(b.host, a.view, 106, 100, 1.0f);
    EXPECT_TRUE(tool.release(a.host, a.view));  // ends on B, where it began
    EXPECT_EQ(a.host.edits().size(), 1u);
    EXPECT_EQ(b.host.edits().size(), 1u);
}

// A host whose edits fail, as a commit of guides it cannot store would.
class RefusingHost : public RecordingHost {
public:
    using RecordingHost::RecordingHost;
    // Fails only at the commit. The stroke up to then, previews included, runs as on a working
    // host.
    void applyEdit(StrokeEdit) override { throw std::invalid_argument("cannot store the guides"); }
};

// The exception must reach the caller, yet the tool has to be out of the stroke and the preview
// gone by then. Otherwise the session would go on showing guides that were never stored.
TEST(BrushTool, AFailedCommitEndsItsLivePreview) {
    GroomSession session(groomWith(testing::primaries({0.0f, 3.0f})));
    RefusingHost host(session);
    BrushTool tool;
    tool.settings.parseBrushKind("comb");
    tool.settings.screen_radius = 20.0f;
    const ToolView view = testing::topOrthoView();
    tool.press(host, view, 100, 100, 1.0f, 0);
    tool.drag(host, view, 110, 100, 1.0f);
    // Makes sure there was a preview to end; without this the last check could pass for nothing.
    ASSERT_TRUE(session.hasPreview());
    EXPECT_THROW(tool.release(host, view), std::invalid_argument);
    EXPECT_FALSE(tool.stroking());
    EXPECT_FALSE(session.hasPreview());
}

TEST(BrushTool, PressureScalesWithinZeroToOne) {
    // Runs the same drag on a fresh groom each time, so results differ only by pressure. A stroke
    // that commits nothing gives an empty string, so the comparisons hold whether or not zero
    // pressure makes an edit.
    auto combed = [](float pressure) {
        Fixture f(testing::primaries({0.0f}));
        f.tool.settings.parseBrushKind("comb");
        f.tool.settings.screen_radius = 20.0f;
        f.tool.settings.pressure = true;
        f.tool.stroke(f.host, f.view, dragFrom(100, 100, 10, 5), pressure, 0, {});
        return f.host.edits().empty() ? std::string() : f.host.edits()[0].texts[StrokeEdit::GuideData].after;
    };
    // Pressure above 1 counts as 1 and below 0 as 0, while NaN counts as full pressure. The last
    // check shows that pressure has an effect at all, without which the equalities would prove
    // little.
    EXPECT_EQ(combed(4.0f), combed(1.0f));
    EXPECT_EQ(combed(std::numeric_limits<float>::quiet_NaN()), combed(1.0f));
    EXPECT_EQ(combed(-3.0f), combed(0.0f));
    EXPECT_NE(combed(0.5f), combed(1.0f));
}

// A Shift press is held back, because it may turn out to be a click. With comb it never becomes a
// stroke, even after 20 pixels; with paint it becomes a smoothing stroke once the cursor has gone
// far enough.
TEST(BrushTool, ShiftSmoothsOnlyWhereItDoesNotSelect) {
    Fixture f(testing::primaries({0.0f}));
    f.tool.settings.parseBrushKind("comb");
    f.tool.press(f.host, f.view, 100, 100, 1.0f, BrushTool::kShift);
    EXPECT_FALSE(f.tool.stroking());
    f.tool.drag(f.host, f.view, 120, 100, 1.0f);
    EXPECT_FALSE(f.tool.release(f.host, f.view));
    EXPECT_TRUE(f.host.edits().empty());

    f.tool.settings.parseBrushKind("paint");
    f.tool.settings.paint_kind = "vertices";
    f.tool.settings.brush.attribute = "density";
    f.tool.press(f.host, f.view, 100, 100, 1.0f, BrushTool::kShift);
    // Four pixels are still too few to begin, so the release finds no stroke. The five pixels of
    // the next press are enough.
    f.tool.drag(f.host, f.view, 104, 100, 1.0f);
    EXPECT_FALSE(f.tool.stroking());
    EXPECT_FALSE(f.tool.release(f.host, f.view));

    f.tool.press(f.host, f.view, 100, 100, 1.0f, BrushTool::kShift);
    f.tool.drag(f.host, f.view, 105, 100, 1.0f);
    EXPECT_TRUE(f.tool.stroking());
    // While the Shift stroke runs, the settings really hold Smooth, but modeName goes on giving
    // the user's own brush. The release has to put the mode back, or the next stroke would smooth
    // as well.
    EXPECT_EQ(f.tool.settings.brush.mode, BrushMode::Smooth);
    EXPECT_EQ(f.tool.modeName(), "paint");
    f.tool.release(f.host, f.view);
    EXPECT_EQ(f.tool.settings.brush.mode, BrushMode::Attribute);
    // A stroke without points does nothing and must leave the mode alone too.
    EXPECT_FALSE(f.tool.stroke(f.host, f.view, {}, 1.0f, 0, nullptr));
    EXPECT_EQ(f.tool.settings.brush.mode, BrushMode::Attribute);
}

// The placing tools have nothing for Shift to smooth: a Shift press waits
// however far the cursor goes and its release leaves nothing, while a whole
// stroke with Shift places as one without it.
TEST(BrushTool, AShiftPressOfAPlacingToolNeverBegins) {
    // Names a tool and the stored text that its stroke is expected to change.
    struct Case {
        const char* kind;
        StrokeEdit::Kind changes;
    };
    const Case cases[] = {
        {"place", StrokeEdit::GuideData},
        {"draw", StrokeEdit::GuideData},
        {"part", StrokeEdit::PartData},
        {"flow", StrokeEdit::FlowData},
    };
    // Thirty-one points, one pixel apart from 90 to 120, which is well past the distance at which
    // a Shift press of the paint brush begins.
    const auto points = dragFrom(90, 100, 30, 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Fixture f(testing::primaries({0.0f, 3.0f}));
        f.tool.settings.parseBrushKind(c.kind);
        f.tool.settings.screen_radius = 20.0f;
        // Taken before the press, so the check after the release can show that the waiting press
        // stored nothing.
        const std::string before = f.host.sessionData(c.changes);
        f.tool.press(f.host, f.view, points[0].first, points[0].second, 1.0f, BrushTool::kShift);
        for (size_t i = 1; i < points.size(); ++i) {
            f.tool.drag(f.host, f.view, points[i].first, points[i].second, 1.0f);
            EXPECT_FALSE(f.tool.stroking()) << i;
        }
        EXPECT_FALSE(f.tool.release(f.host, f.view));
        EXPECT_TRUE(f.host.edits().empty());
        EXPECT_EQ(f.host.sessionData(c.changes), before);
        // The path is drawn on screen during a stroke, so a point left here would show although
        // nothing had begun.
        EXPECT_TRUE(f.tool.drawnPath().empty());

        // The press that waited is gone: the next one without Shift strokes.
        f.tool.press(f.host, f.view, points[0].first, points[0].second, 1.0f, 0);
        EXPECT_TRUE(f.tool.stroking());
        for (size_t i = 1; i < points.size(); ++i) f.tool.drag(f.host, f.view, points[i].first, points[i].second, 1.0f);
        EXPECT_TRUE(f.tool.release(f.host, f.view));
        ASSERT_EQ(f.host.edits().size(), 1u);

        // Two fresh grooms, so that Shift is the only difference between the strokes compared
        // below.
        Fixture plain(testing::primaries({0.0f, 3.0f}));
        Fixture shifted(testing::primaries({0.0f, 3.0f}));
        for (BrushTool* tool : {&plain.tool, &shifted.tool}) {
            tool->settings.parseBrushKind(c.kind);
            tool->settings.screen_radius = 20.0f;
        }
        const bool plainChanged = plain.tool.stroke(plain.host, plain.view, points, 1.0f, 0, nullptr);
        EXPECT_EQ(shifted.tool.stroke(shifted.host, shifted.view, points, 1.0f, BrushTool::kShift, nullptr),
                  plainChanged);
        EXPECT_EQ(shifted.tool.changed(), plainChanged);
        ASSERT_EQ(shifted.host.edits().size(), 1u);
        EXPECT_EQ(shifted.host.sessionData(c.changes), plain.host.sessionData(c.changes));
        // Also ties the press, drag and release run above to stroke(): the same points must store
        // the same text by either way.
        EXPECT_EQ(shifted.host.sessionData(c.changes), f.host.sessionData(c.changes));
        EXPECT_EQ(shifted.tool.modeName(), c.kind);
    }
}

// The brush radius sets how far a pick reaches, held between 8 and 60 pixels. The primary guide
// stands at column 100 and its child at column 150, both in row 100.
TEST(BrushTool, PickLevelReachesEightToSixtyPixels) {
    GuideHierarchy h = testing::primaries({0.0f});
    const int32_t kids = h.addGroup("kids", h.findGroup("primary"));
    h.addChildGuide(kids, h.guides[0].id, testing::standingGuide(5.0f, 0.0f));
    Fixture f(h);
    f.tool.settings.screen_radius = 3.0f;
    // The radius of 3 is raised to 8, so a guide 7.5 pixels away is still found.
    EXPECT_EQ(f.tool.pickLevel(f.host, f.view, 107.5f, 100), 0);  // 7.5 pixels from the primary
    EXPECT_EQ(f.tool.settings.brush.group, "primary");
    // Ninety pixels from the nearest guide: the answer for a miss is -2.
    EXPECT_EQ(f.tool.pickLevel(f.host, f.view, 100, 190), -2);
    f.tool.settings.screen_radius = 200.0f;
    // The radius of 200 is cut to 60, and 59 pixels lie inside that. The pick also sets the level
    // and group the brush will work on.
    EXPECT_EQ(f.tool.pickLevel(f.host, f.view, 150, 159), 1);  // 59 pixels from the child
    EXPECT_EQ(f.tool.settings.brush.group, "kids");
    // Sixty-two pixels away, just past the limit.
    EXPECT_EQ(f.tool.pickLevel(f.host, f.view, 150, 162), -2);
    EXPECT_EQ(f.tool.settings.brush.level, 1);  // left as it was
}

TEST(BrushTool, AffectedLinesStopPast4000) {
    std::vector<float> xs(4100);
    // Spreads 4100 guides over 0.41 units, about four pixels, so the whole lot lies within the
    // 20-pixel brush.
    for (size_t i = 0; i < xs.size(); ++i) xs[i] = 0.0001f * static_cast<float>(i);
    Fixture f(testing::primaries(xs, 2));
    f.tool.settings.screen_radius = 20.0f;
    // The count goes one past 4000 and stops, which lets a caller tell "more than 4000" from
    // exactly 4000 without gathering the rest.
    EXPECT_EQ(f.tool.affectedLines(f.host, f.view, 100, 100).size(), 4001u);
    EXPECT_TRUE(f.tool.affectedLines(f.host, f.view, 190, 190).empty());
    // A placing tool shapes no existing guides, so it has no lines to show even where the brush
    // covers some.
    f.tool.settings.parseBrushKind("place");
    EXPECT_TRUE(f.tool.affectedLines(f.host, f.view, 100, 100).empty());
}

// Goes through the reasons a press can be refused. Each must leave exactly one note and no
// exception, and the notes are cleared between steps so that the counts start afresh.
TEST(BrushTool, RefusalsBecomeNotes) {
    // A session with nothing in it, so beginStroke stops at its check for scalp triangles.
    GroomData bare;
    GroomSession noScalp(std::move(bare));
    SessionStrokeHost empty(noScalp);
    BrushTool tool;
    const ToolView view = testing::topOrthoView();
    tool.press(empty, view, 100, 100, 1.0f, 0);
    EXPECT_FALSE(tool.stroking());
    ASSERT_EQ(empty.warnings().size(), 1u);
    EXPECT_EQ(empty.warnings()[0], "Quorvane brush: the groom has no scalp mesh");

    Fixture f(testing::primaries({0.0f}));
    f.host.sculptNode = "Sculpt1";
    // Erase does not shape guides, so a sculpt target refuses it before the node is even read.
    f.tool.settings.parseBrushKind("erase");
    f.tool.press(f.host, f.view, 100, 100, 1.0f, 0);
    ASSERT_EQ(f.host.warnings().size(), 1u);
    EXPECT_EQ(f.host.warnings()[0].rfind("Quorvane sculpt: only shaping brushes (comb,", 0), 0u);
    f.host.clearWarnings();
    f.tool.settings.parseBrushKind("smooth");
    // Not zero, but below the 0.001 that beginStroke asks for, so it gets the zero-strength note.
    f.host.sculptStrength = 0.0005f;
    f.tool.press(f.host, f.view, 100, 100, 1.0f, 0);
    ASSERT_EQ(f.host.warnings().size(), 1u);
    EXPECT_EQ(f.host.warnings()[0], "Quorvane sculpt: Sculpt1: its strength is 0: raise it to sculpt");
    // Has to be emptied first. With a sculpt target still set, the paint press below would be
    // refused for that reason and never reach the check for a map name.
    f.host.sculptNode.clear();
    f.host.clearWarnings();

    f.tool.settings.parseBrushKind("paint");
    f.tool.settings.paint_kind = "vertices";
    f.tool.settings.brush.attribute.clear();
    f.tool.press(f.host, f.view, 100, 100, 1.0f, 0);
    EXPECT_FALSE(f.tool.stroking());
    ASSERT_EQ(f.host.warnings().size(), 1u);
    EXPECT_EQ(f.host.warnings()[0], "Quorvane paint: pick a map to paint (Groom Tools > Paint)");
    f.host.clearWarnings();

    // From here the host records into a corrective. Erase is now turned away by the corrective's
    // rule, with its own prefix.
    f.host.setShotSculpt(true, 0.5, 12, "");
    f.tool.settings.parseBrushKind("erase");
    f.tool.press(f.host, f.view, 100, 100, 1.0f, 0);
    ASSERT_EQ(f.host.warnings().size(), 1u);
    EXPECT_EQ(f.host.warnings()[0].rfind("Quorvane corrective: only shaping brushes", 0), 0u);
}

// A host that answers a texture map with no paint rather than an error.
class PaintlessHost : public RecordingHost {
public:
    using RecordingHost::RecordingHost;
    std::shared_ptr<TexturePaint> texturePaint(const std::string&, int32_t, int32_t) override { return nullptr; }
};

// The brush tool and a scripted stroke paint the same maps: one the groom
// has, one it has on another vertex count (started over), one it lacks (made
// for the cage, from black) and a texture map's name (made a vertex map).
// Each stroke is one edit whose undo gives the maps back as they were. Only a
// texture map the host has no paint for is refused: the tool with one note,
// the script by throwing.
TEST(BrushTool, InteractiveAndScriptedPaintTakeTheSameMaps) {
    // One map to paint and what both ways of painting should say about it. An empty refusal means
    // that both succeed, and the note is then what the tool alone may add.
    struct Case {
        const char* kind;
        const char* name;
        const char* refusal;  // empty: both paint
        const char* note;     // the tool's note when it paints
    };
    const Case cases[] = {
        {"vertices", "clump", "", ""},
        {"vertices", "short", "",
         "Quorvane paint: map short was painted on a scalp with another vertex count; painting starts it over here"},
        {"vertices", "density", "", ""},  // no such map
        {"vertices", "../x", "", ""},     // no such map, and no file is named after a vertex map
        {"vertices", "dirt", "", ""},     // a texture map's name
        {"texture", "grime", "the groom has no texture map named grime", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.name);
        GroomSession session(groomWith(testing::primaries({0.0f})));
        PaintlessHost host(session);
        ScalpMaps maps;
        // The three maps differ in what makes them awkward: clump has no values yet, short has
        // three, which does not fit this scalp, and dirt is a four-channel texture map.
        maps.maps["clump"].kind = "vertices";
        maps.maps["short"].kind = "vertices";
        maps.maps["short"].values = {0.5f, 0.5f, 0.5f};
        maps.maps["dirt"].kind = "texture";
        maps.maps["dirt"].texture = "dirt.png";
        maps.maps["dirt"].channels = 4;
        session.setScalpMaps(maps);
        // A snapshot as text, so the checks after each undo cover the whole set of maps and not
        // just the painted one.
        const std::string mapsBefore = session.scalpMaps().toJson();
        const std::size_t vertices = session.scalp()->points.size();

        BrushTool tool;
        tool.settings.parseBrushKind("paint");
        tool.settings.paint_kind = c.kind;
        tool.settings.brush.attribute = c.name;
        tool.settings.screen_radius = 20.0f;
        const ToolView view = testing::topOrthoView();
        tool.press(host, view, 100, 100, 1.0f, 0);
        tool.release(host, view);
        const std::vector<std::string> notes = host.warnings();

        // Copies the tool's settings, so the script paints the same map with the same brush. Only
        // the world radius is added, since a script has no pixels to measure by.
        BrushToolSettings scripted = tool.settings;
        scripted.brush.radius = 3.0f;  // the vertex under it and its four neighbours
        // Turns a std::runtime_error into its message and success into an empty string. Another
        // exception type would escape and fail the test.
        auto script = [&]() -> std::string {
            try {
                scriptedStroke(host, scripted, {Vec3f(0, 0, 0)});
            } catch (const std::runtime_error& e) {
                return e.what();
            }
            return std::string();
        };
        if (*c.refusal) {
            // The tool and the script must give the same reason. The tool's note puts a prefix
            // before it.
            EXPECT_EQ(notes, std::vector<std::string>{std::string("Quorvane paint: ") + c.refusal});
            EXPECT_EQ(script(), c.refusal);
            EXPECT_TRUE(host.edits().empty());
            EXPECT_EQ(session.scalpMaps().toJson(), mapsBefore);
            continue;
        }
        EXPECT_EQ(notes, *c.note ? std::vector<std::string>{c.note} : std::vector<std::string>());
        // A vertex map of the cage's count and the name's channels, painted
        // from black: only the vertex under the brush.
        auto expectPainted = [&](std::size_t lit) {
            const ScalpMap& painted = session.scalpMaps().maps.at(c.name);
            EXPECT_EQ(painted.kind, "vertices");
            EXPECT_EQ(painted.texture, "");
            // A texture map turned into a vertex map keeps its four channels, so its value list is
            // four times the vertex count. The other names get one channel.
            const std::size_t channels = std::string(c.name) == "dirt" ? 4 : 1;
            EXPECT_EQ(painted.channels, static_cast<int32_t>(channels));
            ASSERT_EQ(painted.values.size(), vertices * channels);
            std::size_t changed = 0;
            // Looks at the first channel of each vertex, so a vertex counts once however many
            // channels it has.
            for (std::size_t v = 0; v < vertices; ++v) changed += painted.values[v * channels] > 0.0f ? 1 : 0;
            EXPECT_EQ(changed, lit);
            EXPECT_GT(*std::max_element(painted.values.begin(), painted.values.end()), 0.5f);
        };
        ASSERT_EQ(host.edits().size(), 1u);
        // Twenty pixels are 2 units, which takes in only the middle vertex. The script's radius of
        // 3 also reaches the four neighbours, hence 5 below.
        expectPainted(1);
        ASSERT_TRUE(host.undo());
        EXPECT_EQ(session.scalpMaps().toJson(), mapsBefore);

        // Runs after the undo, so the script starts from the same maps the tool did.
        const std::size_t counted = scriptedStroke(host, scripted, {Vec3f(0, 0, 0)});
        EXPECT_EQ(counted, 5u);  // the number of vertices it changed
        ASSERT_EQ(host.edits().size(), 1u);
        expectPainted(5);
        EXPECT_EQ(host.warnings(), notes);  // a script starts such a map over without a note
        ASSERT_TRUE(host.undo());
        EXPECT_EQ(session.scalpMaps().toJson(), mapsBefore);
    }
}

// A stored text a stroke cannot read, or a corrective layer it cannot
// record into, becomes one note with the prefix of the step that read it:
// the Part and Flow tools then commit nothing, a comb still commits the
// guides it shaped.
TEST(BrushTool, UnreadableStoredTextsBecomeNotes) {
    // Fetches the reader's own message at run time, so the expected notes stay right if the
    // wording of the parser changes.
    const auto readerError = [](const std::function<void()>& read) {
        try {
            read();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("(no error)");
    };
    const std::string parts = readerError([] { PartSet::fromJson("{"); });
    const std::string flow = readerError([] { FlowSet::fromJson("{"); });
    Correctives weightless;
    weightless.layers.emplace_back();
    weightless.layers[0].name = "late";
    weightless.layers[0].time = 5.0;  // no weight at the shot time, 0.5 s
    // What to plant and what to expect: the tool and its targets, the kind of text to replace, the
    // text itself, the one note, and whether the guides are still committed.
    struct Case {
        const char* kind;
        const char* targets;
        StrokeEdit::Kind kindRead;
        std::string text;
        std::string note;
        bool guidesCommitted;
    };
    const Case cases[] = {
        {"part", "", StrokeEdit::PartData, "{", "Quorvane part: " + parts, false},
        {"flow", "", StrokeEdit::FlowData, "{", "Quorvane flow: " + flow, false},
        {"comb", "guides,parts", StrokeEdit::PartData, "{", "Quorvane brush: " + parts, true},
        {"comb", "guides,flow", StrokeEdit::FlowData, "{", "Quorvane brush: " + flow, true},
        {"comb", "guides", StrokeEdit::CorrectiveData, weightless.toJson(),
         "Quorvane shot sculpt: corrective layer 'late' has no weight on this frame: raise its weight (and key it) to "
         "sculpt here",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        Fixture f(testing::primaries({0.0f, 3.0f}));
        f.host.storedTexts[c.kindRead] = c.text;
        // Recording into a corrective has to be switched on for its text to be read at all; the
        // layer named here is the one without weight.
        if (c.kindRead == StrokeEdit::CorrectiveData) f.host.setShotSculpt(true, 0.5, 12, "late");
        f.tool.settings.parseBrushKind(c.kind);
        if (*c.targets) f.tool.settings.parseStrokeTargets(c.targets);
        f.tool.settings.screen_radius = 20.0f;
        // Seven positions are sent, yet the next check allows a single note, so the problem must
        // not be reported again with each dab.
        f.tool.stroke(f.host, f.view, dragFrom(90, 100, 30, 6), 1.0f, 0, nullptr);
        EXPECT_EQ(f.host.warnings(), std::vector<std::string>{c.note});
        EXPECT_FALSE(f.tool.stroking());
        if (!c.guidesCommitted) {
            EXPECT_TRUE(f.host.edits().empty());
            continue;
        }
        ASSERT_EQ(f.host.edits().size(), 1u);
        const StrokeEdit edit = f.host.edits()[0];
        EXPECT_TRUE(edit.texts[StrokeEdit::GuideData].hasAfter);
        // The text that could not be read is left out of the edit. Writing it back would replace
        // the stored data with an empty set.
        EXPECT_FALSE(edit.texts[c.kindRead].hasAfter);
    }
}

// The click at (120, 110) is x = 2, z = -1, and symmetry in x adds a second guide at x = -2. With
// the two old guides that makes four.
TEST(BrushTool, PlaceSolosTheNewGuidesInTheSameEdit) {
    Fixture f(testing::primaries({0.0f, 3.0f}));
    f.tool.settings.parseBrushKind("place");
    f.tool.settings.parseSymmetry("x");
    f.tool.settings.place.solo_new_guides = true;
    ASSERT_TRUE(f.tool.stroke(f.host, f.view, {{120, 110}}, 1.0f, 0, nullptr));
    ASSERT_EQ(f.host.edits().size(), 1u);
    EXPECT_EQ(f.host.edits()[0].label, "place");
    const GuideHierarchy after = GuideHierarchy::fromJson(f.host.edits()[0].texts[StrokeEdit::GuideData].after);
    ASSERT_EQ(after.guides.size(), 4u);
    // Soloing freezes the two guides that were there before and leaves the new ones free. It is
    // part of the placing edit, so one undo takes back both.
    for (size_t i = 0; i < after.guides.size(); ++i)
        EXPECT_EQ(after.guides[i].attributes.at("freeze"), i < 2 ? 1.0f : 0.0f) << i;
}

TEST(BrushTool, AShotSculptRecordsIntoANewLayer) {
    Fixture f(testing::primaries({0.0f}));
    // Shot time 0.5 s and frame 12, with an empty layer name, so the stroke has no layer to go
    // into and must make one.
    f.host.setShotSculpt(true, 0.5, 12, "");
    f.tool.settings.parseBrushKind("comb");
    f.tool.settings.screen_radius = 20.0f;
    ASSERT_TRUE(f.tool.stroke(f.host, f.view, dragFrom(100, 100, 10, 5), 1.0f, 0, nullptr));
    ASSERT_EQ(f.host.edits().size(), 1u) << (f.host.warnings().empty() ? "" : f.host.warnings()[0]);
    const StrokeEdit edit = f.host.edits()[0];
    // The new layer is named after the frame. The host switches to it, as the last check shows, so
    // a next stroke can go on in the same layer.
    EXPECT_EQ(edit.texts[StrokeEdit::ShotLayer].after, "shot12");
    // The stroke is kept in the corrective alone, and the stored guides stay as they were.
    EXPECT_FALSE(edit.texts[StrokeEdit::GuideData].hasAfter);
    const Correctives correctives = Correctives::fromJson(edit.texts[StrokeEdit::CorrectiveData].after);
    ASSERT_NE(correctives.layer("shot12"), nullptr);
    EXPECT_EQ(f.host.shotLayer(), "shot12");
}

TEST(BrushTool, AlphaStampsKeepTheirSpacing) {
    Fixture f(testing::primaries({0.0f}));
    f.tool.settings.parseBrushKind("paint");
    f.tool.settings.paint_kind = "vertices";
    f.tool.settings.brush.attribute = "clump";
    f.tool.settings.screen_radius = 60.0f;
    // The spacing is a share of the brush's diameter: 0.25 of 120 pixels is a stamp every 30.
    f.tool.settings.alpha_spacing = 0.25f;
    // An image that is 1 everywhere, so what is counted is the spacing and not the pattern.
    f.tool.settings.alpha_image = std::make_shared<const BrushAlpha>(4, 4, std::vector<float>(16, 1.0f), "flat");
    f.tool.press(f.host, f.view, 40, 100, 1.0f, 0);
    // The press itself stamps once, at 40.
    EXPECT_EQ(f.host.vertexPreviews, 1);
    f.tool.drag(f.host, f.view, 135, 100, 1.0f);  // 95 pixels: stamps at 70, 100, 130
    EXPECT_EQ(f.host.vertexPreviews, 4);
    // The 5 pixels left over from the last drag are carried on: 5 + 24 = 29 is just short of a
    // stamp, and one pixel more in the next drag makes it 30.
    f.tool.drag(f.host, f.view, 159, 100, 1.0f);  // 5 + 24 < 30: none
    EXPECT_EQ(f.host.vertexPreviews, 4);
    f.tool.drag(f.host, f.view, 160, 100, 1.0f);
    EXPECT_EQ(f.host.vertexPreviews, 5);
    EXPECT_TRUE(f.tool.release(f.host, f.view));
    ASSERT_EQ(f.host.edits().size(), 1u);
    EXPECT_EQ(f.host.edits()[0].label, "clump");
    EXPECT_TRUE(f.host.edits()[0].texts[StrokeEdit::ScalpMapsData].hasAfter);
    EXPECT_FALSE(f.tool.changed());  // the paint commit clears it
}

// A pointer that jumps a billion pixels leaves a distance that subtracting
// the 30-pixel spacing no longer lowers: the spaced stamps end after the first
// and the stroke goes on from there. A child, so that a stroke that never ends
// is a failure rather than a test that never ends.
[[noreturn]] void alphaStampsAfterAFarJump() {
    ::alarm(120);
    Fixture f(testing::primaries({0.0f}));
    f.tool.settings.parseBrushKind("paint");
    f.tool.settings.paint_kind = "vertices";
    f.tool.settings.brush.attribute = "clump";
    f.tool.settings.screen_radius = 60.0f;
    f.tool.settings.alpha_spacing = 0.25f;
    f.tool.settings.alpha_image = std::make_shared<const BrushAlpha>(4, 4, std::vector<float>(16, 1.0f), "flat");
    f.tool.press(f.host, f.view, 40, 100, 1.0f, 0);
    // Near a billion, neighbouring floats lie 64 apart, so taking 30 away rounds back to the same
    // number. A loop that waits for the distance to fall below 30 would not end.
    f.tool.drag(f.host, f.view, 1.0e9f, 100, 1.0f);  // one stamp, at 70
    const int afterJump = f.host.vertexPreviews;
    f.tool.drag(f.host, f.view, 160, 100, 1.0f);  // 100, 130, 160
    const int afterReturn = f.host.vertexPreviews;
    const bool committed = f.tool.release(f.host, f.view) && f.host.edits().size() == 1u;
    // The child's only report. The parent matches this line against its pattern, so the wording
    // and the numbers must agree with the test below.
    std::fprintf(stderr, "previews %d then %d, committed %d\n", afterJump, afterReturn, committed ? 1 : 0);
    // Leaves at once with code 0, without running destructors or the rest of the test program in
    // the child.
    std::_Exit(0);
}

TEST(BrushTool, AlphaStampsEndAfterAFarJump) {
    // This style starts the test program afresh for the child and runs only this test in it,
    // rather than going on from a fork of the present process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two previews are the press and the one stamp after the jump. The way back adds three, which
    // makes five.
    EXPECT_EXIT(alphaStampsAfterAFarJump(), ::testing::ExitedWithCode(0), "previews 2 then 5, committed 1");
}

// A 20 × 20 quad in y = 0 with UVs over the whole image: on the top ortho
// view pixel x 100 is u 0.5.
std::shared_ptr<const ScalpMesh> uvQuad() {
    ScalpMesh m({{-10, 0, -10}, {10, 0, -10}, {10, 0, 10}, {-10, 0, 10}}, {{0, 1, 2}, {0, 2, 3}});
    // UVs are given per triangle corner, three for each of the two triangles, so the corners on
    // the shared diagonal appear twice.
    m.setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
    return std::make_shared<const ScalpMesh>(std::move(m));
}

// Adds up the texels in the columns before the given one. The index takes one value per texel, so
// this suits single-channel paint only.
float paintedLeftOf(const TexturePaint& paint, int32_t column) {
    float sum = 0.0f;
    for (int32_t row = 0; row < paint.height(); ++row)
        for (int32_t c = 0; c < column; ++c) sum += paint.values()[static_cast<size_t>(row * paint.width() + c)];
    return sum;
}

TEST(BrushTool, TexturePaintStrokesKeepTheirTexelsAndThrottlePreviews) {
    GroomData data;
    data.scalp = uvQuad();
    GroomSession session(std::move(data));
    RecordingHost host(session);
    // The test and the host share this object, so strokes and undo can be watched directly in its
    // texels.
    auto paint = std::make_shared<TexturePaint>(*session.scalp(), 64, 64, 0.0f);
    host.setTexturePaint("dirt", paint);
    BrushTool tool;
    int64_t now = 0;
    // The tool reads time from this counter, in nanoseconds, so the throttling can be tested
    // without waiting.
    tool.setClock([&now] { return now; });
    tool.settings.parseBrushKind("paint");
    tool.settings.paint_kind = "texture";
    tool.settings.brush.attribute = "dirt";
    tool.settings.brush.value = 1.0f;
    tool.settings.setHardness(1.0f);
    tool.settings.screen_radius = 10.0f;
    const ToolView view = testing::topOrthoView();
    now = 100000000;
    tool.press(host, view, 50, 100, 1.0f, 0);
    now += 10000000;  // 10 ms later: no preview
    tool.drag(host, view, 55, 100, 1.0f);
    EXPECT_EQ(host.texturePreviews, 1);
    // Seventy milliseconds after the first preview, which is long enough for the second.
    now += 60000000;
    tool.drag(host, view, 60, 100, 1.0f);
    EXPECT_EQ(host.texturePreviews, 2);
    // The image is 64 texels wide and column 32 is u 0.5, or pixel 100. The first stroke, at
    // pixels 50 to 60, lies wholly in the left half, and the second, from 150 to 160, wholly in
    // the right.
    const float first = paintedLeftOf(*paint, 32);
    EXPECT_GT(first, 0.0f);
    // A second press ends the first stroke as its own edit.
    tool.press(host, view, 150, 100, 1.0f, 0);
    tool.drag(host, view, 160, 100, 1.0f);
    EXPECT_TRUE(tool.release(host, view));
    ASSERT_EQ(host.edits().size(), 2u);
    EXPECT_EQ(host.edits()[0].textureMap, "dirt");
    EXPECT_FALSE(host.edits()[0].textureTiles.tiles.empty());
    // The second stroke must not have touched the first one's texels.
    EXPECT_EQ(paintedLeftOf(*paint, 32), first);
    ASSERT_TRUE(host.undo());
    // Undoing the second edit leaves the left half as painted; only the next undo clears it. The
    // check for exactly 0 demands that the old texels come back, not that paint is subtracted.
    EXPECT_EQ(paintedLeftOf(*paint, 32), first);
    ASSERT_TRUE(host.undo());
    EXPECT_EQ(paintedLeftOf(*paint, 32), 0.0f);
    ASSERT_TRUE(host.redo());
    EXPECT_EQ(paintedLeftOf(*paint, 32), first);
}

TEST(BrushTool, SculptStrokesRecordTheNodesEdits) {
    const GuideHierarchy stored = testing::primaries({0.0f, 3.0f});
    Fixture f(stored);
    f.host.sculptNode = "Sculpt1";
    // The node's guides come from the same hierarchy the session stores, so ids and positions
    // agree with what the brush sees.
    f.host.sculptGuides = std::make_shared<const GuideSet>(stored.flatten(-1));
    f.tool.settings.parseBrushKind("comb");
    f.tool.settings.screen_radius = 20.0f;
    ASSERT_TRUE(f.tool.stroke(f.host, f.view, dragFrom(100, 100, 10, 5), 1.0f, 0, nullptr));
    ASSERT_EQ(f.host.edits().size(), 1u) << (f.host.warnings().empty() ? "" : f.host.warnings()[0]);
    const StrokeEdit edit = f.host.edits()[0];
    // The stored guides are not part of the edit. The change is kept under the node's name
    // instead.
    EXPECT_FALSE(edit.texts[StrokeEdit::GuideData].hasAfter);
    const SculptEditsByNode edits = SculptEdits::fromJson(edit.texts[StrokeEdit::SculptData].after);
    ASSERT_EQ(edits.count("Sculpt1"), 1u);
    EXPECT_EQ(edits.at("Sculpt1").guides.count(f.host.sculptGuides->guides[0].id), 1u);
    // Only a guide the brush moved is recorded; the one at 3.0 was out of reach and gets no entry.
    EXPECT_EQ(edits.at("Sculpt1").guides.count(f.host.sculptGuides->guides[1].id), 0u);

    // Scripts let a weak node through to the recording, which refuses it.
    f.host.sculptStrength = 0.0005f;
    BrushToolSettings comb;
    comb.parseBrushKind("comb");
    comb.brush.radius = 0.5f;
    try {
        scriptedStroke(f.host, comb, {Vec3f(0, 0.5f, 0), Vec3f(0.3f, 0.5f, 0)});
        // Reached only when nothing was thrown. The try is written out because the message is to
        // be checked along with the type.
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "the Sculpt node's strength is 0: raise it to sculpt");
    }
    // Place makes new guides, and a sculpt node holds only changes to the ones it has, so the
    // script refuses it too.
    BrushToolSettings place;
    place.parseBrushKind("place");
    EXPECT_THROW(scriptedStroke(f.host, place, {Vec3f()}), std::invalid_argument);
}

// Making a map for a parameter changes the graph, so that the setting reads the map, and points
// the brush at it, ready to paint. The graph change is one edit that can be undone.
TEST(BrushTool, PaintParamMapMakesTheMapAsOneEdit) {
    GroomScene scene(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom");
    SessionStrokeHost host(*scene.session);
    const std::string graph = host.sessionData(StrokeEdit::Graph);
    BrushToolSettings settings;
    const NewParamMap made = paintParamMap(host, settings, "width", "width");
    // The name joins the two that were passed in, as the edit's label does with a dot.
    EXPECT_EQ(made.map, "width_width");
    ASSERT_EQ(host.edits().size(), 1u);
    EXPECT_EQ(host.edits()[0].label, "map width.width");
    EXPECT_EQ(settings.brush.mode, BrushMode::Attribute);
    EXPECT_EQ(settings.brush.attribute, "width_width");
    EXPECT_EQ(settings.paint_kind, made.kind);
    // The brush starts at the value 1 with the new map.
    EXPECT_EQ(settings.brush.value, 1.0f);
    EXPECT_NE(host.sessionData(StrokeEdit::Graph), graph);
    ASSERT_TRUE(host.undo());
    EXPECT_EQ(host.sessionData(StrokeEdit::Graph), graph);
    // A setting that already reads a map makes nothing new.
    ASSERT_TRUE(host.redo());
    // The redo has to come first: after the undo the setting reads no map, and this call would
    // make one again.
    paintParamMap(host, settings, "width", "width");
    EXPECT_EQ(host.edits().size(), 1u);
}

// A host that reports on every step drives the stroke through start,
// continue and finish; each brush family must come out as stroke() leaves it.
TEST(BrushTool, StepByStepStrokesLeaveWhatAWholeStrokeLeaves) {
    // A tool, whether Ctrl is held, and the stored text its stroke must change. The length case
    // has Ctrl on to cover the flipped strength in the step-by-step calls as well.
    struct Case {
        const char* kind;
        bool ctrl;
        StrokeEdit::Kind changes;
    };
    const Case cases[] = {
        {"comb", false, StrokeEdit::GuideData},  {"length", true, StrokeEdit::GuideData},
        {"place", false, StrokeEdit::GuideData}, {"part", false, StrokeEdit::PartData},
        {"flow", false, StrokeEdit::FlowData},
    };
    const auto points = dragFrom(90, 100, 30, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Fixture whole(testing::primaries({0.0f, 3.0f}));
        // A second, equal groom, so neither way of stroking can see what the other stored.
        Fixture steps(testing::primaries({0.0f, 3.0f}));
        for (BrushTool* tool : {&whole.tool, &steps.tool}) {
            tool->settings.parseBrushKind(c.kind);
            tool->settings.screen_radius = 20.0f;
        }
        const bool wholeChanged =
            whole.tool.stroke(whole.host, whole.view, points, 0.8f, c.ctrl ? BrushTool::kCtrl : 0, nullptr);
        // Every case below commits an edit, so each stroke answers that it changed something.
        EXPECT_TRUE(wholeChanged);
        // This way in takes Ctrl as a plain flag and has no Shift, so the stroke begins at once
        // with no waiting press.
        ASSERT_TRUE(steps.tool.startStroke(steps.host, steps.view, points[0].first, points[0].second, 0.8f, c.ctrl));
        for (size_t i = 1; i < points.size(); ++i)
            steps.tool.continueStroke(steps.host, steps.view, points[i].first, points[i].second, 0.8f);
        steps.tool.finishStroke(steps.host, steps.view);
        // The Part and Flow tools commit their line as the stroke ends.
        EXPECT_EQ(steps.tool.changed(), wholeChanged);
        EXPECT_FALSE(steps.tool.stroking());

        ASSERT_EQ(whole.host.edits().size(), 1u);
        ASSERT_EQ(steps.host.edits().size(), 1u);
        const StrokeEdit a = whole.host.edits()[0], b = steps.host.edits()[0];
        EXPECT_TRUE(a.texts[c.changes].hasAfter);
        EXPECT_EQ(a.label, b.label);
        // Goes through every kind of text and not just the expected one, so an extra change made
        // by only one of the two ways would show up.
        for (int kind = 0; kind < StrokeEdit::kKindCount; ++kind) {
            EXPECT_EQ(a.texts[kind].hasAfter, b.texts[kind].hasAfter) << kind;
            EXPECT_EQ(a.texts[kind].after, b.texts[kind].after) << kind;
        }
        for (StrokeEdit::Kind kind : {StrokeEdit::GuideData, StrokeEdit::PartData, StrokeEdit::FlowData})
            EXPECT_EQ(whole.host.sessionData(kind), steps.host.sessionData(kind)) << kind;
    }
}

// With no stroke open, finishing must be harmless, because a host may call it without keeping
// track. Starting while one is open must commit that one and not lose it.
TEST(BrushTool, StartingAStrokeFinishesTheOpenOneAndFinishingNoneDoesNothing) {
    Fixture f(testing::primaries({0.0f, 3.0f}));
    f.tool.settings.parseBrushKind("comb");
    f.tool.settings.screen_radius = 20.0f;
    f.tool.finishStroke(f.host, f.view);
    EXPECT_TRUE(f.host.edits().empty());
    ASSERT_TRUE(f.tool.startStroke(f.host, f.view, 100, 100, 1.0f, false));
    f.tool.continueStroke(f.host, f.view, 110, 100, 1.0f);
    ASSERT_TRUE(f.tool.startStroke(f.host, f.view, 130, 100, 1.0f, false));
    // The second start has committed the first stroke; its own edit comes only with the finish.
    EXPECT_EQ(f.host.edits().size(), 1u);
    f.tool.continueStroke(f.host, f.view, 140, 100, 1.0f);
    f.tool.finishStroke(f.host, f.view);
    // Finished twice on purpose: the count below stays at two.
    f.tool.finishStroke(f.host, f.view);
    EXPECT_EQ(f.host.edits().size(), 2u);
}

}  // namespace
}  // namespace quorvane
