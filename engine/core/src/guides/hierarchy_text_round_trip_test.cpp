// A hierarchy text read back and written again is the text it was, with the
// change hash it had: custom tube shapes, smooth and sharp, are not fitted
// anew on each read.

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/guides/tube_shape.h>

#include "hierarchy_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using testing::standingGuide;

// Primaries at the given x positions, guide i taking shape i of the library.
GuideHierarchy primariesWithShapes(const std::vector<std::pair<std::vector<Vec2f>, bool>>& shapes) {
    GuideHierarchy h = testing::primaries(std::vector<float>(shapes.size(), 0.0f));
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        h.mutableGuide(i + 1)->points = standingGuide(static_cast<float>(i) * 0.5f - 1.0f, 0.0f);
        TubeProfile tube;
        tube.customShape = h.setTubeShape("shape " + std::to_string(i), shapes[i].first, shapes[i].second ? 1 : 0);
        tube.width = {0.1f, 0.05f};
        h.setTube(i + 1, tube);
    }
    return h;
}

std::vector<Vec2f> drawnTriangle() { return {{0, 1}, {-1, -1}, {1, -1}}; }

// Long and thin, drawn clockwise and off centre: the fit takes the most rounds.
std::vector<Vec2f> drawnSliver() { return {{3, 40}, {9, 41}, {12, 39}, {10, -35}, {4, -42}, {1, 0}}; }

// Children, a locked child, attributes, layers and a shape shared by two
// guides, evaluated on a scalp so root-local shapes are written too.
GuideHierarchy shapedFamily() {
    GuideHierarchy h = testing::primaries({0.0f, 1.0f, -1.0f});
    const int32_t kids = h.addGroup("kids", 1);
    h.addChildGuide(kids, 1, standingGuide(0.05f, 0, 7));
    h.lock(h.addChildGuide(kids, 2, standingGuide(1.05f, 0)));
    h.setAttribute(1, "density", 0.25f);
    h.setPointAttribute(2, "w", {0.0f, 0.5f, 1.0f, 0.5f, 0.0f});
    TubeProfile leaf;
    leaf.customShape = h.setTubeShape("leaf", {{0, 1}, {-0.6f, 0.2f}, {-0.2f, -1}, {0.3f, -0.8f}, {0.7f, 0.1f}}, 1);
    leaf.width = {0.3f, 0.1f};
    leaf.twist = {0.0f, 0.4f};
    h.setTube(1, leaf);
    h.setTube(3, leaf);
    const ScalpMesh scalp = testing::flatScalp();
    h.evaluate(&scalp);
    return h;
}

// Generated children under round parents that take a library shape after
// them, as set_tube_shape_of gives it, written before any evaluation: the
// children follow the shape when it is set, as a read derives them.
GuideHierarchy childrenOfParentsShapedLater() {
    std::vector<float> xs;
    for (int i = 0; i < 36; ++i) xs.push_back(static_cast<float>(i % 6) * 0.5f - 1.5f);
    GuideHierarchy h = testing::primaries(xs);
    for (std::size_t i = 0; i < xs.size(); ++i)
        h.mutableGuide(i + 1)->points = standingGuide(xs[i], static_cast<float>(i / 6) * 0.5f - 1.5f);
    ChildGenerationParams params;
    params.count = 2;
    h.generateChildren(1, "children", params);
    h.setTubeShape("leaf", {{0, 1}, {-0.6f, 0.2f}, {-0.2f, -1}, {0.3f, -0.8f}, {0.7f, 0.1f}}, 1);
    for (uint64_t id = 1; id <= xs.size(); ++id) {
        TubeProfile tube = h.findGuide(id)->tube;
        tube.customShape = h.tubeShape("leaf");
        h.setTube(id, tube);
    }
    return h;
}

TEST(HierarchyTextRoundTrip, WrittenReadAndWrittenAgainIsTheSameText) {
    std::vector<std::pair<std::vector<Vec2f>, bool>> builtins;
    for (int shape = 0; shape < 4; ++shape) {
        const auto [points, smooth] = builtinTubeShapePoints(shape);
        builtins.emplace_back(points, smooth);
        builtins.emplace_back(points, !smooth);
    }
    struct Case {
        const char* name;
        std::function<GuideHierarchy()> make;
    };
    const std::vector<Case> cases = {
        {"smooth triangle",
         [] {
             return primariesWithShapes({{drawnTriangle(), true}});
         }},
        {"sharp triangle",
         [] {
             return primariesWithShapes({{drawnTriangle(), false}});
         }},
        {"smooth and sharp slivers",
         [] {
             return primariesWithShapes({{drawnSliver(), true}, {drawnSliver(), false}});
         }},
        {"smooth and sharp squares",
         [] {
             const std::vector<Vec2f> square = {{-2, -2}, {2, -2}, {2, 2}, {-2, 2}};
             return primariesWithShapes({{square, true}, {square, false}});
         }},
        {"built-in outlines drawn as custom shapes", [&builtins] { return primariesWithShapes(builtins); }},
        {"a family on a scalp", shapedFamily},
        {"children of parents shaped after them", childrenOfParentsShapedLater},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GuideHierarchy made = c.make();
        std::string text = made.toJson();
        uint64_t hash = made.computeChangeHash();
        for (int trip = 1; trip <= 3; ++trip) {
            SCOPED_TRACE(trip);
            const GuideHierarchy back = GuideHierarchy::fromJson(text);
            EXPECT_TRUE(back.loadWarnings.empty());
            EXPECT_EQ(back.toJson(), text);
            EXPECT_EQ(back.computeChangeHash(), hash);
            const GuideSet before = made.flatten(-1), after = back.flatten(-1);
            ASSERT_EQ(after.guides.size(), before.guides.size());
            for (std::size_t i = 0; i < before.guides.size(); ++i) {
                EXPECT_EQ(after.guides[i].id, before.guides[i].id);
                testing::expectSamePoints(after.guides[i].points, before.guides[i].points);
                testing::expectSamePoints({after.guides[i].frameUp}, {before.guides[i].frameUp});
            }
            for (const auto& [name, shape] : made.tubeShapes) {
                ASSERT_EQ(back.tubeShapes.count(name), 1u) << name;
                EXPECT_EQ(back.tubeShapes.at(name)->points, shape->points) << name;
                EXPECT_EQ(back.tubeShapes.at(name)->contentHash, shape->contentHash) << name;
            }
            text = back.toJson();
            hash = back.computeChangeHash();
        }
    }
}

// Edits after which a following child's stored frameUp is not the one a
// derivation from its shaped parent gives until the next evaluation: the
// parent's points set or posed, the children given another parent that is
// shaped, and the points set after an evaluation on a scalp. The text reads
// back as written, and the read hierarchy's guides keep the frameUp the
// written one had.
TEST(HierarchyTextRoundTrip, AShapedParentEditedAfterItsChildrenReadsBackAsWritten) {
    // The guide leaning over along z, so that its first frame turns.
    const auto bent = [](const GuideHierarchy& h, uint64_t id) {
        std::vector<Vec3f> points = h.findGuide(id)->points;
        for (Vec3f& p : points) p.z += 0.3f * (p.y - points[0].y);
        return points;
    };
    struct Case {
        const char* name;
        std::function<void(GuideHierarchy&)> edit;
    };
    const std::vector<Case> cases = {
        {"the parent's points set", [&](GuideHierarchy& h) { h.setPoints(1, bent(h, 1)); }},
        {"the parent posed", [&](GuideHierarchy& h) { h.replacePoints(2, bent(h, 2)); }},
        {"the children given a shaped parent",
         [&](GuideHierarchy& h) {
             h.setPoints(5, bent(h, 5));
             h.evaluate(nullptr);
             TubeProfile round = h.findGuide(4)->tube;
             round.customShape = nullptr;
             h.setTube(4, round);
             h.reparent(h.childrenOf(4), 5);
         }},
        {"the points set after an evaluation",
         [&](GuideHierarchy& h) {
             const ScalpMesh scalp = testing::flatScalp();
             h.evaluate(&scalp);
             h.setPoints(3, bent(h, 3));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuideHierarchy made = childrenOfParentsShapedLater();
        c.edit(made);
        std::string text = made.toJson();
        for (int trip = 1; trip <= 3; ++trip) {
            SCOPED_TRACE(trip);
            const GuideHierarchy back = GuideHierarchy::fromJson(text);
            EXPECT_EQ(back.toJson(), text);
            ASSERT_EQ(back.guides.size(), made.guides.size());
            for (std::size_t i = 0; i < made.guides.size(); ++i)
                testing::expectSamePoints({back.guides[i].frameUp}, {made.guides[i].frameUp});
            text = back.toJson();
        }
    }
}

// What an earlier build wrote, its smooth triangle fitted by a fixed number
// of rounds that left its curve short of the square, still reads; its shape
// settles on the first read and stays from then on.
TEST(HierarchyTextRoundTrip, AShapeWrittenBeforeSettlesOnItsFirstRead) {
    const std::string before =
        R"({"groups":[{"id":1,"name":"primary","parent":0}],"guides":[{"frameUp":[0.0,0.0,-1.0],"group":1,"id":1,)"
        R"("points":[0.0,0.0,0.0,0.0,0.5,0.0,0.0,1.0,0.0],"root":[-1,0.0,0.0],"tube":{"aspect":[1.0],"shape":"tri",)"
        R"("twist":[0.0],"width":[0.10000000149011612,0.05000000074505806]}}],"tubeShapes":[{"name":"tri","points":)"
        R"([5.8000342306741004e-08,1.0,-0.9785467982292175,-0.7836119532585144,0.9785468578338623,)"
        R"(-0.7836119532585144],"smooth":true}],"version":1})";
    const GuideHierarchy first = GuideHierarchy::fromJson(before);
    ASSERT_EQ(first.tubeShapes.count("tri"), 1u);
    EXPECT_EQ(first.findGuide(1)->tube.customShape, first.tubeShapes.at("tri"));
    const std::vector<Vec2f>& settled = first.tubeShapes.at("tri")->points;
    ASSERT_EQ(settled.size(), 3u);
    EXPECT_NEAR(settled[0].x, 0.0f, 1e-6f);
    EXPECT_NEAR(settled[1].x, -0.9785468f, 1e-3f);
    const std::string text = first.toJson();
    const GuideHierarchy second = GuideHierarchy::fromJson(text);
    EXPECT_EQ(second.toJson(), text);
    EXPECT_EQ(second.computeChangeHash(), first.computeChangeHash());
    EXPECT_EQ(GuideHierarchy::fromJson(second.toJson()).toJson(), text);
}

// Fitting a fitted shape again gives it back unchanged, as the library's
// own operations do when they make a shape from the points it holds.
TEST(HierarchyTextRoundTrip, AFittedShapeFitsToItself) {
    for (const bool smooth : {true, false}) {
        for (const std::vector<Vec2f>& drawn : {drawnTriangle(), drawnSliver()}) {
            SCOPED_TRACE(smooth);
            const auto fitted = makeCustomTubeShape("s", drawn, smooth);
            const auto again = makeCustomTubeShape("s", fitted->points, smooth);
            EXPECT_EQ(again->points, fitted->points);
            EXPECT_EQ(again->contentHash, fitted->contentHash);
        }
    }
}

}  // namespace
}  // namespace quorvane
