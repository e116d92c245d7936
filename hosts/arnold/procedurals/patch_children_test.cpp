// The patch example through the child node builders, against the console
// program's Alembic file: the same curves, bit for bit, and nothing else.

#include "child_nodes.h"

#include "procedural_test_support.h"

#include <quorvane/export/curve_export.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/groom/stored_prototypes.h>

namespace quorvane::arnold {
namespace {

class PatchChildren : public testing::ProceduralTest {};

// The value of a shape attribute on two nodes, compared by its type.
bool sameSetting(const AtNode* a, const AtNode* b, const char* name) {
    // The type comes from the first node's entry and picks the getter for both nodes.
    const AtParamEntry* param = AiNodeEntryLookUpParameter(AiNodeGetNodeEntry(a), name);
    switch (AiParamGetType(param)) {
        case AI_TYPE_BYTE:
            return AiNodeGetByte(a, name) == AiNodeGetByte(b, name);
        case AI_TYPE_BOOLEAN:
            return AiNodeGetBool(a, name) == AiNodeGetBool(b, name);
        case AI_TYPE_FLOAT:
            return AiNodeGetFlt(a, name) == AiNodeGetFlt(b, name);
        case AI_TYPE_UINT:
            return AiNodeGetUInt(a, name) == AiNodeGetUInt(b, name);
        case AI_TYPE_ENUM:
            return AiNodeGetStr(a, name) == AiNodeGetStr(b, name);
        case AI_TYPE_ARRAY:
            // Arrays are compared by their number of elements and not by content.
            return AiArrayGetNumElements(AiNodeGetArray(a, name)) == AiArrayGetNumElements(AiNodeGetArray(b, name));
        default:
            // A type without a case counts as different, so a new name of such a type fails the
            // test and does not pass unnoticed.
            return false;
    }
}

TEST_F(PatchChildren, CurvesMatchTheConsoleProgramsAlembicCurvesAndNothingElseIsMade) {
    AiNodeSetInt(procedural, "mode", 1);
    // Set before the builders run, because they copy the procedural's settings at the moment they
    // make a node.
    AiNodeSetByte(procedural, "visibility", 0x0F);
    GroomScene scene(testing::patchPath());
    const double seconds = frameToSeconds(1.0, scene.file.framesPerSecond);
    const std::shared_ptr<const StrandSet> strands = scene.strandsAt(seconds, 1.0f);
    const std::shared_ptr<const ScalpMesh> scalp = scene.scalpAt(seconds);
    ASSERT_NE(strands, nullptr);
    const CurveExportData data(*strands, scalp.get(), CurveExportData::PointColors);
    const PrototypeLookup stored = storedPrototypes(scene);
    // The builders are called in the order ProceduralInit uses, here with one motion key.
    AtNode* curves = makeStrandsNode(procedural, data, 1);
    InstanceRecord instances;
    EXPECT_EQ(makeInstancer(procedural, *strands, 1, &instances, true, stored, nodes), nullptr);
    ScalesRecord scales;
    makeScales(procedural, *strands, scalp, stored, 1, scales, nodes);
    RachisRecord rachis;
    makeRachis(procedural, *strands, 1, rachis, nodes);
    // The list is filled by the instancer, scales and rachis builders. The curves are returned and
    // not added, so it has to be empty although a curves node exists.
    EXPECT_TRUE(nodes.empty());
    EXPECT_EQ(scales.node, nullptr);
    EXPECT_EQ(rachis.node, nullptr);
    // Looking by name also finds a node that was made but neither returned nor recorded.
    for (const char* suffix : {"/instances", "/scales", "/rachis", "/scaleSurface", "/rachisSurface"})
        EXPECT_EQ(AiNodeLookUpByName(nullptr, ("/obj/groom" + std::string(suffix)).c_str()), nullptr) << suffix;

    ASSERT_NE(curves, nullptr);
    EXPECT_STREQ(AiNodeGetName(curves), "/obj/groom/strands");
    EXPECT_STREQ(AiNodeGetStr(curves, "mode").c_str(), "thick");
    for (const char* name : {"shader", "visibility", "sidedness", "matte", "opaque", "receive_shadows", "self_shadows",
                             "invert_normals", "ray_bias", "use_light_group", "light_group", "use_shadow_group",
                             "shadow_group", "trace_sets", "id", "transform_type"})
        EXPECT_TRUE(sameSetting(curves, procedural, name)) << name;
    // Comparing the two nodes would also pass if both had lost the value, so it is checked once
    // against the number set above.
    EXPECT_EQ(AiNodeGetByte(curves, "visibility"), 0x0F);

    const StrandSet& written = testing::evalCurves();
    // The reference is checked first, so that an empty export cannot match an empty node. The
    // numbers fit nine points a strand: 8437 * 9 = 75933.
    ASSERT_EQ(written.strandCount(), 8437u);
    ASSERT_EQ(written.pointCount(), 75933u);
    testing::expectCurves(curves, written, 1);
    EXPECT_EQ(errors(), 0u);
    EXPECT_EQ(warnings(), 0u);
}

}  // namespace
}  // namespace quorvane::arnold
