/*
 * Checks the math and the text format of Sculpt edits without a session. Keys are derived from an
 * input guide and its sculpted shape, then applied again, and the two steps must cancel out at the
 * same strength and scalp. Recording does this for a whole set of guides, keeping entries only for
 * those that differ from the input. The JSON tests pin which odd inputs are read, dropped or
 * refused, and the last test covers renaming, copying and clearing nodes directly in the text.
 */
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/session/sculpt.h>

#include <gtest/gtest.h>

#include "session_test_meshes.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

// Returns the message of a std::invalid_argument, or "no error" if nothing was thrown. Any other
// exception type passes through and fails the test.
template <class Fn>
std::string invalidArgument(Fn&& fn) {
    try {
        fn();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no error";
}

void expectNear(const std::vector<Vec3f>& a, const std::vector<Vec3f>& b, float tolerance) {
    // A failed ASSERT leaves only this helper, not the test that called it; here it keeps the loop
    // from reading past the shorter list.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR((a[i] - b[i]).length(), 0.0f, tolerance) << "point " << i;
    }
}

// Runs along +y with points one unit apart, so three points make a guide of length 2.
Guide straightGuide(uint64_t id = 1, int points = 3) {
    Guide g;
    g.id = id;
    for (int i = 0; i < points; ++i) g.points.push_back({0.0f, static_cast<float>(i), 0.0f});
    return g;
}

// A guide rooted on the flat grid, leaning and curling away from it.
Guide curlyGuide(const ScalpMesh& scalp) {
    Guide g;
    g.id = 5;
    g.root = scalp.closestPoint({0.1f, 0.2f, 0.0f}).root;
    const Vec3f root = scalp.positionAt(g.root);
    for (int i = 0; i < 8; ++i) {
        const float t = static_cast<float>(i) * 0.1f;
        // At i = 0 the offset is zero, so the first point lies exactly on the root's position.
        g.points.push_back(root + Vec3f(0.3f * std::sin(3.0f * t), 0.2f * t * t, t));
    }
    return g;
}

// Builds each point from the one before it, so changes add up toward the tip while the root stays.
// Segment 2, for example, is scaled by 1.10 and then shifted by (0.04, -0.02, 0).
std::vector<Vec3f> sculpted(const Guide& g) {
    std::vector<Vec3f> out = g.points;
    for (std::size_t i = 1; i < out.size(); ++i) {
        const float k = static_cast<float>(i);
        out[i] = out[i - 1] + (g.points[i] - g.points[i - 1]) * (1.0f + 0.05f * k) + Vec3f(0.02f * k, -0.01f * k, 0.0f);
    }
    return out;
}

TEST(SculptKeys, DeriveThenApplyReproducesTheSculpt) {
    const ScalpMesh grid = session_testing::flatGrid(4);
    const Guide g = curlyGuide(grid);
    const std::vector<Vec3f> target = sculpted(g);
    // Keys are stored so that the strength they are applied with cancels out. A strength of 0.5
    // therefore needs stronger keys, and a negative one needs them reversed, for the same target
    // shape.
    for (const float strength : {1.0f, 0.5f, -2.0f}) {
        for (const ScalpMesh* scalp : {&grid, static_cast<const ScalpMesh*>(nullptr)}) {
            const std::vector<SculptKey> keys = deriveSculptKeys(g, target, strength, scalp);
            // There is one key per segment: 8 points give 7 keys.
            ASSERT_EQ(keys.size(), g.points.size() - 1);
            EXPECT_FALSE(isIdentitySculpt(keys));
            expectNear(applySculptKeys(g, keys, strength, scalp), target, 1e-5f);
        }
    }
    const std::vector<SculptKey> keys = deriveSculptKeys(g, g.points, 1.0f, &grid);
    EXPECT_TRUE(isIdentitySculpt(keys));
    expectNear(applySculptKeys(g, keys, 1.0f, &grid), g.points, 1e-6f);
    // Compared exactly, not within a tolerance: at strength 0 the input points come back
    // untouched.
    EXPECT_EQ(applySculptKeys(g, keys, 0.0f, &grid), g.points);
}

TEST(SculptKeys, StrengthScalesBendAndLength) {
    const Guide g = straightGuide();
    const float angle = 0.8f;
    const std::vector<SculptKey> bend{{0.5f, 0.0f, angle, 1.5f}};
    const std::vector<Vec3f> half = applySculptKeys(g, bend, 0.5f, nullptr);
    const Vec3f seg = half[2] - half[1];
    // Strength blends the scale from 1: a unit segment with scale 1.5 at strength 0.5 gets 1 + 0.5
    // * 0.5 = 1.25.
    EXPECT_NEAR(seg.length(), 1.25f, 1e-6f);
    // The guide runs along +y, so this measures the turn from +y toward +x: 0.8 at half strength
    // gives 0.4 radians.
    EXPECT_NEAR(std::atan2(seg.x, seg.y), angle * 0.5f, 1e-6f);
    EXPECT_EQ(half[0], g.points[0]);

    // A negative scale stops at zero length instead of turning the segment round, so the points
    // all fall on the root.
    const std::vector<Vec3f> collapsed = applySculptKeys(g, {{0.5f, 0.3f, 0.0f, -1.0f}}, 1.0f, nullptr);
    EXPECT_EQ(collapsed[1], collapsed[0]);
    EXPECT_EQ(collapsed[2], collapsed[0]);

    Guide twin = straightGuide(2, 2);
    // A guide without length has no segments to place keys on and comes back unchanged, even with
    // a bend given.
    twin.points[1] = twin.points[0];
    EXPECT_EQ(applySculptKeys(twin, bend, 1.0f, nullptr), twin.points);
}

TEST(SculptKeys, SamplingBetweenAndPastKeys) {
    const std::vector<SculptKey> keys{{0.2f, 1.0f, 0.0f, 1.0f}, {0.6f, 3.0f, -1.0f, 2.0f}};
    // Outside the range of the keys the nearest one holds: t = 0.0 takes the first key and t = 0.9
    // the last, with no extrapolation.
    EXPECT_EQ(sampleSculptKeys(keys, 0.0f).ax, 1.0f);
    EXPECT_EQ(sampleSculptKeys(keys, 0.9f).scale, 2.0f);
    // 0.4 lies halfway between 0.2 and 0.6, so each value is the mean of its pair: ax (1 + 3) / 2
    // = 2, ay -0.5, scale 1.5.
    const SculptKey mid = sampleSculptKeys(keys, 0.4f);
    EXPECT_NEAR(mid.ax, 2.0f, 1e-6f);
    EXPECT_NEAR(mid.ay, -0.5f, 1e-6f);
    EXPECT_NEAR(mid.scale, 1.5f, 1e-6f);
    // Without keys the sample is the identity: no bend and a scale of 1, not 0.
    const SculptKey none = sampleSculptKeys({}, 0.3f);
    EXPECT_EQ(none.ax, 0.0f);
    EXPECT_EQ(none.scale, 1.0f);
    // Directions are local to the segment's frame, where +z runs along the segment; ay turns it
    // toward +x.
    EXPECT_EQ(sculptDirection(0.0f, 0.0f), Vec3f(0.0f, 0.0f, 1.0f));
    const Vec3f d = sculptDirection(0.0f, 0.5f);
    EXPECT_NEAR(d.x, std::sin(0.5f), 1e-6f);
    EXPECT_NEAR(d.z, std::cos(0.5f), 1e-6f);
    EXPECT_EQ(sculptInputKey("Sculpt1"), "sculpt:Sculpt1");
}

TEST(SculptKeys, FramesStartFromTheScalpNormal) {
    const ScalpMesh grid = session_testing::flatGrid(4);
    const Guide g = curlyGuide(grid);
    const std::vector<Frame> frames = sculptFrames({g.points[0], g.points[0] + Vec3f(0, 0, 1)}, g.root, &grid);
    // Frames belong to segments, so two points give one frame, with its tangent along the segment
    // and its normal at right angles to that.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].tangent, Vec3f(0.0f, 0.0f, 1.0f));
    EXPECT_NEAR(frames[0].normal.z, 0.0f, 1e-6f);
    SculptSegmentParams params;
    // Two equal points have no length to divide by, which is reported as false.
    EXPECT_FALSE(sculptSegmentParams({g.points[0], g.points[0]}, params));
    EXPECT_TRUE(sculptSegmentParams({{0, 0, 0}, {0, 1, 0}, {0, 4, 0}}, params));
    // Each t is the middle of its segment as a share of the total length, 4: 0.5 / 4 = 0.125 and
    // (1 + 1.5) / 4 = 0.625.
    EXPECT_EQ(params.t, (std::vector<float>{0.125f, 0.625f}));
    EXPECT_EQ(params.lengths, (std::vector<float>{1.0f, 3.0f}));
}

TEST(SculptEdits, ApplyCopiesOnlyWhenAGuideHasEdits) {
    auto set = std::make_shared<GuideSet>();
    set->guides.push_back(straightGuide(1));
    set->guides.push_back(straightGuide(2));
    const std::shared_ptr<const GuideSet> guides = set;
    SculptEdits edits;
    edits.guides[99] = {{0.5f, 0.2f, 0.0f, 1.0f}};
    // Guide 99 is not in the set, so no guide changes and the same object is returned, which
    // spares the nodes downstream a re-run.
    EXPECT_EQ(applySculptEdits(guides, edits, 1.0f, nullptr), guides);
    edits.guides[2] = {{0.5f, 0.2f, 0.0f, 1.0f}};
    EXPECT_EQ(applySculptEdits(guides, edits, 0.0f, nullptr), guides);
    EXPECT_EQ(applySculptEdits(nullptr, edits, 1.0f, nullptr), nullptr);
    const auto applied = applySculptEdits(guides, edits, 1.0f, nullptr);
    ASSERT_NE(applied, guides);
    EXPECT_EQ(applied->guides[0].points, guides->guides[0].points);
    EXPECT_NE(applied->guides[1].points, guides->guides[1].points);
    // The copy is what gets edited; the input set is shared and must stay as it was.
    EXPECT_EQ(guides->guides[1].points, straightGuide(2).points);
}

TEST(SculptEdits, RecordingDerivesChangedGuidesOnly) {
    const ScalpMesh grid = session_testing::flatGrid(4);
    GuideSet input;
    input.guides.push_back(curlyGuide(grid));
    Guide other = curlyGuide(grid);
    other.id = 6;
    input.guides.push_back(other);
    Guide lonely = straightGuide(7);
    input.guides.push_back(lonely);
    const auto hierarchy = sculptHierarchy(input, "", nullptr);
    ASSERT_EQ(hierarchy->groups.size(), 1u);
    EXPECT_EQ(hierarchy->groups[0].name, "sculpt");

    GuideHierarchy working = *hierarchy;
    const uint64_t brushed = working.guides[0].id;
    ASSERT_EQ(brushed, 5u);
    working.mutableGuide(brushed)->points = sculpted(input.guides[0]);
    working.mutableGuide(7)->points.pop_back();  // another point count: skipped

    SculptEdits edits;
    // A strength this close to 0 is refused like 0 itself, since deriving keys would divide by it.
    EXPECT_EQ(invalidArgument([&] { recordSculptEdits(edits, input, working, 0.0005f, &grid); }),
              "the Sculpt node's strength is 0: raise it to sculpt");
    // Guide 6 still matches its input and guide 7 has lost a point, so only 5 is recorded.
    EXPECT_EQ(recordSculptEdits(edits, input, working, 0.5f, &grid), std::vector<uint64_t>{5});
    ASSERT_EQ(edits.guides.size(), 1u);
    const auto shown = applySculptEdits(std::make_shared<const GuideSet>(input), edits, 0.5f, &grid);
    expectNear(shown->guides[0].points, working.findGuide(5)->points, 1e-5f);
    // Unchanged since then: nothing recorded again.
    EXPECT_TRUE(recordSculptEdits(edits, input, working, 0.5f, &grid).empty());
    // Brushed back to the input: the entry goes.
    working.mutableGuide(5)->points = input.guides[0].points;
    // The returned ids are those whose entry changed, and that includes an entry that was removed.
    EXPECT_EQ(recordSculptEdits(edits, input, working, 0.5f, &grid), std::vector<uint64_t>{5});
    EXPECT_TRUE(edits.guides.empty());

    // Called directly, the derivation throws on a different point count, where recording a whole
    // set just skips that guide.
    EXPECT_EQ(invalidArgument([&] {
                  deriveSculptKeys(input.guides[0], {{0, 0, 0}}, 1.0f, nullptr);
              }),
              "a sculpted guide has another point count than its input");
    EXPECT_EQ(invalidArgument([&] { deriveSculptKeys(input.guides[0], input.guides[0].points, 0.0f, nullptr); }),
              "the Sculpt node's strength is 0: raise it to sculpt");
}

std::string sculptError(const std::string& text) {
    return invalidArgument([&] { SculptEdits::fromJson(text); });
}

TEST(SculptJson, ReadsKeysIdsAndErrors) {
    // Blank text means no edits and is not an error, though it is not valid JSON.
    EXPECT_TRUE(SculptEdits::fromJson(" \n").empty());
    EXPECT_EQ(sculptError("[]"), "sculptData: not an object");
    EXPECT_EQ(sculptError("{\"S\": {\"guides\": {\"x7\": [0, 0, 0, 1]}}}"), "sculptData: invalid stoull argument");
    EXPECT_EQ(sculptError("{\"S\": {\"guides\": {\"99999999999999999999\": [0, 0, 0, 1]}}}"),
              "sculptData: stoull argument out of range");
    // Ids go through stoull, so "007" is 7, " 8" is 8 and "-1" wraps to the largest 64-bit value.
    // Numbers are taken in fours: the trailing 9 is dropped, and "4" has too few for a key. Guide
    // 8 holds two keys, given out of order, with true read as 1 and false as 0. A string in place
    // of an array is skipped, and nodes left without guides are not kept.
    const auto read = SculptEdits::fromJson(
        "{\"S\": {\"guides\": {\"007\": [0.5, 1, 2, 3, 9], \" 8\": [0.9, 0, 0, 1, 0.1, true, false, 2],"
        " \"-1\": [0, 0, 0, 1], \"4\": [1, 2, 3], \"5\": \"x\"}}, \"Empty\": {}, \"T\": {\"guides\": {}}}");
    ASSERT_EQ(read.size(), 1u);
    const SculptEdits& s = read.at("S");
    ASSERT_EQ(s.guides.size(), 3u);
    EXPECT_EQ(s.guides.at(7).size(), 1u);
    EXPECT_EQ(s.guides.at(7)[0].scale, 3.0f);
    const auto& sorted = s.guides.at(8);
    ASSERT_EQ(sorted.size(), 2u);
    // Keys are sorted by t on reading, so the one written second comes first.
    EXPECT_EQ(sorted[0].t, 0.1f);
    EXPECT_EQ(sorted[0].ax, 1.0f);
    EXPECT_EQ(sorted[1].t, 0.9f);
    EXPECT_TRUE(s.guides.count(~uint64_t(0)));

    const char* broken[] = {
        "{",
        "{\"S\": 3}",
        "{\"S\": {\"guides\": [[0, 0, 0, 1]]}}",
        "{\"S\": {\"guides\": {\"1\": [0, \"a\", 0, 1]}}}",
        "{\"S\": {\"guides\": {\"1\": {\"a\": 0, \"b\": 0, \"c\": 0, \"d\": 1}}}}",
        "{\"S\": {\"guides\": {\"1\": [0, 0, 0, 1]}}, \"T\": {\"guides\": {\"y\": [0, 0, 0, 1]}}}",
        "{} x",
    };
    for (const char* text : broken) {
        // Only the prefix is checked, since the rest of the message differs from case to case. The
        // sixth text shows that one bad node fails the whole text, although the node before it is
        // good.
        EXPECT_EQ(sculptError(text).rfind("sculptData: ", 0), 0u) << text << ": " << sculptError(text);
    }
    EXPECT_NE(sculptError("{\"S\": {\"guides\": [[0, 0, 0, 1]]}}").find("cannot use key() for non-object iterators"),
              std::string::npos);
}

TEST(SculptJson, WritesSortedCompactTextAndHashes) {
    SculptEditsByNode edits;
    edits["S"].guides[9] = {{0.5f, 0.25f, 0.0f, 1.0f}};
    edits["S"].guides[10] = {{0.1f, 0.0f, -0.5f, 2.0f}, {0.3f, 0.0f, 0.0f, 1.0f}};
    edits["Empty"];
    const std::string text = SculptEdits::toJson(edits);
    // Ids are written as strings and sorted as such, so "10" comes before "9". Floats are widened
    // to double, which is why 0.1f shows its long form, and a node without guides is left out.
    EXPECT_EQ(text,
              "{\"S\":{\"guides\":{\"10\":[0.10000000149011612,0.0,-0.5,2.0,0.30000001192092896,0.0,0.0,1.0],"
              "\"9\":[0.5,0.25,0.0,1.0]}}}");
    const auto back = SculptEdits::fromJson(text);
    EXPECT_EQ(SculptEdits::toJson(back), text);
    EXPECT_EQ(SculptEdits::hash(back.at("S")), SculptEdits::hash(edits.at("S")));
    SculptEdits changed = edits.at("S");
    // Even a change far too small to see must change the hash, because the hash helps decide
    // whether a node keeps its edits object.
    changed.guides[9][0].ay = 1e-9f;
    EXPECT_NE(SculptEdits::hash(changed), SculptEdits::hash(edits.at("S")));
    EXPECT_EQ(SculptEdits::toJson({}), "{}");
}

TEST(SculptText, MovesCopiesAndClearsNodes) {
    const std::string text =
        "{\"G1\":{\"guides\":{\"1\":[0,0,0,2]}},\"G1/S1\":{\"guides\":{\"2\":[0,0,0,2]}},"
        "\"G\":{\"guides\":{\"3\":[0,0,0,2]}},\"G2\":{\"guides\":{\"4\":[0,0,0,2]}}}";
    // Renaming takes the nodes below along: G1/S1 becomes G2/S1. The G2 that was there before is
    // replaced, so four nodes become three.
    EXPECT_EQ(sculptedNodes(renameSculptNode(text, "G1", "G2")), (std::vector<std::string>{"G", "G2", "G2/S1"}));
    // G1 is not below G, since only an exact name or one followed by a slash matches.
    EXPECT_EQ(sculptedNodes(renameSculptNode(text, "G", "H")), (std::vector<std::string>{"G1", "G1/S1", "G2", "H"}));
    EXPECT_EQ(sculptedNodes(copySculptNode(text, "G1", "C")),
              (std::vector<std::string>{"C", "C/S1", "G", "G1", "G1/S1", "G2"}));
    // Moves are applied one after the other, so G becomes A and then B.
    EXPECT_EQ(sculptedNodes(moveSculptNodes(text, {{"G", "A"}, {"A", "B"}})),
              (std::vector<std::string>{"B", "G1", "G1/S1", "G2"}));
    // When nothing matches, the text comes back as it was and is not written anew.
    EXPECT_EQ(renameSculptNode(text, "none", "x"), text);
    EXPECT_EQ(renameSculptNode(text, "", "x"), text);
    EXPECT_EQ(moveSculptNodes(text, {{"G1", "G1"}}), text);
    // The odd spacing would be lost if the text were parsed and rewritten, so it shows whether a
    // clear that finds nothing leaves the text alone.
    const std::string loose = "{ \"A\" : {\"guides\": {\"1\": [0, 0, 0, 2]}} }";
    EXPECT_EQ(clearSculptNode(loose, "B"), loose);
    EXPECT_EQ(clearSculptNode(loose, "A"), "{}");
    EXPECT_EQ(movedNodeName("G1/S1", "G1", "G2"), "G2/S1");
    // An empty result means the name is not affected by the move. That also holds for "G/", where
    // nothing follows the slash.
    EXPECT_EQ(movedNodeName("G1", "G", "H"), "");
    EXPECT_EQ(movedNodeName("G/", "G", "H"), "");
    EXPECT_THROW(renameSculptNode("[]", "a", "b"), std::invalid_argument);
}

}  // namespace
}  // namespace quorvane
