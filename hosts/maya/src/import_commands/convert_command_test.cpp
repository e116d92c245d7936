// The convert command's checks, guide and strand curves, the strand mesh,
// attributes and undo.

#include "import_fixture.h"

#include <maya/MDoubleArray.h>
#include <maya/MFnDoubleArrayData.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MStringArray.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MFnSet.h>
#include <maya/MSelectionList.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/strand_set.h>

#include <sstream>

namespace quorvane::maya::testing {
namespace {

// Kept apart from the expected texts so that the tables and checks below hold just the part that
// differs from one failure to the next.
const std::string kPrefix = "quorvaneConvert: ";

MFnNurbsCurve curveNamed(const std::string& shape) { return MFnNurbsCurve(mayastandin::nodeNamed(shape)); }

// Asks the one node named, so the same attribute on a curve's transform and on its shape can be
// told apart.
bool hasAttribute(const std::string& node, const char* attribute) {
    return MFnDependencyNode(mayastandin::nodeNamed(node)).hasAttribute(attribute);
}

class ConvertTest : public ImportTest {};

// Bad arguments must fail with one exact message and leave the scene and the undo queue as they
// were.
TEST_F(ConvertTest, ChecksInOrder) {
    // The rows also pin the order of the checks. This groom has no guides, yet "-gcv -dg 2" must
    // report the degree, so flag values are checked before the guides are looked for. In the same
    // way 1e39 is above 1 but must be reported as not finite, because it overflows a float
    // (largest about 3.4e38) and that check precedes the range check.
    const struct {
        const char* flags;
        const char* message;
    } cases[] = {
        {"", "give one of -guideCurves, -strandCurves or -strandMesh"},
        {"-gcv -smh", "give one of -guideCurves, -strandCurves or -strandMesh"},
        {"-gcv", "the groom has no guides"},
        {"-gcv -dg 2", "-degree is 1 or 3"},
        {"-smh -dg 2", "-degree is 1 or 3"},
        {"-scv -dn 0", "-density is above 0, at most 1"},
        {"-scv -dn 1.5", "-density is above 0, at most 1"},
        {"-scv -dn nan", "-density is a finite number"},
        {"-scv -dn 1e39", "-density is a finite number"},
        // Above 0 as a double, 0 once taken as a float.
        {"-scv -dn 1e-50", "-density is above 0, at most 1"},
        {"-scv -mc 0", "-maxCount is at least 1"},
        {"-scv -nd scalp", "node 'scalp' does not output strands or guides"},
        {"-smh -st Tube", "-style is tube or ribbon"},
        {"-smh -sds 2", "-sides is 3 to 64"},
        {"-smh -sds 65", "-sides is 3 to 64"},
        {"-smh -ws 0", "-widthScale is above 0"},
        {"-smh -ws inf", "-widthScale is a finite number above 0"},
        {"-smh -ws nan", "-widthScale is a finite number above 0"},
        // Finite as a double, infinite once stored as a float.
        {"-smh -ws 1e39", "-widthScale is a finite number above 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(std::string("quorvaneConvert ") + c.flags + " groom1"), kPrefix + c.message) << c.flags;
    // The argument names a transform but the message names its shape: the command goes from the
    // transform to the shape before it judges the node type.
    EXPECT_EQ(failureOf("quorvaneConvert -gcv groom1Scalp"), kPrefix + "groom1ScalpShape is not a quorvaneShape");
    // These are the default top names of the three modes. None may exist after the failures, and
    // an undo depth of 0 shows that a failed run queues nothing for undo.
    for (const char* top : {"groom1_guideCurves", "groom1_strandCurves", "groom1_strandMesh"})
        EXPECT_TRUE(mayastandin::nodeNamed(top).isNull()) << top;
    EXPECT_EQ(mayastandin::undoDepth(), 0u);
}

// A groom whose hierarchy has the root groups head and "bangs 1" and guides
// of 3, 1, 4 and 2 points: 12 (head), 5 (head), 7 (bangs 1), 2 (head).
class ConvertGuides : public ConvertTest {
protected:
    // The ids differ from the order of adding, so a test that asks for guide 7 fails if the
    // command takes an index for an id. The guide of one point is there to be skipped, as a curve
    // needs two.
    void SetUp() override {
        ConvertTest::SetUp();
        GuideHierarchy hierarchy;
        const int32_t head = hierarchy.addGroup("head", 0);
        const int32_t bangs = hierarchy.addGroup("bangs 1", 0);
        const Vec3f root{0.0f, 12.0f, 0.0f};
        // Points start at the root and bend in z with the square of i: line(3) ends at root +
        // (0.2, 1.0, 0.2), and line(1) is the root alone.
        auto line = [&](int n) {
            std::vector<Vec3f> points;
            for (int i = 0; i < n; ++i) points.push_back(root + Vec3f{0.1f * i, 0.5f * i, 0.05f * i * i});
            return points;
        };
        hierarchy.addGuide(head, line(3), TubeProfile(), 12);
        hierarchy.addGuide(head, line(1), TubeProfile(), 5);
        hierarchy.addGuide(bangs, line(4), TubeProfile(), 7);
        hierarchy.addGuide(head, line(2), TubeProfile(), 2);
        // The command gets the guides as JSON text from the shape's attribute, so these tests also
        // cover reading the hierarchy back.
        setText(patch.nodes.shape, "guideData", hierarchy.toJson());
    }
};

TEST_F(ConvertGuides, GuideChoiceChecks) {
    // An id that is not a number is reported with the same message as an unknown one.
    EXPECT_EQ(failureOf("quorvaneConvert -gcv -gid x groom1"), kPrefix + "no guide x");
    // One unknown id fails the whole command, even though guide 12 exists.
    EXPECT_EQ(failureOf("quorvaneConvert -gcv -gid 12 -gid 99 groom1"), kPrefix + "no guide 99");
    EXPECT_EQ(failureOf("quorvaneConvert -gcv -g nope groom1"), kPrefix + "no guide group named nope");
    // Only too-short guides: nothing to make.
    EXPECT_EQ(failureOf("quorvaneConvert -gcv -gid 5 groom1"), kPrefix + "nothing to convert");
    // -guide wins over -group.
    EXPECT_EQ(answerOf("quorvaneConvert -gcv -gid 7 -g nope groom1"), "|groom1_guideCurves 1 1");
}

TEST_F(ConvertGuides, CurvesFromChosenGuidesInGroups) {
    EXPECT_EQ(answerOf("quorvaneConvert -gcv -gid 12 -gid 7 groom1"), "|groom1_guideCurves 2 2");
    EXPECT_FALSE(mayastandin::nodeNamed("groom1_guide12").isNull());
    MDagPath path;
    // The full path proves the parenting: top, group, curve transform, shape. The space in "bangs
    // 1" becomes an underscore in the node name, while the qvGuideGroup text checked below keeps
    // the group's own name.
    ASSERT_TRUE(MDagPath::getAPathTo(mayastandin::nodeNamed("groom1_guide7Shape"), path));
    EXPECT_EQ(std::string(path.fullPathName().asChar()),
              "|groom1_guideCurves|groom1_bangs_1|groom1_guide7|groom1_guide7Shape");
    // The guide's texts go on its transform.
    EXPECT_EQ(std::string(mayastandin::plugNamed("groom1_guide7.qvGuideId").asString().asChar()), "7");
    EXPECT_EQ(std::string(mayastandin::plugNamed("groom1_guide7.qvGuideGroup").asString().asChar()), "bangs 1");
    EXPECT_FALSE(hasAttribute("groom1_guide7Shape", "qvGuideId"));

    // A group gives only its own guides; -flat hangs them under the top.
    ASSERT_TRUE(mayastandin::undo());
    // The undo above frees the names first; otherwise Maya would number the new nodes and the
    // lookups by name would find the old ones. Group head holds guides 12, 5 and 2, and guide 5
    // has a single point, hence 2 made of 2 available.
    EXPECT_EQ(answerOf("quorvaneConvert -gcv -g head -fl -n headCurves groom1"), "|headCurves 2 2");
    ASSERT_TRUE(MDagPath::getAPathTo(mayastandin::nodeNamed("groom1_guide12Shape"), path));
    EXPECT_EQ(std::string(path.fullPathName().asChar()), "|headCurves|groom1_guide12|groom1_guide12Shape");
    EXPECT_TRUE(mayastandin::nodeNamed("groom1_head").isNull());
}

TEST_F(ConvertGuides, DegreeThreeFollowsThePointCount) {
    // Each curve takes the smaller of the asked degree and its point count less one: 2 points give
    // degree 1, 3 give 2 and 4 give 3. The guide of one point counts neither as made nor as
    // available.
    EXPECT_EQ(answerOf("quorvaneConvert -gcv -dg 3 groom1"), "|groom1_guideCurves 3 3");
    MFnNurbsCurve two = curveNamed("groom1_guide2Shape");
    EXPECT_EQ(two.degree(), 1);
    MDoubleArray knots;
    two.getKnots(knots);
    // Maya stores points + degree - 1 knots, without the extra one at each end that other
    // conventions have: 2 + 1 - 1 = 2.
    EXPECT_EQ(knots.length(), 2u);
    EXPECT_EQ(knots[0], 0.0);
    EXPECT_EQ(knots[1], 1.0);
    EXPECT_EQ(curveNamed("groom1_guide12Shape").degree(), 2);
    EXPECT_EQ(curveNamed("groom1_guide7Shape").degree(), 3);
}

// Needs no scene, since the records are built from a plain strand set. Strand 41 is too short, so
// record 1 comes from strand 42 at index 2. Its channel value must be 5, read by strand index;
// reading by record index would give 4.
TEST(StrandCurveRecords, ShortStrandsTakeNoNumberAndChannelsBecomeAttributes) {
    StrandSet strands;
    strands.addStrand(40, {{0, 0, 0}, {0, 1, 0}}, {0.5f, 0.25f});
    strands.addStrand(41, {{1, 0, 0}}, {0.5f});
    strands.addStrand(42, {{2, 0, 0}, {2, 1, 0}, {2, 2, 0}}, {0.5f, 0.4f, 0.3f});
    // The reference reaches into the set, so the assignment fills the channel itself, with one
    // value per strand, the short one included.
    std::vector<float>& clump = strands.addStrandChannel("clump id", 0.0f);
    clump = {3.0f, 4.0f, 5.0f};
    const auto records = strandCurveRecords(strands, "groom1", true);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(std::string(records[0].name.asChar()), "groom1_strand0");
    EXPECT_EQ(std::string(records[1].name.asChar()), "groom1_strand1");
    EXPECT_EQ(records[1].points.size(), 3u);
    EXPECT_EQ(std::string(records[1].textAttributes.at(0).second.asChar()), "42");
    ASSERT_EQ(records[1].numberAttributes.size(), 1u);
    // The channel "clump id" gets the prefix qv, a capital first letter and an underscore for the
    // space, which Maya does not allow in an attribute name.
    EXPECT_EQ(std::string(records[1].numberAttributes[0].first.asChar()), "qvClump_id");
    EXPECT_EQ(records[1].numberAttributes[0].second, 5.0);
    EXPECT_EQ(std::string(records[1].arrayAttributes.at(0).first.asChar()), "qvWidth");
    // The expected values are float literals widened to double, as the widths are; a plain 0.4
    // would not compare equal to 0.4f.
    EXPECT_EQ(records[1].arrayAttributes[0].second, (std::vector<double>{0.5f, 0.4f, 0.3f}));
    // Without attributes the records carry none.
    const auto plain = strandCurveRecords(strands, "groom1", false);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_TRUE(plain[0].textAttributes.empty() && plain[0].numberAttributes.empty() &&
                plain[0].arrayAttributes.empty());
}

// The maximum count caps what is made but not what is reported as available, so the two numbers
// differ here.
TEST_F(ConvertTest, StrandCurvesWithAttributesUndoAndRedo) {
    const std::string result = answerOf("quorvaneConvert -scv -at -mc 5 groom1");
    std::istringstream words(result);
    std::string top;
    size_t made = 0, available = 0;
    words >> top >> made >> available;
    EXPECT_EQ(top, "|groom1_strandCurves");
    EXPECT_EQ(made, 5u);
    EXPECT_GT(available, 5u);
    MPlug widths = mayastandin::plugNamed("groom1_strand0Shape.qvWidth");
    ASSERT_FALSE(widths.isNull());
    MFnDoubleArrayData data(widths.asMObject());
    // One width per CV lets a reader pair the array with the curve's points. Strand attributes sit
    // on the shape, whereas those of guides sit on the transform.
    EXPECT_EQ(static_cast<int>(data.length()), curveNamed("groom1_strand0Shape").numCVs());
    EXPECT_FALSE(std::string(mayastandin::plugNamed("groom1_strand0Shape.qvStrandId").asString().asChar()).empty());
    // Numbering starts at 0, so five curves end at strand4.
    EXPECT_TRUE(mayastandin::nodeNamed("groom1_strand5").isNull());

    ASSERT_TRUE(mayastandin::undo());
    EXPECT_TRUE(mayastandin::nodeNamed("groom1_strandCurves").isNull());
    EXPECT_TRUE(mayastandin::nodeNamed("groom1_strand0").isNull());
    // Redo must bring the nodes back and also set the command's result again, the same text as the
    // first run gave.
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_FALSE(mayastandin::nodeNamed("groom1_strandCurves").isNull());
    EXPECT_EQ(mayastandin::lastResult(), result);
}

TEST_F(ConvertTest, AStrandMeshInTheInitialShadingGroup) {
    const std::string result = answerOf("quorvaneConvert -smh -st ribbon -suv groom1");
    // A search limited to position 0 tests the start of the text. The counts after it depend on
    // the fixture's strands and are left open.
    EXPECT_EQ(result.rfind("|groom1_strandMesh ", 0), 0u) << result;
    MSelectionList list;
    MObject set;
    // A mesh made through the API belongs to no shading group by itself and would show unshaded,
    // so membership is checked on the shape.
    list.add("initialShadingGroup");
    list.getDependNode(0, set);
    const MObject shape = mayastandin::nodeNamed("groom1_strandMeshShape");
    ASSERT_FALSE(shape.isNull());
    EXPECT_TRUE(MFnSet(set).isMember(shape));
    MFnMesh mesh(shape);
    MStringArray uvSets;
    mesh.getUVSetNames(uvSets);
    // The default UV set plus the one that -suv adds.
    EXPECT_EQ(uvSets.length(), 2u);
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_TRUE(mayastandin::nodeNamed("groom1_strandMeshShape").isNull());
}

}  // namespace
}  // namespace quorvane::maya::testing
