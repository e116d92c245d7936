/*
 * Checks the scales and rachis meshes a procedural makes, and the freezing of their motion keys.
 * Helpers build strand sets with predictable contents, makeScales or makeRachis turns them into a
 * polymesh, a filled record and entries in the node list, and the tests read these back together
 * with the messages. The record ties the steps together: its mesh is the first key's geometry,
 * which rachisKeyMesh matches a later mesh against and which the freeze functions copy over the
 * later keys. It therefore has to be filled by a make call before either is of use.
 */
#include "child_nodes.h"

#include "procedural_test_support.h"

#include <quorvane/cards/feather_layer.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/scales/scale_plates.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>

namespace quorvane::arnold {
namespace {

using aistandin::Severity;
using testing::nodesOf;
using testing::ProceduralTest;
using testing::straightStrands;
using testing::vectorsOf;

// One scale on the skin of each strand, scale i with material materials[i]
// (none when empty) and prototype `prototype`.
StrandSet scaleStrands(std::size_t count, const std::vector<std::string>& materials,
                       const std::string& prototype = "quorvane:scale") {
    StrandSet set = straightStrands(count, 3);
    auto instances = std::make_shared<InstanceSet>();
    instances->prototypes = {prototype};
    instances->materials = materials;
    for (std::size_t i = 0; i < count; ++i) {
        InstanceSet::Instance instance;
        // Strands are numbered from 1 here and scale ids from 100, so scale 0 sits on strand 1
        // with id 100.
        instance.strand = i + 1;
        instance.id = 100 + i;
        instance.onSkin = true;
        // An index into materials, or -1 for no material. With one material and two scales, scale
        // 0 gets 0 and scale 1 gets -1.
        instance.material = i < materials.size() ? static_cast<int32_t>(i) : -1;
        instances->instances.push_back(instance);
    }
    set.setInstances(instances);
    return set;
}

// One feather shaft of three framed samples along +y.
StrandSet featherStrands() {
    StrandSet set = straightStrands(1, 3);
    auto layer = std::make_shared<FeatherLayer>();
    layer->sides = 4;
    layer->ids = {7};
    // Feather i owns the samples from offsets[i] up to offsets[i + 1], so there is one more offset
    // than there are ids: 0 to 3 is the whole of feather 7.
    layer->offsets = {0, 3};
    for (int k = 0; k < 3; ++k) {
        FrameSample s;
        s.position = Vec3f(0.0f, float(k), 0.0f);
        s.tangent = Vec3f(0, 1, 0);
        s.normal = Vec3f(1, 0, 0);
        // Tangent cross normal: (0, 1, 0) x (1, 0, 0) = (0, 0, -1), which keeps the frame
        // orthonormal.
        s.binormal = Vec3f(0, 0, -1);
        s.radius = 0.1f;
        // Runs 0, 0.5, 1 from the first sample to the last.
        s.v = 0.5f * k;
        layer->samples.push_back(s);
    }
    set.addFeatherLayer(layer);
    return set;
}

// The slot of each triangle of the scales polymesh, 0 without shidxs.
std::vector<uint8_t> triangleSlots(const AtNode* polymesh, std::size_t triangles) {
    const AtArray* shidxs = AiNodeGetArray(polymesh, "shidxs");
    std::vector<uint8_t> out(triangles, 0);
    // shidxs counts as present when it has one byte per triangle. At any other size the zeros
    // stay, meaning the first shader slot.
    if (AiArrayGetNumElements(shidxs) == triangles)
        for (uint32_t t = 0; t < triangles; ++t) out[t] = AiArrayGetByte(shidxs, t);
    return out;
}

class MeshNodes : public ProceduralTest {};

// Without materials and with a built-in prototype there is no shader to find in the scene, so
// makeScales has to create its own surface and colour reader.
TEST_F(MeshNodes, ScalesOnTheSkinGetTheDefaultShaderAndTheProceduralsSettings) {
    // Visibility 0, id 42 and matte on all differ from Arnold's defaults, so finding them on the
    // scales proves they were copied from the procedural.
    AiNodeSetByte(procedural, "visibility", 0);
    AiNodeSetUInt(procedural, "id", 42);
    AiNodeSetBool(procedural, "matte", true);
    ScalesRecord record;
    makeScales(procedural, scaleStrands(2, {}), nullptr, PrototypeLookup(), 3, record, nodes);
    ASSERT_NE(record.mesh, nullptr);
    // The shader nodes are listed ahead of the mesh that uses them, and the checks below index the
    // list in that order.
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_STREQ(AiNodeGetName(nodes[0]), "/obj/groom/scaleSurface");
    EXPECT_STREQ(AiNodeGetName(nodes[1]), "/obj/groom/scaleColor");
    EXPECT_STREQ(AiNodeGetName(nodes[2]), "/obj/groom/scales");
    EXPECT_TRUE(AiNodeIs(nodes[0], "standard_surface"));
    EXPECT_TRUE(AiNodeIs(nodes[1], "user_data_rgb"));
    // The surface takes its base colour from the user_data_rgb node, which reads the mesh's user
    // data by the name in its attribute parameter.
    EXPECT_EQ(aistandin::linkSource(nodes[0], "base_color"), nodes[1]);
    EXPECT_STREQ(AiNodeGetStr(nodes[1], "attribute").c_str(), "scaleColor");
    EXPECT_EQ(AiNodeGetFlt(nodes[0], "specular"), 0.6f);
    AtNode* scales = nodes[2];
    EXPECT_EQ(record.node, scales);
    EXPECT_TRUE(AiNodeIs(scales, "polymesh"));
    for (AtNode* child : nodes) EXPECT_EQ(AiNodeLookUpByName(nullptr, AiNodeGetName(child), procedural), child);
    EXPECT_EQ(nodesOf(AiNodeGetArray(scales, "shader")), std::vector<AtNode*>{nodes[0]});
    EXPECT_EQ(AiArrayGetNumKeys(AiNodeGetArray(scales, "vlist")), 3u);
    EXPECT_EQ(AiNodeGetByte(scales, "visibility"), 0);
    EXPECT_EQ(AiNodeGetUInt(scales, "id"), 42u);
    EXPECT_TRUE(AiNodeGetBool(scales, "matte"));
    EXPECT_EQ(AiNodeLookUpByName(nullptr, "/obj/groom/instances"), nullptr);
    // The expected text is built from the record's own mesh, with three indices to a triangle, so
    // it holds whatever the plate's triangle count is.
    const std::string info = "[quorvane] /obj/groom: " + std::to_string(record.mesh->scales.size()) + " scales, " +
                             std::to_string(record.mesh->triangles.size() / 3) + " triangles";
    EXPECT_EQ(messages(Severity::Info, info), 1u) << info;
    EXPECT_EQ(record.mesh->scales.size(), 2u);
    EXPECT_EQ(errors(), 0u);
}

// A mesh gets at most 255 shader slots, 0 to 254, and shidxs stores the slot as a byte. Materials
// past that limit share slot 254 instead of wrapping round to a wrong low slot.
TEST_F(MeshNodes, ThreeHundredScaleShadersShareTheLastSlotPastTwoHundredFiftyFive) {
    std::vector<std::string> materials;
    std::map<std::string, AtNode*> shaders;
    for (int i = 0; i < 300; ++i) {
        materials.push_back("m" + std::to_string(i));
        shaders[materials.back()] = node("standard_surface", materials.back().c_str());
    }
    ScalesRecord record;
    makeScales(procedural, scaleStrands(300, materials), nullptr, PrototypeLookup(), 1, record, nodes);
    ASSERT_NE(record.mesh, nullptr);
    ASSERT_EQ(record.mesh->scales.size(), 300u);
    const std::vector<AtNode*> slots = nodesOf(AiNodeGetArray(record.node, "shader"));
    ASSERT_EQ(slots.size(), 255u);
    const std::vector<uint8_t> triangles = triangleSlots(record.node, record.mesh->triangles.size() / 3);
    // Slots go to the materials in the order the scales first meet them.
    std::map<int32_t, std::size_t> rank;
    // The size is read before the insertion, so the first material met gets rank 0 and the next
    // new one 1. A material met again keeps its rank, as emplace does not overwrite.
    for (const ScaleMesh::Scale& scale : record.mesh->scales) rank.emplace(scale.material, rank.size());
    for (const ScaleMesh::Scale& scale : record.mesh->scales) {
        // Rank 10 stays slot 10, while the 46 ranks from 254 to 299 all become slot 254.
        const std::size_t expected = std::min<std::size_t>(rank[scale.material], 254);
        ASSERT_GT(scale.triangleCount, 0u);
        EXPECT_EQ(triangles[scale.firstTriangle], expected) << scale.material;
        // The shared last slot is left out, since one shader there cannot match all the materials
        // that use it.
        if (expected < 254) EXPECT_EQ(slots[expected], shaders[materials[scale.material]]) << scale.material;
    }
    // Every material found its shader, so no default surface or colour node was made.
    EXPECT_EQ(nodes, NodeList{record.node});
    EXPECT_EQ(warnings(), 0u);
}

struct MissingShaderCase {
    const char* label;
    const char* prototype;
    bool sceneShader;  // the scene has a node of the prototype's name with a shader
};

// The scale names material "m", which no scene node matches. The shader then comes from the scene
// node named like the prototype if it has one, and otherwise from the default surface.
TEST_F(MeshNodes, AMaterialWithoutAShaderFallsBackToThePrototypesOrTheDefault) {
    const std::vector<MissingShaderCase> table = {
        {"a built-in prototype: the default", "quorvane:scale", false},
        {"a scene prototype with a shader: that shader", "petal", true},
        {"a scene prototype without one: the default", "petal", false},
    };
    const InstancePrototype petal = *builtinPrototypeMesh("quorvane:scale");
    // The lookup returns the address of the local petal, which therefore has to outlive the
    // makeScales calls below.
    const PrototypeLookup lookup = [&petal](const std::string& name) { return name == "petal" ? &petal : nullptr; };
    for (const MissingShaderCase& c : table) {
        SetUp();
        AtNode* sceneShader = node("standard_surface", "petalShader");
        // Present in every row, so the first row also shows that a scene node is ignored when its
        // name is not the prototype's.
        AtNode* scene = node("polymesh", "|petal|petalShape");
        if (c.sceneShader) AiNodeSetArray(scene, "shader", AiArrayConvert(1, 1, AI_TYPE_NODE, &sceneShader));
        ScalesRecord record;
        makeScales(procedural, scaleStrands(1, {"m"}, c.prototype), nullptr, lookup, 1, record, nodes);
        ASSERT_NE(record.node, nullptr) << c.label;
        EXPECT_EQ(messages(Severity::Warning, "[quorvane] /obj/groom: no shader 'm' for the scales"), 1u) << c.label;
        AtNode* expected = c.sceneShader ? sceneShader : AiNodeLookUpByName(nullptr, "/obj/groom/scaleSurface");
        ASSERT_NE(expected, nullptr) << c.label;
        EXPECT_EQ(nodesOf(AiNodeGetArray(record.node, "shader")), std::vector<AtNode*>{expected}) << c.label;
        // A borrowed scene shader leaves the mesh as the one new node; the default adds its
        // surface and colour nodes.
        EXPECT_EQ(nodes.size(), c.sceneShader ? 1u : 3u) << c.label;
    }
}

// Covers strands with no instances and strands whose instance is rigid. Rigid instances belong to
// makeInstancer, so makeScales must pass over them.
TEST_F(MeshNodes, StrandsWithoutScalesMakeNoScalesNode) {
    ScalesRecord record;
    makeScales(procedural, straightStrands(2, 3), nullptr, PrototypeLookup(), 1, record, nodes);
    StrandSet rigid = scaleStrands(1, {});
    // The set is copied so that the instance can be changed, and the copy is then put in place of
    // the first.
    auto instances = std::make_shared<InstanceSet>(*rigid.instances());
    instances->instances[0].onSkin = false;
    rigid.setInstances(instances);
    makeScales(procedural, rigid, nullptr, PrototypeLookup(), 1, record, nodes);
    // Both calls used the same record and list, so one look afterwards covers the two.
    EXPECT_EQ(record.node, nullptr);
    EXPECT_TRUE(nodes.empty());
    // Nor may a default shader be left behind when there is no mesh to carry it.
    EXPECT_EQ(AiNodeLookUpByName(nullptr, "/obj/groom/scaleSurface"), nullptr);
}

TEST_F(MeshNodes, TheRachisGetsItsShaderColoursAndTheProceduralsSettings) {
    AiNodeSetByte(procedural, "visibility", 0);
    AiNodeSetFlt(procedural, "motion_end", 0.5f);
    const StrandSet strands = featherStrands();
    RachisRecord record;
    makeRachis(procedural, strands, 2, record, nodes);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_STREQ(AiNodeGetName(nodes[0]), "/obj/groom/rachisSurface");
    EXPECT_STREQ(AiNodeGetName(nodes[1]), "/obj/groom/rachisColor");
    EXPECT_STREQ(AiNodeGetName(nodes[2]), "/obj/groom/rachis");
    EXPECT_EQ(record.node, nodes[2]);
    EXPECT_EQ(aistandin::linkSource(nodes[0], "base_color"), nodes[1]);
    EXPECT_STREQ(AiNodeGetStr(nodes[1], "attribute").c_str(), "rachisColor");
    EXPECT_EQ(AiNodeGetFlt(nodes[0], "specular_roughness"), 0.3f);
    EXPECT_EQ(nodesOf(AiNodeGetArray(nodes[2], "shader")), std::vector<AtNode*>{nodes[0]});
    EXPECT_EQ(AiNodeGetByte(nodes[2], "visibility"), 0);
    EXPECT_EQ(AiNodeGetFlt(nodes[2], "motion_end"), 0.5f);
    // The same builder run directly on the layers gives the mesh to compare with, so the test need
    // not know how the tube is divided.
    const LayerMesh expected = buildLayerMesh(strands.featherLayers());
    // vlist holds the keys one after another, so two keys give twice the mesh's points.
    EXPECT_EQ(vectorsOf(AiNodeGetArray(nodes[2], "vlist")).size(), 2 * expected.positions.size());
    EXPECT_EQ(record.mesh.faceIndices, expected.faceIndices);
    // No shaft strand carries the feather's colour: every vertex the default.
    const std::vector<Vec3f> colors = vectorsOf(testing::userArray(nodes[2], "rachisColor"), true);
    ASSERT_EQ(colors.size(), expected.positions.size());
    for (const Vec3f& c : colors) EXPECT_EQ(c, Vec3f(0.5f, 0.45f, 0.4f));
    const std::string info =
        "[quorvane] /obj/groom: 1 feathers' rachis, " + std::to_string(expected.faceSizes.size()) + " faces";
    EXPECT_EQ(messages(Severity::Info, info), 1u) << info;
    EXPECT_EQ(errors(), 0u);

    // Strands without a feather layer must leave the record and the list untouched. The list is
    // cleared first because it still holds the three nodes from above.
    RachisRecord none;
    nodes.clear();
    makeRachis(procedural, straightStrands(1, 3), 1, none, nodes);
    EXPECT_EQ(none.node, nullptr);
    EXPECT_TRUE(nodes.empty());
}

// A feather or a scale with a point that is not finite is left out of its
// mesh with one warning; a later key's mesh is cut the same way.
TEST_F(MeshNodes, FeathersAndScalesThatAreNotFiniteAreLeftOutWithOneWarning) {
    StrandSet feathers = straightStrands(2, 3);
    auto layer = std::make_shared<FeatherLayer>(*featherStrands().featherLayers()[0]);
    layer->ids = {7, 8};
    // The second feather takes samples 3 to 5, appended by the loop below.
    layer->offsets = {0, 3, 6};
    for (int k = 0; k < 3; ++k) {
        // Copied by value, because push_back may move the vector's storage while the sample is
        // being changed.
        FrameSample s = layer->samples[k];
        s.position.x = 1.0f;
        // One infinite coordinate, in the last sample of feather 8, is enough to drop that whole
        // feather.
        if (k == 2) s.position.y = std::numeric_limits<float>::infinity();
        layer->samples.push_back(s);
    }
    feathers.addFeatherLayer(layer);
    RachisRecord rachis;
    makeRachis(procedural, feathers, 2, rachis, nodes);
    ASSERT_NE(rachis.node, nullptr);
    EXPECT_EQ(messages(Severity::Warning, "[quorvane] /obj/groom: 1 feathers with a rachis point that is not a "
                                          "number are left out of the rachis"),
              1u);
    const LayerMesh one = buildLayerMesh(featherStrands().featherLayers());
    EXPECT_EQ(rachis.mesh.faceIndices, one.faceIndices) << "feather 7 alone";
    for (const Vec3f& p : vectorsOf(AiNodeGetArray(rachis.node, "vlist")))
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    // The later mesh is passed with both feathers still in it. rachisKeyMesh removes the one
    // dropped at the first key, so the points keep their order from key to key.
    const std::optional<LayerMesh> later = rachisKeyMesh(rachis, buildLayerMesh(feathers.featherLayers()));
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->faceIndices, rachis.mesh.faceIndices);
    // This mesh already lacks feather 8, so its layout is not the one the record was built from,
    // and it is refused rather than cut once more.
    EXPECT_FALSE(rachisKeyMesh(rachis, one).has_value()) << "another layout";

    StrandSet scaled = scaleStrands(2, {});
    scaled.mutablePositions()[4].y = std::numeric_limits<float>::infinity();  // the second strand's middle
    ScalesRecord scales;
    nodes.clear();
    makeScales(procedural, scaled, nullptr, PrototypeLookup(), 2, scales, nodes);
    ASSERT_NE(scales.node, nullptr);
    EXPECT_EQ(messages(Severity::Warning, "[quorvane] /obj/groom: 1 scales with a point or normal that is not a "
                                          "number are left out of the scales"),
              1u);
    // Scale 100 on the intact first strand remains; 101 sat on the strand with the infinite point.
    ASSERT_EQ(scales.mesh->scales.size(), 1u);
    EXPECT_EQ(scales.mesh->scales[0].id, 100u);
    for (const Vec3f& p : vectorsOf(AiNodeGetArray(scales.node, "vlist")))
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    // One for the feathers and one for the scales: asking for two keys does not repeat the
    // message.
    EXPECT_EQ(warnings(), 2u);
    EXPECT_EQ(errors(), 0u);
}

class FrozenKeys : public ProceduralTest {};

TEST_F(FrozenKeys, EveryScalesKeyTakesTheFirstKeysPointsAndNormals) {
    ScalesRecord record;
    makeScales(procedural, scaleStrands(2, {}), nullptr, PrototypeLookup(), 3, record, nodes);
    ASSERT_NE(record.node, nullptr);
    const ScaleMesh& mesh = *record.mesh;
    const std::size_t n = mesh.points.size();
    // A value the mesh does not hold, written over keys 1 and 2 so that the freeze has something
    // to undo. Key 0 keeps the points from makeScales.
    const std::vector<Vec3f> moved(n, Vec3f(9, 9, 9));
    for (const char* param : {"vlist", "nlist"})
        for (uint8_t key = 1; key < 3; ++key) AiArraySetKey(AiNodeGetArray(record.node, param), key, moved.data());
    bool blur = true;
    freezeScalesKeys(blur, record);
    EXPECT_FALSE(blur);
    const std::vector<Vec3f> points = vectorsOf(AiNodeGetArray(record.node, "vlist"));
    const std::vector<Vec3f> normals = vectorsOf(AiNodeGetArray(record.node, "nlist"));
    ASSERT_EQ(points.size(), 3 * n);
    ASSERT_EQ(normals.size(), 3 * n);
    for (std::size_t key = 0; key < 3; ++key)
        for (std::size_t i = 0; i < n; ++i) {
            // Key k starts at element k * n, so with n points key 2 covers 2n to 3n - 1.
            ASSERT_EQ(points[key * n + i], mesh.points[i]) << key;
            ASSERT_EQ(normals[key * n + i], mesh.normals[i]) << key;
        }

    // nlist with one key only: vlist keys are written, nlist is left alone.
    AiNodeSetArray(record.node, "nlist", AiArrayConvert(static_cast<uint32_t>(n), 1, AI_TYPE_VECTOR, moved.data()));
    // Spoils the last vlist key again, so the check below proves that points are still written
    // when the normals have no key to take them.
    AiArraySetKey(AiNodeGetArray(record.node, "vlist"), 2, moved.data());
    freezeScalesKeys(blur, record);
    EXPECT_EQ(vectorsOf(AiNodeGetArray(record.node, "vlist"))[2 * n], mesh.points[0]);
    EXPECT_EQ(vectorsOf(AiNodeGetArray(record.node, "nlist")), moved);

    // A vlist that no longer has the mesh's points: neither array is written.
    AiNodeSetArray(record.node, "vlist", AiArrayAllocate(static_cast<uint32_t>(n + 1), 2, AI_TYPE_VECTOR));
    // This nlist has the right size and a second key, so it could be written. It stays as it was
    // because freezeScalesKeys writes a key's normals after its points were accepted, and the
    // vlist has one element too many.
    AiNodeSetArray(record.node, "nlist", AiArrayAllocate(static_cast<uint32_t>(n), 2, AI_TYPE_VECTOR));
    freezeScalesKeys(blur, record);
    // Element n is the first normal of key 1.
    EXPECT_EQ(vectorsOf(AiNodeGetArray(record.node, "nlist"))[n], Vec3f());
    EXPECT_EQ(errors(), 0u);

    // A record that was never filled has no mesh. The flag is cleared before that is tested, so
    // the caller still renders without blur.
    ScalesRecord empty;
    blur = true;
    freezeScalesKeys(blur, empty);
    EXPECT_FALSE(blur);
}

TEST_F(FrozenKeys, EveryRachisKeyTakesTheFirstKeysPoints) {
    RachisRecord record;
    makeRachis(procedural, featherStrands(), 3, record, nodes);
    ASSERT_NE(record.node, nullptr);
    const std::size_t n = record.mesh.positions.size();
    const std::vector<Vec3f> moved(n, Vec3f(9, 9, 9));
    // Key 2 is the last of the three, so restoring it shows that the loop runs to the end of the
    // vlist's keys.
    AiArraySetKey(AiNodeGetArray(record.node, "vlist"), 2, moved.data());
    bool blur = true;
    freezeRachisKeys(blur, record);
    EXPECT_FALSE(blur);
    const std::vector<Vec3f> points = vectorsOf(AiNodeGetArray(record.node, "vlist"));
    ASSERT_EQ(points.size(), 3 * n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(points[2 * n + i], record.mesh.positions[i]);
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
}  // namespace quorvane::arnold
