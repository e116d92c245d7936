#include "mcp_guide_tools.h"
#include "mcp_tool_checks.h"
#include "mcp_test_support.h"
#include "open_grooms.h"

#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide_hierarchy.h>

#include <cmath>

namespace quorvane::cli {
namespace {

using nlohmann::json;

class GuideTools : public testing::ToolScratch {
protected:
    void SetUp() override {
        ToolScratch::SetUp();
        newGroom();
        call("set_params", {{"node", "scatter"}, {"params", {{"density", 2}}}});
    }
};

TEST(ScalpSampleRandom, FirstDrawsAreSplitmixOfQuorvane) {
    ScalpSampleRandom random;
    EXPECT_EQ(random.next(), 0.8409831068090249);
    const double second = random.next();
    EXPECT_GE(second, 0.0);
    EXPECT_LT(second, 1.0);
}

TEST_F(GuideTools, SampleScalpIsRepeatableAndStartsHighest) {
    const json first = call("sample_scalp", {{"count", 12}});
    EXPECT_EQ(first["points"].size(), 12u);
    EXPECT_EQ(call("sample_scalp", {{"count", 12}}), first);
    EXPECT_EQ(first["upAxis"], "Y");
    for (const json& p : first["points"]) EXPECT_LE(p["p"][1].get<double>(), first["points"][0]["p"][1].get<double>());
    EXPECT_EQ(call("sample_scalp", {{"count", 0}})["points"].size(), 1u);
    EXPECT_EQ(call("sample_scalp", {{"count", 1e300}})["points"].size(), 500u);
    EXPECT_EQ(error("sample_scalp", {{"min_up", 1.1}}), "no scalp area matches (loosen min_up or the box)");
    EXPECT_EQ(error("sample_scalp", {{"box_min", {100, 100, 100}}}),
              "no scalp area matches (loosen min_up or the box)");
    EXPECT_EQ(error("sample_scalp", {{"box_max", {1, 2}}}), "box_max must be [x, y, z], not [1,2]");
    EXPECT_EQ(error("sample_scalp", {{"box_max", {1, 2, 1e300}}}), "box_max must be finite");
    EXPECT_EQ(groom().undo.size(), 1u);
}

TEST_F(GuideTools, AddGuidesGrownAndByPoints) {
    const json added = call("add_guides", {{"guides",
                                            {{{"root", {0, 12, 0}}, {"length", 2}, {"segments", 4}},
                                             {{0, 20, 0}, {0, 21, 0}},
                                             {{"points", {{1, 30, 1}, {1, 31, 1}, {1, 32, 1}}}}}}});
    EXPECT_EQ(added["group"], "guides");
    ASSERT_EQ(added["ids"].size(), 3u);
    EXPECT_EQ(added["summary"]["guides"], 3);
    const json listed = call("get_guides", json::object());
    EXPECT_EQ(listed["count"], 3);
    EXPECT_EQ(listed["groups"], json::parse(R"([{"depth":0,"guides":3,"name":"guides"}])"));
    const json grown = listed["guides"][0];
    EXPECT_EQ(grown["points"], 5);
    EXPECT_EQ(grown["length"], 2.0);
    EXPECT_EQ(grown["root"], json::parse("[0.0,12.0,0.0]"));
    EXPECT_EQ(grown["tip"], json::parse("[0.0,14.0,0.0]"));  // straight up along the top's normal
    EXPECT_EQ(grown["tube"],
              json::parse(R"({"aspect":[1.0],"shape":"round","twist_degrees":[0.0],"width":[0.1,0.1]})"));
    // Snapped: the shape moves as one so the root lies on the scalp.
    EXPECT_NEAR(listed["guides"][1]["root"][1].get<double>(), 12.0, 1e-3);
    EXPECT_NEAR(listed["guides"][1]["tip"][1].get<double>(), 13.0, 1e-3);
    EXPECT_EQ(call("get_guides", {{"limit", 0}})["note"], "the first 1 guides are listed (raise limit)");
    EXPECT_EQ(call("get_guides", {{"group", "other"}})["count"], 0);

    const std::string hierarchy = hierarchyJsonOf(groom());
    const size_t steps = groom().undo.size();
    const auto refused = [&](const json& guides) { return error("add_guides", {{"guides", guides}}); };
    EXPECT_EQ(refused(json::array()), "give 1 to 5000 guides");
    EXPECT_EQ(refused({{{0, 12, 0}}}), "guides[0].points needs 2 to 200 points");
    EXPECT_EQ(refused({{{"root", {0, 12, 0}}}}), "guides[0] needs a positive \"length\" (scene units)");
    EXPECT_EQ(refused({{{"root", {0, 12, 0}}, {"length", "2"}}}),
              "guides[0] needs a positive \"length\" (scene units)");
    EXPECT_EQ(refused({{{"length", 2}}}), "guides[0] needs \"points\" or a \"root\" and \"length\"");
    EXPECT_EQ(refused({5}),
              "guides[0] must be an object ({\"points\": ...} or {\"root\": ..., \"length\": ...}) or "
              "a list of points");
    // The first entry is fine, the second is not: nothing is added.
    for (const json& segments : {json(0), json(65), json(4294967304.0), json(1e300), json(-1e300)})
        EXPECT_EQ(refused({{{0, 20, 0}, {0, 21, 0}}, {{"root", {0, 12, 0}}, {"length", 1}, {"segments", segments}}}),
                  "guides[1].segments must be 1 to 64")
            << segments;
    EXPECT_EQ(refused({{{"root", {0, 12, 0}}, {"length", 1}, {"droop", 1.5}}}), "guides[0].droop must be 0 to 1");
    EXPECT_EQ(refused({{{"root", {0, 12, 0}}, {"length", 1}, {"direction", {0, 0, 0}}}}),
              "guides[0].direction must not be zero");
    EXPECT_EQ(refused({{{"root", {0, 12}}, {"length", 1}}}), "guides[0].root must be [x, y, z], not [0,12]");
    EXPECT_EQ(error("add_guides", {{"guides", {{{0, 20, 0}, {0, 21, 0}}}}, {"tube", {{"width", 0}}}}),
              "width must be between 9.999999974752427e-07 and 100000.0, not 0");
    EXPECT_EQ(error("add_guides", {{"guides", {{{0, 20, 0}, {0, 21, 0}}}}, {"tube", {{"size", 1}}}}),
              "unknown argument 'size' (this tool takes: aspect, shape, twist_degrees, width)");
    EXPECT_EQ(hierarchyJsonOf(groom()), hierarchy);
    EXPECT_EQ(groom().undo.size(), steps);

    // A child group is refused before any entry is read (this one is bad too).
    tools_->impl().edit(groom(), "child group", [](std::string&, std::string& hierarchyJson) {
        GuideHierarchy made = GuideHierarchy::fromJson(hierarchyJson);
        made.addGroup("sub", made.findGroup("guides"));
        hierarchyJson = made.toJson();
    });
    EXPECT_EQ(error("add_guides", {{"guides", {5}}, {"group", "sub"}}),
              "'sub' is a child group: guides go into a root group");
}

TEST_F(GuideTools, DroopBendsTowardGravityAndTheFallbackSide) {
    // From the top centre, straight up: bends toward -Z on a Y-up groom.
    call("add_guides", {{"guides", {{{"root", {0, 12, 0}}, {"length", 4}, {"direction", {0, 1, 0}}, {"droop", 1}}}}});
    const json tip = call("get_guides", json::object())["guides"][0]["tip"];
    EXPECT_LT(tip[2].get<double>(), -0.5);
}

TEST_F(GuideTools, SetTubeChangesOnlyWhatIsGiven) {
    call("add_guides", {{"guides", {{{0, 20, 0}, {0, 21, 0}}, {{1, 20, 0}, {1, 21, 0}}}}});
    EXPECT_EQ(error("set_tube", json::object()), "say what to set: shape, width, aspect or twist_degrees");
    EXPECT_EQ(error("set_tube", {{"guides", json::array()}, {"width", 1}}), "no guides to set (add_guides makes some)");
    EXPECT_EQ(error("set_tube", {{"guides", {99}}, {"width", 1}}), "no guide 99 (get_guides lists them)");
    EXPECT_EQ(error("set_tube", {{"guides", {-1}}, {"width", 1}}), "no guide -1 (get_guides lists them)");
    EXPECT_EQ(error("set_tube", {{"group", "x"}, {"width", 1}}), "no guide group 'x'");
    EXPECT_EQ(error("set_tube", {{"shape", "Round"}}),
              "no tube shape 'Round' (shapes: round, ribbon, teardrop, blade)");
    EXPECT_EQ(error("set_tube", {{"aspect", 0.001}}),
              "aspect must be between 0.009999999776482582 and 100.0, not 0.001");
    EXPECT_EQ(error("set_tube", {{"width", json(std::vector<int>(65, 1))}}), "width takes 1 to 64 numbers");

    const json set = call("set_tube", {{"guides", {1}}, {"twist_degrees", 90}, {"shape", "ribbon"}});
    EXPECT_EQ(set["guides"], 1);
    const json guides = call("get_guides", json::object())["guides"];
    EXPECT_EQ(guides[0]["tube"]["twist_degrees"], json::array({90.0}));
    EXPECT_EQ(guides[0]["tube"]["shape"], "ribbon");
    EXPECT_EQ(guides[1]["tube"]["shape"], "round");
    EXPECT_EQ(call("set_tube", {{"width", {0.2, 0.1}}})["guides"], 2);
    EXPECT_EQ(call("get_guides", json::object())["guides"][0]["tube"]["width"], json::parse("[0.2,0.1]"));
    EXPECT_EQ(call("undo", {{"steps", 2}})["undone"], json::parse(R"(["set tubes","set tubes"])"));
}

// A guide taken in without a tube is listed with none, not with the default
// tube it holds unused; a tube set on it is listed from then on.
TEST_F(GuideTools, AGuideWithoutATubeIsListedWithNone) {
    call("add_guides", {{"guides", {{{0, 20, 0}, {0, 21, 0}}, {{1, 20, 0}, {1, 21, 0}}}}});
    GuideHierarchy h = GuideHierarchy::fromJson(hierarchyJsonOf(groom()));
    h.guides[0].tubeless = true;
    h.markChanged();
    groom().scene->session->setHierarchyJson(h.toJson());
    json guides = call("get_guides", json::object())["guides"];
    ASSERT_EQ(guides.size(), 2u);
    EXPECT_TRUE(guides[0].contains("tube"));
    EXPECT_EQ(guides[0]["tube"], nullptr);
    EXPECT_EQ(guides[1]["tube"]["shape"], "round");

    call("set_tube", {{"guides", {guides[0]["id"]}}, {"shape", "ribbon"}});
    guides = call("get_guides", json::object())["guides"];
    EXPECT_EQ(guides[0]["tube"]["shape"], "ribbon");
    EXPECT_EQ(guides[0]["tube"]["width"], json::parse("[0.1,0.1]"));
}

TEST(NumberLists, OneNumberOrAList) {
    EXPECT_EQ(numberListArgument(0.5, "width", 1e-6f, 1e5f, 1.0f), std::vector<float>{0.5f});
    EXPECT_EQ(numberListArgument(180, "twist_degrees", -36000.0f, 36000.0f, 0.017453292f)[0], 180.0f * 0.017453292f);
    EXPECT_THROW(numberListArgument(json::array(), "width", 1e-6f, 1e5f, 1.0f), ToolError);
    EXPECT_THROW(numberListArgument(std::nan(""), "width", 1e-6f, 1e5f, 1.0f), ToolError);
}

}  // namespace
}  // namespace quorvane::cli
