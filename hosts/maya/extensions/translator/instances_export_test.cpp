// The rigid instances of a curves-mode export: prototypes from the scene by
// name, and what is said when there is nothing to place them with.

#include "curves_translator_fixture.h"
#include "node_scene.h"
#include "procedural_test_support.h"

#include <maya/MFnDependencyNode.h>

#include <quorvane/foundation/instance_set.h>
#include <quorvane/foundation/strand_set.h>

namespace quorvane::maya::testing {
namespace {

// Puts hand-made strands and instances straight into the export state, which the tests then pass
// to exportInstances.
class InstancesExportTest : public CurvesTranslatorTest {
protected:
    // `count` strands, one instance on each, of the given prototypes in turn.
    void strandsWith(const std::vector<std::string>& prototypes, bool meshed, uint64_t count = 2) {
        auto strands = std::make_shared<StrandSet>();
        for (uint64_t id = 1; id <= count; ++id) {
            // Strand ids start at 1, so strand 1 stands at x = 0 and strand 2 at x = 1, each
            // rising from y = 0 to y = 1.
            const float x = static_cast<float>(id - 1);
            strands->addStrand(id, {{x, 0, 0}, {x, 1, 0}});
        }
        auto instances = std::make_shared<InstanceSet>();
        instances->prototypes = prototypes;
        for (uint64_t id = 1; id <= count; ++id) {
            InstanceSet::Instance instance;
            instance.strand = id;
            instance.id = id;
            // Deals the prototypes out in turn: with two prototypes and four strands, ids 1 to 4
            // get 0, 1, 0, 1. The list must not be empty, as its size is the divisor.
            instance.prototype = static_cast<uint32_t>((id - 1) % prototypes.size());
            // Decides which way exportInstances takes: instances on the skin end up in the scales
            // mesh, the others in the instancer.
            instance.onSkin = meshed;
            instances->instances.push_back(instance);
        }
        strands->setInstances(instances);
        // exportInstances reads its instances from renderStrands. Both pointers share one object
        // here, so nothing differs between the evaluated and the rendered strands.
        state.renderStrands = strands;
        state.evaluatedStrands = strands;
    }
    // Part of a message is enough as the text. Expecting 0 for "to instance" rules out both the
    // missing mesh warning and the one about having nothing to place.
    static std::size_t warnings(const std::string& text) {
        return aistandin::countMessages(aistandin::Severity::Warning, text);
    }
};

TEST_F(InstancesExportTest, MissingPrototypesAreNamedAndNothingIsInstanced) {
    // Neither name leads to a mesh. Each gets a warning of its own, and the placement that then
    // fails adds a third.
    strandsWith({"noSuchMesh", "groom1"}, false);
    exportInstances(*translator, translator->GetArnoldNode(), state);
    EXPECT_EQ(warnings(message("no mesh 'noSuchMesh' to instance")), 1u);
    EXPECT_EQ(warnings(message("no mesh 'groom1' to instance")), 1u);
    EXPECT_EQ(warnings(message("nothing to instance (are the prototype meshes in the scene?)")), 1u);
    // The instancer was added to the translator before its placement failed, so it is the state
    // that tells the motion steps there is nothing to update.
    EXPECT_EQ(state.instancerNode, nullptr);
}

TEST_F(InstancesExportTest, AMeshOfTheSceneIsThePrototype) {
    MObject mesh = createMesh("leaf", gridMesh(2, 2, 1.0f));
    MDagPath meshPath;
    MDagPath::getAPathTo(mesh, meshPath);
    // Steps from the shape up to its transform, which is the node that goes into created.
    meshPath.pop();
    created.push_back(meshPath.node());
    strandsWith({"leaf"}, false);
    exportInstances(*translator, translator->GetArnoldNode(), state);
    EXPECT_EQ(warnings("to instance"), 0u);
    ASSERT_NE(state.instancerNode, nullptr);
    EXPECT_EQ(state.instancerNode, translator->GetArnoldNode("instances"));
    AtNode* prototype = translator->GetArnoldNode("prototype0");
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(AiNodeGetByte(prototype, AtString("visibility")), 0);
    // The prototype is exported as triangles, so there are three vertex indices to each face.
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(prototype, "nsides")) * 3,
              AiArrayGetNumElements(AiNodeGetArray(prototype, "vidxs")));
    EXPECT_GT(AiArrayGetNumElements(AiNodeGetArray(prototype, "vlist")), 0u);
}

TEST_F(InstancesExportTest, InstancesAllOnTheSkinGetAScalesMeshAndNoInstancer) {
    strandsWith({"quorvane:scale"}, true);
    exportInstances(*translator, translator->GetArnoldNode(), state);
    EXPECT_EQ(translator->GetArnoldNode("instances"), nullptr);
    // When all instances are meshed the export returns before it looks up any prototype, so no
    // missing mesh can be reported.
    EXPECT_EQ(warnings("to instance"), 0u);
    AtNode* scales = translator->GetArnoldNode("scales");
    ASSERT_NE(scales, nullptr);
    EXPECT_GT(AiArrayGetNumElements(AiNodeGetArray(scales, "vlist")), 0u);
    // A built-in prototype without a material: the default scale surface.
    AtNode* surface = translator->GetArnoldNode("scaleSurface");
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(arnold::testing::nodesOf(AiNodeGetArray(scales, "shader")), std::vector<AtNode*>{surface});
    // Two strands with one instance on each make the two scales.
    EXPECT_EQ(aistandin::countMessages(aistandin::Severity::Info, message("2 scales, ")), 1u);
}

TEST_F(InstancesExportTest, AMaterialWithNoNodeIsNamed) {
    strandsWith({"quorvane:scale"}, true);
    // The strands give out their instances as const, so the set is copied, changed and then
    // attached to a copy of the strands.
    auto instances = std::make_shared<InstanceSet>(*state.renderStrands->instances());
    instances->materials = {"noSuchMaterial"};
    // An index into materials, whose single entry names a node that does not exist.
    for (auto& instance : instances->instances) instance.material = 0;
    auto strands = std::make_shared<StrandSet>(*state.renderStrands);
    strands->setInstances(instances);
    state.renderStrands = state.evaluatedStrands = strands;
    exportInstances(*translator, translator->GetArnoldNode(), state);
    EXPECT_EQ(warnings(message("no material 'noSuchMaterial' for the scales")), 1u);
    // The unknown material does not stop the export: the default scale surface is made in its
    // place.
    EXPECT_NE(translator->GetArnoldNode("scaleSurface"), nullptr);
}

TEST_F(InstancesExportTest, ScalesWithoutAMaterialTakeTheirPrototypesShaderOrSayWhyNot) {
    MObject mesh = createMesh("leaf", gridMesh(2, 2, 1.0f));
    MDagPath meshPath;
    MDagPath::getAPathTo(mesh, meshPath);
    const std::string meshName = meshPath.fullPathName().asChar();
    meshPath.pop();
    created.push_back(meshPath.node());
    // A scene mesh without a shading group, and a name no mesh has (its
    // scales are quads).
    strandsWith({"leaf", "noSuchMesh"}, true, 4);
    // Four strands over two prototypes give two scales of each, yet each warning is expected once.
    exportInstances(*translator, translator->GetArnoldNode(), state);
    EXPECT_EQ(warnings(message("'" + meshName + "' has no shading group: the default scale surface")), 1u);
    EXPECT_EQ(warnings(message("no mesh 'noSuchMesh' for the scales' shading")), 1u);
    AtNode* scales = translator->GetArnoldNode("scales");
    ASSERT_NE(scales, nullptr);
    AtNode* surface = translator->GetArnoldNode("scaleSurface");
    ASSERT_NE(surface, nullptr);
    // Both prototypes fall back to the same default surface, which is listed once and not once for
    // each prototype.
    EXPECT_EQ(arnold::testing::nodesOf(AiNodeGetArray(scales, "shader")), std::vector<AtNode*>{surface});

    // With a shading group the leaf's scales take its shader, and nothing is said of them.
    aistandin::clearLog();
    // The new state, with the log cleared above, lets the second export start without nodes or
    // warning flags from the first.
    state = CurvesExportState();
    AtNode* leafShader = AiNode(nullptr, AtString("standard_surface"), AtString("leafSurface"));
    // The visibility plug merely stands in for a shading group. The session returns it as the
    // mesh's group, and leafShader is registered under the plug's name as the node it exports to.
    const MPlug group = MFnDependencyNode(mesh).findPlug("visibility", true);
    session->setShadingGroup(MFnDependencyNode(mesh).name().asChar(), 0, group);
    session->registerConnectedNode(group.name().asChar(), leafShader);
    strandsWith({"leaf", "noSuchMesh"}, true, 4);
    exportInstances(*translator, translator->GetArnoldNode(), state);
    EXPECT_EQ(warnings("has no shading group"), 0u);
    EXPECT_EQ(warnings(message("no mesh 'noSuchMesh' for the scales' shading")), 1u);
    scales = translator->GetArnoldNode("scales");
    ASSERT_NE(scales, nullptr);
    // Two slots now: the leaf's own shader first, then the default surface for the scales whose
    // mesh is missing.
    EXPECT_EQ(arnold::testing::nodesOf(AiNodeGetArray(scales, "shader")),
              (std::vector<AtNode*>{leafShader, translator->GetArnoldNode("scaleSurface")}));
}

TEST_F(InstancesExportTest, PastTheLastShaderSlotMaterialsShareIt) {
    // One strand, one scale and one material for each number from 0 to 299, so a scale's number is
    // also its material's index.
    strandsWith({"quorvane:scale"}, true, 300);
    auto instances = std::make_shared<InstanceSet>(*state.renderStrands->instances());
    std::vector<AtNode*> shaders;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "scaleMat" + std::to_string(i);
        created.push_back(mayastandin::createNode("lambert", name));
        AtNode* shader = AiNode(nullptr, AtString("standard_surface"), AtString(name.c_str()));
        // Registered under the material's outColor plug, so that the export finds a node for each
        // material name.
        session->registerConnectedNode(name + ".outColor", shader);
        shaders.push_back(shader);
        instances->materials.push_back(name);
        instances->instances[i].material = i;
    }
    auto strands = std::make_shared<StrandSet>(*state.renderStrands);
    strands->setInstances(instances);
    state.renderStrands = state.evaluatedStrands = strands;
    exportInstances(*translator, translator->GetArnoldNode(), state);
    AtNode* scales = translator->GetArnoldNode("scales");
    ASSERT_NE(scales, nullptr);
    const std::vector<AtNode*> listed = arnold::testing::nodesOf(AiNodeGetArray(scales, "shader"));
    ASSERT_EQ(listed.size(), 255u);
    // The first 255 shaders keep their order. Those numbered 255 to 299 are not listed at all.
    EXPECT_EQ(listed, std::vector<AtNode*>(shaders.begin(), shaders.begin() + 255));
    // Slot per triangle: each scale's triangles take its material's slot, 254 at most.
    const AtArray* shidxs = AiNodeGetArray(scales, "shidxs");
    ASSERT_NE(shidxs, nullptr);
    const uint32_t triangles = AiArrayGetNumElements(shidxs);
    // All scales share one prototype and so have the same number of triangles; the total must
    // divide evenly for the stride below to hold.
    ASSERT_EQ(triangles % 300, 0u);
    const uint32_t perScale = triangles / 300;
    // Reads the first triangle of each scale. Scale 10 has slot 10, while scales 254 to 299 all
    // have slot 254, the last of the 255.
    for (uint32_t s = 0; s < 300; ++s) EXPECT_EQ(AiArrayGetByte(shidxs, s * perScale), std::min<uint32_t>(s, 254)) << s;
}

}  // namespace
}  // namespace quorvane::maya::testing
