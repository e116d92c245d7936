/*
 * Checks brush strokes and single stamps on small guide hierarchies built over a flat scalp. A
 * path is split into evenly spaced stamps, each stamp is applied to the guides it reaches, and the
 * tests compare counts, attribute values or the whole hierarchy as JSON. Most stroke and stamp
 * tests call evaluate on the hierarchy before brushing it. A stroke state may be passed from stamp
 * to stamp, and it decides whether additive paint builds up. One test runs in a child process
 * under a memory limit, and tests that change the thread count there or here do so before the work
 * they measure.
 */
#include <quorvane/tools/guide_brush.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/session/flow.h>
#include <quorvane/session/parts.h>
#include <quorvane/tools/brush_tool_settings.h>
#include <quorvane/tools/flow_brush.h>
#include <quorvane/tools/map_dab.h>
#include <quorvane/tools/part_brush.h>

#include "foundation/threads/address_space_room.h"
#include "foundation/threads/machine_memory.h"
#include "guides/hierarchy_test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

using testing::flatScalp;
using testing::primaries;
using testing::standingGuide;

TEST(BrushStroke, StampsAQuarterRadiusApart) {
    // Radius 1 gives a spacing of 0.25, so a path of one unit yields stamps at x = 0, 0.25, 0.5
    // and 0.75. The end point gets no stamp of its own.
    const std::vector<StrokeStamp> stamps = strokeStamps({Vec3f(0, 0, 0), Vec3f(1, 0, 0)}, 1.0f);
    ASSERT_EQ(stamps.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(stamps[k].centre.x, 0.25f * static_cast<float>(k), 1e-6f);
        EXPECT_NEAR(stamps[k].drag.x, 0.25f, 1e-6f);
    }
    EXPECT_TRUE(strokeStamps({}, 1.0f).empty());
    // A click without movement still makes one stamp, but with a zero drag, so modes that follow
    // the drag have nothing to do.
    ASSERT_EQ(strokeStamps({Vec3f(1, 2, 3)}, 1.0f).size(), 1u);
    EXPECT_EQ(strokeStamps({Vec3f(1, 2, 3)}, 1.0f)[0].drag, Vec3f());
}

TEST(BrushStroke, DegenerateRadiiAndPointsEndAtOnce) {
    GuideHierarchy h = primaries({0.0f});
    const ScalpMesh scalp = flatScalp();
    h.evaluate(&scalp);
    BrushSettings s;
    s.radius = 0.0f;
    // The clock covers every degenerate call below, so a loop that steps by zero or towards
    // infinity shows up as a failed time limit.
    const auto start = std::chrono::steady_clock::now();
    // With radius zero the spacing cannot be a quarter of it. It bottoms out at 0.0001, which
    // gives 1 / 0.0001 = 10000 stamps, and the tolerance of one allows for float rounding.
    EXPECT_NEAR(static_cast<double>(strokeStamps({Vec3f(0, 0, 0), Vec3f(1, 0, 0)}, 0.0f).size()), 10000.0, 1.0);
    EXPECT_EQ(applyBrushStroke(h, &scalp, s, {Vec3f(0, 0, 0), Vec3f(1, 0, 0)}), 0u);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    s.radius = nan;
    EXPECT_NEAR(static_cast<double>(strokeStamps({Vec3f(0, 0, 0), Vec3f(1, 0, 0)}, nan).size()), 10000.0, 1.0);
    // A segment with an end that is not finite gives no stamps at all, not even one at its finite
    // end.
    EXPECT_TRUE(strokeStamps({Vec3f(0, 0, 0), Vec3f(nan, 0, 0)}, 1.0f).empty());
    EXPECT_TRUE(strokeStamps({Vec3f(inf, 0, 0), Vec3f(0, 0, 0)}, 1.0f).empty());
    EXPECT_EQ(strokeStamps({Vec3f(0, 0, 0), Vec3f(inf, 0, 0), Vec3f(inf, 1, 0)}, 1.0f).size(), 0u);
    // A finite segment needing more stamps than can be made is skipped like an infinite one.
    EXPECT_TRUE(strokeStamps({Vec3f(-1e30f, 0, 0), Vec3f(1e30f, 0, 0)}, 0.0f).empty());
    s.radius = 1.0f;
    // The finite first point does not count as a click here: both segments touch a point that is
    // not finite, so no guide changes.
    EXPECT_EQ(applyBrushStroke(h, &scalp, s, {Vec3f(0, 0.5f, 0), Vec3f(nan, 0, 0), Vec3f(inf, 0, 0)}), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// A radius of 0.0004 spaces a stroke 0.0001 apart: 200 units are 2,000,000
// stamps (48 MB as a list, 24 MB of dab points), which a stroke makes one at
// a time within 16 MB more than the process holds.
[[noreturn]] void strokeUnderAnAddressSpaceLimit() {
    // Workers started under the limit could not take their stacks.
    setThreadCount(1);
    // The scalp, guides, values and dab are all built before the limit is set, so the allowance is
    // left to the strokes themselves.
    const ScalpMesh scalp = testing::flatScalp();
    GuideHierarchy h = testing::primaries({0.0f});
    h.evaluate(&scalp);
    FlowSet flow;
    PartSet parts;
    std::vector<float> values(scalp.points.size(), 0.0f);
    BrushSettings s;
    s.radius = 0.0004f;
    s.mode = BrushMode::Attribute;
    s.attribute = "clump";
    s.value = 1.0f;
    const MapDab dab = makeMapDab(BrushToolSettings(), s, 1, false, 1.0f);
    const std::vector<Vec3f> path = {Vec3f(10, 0, 0), Vec3f(210, 0, 0)};
    // Each stroke has a name so that a failure in the child process can say on stderr which of the
    // four ran out of memory.
    const struct {
        const char* name;
        std::function<void()> stroke;
    } strokes[] = {
        {"guides", [&] { applyBrushStroke(h, &scalp, s, path); }},
        {"flow", [&] { applyBrushStrokeToFlow(flow, scalp, s, path); }},
        {"parts", [&] { applyBrushStrokeToParts(parts, scalp, s, path); }},
        {"map",
         [&] {
             MapCanvas canvas;
             canvas.values = &values;
             canvas.channels = 1;
             paintMapStroke(canvas, scalp, dab, path, s.radius);
         }},
    };
    // Exit code 10 means the limit could not be set and 12 that a stroke threw. Neither matches
    // the code 0 the parent test expects. _Exit ends the child without running destructors or exit
    // handlers.
    if (!testing::holdAddressSpaceTo(uint64_t(16) << 20)) std::_Exit(10);
    for (const auto& c : strokes) {
        try {
            c.stroke();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", c.name, e.what());
            std::_Exit(12);
        }
    }
    std::fprintf(stderr, "every stroke ended\n");
    std::_Exit(0);
}

TEST(BrushStroke, StampsAreMadeOneAtATime) {
    // The threadsafe style starts the test program again for the child instead of only forking, so
    // the child does not inherit a process whose other threads may hold locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(strokeUnderAnAddressSpaceLimit(), ::testing::ExitedWithCode(0), "every stroke ended");
    // A caller asking for the stamps as a list is refused before the first,
    // by the count, when the process cannot hold them.
    const detail::MachineMemoryForTesting tiny(1u << 20);
    std::string message;
    try {
        // Radius 4 gives a spacing of 1, so 1.0e7 units need 10,000,000 stamps. At 24 bytes each
        // that is 240 MB, which the message rounds to 0.2 GB.
        strokeStamps({Vec3f(0, 0, 0), Vec3f(1.0e7f, 0, 0)}, 4.0f);
    } catch (const std::invalid_argument& e) {
        message = e.what();
    }
    // rfind with position 0 tests for a prefix. The end of the message, which goes on to name the
    // available memory, is left unchecked.
    EXPECT_EQ(message.rfind("a stroke of 10000000 stamps needs 0.2 GB of memory, more than the", 0), 0u) << message;
    // A short list still works under the same small memory figure, so the refusal depends on the
    // count and not on the setting alone.
    EXPECT_EQ(strokeStamps({Vec3f(0, 0, 0), Vec3f(1, 0, 0)}, 1.0f).size(), 4u);
}

TEST(BrushStamp, PlaneSymmetryMirrorsAndChangesAGuideOnce) {
    const ScalpMesh scalp = flatScalp();
    BrushSettings s;
    s.mirror_axis = 0;
    s.radius = 0.5f;
    const MirrorStamp m = mirrorStampOf(s, &scalp, Vec3f(0.1f, 0.5f, 0), Vec3f(0.2f, 0, 0.1f), {}, {});
    ASSERT_TRUE(m.active);
    // Mirroring over the plane x = 0 negates the x of both centre and drag and leaves the other
    // components alone.
    EXPECT_NEAR(m.centre.x, -0.1f, 1e-7f);
    EXPECT_EQ(m.drag.x, -0.2f);
    EXPECT_EQ(m.drag.z, 0.1f);

    GuideHierarchy mirrored = primaries({0.0f});
    GuideHierarchy plain = primaries({0.0f});
    mirrored.evaluate(&scalp);
    plain.evaluate(&scalp);
    // The drag has no x part and both centres lie 0.1 from the guide's plane, so the stamp and its
    // mirror would move this guide alike. The count of one and the points equal to the unmirrored
    // run show that the guide moved once, not twice.
    EXPECT_EQ(
        applyBrushStamp(mirrored, &scalp, s, Vec3f(0.1f, 0.5f, 0), Vec3f(0, 0, 0.1f), {}, {}, nullptr, false, nullptr),
        1u);
    s.mirror_axis = -1;
    applyBrushStamp(plain, &scalp, s, Vec3f(0.1f, 0.5f, 0), Vec3f(0, 0, 0.1f), {}, {}, nullptr, false, nullptr);
    EXPECT_EQ(mirrored.guides[0].points, plain.guides[0].points);

    BrushSettings twist;
    twist.mode = BrushMode::Twist;
    twist.strength = 0.8f;
    // A turn seen in a mirror runs the other way, so twist changes sign. Curl keeps its sign, and
    // tube shaping changes sign only on the twist channel.
    EXPECT_EQ(mirroredBrushSettings(twist).strength, -0.8f);
    twist.mode = BrushMode::Curl;
    EXPECT_EQ(mirroredBrushSettings(twist).strength, 0.8f);
    twist.mode = BrushMode::ShapeTube;
    EXPECT_EQ(mirroredBrushSettings(twist).strength, 0.8f);
    twist.tube_channel = TubePaintChannel::Twist;
    EXPECT_EQ(mirroredBrushSettings(twist).strength, -0.8f);

    const SymmetryMap map = [] {
        BrushSettings p;
        p.mirror_axis = 0;
        p.mirror_center = 1.0f;
        return symmetryMapOf(p, nullptr);
    }();
    // With the plane at x = 1 a point at 3 goes to 2 * 1 - 3 = -1. A direction ignores where the
    // plane lies and only has its x negated.
    EXPECT_EQ(map.mirrorPoint(Vec3f(3, 2, 5)), Vec3f(-1, 2, 5));
    EXPECT_EQ(map.mirrorDirection(Vec3f(), Vec3f(1, 1, 0)), Vec3f(-1, 1, 0));
    BrushSettings off;
    // Axis 3 names none of x, y and z, so symmetry stays off. Asking for topology symmetry without
    // a scalp does not turn it on either.
    off.mirror_axis = 3;
    EXPECT_FALSE(symmetryMapOf(off, nullptr).active());
    off.topology_symmetry = true;
    EXPECT_FALSE(symmetryMapOf(off, nullptr).active());
}

TEST(BrushStamp, StrokePaintAddsFromTheStrokeStartOnly) {
    const ScalpMesh scalp = flatScalp();
    GuideHierarchy h = primaries({0.0f});
    h.evaluate(&scalp);
    const uint64_t id = h.guides[0].id;
    h.setAttribute(id, "clump", 0.5f);
    // The attribute name is left at its default, which the checks on clump below depend on.
    BrushSettings s;
    s.mode = BrushMode::Attribute;
    s.paint_mode = kPaintAdd;
    s.value = 0.2f;
    s.radius = 2.0f;
    s.hardness = 1.0f;
    std::vector<Vec3f> path;
    // The path swings between x = 0 and 0.1, so the brush keeps passing over the same guide within
    // one stroke.
    for (int i = 0; i < 6; ++i) path.emplace_back(0.1f * static_cast<float>(i % 2), 0.5f, 0.0f);
    EXPECT_EQ(applyBrushStroke(h, &scalp, s, path), 1u);
    // The stroke adds to the value held at its start: 0.5 + 0.2 = 0.7, however often the guide is
    // covered.
    EXPECT_NEAR(h.findGuide(id)->attributes.at("clump"), 0.7f, 1e-6f);
    // Replace accumulates stamp by stamp: weight 0.5 halves the distance to 1.
    BrushSettings replace = s;
    replace.paint_mode = kPaintReplace;
    replace.value = 1.0f;
    replace.hardness = 0.0f;
    h.setAttribute(id, "clump", 0.0f);
    HierarchyStrokeState state;
    const BrushWeightFunction half = [](const Vec3f&) { return 0.5f; };
    // Both stamps share one state, yet the second starts from the result of the first: 0 goes to
    // 0.5, then 0.5 + 0.5 * (1 - 0.5) = 0.75.
    applyBrushStamp(h, &scalp, replace, Vec3f(), Vec3f(), half, {}, &state, false, nullptr);
    EXPECT_NEAR(h.findGuide(id)->attributes.at("clump"), 0.5f, 1e-6f);
    applyBrushStamp(h, &scalp, replace, Vec3f(), Vec3f(), half, {}, &state, false, nullptr);
    EXPECT_NEAR(h.findGuide(id)->attributes.at("clump"), 0.75f, 1e-6f);
    h.setAttribute(id, "clump", 0.7f);
    // Without a stroke state each stamp adds again.
    applyBrushStamp(h, &scalp, s, Vec3f(0, 0.5f, 0), Vec3f(), {}, {}, nullptr, false, nullptr);
    applyBrushStamp(h, &scalp, s, Vec3f(0, 0.5f, 0), Vec3f(), {}, {}, nullptr, false, nullptr);
    // Two additions of 0.2 to 0.7 would give 1.1, so this also checks that the painted value stops
    // at 1.
    EXPECT_NEAR(h.findGuide(id)->attributes.at("clump"), 1.0f, 1e-6f);
}

TEST(BrushTargets, MasksFreezingAndPropagation) {
    GuideHierarchy h = primaries({0.0f, 1.0f, 2.0f});
    const uint64_t second = h.guides[1].id;
    GuideWeights mask{{second, 1.0f}, {h.guides[2].id, 0.0f}};
    BrushSettings s;
    s.mask = &mask;
    std::vector<BrushTarget> t = brushTargets(h, s);
    // A guide missing from the mask is dropped just like one listed with weight zero, so one of
    // the three remains.
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].id, second);
    EXPECT_EQ(t[0].weight, 1.0f);

    // Half frozen guides weigh half; painting the freeze attribute ignores it.
    h.setAttribute(second, "freeze", 0.5f);
    EXPECT_FLOAT_EQ(brushTargets(h, s)[0].weight, 0.5f);
    s.mode = BrushMode::Attribute;
    s.attribute = "freeze";
    EXPECT_FLOAT_EQ(brushTargets(h, s)[0].weight, 1.0f);

    // A locked child is edited at its parent's mask weight, an unlocked one not,
    // though its own locked children are.
    GuideHierarchy tree = primaries({0.0f});
    const uint64_t parent = tree.guides[0].id;
    const int32_t kids = tree.addGroup("kids", tree.findGroup("primary"));
    const int32_t grandkids = tree.addGroup("grandkids", kids);
    const uint64_t locked = tree.addChildGuide(kids, parent, standingGuide(0.1f, 0.0f));
    const uint64_t loose = tree.addChildGuide(kids, parent, standingGuide(-0.1f, 0.0f));
    const uint64_t deep = tree.addChildGuide(grandkids, loose, standingGuide(-0.2f, 0.0f));
    tree.lock(locked);
    tree.lock(deep);
    GuideWeights parentMask{{parent, 0.6f}};
    BrushSettings p;
    p.mask = &parentMask;
    p.propagate = true;
    const std::vector<BrushTarget> reached = brushTargets(tree, p);
    // The walk goes through the unlocked child without returning it, which is how its locked child
    // is still found. The weight of 0.6 is handed down unchanged, and parents come before their
    // children.
    ASSERT_EQ(reached.size(), 3u);
    EXPECT_EQ(reached[0].id, parent);
    EXPECT_EQ(reached[1].id, locked);
    EXPECT_EQ(reached[2].id, deep);
    for (const BrushTarget& r : reached) EXPECT_FLOAT_EQ(r.weight, 0.6f);
}

TEST(BrushStamp, ErasingRemovesChildrenAndResetsTheState) {
    const ScalpMesh scalp = flatScalp();
    GuideHierarchy h = primaries({0.0f, 2.0f});
    const int32_t kids = h.addGroup("kids", h.findGroup("primary"));
    h.addChildGuide(kids, h.guides[0].id, standingGuide(0.1f, 0.0f));
    h.evaluate(&scalp);
    BrushSettings s;
    s.mode = BrushMode::Erase;
    s.radius = 0.5f;
    HierarchyStrokeState state;
    // The child goes with its parent, so two of the three guides disappear while the count is 1.
    EXPECT_EQ(applyBrushStamp(h, &scalp, s, Vec3f(0, 0.5f, 0), Vec3f(), {}, {}, &state, true, nullptr), 1u);
    EXPECT_EQ(h.guides.size(), 1u);
    // Removing guides makes the cached state stale, so the stamp marks it invalid. The next stamp
    // fills it again, even one that reaches no guide.
    EXPECT_FALSE(state.valid);
    EXPECT_EQ(applyBrushStamp(h, &scalp, s, Vec3f(5, 5, 5), Vec3f(), {}, {}, &state, true, nullptr), 0u);
    EXPECT_TRUE(state.valid);
}

TEST(BrushStamp, ParallelDabsMatchOneThread) {
    const ScalpMesh scalp = flatScalp();
    std::vector<float> xs;
    for (int i = 0; i < 64; ++i) xs.push_back(-1.6f + 0.05f * static_cast<float>(i));
    BrushSettings s;
    s.radius = 1.0f;
    const std::vector<Vec3f> path = {Vec3f(-1, 0.6f, 0), Vec3f(1, 0.7f, 0.3f)};
    auto run = [&](std::size_t threads) {
        setThreadCount(threads);
        GuideHierarchy h = primaries(xs, 8);
        h.evaluate(&scalp);
        const uint64_t changed = applyBrushStroke(h, &scalp, s, path);
        // The thread count is put back here so the single-thread setting does not leak into later
        // tests.
        setThreadCount(0);
        // A run that changed hardly any guides would match trivially, so at least half of the 64
        // must have moved.
        EXPECT_GE(changed, 32u);
        return h.toJson();
    };
    EXPECT_EQ(run(1), run(0));
}

TEST(BrushStamp, FarStampsChangeNothing) {
    const ScalpMesh scalp = flatScalp();
    GuideHierarchy h = primaries({0.0f});
    h.evaluate(&scalp);
    const std::string before = h.toJson();
    HierarchyStrokeState state;
    BrushSettings s;
    EXPECT_EQ(applyBrushStamp(h, &scalp, s, Vec3f(3, 3, 3), Vec3f(1, 0, 0), {}, {}, &state, true, nullptr), 0u);
    EXPECT_EQ(h.toJson(), before);
    // A one-point guide is never culled with a weight function alone, and never counted.
    GuideHierarchy single;
    // One point makes no segment, and dabGuide returns an empty dab for fewer than two points, so
    // even a full weight changes nothing.
    single.addGuide(single.addGroup("primary", 0), {Vec3f()}, TubeProfile());
    EXPECT_EQ(applyBrushStamp(
                  single, nullptr, s, Vec3f(), Vec3f(1, 0, 0), [](const Vec3f&) { return 1.0f; }, {}, nullptr, false,
                  nullptr),
              0u);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// The stroke state only caches: a stroke through it matches the same stamps
// made one by one without it, children and all.
TEST(BrushStroke, StrokeStateChangesNoResult) {
    const ScalpMesh scalp = testing::flatScalp();
    std::vector<float> xs;
    for (int i = 0; i < 40; ++i) xs.push_back(-2.0f + 0.1f * static_cast<float>(i));
    auto build = [&] {
        GuideHierarchy h = testing::primaries(xs, 6);
        const int32_t kids = h.addGroup("kids", h.findGroup("primary"));
        // Every third primary gets a child, 14 in all, so the cached and uncached paths both have
        // to carry children along.
        for (int i = 0; i < 40; i += 3)
            h.addChildGuide(kids, h.guides[i].id, testing::standingGuide(xs[i] + 0.03f, 0.05f));
        h.evaluate(&scalp);
        return h;
    };
    BrushSettings s;
    s.radius = 0.4f;
    s.mirror_axis = 2;
    s.mirror_center = 0.02f;
    for (BrushMode mode : {BrushMode::Comb, BrushMode::Smooth, BrushMode::Twist, BrushMode::Length}) {
        s.mode = mode;
        s.level = -1;
        const std::vector<Vec3f> path = {Vec3f(-2.2f, 0.4f, 0.0f), Vec3f(0.3f, 0.6f, 0.1f), Vec3f(2.0f, 0.5f, -0.1f)};
        // Both hierarchies are built anew for each mode, so no mode starts from the result of
        // another.
        GuideHierarchy stroked = build();
        applyBrushStroke(stroked, &scalp, s, path);
        GuideHierarchy stamped = build();
        for (const StrokeStamp& st : strokeStamps(path, s.radius))
            applyBrushStamp(stamped, &scalp, s, st.centre, st.drag, {}, {}, nullptr, false, nullptr);
        // The JSON texts must be equal, with no tolerance, so the cached path has to do the same
        // arithmetic as the plain one.
        EXPECT_EQ(stroked.toJson(), stamped.toJson()) << brushModeText(mode);
    }
}

}  // namespace
}  // namespace quorvane
