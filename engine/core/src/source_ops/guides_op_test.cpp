/*
 * Runs the Guides operator inside a small graph and checks the sets it returns and the hash it
 * reports for its hierarchy input. Groom supplies a fixed hierarchy with known ids, and GuidesNode
 * wraps registry, graph and external inputs so that a test can set parameters, hold a hierarchy
 * under a chosen stored hash and run the node. Results are compared by guide id and order, and in
 * places by object identity to show that a set was reused. The hash tests swap in edited copies of
 * the hierarchy, so the shared original stays as built.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/graph/operator_registry.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Only GraphError is caught; another exception type passes through and fails the test. The fixed
// text for a clean run makes a missing error readable in the failure message.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const GraphError& e) {
        return e.what();
    }
    return "no error";
}

// Three points, above the minimum of two that a guide needs to be used; x tells the guides apart.
std::vector<Vec3f> standing(float x) { return {{x, 0, 0}, {x, 1, 0}, {x, 2, 0}}; }

// Root groups a, b, c with one guide each, and a's child group kid with a
// child guide of a's guide.
struct Groom {
    Groom() {
        hierarchy = std::make_shared<GuideHierarchy>();
        a = hierarchy->addGroup("a", 0);
        b = hierarchy->addGroup("b", 0);
        c = hierarchy->addGroup("c", 0);
        // Added last because it needs a's id as its parent. That puts kid at level 1 and the other
        // groups at level 0.
        kid = hierarchy->addGroup("kid", a);
        guideA = hierarchy->addGuide(a, standing(0), TubeProfile{});
        guideB = hierarchy->addGuide(b, standing(1), TubeProfile{});
        guideC = hierarchy->addGuide(c, standing(2), TubeProfile{});
        guideKid = hierarchy->addChildGuide(kid, guideA, standing(0.1f));
        hierarchy->addGuide(c, {{5, 0, 0}}, TubeProfile{});  // one point: never selected
    }
    std::shared_ptr<GuideHierarchy> hierarchy;
    int32_t a = 0, b = 0, c = 0, kid = 0;
    uint64_t guideA = 0, guideB = 0, guideC = 0, guideKid = 0;
};

struct GuidesNode {
    GuidesNode() {
        // The type has to be registered before addNode can look it up by name.
        registerGuidesOperator(registry);
        id = graph.addNode("Guides", registry);
    }
    Operator& op() { return graph.operatorOf(id); }
    void setText(const char* name, const std::string& text) { op().params().set(name, ParamValue{text}); }
    // The hash is the number the node falls back on when it can't narrow the key, so tests pick
    // small values such as 11 that are easy to recognise.
    void hold(const std::shared_ptr<const GuideHierarchy>& h, uint64_t hash) {
        externals.set("hierarchy", NodeValue{h}, hash);
    }
    std::shared_ptr<const GuideSet> run() {
        EvalContext context;
        context.externals = &externals;
        NodeValue out = graph.evaluate(id, context);
        return guidesFromValue(&out);
    }
    std::vector<uint64_t> ids() {
        std::vector<uint64_t> out;
        for (const Guide& g : run()->guides) out.push_back(g.id);
        return out;
    }
    // Asks the operator directly, without evaluating. A hierarchy must be held first, as the entry
    // is dereferenced.
    uint64_t keyHash() { return op().externalInputHash("hierarchy", *externals.find("hierarchy")); }
    OperatorRegistry registry;
    Graph graph;
    uint32_t id = 0;
    ExternalInputs externals;
};

TEST(GuidesNode, SelectsByNamesLevelsAndExclusion) {
    Groom groom;
    GuidesNode node;
    node.hold(groom.hierarchy, 11);
    // Level -1 by default: each family's deepest groups.
    EXPECT_EQ(node.ids(), (std::vector<uint64_t>{groom.guideB, groom.guideC, groom.guideKid}));

    struct Case {
        const char* group;
        const char* exclude;
        std::vector<uint64_t> ids;
    } cases[] = {
        {"a,,b  c", "", {groom.guideA, groom.guideB, groom.guideC}},
        {"c b c", "", {groom.guideC, groom.guideB}},
        {"a kid", "", {groom.guideA, groom.guideKid}},
        {"a kid b", "a", {groom.guideB}},  // a root group excluded takes its children along
    };
    // The node is reused, so both texts are set for each case; an exclude left over from the case
    // before would spoil the next one.
    for (const Case& c : cases) {
        node.setText("group", c.group);
        node.setText("exclude", c.exclude);
        EXPECT_EQ(node.ids(), c.ids) << c.group;
    }

    node.setText("exclude", "");
    // A tab doesn't separate names, so this is one unknown name and not a and b.
    node.setText("group", "a\tb");
    EXPECT_EQ(errorOf([&] { node.run(); }), "Guides: no guide group named 'a\tb'");

    // level counts only while group is blank, so the names have to go first.
    node.setText("group", "");
    node.op().params().set("level", ParamValue{int64_t(0)});
    EXPECT_EQ(node.ids(), (std::vector<uint64_t>{groom.guideA, groom.guideB, groom.guideC}));
    node.op().params().set("level", ParamValue{int64_t(7)});
    auto none = node.run();
    // No group lies at level 7: the set is empty but not null, and without selected groups there
    // are no families either.
    EXPECT_TRUE(none->guides.empty());
    EXPECT_EQ(none->relatedGuides, nullptr);
}

TEST(GuidesNode, FamilyGuidesCarryTheOtherLevels) {
    Groom groom;
    GuidesNode node;
    node.hold(groom.hierarchy, 11);
    // kid is selected, so its ancestor a is the family, one guide at level 0. b and c are roots of
    // other families and stay out.
    node.setText("group", "kid");
    auto set = node.run();
    ASSERT_NE(set->relatedGuides, nullptr);
    ASSERT_EQ(set->relatedGuides->size(), 1u);
    EXPECT_EQ(set->relatedGuides->front().id, groom.guideA);
    EXPECT_EQ(set->relatedGuides->front().level, 0);
    EXPECT_TRUE(set->relatedGuides->front().hasTube);

    // The other direction: with a selected, its descendant kid is the family, at level 1.
    node.setText("group", "a");
    set = node.run();
    ASSERT_NE(set->relatedGuides, nullptr);
    EXPECT_EQ(set->relatedGuides->front().id, groom.guideKid);
    EXPECT_EQ(set->relatedGuides->front().level, 1);
    node.setText("exclude", "kid");
    EXPECT_EQ(node.run()->relatedGuides, nullptr);
}

TEST(GuidesNode, UnknownExcludeFailsWhileTheKeyKeepsTheStoredHash) {
    Groom groom;
    GuidesNode node;
    node.hold(groom.hierarchy, 11);
    node.setText("exclude", "x");
    EXPECT_EQ(errorOf([&] { node.run(); }), "Guides: no guide group named 'x' to exclude");
    // The unknown name stops the narrowing, so the key is the stored 11 even though the run itself
    // throws.
    EXPECT_EQ(node.keyHash(), 11u);
    node.setText("exclude", "");
    node.setText("group", "nope");
    EXPECT_EQ(node.keyHash(), 11u);
    EXPECT_EQ(errorOf([&] { node.run(); }), "Guides: no guide group named 'nope'");
}

TEST(GuidesNode, TheKeyFollowsOnlyWhatTheSelectionReads) {
    Groom groom;
    GuidesNode node;
    // b has neither parent nor children, so its own guide is all the key should depend on.
    node.setText("group", "b");
    node.hold(groom.hierarchy, 11);
    const uint64_t before = node.keyHash();
    EXPECT_NE(before, 11u);
    auto first = node.run();
    EXPECT_EQ(node.run().get(), first.get());  // a rerun hands the same object on

    // Points of group c (not selected, no family of b) moved: same hash.
    auto moved = std::make_shared<GuideHierarchy>(*groom.hierarchy);
    for (HierarchyGuide& g : moved->guides)
        if (g.id == groom.guideC) g.points[2].x += 1.0f;
    moved->markChanged();
    // The new stored hash 12 misses the remembered entry, so the equal result below comes from
    // hashing the moved hierarchy and not from the memo.
    node.hold(moved, 12);
    EXPECT_EQ(node.keyHash(), before);

    // An attribute on a's guide reaches kid's selection through the parent chain.
    node.setText("group", "kid");
    node.hold(groom.hierarchy, 11);
    const uint64_t kidHash = node.keyHash();
    auto marked = std::make_shared<GuideHierarchy>(*groom.hierarchy);
    for (HierarchyGuide& g : marked->guides)
        if (g.id == groom.guideA) g.attributes["clump"] = 0.5f;
    marked->markChanged();
    // a's guide is also family of kid, but family guides are hashed without attributes, so the
    // difference can come only through the parent chain.
    node.hold(marked, 13);
    EXPECT_NE(node.keyHash(), kidHash);
}

TEST(GuidesNode, FlatGuidesAndMissingInputs) {
    Groom groom;
    GuidesNode node;
    EXPECT_EQ(node.run(), nullptr);

    auto flat = std::make_shared<GuideSet>();
    // Takes the id of b's guide on purpose, to show below that ids are not merged when the two
    // sets are joined.
    Guide& extra = flat->addGuide(groom.guideB, standing(9));
    extra.attributes["w"] = 2.0f;
    node.externals.set("guides", NodeValue{std::shared_ptr<const GuideSet>(flat)}, 5);
    EXPECT_EQ(node.run().get(), flat.get());  // no hierarchy: the flat guides as they are

    node.hold(groom.hierarchy, 11);
    node.setText("group", "b");
    auto joined = node.run();
    ASSERT_EQ(joined->guides.size(), 2u);  // a flat guide with a selected id is there twice
    EXPECT_EQ(joined->guides[0].id, groom.guideB);
    EXPECT_EQ(joined->guides[1].id, groom.guideB);
    EXPECT_EQ(joined->guides[1].attributes.at("w"), 2.0f);
    EXPECT_EQ(joined->guides[1].points[0].x, 9.0f);

    // A hierarchy without guides: named groups give an empty set, else nothing.
    auto bare = std::make_shared<GuideHierarchy>();
    bare->addGroup("main", 0);
    // A new node, because the first one still holds flat guides, which would be returned in place
    // of the empty set.
    GuidesNode empty;
    empty.hold(bare, 3);
    empty.setText("group", "main");
    ASSERT_NE(empty.run(), nullptr);
    EXPECT_TRUE(empty.run()->guides.empty());
    // With no names to confirm and no flat guides, nothing is left to return.
    empty.setText("group", "");
    EXPECT_EQ(empty.run(), nullptr);

    // The same key for both inputs counts with its stored hash.
    node.setText("input", "hierarchy");
    EXPECT_EQ(node.keyHash(), 11u);
}

}  // namespace
}  // namespace quorvane
