// Controls and corrective weights, guide curves, the guide cache and the
// hierarchy's warnings.

#include "controls.h"
#include "guide_reading.h"
#include "node_scene.h"
#include "scalp_reading.h"

#include <maya/MFnAnimCurve.h>
#include <maya/MFnAttribute.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MPxNode.h>
#include <mayastandin/scene.h>

#include <quorvane/guides/correctives.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/guides/tube.h>

#include <gtest/gtest.h>

namespace quorvane::maya {
namespace {

// Declares ctl_b in the node type itself, which makes it a static attribute: its name fits a
// control, yet it must not be listed.
class ControlsNode : public MPxNode {
public:
    static void* creator() { return new ControlsNode; }
    static MStatus initialize() {
        MFnNumericAttribute fn;
        return addAttribute(fn.create("ctl_b", "ctlb", MFnNumericData::kFloat, 1.0));
    }
};

class GuidesControlsTest : public ::testing::Test {
protected:
    void SetUp() override { mayastandin::reset(); }
    void TearDown() override { mayastandin::reset(); }
};

// Each attribute but ctl_a fails one condition: ctl_b is not dynamic, ctl_ has nothing after the
// prefix, ctl_c is a compound, and ctl_cx is a compound's child.
TEST_F(GuidesControlsTest, OnlyDynamicPlainAttributesNamedCtlSomethingAreControls) {
    MObject plugin;
    MFnPlugin fn(plugin, "tests", "1.0");
    ASSERT_TRUE(fn.registerNode("controlsNode", 0x7F1F0, ControlsNode::creator, ControlsNode::initialize));
    const MObject node = mayastandin::createNode("controlsNode", "controls1");
    MFnDependencyNode dep(node);
    MFnNumericAttribute number;
    dep.addAttribute(number.create("ctl_", "ctl0", MFnNumericData::kFloat, 1.0));
    dep.addAttribute(number.create("ctl_a", "ctla", MFnNumericData::kFloat, 0.5));
    MFnCompoundAttribute compound;
    MObject child = number.create("ctl_cx", "ctlcx", MFnNumericData::kFloat, 1.0);
    MObject c = compound.create("ctl_c", "ctlc");
    compound.addChild(child);
    dep.addAttribute(c);
    const std::vector<MObject> controls = listControlAttributes(node);
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(MFnAttribute(controls[0]).name(), "ctl_a");
    // The control's key is the attribute name without its prefix, so ctl_a is read as "a".
    EXPECT_EQ(readControls(node, nullptr), (std::map<std::string, float>{{"a", 0.5f}}));
}

// Four layers cover the ways a weight resolves: slot 0 is keyed, slot 1 has a plain value, slot 2
// has no element in the array, and the last layer names no slot.
TEST_F(GuidesControlsTest, AKeyedWeightIsSampledAtWholeFramesAndItsKeys) {
    const mayastandin::GroomNodes groom = mayastandin::createGroom("groom1");
    const MPlug weight = mayastandin::plugNamed("groom1Shape.correctiveWeight[0]");
    MFnAnimCurve curve;
    curve.create(weight);
    // A key between frames: sampling has to start at the whole frame before it, 1, and also
    // include 1.5 itself, which gives the five times expected below.
    curve.addKey(MTime(1.5, MTime::kFilm), 0.0);
    curve.addKey(MTime(4.0, MTime::kFilm), 1.0);
    mayastandin::plugNamed("groom1Shape.correctiveWeight[1]").setFloat(0.25f);
    const std::string text =
        R"({"layers":[{"name":"a","slot":0,"offsets":{}},{"name":"b","slot":1,"offsets":{}},)"
        R"({"name":"c","slot":2,"offsets":{}},{"name":"d","offsets":{}}]})";
    const Correctives resolved = Correctives::fromJson(resolveCorrectives(groom.shape, text));
    ASSERT_EQ(resolved.layers.size(), 4u);
    const CorrectiveLayer& keyed = resolved.layers[0];
    std::vector<double> frames;
    // The curve's times are in seconds; kFilm runs at 24 frames per second, so multiplying by 24
    // gives frames again.
    for (const auto& [seconds, w] : keyed.weightCurve) frames.push_back(seconds * 24.0);
    ASSERT_EQ(frames.size(), 5u);
    const double want[] = {1.0, 1.5, 2.0, 3.0, 4.0};
    for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(frames[i], want[i], 1e-9);
    EXPECT_TRUE(keyed.holdBefore && keyed.holdAfter);
    EXPECT_FLOAT_EQ(keyed.weightCurve.back().second, 1.0f);
    EXPECT_FLOAT_EQ(resolved.layers[1].weight, 0.25f);
    EXPECT_TRUE(resolved.layers[1].weightCurve.empty());
    EXPECT_FLOAT_EQ(resolved.layers[2].weight, 1.0f) << "a slot without an element weighs 1";
    EXPECT_EQ(resolved.layers[3].slot, -1);
    const std::string plain = R"({"layers":[{"name":"x","weight":0.5}]})";
    // Text whose layers name no slot comes back character for character.
    EXPECT_EQ(resolveCorrectives(groom.shape, plain), plain);
    // This text does mention a slot but does not parse; it too must come back unchanged instead of
    // raising an error.
    EXPECT_EQ(resolveCorrectives(groom.shape, "{\"slot\": broken"), "{\"slot\": broken");
}

TEST_F(GuidesControlsTest, GuideCurvesTakeTheirLogicalIndicesAndRunRootFirst) {
    const mayastandin::GroomNodes groom = mayastandin::createGroom("groom1");
    NodeInputCache cache;
    const auto scalp = readScalp(groom.shape, nullptr);
    // This call also stores the empty result in the cache, so the read after connecting shows that
    // new curves replace it.
    EXPECT_EQ(readGuideCurves(groom.shape, scalp, &cache), nullptr) << "no curves: null guides";

    mayastandin::createCurve("up", {MPoint(0.2, 0, 0.2), MPoint(0.2, 0.3, 0.2), MPoint(0.2, 0.6, 0.2), MPoint(0.2, 1, 0.2)});
    // Runs from y = 1 down to the scalp at y = 0, so it must be reversed, while "up" must be left
    // alone; both then start at y = 0.
    mayastandin::createCurve("down",
                             {MPoint(0.7, 1, 0.7), MPoint(0.7, 0.6, 0.7), MPoint(0.7, 0.3, 0.7), MPoint(0.7, 0, 0.7)});
    // Elements 3 and 7 leave gaps on purpose: physical indices would give the ids 0 and 1.
    ASSERT_TRUE(mayastandin::connect("upShape.worldSpace[0]", "groom1Shape.guideCurves[3]"));
    ASSERT_TRUE(mayastandin::connect("downShape.worldSpace[0]", "groom1Shape.guideCurves[7]"));
    const auto guides = readGuideCurves(groom.shape, scalp, &cache);
    ASSERT_TRUE(guides);
    ASSERT_EQ(guides->guides.size(), 2u);
    EXPECT_EQ(guides->guides[0].id, 3u);
    EXPECT_EQ(guides->guides[1].id, 7u);
    for (const Guide& g : guides->guides) {
        ASSERT_EQ(g.points.size(), 24u);
        EXPECT_NEAR(g.points.front().y, 0.0f, 1e-5f) << "guide " << g.id << " runs root first";
        EXPECT_NEAR(g.points.back().y, 1.0f, 1e-5f);
    }
    // Comparing the pointers shows that the stored set itself is returned, not an equal one built
    // again.
    EXPECT_EQ(readGuideCurves(groom.shape, scalp, &cache), guides) << "unchanged curves on the same scalp";
    // Read without a cache, the scalp is a new object with the same shape, and the pointer
    // comparison in readGuideCurves must treat it as changed.
    EXPECT_NE(readGuideCurves(groom.shape, readScalp(groom.shape, nullptr), &cache), guides)
        << "another scalp object orients them anew";
}

// Covers a cache failure both alone, where the result is null, and beside a connected curve, where
// poses and the note are returned together.
TEST_F(GuidesControlsTest, AMissingGuideCacheIsANoteAndTheSimGuidesStay) {
    const mayastandin::GroomNodes groom = mayastandin::createGroom("groom1");
    testing::setText(groom.shape, "guideCache", "/no/such/cache.abc");
    std::string note;
    EXPECT_EQ(readGuidePoses(groom.shape, nullptr, &note), nullptr);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // reason after it free.
    EXPECT_EQ(note.rfind("guideCache: ", 0), 0u) << note;

    mayastandin::createCurve("sim", {MPoint(0, 0, 0), MPoint(0, 1, 0), MPoint(0, 2, 0), MPoint(0, 3, 0)});
    ASSERT_TRUE(mayastandin::connect("simShape.worldSpace[0]", "groom1Shape.simGuides[0].simCurve"));
    mayastandin::plugNamed("groom1Shape.simGuides[0].simGuideId").setString("42");
    // Has an id but no connected curve, so it must add no guide: one pose, 42, is expected.
    mayastandin::plugNamed("groom1Shape.simGuides[1].simGuideId").setString("43");  // no curve
    NodeInputCache cache;
    const auto poses = readGuidePoses(groom.shape, &cache, &note);
    ASSERT_TRUE(poses);
    ASSERT_EQ(poses->guides.size(), 1u);
    EXPECT_EQ(poses->guides[0].id, 42u);
    EXPECT_EQ(note.rfind("guideCache: ", 0), 0u);
}

// The set of shown warnings outlives the scene reset, so the single warning expected here depends
// on no earlier test in the process having raised the same text.
TEST_F(GuidesControlsTest, TheSameHierarchyWarningIsShownOnce) {
    GuideHierarchy h;
    const int32_t g = h.addGroup("g", 0);
    h.addGuide(g, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)}, TubeProfile());
    std::string text = h.toJson();
    const std::size_t at = text.find("\"shape\":\"round\"");
    ASSERT_NE(at, std::string::npos);
    // 15 is the length of the text found above, quotes and colon included. The replacement names a
    // shape the library lacks, which loads with a warning, not a failure.
    text.replace(at, 15, "\"shape\":\"fin\"");
    std::string note;
    ASSERT_TRUE(buildHierarchy(text, nullptr, &note, 1.0f));
    ASSERT_TRUE(buildHierarchy(text, nullptr, &note, 1.0f));
    const std::vector<std::string> warnings = mayastandin::messagesOf("warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Quorvane: tube shape 'fin' is not in the groom's shape library: 1 guide taking it loaded round");
    // Text that does not parse gives null and a note, unlike the unknown shape, which still gave a
    // hierarchy.
    EXPECT_EQ(buildHierarchy("[broken", nullptr, &note, 1.0f), nullptr);
    EXPECT_EQ(note.rfind("guideData: ", 0), 0u) << note;
}

// The lookup is given transform names, so it has to get from the transform to the curve shape
// below it.
TEST_F(GuidesControlsTest, CurvesAreFoundByTheirTransformsName) {
    mayastandin::createCurve("strand", {MPoint(0, 0, 0), MPoint(0, 1, 0), MPoint(0, 2, 0), MPoint(0, 3, 0)});
    MObject data;
    ASSERT_TRUE(findCurveByName("strand", data));
    // Sampling the data proves that it is a usable curve and not just a handle that is not null.
    EXPECT_EQ(sampleCurve(data, 3).size(), 3u);
    EXPECT_FALSE(findCurveByName("nothing", data));
    mayastandin::createGroom("groom1");
    EXPECT_FALSE(findCurveByName("groom1Scalp", data)) << "a mesh is no curve";
}

}  // namespace
}  // namespace quorvane::maya
