/*
 * Checks what a groom session reports about itself: statistics, node times and notes, the hair
 * look read from the graph, clump centres and card strands. Most tests write a small graph as JSON
 * text, open a session on it, request a view and compare the report with numbers that follow from
 * the test operators. Others call the gathering and folding helpers directly on hand-made maps.
 * The operators have to be registered before a graph is used, which the fixture does once for the
 * suite. The clump reader is shared by the whole process, so the test that swaps it puts the usual
 * one back after each view.
 */
#include <quorvane/ops/clump_assignment_reader.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/session/groom_stats.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/session/hair_look.h>

#include "report_test_operators.h"
#include "session_test_meshes.h"

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using nlohmann::json;

// Nodes in a chain from "src" to the last, which is the output.
std::string chain(const std::vector<std::pair<std::string, std::string>>& nodes) {
    std::string text = "{\"nodes\": [{\"name\": \"src\", \"type\": \"TestSource\"}";
    std::string links;
    std::string previous = "src";
    for (const auto& [name, rest] : nodes) {
        text += ",{\"name\": \"" + name + "\", " + rest + "}";
        // The node list already holds src, so its entries can lead with a comma; the link list
        // starts empty and must not.
        if (!links.empty()) links += ",";
        links += "{\"from\": \"" + previous + "\", \"to\": \"" + name + "\", \"input\": \"strands\"}";
        previous = name;
    }
    return text + "], \"connections\": [" + links + "], \"output\": \"" + previous + "\"}";
}

// Registers the operators once, before the suite's first test, and opens sessions from graph text
// alone, so these sessions have no scalp.
class ReportsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session_testing::registerReportTestOperators(); }

    static std::unique_ptr<GroomSession> sessionOf(const std::string& graph) {
        GroomData data;
        data.graphJson = graph;
        return std::make_unique<GroomSession>(std::move(data));
    }
};

TEST_F(ReportsTest, AFreshSessionWritesEmptyStatistics) {
    GroomSession session;
    const json stats = json::parse(session.stats().toJson());
    EXPECT_EQ(stats["cards"], 0);
    EXPECT_EQ(stats["strands"], 0);
    EXPECT_EQ(stats["view"], "");
    EXPECT_EQ(stats["cardNodes"], json::object());
    EXPECT_EQ(stats["simulations"], json::object());
    // The outer parentheses keep the commas between the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(stats["scalpHistory"], (json{{"frames", 0}, {"reads", 0}}));

    // Every key, in byte order, compact.
    const std::string text = GroomStats().toJson();
    EXPECT_EQ(text,
              "{\"cacheBytes\":0,\"cacheEvictions\":0,\"cardFeathers\":0,\"cardNodes\":{},\"cardStrands\":0,"
              "\"cardTextures\":0,\"cardTriangles\":0,\"cards\":0,\"cardsBaked\":false,\"cardsStale\":false,"
              "\"channels\":{},\"colorBlends\":[],\"colorNodes\":[],\"distanceFieldsMade\":0,\"guides\":0,"
              "\"hairColor\":\"\",\"instances\":0,\"notes\":{},\"points\":0,\"renderData\":\"\","
              "\"restEvaluations\":0,\"runs\":{},\"scalpHistory\":{\"frames\":0,\"reads\":0},\"simulations\":{},"
              "\"strands\":0,\"strokeDocument\":false,\"times\":{},\"view\":\"\"}");
}

TEST_F(ReportsTest, CardNodesAreStaleOnlyAgainstACoveredBake) {
    // After the name come cards, triangles, textures, feathers and the stamp: "a" has 3 cards, 6
    // triangles, 1 texture, 2 feathers and stamp 13.
    const std::vector<CardNodeStamp> stamps = {{"a", 3, 6, 1, 2, 13}, {"b", 1, 2, 0, 0, 7}, {"c", 2, 4, 2, 1, 99}};
    struct Case {
        std::map<std::string, std::string> bake;
        bool baked;
        std::vector<bool> stale;
    };
    // A bake counts only with a non-empty "Coverage", so the first two rows flag nothing although
    // their stamps differ. In the third there is a bake but no "Strands" list to compare with, so
    // again nothing is stale. In the fourth, a's second entry matches 13 and outdoes the earlier
    // 12, "junk" is passed over, and c is stale because it is not listed. In the last, a:12
    // against 13 is stale too.
    const Case cases[] = {
        {{{"Strands", "a:1,b:2"}}, false, {false, false, false}},
        {{{"Coverage", ""}, {"Strands", "a:1"}}, false, {false, false, false}},
        {{{"Coverage", "cov.png"}}, true, {false, false, false}},
        {{{"Coverage", "cov.png"}, {"Strands", "a:12,b:7,junk,a:13"}}, true, {false, false, true}},
        {{{"Coverage", "cov.png"}, {"Strands", "a:12,b:7"}}, true, {true, false, true}},
    };
    for (const Case& c : cases) {
        GroomStats stats;
        gatherCardNodeStats(stats, c.bake, stamps);
        EXPECT_EQ(stats.cardsBaked, c.baked);
        // The session-wide flag has to be the OR of the node flags, so it is worked out again here
        // from the same row.
        bool any = false;
        for (std::size_t i = 0; i < stamps.size(); ++i) {
            EXPECT_EQ(stats.cardNodes.at(stamps[i].node).stale, c.stale[i]) << stamps[i].node;
            any = any || c.stale[i];
        }
        EXPECT_EQ(stats.cardsStale, any);
        // 2 + 0 + 1 feathers over the three stamps, whatever the bake says.
        EXPECT_EQ(stats.cardFeathers, 3u);
    }
    // An empty bake map still fills in the counts; only the staleness depends on the bake.
    GroomStats stats;
    gatherCardNodeStats(stats, {}, stamps);
    EXPECT_EQ(json::parse(stats.toJson())["cardNodes"]["a"],
              (json{{"cards", 3}, {"feathers", 2}, {"stale", false}, {"textures", 1}, {"triangles", 6}}));
    // This is the same name:stamp list that the "Strands" entries above use, so text written at
    // bake time can be compared later.
    EXPECT_EQ(cardStampText(stamps), "a:13,b:7,c:99");
    EXPECT_EQ(cardStampText({}), "");
}

TEST_F(ReportsTest, InnerNodesFoldIntoTheirCompound) {
    const std::map<std::string, std::string> renames = {{"K", "K"}, {"K/inner", "K/inner"}};
    // Only keys that start with "K/" belong to K. "Kx" lacks the slash, so its 9.0 stays out, and
    // K gets 2.0 + 0.0.
    std::map<std::string, double> times = {{"K/x", 2.0}, {"K/y", 0.0}, {"K/inner", 5.0}, {"Kx", 9.0}};
    foldInnerTimes(times, renames);
    EXPECT_EQ(times.at("K"), 2.0);  // K/inner is a key of its own
    std::map<std::string, std::string> runs = {{"K/x", "ran"}, {"K/y", "cached"}, {"L/z", "cached"}};
    // One inner node that ran makes the compound "ran"; it is "cached" only when its inner nodes
    // all are. M has no inner nodes in the map and so gets no entry.
    foldInnerRuns(runs, {{"K", "K"}, {"L", "L"}, {"M", "M"}});
    EXPECT_EQ(runs.at("K"), "ran");
    EXPECT_EQ(runs.at("L"), "cached");
    EXPECT_EQ(runs.count("M"), 0u);
    std::map<std::string, std::string> allCached = {{"K/x", "cached"}, {"K/y", "cached"}};
    foldInnerRuns(allCached, renames);
    EXPECT_EQ(allCached.at("K"), "cached");
    std::map<std::string, std::string> notes = {{"K/a", "one"}, {"K/b", "two"}, {"K/inner", "own"}};
    foldInnerNotes(notes, renames);
    // Each inner note is led by the node's name without the "K/" prefix, one per line. K/inner
    // keeps its note to itself, as it is in the rename map.
    EXPECT_EQ(notes.at("K"), "a: one\nb: two");
    std::map<std::string, double> none = {{"other", 1.0}};
    foldInnerTimes(none, renames);
    // With nothing to fold, the compound gets no entry at all, not a time of zero.
    EXPECT_EQ(none.count("K"), 0u);
}

TEST_F(ReportsTest, StatisticsOfAViewGiveCountsTimesAndCachedRuns) {
    auto session = sessionOf(chain(
        {{"mid", "\"type\": \"TestShape\""}, {"hc", "\"type\": \"HairColor\""}, {"bands", "\"type\": \"Bands\""}}));
    ViewRequest request;
    session->view(request);
    GroomStats stats = session->stats();
    // The source's 4 strands have 3 points each, and no node in the chain changes that.
    EXPECT_EQ(stats.strands, 4u);
    EXPECT_EQ(stats.points, 12u);
    // Bands is nearer the output and is listed as a colour node, yet only a HairColor node is
    // named here.
    EXPECT_EQ(stats.hairColor, "hc");
    EXPECT_EQ(stats.renderData, "");
    EXPECT_EQ(stats.colorNodes, (std::vector<std::string>{"bands", "hc"}));
    EXPECT_EQ(stats.times.count("src"), 1u);
    EXPECT_GT(stats.cacheBytes, 0u);
    EXPECT_FALSE(stats.strokeDocument);
    const uint64_t runs = session->evaluationCount();
    EXPECT_GT(runs, 0u);

    // A second view finds the output cached: 0 ms and "cached".
    session->setControls({{"unread", 1.0f}});
    session->view(request);
    // The earlier value is a copy and does not follow the session, so the statistics are fetched
    // again after the second view.
    stats = session->stats();
    EXPECT_EQ(stats.times.at("bands"), 0.0);
    EXPECT_EQ(stats.runs.at("bands"), "cached");
    // Any node that shows time spent must not also claim to be cached.
    for (const auto& [name, ms] : stats.times)
        if (ms > 0.0) {
            EXPECT_NE(stats.runs.at(name), "cached") << name;
        }
    // An unchanged count shows that the second view ran no operator.
    EXPECT_EQ(session->evaluationCount(), runs);
    const auto times = session->nodeTimes();
    // Stops the test here if the list is empty, since front() on an empty vector is undefined.
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.front().first, "bands");
}

TEST_F(ReportsTest, GraphQueriesWalkOnlyWhatFeedsTheOutput) {
    auto session = sessionOf(chain({{"sub", "\"type\": \"TestShape\""}}));
    EXPECT_FALSE(session->hasCardsNode());
    EXPECT_FALSE(session->viewRefinesStrands());
    auto cards = sessionOf(chain({{"c", "\"type\": \"Cards\""}}));
    EXPECT_TRUE(cards->hasCardsNode());
    // The session held a graph with a Cards node a moment ago. After the refusal the queries must
    // answer as if there were no graph, not from the old one.
    cards->setRefusedGraph("{", "graph: refused");
    EXPECT_FALSE(cards->hasCardsNode());
    EXPECT_TRUE(cards->nodeNotes().empty());
    EXPECT_TRUE(cards->nodeTimes().empty());
    EXPECT_EQ(cards->evaluationCount(), 0u);
    EXPECT_EQ(cards->stats().hairColor, "");
}

TEST_F(ReportsTest, WithoutAGraphTheHairLookIsTheDefault) {
    GroomSession session;
    session.setRefusedGraph("{", "graph: refused");
    const HairLook look = session.hairLook();
    EXPECT_EQ(look.node, "");
    // The whole text is compared, so key order and number format count as well. The long decimals
    // are floats widened to double: 0.3f prints as 0.30000001192092896, while 0.5 is exact and
    // stays short.
    EXPECT_EQ(session.hairLookJson(),
              "{\"colorBlends\":false,\"colorNodes\":[],\"colorsByRgb\":false,\"dye\":[1.0,1.0,1.0],"
              "\"hairColorParams\":null,\"iridescenceColor\":[0.05000000074505806,0.550000011920929,"
              "0.20000000298023224],\"iridescenceShift\":0.30000001192092896,\"iridescent\":false,"
              "\"lobes\":{\"azimuthalRoughness\":0.20000000298023224,\"ior\":1.5499999523162842,"
              "\"roughness\":0.30000001192092896,\"shift\":3.0,\"specularTint\":1.0},\"node\":\"\","
              "\"renderDataParams\":null,\"roughness\":0.5,\"roughnessRandom\":0.0,"
              "\"specular\":0.30000001192092896,\"specularRandom\":0.0,\"tilt\":3.0,\"wet\":false}");
    // The lobes handed to the renderer must agree with the JSON above, where specularTint is 1 and
    // shift is 3.
    const RenderLobes lobes = renderShadingOf(look);
    EXPECT_EQ(lobes.specularTint, 1.0f);
    EXPECT_EQ(lobes.shift, 3.0f);
}

TEST_F(ReportsTest, TheFirstHairColorMetGivesTheLook) {
    // The walk meets "near" (next to the output) before "far".
    auto session = sessionOf(
        chain({{"far", "\"type\": \"HairColor\", \"params\": {\"specular\": 0.6, \"tilt\": 5, \"mode\": \"melanin\"}"},
               {"rd", "\"type\": \"RenderData\", \"params\": {\"opacity\": 0.5}"},
               {"near",
                "\"type\": \"HairColor\", \"params\": {\"specular\": {\"texture\": \"shine.png\"}, \"roughness\": 0.25,"
                " \"dye\": [0.5, 0.25, 1], \"mode\": \"melanin\"}"}}));
    const HairLook look = session->hairLook();
    EXPECT_EQ(look.node, "near");
    EXPECT_EQ(look.specular, 0.3f);  // mapped: the shader keeps the default
    EXPECT_EQ(look.roughness, 0.25f);
    EXPECT_EQ(look.tilt, 3.0f);  // not from "far"
    EXPECT_EQ(look.dye.y, 0.25f);
    // True although both HairColor nodes name the "melanin" mode.
    EXPECT_TRUE(look.colorsByRgb);
    const json out = json::parse(session->hairLookJson());
    EXPECT_EQ(out["node"], "near");
    // 0.25 is exact in binary, so it can be compared as a double without a tolerance.
    EXPECT_EQ(out["hairColorParams"]["roughness"], 0.25);
    // The RenderData parameters are found on their own, although that node lies upstream of the
    // HairColor that gives the look.
    EXPECT_EQ(out["renderDataParams"]["opacity"], 0.5);
    // Lists both HairColor nodes from the output upwards and leaves RenderData out. Unlike the
    // look itself, each entry keeps its own parameters, so far's tilt of 5 is still seen here.
    ASSERT_EQ(out["colorNodes"].size(), 2u);
    EXPECT_EQ(out["colorNodes"][0]["path"], "near");
    EXPECT_EQ(out["colorNodes"][1]["path"], "far");
    EXPECT_EQ(out["colorNodes"][1]["type"], "HairColor");
    EXPECT_EQ(out["colorNodes"][1]["params"]["tilt"], 5);

    // In "rgb" mode the look keeps a dye of 1 even though the node's parameter says 0.
    auto dyed =
        sessionOf(chain({{"hc", "\"type\": \"HairColor\", \"params\": {\"mode\": \"rgb\", \"dye\": [0, 0, 0]}"}}));
    EXPECT_EQ(dyed->hairLook().dye.x, 1.0f);
}

TEST_F(ReportsTest, WetnessAndIridescenceComeFromTheirNodes) {
    struct Case {
        std::string node;
        bool wet;
        bool iridescent;
        bool rgb;
    };
    // Simulate is wet through either water or rain above zero, so 0.5 rain with water off is wet
    // and 0 rain is dry. An Attribute node counts only when the name it writes is "wetness".
    // Iridescence needs a value above zero or a texture, which counts as on without its pixels
    // being known; a missing parameter counts as off. A FeatherColor node sets the rgb flag in
    // every row.
    const Case cases[] = {
        {"\"type\": \"Simulate\", \"params\": {\"water\": false, \"rain\": 0.5}", true, false, false},
        {"\"type\": \"Simulate\", \"params\": {\"water\": false, \"rain\": 0}", false, false, false},
        {"\"type\": \"Simulate\", \"params\": {\"water\": true}", true, false, false},
        {"\"type\": \"Wet\"", true, false, false},
        {"\"type\": \"Attribute\", \"params\": {\"name\": \"wetness\"}", true, false, false},
        {"\"type\": \"Attribute\", \"params\": {\"name\": \"clump\"}", false, false, false},
        {"\"type\": \"FeatherColor\", \"params\": {\"iridescence\": 0}", false, false, true},
        {"\"type\": \"FeatherColor\", \"params\": {\"iridescence\": 0.4, \"iridescenceShift\": 0.1}", false, true,
         true},
        {"\"type\": \"FeatherColor\", \"params\": {\"iridescence\": {\"texture\": \"i.png\"}}", false, true, true},
        {"\"type\": \"FeatherColor\"", false, false, true},
    };
    // A Simulate node takes guides: it sits on a guide source.
    const auto graphOf = [](const std::string& node) {
        if (node.find("Simulate") == std::string::npos) return chain({{"n", node}});
        return "{\"nodes\": [{\"name\": \"g\", \"type\": \"TestGuides\"}, {\"name\": \"n\", " + node +
               "}], \"connections\": [{\"from\": \"g\", \"to\": \"n\", \"input\": \"guides\"}], \"output\": "
               "\"n\"}";
    };
    for (const Case& c : cases) {
        const HairLook look = sessionOf(graphOf(c.node))->hairLook();
        EXPECT_EQ(look.wet, c.wet) << c.node;
        EXPECT_EQ(look.iridescent, c.iridescent) << c.node;
        EXPECT_EQ(look.colorsByRgb, c.rgb) << c.node;
    }
    // Row 7 is the one that sets iridescenceShift, and it is picked by position, so a row added
    // above it would shift the index.
    const HairLook shifted = sessionOf(chain({{"n", cases[7].node}}))->hairLook();
    EXPECT_EQ(shifted.iridescenceShift, 0.1f);
    EXPECT_EQ(shifted.iridescenceColor, Vec3f(0.05f, 0.55f, 0.2f));  // the node's own default
}

TEST_F(ReportsTest, ABlendMixingTwoColouringsIsAColourBlend) {
    // extraNodes is pasted in front of the blend node and must end with a comma unless it is
    // empty; links follows a comma of its own and must not end with one.
    const auto blendOf = [&](const std::string& extraNodes, const std::string& links, const std::string& include) {
        return "{\"nodes\": [{\"name\": \"src\", \"type\": \"TestSource\"},"
               "{\"name\": \"hc\", \"type\": \"HairColor\"}," +
               extraNodes + "{\"name\": \"blend\", \"type\": \"Blend\", \"params\": {\"include\": \"" + include +
               "\"}}], \"connections\": [{\"from\": \"src\", \"to\": \"hc\", \"input\": \"strands\"}," + links +
               "], \"output\": \"blend\"}";
    };
    // HairColor on input 0 only, plain source on input 1.
    const std::string oneSide = blendOf("",
                                        "{\"from\": \"hc\", \"to\": \"blend\", \"input\": \"a\"},"
                                        "{\"from\": \"src\", \"to\": \"blend\", \"input\": \"b\"}",
                                        "shapeAndLook");
    auto session = sessionOf(oneSide);
    // Input a arrives coloured by hc and input b straight from the source, so the two sides differ
    // in colouring.
    EXPECT_TRUE(session->hairLook().colorBlends);
    EXPECT_EQ(session->stats().colorBlends, std::vector<std::string>{"blend"});
    // The wiring is the same, but the blend includes only the shape, so no colours are mixed.
    EXPECT_FALSE(sessionOf(blendOf("",
                                   "{\"from\": \"hc\", \"to\": \"blend\", \"input\": \"a\"},"
                                   "{\"from\": \"src\", \"to\": \"blend\", \"input\": \"b\"}",
                                   "shape"))
                     ->hairLook()
                     .colorBlends);
    // The same HairColor upstream of both inputs.
    const std::string both =
        blendOf("{\"name\": \"a\", \"type\": \"TestShape\"},{\"name\": \"b\", \"type\": \"TestShape\"},",
                "{\"from\": \"hc\", \"to\": \"a\", \"input\": \"strands\"},"
                "{\"from\": \"hc\", \"to\": \"b\", \"input\": \"strands\"},"
                "{\"from\": \"a\", \"to\": \"blend\", \"input\": \"a\"},"
                "{\"from\": \"b\", \"to\": \"blend\", \"input\": \"b\"}",
                "shapeAndLook");
    // Both sides pass through hc, so there is one colouring and nothing to mix, although the blend
    // includes the look.
    EXPECT_FALSE(sessionOf(both)->hairLook().colorBlends);
}

TEST_F(ReportsTest, ClumpCentresComeFromItsCentresInput) {
    const auto clumpGraph = [](const std::string& from, const std::string& centres) {
        std::string text =
            "{\"nodes\": [{\"name\": \"src\", \"type\": \"TestSource\"},"
            "{\"name\": \"one\", \"type\": \"TestGuides\", \"params\": {\"count\": 3, \"points\": 1, \"face\": 0}},"
            "{\"name\": \"off\", \"type\": \"TestGuides\", \"params\": {\"count\": 2, \"points\": 2, \"face\": 999}},"
            "{\"name\": \"prev\", \"type\": \"TestPreviewStrands\"},"
            "{\"name\": \"clump\", \"type\": \"Clump\", \"params\": {\"centersFrom\": \"" +
            from +
            "\"}}, {\"name\": \"out\", \"type\": \"TestShape\"}],"
            "\"connections\": [{\"from\": \"src\", \"to\": \"clump\", \"input\": \"strands\"},"
            "{\"from\": \"clump\", \"to\": \"out\", \"input\": \"strands\"}";
        if (!centres.empty()) text += ",{\"from\": \"" + centres + "\", \"to\": \"clump\", \"input\": \"centers\"}";
        return text + "], \"output\": \"out\"}";
    };
    GroomData data;
    // The grid has a face 0 but no face 999, which is what separates guides rooted on the scalp
    // from those rooted off it.
    data.scalp = session_testing::sharedFlatGrid(3);
    struct Case {
        std::string from;
        std::string centres;
        std::size_t count;
    };
    // Node "one" makes 3 guides of a single point: 3 centres as points, but none as curves, for
    // which one point is too few. With no node connected there are also 0. Node "off" makes 2
    // guides of 2 points, and "prev" has 4 strands of which 2 show.
    const Case cases[] = {{"inputPoints", "one", 3},
                          {"inputCurves", "one", 0},
                          {"inputCurves", "", 0},
                          {"inputCurves", "off", 2},
                          {"inputCurves", "prev", 2}};
    for (const Case& c : cases) {
        data.graphJson = clumpGraph(c.from, c.centres);
        // The data is passed as a copy, not moved, because the loop reuses it and the scalp is
        // read again below.
        GroomSession session(data);
        ViewRequest request;
        request.viewNode = "clump";
        const ViewResult& result = session.view(request);
        ASSERT_TRUE(result.errors.empty()) << result.errors.front();
        // Tests the pointer, not the size: a viewed clump node without centres must give an empty
        // list, and only other views give null.
        ASSERT_TRUE(result.clumpCenters) << c.from << " " << c.centres;
        EXPECT_EQ(result.clumpCenters->size(), c.count) << c.from << " " << c.centres;
        // Holds its own share of the list, so the pointer can be compared after the next view
        // whatever becomes of the result.
        const auto first = result.clumpCenters;
        EXPECT_EQ(session.view(request).clumpCenters, first);  // equal centres keep their object
        if (c.centres == "one" && c.count > 0) {
            // On the scalp: the root's point, not the guide's first point.
            EXPECT_EQ((*first)[0], data.scalp->positionAt(StrandRoot{0, 0.25f, 0.25f}));
        }
        if (c.centres == "off") {
            // Face 999 is not on the grid, so the centre falls back to the guide's own start,
            // which for index 1 is x = 0.1 * 1.
            EXPECT_EQ((*first)[1], Vec3f(0.1f, 0.0f, 0.0f));  // the first point
        }
        if (c.centres == "prev") {
            EXPECT_EQ((*first)[0].x, 0.0f);
            EXPECT_EQ((*first)[1].x, 2.0f);  // 0.5 shows, 0.49 hides
        }
        // With no view node named, the session shows the graph's output, "out", which is not a
        // clump node.
        request.viewNode.clear();
        EXPECT_EQ(session.view(request).clumpCenters, nullptr);
    }
}

// "pick": the roots of the strands the node picked, read through the reader
// the clump family installed.
TEST_F(ReportsTest, PickedClumpCentresAreThePickedStrandsRoots) {
    const auto pickGraph = [](const std::string& centres) {
        std::string text =
            "{\"nodes\": [{\"name\": \"src\", \"type\": \"TestSource\", \"params\": {\"count\": 40, \"spacing\": "
            "0.1}},"
            "{\"name\": \"one\", \"type\": \"TestGuides\", \"params\": {\"count\": 3, \"points\": 1, \"face\": 0}},"
            "{\"name\": \"clump\", \"type\": \"Clump\", \"params\": {\"centersFrom\": \"pick\", \"count\": 6}},"
            "{\"name\": \"out\", \"type\": \"TestShape\"}],"
            "\"connections\": [{\"from\": \"src\", \"to\": \"clump\", \"input\": \"strands\"},"
            "{\"from\": \"clump\", \"to\": \"out\", \"input\": \"strands\"}";
        if (!centres.empty()) text += ",{\"from\": \"" + centres + "\", \"to\": \"clump\", \"input\": \"centers\"}";
        return text + "], \"output\": \"out\"}";
    };
    // The same node run on its own: its picked strands' first points (the
    // session has no scalp to put the roots on).
    std::unique_ptr<Operator> source = OperatorRegistry::builtin().create("TestSource");
    source->applyDefaults();
    source->params().set("count", ParamValue{int64_t(40)});
    source->params().set("spacing", ParamValue{0.1});
    const NodeValue made = source->evaluate(EvalContext{}, {});
    const auto strands = strandsFromValue(&made);
    std::unique_ptr<Operator> clump = OperatorRegistry::builtin().create("Clump");
    clump->applyDefaults();
    clump->params().set("count", ParamValue{int64_t(6)});
    // The empty second value stands for the unconnected centres input.
    const NodeValue clumped = clump->evaluate(EvalContext{}, {NodeValue{strands}, NodeValue{}});
    ClumpAssignment alone;
    // The reader looks in the operator that has just run, so evaluate has to come first and the
    // strands passed must be the ones it returned.
    ASSERT_TRUE(cachedClumpsOf(*clump, strandsFromValue(&clumped), alone));
    // With fewer than two picks, the comparison below would show little about which strands were
    // chosen or in what order.
    ASSERT_GE(alone.placedStrands.size(), 2u);
    std::vector<Vec3f> expected;
    // The picks are indices into the input strands, not the clumped ones, so the points are read
    // from the source's output.
    for (const uint64_t picked : alone.placedStrands) expected.push_back(strands->strandPoints(picked)[0]);

    for (const std::string centres : {"", "one"}) {  // pick ignores a connected centres input
        GroomData data;
        data.graphJson = pickGraph(centres);
        GroomSession session(data);
        ViewRequest request;
        request.viewNode = "clump";
        const ViewResult& result = session.view(request);
        ASSERT_TRUE(result.errors.empty()) << result.errors.front();
        ASSERT_TRUE(result.clumpCenters);
        // Compares contents and order, so the session must keep the picks in the order the node
        // placed them.
        EXPECT_EQ(*result.clumpCenters, expected) << centres;
        const auto first = result.clumpCenters;
        EXPECT_EQ(session.view(request).clumpCenters, first);
    }

    // What the session does with what the reader reports.
    static std::vector<uint64_t> picked;
    const auto fake = [](const Operator&, const std::shared_ptr<const StrandSet>&, ClumpAssignment& out) {
        // 70 axis points whose x equals their index, so a centre's x tells which point was taken.
        out.axes.assign(70, Vec3f(0.0f, 0.0f, 0.0f));
        for (std::size_t i = 0; i < out.axes.size(); ++i) out.axes[i].x = static_cast<float>(i);
        out.placedStrands = picked;
        return true;
    };
    // Installs a reader, views the clump node on a new session and returns a copy of its centres.
    // The new session has no earlier centres to reuse.
    const auto centresWith = [&](ClumpAssignmentReader reader) {
        setClumpAssignmentReader(reader);
        GroomData data;
        data.graphJson = pickGraph("");
        GroomSession session(data);
        ViewRequest request;
        request.viewNode = "clump";
        const ViewResult& result = session.view(request);
        // Put back before returning, as later tests in the same process read through it too.
        setClumpAssignmentReader(&cachedClumpsOf);
        // A null list comes back as a single point at -1, so the empty() checks below cannot
        // mistake it for an empty list.
        return result.clumpCenters ? *result.clumpCenters : std::vector<Vec3f>{Vec3f(-1.0f, -1.0f, -1.0f)};
    };
    picked = {3, 40, 7};  // 40 lies past the 40 input strands: skipped
    // At a spacing of 0.1, strands 3 and 7 start at x = 0.3 and 0.7. The axis points are ignored
    // as soon as there are picks.
    EXPECT_EQ(centresWith(fake), (std::vector<Vec3f>{Vec3f(0.3f, 0.0f, 0.0f), Vec3f(0.7f, 0.0f, 0.0f)}));
    // Nothing picked: every 32nd axis point, from the first.
    picked.clear();
    // Steps of 32 over 70 points give indices 0, 32 and 64; the next, 96, is past the end.
    EXPECT_EQ(centresWith(fake),
              (std::vector<Vec3f>{Vec3f(0.0f, 0.0f, 0.0f), Vec3f(32.0f, 0.0f, 0.0f), Vec3f(64.0f, 0.0f, 0.0f)}));
    // No assignment, or no reader installed: no centres.
    const auto none = [](const Operator&, const std::shared_ptr<const StrandSet>&, ClumpAssignment&) { return false; };
    // The node is still a clump node, so both cases give an empty list and not a null one.
    EXPECT_TRUE(centresWith(none).empty());
    EXPECT_TRUE(centresWith(nullptr).empty());
}

TEST_F(ReportsTest, StrandsWithoutCardLayersGiveNoCards) {
    // No node lays cards on the source's strands (a real Cards node would).
    auto session = sessionOf(chain({}));
    ViewRequest request;
    request.wantCards = true;
    const ViewResult& result = session->view(request);
    EXPECT_TRUE(result.errors.empty());
    // With no card layers there is no card mesh and no error either, but the strands that would
    // carry cards are still reported.
    EXPECT_EQ(result.cards, nullptr);
    ASSERT_TRUE(result.cardStrands);
    EXPECT_EQ(result.cardStrands->strandCount(), 4u);
    EXPECT_EQ(session->stats().cardStrands, 4u);
    request.wantCards = false;
    // Card strands belong to the request: once cards are not asked for, the pointer is null and
    // the count returns to 0, although the session produced them a moment ago.
    EXPECT_EQ(session->view(request).cardStrands, nullptr);
    EXPECT_EQ(session->stats().cardStrands, 0u);
}

}  // namespace
}  // namespace quorvane
