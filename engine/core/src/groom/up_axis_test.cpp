/*
 * Exercises convertUpAxis, which moves a GroomFile between Y-up and Z-up by a quarter turn about
 * X: going to Z, (x, y, z) becomes (x, -z, y), and going back, (x, z, -y). The tests follow the
 * turn through meshes, guides and transfer markers, then through the two JSON texts, hierarchy and
 * graph. The graph cases rely on the fixture, whose SetUp registers node types with parameters
 * flagged worldDirection. The error cases compare fields after a throw to show that a failed
 * conversion leaves them as they were.
 */
#include <quorvane/groom/up_axis.h>

#include <quorvane/guides/guide.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "document/document_test_types.h"
#include "groom_test_support.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

namespace quorvane {
namespace {

using nlohmann::json;
using testing::sharedMesh;

// The static initialiser runs once per process, so the SetUp of each test can call this without
// registering the two types again.
void registerDirectionTypes() {
    static const bool done = [] {
        testing::registerDocumentTestTypes();
        // Gravity's default points down in Y-up. That matters when a node leaves the parameter
        // out: the conversion has to write the turned default into the node.
        ParamSpec direction("direction", Vec3f{0.0f, -1.0f, 0.0f});
        direction.worldDirection = true;
        testing::registerTestType(testing::strandsType("Gravity", {direction, ParamSpec("strength", 1.0)}));
        // Here the direction is a letter, which cannot carry a sign. Where the turn sends the axis
        // to a negative one, the offset and side beside it must change instead.
        ParamSpec axis("axis", std::string("y"));
        axis.worldDirection = true;
        axis.choices = {"x", "y", "z"};
        testing::registerTestType(testing::strandsType(
            "Mirror", {axis, ParamSpec("offset", 0.0), ParamSpec("side", std::string("positive"))}));
        return true;
    }();
    (void)done;
}

class UpAxisTest : public ::testing::Test {
protected:
    // Registration has to come before a graph is converted, because parameters of an unregistered
    // type are left alone, as the Unknown node below shows.
    void SetUp() override { registerDirectionTypes(); }
};

// Runs one graph through a file that holds no other data and returns it parsed, so that callers
// compare values and not spacing or key order.
json convertedGraph(const std::string& graph, const char* from, const char* to) {
    GroomFile file;
    file.upAxis = from;
    file.data.graphJson = graph;
    convertUpAxis(file, to);
    EXPECT_EQ(file.upAxis, to);
    return json::parse(file.data.graphJson);
}

TEST_F(UpAxisTest, PointsTurnAQuarterAboutX) {
    GroomFile file;
    ScalpMesh scalp({{1, 2, 3}, {0, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    scalp.setCornerUvs(std::vector<ScalpMesh::Uv>(3, ScalpMesh::Uv{0.5f, 0.5f}));
    scalp.setColorSet("tint", std::vector<Rgba>(3, Rgba{1, 0, 0, 1}));
    // The rest points differ from the points at index 1 and 2, so a conversion that copied points
    // over them would show up.
    scalp.setRestPoints({{1, 2, 3}, {4, 5, 6}, {0, 0, 1}});
    scalp.setRenderSubdivision(1, "groom file");
    file.data.scalp = sharedMesh(scalp);
    // The collider starts with the same UVs and colour set as the scalp, yet is expected back
    // without them: an entry in meshes loses both in the conversion, while the scalp keeps both.
    ScalpMesh collider = scalp;
    file.data.meshes["collider"] = sharedMesh(collider);
    file.data.scalps.emplace_back("ears", sharedMesh(scalp));
    auto guides = std::make_shared<GuideSet>();
    guides->addGuide(9, {{1, 2, 3}}).root = StrandRoot{0, 0.5f, 0.25f};
    file.data.guides = guides;
    TransferMarker marker;
    marker.oldPoint = Vec3f(1, 2, 3);
    marker.newPoint = Vec3f(0, 1, 0);
    file.transferMarkers = {marker};
    // This copy shares its mesh and guide pointers with file, so it exposes a conversion that
    // writes through them instead of putting new objects in place.
    const GroomFile original = file;

    convertUpAxis(file, "Z");
    EXPECT_EQ(file.upAxis, "Z");
    EXPECT_EQ(file.data.scalp->points[0], Vec3f(1, -3, 2));
    EXPECT_EQ(file.data.scalp->restPoints[1], Vec3f(4, -6, 5));
    EXPECT_EQ(file.data.scalp->cornerUvs, scalp.cornerUvs);
    EXPECT_TRUE(file.data.scalp->hasColorSet("tint"));
    EXPECT_EQ(file.data.scalp->renderSubdivision, 1);
    EXPECT_EQ(file.data.scalps[0].second->points[0], Vec3f(1, -3, 2));
    EXPECT_EQ(file.data.meshes.at("collider")->points[0], Vec3f(1, -3, 2));
    EXPECT_FALSE(file.data.meshes.at("collider")->hasUvs());
    EXPECT_TRUE(file.data.meshes.at("collider")->colorSets.empty());
    EXPECT_EQ(file.data.guides->guides[0].points[0], Vec3f(1, -3, 2));
    // The turn applies to the guide's points; the place recorded in its root must stay the same.
    EXPECT_EQ(file.data.guides->guides[0].root, (StrandRoot{0, 0.5f, 0.25f}));
    EXPECT_EQ(file.transferMarkers[0].newPoint, Vec3f(0, 0, 1));
    // The meshes the original shares are untouched.
    EXPECT_EQ(original.data.scalp->points[0], Vec3f(1, 2, 3));
    EXPECT_EQ(original.data.guides->guides[0].points[0], Vec3f(1, 2, 3));

    // Exact equality works after the round trip because a quarter turn just swaps and negates
    // components, with no rounding.
    convertUpAxis(file, "Y");
    EXPECT_EQ(file.data.scalp->points, scalp.points);
    EXPECT_EQ(file.data.scalp->restPoints, scalp.restPoints);
    EXPECT_EQ(file.data.guides->guides[0].points, original.data.guides->guides[0].points);
    EXPECT_EQ(file.transferMarkers[0].oldPoint, Vec3f(1, 2, 3));
}

TEST_F(UpAxisTest, AxesAreCheckedBeforeAnythingChanges) {
    GroomFile file;
    file.upAxis = "";
    file.data.graphJson = R"({"nodes": [{"name": "g", "type": "Gravity"}]})";
    convertUpAxis(file, "Y");  // an empty axis is Y: nothing to do
    // The empty string stays as it is and is not filled in with "Y".
    EXPECT_EQ(file.upAxis, "");
    EXPECT_EQ(file.data.graphJson, R"({"nodes": [{"name": "g", "type": "Gravity"}]})");
    try {
        convertUpAxis(file, "z");
        FAIL();
    } catch (const GroomFileError& error) {
        EXPECT_STREQ(error.what(), R"(groom file: upAxis is "Y" or "Z", not "z")");
    }
    // A valid target is not enough: the file's current axis is checked too, since it decides which
    // way to turn.
    file.upAxis = "up";
    EXPECT_THROW(convertUpAxis(file, "Z"), GroomFileError);
}

TEST_F(UpAxisTest, BadHierarchyOrGraphLeavesEveryFieldAsItWas) {
    GroomFile file;
    file.data.scalp = sharedMesh(ScalpMesh({{1, 2, 3}, {0, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}));
    file.data.hierarchyJson = "{broken";
    // Comparing this pointer, not just the points, shows that not even an equal new mesh was
    // stored before the throw.
    const std::shared_ptr<const ScalpMesh> before = file.data.scalp;
    try {
        convertUpAxis(file, "Z");
        FAIL();
    } catch (const GroomFileError& error) {
        // rfind at position 0 tests for a prefix. What follows the prefix is the JSON parser's own
        // wording, so it is not compared.
        EXPECT_EQ(std::string(error.what()).rfind("groom file: invalid hierarchy JSON: ", 0), 0u);
    }
    EXPECT_EQ(file.data.scalp, before);
    EXPECT_EQ(file.upAxis, "Y");

    // This text parses, so the failure comes from reading "two" as a number, and it surfaces as
    // json::type_error, not as a GroomFileError.
    file.data.hierarchyJson = R"({"guides": [{"points": [0, 1, "two"]}]})";
    EXPECT_THROW(convertUpAxis(file, "Z"), json::type_error);
    EXPECT_EQ(file.data.scalp, before);
    // A number beyond float's range would turn into an infinity, stored as null.
    const struct {
        const char* hierarchy;
        const char* message;
    } beyond[] = {
        {R"({"guides": [{"id": 7, "points": [0, 1e39, 2]}]})",
         "groom file: invalid hierarchy JSON: guide 7 has a value in 'points' that is not a finite number"},
        {R"({"guides": [{"points": [0, 1, 2], "frameUp": [-1e39, 0, 0]}]})",
         "groom file: invalid hierarchy JSON: guide ? has a value in 'frameUp' that is not a finite number"},
    };
    // 1e39 is valid JSON and fits a double, but the greatest float is about 3.4e38. The message
    // names the guide by its id, or by ? when it has none.
    for (const auto& c : beyond) {
        file.data.hierarchyJson = c.hierarchy;
        try {
            convertUpAxis(file, "Z");
            // ADD_FAILURE lets the loop go on where FAIL would return, so the field checks after
            // the catch and the remaining case still run.
            ADD_FAILURE() << c.hierarchy;
        } catch (const GroomFileError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(file.data.hierarchyJson, c.hierarchy);
        EXPECT_EQ(file.data.scalp, before);
    }

    // With the hierarchy emptied, nothing throws before the conversion gets to the graph.
    file.data.hierarchyJson.clear();
    file.data.graphJson = "{nodes}";
    try {
        convertUpAxis(file, "Z");
        FAIL();
    } catch (const GroomFileError& error) {
        EXPECT_STREQ(error.what(), "groom file: invalid graph JSON");
    }
    EXPECT_EQ(file.data.scalp, before);
    EXPECT_EQ(file.data.graphJson, "{nodes}");
}

// Seven numbers in points make two turned triples and a 7 that stays, and a frameUp of two numbers
// is kept whole. rootLocal is not turned although it holds three numbers, and the bare 5 in the
// guide list must not cause an error.
TEST_F(UpAxisTest, HierarchyShapesTurnInWholeThrees) {
    GroomFile file;
    file.data.hierarchyJson =
        R"({"guides": [{"points": [1, 2, 3, 4, 5, 6, 7], "frameUp": [0, 1, 0], "rootLocal": [1, 2, 3]},
                       {"frameUp": [0, 1]}, 5], "groups": []})";
    convertUpAxis(file, "Z");
    const json hierarchy = json::parse(file.data.hierarchyJson);
    EXPECT_EQ(hierarchy["guides"][0]["points"], json::parse("[1, -3, 2, 4, -6, 5, 7]"));
    EXPECT_EQ(hierarchy["guides"][0]["frameUp"], json::parse("[0, 0, 1]"));
    EXPECT_EQ(hierarchy["guides"][0]["rootLocal"], json::parse("[1, 2, 3]"));
    EXPECT_EQ(hierarchy["guides"][1]["frameUp"], json::parse("[0, 1]"));
    convertUpAxis(file, "Y");
    EXPECT_EQ(json::parse(file.data.hierarchyJson)["guides"][0]["points"], json::parse("[1, 2, 3, 4, 5, 6, 7]"));
}

TEST_F(UpAxisTest, DirectionParamsTurnAndDefaultsAreWrittenOut) {
    const json gravity = convertedGraph(R"({"nodes": [{"name": "g", "type": "Gravity"},
        {"name": "h", "type": "Gravity", "params": {"direction": [1, 2, 3], "strength": 4}},
        {"name": "u", "type": "Unknown", "params": {"direction": [1, 2, 3]}}]})",
                                        "Y", "Z");
    // Node g has no params at all. Without the added value, its default would still mean -Y in a
    // file that is now Z-up.
    EXPECT_EQ(gravity["nodes"][0]["params"]["direction"], json::parse("[0, 0, -1]"));
    EXPECT_EQ(gravity["nodes"][1]["params"]["direction"], json::parse("[1, -3, 2]"));
    EXPECT_EQ(gravity["nodes"][1]["params"]["strength"], 4);
    EXPECT_EQ(gravity["nodes"][2]["params"]["direction"], json::parse("[1, 2, 3]"));

    const std::string mirror = R"({"nodes": [{"name": "m", "type": "Mirror",
        "params": {"axis": "y", "offset": 2, "side": "positive"}}]})";
    // Going to Y-up, +y lands on -z. An offset of 2 along y is therefore -2 along z, and the
    // positive side becomes the negative one.
    const json toY = convertedGraph(mirror, "Z", "Y");
    EXPECT_EQ(toY["nodes"][0]["params"], json::parse(R"({"axis": "z", "offset": -2.0, "side": "negative"})"));
    // Going to Z-up, +y lands on +z, so the letter changes while the offset and side stay.
    const json toZ = convertedGraph(mirror, "Y", "Z");
    EXPECT_EQ(toZ["nodes"][0]["params"], json::parse(R"({"axis": "z", "offset": 2, "side": "positive"})"));
    // Here +z lands on -y. The missing side defaults to "positive" and must be written out
    // flipped, while the missing offset defaults to 0, which negation does not change, and stays
    // missing.
    const json zero =
        convertedGraph(R"({"nodes": [{"name": "m", "type": "Mirror", "params": {"axis": "z"}}]})", "Y", "Z");
    EXPECT_EQ(zero["nodes"][0]["params"], json::parse(R"({"axis": "y", "side": "negative"})"));
    // The turn is about X, so x maps to itself and no defaults are added.
    const json other =
        convertedGraph(R"({"nodes": [{"name": "m", "type": "Mirror", "params": {"axis": "x"}}]})", "Y", "Z");
    EXPECT_EQ(other["nodes"][0]["params"], json::parse(R"({"axis": "x"})"));

    // With no nodes to convert, the text must come back byte for byte, spaces included, and not as
    // a fresh dump of the parsed graph.
    GroomFile braces;
    braces.data.graphJson = " { } ";
    convertUpAxis(braces, "Z");
    EXPECT_EQ(braces.data.graphJson, " { } ");
}

// Depth 0 is the outer graph, and depth 16 is the deepest one turned. Depths 17 to 20 must keep
// [1, 2, 3].
TEST_F(UpAxisTest, CompoundDefinitionsTurnDownToSixteenDeep) {
    // A Compound at each level holds a Gravity and the next Compound.
    json node = json::parse(R"({"name": "g", "type": "Gravity", "params": {"direction": [1, 2, 3]}})");
    json inner = json::parse(R"({"nodes": []})");
    inner["nodes"].push_back(node);
    // Builds from the innermost graph outwards, each pass wrapping what the one before it made.
    // After level 1, inner is the outer graph and holds c1.
    for (int level = 20; level >= 1; --level) {
        json compound = json::object();
        compound["name"] = "c" + std::to_string(level);
        compound["type"] = "Compound";
        json definition = json::object();
        definition["graph"] = inner;
        // Odd levels keep the definition as text, even ones as an object.
        compound["params"]["definition"] = level % 2 ? json(definition.dump()) : definition;
        inner = json::parse(R"({"nodes": []})");
        inner["nodes"].push_back(node);
        inner["nodes"].push_back(compound);
    }
    // The direction at each depth, and whether each definition kept its form.
    const auto walk = [](const std::string& text, std::vector<json>& directions, std::vector<bool>& asText) {
        json graph = json::parse(text);
        for (int depth = 0;; ++depth) {
            directions.push_back(graph["nodes"][0]["params"]["direction"]);
            if (depth == 20) break;
            const json& definition = graph["nodes"][1]["params"]["definition"];
            asText.push_back(definition.is_string());
            // A separate value is needed here: definition refers into graph, which the next line
            // replaces.
            const json parsed = definition.is_string() ? json::parse(definition.get<std::string>()) : definition;
            graph = parsed["graph"];
        }
    };
    GroomFile file;
    file.data.graphJson = inner.dump();
    convertUpAxis(file, "Z");
    std::vector<json> directions;
    std::vector<bool> asText;
    walk(file.data.graphJson, directions, asText);
    ASSERT_EQ(directions.size(), 21u);
    for (int depth = 0; depth <= 20; ++depth) {
        const json expected = depth <= 16 ? json::parse("[1, -3, 2]") : json::parse("[1, 2, 3]");
        EXPECT_TRUE(directions[depth] == expected) << depth << " " << directions[depth].dump();
        if (depth < 20) {
            // The definition found at a depth belongs to level depth + 1, and odd levels were
            // written as text.
            EXPECT_EQ(asText[depth], (depth + 1) % 2 == 1) << depth;
        }
    }

    // The way back must stop at the same depth. If it went deeper, the graphs left alone the first
    // time would now come out turned.
    convertUpAxis(file, "Y");
    directions.clear();
    asText.clear();
    walk(file.data.graphJson, directions, asText);
    for (int depth = 0; depth <= 20; ++depth)
        EXPECT_TRUE(directions[depth] == json::parse("[1, 2, 3]")) << depth << " " << directions[depth].dump();
}

}  // namespace
}  // namespace quorvane
