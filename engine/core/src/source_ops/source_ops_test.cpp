/*
 * Checks the operators that bring meshes, strands and groups into a graph: which external entry
 * they pick, how they refine it, what they note and which errors they raise. Small harnesses put
 * one node in its own graph and fill the external inputs by hand, so no session is needed. Meshes
 * are told apart by pointer, which shows whether a node handed its input on or built a new one.
 * The Group tests place strands at known roots and compare their membership values, and the last
 * test checks the entries in the built-in operator table.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/ops/source_operators.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/scalp/subdivision.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Built once, on first use, and shared by the harnesses and tests here. It holds four operators;
// the table test at the end uses the full built-in registry instead.
const OperatorRegistry& sourceRegistry() {
    static const OperatorRegistry registry = [] {
        OperatorRegistry r;
        registerScalpOperator(r);
        registerColliderMeshOperator(r);
        registerStrandMeshOperator(r);
        registerGroupOperator(r);
        return r;
    }();
    return registry;
}

// Gives the message of a GraphError, or "no error" if the call returns normally, so one string
// comparison covers both outcomes.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const GraphError& e) {
        return e.what();
    }
    return "no error";
}

// A unit cube whose six quads are each split into two triangles. The two halves of a quad are
// pushed one after the other, which keeps them together for the polygon list.
std::shared_ptr<ScalpMesh> cube() {
    std::vector<Vec3f> p{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    std::vector<ScalpMesh::Triangle> t;
    for (const auto& q : quads) {
        t.push_back({q[0], q[1], q[2]});
        t.push_back({q[0], q[2], q[3]});
    }
    auto mesh = std::make_shared<ScalpMesh>(std::move(p), std::move(t));
    // Six polygons of two triangles each. This is why the notes below count 6 faces although the
    // cage has 12 triangles.
    mesh->setPolygons(std::vector<int32_t>(6, 2));
    return mesh;
}

// A second mesh that cannot be mistaken for the cube; its test looks at its identity and not at
// its shape.
std::shared_ptr<ScalpMesh> triangle() {
    return std::make_shared<ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                       std::vector<ScalpMesh::Triangle>{{0, 1, 2}});
}

// One node of a type in a graph of its own, run against hand-filled inputs.
struct OneNode {
    explicit OneNode(const std::string& type) { id = graph.addNode(type, sourceRegistry()); }
    ParamSet& params() { return graph.operatorOf(id).params(); }
    NodeValue run() {
        EvalContext context;
        context.externals = &externals;
        return graph.evaluate(id, context);
    }
    // Asks the operator directly with the same externals and does not evaluate the graph, so a
    // test can read a note without a run before it.
    std::string note() {
        EvalContext context;
        context.externals = &externals;
        return graph.operatorOf(id).note(context);
    }
    Graph graph;
    uint32_t id = 0;
    ExternalInputs externals;
};

TEST(ScalpNode, PicksThePieceOfItsNameElseTheEntryItself) {
    auto whole = cube();
    auto body = triangle();
    OneNode node("Scalp");
    node.externals.set("scalp", NodeValue{std::shared_ptr<const ScalpMesh>(whole)}, 1);
    node.externals.set("scalp:body", NodeValue{std::shared_ptr<const ScalpMesh>(body)}, 2);
    NodeValue out = node.run();
    EXPECT_EQ(scalpFromValue(&out).get(), whole.get());
    EXPECT_EQ(node.note(), "");

    // No entry is called plain "body", so the mesh must come from "scalp:body". The node still
    // declares both keys as external inputs, as the check below shows.
    node.params().set("input", ParamValue{std::string("body")});
    out = node.run();
    EXPECT_EQ(scalpFromValue(&out).get(), body.get());
    EXPECT_EQ(node.graph.operatorOf(node.id).externalInputs(), (std::vector<std::string>{"body", "scalp:body"}));

    // An unknown name is no error: the node yields an empty mesh value and explains itself in its
    // note.
    node.params().set("input", ParamValue{std::string("arm")});
    out = node.run();
    EXPECT_EQ(out.index(), 3u);  // a mesh value, holding nothing
    EXPECT_EQ(scalpFromValue(&out), nullptr);
    EXPECT_EQ(node.note(), "No scalp named 'arm' on this groom: nothing to grow on");
}

// With no external inputs in the context at all, the node stays silent. The note about an unknown
// name in the test above appears when inputs exist but the name is not among them.
TEST(ScalpNode, WithoutExternalInputsHoldsNoMeshAndSaysNothing) {
    Graph graph;
    const uint32_t id = graph.addNode("Scalp", sourceRegistry());
    EvalContext context;
    NodeValue out = graph.evaluate(id, context);
    EXPECT_EQ(scalpFromValue(&out), nullptr);
    EXPECT_EQ(graph.operatorOf(id).note(context), "");
    EXPECT_TRUE(graph.operatorOf(id).providesScalp());
    EXPECT_EQ(graph.operatorOf(id).role(), "source");
}

TEST(ScalpNode, NotesTheRefinementTheSessionMade) {
    // Two nodes asking "1" and "3" both find the level-3 mesh the session made.
    auto cage = cube();
    cage->renderSubdivisionFrom = "arnold";
    auto refined = subdivideScalp(cage, 3);
    const std::string counts =
        "Catmull-Clark x3: " + std::to_string(refined->triangles.size()) + " triangles from 6 faces";
    // Each level splits a quad into four, so three levels turn one face into 64 quads, drawn as
    // two triangles each: 6 * 64 * 2 = 768.
    EXPECT_EQ(refined->triangles.size(), 6u * 64u * 2u);
    // The note describes the mesh that was found and not the level that was asked for, so setting
    // "1" also reports x3.
    for (const char* setting : {"1", "3"}) {
        OneNode node("Scalp");
        node.externals.set("scalp", NodeValue{refined}, 7);
        node.params().set("subdivision", ParamValue{std::string(setting)});
        NodeValue out = node.run();
        EXPECT_EQ(scalpFromValue(&out).get(), refined.get());
        EXPECT_EQ(node.note(), counts) << setting;
    }
    OneNode node("Scalp");
    node.externals.set("scalp", NodeValue{refined}, 7);
    // The setting is left at its default, which adds the match render remark. Its source name was
    // put on the cage before refining, so subdivideScalp must carry it over to the refined mesh.
    EXPECT_EQ(node.note(), counts + " (match render: arnold)");

    // An unrefined scalp under matchRender says nothing.
    OneNode plain("Scalp");
    plain.externals.set("scalp", NodeValue{std::shared_ptr<const ScalpMesh>(cube())}, 8);
    // ColliderMesh differs here: for an unrefined mesh under the same setting it notes that
    // subdivision is off.
    EXPECT_EQ(plain.note(), "");
}

TEST(SubdivisionSetting, NoteWordsAndParam) {
    auto cage = cube();
    auto tagged = cube();
    tagged->renderSubdivisionFrom = "smooth preview";
    auto refined = subdivideScalp(cage, 2);
    // Pairs a setting with a refined mesh and its source. Without a refined mesh, matchRender says
    // that subdivision is off, while "off" says nothing, and without a source there is nothing to
    // report. Two levels give 6 * 16 * 2 = 192 triangles. In the last row the cage stands in as
    // its own refined mesh, and since it has no levels the note stays empty.
    struct Case {
        const char* setting;
        const ScalpMesh* refined;
        const ScalpMesh* source;
        std::string note;
    } cases[] = {
        {"matchRender", nullptr, cage.get(), "Subdivision off (match render)"},
        {"matchRender", nullptr, tagged.get(), "Subdivision off (match render: smooth preview)"},
        {"off", nullptr, cage.get(), ""},
        {"matchRender", nullptr, nullptr, ""},
        {"2", refined.get(), cage.get(), "Catmull-Clark x2: 192 triangles from 6 faces"},
        {"matchRender", refined.get(), cage.get(), "Catmull-Clark x2: 192 triangles from 6 faces (match render)"},
        {"2", cage.get(), cage.get(), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(subdivisionNote(c.setting, c.refined, c.source), c.note) << c.setting;

    const ParamSpec spec = subdivisionParamSpec("collider");
    EXPECT_EQ(spec.choices, (std::vector<std::string>{"matchRender", "off", "1", "2", "3"}));
    EXPECT_FALSE(spec.animatable);
    // Tests the start of the description, where the word passed in has to appear.
    EXPECT_EQ(spec.description.rfind("Catmull-Clark levels the collider is refined by, so hair", 0), 0u);
}

TEST(ColliderMeshNode, RefinesByItsSettingAndNotes) {
    auto mesh = cube();
    OneNode node("ColliderMesh");
    // The entry is looked up under the "mesh:" prefix, and "collider" is the name a new node
    // starts with.
    EXPECT_EQ(node.graph.operatorOf(node.id).externalInputs(), (std::vector<std::string>{"mesh:collider"}));
    NodeValue out = node.run();
    EXPECT_EQ(out.index(), 3u);
    EXPECT_EQ(node.note(), "");  // no message for an unknown collider

    node.externals.set("mesh:collider", NodeValue{std::shared_ptr<const ScalpMesh>(mesh)}, 3);
    out = node.run();
    EXPECT_EQ(scalpFromValue(&out).get(), mesh.get());  // render level 0: the mesh itself
    // The same mesh comes back here and with "off", but only following the render setting leaves a
    // note about it.
    EXPECT_EQ(node.note(), "Subdivision off (match render)");

    node.params().set("subdivision", ParamValue{std::string("off")});
    out = node.run();
    EXPECT_EQ(scalpFromValue(&out).get(), mesh.get());
    EXPECT_EQ(node.note(), "");

    node.params().set("subdivision", ParamValue{std::string("2")});
    out = node.run();
    ASSERT_NE(scalpFromValue(&out), nullptr);
    EXPECT_EQ(scalpFromValue(&out)->subdivisionLevel, 2);
    EXPECT_EQ(node.note(), "Catmull-Clark x2: 192 triangles from 6 faces");

    node.params().set("subdivision", ParamValue{std::string("matchRender")});
    // The mesh is changed in place, and the note below picks up the new values without another
    // run. Level 3 gives 768 triangles; an unclamped level 5 would give 6 * 1024 * 2 = 12288.
    mesh->renderSubdivision = 5;  // clamped to 3
    mesh->renderSubdivisionFrom = "arnold";
    EXPECT_EQ(node.note(), "Catmull-Clark x3: 768 triangles from 6 faces (match render: arnold)");

    const std::vector<ParamSpec> specs = node.graph.operatorOf(node.id).paramSpecs();
    // The specs are read from the end, so friction has to stay the last param. Its range reaches
    // below zero, from -1 to 1.
    ASSERT_EQ(specs.back().name, "friction");
    EXPECT_EQ(*specs.back().min, -1.0);
    EXPECT_EQ(*specs.back().max, 1.0);
}

// Makes one strand per root with ids counting from 1. Each has two points, the tip exactly one
// unit above the root, which the tip test of the Group node relies on.
std::shared_ptr<StrandSet> strandsAt(const std::vector<Vec3f>& roots) {
    auto set = std::make_shared<StrandSet>();
    uint64_t id = 1;
    for (const Vec3f& r : roots) set->addStrand(id++, {r, Vec3f{r.x, r.y + 1.0f, r.z}});
    return set;
}

TEST(StrandMeshNode, HandsItsInputOnAndNeedsOne) {
    Graph graph;
    auto strands = strandsAt({{0, 0, 0}, {1, 0, 0}});
    const uint32_t mesh = graph.addNode("StrandMesh", sourceRegistry());
    EvalContext context;
    EXPECT_EQ(errorOf([&] { graph.evaluate(mesh, context); }), "StrandMesh: strands input not connected");

    // Calling the operator directly feeds it strands without wiring up a second node. The error
    // above came from evaluating the unconnected node through the graph.
    std::vector<NodeValue> inputs{NodeValue{std::shared_ptr<const StrandSet>(strands)}};
    NodeValue out = graph.operatorOf(mesh).evaluate(context, inputs);
    EXPECT_EQ(strandsFromValue(&out).get(), strands.get());
    EXPECT_EQ(graph.operatorOf(mesh).role(), "convert");
}

// A Group node over strands fed in directly.
struct GroupRun {
    GroupRun() { id = graph.addNode("Group", sourceRegistry()); }
    ParamSet& params() { return graph.operatorOf(id).params(); }
    std::vector<float> run(const std::shared_ptr<const StrandSet>& strands, const std::string& channel = "group1") {
        EvalContext context;
        context.externals = &externals;
        NodeValue out = graph.operatorOf(id).evaluate(context, {NodeValue{strands}});
        auto result = strandsFromValue(&out);
        const std::vector<float>* values = result->strandChannel(channel);
        // A missing channel gives a single -1, which no membership value expected here can equal.
        // It also keeps a missing channel apart from an empty one, as the test with no strands
        // needs.
        return values ? *values : std::vector<float>{-1.0f};
    }
    Graph graph;
    uint32_t id = 0;
    ExternalInputs externals;
};

TEST(GroupNode, RegionsAndCombinations) {
    // Roots at x = 0, 1.5 (f/2 past a radius-1 sphere with falloff 1), 3.
    auto strands = strandsAt({{0, 0, 0}, {1.5f, 0, 0}, {3, 0, 0}});
    auto earlier = std::make_shared<StrandSet>(*strands);
    // The first strand starts with a partial value, so that replacing, adding and subtracting each
    // leave a visible trace.
    earlier->addStrandChannel("group1", 0.0f) = {0.25f, 1.0f, 1.0f};
    // Rows that set no region use the default sphere, which holds just the root at x = 0 and so
    // gives {1, 0, 0}. Adding that to the earlier {0.25, 1, 1} fills the group to {1, 1, 1}, and
    // subtracting it leaves {0, 1, 1}. Without an earlier channel the old values count as 0, so
    // subtract gives zeros and add gives the region itself.
    struct Case {
        const char* name;
        std::function<void(ParamSet&)> set;
        std::shared_ptr<const StrandSet> input;
        std::vector<float> expected;
    } cases[] = {
        {"hard sphere", [](ParamSet&) {}, strands, {1, 0, 0}},
        {"soft sphere", [](ParamSet& p) { p.set("falloff", ParamValue{1.0}); }, strands, {1, 0.5f, 0}},
        {"invert", [](ParamSet& p) { p.set("invert", ParamValue{true}); }, strands, {0, 1, 1}},
        {"subtract without an earlier group",
         [](ParamSet& p) { p.set("combine", ParamValue{std::string("subtract")}); },
         strands,
         {0, 0, 0}},
        {"add without an earlier group",
         [](ParamSet& p) { p.set("combine", ParamValue{std::string("add")}); },
         strands,
         {1, 0, 0}},
        {"add", [](ParamSet& p) { p.set("combine", ParamValue{std::string("add")}); }, earlier, {1, 1, 1}},
        {"subtract", [](ParamSet& p) { p.set("combine", ParamValue{std::string("subtract")}); }, earlier, {0, 1, 1}},
        {"intersect inverted",
         [](ParamSet& p) {
             // The region is inverted before it is combined: {1, 0, 0} becomes {0, 1, 1}, and
             // intersecting with {0.25, 1, 1} gives {0, 1, 1}. Inverting last would leave 0.75 on
             // the first strand.
             p.set("combine", ParamValue{std::string("intersect")});
             p.set("invert", ParamValue{true});
         },
         earlier,
         {0, 1, 1}},
        {"replace", [](ParamSet&) {}, earlier, {1, 0, 0}},
        {"box by magnitude",
         [](ParamSet& p) {
             p.set("by", ParamValue{std::string("box")});
             // The sign is dropped and the size is the full width, so the box reaches 1.6 to
             // either side: the root at 1.5 is inside, the one at 3 outside. Read as a half width,
             // 3.2 would take in all three.
             p.set("size", ParamValue{Vec3f{-3.2f, 1, 1}});
         },
         strands,
         {1, 1, 0}},
        {"tip tested",
         [](ParamSet& p) {
             p.set("at", ParamValue{std::string("tip")});
             // The small sphere sits on the first strand's tip, a full unit from its root, so
             // testing roots would give all zeros.
             p.set("center", ParamValue{Vec3f{0, 1, 0}});
             p.set("radius", ParamValue{0.1});
         },
         strands,
         {1, 0, 0}},
        {"map above threshold", [](ParamSet& p) { p.set("by", ParamValue{std::string("map")}); }, strands, {1, 1, 1}},
        {"map with a soft step",
         [](ParamSet& p) {
             p.set("by", ParamValue{std::string("map")});
             // This value lands in the middle of the soft step and gives 0.5 on each strand, where
             // a hard step would give 0 or 1.
             p.set("value", ParamValue{0.5});
             p.set("softness", ParamValue{0.5});
         },
         strands,
         {0.5f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        // A new node per case keeps params set by one row from reaching the next.
        GroupRun group;
        c.set(group.params());
        const std::vector<float> got = group.run(c.input);
        // The sizes must agree before the loop below indexes both lists.
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.expected[i]) << c.name << " " << i;
    }
    // The input keeps its earlier values.
    EXPECT_EQ(*earlier->strandChannel("group1"), (std::vector<float>{0.25f, 1.0f, 1.0f}));
}

TEST(GroupNode, NamesAndChannelWrites) {
    auto strands = strandsAt({{0, 0, 0}});
    GroupRun group;
    // A name with a leading underscore is valid and its channel is written, but the node does not
    // list it among its channel writes.
    group.params().set("name", ParamValue{std::string("_x")});
    EXPECT_EQ(group.run(strands, "_x"), (std::vector<float>{1.0f}));
    EXPECT_TRUE(group.graph.operatorOf(group.id).channelWrites().empty());

    group.params().set("name", ParamValue{std::string("tuft_2")});
    std::vector<ChannelWrite> writes = group.graph.operatorOf(group.id).channelWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].name, "tuft_2");
    EXPECT_FALSE(writes[0].extends);
    group.params().set("combine", ParamValue{std::string("add")});
    // Adding builds on values that may already be in the channel, so the write is reported as
    // extending it; the default combination is not.
    EXPECT_TRUE(group.graph.operatorOf(group.id).channelWrites()[0].extends);

    // A leading digit, an empty name, a hyphen and a space are refused. The params accept the
    // text, and the error comes when the node runs.
    for (const char* bad : {"1a", "", "a-b", "x y"}) {
        group.params().set("name", ParamValue{std::string(bad)});
        EXPECT_EQ(errorOf([&] { group.run(strands); }),
                  "Group: '" + std::string(bad) + "' is not a group name (letters, digits and _)");
    }
    // The loop leaves a bad name behind, so a valid one is set before other errors are tested.
    group.params().set("name", ParamValue{std::string("g")});
    group.params().set("by", ParamValue{std::string("cone")});
    EXPECT_EQ(errorOf([&] { group.run(strands); }), "Group: unknown 'by' 'cone' (sphere, box, map or guideGroup)");
    // The unknown "cone" is still set, so this also shows that a missing input is reported first.
    EXPECT_EQ(errorOf([&] {
                  EvalContext context;
                  group.graph.operatorOf(group.id).evaluate(context, {});
              }),
              "Group: strands input not connected");

    auto empty = std::make_shared<StrandSet>();
    group.params().set("by", ParamValue{std::string("sphere")});
    // No strands still means a channel, just one without values; a missing channel would come back
    // as a single -1.
    EXPECT_TRUE(group.run(empty, "g").empty());
}

TEST(GroupNode, GuideGroupsThroughTheHierarchy) {
    auto hierarchy = std::make_shared<GuideHierarchy>();
    const int32_t top = hierarchy->addGroup("top", 0);
    const int32_t child = hierarchy->addGroup("child", top);
    const int32_t other = hierarchy->addGroup("other", 0);
    hierarchy->addGroup("unused", 0);
    // Moved into the child group by hand: membership walks the group parents.
    hierarchy->addGuide(top, {{0, 0, 0}, {0, 1, 0}}, TubeProfile{});
    // Writing the field directly goes around addGuide, so the index is rebuilt before the
    // hierarchy is used further.
    hierarchy->guides.front().group = child;
    hierarchy->rebuildIndex();
    hierarchy->addGuide(other, {{10, 0, 0}, {10, 1, 0}}, TubeProfile{});
    // The first two roots sit exactly on the two guide roots, and the third is midway between
    // them.
    auto strands = strandsAt({{0, 0, 0}, {10, 0, 0}, {5, 0, 0}});

    GroupRun group;
    group.params().set("by", ParamValue{std::string("guideGroup")});
    EXPECT_EQ(group.graph.operatorOf(group.id).externalInputs(), (std::vector<std::string>{"scalp", "hierarchy"}));
    EXPECT_EQ(errorOf([&] { group.run(strands); }), "Group: name the hierarchy groups (guideGroup)");
    // Blanks, empty entries, the repeated name and the tab must all reduce to "top". The error
    // then moves on to the missing hierarchy, so the names are checked before it.
    group.params().set("guideGroup", ParamValue{std::string(" top,,top\t")});
    EXPECT_EQ(errorOf([&] { group.run(strands); }), "Group: the groom has no guide hierarchy");
    group.externals.set("hierarchy", NodeValue{std::shared_ptr<const GuideHierarchy>(hierarchy)}, 1);
    // A member through its parent group; exactly on a guide root: unblended;
    // half-way: the two memberships blended evenly.
    std::vector<float> got = group.run(strands);
    // Before the threshold the memberships are 1, 0 and 0.5. The halfway strand passes at the
    // default and drops out once the threshold is 0.6.
    EXPECT_EQ(got, (std::vector<float>{1.0f, 0.0f, 1.0f}));
    group.params().set("threshold", ParamValue{0.6});
    got = group.run(strands);
    EXPECT_EQ(got, (std::vector<float>{1.0f, 0.0f, 0.0f}));

    // One unknown name is enough to fail, even beside a known one. A group that exists but has no
    // guides, as tested next, gives zeros instead.
    group.params().set("guideGroup", ParamValue{std::string("top, nope")});
    EXPECT_EQ(errorOf([&] { group.run(strands); }), "Group: no guide group named 'nope'");
    group.params().set("guideGroup", ParamValue{std::string("unused")});
    EXPECT_EQ(group.run(strands), (std::vector<float>{0.0f, 0.0f, 0.0f}));

    // A cycle in the parent links reads as outside instead of hanging.
    auto looped = std::make_shared<GuideHierarchy>(*hierarchy);
    // child already has top as its parent, so this closes a loop. Looking for "other" from the
    // guide in child never meets a match, and the walk has to end by itself.
    for (GuideGroup& g : looped->groups)
        if (g.id == top) g.parent = child;
    looped->rebuildIndex();
    group.externals.set("hierarchy", NodeValue{std::shared_ptr<const GuideHierarchy>(looped)}, 2);
    group.params().set("guideGroup", ParamValue{std::string("other")});
    // Back from 0.6, so that the halfway strand with its blended 0.5 counts as inside again.
    group.params().set("threshold", ParamValue{0.5});
    EXPECT_EQ(group.run(strands), (std::vector<float>{0.0f, 1.0f, 1.0f}));

    auto bare = std::make_shared<GuideHierarchy>();
    const int32_t g = bare->addGroup("top", 0);
    // The group exists and has a guide, but without points there is no root to measure a distance
    // from, so the node reports an error.
    bare->addGuide(g, {}, TubeProfile{});
    group.externals.set("hierarchy", NodeValue{std::shared_ptr<const GuideHierarchy>(bare)}, 3);
    group.params().set("guideGroup", ParamValue{std::string("top")});
    EXPECT_EQ(errorOf([&] { group.run(strands); }), "Group: the guide hierarchy has no guides with points");
}

// Covers types beyond the four in the small registry above. Input and Compound are expected to be
// hidden, the others visible.
TEST(SourceFamily, RegistersInTheBuiltinTableWithItsTexts) {
    struct Row {
        const char* type;
        const char* category;
        bool hidden;
        const char* keywords;
    } rows[] = {
        {"Scalp", "source", false, "mesh skin body surface"},
        {"ColliderMesh", "source", false, "body collar obstacle mesh"},
        {"Guides", "source", false, "guide curves groups"},
        {"Input", "source", true, "compound input"},
        {"StrandMesh", "convert", false, "polygon tubes ribbons geometry"},
        {"Group", "utility", false, "region mask selection set"},
        {"Compound", "utility", true, "group subgraph"},
    };
    for (const Row& row : rows) {
        const OperatorInfo* info = OperatorRegistry::builtin().info(row.type);
        // Stops the test on an unregistered type before the checks below dereference the pointer.
        ASSERT_NE(info, nullptr) << row.type;
        EXPECT_EQ(info->category, row.category) << row.type;
        EXPECT_EQ(info->hidden, row.hidden) << row.type;
        EXPECT_EQ(info->keywords, row.keywords) << row.type;
        EXPECT_EQ(info->label, "") << row.type;
        // Creating the operator shows that the table entry builds the type it is listed under.
        EXPECT_EQ(OperatorRegistry::builtin().create(row.type)->typeName(), row.type);
    }
    EXPECT_EQ(OperatorRegistry::builtin().info("Scalp")->description, "The mesh the hair grows on.");
}

}  // namespace
}  // namespace quorvane
