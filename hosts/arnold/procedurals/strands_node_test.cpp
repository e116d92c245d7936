/*
 * Checks the curves child that a procedural makes for its strands, and the parameter copying
 * behind it. The first test goes through makeStrandsNode and reads the settings back from the
 * child; the others call copyShapeAttributes and copyParameter directly on nodes made by hand.
 * Together they fix what is carried over, and that an empty array or a mismatched type leaves the
 * target alone.
 */
#include "child_nodes.h"

#include "parameter_copy.h"
#include "procedural_test_support.h"

#include <quorvane/export/curve_export.h>

#include <algorithm>

namespace quorvane::arnold {
namespace {

using testing::floatsOf;
using testing::nodesOf;
using testing::ProceduralTest;
using testing::straightStrands;

class StrandsNode : public ProceduralTest {};

TEST_F(StrandsNode, TheCurvesTakeTheProceduralsModeWidthAndSettings) {
    const struct {
        int mode;
        const char* expected;
    } table[] = {{0, "ribbon"}, {1, "thick"}};
    StrandSet strands = straightStrands(2, 3);
    std::vector<float>& widths = strands.widthsForOverwrite();
    std::fill(widths.begin(), widths.end(), 0.5f);
    const CurveExportData data(strands, nullptr, CurveExportData::PointColors);
    for (const auto& c : table) {
        // Starts over for each mode. Otherwise makeChild would find the curves of the first round
        // under the same name and take them up again.
        SetUp();
        AiNodeSetInt(procedural, "mode", c.mode);
        AiNodeSetFlt(procedural, "width_scale", 2.0f);
        AiNodeSetFlt(procedural, "min_pixel_width", 0.25f);
        AiNodeSetFlt(procedural, "motion_start", -0.5f);
        AiNodeSetFlt(procedural, "motion_end", 0.5f);
        // Visibility and opacity are not among the parameters makeStrandsNode sets by name; they
        // reach the curves through copyShapeAttributes.
        AiNodeSetByte(procedural, "visibility", 0);
        AiNodeSetBool(procedural, "opaque", false);
        AtNode* curves = makeStrandsNode(procedural, data, 2);
        ASSERT_NE(curves, nullptr);
        EXPECT_STREQ(AiNodeGetName(curves), "/obj/groom/strands");
        // The look-up is given the procedural as parent, since the child lives in its scope and
        // not among the scene's own nodes.
        EXPECT_EQ(AiNodeLookUpByName(nullptr, "/obj/groom/strands", procedural), curves);
        EXPECT_TRUE(AiNodeIs(curves, "curves"));
        EXPECT_STREQ(AiNodeGetStr(curves, "mode").c_str(), c.expected);
        // Arnold takes a radius where the strands hold a width: 0.5 * width 0.5 * scale 2 = 0.5,
        // for 2 strands of 3 points each.
        EXPECT_EQ(floatsOf(AiNodeGetArray(curves, "radius")), std::vector<float>(6, 0.5f));
        // Two keys were asked for, so the points have room for a second one to be written later.
        EXPECT_EQ(AiArrayGetNumKeys(AiNodeGetArray(curves, "points")), 2u);
        EXPECT_EQ(AiNodeGetFlt(curves, "min_pixel_width"), 0.25f);
        EXPECT_EQ(AiNodeGetFlt(curves, "motion_start"), -0.5f);
        EXPECT_EQ(AiNodeGetFlt(curves, "motion_end"), 0.5f);
        EXPECT_EQ(AiNodeGetByte(curves, "visibility"), 0);
        EXPECT_FALSE(AiNodeGetBool(curves, "opaque"));
        EXPECT_TRUE(nodes.empty());
        EXPECT_EQ(errors(), 0u);
    }
}

// The procedural has no shader at first, so the copy must keep the hair shader already on the
// curves. Once it has one, the copy replaces hair with other.
TEST_F(StrandsNode, AnEmptyShaderArrayLeavesTheCurvesShader) {
    AtNode* curves = node("curves", "/obj/groom/strands");
    AtNode* hair = node("standard_hair", "hair");
    AiNodeSetArray(curves, "shader", AiArrayConvert(1, 1, AI_TYPE_NODE, &hair));
    copyShapeAttributes(procedural, curves);
    EXPECT_EQ(nodesOf(AiNodeGetArray(curves, "shader")), std::vector<AtNode*>{hair});

    AtNode* other = node("standard_hair", "other");
    AiNodeSetArray(procedural, "shader", AiArrayConvert(1, 1, AI_TYPE_NODE, &other));
    copyShapeAttributes(procedural, curves);
    EXPECT_EQ(nodesOf(AiNodeGetArray(curves, "shader")), std::vector<AtNode*>{other});
    // A copy: the procedural keeps its own array.
    EXPECT_NE(AiNodeGetArray(curves, "shader"), AiNodeGetArray(procedural, "shader"));
    EXPECT_EQ(errors(), 0u);
}

// Goes through the types a copy must handle: byte, boolean, float, unsigned, string-valued and
// array. The return value tells whether the target was set, so each success is also read back.
TEST_F(StrandsNode, CopyParameterCopiesOneTypeAndOnlyThat) {
    AtNode* curves = node("curves", "/c");
    AtNode* rgb = node("user_data_rgb", "/rgb");
    AtNode* flt = node("user_data_float", "/flt");
    AiNodeSetByte(procedural, "sidedness", 3);
    AiNodeSetBool(procedural, "invert_normals", true);
    AiNodeSetFlt(procedural, "ray_bias", 0.5f);
    AiNodeSetUInt(procedural, "id", 7);
    AiNodeSetStr(procedural, "transform_type", "linear");
    const AtString traceSet("reflections");
    AiNodeSetArray(procedural, "trace_sets", AiArrayConvert(1, 1, AI_TYPE_STRING, &traceSet));
    AiNodeSetStr(rgb, "attribute", "tint");

    EXPECT_TRUE(copyParameter(procedural, curves, "sidedness"));
    EXPECT_EQ(AiNodeGetByte(curves, "sidedness"), 3);
    EXPECT_TRUE(copyParameter(procedural, curves, "invert_normals"));
    EXPECT_TRUE(AiNodeGetBool(curves, "invert_normals"));
    EXPECT_TRUE(copyParameter(procedural, curves, "ray_bias"));
    EXPECT_EQ(AiNodeGetFlt(curves, "ray_bias"), 0.5f);
    EXPECT_TRUE(copyParameter(procedural, curves, "id"));
    EXPECT_EQ(AiNodeGetUInt(curves, "id"), 7u);
    EXPECT_TRUE(copyParameter(procedural, curves, "transform_type"));
    EXPECT_STREQ(AiNodeGetStr(curves, "transform_type").c_str(), "linear");
    EXPECT_TRUE(copyParameter(procedural, curves, "trace_sets"));
    AtArray* copied = AiNodeGetArray(curves, "trace_sets");
    ASSERT_EQ(AiArrayGetNumElements(copied), 1u);
    EXPECT_EQ(static_cast<const AtString*>(AiArrayMap(copied))[0], traceSet);
    // The two nodes differ in type, yet both have a string named attribute; matching goes by the
    // parameter's name and type, not by the node's.
    EXPECT_TRUE(copyParameter(rgb, flt, "attribute"));
    EXPECT_STREQ(AiNodeGetStr(flt, "attribute").c_str(), "tint");

    // Two types under one name, a name one side lacks, an empty array.
    EXPECT_FALSE(copyParameter(rgb, flt, "default"));
    // The curves lack filename and the procedural lacks basis, so both directions of a missing
    // name are tried.
    EXPECT_FALSE(copyParameter(procedural, curves, "filename"));
    EXPECT_FALSE(copyParameter(curves, procedural, "basis"));
    AtNode* hair = node("standard_hair", "hair");
    AiNodeSetArray(curves, "light_group", AiArrayConvert(1, 1, AI_TYPE_NODE, &hair));
    // The procedural's light_group is empty while the curves' is filled. Copying it would wipe the
    // light, so the call must return false and leave the array as it was.
    EXPECT_FALSE(copyParameter(procedural, curves, "light_group"));
    EXPECT_EQ(nodesOf(AiNodeGetArray(curves, "light_group")), std::vector<AtNode*>{hair});
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
}  // namespace quorvane::arnold
