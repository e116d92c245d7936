/*
 * Runs GraphEdit's queries and edits on small graphs and compares the resulting JSON, or single
 * members of it, with expected values. The fixture registers the test types before each test, and
 * built-in types such as Clump and Curl are used beside them. Calls that must fail go through
 * errorOf, which gives the message to compare. Several tests also take toJson before the refused
 * calls and compare it afterwards, to show that a failed edit changes nothing. Expected texts list
 * object keys sorted, as the document writes them.
 */
#include <quorvane/nodes/graph_edit.h>

#include <quorvane/graph/graph_error.h>

#include "edit_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <cstdint>
#include <limits>

namespace quorvane {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using testing::errorOf;
using testing::graphOf;
using testing::nodeOf;
using ::testing::Pair;

class GraphEditOpsTest : public ::testing::Test {
protected:
    // GoogleTest runs this before each test of the fixture in the same process, so the
    // registration has to bear being repeated.
    void SetUp() override { testing::registerEditTestTypes(); }
};

TEST_F(GraphEditOpsTest, QueriesByName) {
    // The list mixes in a bare number, a node without a type and a node without a name, to pin how
    // each query treats incomplete elements: the number is skipped, the others count.
    GraphEdit edit(R"({"nodes": [{"name": "clump", "type": "Clump"}, 7, {"name": "clump1"}, {"type": "X"}],
                       "output": "clump"})");
    EXPECT_THAT(edit.nodeNames(), ElementsAre("clump", "clump1", ""));
    // The base gets a lower-case first letter before the search; "clump" and "clump1" are taken,
    // so the next number is 2.
    EXPECT_EQ(edit.uniqueName("Clump"), "clump2");
    EXPECT_EQ(edit.uniqueName("Curl"), "curl");
    EXPECT_EQ(edit.uniqueName(""), "1");  // a node without "name" has the empty name
    EXPECT_TRUE(edit.hasNode(""));
    EXPECT_FALSE(edit.hasNode("curl"));
    EXPECT_EQ(edit.nodeType("clump"), "Clump");
    // A missing type reads as empty text, whereas a missing node is an error, as checked below.
    EXPECT_EQ(edit.nodeType("clump1"), "");
    EXPECT_EQ(edit.outputNode(), "clump");

    const std::string before = edit.toJson();
    EXPECT_EQ(errorOf([&] { edit.setOutputNode("nope"); }), "no node named 'nope'");
    EXPECT_EQ(errorOf([&] { edit.nodeType("nope"); }), "no node named 'nope'");
    // Covers the refused setOutputNode above: the name is looked up before the output is written.
    EXPECT_EQ(edit.toJson(), before);
    edit.setOutputNode("clump1");
    EXPECT_EQ(edit.outputNode(), "clump1");
    EXPECT_EQ(GraphEdit("{}").outputNode(), "");
}

TEST_F(GraphEditOpsTest, UniqueNameOfTheEmptyBaseIsNumbered) {
    GraphEdit edit(R"({"nodes": [{"type": "X"}]})");
    EXPECT_EQ(edit.uniqueName(""), "1");
}

TEST_F(GraphEditOpsTest, ClearPositionsKeepsOtherElements) {
    GraphEdit edit(R"({"nodes": [{"name": "a", "ui": {"x": 1}}, 3]})");
    edit.clearPositions();
    // Only the "ui" member goes; the element 3 is no object and stays in its place.
    EXPECT_EQ(edit.toJson(), R"({"nodes":[{"name":"a"},3]})");
    GraphEdit bare("{}");
    bare.clearPositions();
    // Clearing positions asks for a writable node list, so even an empty graph comes out with one.
    EXPECT_EQ(bare.toJson(), R"({"nodes":[]})");
}

TEST_F(GraphEditOpsTest, NodeSpecAndChannels) {
    GraphEdit edit(R"({"nodes": [{"name": "in", "type": "Input", "params": {"type": "Guides"}}]})");
    // The spec is built from the node's params as well as its type: the Guides given as a param
    // shows up as the output's type.
    EXPECT_EQ(json::parse(edit.nodeSpecJson("in")).at("output").at("type"), "Guides");
    EXPECT_EQ(errorOf([&] { edit.nodeSpecJson("x"); }), "no node named 'x'");
    EXPECT_FALSE(edit.channels().empty());
}

TEST_F(GraphEditOpsTest, AddedNodesAreNamedPlacedAndComplete) {
    GraphEdit edit("");
    // With no name given, the name comes from the type, and a second node of that type gets a
    // number.
    EXPECT_EQ(edit.addNode("TestClump"), "testClump");
    EXPECT_EQ(edit.addNode("TestClump"), "testClump1");
    const json first = nodeOf(edit, "testClump");
    EXPECT_EQ(first.at("ui"), json::parse(R"({"x": 0.0, "y": 0.0})"));
    // The first node lands at the origin and the next one 240 to the right of it.
    EXPECT_EQ(nodeOf(edit, "testClump1").at("ui").at("x"), 240.0);
    EXPECT_EQ(first.at("version"), 2);
    // Params are filled in at once with the defaults of the newest version, so count is 5 and not
    // the 3 of version 1.
    EXPECT_EQ(first.at("params"), json::parse(R"({"affect": 1.0, "amount": 0.5, "count": 5})"));

    const std::string before = edit.toJson();
    EXPECT_EQ(errorOf([&] { edit.addNode("TestClump", "testClump"); }), "a node named 'testClump' exists");
    // A list, unparsable text and a number are refused with one message; the text must parse and
    // also be an object.
    for (const char* bad : {"[]", "{", "3"})
        EXPECT_EQ(errorOf([&] { edit.addNode("TestClump", "", bad); }), "a node's params are a JSON object") << bad;
    EXPECT_EQ(errorOf([&] { edit.addNode("NoSuchType"); }), "unknown operator type 'NoSuchType'");
    EXPECT_EQ(errorOf([&] { edit.addNode("node:a.b"); }), "no library node 'a.b' in the node folders");
    // None of the refused calls above may leave a half-added node behind.
    EXPECT_EQ(edit.toJson(), before);

    GraphEdit placed(R"({"nodes": [{"name": "far", "ui": {"x": 500}}, {"name": "no"}]})");
    placed.addNode("TestCurl");
    // Placement goes by the rightmost position in use: 500 + 240 = 740. The node without "ui" does
    // not get in the way.
    EXPECT_EQ(nodeOf(placed, "testCurl").at("ui").at("x"), 740.0);
    // A name, params and position from the caller replace the generated ones, negative coordinates
    // included.
    placed.addNode("TestCurl", "given", R"({"radius": 2})", -5.0, 7.5);
    EXPECT_EQ(nodeOf(placed, "given").at("ui"), json::parse(R"({"x": -5.0, "y": 7.5})"));
    EXPECT_EQ(nodeOf(placed, "given").at("params").at("radius"), 2);
}

TEST_F(GraphEditOpsTest, RealTypesGetTheirNamesAndVersions) {
    GraphEdit edit("");
    EXPECT_EQ(edit.addNode("Clump"), "clump");
    EXPECT_EQ(edit.addNode("Clump"), "clump1");
    EXPECT_EQ(nodeOf(edit, "clump1").at("ui").at("x"), 240.0);
    // The expected version is read from the operator's table, so the test holds when the built-in
    // type moves to a newer version.
    EXPECT_EQ(nodeOf(edit, "clump").at("version"), operatorSpec("Clump").at("version"));
    EXPECT_EQ(errorOf([&] { edit.addNode("Clump", "clump"); }), "a node named 'clump' exists");
}

TEST_F(GraphEditOpsTest, GroomSizeFitsMeasuringParams) {
    GraphEdit edit("");
    // The last argument is the groom size. At 20 the table's defaults apply unchanged, and 40
    // scales them by 40 / 20 = 2.
    edit.addNode("Curl", "at20", "", std::nullopt, std::nullopt, 20.0);
    edit.addNode("Curl", "at40", "", std::nullopt, std::nullopt, 40.0);
    edit.addNode("Curl", "given", R"({"radius": 1.0})", std::nullopt, std::nullopt, 40.0);
    // Relies on radius being the first param in Curl's table; in another order the checks would
    // compare against the wrong default.
    const double radius = operatorSpec("Curl").at("params").at(0).at("default").get<double>();
    EXPECT_DOUBLE_EQ(nodeOf(edit, "at20").at("params").at("radius").get<double>(), radius);
    EXPECT_DOUBLE_EQ(nodeOf(edit, "at40").at("params").at("radius").get<double>(), radius * 2.0);
    // A value the caller gives is taken as given.
    EXPECT_DOUBLE_EQ(nodeOf(edit, "given").at("params").at("radius").get<double>(), 1.0);
    // Frequency runs against size: the double size halves it while the radius doubles.
    EXPECT_DOUBLE_EQ(nodeOf(edit, "at40").at("params").at("frequency").get<double>(),
                     nodeOf(edit, "at20").at("params").at("frequency").get<double>() / 2.0);
}

TEST_F(GraphEditOpsTest, RemoveTakesLinksAndOutput) {
    GraphEdit edit(R"({"nodes": [{"name": "a"}, 1, {"name": "b"}, {"name": "a"}, {"name": "c"}],
        "connections": [{"from": "a", "to": "b", "input": "x"}, {"from": "b", "to": "c", "input": "y"},
                        {"from": "c", "to": "a", "input": "z"}], "output": "a"})");
    // Both nodes named "a" go, along with each link that starts or ends there and the output that
    // named it. Only the link from b to c is left.
    edit.removeNode("a");
    EXPECT_EQ(edit.toJson(),
              R"({"connections":[{"from":"b","input":"y","to":"c"}],"nodes":[1,{"name":"b"},{"name":"c"}]})");
    EXPECT_EQ(errorOf([&] { edit.removeNode("a"); }), "no node named 'a'");
    GraphEdit bare(R"({"nodes": [{"name": "a"}]})");
    bare.removeNode("a");
    // Removing a node writes a "connections" list even where the graph had none.
    EXPECT_EQ(bare.toJson(), R"({"connections":[],"nodes":[]})");
    EXPECT_TRUE(bare.movedNodes().empty());
}

TEST_F(GraphEditOpsTest, RenameMovesLinksOutputAndRecords) {
    GraphEdit edit(R"({"nodes": [{"name": "a"}, {"name": "c"}],
        "connections": [{"from": "a", "to": "c", "input": "x"}, {"from": "c", "to": "a", "input": "y"}],
        "output": "a"})");
    // Renaming a node to its own name is accepted but leaves no record, so movedNodes stays empty.
    edit.renameNode("a", "a");
    EXPECT_TRUE(edit.movedNodes().empty());
    const std::string before = edit.toJson();
    EXPECT_EQ(errorOf([&] { edit.renameNode("a", ""); }), "a node needs a name");
    EXPECT_EQ(errorOf([&] { edit.renameNode("a", "c"); }), "a node named 'c' exists");
    EXPECT_EQ(errorOf([&] { edit.renameNode("z", "q"); }), "no node named 'z'");
    EXPECT_EQ(edit.toJson(), before);
    // Refused renames must not be recorded either, or names would later be followed to nodes that
    // never moved.
    EXPECT_TRUE(edit.movedNodes().empty());

    // The link from a, the link to a and the output all follow the new name; the record pairs the
    // old name with the new one.
    edit.renameNode("a", "b");
    EXPECT_EQ(edit.toJson(), R"({"connections":[{"from":"b","input":"x","to":"c"},{"from":"c","input":"y","to":"b"}],)"
                             R"("nodes":[{"name":"b"},{"name":"c"}],"output":"b"})");
    EXPECT_THAT(edit.movedNodes(), ElementsAre(Pair("a", "b")));
}

TEST_F(GraphEditOpsTest, AddedNodesGetFreshSeeds) {
    GraphEdit edit("");
    edit.addNode("SeedTest");
    edit.addNode("SeedTest");
    edit.addNode("SeedTest");
    // Seeds must differ between nodes of one type, so the three added nodes get 1, 2 and 3 instead
    // of sharing a default.
    EXPECT_EQ(nodeOf(edit, "seedTest").at("params").at("seed"), 1);
    EXPECT_EQ(nodeOf(edit, "seedTest1").at("params").at("seed"), 2);
    EXPECT_EQ(nodeOf(edit, "seedTest2").at("params").at("seed"), 3);
    // A seed from the caller is kept even though seedTest1 already uses 2.
    edit.addNode("SeedTest", "chosen", R"({"seed": 2})");
    EXPECT_EQ(nodeOf(edit, "chosen").at("params").at("seed"), 2);

    GraphEdit explicitSeed(R"({"nodes": [{"name": "a", "type": "SeedTest", "params": {"seed": 5}}]})");
    explicitSeed.addNode("SeedTest");
    // A larger seed in use does not push the new one past it: with 5 taken the result is 1, not 6.
    EXPECT_EQ(nodeOf(explicitSeed, "seedTest").at("params").at("seed"), 1);
}

TEST_F(GraphEditOpsTest, FreshSeedPastTheLargestIntegerTakesTheSmallestFree) {
    // No int64_t lies above this value, so counting on from the largest used seed would overflow.
    const int64_t largest = std::numeric_limits<int64_t>::max();
    GraphEdit edit(
        R"({"nodes": [{"name": "a", "type": "SeedTest"}, {"name": "b", "type": "SeedTest", "params": {"seed": 0}},
        {"name": "c", "type": "SeedTest", "params": {"seed": )" +
        std::to_string(largest) + "}}]}");
    edit.addNode("SeedTest");
    // The search falls back to the low end. Node b holds 0, and 1 counts as taken though no node
    // writes it, which leaves 2.
    EXPECT_EQ(nodeOf(edit, "seedTest").at("params").at("seed"), 2);
}

TEST_F(GraphEditOpsTest, SeedWarningsGroupSharedSeedsOfTheTableTypes) {
    // The near misses matter here: scatter2 has the real number 1.0 instead of an integer, and
    // clump shares seed 1 but is of a type that gets no warning. Neither may appear in a message.
    GraphEdit edit(R"({"nodes": [
        {"name": "scatter", "type": "Scatter", "params": {"seed": 1}},
        {"name": "scatter1", "type": "Scatter", "params": {"seed": 1}},
        {"name": "scatter2", "type": "Scatter", "params": {"seed": 1.0}},
        {"name": "clump", "type": "Clump", "params": {"seed": 1}},
        {"name": "i7a", "type": "Instance", "params": {"seed": 7}},
        {"name": "i2a", "type": "Instance", "params": {"seed": 2}},
        {"name": "i7b", "type": "Instance", "params": {"seed": 7}},
        {"name": "i2b", "type": "Instance", "params": {"seed": 2}},
        {"name": "f1", "type": "Flyaway", "params": {"seed": -4}},
        {"name": "f2", "type": "Flyaway", "params": {"seed": -4}},
        {"name": "f3", "type": "Flyaway", "params": {"seed": -4}}]})");
    // The order does not follow the document: the pair on seed 2 comes before the pair on 7, which
    // is listed first there. More than two nodes on one seed share a single message.
    EXPECT_THAT(edit.seedWarnings(),
                ElementsAre("f1 and f2 and f3 share seed -4: they pick the same strays; give each its own seed",
                            "i2a and i2b share seed 2: they pick the same strands; give each its own seed",
                            "i7a and i7b share seed 7: they pick the same strands; give each its own seed",
                            "scatter and scatter1 share seed 1: their strands coincide (same roots and IDs); give "
                            "each its own seed"));
    EXPECT_TRUE(GraphEdit("{}").seedWarnings().empty());
}

TEST_F(GraphEditOpsTest, VersionsAndUpgrades) {
    // TestClump is at version 2; its count was 3 before version 2, 5 since.
    const char* graph = R"({"nodes": [
        {"name": "newest", "type": "TestClump"},
        {"name": "former", "type": "TestClump", "version": 1, "params": {"count": 3}},
        {"name": "chosen", "type": "TestClump", "version": 1, "params": {"count": 4}},
        {"name": "real", "type": "TestClump", "version": 1, "params": {"count": 3.0}},
        {"name": "unset", "type": "TestClump", "version": 1, "params": {}},
        {"name": "text", "type": "TestClump", "version": "1"},
        {"name": "later", "type": "TestClump", "version": 3},
        {"name": "odd", "type": "TestClump", "version": 1, "params": "x"},
        {"name": "lib", "type": "Mystery"}]})";
    GraphEdit edit(graph);
    // A node without a version counts as the newest, here 2.
    EXPECT_EQ(edit.nodeVersion("newest"), 2);
    EXPECT_EQ(edit.nodeVersion("former"), 1);
    // Three reasons to leave a node alone: it is already at the newest version, its version is
    // text, or its version lies beyond the newest.
    EXPECT_FALSE(edit.upgradeNode("newest"));
    EXPECT_FALSE(edit.upgradeNode("text"));
    EXPECT_FALSE(edit.upgradeNode("later"));
    // Compared with a fresh parse, which shows that a call returning false does not even fill in
    // defaults.
    EXPECT_EQ(edit.toJson(), GraphEdit(graph).toJson());

    EXPECT_TRUE(edit.upgradeNode("former"));
    // The first call wrote version 2, so a repeat finds nothing to do.
    EXPECT_FALSE(edit.upgradeNode("former"));
    // A count of 3 equals version 1's default, so it moves to the new default 5, and the params
    // that were missing are filled in.
    EXPECT_EQ(nodeOf(edit, "former").at("params"), json::parse(R"({"affect": 1.0, "amount": 0.5, "count": 5})"));
    EXPECT_EQ(nodeOf(edit, "former").at("version"), 2);
    EXPECT_TRUE(edit.upgradeNode("chosen"));
    // 4 was not the old default, so it is taken as a deliberate choice and kept.
    EXPECT_EQ(nodeOf(edit, "chosen").at("params").at("count"), 4);
    EXPECT_TRUE(edit.upgradeNode("real"));
    // 3.0 compares equal to the old default 3, so it moves as well.
    EXPECT_EQ(nodeOf(edit, "real").at("params").at("count"), 5);
    EXPECT_TRUE(edit.upgradeNode("unset"));
    EXPECT_EQ(nodeOf(edit, "unset").at("params").at("count"), 5);
    EXPECT_TRUE(edit.upgradeNode("odd"));
    // Params that are not an object are replaced by a full set of defaults.
    EXPECT_EQ(nodeOf(edit, "odd").at("params"), json::parse(R"({"affect": 1.0, "amount": 0.5, "count": 5})"));

    EXPECT_EQ(errorOf([&] { edit.upgradeNode("nope"); }), "no node named 'nope'");
    EXPECT_EQ(errorOf([&] { edit.nodeVersion("lib"); }), "unknown operator type 'Mystery'");
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST_F(GraphEditOpsTest, LibraryUpdateRefusals) {
    // One node for each refusal: a plain operator, a Compound whose definition has no id, and a
    // Compound whose id is in no node folder.
    GraphEdit edit(R"({"nodes": [{"name": "clump1", "type": "Clump"},
        {"name": "group", "type": "Compound", "params": {"definition": {"graph": {}}}},
        {"name": "lib", "type": "Compound", "params": {"definition": {"qvnode": 1, "id": "a.gone"}}}]})");
    const std::string before = edit.toJson();
    EXPECT_EQ(errorOf([&] { edit.updateLibraryNode("nope"); }), "no node named 'nope'");
    EXPECT_EQ(errorOf([&] { edit.updateLibraryNode("clump1"); }), "clump1 is not a Compound or a Script node");
    EXPECT_EQ(errorOf([&] { edit.updateLibraryNode("group"); }), "group is not a library node");
    EXPECT_EQ(errorOf([&] { edit.updateLibraryNode("lib"); }), "no library node 'a.gone' in the node folders");
    // An id passed in gets "group" past the refusal above, so the call now fails at the lookup of
    // that id.
    EXPECT_EQ(errorOf([&] { edit.updateLibraryNode("group", std::nullopt, "b.id"); }),
              "no library node 'b.id' in the node folders");
    EXPECT_EQ(edit.toJson(), before);
}

TEST_F(GraphEditOpsTest, ExposedParamNames) {
    // For a script definition each declared param name maps to true; the element 3 and the entry
    // whose name is a number are skipped.
    EXPECT_EQ(
        exposedParamNames(json::parse(R"({"script": "", "params": [{"name": "a"}, 3, {"name": 2}, {"name": "b"}]})")),
        json::parse(R"({"a": true, "b": true})"));
    // For a Compound the "expose" object comes back as it is, each name mapped to the inner param
    // it drives.
    EXPECT_EQ(exposedParamNames(json::parse(R"({"expose": {"size": "clump1.radius"}})")),
              json::parse(R"({"size": "clump1.radius"})"));
    EXPECT_EQ(exposedParamNames(json::object()), json::object());
}

}  // namespace
}  // namespace quorvane
