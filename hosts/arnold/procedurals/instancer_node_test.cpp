/*
 * Checks which node an instancer is given for a prototype name, and what is created on the way.
 * Small strand sets go through makeInstancer, and the tests read back the instancer's arrays, the
 * node list and the logged messages. The procedural and the node list come from the fixture and
 * carry over between calls, so a table row starts with a fresh SetUp, while the rebuild test
 * relies on what the first call left. findSceneNode, which supplies both scene prototypes and the
 * shader for stored ones, is tested by itself at the end.
 */
#include "child_nodes.h"

#include "procedural_test_support.h"
#include "scene_lookup.h"

#include <quorvane/foundation/instance_set.h>
#include <quorvane/scales/scale_plates.h>
#include <quorvane/groom/stored_prototypes.h>
#include <quorvane/groom/groom_scene.h>

#include <memory>

namespace quorvane::arnold {
namespace {

using testing::nodesOf;
using testing::ProceduralTest;
using testing::straightStrands;

// Two strands; instance 0 on strand 1 and instance 1 on strand 2 use
// prototype 0 ("leaf"); `skin` puts both on the skin.
StrandSet leafStrands(bool skin = false) {
    StrandSet set = straightStrands(2, 3);
    auto instances = std::make_shared<InstanceSet>();
    instances->prototypes = {"leaf"};
    for (int i = 0; i < 2; ++i) {
        InstanceSet::Instance instance;
        instance.strand = static_cast<uint64_t>(i + 1);
        // Ids 10 and 11 differ from the strand values 1 and 2 and from the list positions 0 and 1,
        // so a result that confuses them shows up.
        instance.id = static_cast<uint64_t>(10 + i);
        instance.t = 0.5f;
        instance.onSkin = skin;
        instances->instances.push_back(instance);
    }
    set.setInstances(instances);
    return set;
}

// A groom file's scene whose file stores (or not) a "leaf" mesh.
GroomScene& sceneStoring(bool leaf) {
    // Loaded once and shared by all calls, so "leaf" is erased first: a mesh stored for an earlier
    // caller would otherwise remain when leaf is false.
    static GroomScene scene(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom");
    scene.file.prototypes.erase("leaf");
    // A copy of the built-in scale mesh under another name, which gives a known point count to
    // compare with.
    if (leaf) scene.file.prototypes["leaf"] = *builtinPrototypeMesh("quorvane:scale");
    return scene;
}

class InstancerNode : public ProceduralTest {};

struct PrototypeCase {
    const char* label;
    bool stored;
    const char* sceneNode;  // a node made in the scene first, or null
    // True needs a sceneNode, since the loop puts the shader on that node.
    bool sceneShader;       // that node carries a shader
};

// The rows follow the order makeInstancer tries: "leaf" is no built-in name, so the stored lookup
// comes next and the scene last.
TEST_F(InstancerNode, PrototypesComeFromTheGroomFileOrTheScene) {
    const std::vector<PrototypeCase> table = {
        {"stored, shaded by the scene node of its name", true, "leaf", true},
        {"stored, nothing in the scene", true, nullptr, false},
        {"in the scene by suffix", false, "|leaf|leafShape", false},
        {"nowhere", false, nullptr, false},
    };
    const StrandSet strands = leafStrands();
    for (const PrototypeCase& c : table) {
        // The last row expects no /obj/groom/instances, a node the earlier rows create, and nodes
        // is compared whole, so nothing may carry over from the row before.
        SetUp();
        AtNode* scene = c.sceneNode != nullptr ? node("polymesh", c.sceneNode) : nullptr;
        // Made in every row, so the empty shader array expected in the second row shows that a
        // shader must be assigned to the scene node to be picked up.
        AtNode* shader = node("standard_surface", "leafShader");
        if (c.sceneShader) AiNodeSetArray(scene, "shader", AiArrayConvert(1, 1, AI_TYPE_NODE, &shader));
        AiNodeSetFlt(procedural, "motion_start", -0.25f);
        AiNodeSetFlt(procedural, "motion_end", 0.25f);
        InstanceRecord record;
        AtNode* instancer =
            makeInstancer(procedural, strands, 2, &record, true, storedPrototypes(sceneStoring(c.stored)), nodes);

        if (c.stored) {
            AtNode* prototype = AiNodeLookUpByName(nullptr, "/obj/groom/prototype0", procedural);
            ASSERT_NE(prototype, nullptr) << c.label;
            EXPECT_TRUE(AiNodeIs(prototype, "polymesh")) << c.label;
            // The prototype alone is listed: makeInstancer returns the instancer instead of
            // appending it.
            EXPECT_EQ(nodes, NodeList{prototype}) << c.label;
            EXPECT_EQ(AiNodeGetByte(prototype, "visibility"), 0) << c.label;
            EXPECT_EQ(nodesOf(AiNodeGetArray(prototype, "shader")),
                      c.sceneShader ? std::vector<AtNode*>{shader} : std::vector<AtNode*>{})
                << c.label;
            EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(prototype, "vlist")),
                      builtinPrototypeMesh("quorvane:scale")->points.size())
                << c.label;
            ASSERT_NE(instancer, nullptr) << c.label;
            // In the first row the scene also has a "leaf", yet the stored mesh is instanced and
            // the scene node lends just its shader.
            EXPECT_EQ(nodesOf(AiNodeGetArray(instancer, "nodes")), std::vector<AtNode*>{prototype}) << c.label;
        } else if (scene != nullptr) {
            // A scene node is instanced as it is and belongs to the scene, so it is not listed
            // among the procedural's children.
            EXPECT_TRUE(nodes.empty()) << c.label;
            ASSERT_NE(instancer, nullptr) << c.label;
            EXPECT_EQ(nodesOf(AiNodeGetArray(instancer, "nodes")), std::vector<AtNode*>{scene}) << c.label;
        } else {
            EXPECT_TRUE(nodes.empty()) << c.label;
            EXPECT_EQ(instancer, nullptr) << c.label;
            EXPECT_EQ(AiNodeLookUpByName(nullptr, "/obj/groom/instances"), nullptr) << c.label;
            // One warning for two instances, since the search runs once per used prototype.
            EXPECT_EQ(messages(aistandin::Severity::Warning,
                               "[quorvane] /obj/groom: no prototype 'leaf' in the scene to instance"),
                      1u)
                << c.label;
            // This row has no instancer to inspect, and its warning would fail the zero count
            // below.
            continue;
        }
        EXPECT_STREQ(AiNodeGetName(instancer), "/obj/groom/instances") << c.label;
        EXPECT_EQ(AiNodeLookUpByName(nullptr, "/obj/groom/instances", procedural), instancer) << c.label;
        EXPECT_EQ(AiArrayGetNumKeys(AiNodeGetArray(instancer, "instance_matrix")), 2u) << c.label;
        // These are positions in the instance list, not the ids 10 and 11.
        EXPECT_EQ(record.instances, (std::vector<uint64_t>{0, 1})) << c.label;
        EXPECT_EQ(AiNodeGetFlt(instancer, "motion_start"), -0.25f) << c.label;
        EXPECT_EQ(AiNodeGetFlt(instancer, "motion_end"), 0.25f) << c.label;
        EXPECT_EQ(warnings(), 0u) << c.label;
        EXPECT_EQ(errors(), 0u) << c.label;
    }
}

// The same miss as the "nowhere" row with warnings off. The empty PrototypeLookup is allowed,
// because makeInstancer tests it before calling it.
TEST_F(InstancerNode, WarningsOffSayNothing) {
    EXPECT_EQ(makeInstancer(procedural, leafStrands(), 1, nullptr, false, PrototypeLookup(), nodes), nullptr);
    EXPECT_EQ(warnings(), 0u);
}

TEST_F(InstancerNode, EachProceduralHasItsOwnPrototypeAndReusesIt) {
    const StrandSet strands = leafStrands();
    const PrototypeLookup stored = storedPrototypes(sceneStoring(true));
    AtNode* other = node("quorvane_procedural", "/obj/other");
    NodeList otherNodes;
    AtNode* first = makeInstancer(procedural, strands, 1, nullptr, true, stored, nodes);
    ASSERT_NE(makeInstancer(other, strands, 1, nullptr, true, stored, otherNodes), nullptr);
    ASSERT_EQ(nodes.size(), 1u);
    ASSERT_EQ(otherNodes.size(), 1u);
    // Both prototypes have index 0, and the procedural's name in front keeps their nodes apart.
    EXPECT_NE(nodes[0], otherNodes[0]);
    EXPECT_STREQ(AiNodeGetName(otherNodes[0]), "/obj/other/prototype0");
    EXPECT_EQ(AiNodeLookUpByName(nullptr, "/obj/other/prototype0", other), otherNodes[0]);

    // Made again (a rebuild without blur): the prototype node is the same,
    // not appended again, and filled again with nothing left of before.
    AiNodeSetBool(nodes[0], "smoothing", false);
    bool blur = true;
    AtNode* instancer = first;
    // The rebuild asks for one key, without a record and with warnings off, and replaces the
    // pointer passed in.
    rebuildInstancerStill(blur, instancer, procedural, strands, stored, nodes);
    EXPECT_FALSE(blur);
    ASSERT_NE(instancer, nullptr);
    EXPECT_EQ(nodes.size(), 1u);
    EXPECT_TRUE(AiNodeGetBool(nodes[0], "smoothing"));
    EXPECT_EQ(nodesOf(AiNodeGetArray(instancer, "nodes")), std::vector<AtNode*>{nodes[0]});
    EXPECT_EQ(AiArrayGetNumKeys(AiNodeGetArray(instancer, "instance_matrix")), 1u);

    // Without an instancer there is nothing to make again.
    AtNode* none = nullptr;
    // Set again because the rebuild above cleared it: the flag must drop even when the null
    // instancer ends the call early.
    blur = true;
    rebuildInstancerStill(blur, none, procedural, strands, stored, nodes);
    EXPECT_FALSE(blur);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(errors(), 0u);
}

// Skin instances leave no prototype marked as used, and plain strands have no instance set. Both
// return before the search for "leaf", hence no warning although warnings are on.
TEST_F(InstancerNode, InstancesOnTheSkinMakeNoInstancer) {
    EXPECT_EQ(makeInstancer(procedural, leafStrands(true), 1, nullptr, true, PrototypeLookup(), nodes), nullptr);
    EXPECT_EQ(makeInstancer(procedural, straightStrands(2, 3), 1, nullptr, true, PrototypeLookup(), nodes), nullptr);
    EXPECT_TRUE(nodes.empty());
    EXPECT_EQ(warnings(), 0u);
}

class SceneLookup : public ProceduralTest {};

// "leaf" fits both slash and pipe, and slash, made earlier, is expected. "eaf" finds nothing
// because a suffix has to start at a separator or at the start of the name.
TEST_F(SceneLookup, ExactNamesFirstThenTheFirstShapeBySuffix) {
    AtNode* exactShader = node("standard_surface", "fur");
    AtNode* slash = node("polymesh", "/root/leaf");
    AtNode* pipe = node("polymesh", "|a|leaf");
    AtNode* shape = node("curves", "|b|twigShape");
    AtNode* bare = node("polymesh", "stemShape");
    node("standard_surface", "|c|bud");  // not a shape: found by its exact name only
    node("polymesh", "|d|leaf2Shape");
    const struct {
        const char* name;
        AtNode* found;
    } table[] = {
        {"fur", exactShader}, {"leaf", slash},  {"twig", shape},
        {"stem", bare},       {"bud", nullptr}, {"|c|bud", AiNodeLookUpByName(nullptr, "|c|bud")},
        {"eaf", nullptr},     {"", nullptr},
    };
    for (const auto& c : table) EXPECT_EQ(findSceneNode(nullptr, c.name), c.found) << c.name;
    (void)pipe;
    // A suffix may span several path parts, which singles out the node that "leaf" alone did not
    // reach.
    EXPECT_EQ(findSceneNode(nullptr, "a|leaf"), pipe);
}

}  // namespace
}  // namespace quorvane::arnold
