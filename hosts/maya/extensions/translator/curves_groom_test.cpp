// Curves mode on grooms with feathers, instances, scales and motion: which
// nodes are written, their deformation keys, and what an update reuses.

#include "curves_export.h"
#include "extension_fixture.h"
#include "groom_variants.h"
#include "evaluator_leases.h"
#include "node_evaluator.h"
#include "procedural_test_support.h"

#include <maya/MFnDependencyNode.h>
#include <mayastandin/scene.h>

#include <quorvane/export/output_allocation.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace quorvane::maya::testing {
namespace {

using aistandin::Severity;

// patchThrough builds the groom and stores its shape, exportPatch exports it, and strandsAtFrame
// evaluates the strands to compare with. message and strandsAtFrame read the stored shape, so
// patchThrough has to come first.
class CurvesGroomTest : public ExtensionTest {
protected:
    // Tests that walk a table call TearDown and SetUp by hand between rows, so whatever a row
    // relies on has to be set up here.
    void SetUp() override {
        ExtensionTest::SetUp();
        loadExtension();
        session->setExportFrame(1.0);
    }
    // A test that compares with strandsAtFrame must pass it the same density, 0.02 by default,
    // because another density gives another set of strands.
    MDagPath patchThrough(const std::vector<nlohmann::json>& chain, double density = 0.02) {
        patch = curvesPatch(chain, density, created);
        shape = patch.nodes.shape;
        MDagPath path;
        MDagPath::getAPathTo(shape, path);
        return path;
    }
    CNodeTranslator* exportPatch(const MDagPath& path) {
        // Cleared so that message counts start with this export. session->update does not come
        // through here, so counts add up over a later update: one warning per export becomes two.
        aistandin::clearLog();
        CNodeTranslator* translator = session->exportShape(path, "quorvane");
        EXPECT_NE(translator, nullptr);
        return translator;
    }
    // Builds the exporter's whole log line, node name included, so the text given by a test must
    // follow the exporter's wording to the letter.
    std::string message(const std::string& text) const {
        return "[quorvane] " + std::string(MFnDependencyNode(shape).name().asChar()) + ": " + text;
    }
    // The node's strands at a frame, as the translator evaluates them.
    std::shared_ptr<const StrandSet> strandsAtFrame(double frame, float density) {
        // strandsAt takes no frame, so Maya's current time has to be moved before the evaluation.
        MAnimControl::setCurrentTime(MTime(frame, MTime::uiUnit()));
        std::shared_ptr<NodeEvaluator> lease = leaseEvaluator(shape, 0);
        std::string error;
        std::shared_ptr<const StrandSet> strands = lease->strandsAt(density, &error, nullptr, false);
        EXPECT_NE(strands, nullptr) << error;
        releaseEvaluator(lease);
        // 1/24 of a second is frame 1 at 24 frames a second, the export frame from SetUp. Without
        // this, later work in the test would start from the frame asked for here.
        MAnimControl::setCurrentTime(secondsToMayaTime(1.0 / 24.0));
        return strands;
    }
    // A scene mesh "leaf" for the instances.
    void leafMesh() { createMesh("leaf", gridMesh(1, 1, 0.05f)); }

    PatchGroom patch;
    MObject shape;
};

// The channel is a flag stored as one float per strand: 0.0 does not count, 0.5 and above does. A
// groom without the channel has no rachis strands and gives 0.
std::size_t rachisCount(const StrandSet& strands) {
    const std::vector<float>* rachis = strands.strandChannel("rachis");
    if (rachis == nullptr) return 0;
    return static_cast<std::size_t>(std::count_if(rachis->begin(), rachis->end(), [](float r) { return r >= 0.5f; }));
}

TEST_F(CurvesGroomTest, RachisStrandsAreOnlyInTheRachisMesh) {
    // With 0 barbs the feathers are rachis alone and the curves node ends up empty; with 4 barbs
    // there are strands left for it.
    const struct {
        int barbs;
        bool anyCurves;
    } table[] = {{0, false}, {4, true}};
    for (const auto& c : table) {
        // The first row uses the scene googletest has already set up. A later row replaces it, so
        // that no node or message of the row before is counted.
        if (&c != table) {
            TearDown();
            SetUp();
        }
        const MDagPath path = patchThrough({propagateNode(c.barbs)});
        CNodeTranslator* translator = exportPatch(path);
        ASSERT_NE(translator, nullptr);
        const std::shared_ptr<const StrandSet> strands = strandsAtFrame(1.0, 0.02f);
        ASSERT_NE(strands, nullptr);
        const std::size_t rachis = rachisCount(*strands);
        EXPECT_GT(rachis, 0u) << c.barbs;
        // num_points has one entry per curve, so its length is the curve count. A rachis strand
        // present in both nodes would render twice, and the subtraction below would not hold.
        const uint32_t curves = AiArrayGetNumElements(AiNodeGetArray(translator->GetArnoldNode(), "num_points"));
        EXPECT_EQ(curves, strands->strandCount() - rachis) << c.barbs;
        EXPECT_EQ(curves > 0, c.anyCurves) << c.barbs;
        AtNode* mesh = translator->GetArnoldNode("rachis");
        ASSERT_NE(mesh, nullptr) << c.barbs;
        EXPECT_GT(AiArrayGetNumElements(AiNodeGetArray(mesh, "vlist")), 0u) << c.barbs;
        EXPECT_EQ(arnold::testing::nodesOf(AiNodeGetArray(mesh, "shader")),
                  std::vector<AtNode*>{translator->GetArnoldNode("rachisSurface")})
            << c.barbs;
        EXPECT_NE(translator->GetArnoldNode("rachisColor"), nullptr) << c.barbs;
        // Leaving the rachis out of the curves is intended, so it must not be reported like
        // strands with bad points.
        EXPECT_EQ(aistandin::countMessages(Severity::Warning, "left out of the curves"), 0u) << c.barbs;
        EXPECT_EQ(aistandin::countMessages(Severity::Error, ""), 0u) << c.barbs;
    }
}

TEST_F(CurvesGroomTest, ARachisUsedThroughMayaIsNotExported) {
    const MDagPath path = patchThrough({propagateNode(4)});
    createMesh("rachisCopy", gridMesh(1, 1, 1.0f));
    // The connection has to exist before the export, which is when the exporter decides whether
    // the rachis is its own to write.
    ASSERT_TRUE(mayastandin::connect("groom1Shape.outRachis", "rachisCopyShape.inMesh"));
    CNodeTranslator* translator = exportPatch(path);
    ASSERT_NE(translator, nullptr);
    for (const char* tag : {"rachis", "rachisSurface", "rachisColor"})
        EXPECT_EQ(translator->GetArnoldNode(tag), nullptr) << tag;
    // The barbs are still curves; only the rachis is left to the Maya mesh.
    EXPECT_GT(AiArrayGetNumElements(AiNodeGetArray(translator->GetArnoldNode(), "num_points")), 0u);
}

TEST_F(CurvesGroomTest, ScalesThatHideTheirStrandsHideTheCurves) {
    // A visibility of 0xFF shows the node to all ray types, 0 to none.
    const struct {
        bool showStrands;
        uint8_t visibility;
    } table[] = {{true, 0xFF}, {false, 0}};
    for (const auto& c : table) {
        if (&c != table) {
            TearDown();
            SetUp();
        }
        const MDagPath path = patchThrough({graphNode("scales", "Scales", {{"showStrands", c.showStrands}})});
        CNodeTranslator* translator = exportPatch(path);
        ASSERT_NE(translator, nullptr);
        EXPECT_EQ(AiNodeGetByte(translator->GetArnoldNode(), "visibility"), c.visibility) << c.showStrands;
        AtNode* scales = translator->GetArnoldNode("scales");
        ASSERT_NE(scales, nullptr) << c.showStrands;
        EXPECT_EQ(translator->GetArnoldNode("instances"), nullptr) << "all on the skin";
        // vidxs holds three vertex indices per triangle, so 12 indices are 4 triangles. The result
        // is then looked up in the info message, which ties the logged count to the geometry in
        // the node.
        const std::size_t triangles = AiArrayGetNumElements(AiNodeGetArray(scales, "vidxs")) / 3;
        EXPECT_GT(triangles, 0u) << c.showStrands;
        EXPECT_EQ(aistandin::countMessages(Severity::Info, " scales, " + std::to_string(triangles) + " triangles ("),
                  1u)
            << c.showStrands;
    }
}

TEST_F(CurvesGroomTest, WindKeysAreTheStrandsOfEachStep) {
    const MDagPath path = patchThrough({graphNode("wind", "Wind")}, 1.0);
    session->setMotionSteps(3);
    const double frames[] = {0.75, 1.0, 1.25};
    session->setMotionFrames({frames[0], frames[1], frames[2]});
    CNodeTranslator* translator = exportPatch(path);
    ASSERT_NE(translator, nullptr);
    AtNode* curves = translator->GetArnoldNode();
    AtArray* points = AiNodeGetArray(curves, "points");
    ASSERT_EQ(AiArrayGetNumKeys(points), 3u);
    std::vector<std::shared_ptr<const StrandSet>> steps;
    for (uint8_t key = 0; key < 3; ++key) {
        steps.push_back(strandsAtFrame(frames[key], 1.0f));
        ASSERT_NE(steps.back(), nullptr);
        // The counts have to match before the memcmp, which reads pointCount() points from both
        // sides.
        ASSERT_EQ(AiArrayGetNumElements(points), steps.back()->pointCount());
        EXPECT_EQ(std::memcmp(AiArrayMapKey(points, key), steps.back()->positions().data(),
                              steps.back()->pointCount() * sizeof(Vec3f)),
                  0)
            << "key " << int(key);
    }
    // Guards against a hollow pass: if the wind did nothing, three copies of the first step would
    // also satisfy the loop above.
    EXPECT_NE(
        std::memcmp(steps[0]->positions().data(), steps[2]->positions().data(), steps[0]->pointCount() * sizeof(Vec3f)),
        0)
        << "the wind moves the strands";
    // The motion range is relative to the export frame 1.0: 0.75 - 1.0 = -0.25 and 1.25 - 1.0 =
    // 0.25.
    EXPECT_FLOAT_EQ(AiNodeGetFlt(curves, "motion_start"), -0.25f);
    EXPECT_FLOAT_EQ(AiNodeGetFlt(curves, "motion_end"), 0.25f);
    EXPECT_EQ(aistandin::countMessages(Severity::Warning, "change between motion steps"), 0u);
    EXPECT_EQ(aistandin::countMessages(Severity::Error, ""), 0u);
}

TEST_F(CurvesGroomTest, StrandsThatChangeBetweenStepsKeepTheFirstStepAndWarnOncePerExport) {
    // Every strand is culled from frame 1.1 on: the last step has none.
    const MDagPath path = patchThrough({graphNode("cull", "Cull", {{"keep", {{"expression", "frame < 1.1"}}}})}, 0.1);
    session->setMotionSteps(4);
    // Frames 1.25 and 1.5 both fail frame < 1.1, so two steps cannot be written, yet only one
    // warning may appear.
    session->setMotionFrames({0.75, 1.0, 1.25, 1.5});
    CNodeTranslator* translator = exportPatch(path);
    ASSERT_NE(translator, nullptr);
    const std::string warning =
        message("strands change between motion steps (give the groom a rest mesh); rendering without deformation blur");
    EXPECT_EQ(said(Severity::Warning, warning), 1u);
    AtArray* points = AiNodeGetArray(translator->GetArnoldNode(), "points");
    ASSERT_EQ(AiArrayGetNumKeys(points), 4u);
    // The first motion step is frame 0.75, not the export frame 1.0, so its strands are the ones
    // the unwritten keys must hold.
    const std::shared_ptr<const StrandSet> first = strandsAtFrame(0.75, 0.1f);
    ASSERT_NE(first, nullptr);
    ASSERT_GT(first->pointCount(), 0u);
    ASSERT_EQ(AiArrayGetNumElements(points), first->pointCount());
    // Keys 2 and 3 were not written and still hold the first step's points. Key 1 is frame 1.0,
    // where the strands are still there and have not moved, so it has the same bytes.
    for (uint8_t key = 0; key < 4; ++key)
        EXPECT_EQ(
            std::memcmp(AiArrayMapKey(points, key), first->positions().data(), first->pointCount() * sizeof(Vec3f)), 0)
            << "key " << int(key);
    // The warning is per export: an update says it again.
    ASSERT_TRUE(session->update(path));
    // One from the export and one from the update, since the log is not cleared in between.
    EXPECT_EQ(said(Severity::Warning, warning), 2u);
}

TEST_F(CurvesGroomTest, ChildrenThatChangeBetweenStepsWarnOncePerExportEach) {
    leafMesh();
    // Every strand is culled from frame 1.1 on, and with them the feathers,
    // the instances and the scales.
    std::vector<nlohmann::json> chain = {graphNode("cull", "Cull", {{"keep", {{"expression", "frame < 1.1"}}}})};
    for (const nlohmann::json& node : childrenChain()) chain.push_back(node);
    const MDagPath path = patchThrough(chain);
    session->setMotionSteps(3);
    // The first step needs strands, or there would be no child nodes to compare. Both later steps
    // have none, so a warning given per step would be counted twice.
    session->setMotionFrames({1.0, 1.25, 1.5});
    CNodeTranslator* translator = exportPatch(path);
    ASSERT_NE(translator, nullptr);
    for (const char* tag : {"instances", "scales", "rachis"}) ASSERT_NE(translator->GetArnoldNode(tag), nullptr) << tag;
    const std::string warnings[] = {
        message("strands change between motion steps (give the groom a rest mesh); rendering without deformation blur"),
        message("instances change between motion steps (give the groom a rest mesh); they render without "
                "deformation blur on those steps"),
        message("scales change between motion steps (give the groom a rest mesh); they render without deformation "
                "blur on those steps"),
        message("the feathers' rachis changes between motion steps; it renders without deformation blur on those "
                "steps"),
    };
    for (const std::string& warning : warnings) EXPECT_EQ(said(Severity::Warning, warning), 1u) << warning;
    // Keys that were not written keep the first step's geometry.
    for (const char* tag : {"scales", "rachis"}) {
        AtArray* vlist = AiNodeGetArray(translator->GetArnoldNode(tag), "vlist");
        // The array has three keys although only the first one was filled from strands, so keys 1
        // and 2 are compared with key 0.
        ASSERT_EQ(AiArrayGetNumKeys(vlist), 3u) << tag;
        const std::size_t bytes = AiArrayGetNumElements(vlist) * sizeof(Vec3f);
        for (uint8_t key = 1; key < 3; ++key)
            EXPECT_EQ(std::memcmp(AiArrayMapKey(vlist, 0), AiArrayMapKey(vlist, key), bytes), 0) << tag << int(key);
    }
    // Per export: an update says each again.
    ASSERT_TRUE(session->update(path));
    for (const std::string& warning : warnings) EXPECT_EQ(said(Severity::Warning, warning), 2u) << warning;
    EXPECT_EQ(aistandin::countMessages(Severity::Error, ""), 0u);
}

// Strands scaled so far that their own points stay finite but the placements
// and the scales' geometry on them do not: those instances and scales are
// left out with one warning each per export, and no node holds a value that
// is not finite. (The feathers' propagation gives no rachis at such a scale.)
TEST_F(CurvesGroomTest, InstancesAndScalesPastTheFloatRangeAreLeftOutWithOneWarningEach) {
    leafMesh();
    // 1e25 is well inside the float range of about 3.4e38, but a product of two such lengths is
    // near 1e50 and overflows.
    std::vector<nlohmann::json> chain = {graphNode("huge", "Transform", {{"space", "world"}, {"scale", 1e25}})};
    for (const nlohmann::json& node : childrenChain()) chain.push_back(node);
    const MDagPath path = patchThrough(chain, 0.05);
    CNodeTranslator* translator = exportPatch(path);
    ASSERT_NE(translator, nullptr);
    const std::string warnings[] = {
        message("197 instances with a matrix that is not a number are left out of the instancer"),
        message("417 scales with a point or normal that is not a number are left out of the scales"),
    };
    // Pass 1 checks the export and pass 2 the update. The log is not cleared between them, so the
    // total is 2 warnings after pass 1 and 4 after pass 2.
    for (std::size_t pass = 1; pass <= 2; ++pass) {
        for (const std::string& warning : warnings) EXPECT_EQ(said(Severity::Warning, warning), pass) << warning;
        EXPECT_EQ(aistandin::countMessages(Severity::Warning, ""), 2 * pass) << "nothing else to say";
        EXPECT_EQ(aistandin::countMessages(Severity::Error, ""), 0u);
        for (const char* tag : {"", "instances", "scales", "rachis"}) {
            AtNode* node = translator->GetArnoldNode(tag);
            if (node == nullptr) continue;
            // A child node that has lost its whole content must be hidden. The curves node is not
            // held to this, because the strands' own points stay finite.
            if (*tag != '\0') {
                EXPECT_EQ(AiNodeGetByte(node, "visibility"), 0) << tag << ": nothing is left in it";
            }
            for (const char* param : {"points", "vlist", "nlist", "instance_matrix"}) {
                // The nodes are of different types, so a parameter is read only where the node's
                // type has it.
                if (AiNodeEntryLookUpParameter(AiNodeGetNodeEntry(node), param) == nullptr) continue;
                AtArray* array = AiNodeGetArray(node, param);
                // The mapped array holds its keys one after another, so the count covers elements
                // and keys: 10 matrices with 2 keys are 10 * 2 * 16 = 320 floats, and 10 vectors
                // with 2 keys are 10 * 2 * 3 = 60.
                const std::size_t floats = std::size_t(AiArrayGetNumElements(array)) * AiArrayGetNumKeys(array) *
                                           (AiArrayGetType(array) == AI_TYPE_MATRIX ? 16 : 3);
                const float* values = static_cast<const float*>(AiArrayMap(array));
                for (std::size_t i = 0; i < floats; ++i)
                    ASSERT_TRUE(std::isfinite(values[i])) << tag << "." << param << " " << i;
                AiArrayUnmap(array);
            }
        }
        if (pass == 1) {
            ASSERT_TRUE(session->update(path));
        }
    }
}

TEST_F(CurvesGroomTest, AnUpdateRefillsEveryNodeByItsTag) {
    leafMesh();
    const std::vector<nlohmann::json> chain = childrenChain();
    std::vector<nlohmann::json> tinted = chain;
    // Gives the curves a user parameter that the second graph no longer has, so a declaration
    // surviving the update would show.
    tinted.push_back(graphNode("tint", "Attribute", {{"name", "tint"}, {"value", 0.25}}));
    const MDagPath path = patchThrough(tinted);
    CNodeTranslator* translator = exportPatch(path);
    ASSERT_NE(translator, nullptr);
    const std::vector<std::string> tags = {"instances",  "prototype0", "scales",        "scaleSurface",
                                           "scaleColor", "rachis",     "rachisSurface", "rachisColor"};
    // Keeps the pointers by tag, to show below that the update hands back the very same nodes.
    std::map<std::string, AtNode*> first;
    for (const std::string& tag : tags) {
        first[tag] = translator->GetArnoldNode(tag.c_str());
        EXPECT_NE(first[tag], nullptr) << tag;
    }
    AtNode* curves = translator->GetArnoldNode();
    EXPECT_NE(AiNodeLookUpUserParameter(curves, "tint"), nullptr);

    // Without the attribute node the curves lose its user parameter.
    setText(shape, "graph", graphThrough(patch.document.at("graph"), chain).dump());
    // Both logs start empty, so the checks below see the update alone and not the first export,
    // which did add the nodes.
    session->clearLog();
    aistandin::clearLog();
    ASSERT_TRUE(session->update(path));
    EXPECT_EQ(session->translator(path), translator);
    const std::vector<std::string>& log = session->log();
    for (const std::string& tag : tags) {
        EXPECT_EQ(translator->GetArnoldNode(tag.c_str()), first[tag]) << tag;
        // Exactly once: zero would mean the update never asked for the node, and two that it asked
        // for it twice.
        EXPECT_EQ(std::count(log.begin(), log.end(), "reuse " + tag), 1) << tag;
    }
    // rfind with position 0 can match only at the start of the entry, so npos means that the entry
    // does not begin with AddArnoldNode.
    for (const std::string& entry : log) EXPECT_EQ(entry.rfind("AddArnoldNode", 0), std::string::npos) << entry;
    EXPECT_EQ(AiNodeLookUpUserParameter(curves, "tint"), nullptr);
    EXPECT_NE(AiNodeLookUpUserParameter(curves, "strand_id"), nullptr);
    EXPECT_EQ(aistandin::countMessages(Severity::Error, ""), 0u);
    EXPECT_EQ(aistandin::countMessages(Severity::Warning, "AiNodeDeclare"), 0u);

    const std::map<std::string, std::vector<const char*>> params = {
        {"", {"num_points", "points", "radius", "uvs", "shader"}},
        {"instances", {"nodes", "instance_matrix", "node_idxs", "matrix"}},
        {"prototype0", {"vlist", "vidxs", "nsides"}},
        {"scales", {"vlist", "vidxs", "nsides", "shader", "uvlist"}},
        {"rachis", {"vlist", "vidxs", "nsides", "shader"}},
    };
    // Read before the release, because the nodes are compared with those of a new export. Equal
    // bytes show that an updated node keeps nothing from the tinted export before it.
    const NodeArrays updated = arraysOf(*translator, params);
    const std::string updatedIds = arrayBytes(arnold::testing::userArray(curves, "strand_id"));
    ASSERT_TRUE(session->release(path));
    CNodeTranslator* fresh = exportPatch(path);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(fresh->GetArnoldNode(), nullptr);
    const NodeArrays again = arraysOf(*fresh, params);
    for (const auto& [name, bytes] : updated) {
        // The sizes come first so that a failure prints two numbers. The bytes are compared inside
        // EXPECT_TRUE, which keeps the raw data out of the test output.
        EXPECT_EQ(again.at(name).size(), bytes.size()) << name;
        EXPECT_TRUE(again.at(name) == bytes) << name;
    }
    EXPECT_EQ(arrayBytes(arnold::testing::userArray(fresh->GetArnoldNode(), "strand_id")), updatedIds);
    // Two empty arrays would also compare equal, so this makes sure there was something to
    // compare.
    for (const auto& [name, bytes] : updated) EXPECT_FALSE(bytes.empty()) << name;
}

TEST_F(CurvesGroomTest, AnUpdateHidesTheChildNodesItNoLongerFills) {
    leafMesh();
    const std::vector<nlohmann::json> children = childrenChain();
    const MDagPath path = patchThrough(children);
    CNodeTranslator* translator = exportPatch(path);
    ASSERT_NE(translator, nullptr);
    const char* tags[] = {"instances", "scales", "rachis"};
    for (const char* tag : tags) {
        ASSERT_NE(translator->GetArnoldNode(tag), nullptr) << tag;
        EXPECT_EQ(AiNodeGetByte(translator->GetArnoldNode(tag), "visibility"), 0xFF) << tag;
    }
    // The plain groom: the nodes stay (MtoA keeps them by tag) but render nothing.
    setText(shape, "graph", patch.document.at("graph").dump());
    ASSERT_TRUE(session->update(path));
    for (const char* tag : tags) EXPECT_EQ(AiNodeGetByte(translator->GetArnoldNode(tag), "visibility"), 0) << tag;
    EXPECT_EQ(AiNodeGetByte(translator->GetArnoldNode(), "visibility"), 0xFF);
    // Back again: refilled and shown.
    setText(shape, "graph", graphThrough(patch.document.at("graph"), children).dump());
    // Hiding does not last: the set of filled children is built anew at each export, and a child
    // that is filled again goes back to 0xFF.
    ASSERT_TRUE(session->update(path));
    for (const char* tag : tags) EXPECT_EQ(AiNodeGetByte(translator->GetArnoldNode(tag), "visibility"), 0xFF) << tag;
}

// Memory that runs out past the graph, at each place the curve data and the
// Arnold nodes are made and in every method MtoA calls (as an export and a
// release list them): the error says what ran out, nothing leaves the
// translator, a failed export leaves nothing to render, and the next update
// (or export) fills and shows every node again.
TEST_F(CurvesGroomTest, MemoryThatRunsOutPastTheGraphSaysWhatRanOut) {
    leafMesh();
    const MDagPath path = patchThrough(childrenChain());
    // Two steps, so that the motion places are reached as well. Steps count from 0, which is why
    // the error expected further down names motion step 1.
    session->setMotionSteps(2);
    session->setMotionFrames({1.0, 1.25});
    // This first run lists the places an export and a release reach, and no error is expected from
    // it. The release belongs to it because one place is reached only there. The list is read
    // before the hook is switched off with nullptr.
    failOutputAllocationsAt("");
    CNodeTranslator* translator = exportPatch(path);
    ASSERT_TRUE(session->release(path));
    std::vector<std::string> places = reachedOutputAllocations();
    failOutputAllocationsAt(nullptr);
    ASSERT_NE(translator, nullptr);
    // Sorted in a copy, so this check does not depend on the order in which the places are
    // reached, while the loop further down still walks them in that order.
    std::vector<std::string> sorted = places;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"Arnold curves", "Arnold evaluator release", "Arnold export",
                                                "Arnold hair shader", "Arnold instancer", "Arnold motion keys",
                                                "Arnold motion step", "Arnold node", "Arnold rachis", "Arnold scales",
                                                "Arnold translator", "curve export data"}));
    EXPECT_EQ(aistandin::countMessages(Severity::Error, ""), 0u);

    // The translator's own life: made, its main node made, released.
    const std::string none = "fewer strands or points, or more memory";
    // These three places belong to making and releasing the translator and need their own checks.
    // The second loop skips them and covers the other nine of the twelve. The first message has no
    // node name in it.
    const std::map<std::string, std::string> lifetime = {
        {"Arnold translator", "[quorvane] not enough memory to make the groom's translator: " + none},
        {"Arnold node", message("not enough memory to make the Arnold nodes: " + none)},
        {"Arnold evaluator release", message("not enough memory to release the groom's evaluator: " + none)},
    };
    for (const auto& [place, error] : lifetime) {
        // The release place is armed after the export, so that only the release can fail; the
        // other two are armed before it.
        const bool release = place == "Arnold evaluator release";
        aistandin::clearLog();
        if (!release) failOutputAllocationsAt(place.c_str());
        CNodeTranslator* made = session->exportShape(path, "quorvane");
        failOutputAllocationsAt(release ? place.c_str() : nullptr);
        if (made != nullptr) EXPECT_TRUE(session->release(path)) << place;
        failOutputAllocationsAt(nullptr);
        // Only a failure to make the translator gives null. When the main node cannot be made, the
        // translator is still returned and has to be released.
        EXPECT_EQ(made == nullptr, place == "Arnold translator") << place;
        // One error with this exact text, and below one error in total, so the failure is reported
        // once and causes no further message.
        EXPECT_EQ(aistandin::countMessages(Severity::Error, error), 1u) << place;
        EXPECT_EQ(aistandin::countMessages(Severity::Error, ""), 1u) << place;
        // Every lease went back: the next translator leases the one evaluator again.
        EXPECT_EQ(evaluatorCache().find(evaluatorKey(shape, 0)).use_count(), 2) << place;
        aistandin::clearLog();
        // With the failure switched off, a new export must work without errors, which shows that
        // the failed one left nothing in its way.
        ASSERT_NE(session->exportShape(path, "quorvane"), nullptr) << place;
        EXPECT_EQ(aistandin::countMessages(Severity::Error, ""), 0u) << place;
        ASSERT_TRUE(session->release(path)) << place;
    }

    translator = exportPatch(path);
    ASSERT_NE(translator, nullptr);
    // The loop uses these pointers throughout, which relies on updates refilling the same nodes
    // instead of replacing them.
    const std::vector<AtNode*> nodes = {translator->GetArnoldNode(), translator->GetArnoldNode("instances"),
                                        translator->GetArnoldNode("scales"), translator->GetArnoldNode("rachis")};
    for (const std::string& place : places) {
        if (lifetime.count(place) != 0) continue;
        // The motion places are reached after the first step has filled the nodes, and the shader
        // place costs only the shader, so in these cases the nodes stay visible. At the other
        // places the geometry may be unfinished, and the nodes are hidden.
        const bool motion = place == "Arnold motion keys" || place == "Arnold motion step";
        const bool shader = place == "Arnold hair shader";
        aistandin::clearLog();
        failOutputAllocationsAt(place.c_str());
        // Kept in a bool so that the failure is switched off before ASSERT_TRUE can leave the
        // test; otherwise it would still be armed for the tests after it.
        const bool updated = session->update(path);
        failOutputAllocationsAt(nullptr);
        ASSERT_TRUE(updated) << place;
        const std::string what = motion   ? "add motion step 1 to the Arnold nodes"
                                 : shader ? "make the Arnold hair shader"
                                          : "make the Arnold nodes";
        EXPECT_EQ(aistandin::countMessages(Severity::Error, message("not enough memory to " + what + ": " + none)),
                  1u)
            << place;
        EXPECT_EQ(aistandin::countMessages(Severity::Error, ""), 1u) << place;
        for (AtNode* node : nodes)
            EXPECT_EQ(AiNodeGetByte(node, "visibility"), motion || shader ? 0xFF : 0)
                << place << ": " << AiNodeGetName(node);
        // Without its shader the curves take the renderer's default one.
        if (shader) {
            EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(nodes[0], "shader")), 0u);
        }

        aistandin::clearLog();
        // The next update has to repair what the failed one left: the visibility of the four
        // nodes, both points keys and the one shader entry on the curves.
        ASSERT_TRUE(session->update(path)) << place;
        EXPECT_EQ(aistandin::countMessages(Severity::Error, ""), 0u) << place;
        for (AtNode* node : nodes)
            EXPECT_EQ(AiNodeGetByte(node, "visibility"), 0xFF) << place << ": " << AiNodeGetName(node);
        EXPECT_EQ(AiArrayGetNumKeys(AiNodeGetArray(translator->GetArnoldNode(), "points")), 2u) << place;
        EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(nodes[0], "shader")), 1u) << place;
    }
}

}  // namespace
}  // namespace quorvane::maya::testing
