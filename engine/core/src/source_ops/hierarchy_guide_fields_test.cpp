// Every field of a hierarchy guide travels with it: through copies, the
// hierarchy's text, its change hash, the Guides node's key and guides, a
// mirror, a transfer and correctives. Each path names the fields it leaves
// behind on purpose; every other field must arrive.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/guides/correctives.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/scalp/transfer.h>
#include <quorvane/guides/tube_shape.h>

#include "guides/hierarchy_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

using quorvane::testing::standingGuide;

bool sameValue(const TubeProfile& a, const TubeProfile& b) {
    const bool sameShape = a.customShape && b.customShape ? a.customShape->name == b.customShape->name &&
                                                                a.customShape->contentHash == b.customShape->contentHash
                                                          : a.customShape == b.customShape;
    return sameShape && a.shape == b.shape && a.width == b.width && a.aspect == b.aspect && a.twist == b.twist &&
           a.roll == b.roll;
}
template <typename T>
bool sameValue(const T& a, const T& b) {
    return a == b;
}

// One field: copy it from one guide to another, compare it between two.
struct Field {
    std::string name;
    std::function<void(HierarchyGuide&, const HierarchyGuide&)> copy;
    std::function<bool(const HierarchyGuide&, const HierarchyGuide&)> same;
};

template <typename T>
Field field(const char* name, T HierarchyGuide::*member) {
    return Field{
        name, [member](HierarchyGuide& to, const HierarchyGuide& from) { to.*member = from.*member; },
        [member](const HierarchyGuide& a, const HierarchyGuide& b) { return sameValue(a.*member, b.*member); }};
}

// The one list of a guide's fields that every path below walks.
const std::vector<Field>& guideFields() {
    static const std::vector<Field> fields = {
        field("id", &HierarchyGuide::id),
        field("group", &HierarchyGuide::group),
        field("parent", &HierarchyGuide::parent),
        field("locked", &HierarchyGuide::locked),
        field("ownSegments", &HierarchyGuide::ownSegments),
        field("root", &HierarchyGuide::root),
        field("tube", &HierarchyGuide::tube),
        field("tubeless", &HierarchyGuide::tubeless),
        field("unrooted", &HierarchyGuide::unrooted),
        field("frameUp", &HierarchyGuide::frameUp),
        field("attributes", &HierarchyGuide::attributes),
        field("pointAttributes", &HierarchyGuide::pointAttributes),
        field("points", &HierarchyGuide::points),
        field("rootLocal", &HierarchyGuide::rootLocal),
        field("frameUpLocal", &HierarchyGuide::frameUpLocal),
        field("alignFrameUp", &HierarchyGuide::alignFrameUp),
        field("rootNormal", &HierarchyGuide::rootNormal),
        field("offsets", &HierarchyGuide::offsets),
        field("pointCount", &HierarchyGuide::pointCount),
    };
    return fields;
}

// Every member of the record, whatever the list says: the binding must name
// them all, so a member added to the record stops this file from compiling
// until it is named here; the first two tests then ask for its row above and
// its value in filledGuide.
auto membersOf(const HierarchyGuide& g) {
    const auto& [id, group, parent, locked, ownSegments, root, tube, tubeless, unrooted, frameUp, attributes,
                 pointAttributes, points, rootLocal, frameUpLocal, alignFrameUp, rootNormal, offsets, pointCount] = g;
    return std::tie(id, group, parent, locked, ownSegments, root, tube, tubeless, unrooted, frameUp, attributes,
                    pointAttributes, points, rootLocal, frameUpLocal, alignFrameUp, rootNormal, offsets, pointCount);
}

// Positions of the members in which two guides differ.
template <typename Tuple, std::size_t... I>
std::vector<std::size_t> differingMembers(const Tuple& a, const Tuple& b, std::index_sequence<I...>) {
    std::vector<std::size_t> out;
    ((sameValue(std::get<I>(a), std::get<I>(b)) ? void() : out.push_back(I)), ...);
    return out;
}

std::vector<std::size_t> differingMembers(const HierarchyGuide& a, const HierarchyGuide& b) {
    const auto ma = membersOf(a);
    const auto mb = membersOf(b);
    return differingMembers(ma, mb, std::make_index_sequence<std::tuple_size<decltype(ma)>::value>());
}

constexpr uint64_t kParentId = 1;
constexpr uint64_t kGuideId = 77;

// A guide whose every field differs from a fresh guide's: a locked child of
// guide 1 in group 2, standing at x = 0.55.
HierarchyGuide filledGuide(const std::shared_ptr<const CustomTubeShape>& shape) {
    HierarchyGuide g;
    auto& [id, group, parent, locked, ownSegments, root, tube, tubeless, unrooted, frameUp, attributes, pointAttributes,
           points, rootLocal, frameUpLocal, alignFrameUp, rootNormal, offsets, pointCount] = g;
    id = kGuideId;
    group = 2;
    parent = kParentId;
    locked = true;
    ownSegments = true;
    root = StrandRoot{3, 0.25f, 0.5f};
    tube.customShape = shape;
    tube.width = {0.2f, 0.1f};
    tube.aspect = {0.5f};
    tube.twist = {0.25f, 0.5f};
    tubeless = true;
    unrooted = true;
    frameUp = Vec3f(0.0f, 0.0f, 1.0f);
    attributes = {{"density", 0.5f}};
    points = standingGuide(0.55f, 0.0f);
    pointAttributes = {{"w", {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}}};
    rootLocal = {{0, 0, 0}, {0, 0.25f, 0}, {0, 0.5f, 0}, {0, 0.75f, 0}, {0, 1, 0}};
    frameUpLocal = Vec3f(0.0f, 0.0f, 1.0f);
    alignFrameUp = true;
    rootNormal = Vec3f(0.0f, 1.0f, 0.0f);
    offsets = {{0.01f, 0, 0}, {0.01f, 0, 0.25f}, {0.01f, 0, 0.5f}, {0.01f, 0, 0.75f}, {0.01f, 0, 1}};
    pointCount = 3;
    return g;
}

// Root group 1 with guide 1 at x = 0.5, child group 2 holding the filled
// guide. With `primary` the filled guide is a primary of group 1 instead.
GuideHierarchy fixture(bool primary = false) {
    GuideHierarchy h;
    const int32_t roots = h.addGroup("primary", 0);
    h.addGroup("kids", roots);
    h.addGuide(roots, standingGuide(0.5f, 0.0f), TubeProfile(), kParentId);
    HierarchyGuide g = filledGuide(h.setTubeShape("leaf", {{0, 1}, {-1, -0.5f}, {0, -1}, {1, -0.5f}}, 1));
    if (primary) {
        g.group = roots;
        g.parent = 0;
        g.locked = false;
    }
    h.guides.push_back(std::move(g));
    h.rebuildIndex();
    return h;
}

// Compares every field but those left behind; reports each by name.
void expectArrives(const HierarchyGuide& sent, const HierarchyGuide* got, const std::set<std::string>& leftBehind,
                   const std::string& path) {
    SCOPED_TRACE(path);
    ASSERT_NE(got, nullptr);
    for (const Field& field : guideFields()) {
        if (leftBehind.count(field.name)) continue;
        EXPECT_TRUE(field.same(sent, *got)) << field.name << " does not arrive through " << path;
    }
}

// State of the last evaluation on a scalp, never stored.
const std::set<std::string> kEvaluationState = {"alignFrameUp", "rootNormal"};

std::set<std::string> plus(std::set<std::string> a, const std::set<std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

TEST(HierarchyGuideFields, TheFilledGuideDiffersFromAFreshOneInEveryMember) {
    const GuideHierarchy h = fixture();
    const HierarchyGuide& filled = *h.findGuide(kGuideId);
    const std::size_t members = std::tuple_size<decltype(membersOf(filled))>::value;
    EXPECT_EQ(differingMembers(HierarchyGuide(), filled).size(), members);
    for (const Field& field : guideFields()) EXPECT_FALSE(field.same(HierarchyGuide(), filled)) << field.name;
}

TEST(HierarchyGuideFields, TheListHasARowForEveryMember) {
    const GuideHierarchy h = fixture();
    const HierarchyGuide& filled = *h.findGuide(kGuideId);
    HierarchyGuide rebuilt;
    for (const Field& field : guideFields()) field.copy(rebuilt, filled);
    for (std::size_t member : differingMembers(rebuilt, filled))
        ADD_FAILURE() << "member " << member << " of the guide (in declaration order) has no row in guideFields";
}

TEST(HierarchyGuideFields, CopiesCarryEveryField) {
    const GuideHierarchy h = fixture();
    const HierarchyGuide& sent = *h.findGuide(kGuideId);
    const HierarchyGuide copied(sent);
    expectArrives(sent, &copied, {}, "a copy");
    HierarchyGuide assigned;
    assigned = sent;
    expectArrives(sent, &assigned, {}, "an assignment");
    HierarchyGuide source(sent);
    const HierarchyGuide moved(std::move(source));
    expectArrives(sent, &moved, {}, "a move");
    const GuideHierarchy copy(h);
    expectArrives(sent, copy.findGuide(kGuideId), {}, "a copy of the hierarchy");
}

TEST(HierarchyGuideFields, TheTextCarriesEveryStoredField) {
    // A locked child keeps its world shape: its offsets are not written.
    const GuideHierarchy locked = fixture();
    expectArrives(*locked.findGuide(kGuideId), GuideHierarchy::fromJson(locked.toJson()).findGuide(kGuideId),
                  plus(kEvaluationState, {"offsets", "pointCount"}), "the text of a locked child");
    // A following child keeps its offsets; its world shape is derived.
    GuideHierarchy following = fixture();
    following.mutableGuide(kGuideId)->locked = false;
    expectArrives(*following.findGuide(kGuideId), GuideHierarchy::fromJson(following.toJson()).findGuide(kGuideId),
                  plus(kEvaluationState, {"points", "rootLocal", "frameUpLocal"}), "the text of a following child");
}

TEST(HierarchyGuideFields, EveryHashedFieldMovesTheChangeHash) {
    for (const bool primary : {false, true}) {
        const GuideHierarchy h = fixture(primary);
        const uint64_t full = h.computeChangeHash();
        for (const Field& field : guideFields()) {
            if (kEvaluationState.count(field.name)) continue;
            if (primary && (field.name == "parent" || field.name == "locked")) continue;  // 0 and false already
            GuideHierarchy reset = h;
            field.copy(*reset.mutableGuide(kGuideId), HierarchyGuide());
            reset.rebuildIndex();
            EXPECT_NE(reset.computeChangeHash(), full) << field.name << (primary ? " (primary)" : " (child)");
        }
    }
}

// A Guides node choosing `group`: "kids" selects the filled guide, "primary"
// makes it a family guide of the selection.
struct GuidesNode {
    explicit GuidesNode(const std::string& group = "kids") {
        registerGuidesOperator(registry);
        id = graph.addNode("Guides", registry);
        graph.operatorOf(id).params().set("group", ParamValue{group});
    }
    uint64_t key(const std::shared_ptr<const GuideHierarchy>& h) {
        ExternalInputs externals;
        externals.set("hierarchy", NodeValue{h}, 5);
        return graph.operatorOf(id).externalInputHash("hierarchy", *externals.find("hierarchy"));
    }
    std::shared_ptr<const GuideSet> guides(const std::shared_ptr<const GuideHierarchy>& h) {
        ExternalInputs externals;
        externals.set("hierarchy", NodeValue{h}, 5);
        EvalContext context;
        context.externals = &externals;
        NodeValue out = graph.evaluate(id, context);
        return guidesFromValue(&out);
    }
    OperatorRegistry registry;
    Graph graph;
    uint32_t id = 0;
};

// What the node's guides are made of; the rest of a hierarchy guide stays in
// the hierarchy.
const std::set<std::string> kFlatFields = {
    "id", "root", "tube", "tubeless", "unrooted", "frameUp", "attributes", "pointAttributes", "points"};

// A family guide comes without attributes.
const std::set<std::string> kFamilyFields = {"id", "root", "tube", "tubeless", "unrooted", "frameUp", "points"};

TEST(HierarchyGuideFields, TheGuidesNodeKeyMovesWithEveryFieldItsGuidesCarry) {
    const auto h = std::make_shared<const GuideHierarchy>(fixture());
    for (const auto& [group, fields] :
         {std::make_pair(std::string("kids"), kFlatFields), std::make_pair(std::string("primary"), kFamilyFields)}) {
        const uint64_t full = GuidesNode(group).key(h);
        for (const Field& field : guideFields()) {
            if (!fields.count(field.name)) continue;
            auto reset = std::make_shared<GuideHierarchy>(*h);
            field.copy(*reset->mutableGuide(kGuideId), HierarchyGuide());
            reset->rebuildIndex();
            // A fresh node each time: its memo would answer from the last key.
            EXPECT_NE(GuidesNode(group).key(reset), full) << field.name << " of a guide of group " << group;
        }
    }
}

TEST(HierarchyGuideFields, FlatGuidesCarryWhatAFlatGuideHolds) {
    const auto h = std::make_shared<const GuideHierarchy>(fixture());
    const HierarchyGuide& sent = *h->findGuide(kGuideId);
    std::vector<std::pair<std::string, GuideSet>> sets = {{"flattenGroup", h->flattenGroup(2)},
                                                          {"flatten", h->flatten(1)}};
    sets.emplace_back("the Guides node", *GuidesNode().guides(h));
    for (const auto& [path, set] : sets) {
        SCOPED_TRACE(path);
        const Guide* got = nullptr;
        for (const Guide& g : set.guides)
            if (g.id == kGuideId) got = &g;
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->root, sent.root);
        EXPECT_EQ(got->points, sent.points);
        EXPECT_EQ(got->hasTube, !sent.tubeless);
        EXPECT_TRUE(sameValue(got->tube, sent.tube));
        EXPECT_EQ(got->frameUp, sent.frameUp);
        EXPECT_EQ(got->attributes, sent.attributes);
        EXPECT_EQ(got->pointAttributes, sent.pointAttributes);
    }

    const std::shared_ptr<const GuideSet> chosen = GuidesNode("primary").guides(h);
    ASSERT_TRUE(chosen && chosen->relatedGuides);
    const Guide* family = nullptr;
    for (const Guide& g : *chosen->relatedGuides)
        if (g.id == kGuideId) family = &g;
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(family->root, sent.root);
    EXPECT_EQ(family->points, sent.points);
    EXPECT_EQ(family->hasTube, !sent.tubeless);
    EXPECT_TRUE(sameValue(family->tube, sent.tube));
    EXPECT_EQ(family->frameUp, sent.frameUp);
    EXPECT_EQ(family->level, 1);
}

// A reflected guide is a new guide of the same group, tube, flags and values;
// its place in the hierarchy and its binding to the scalp are made afresh.
const std::set<std::string> kMadeAfresh = {"id",           "parent",       "root",       "rootLocal",
                                           "frameUpLocal", "alignFrameUp", "rootNormal", "offsets",
                                           "pointCount",   "points",       "frameUp"};

void expectMirrored(const HierarchyGuide& sent, const HierarchyGuide* got, const std::string& path) {
    expectArrives(sent, got, kMadeAfresh, path);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->points.size(), sent.points.size());
    for (std::size_t i = 0; i < sent.points.size(); ++i)
        EXPECT_EQ(got->points[i], Vec3f(-sent.points[i].x, sent.points[i].y, sent.points[i].z)) << path;
    EXPECT_EQ(got->frameUp, Vec3f(-sent.frameUp.x, sent.frameUp.y, sent.frameUp.z)) << path;
    EXPECT_EQ(got->root.face, -1) << path;
}

TEST(HierarchyGuideFields, AMirrorCarriesAllButItsPlaceAndBinding) {
    GuideHierarchy all = fixture();
    const HierarchyGuide sent = *all.findGuide(kGuideId);
    const std::vector<uint64_t> made = all.mirrorAll(0, 0.0f, true);
    ASSERT_EQ(made.size(), 2u);  // the parent's mirror, then the child's
    expectMirrored(sent, all.findGuide(made[1]), "mirrorAll");
    EXPECT_EQ(all.findGuide(made[1])->parent, made[0]);

    GuideHierarchy group = fixture(true);
    const HierarchyGuide primary = *group.findGuide(kGuideId);
    const std::vector<uint64_t> mirrored = group.mirrorGroup(1, 0, 0.0f, true);
    ASSERT_EQ(mirrored.size(), 2u);
    expectMirrored(primary, group.findGuide(mirrored[1]), "mirrorGroup");
}

TEST(HierarchyGuideFields, ATransferAndCorrectivesMoveTheShapeAndKeepTheRest) {
    const ScalpMesh from = quorvane::testing::flatScalp();
    const ScalpMesh to = quorvane::testing::flatScalp(2.0f);
    // What moving a guide to new points changes: the points, their frame and
    // the bound form, and with them the evaluation's state.
    const std::set<std::string> moved =
        plus(kEvaluationState, {"points", "root", "frameUp", "rootLocal", "frameUpLocal"});
    for (const bool primary : {false, true}) {
        const std::string kind = primary ? " of a primary guide" : " of a locked child";
        GuideHierarchy transferred = fixture(primary);
        const HierarchyGuide sent = *transferred.findGuide(kGuideId);
        transferred.transfer(from, to, ScalpFit());
        expectArrives(sent, transferred.findGuide(kGuideId), moved, "a transfer" + kind);

        GuideHierarchy corrected = fixture(primary);
        Correctives correctives;
        CorrectiveLayer layer;
        layer.name = "lift";
        layer.offsets[kGuideId] = std::vector<Vec3f>(sent.points.size(), Vec3f(0.1f, 0.0f, 0.0f));
        correctives.layers.push_back(layer);
        correctives.apply(corrected, 0.0, &from, nullptr);
        EXPECT_NE(corrected.findGuide(kGuideId)->points, sent.points);
        expectArrives(sent, corrected.findGuide(kGuideId), moved, "correctives" + kind);
    }
}

}  // namespace
}  // namespace quorvane
