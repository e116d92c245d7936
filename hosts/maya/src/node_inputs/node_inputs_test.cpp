// The full and per-frame reads and the small setting readers, over the
// stand-in's test groom shape.

#include "node_inputs.h"

#include "groom_fixture.h"
#include "node_scene.h"
#include "node_settings.h"

#include <maya/MFnAttribute.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnStringArrayData.h>
#include <maya/MStringArray.h>
#include <mayastandin/scene.h>

#include <quorvane/guides/correctives.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

namespace quorvane::maya {
namespace {

using testing::setNumber;
using testing::setText;

using NodeInputsTest = testing::GroomShapeTest;

// Upper and lower case digits read alike and sixteen of them fill all 64 bits, while a seventeenth
// digit or a stray letter gives 0 for the whole text instead of an error.
TEST_F(NodeInputsTest, TheScalpTopologyIsOneToSixteenHexadecimalDigits) {
    const struct {
        const char* text;
        uint64_t fingerprint;
    } cases[] = {
        {"00FF", 255}, {"00ff", 255}, {"ffffffffffffffff", ~0ull}, {"10000000000000000", 0}, {"12g4", 0}, {"", 0},
    };
    for (const auto& c : cases) {
        setText(groom.shape, "scalpTopology", c.text);
        EXPECT_EQ(readNodeInputs(groom.shape, nullptr, nullptr).scalpFingerprint, c.fingerprint) << c.text;
    }
}

// Each row sets the plugs, then checks both the settings and what the full read passes on from
// them. In the last row, source 1 with groom scale 2 and area 8 gives an area reference of 8 / (2
// * 2) = 2, and the stored transform reference 3 is taken as it is.
TEST_F(NodeInputsTest, ScaleSettingsFollowTheSource) {
    const struct {
        short source;
        double groomScale, area, reference, transformReference;
        double wantArea, wantTransform, wantGroomScale;
    } cases[] = {
        {1, 2.0, 8.0, 5.0, 0.0, 2.0, 0.0, 2.0},  // transform: the area over g squared, the reference unread
        {0, 2.0, 8.0, 5.0, 0.0, 5.0, 0.0, 2.0},  // area: the reference plug
        {0, 2.0, 8.0, 0.0, 0.0, 2.0, 0.0, 2.0},  // area without a reference: a / g^2
        {0, 0.0, 8.0, 0.0, 0.0, 0.0, 0.0, 1.0},  // no groom scale: no reference, scale 1
        {1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0}, {1, 2.0, 8.0, 0.0, 3.0, 2.0, 3.0, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            ::testing::PrintToString(std::vector<double>{double(c.source), c.groomScale, c.area, c.reference}));
        // All five plugs are written in every round because the shape is shared by the rows and
        // would otherwise keep the previous row's values. scaleTransform is not among them, so the
        // expected transform reference of 0 holds only while that plug is not positive.
        testing::plugOf(groom.shape, "scaleSource").setShort(c.source);
        setNumber(groom.shape, "groomScale", c.groomScale);
        setNumber(groom.shape, "scaleArea", c.area);
        setNumber(groom.shape, "scaleReference", c.reference);
        setNumber(groom.shape, "scaleTransformReference", c.transformReference);
        const ScaleSettings s = readScaleSettings(groom.shape, nullptr);
        EXPECT_EQ(s.source, c.source);
        // No row uses source 2, the one that turns scaling off.
        EXPECT_TRUE(s.enabled);
        EXPECT_DOUBLE_EQ(s.areaReference, c.wantArea);
        EXPECT_DOUBLE_EQ(s.transformReference, c.wantTransform);
        EXPECT_DOUBLE_EQ(s.groomScale, c.wantGroomScale);
        const GroomData data = readNodeInputs(groom.shape, nullptr, nullptr);
        EXPECT_EQ(data.scaleSource, c.source);
        EXPECT_DOUBLE_EQ(data.scaleReference, c.wantArea);
        // GroomData carries the transform reference only when the transform is the source.
        EXPECT_DOUBLE_EQ(data.scaleTransformReference, c.source == 1 ? c.wantTransform : 0.0);
    }
}

TEST_F(NodeInputsTest, CachedScaleSettingsStayUntilForgotten) {
    NodeInputCache cache;
    setNumber(groom.shape, "scaleReference", 5.0);
    EXPECT_DOUBLE_EQ(readScaleSettings(groom.shape, &cache).areaReference, 5.0);
    setNumber(groom.shape, "scaleReference", 7.0);
    // The plug already holds 7, but scaleKnown is set, so the stored 5 comes back without the plug
    // being read.
    EXPECT_DOUBLE_EQ(readScaleSettings(groom.shape, &cache).areaReference, 5.0);
    // Clearing the flag is enough: the stale values beside it are overwritten by the next read.
    cache.scaleKnown = false;
    EXPECT_DOUBLE_EQ(readScaleSettings(groom.shape, &cache).areaReference, 7.0);
}

TEST_F(NodeInputsTest, SmallReaders) {
    MStringArray ids;
    // Covers a zero, a word, a repeat, the largest 64-bit value and the number one above it. The
    // repeat stays, and the zero, the word and the overflowing number are dropped.
    for (const char* id : {"12", "0", "abc", "12", "18446744073709551615", "18446744073709551616"})
        ids.append(MString(id));
    MFnStringArrayData data;
    testing::plugOf(groom.shape, "guideSelection").setMObject(data.create(ids));
    EXPECT_EQ(readGuideSelection(groom.shape), (std::vector<uint64_t>{12, 12, 18446744073709551615ull}));

    // The space after the first comma does not become part of "b", and the gap between two commas
    // yields no name.
    setText(groom.shape, "hiddenGuideGroups", "a, b,,c");
    EXPECT_EQ(readHiddenGuideGroups(groom.shape), (std::set<std::string>{"a", "b", "c"}));

    // Zero is not a usable scale, so the reader falls back to 1. The 2.5 below is exact as a
    // float, which allows a plain equality check.
    setNumber(groom.shape, "groomScale", 0.0);
    EXPECT_EQ(readGroomScale(groom.shape), 1.0f);
    setNumber(groom.shape, "groomScale", 2.5);
    EXPECT_EQ(readGroomScale(groom.shape), 2.5f);
    // A plain transform has none of the groom attributes, so these calls check the fallbacks for a
    // missing attribute.
    const MObject plain = mayastandin::createNode("transform", "plain");
    EXPECT_EQ(readGroomScale(plain), 1.0f);
    EXPECT_TRUE(readHiddenGuideGroups(plain).empty());
    EXPECT_FALSE(readScaleSettings(plain, nullptr).enabled);
}

TEST_F(NodeInputsTest, APerFrameReadDoesNotSeeANewControlAFullReadDoes) {
    NodeInputCache cache;
    // This read fills the control listing in the cache while the shape has no control yet.
    EXPECT_TRUE(readNodeInputs(groom.shape, &cache, nullptr).controls.empty());
    MFnNumericAttribute attribute;
    // The attribute is added behind the cache's back. Its default 0.25 is the value expected
    // later, under the name without the "ctl_" prefix.
    MFnDependencyNode(groom.shape).addAttribute(attribute.create("ctl_width", "ctlw", MFnNumericData::kFloat, 0.25));
    EXPECT_TRUE(readFrameInputs(groom.shape, &cache).controls.empty());
    const GroomData full = readNodeInputs(groom.shape, &cache, nullptr);
    EXPECT_EQ(full.controls, (std::map<std::string, float>{{"width", 0.25f}}));
    // The full read renewed the listing, so the per-frame read now finds the control too.
    EXPECT_EQ(readFrameInputs(groom.shape, &cache).controls, full.controls);
}

TEST_F(NodeInputsTest, AFullReadWithAMapsTextOutHandsTheTextBackUnparsed) {
    // Deliberately not JSON: the text must come back character for character, and the read must
    // still deliver the scalp.
    setText(groom.shape, "scalpMaps", "{not json");
    setText(groom.shape, "graph", "{\"nodes\":[]}");
    setText(groom.shape, "partData", "{}");
    std::string maps;
    const GroomData data = readNodeInputs(groom.shape, nullptr, &maps);
    EXPECT_EQ(maps, "{not json");
    ASSERT_TRUE(data.scalp);
    EXPECT_EQ(data.scalp->points.size(), 4u);
    EXPECT_EQ(data.graphJson, "{\"nodes\":[]}");
    EXPECT_EQ(data.partsJson, "{}");
    // Asking for the text skips the branches that read the maps, so this member stays at its
    // default.
    EXPECT_TRUE(data.maps.empty());
}

TEST_F(NodeInputsTest, TheDiagnosisNamesTheFirstTextThatDoesNotParse) {
    GroomData data;
    // Default data passes every parse, so the message gets the general prefix.
    EXPECT_EQ(explainInputError(data, "boom"), "groom: boom");
    data.partsJson = "{broken";
    EXPECT_EQ(explainInputError(data, "boom"), "partData: boom");
    // The parts text is still broken from the step before, so skipping the blank hierarchy lets
    // the check reach it.
    data.hierarchyJson = "  \n\t";
    EXPECT_EQ(explainInputError(data, "boom"), "partData: boom") << "a blank hierarchy is not checked";
    // Now two texts are broken, and the hierarchy is named because it is tried first.
    data.hierarchyJson = "[1";
    EXPECT_EQ(explainInputError(data, "boom"), "guideData: boom");
    // Starting afresh clears the earlier failures. From here one broken text is removed at a time
    // to reveal the next in the order.
    data = GroomData();
    data.flowJson = "{x";
    data.correctivesJson = "{x";
    EXPECT_EQ(explainInputError(data, "boom"), "flowData: boom");
    data.flowJson.clear();
    EXPECT_EQ(explainInputError(data, "boom"), "correctiveData: boom");
    data.correctivesJson.clear();
    data.sculptsJson = "{x";
    EXPECT_EQ(explainInputError(data, "boom"), "sculptData: boom");
}

}  // namespace
}  // namespace quorvane::maya
