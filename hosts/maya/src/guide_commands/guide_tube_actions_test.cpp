// The tube actions: the tube-shape library, the tube-targets report and
// -setTube, on the tools' patch groom through the real command.

#include "guides_command_fixture.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <quorvane/guides/tube.h>

namespace quorvane::maya::testing {
namespace {

using nlohmann::json;

// A MEL double-quoted argument of the text.
std::string quoted(const std::string& text) {
    // Only quotes and backslashes are escaped, which is enough for the one-line JSON used here.
    // Without it the first quote inside the JSON would end the MEL string.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Errors thrown as exceptions, such as a malformed op, come out with this prefix, while those a
// handler refuses itself start with quorvaneGuides. The expected messages thus also show which way
// an op failed.
const char* const guardPrefix = "Quorvane GuidesCmd::doIt: ";

// Drives the tube actions through the real command and compares the JSON they return with the
// stored hierarchy. Where a test needs a state the command does not make directly, it edits a copy
// from stored() and writes it back with setGuideData.
class GuideTubeTest : public GuidesCommandTest {
protected:
    MStatus editShape(const json& op) { return guides("-editTubeShape " + quoted(op.dump())); }
    // Runs a command of its own, so it replaces the last result. A test must check the result of
    // an edit before it calls this.
    json shapeListing() {
        EXPECT_TRUE(guides("-tubeShapes"));
        return json::parse(mayastandin::lastResult());
    }
    // Keeps only the first n stored guides.
    void keepGuides(std::size_t n) {
        // The IDs are gathered first, because removing guides while walking the list would shift
        // the positions. The selection is not touched and may go on naming guides removed here.
        GuideHierarchy h = stored();
        std::vector<uint64_t> extra;
        for (std::size_t i = n; i < h.guides.size(); ++i) extra.push_back(h.guides[i].id);
        h.removeGuides(extra);
        setGuideData(h.toJson());
    }
    const json square = json::array({json::array({-1, -1}), json::array({1, -1}), json::array({1, 1}), json::array({-1, 1})});
};

TEST_F(GuideTubeTest, ShapeOpsThatAreRefusedWriteNothing) {
    const std::string before = guideData();
    struct Case {
        std::string op;
        std::string message;
    };
    for (const Case& c :
         {Case{"[1,2]", std::string(guardPrefix) + "tube shape op: a JSON object"},
          Case{R"({"op":"add","name":"leaf","points":[[0,0,1],[1,0],[0,1]]})",
               std::string(guardPrefix) + "tube shape points: a list of [u, v] pairs"},
          // Beyond float's range a point would be an infinity no save keeps.
          Case{R"({"op":"add","name":"leaf","points":[[0,0],[1e39,0],[0,1]]})",
               std::string(guardPrefix) + "tube shape points: [1e+39,0] is out of range"},
          Case{R"({"op":"add","name":"leaf","points":[[0,0],[1,0],[0,-1e39]]})",
               std::string(guardPrefix) + "tube shape points: [0,-1e+39] is out of range"},
          Case{R"({"op":"set","name":"missing","smooth":false})", "quorvaneGuides: no tube shape named 'missing'"},
          Case{R"({"op":"spin","name":"leaf"})", "quorvaneGuides: -editTubeShape: op is add, set, rename or remove"}}) {
        SCOPED_TRACE(c.op);
        // Comparing the whole guide data shows that a refused op leaves no trace, even if it was
        // well formed up to its last point.
        EXPECT_FALSE(guides("-editTubeShape " + quoted(c.op)));
        EXPECT_EQ(lastError(), c.message);
        EXPECT_EQ(guideData(), before);
    }
    EXPECT_FALSE(guides("-editTubeShape " + quoted("{not json")));
    // The rest of the message is the JSON library's own wording, so only the start is compared.
    EXPECT_EQ(lastError().rfind(std::string(guardPrefix) + "tube shape op: ", 0), 0u) << lastError();
}

// The largest float's shortest text lies just past it and rounds to it, so a
// point there is taken; from the midpoint to the next power of two a float
// is an infinity, and the point is refused.
TEST_F(GuideTubeTest, APointThatRoundsToTheLargestFloatIsTaken) {
    const std::string far =
        R"({"op":"add","name":"far","smooth":false,)"
        R"("points":[[0,0],[3.4028235e38,0],[3.4028235e38,3.4028235e38],[0,3.4028235e38]]})";
    ASSERT_TRUE(guides("-editTubeShape " + quoted(far))) << lastError();
    EXPECT_EQ(shapeListing().size(), 1u);
    // Taken after the first shape is stored, so the refused op must leave that shape in place as
    // well.
    const std::string before = guideData();
    // The number is 2 to the 128th, the first power of two past float's range. Its text has an
    // exponent without a plus sign, which the message adds because it prints the parsed number.
    const std::string past = R"({"op":"add","name":"past","points":[[0,0],[3.402823669209385e38,0],[0,1]]})";
    EXPECT_FALSE(guides("-editTubeShape " + quoted(past)));
    EXPECT_EQ(lastError(), std::string(guardPrefix) + "tube shape points: [3.402823669209385e+38,0] is out of range");
    EXPECT_EQ(guideData(), before);
}

TEST_F(GuideTubeTest, AddSetRenameAndRemoveShapes) {
    ASSERT_TRUE(editShape({{"op", "add"}, {"name", "leaf"}, {"points", square}}));
    // The result counts the guides using the shape, and nothing uses a new one yet.
    EXPECT_EQ(mayastandin::lastResult(), "0");
    json listing = shapeListing();
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0]["name"], "leaf");
    EXPECT_EQ(listing[0]["smooth"], true);  // "add" without "smooth" smooths
    EXPECT_EQ(listing[0]["users"], 0);
    EXPECT_FALSE(listing[0]["outline"].empty());

    EXPECT_FALSE(editShape({{"op", "add"}, {"name", "leaf"}, {"points", square}}));
    EXPECT_EQ(lastError(), "quorvaneGuides: a tube shape named 'leaf' exists");

    // "set" without "points" keeps them and changes only "smooth": the
    // library fits them as it fits the same points drawn unsmoothed.
    ASSERT_TRUE(editShape({{"op", "set"}, {"name", "leaf"}, {"smooth", false}}));
    ASSERT_TRUE(editShape({{"op", "add"}, {"name", "ref"}, {"points", square}, {"smooth", false}}));
    listing = shapeListing();
    EXPECT_EQ(listing[0]["smooth"], false);
    // The listing has leaf first and ref second. Had the set lost the points or kept the old
    // smoothed outline, the two would differ.
    EXPECT_EQ(listing[0]["points"], listing[1]["points"]);
    EXPECT_EQ(listing[0]["outline"], listing[1]["outline"]);
    // Removed so that leaf is the only shape left, as the later checks read entry 0 and finally
    // expect an empty list.
    ASSERT_TRUE(editShape({{"op", "remove"}, {"name", "ref"}}));

    // Three guides use it; removing it sends all three back to round.
    GuideHierarchy h = stored();
    ASSERT_GE(h.guides.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        TubeProfile tube = h.guides[i].tube;
        // The tube must point to the shape in this hierarchy's own library for the use count to
        // find it.
        tube.customShape = h.tubeShape("leaf");
        h.setTube(h.guides[i].id, tube);
    }
    setGuideData(h.toJson());
    EXPECT_EQ(shapeListing()[0]["users"], 3);
    ASSERT_TRUE(editShape({{"op", "rename"}, {"name", "leaf"}, {"to", "petal"}}));
    // Guides follow the rename, so all three count under the new name.
    EXPECT_EQ(mayastandin::lastResult(), "3");
    ASSERT_TRUE(editShape({{"op", "remove"}, {"name", "petal"}}));
    EXPECT_EQ(mayastandin::lastResult(), "3");
    EXPECT_TRUE(shapeListing().empty());
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(tubeShapeName(stored().guides[i].tube), "round");
    // Each op is one undo step.
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(shapeListing()[0]["name"], "petal");
}

TEST_F(GuideTubeTest, TubeTargetsReport) {
    // Two guides, with no selection and none frozen, match none of the three rules. A single guide
    // would already be reported as solo.
    keepGuides(2);
    ASSERT_TRUE(guides("-tubeTargets"));
    EXPECT_EQ(json::parse(mayastandin::lastResult()),
              json::parse(R"({"source":"none","guides":[],"shapes":[],"tube":null})"));

    const std::vector<std::string> ids = guideIds();
    // A selection naming only deleted guides falls through to the lone guide.
    ASSERT_TRUE(guides("-select -guide " + ids[1]));
    // Deletes the selected guide and leaves ids[0], which was never selected.
    keepGuides(1);
    ASSERT_TRUE(guides("-tubeTargets"));
    json report = json::parse(mayastandin::lastResult());
    EXPECT_EQ(report["source"], "solo");
    EXPECT_EQ(report["guides"], json::array({ids[0]}));
    EXPECT_EQ(report["shapes"], json::array({"round"}));
    EXPECT_EQ(report["tube"], json::parse(tubeProfileToJson(stored().guides[0].tube, 1.0f)));

    ASSERT_TRUE(guides("-select -guide " + ids[0]));
    ASSERT_TRUE(guides("-tubeTargets"));
    // The target is the same lone guide as before, but the selection is tried first and names the
    // source.
    EXPECT_EQ(json::parse(mayastandin::lastResult())["source"], "selection");
}

TEST_F(GuideTubeTest, SetTubeIsAllOrNothing) {
    const std::string before = guideData();
    // Without -guide the command falls back to the selection, so it must be empty for the no
    // guides error to appear.
    ASSERT_TRUE(guides("-clearSelection"));
    const std::string cleared = guideData();
    EXPECT_FALSE(guides("-setTube " + quoted(R"({"scaleWidth":2})")));
    EXPECT_EQ(lastError(), "quorvaneGuides: -setTube: no guides (give -guide, -group or -level, or select some)");
    const std::vector<std::string> ids = guideIds();
    // The first ID is good and the second unknown. The data must stay the same, so the good guide
    // is not edited on its own.
    EXPECT_FALSE(guides("-setTube " + quoted(R"({"scaleWidth":2})") + " -guide " + ids[0] + " -guide 424242"));
    EXPECT_EQ(lastError(), "quorvaneGuides: no guide 424242");
    EXPECT_EQ(guideData(), cleared);

    const float width0 = stored().guides[0].tube.width[0];
    ASSERT_TRUE(guides("-setTube " + quoted(R"({"scaleWidth":2})") + " -guide " + ids[0] + " -guide " + ids[1]));
    EXPECT_EQ(mayastandin::lastResult(), "2");
    EXPECT_FLOAT_EQ(stored().guides[0].tube.width[0], 2.0f * width0);
    // Guide 2 is compared with guide 0's old width, which works because the patch's guides start
    // out equally wide.
    EXPECT_FLOAT_EQ(stored().guides[2].tube.width[0], width0);
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(guideData(), cleared);
    (void)before;
}

TEST_F(GuideTubeTest, TubeOfOneGuide) {
    const std::vector<std::string> ids = guideIds();
    ASSERT_TRUE(guides("-tube " + ids[0]));
    // The scale of 1 has to match the groom's own, because the command writes the tube with
    // groomScale.
    EXPECT_EQ(mayastandin::lastResult(), tubeProfileToJson(stored().guides[0].tube, 1.0f));
    EXPECT_FALSE(guides("-tube 424242"));
    EXPECT_EQ(lastError(), "quorvaneGuides: no guide 424242");
}

// A guide taken in without a tube has none to report: JSON null, in the
// tube query and in the report's tube, and no shape; a tube set on it is
// its tube from then on.
TEST_F(GuideTubeTest, AGuideWithoutATubeReportsNone) {
    GuideHierarchy h = stored();
    h.guides[0].tubeless = true;
    // The flag was written straight into the guide and not through a method of the hierarchy, so
    // the change is marked by hand.
    h.markChanged();
    setGuideData(h.toJson());
    const std::vector<std::string> ids = guideIds();
    ASSERT_TRUE(guides("-tube " + ids[0]));
    EXPECT_EQ(mayastandin::lastResult(), "null");
    ASSERT_TRUE(guides("-tube " + ids[1]));
    EXPECT_EQ(mayastandin::lastResult(), tubeProfileToJson(stored().guides[1].tube, 1.0f));

    ASSERT_TRUE(guides("-select -guide " + ids[0]));
    ASSERT_TRUE(guides("-tubeTargets"));
    json report = json::parse(mayastandin::lastResult());
    EXPECT_EQ(report["guides"], json::array({ids[0]}));
    EXPECT_EQ(report["shapes"], json::array());
    EXPECT_EQ(report["tube"], nullptr);
    // Appending puts the guide with a tube second. Its shape is listed, yet the report's tube
    // stays null.
    ASSERT_TRUE(guides("-select -append -guide " + ids[1]));
    ASSERT_TRUE(guides("-tubeTargets"));
    report = json::parse(mayastandin::lastResult());
    EXPECT_EQ(report["shapes"], json::array({"round"}));
    EXPECT_EQ(report["tube"], nullptr);  // the first target's

    // The edit is applied to the default tube the guide held unused, and storing the result ends
    // its tubeless state.
    ASSERT_TRUE(guides("-setTube " + quoted(R"({"shape":"ribbon"})") + " -guide " + ids[0]));
    ASSERT_TRUE(guides("-tube " + ids[0]));
    EXPECT_EQ(mayastandin::lastResult(), tubeProfileToJson(stored().guides[0].tube, 1.0f));
    EXPECT_FALSE(stored().guides[0].tubeless);
}

TEST_F(GuideTubeTest, PreviewTubeShapeShowsACopyAndWritesNothing) {
    const std::string before = guideData();
    const std::size_t depth = mayastandin::undoDepth();
    // The op key is left out because a preview reads only name, points and smooth.
    ASSERT_TRUE(guides("-previewTubeShape " + quoted(json{{"name", "leaf"}, {"points", square}}.dump())));
    EXPECT_EQ(guideData(), before);
    // A preview must not add an undo step, or undoing would first step through previews that
    // changed nothing stored.
    EXPECT_EQ(mayastandin::undoDepth(), depth);
    EXPECT_FALSE(guides("-previewTubeShape " + quoted("[3]")));
    EXPECT_EQ(lastError(), std::string(guardPrefix) + "tube shape op: a JSON object");
}

}  // namespace
}  // namespace quorvane::maya::testing
