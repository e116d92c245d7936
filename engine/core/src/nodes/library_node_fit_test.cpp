/*
 * Pins the text libraryNodeParamsJson returns for a library entry and a wanted size. The helpers
 * turn a JSON file into an entry and read the "definition" back out of the result, so a test
 * compares what went in with what came out. The sample files are of size 20 and most tests ask for
 * 40, a factor of 2. Many checks compare dumped text rather than numbers, because the text also
 * tells a scaled value ("40.0") from an untouched whole number ("30").
 */
#include <quorvane/graph/graph_error.h>
#include <quorvane/nodes/node_library.h>

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

namespace quorvane {
namespace {

using Json = nlohmann::ordered_json;

// The definition is held as text, so the file is dumped here and parsed again by the code under
// test.
LibraryNodeInfo entryOf(const Json& file) {
    LibraryNodeInfo entry;
    entry.id = "t.node";
    entry.definition = file.dump();
    return entry;
}

// One param for each way of scaling. At factor 2 a length doubles, a perLength halves and a
// density falls to a quarter, while the angle and the bool stay.
const Json kScript = Json::parse(R"({"qvnode": 1, "id": "t.node", "size": 20, "script": "P = P;", "params": [
    {"name": "reach", "unit": "length", "default": 1.5, "min": 0, "softMax": 3},
    {"name": "perLength", "unit": "perLength", "default": 10},
    {"name": "density", "unit": "density", "default": 1000},
    {"name": "turn", "unit": "angle", "default": 30},
    {"name": "long", "type": "length", "unit": "angle", "default": 2},
    {"name": "flag", "type": "bool", "unit": "length", "default": true}]})");

// at() throws when "definition" is missing, so a wrong result fails the test instead of reading as
// null.
Json definitionOf(const std::string& params) { return Json::parse(params).at("definition"); }

TEST(LibraryNodeFit, WithoutASizeTheDefinitionIsTheFileItself) {
    // Without a wanted size even "size" is left alone; the compare is on text, so key order counts
    // too.
    EXPECT_EQ(libraryNodeParamsJson(entryOf(kScript), std::nullopt), Json({{"definition", kScript}}).dump());
}

TEST(LibraryNodeFit, ScriptParamsScaleByTheirUnits) {
    const Json fitted = definitionOf(libraryNodeParamsJson(entryOf(kScript), 40.0));
    const Json& params = fitted["params"];
    // Three dumps run together: "3.0", "0.0" and "6.0" for 1.5, 0 and 3 doubled. The whole-number
    // 0 comes back as a floating 0.0.
    EXPECT_EQ(params[0]["default"].dump() + params[0]["min"].dump() + params[0]["softMax"].dump(), "3.00.06.0");
    EXPECT_EQ(params[1]["default"].dump(), "5.0");
    // 1000 / (2 * 2): density goes by the square of the factor.
    EXPECT_EQ(params[2]["default"].dump(), "250.0");
    EXPECT_EQ(params[3]["default"].dump(), "30");
    EXPECT_EQ(params[4]["default"].dump(), "4.0");  // a length type scales whatever its unit says
    EXPECT_EQ(params[5]["default"].dump(), "true");
    EXPECT_EQ(fitted["size"].dump(), "40.0");

    // Fitting to the file's own size changes no value, yet the size is written anew as a floating
    // number. The params are compared as JSON, where 1000 and 1000.0 are equal.
    const Json same = definitionOf(libraryNodeParamsJson(entryOf(kScript), 20.0));
    EXPECT_EQ(same["params"], kScript["params"]);
    EXPECT_EQ(same["size"].dump(), "20.0");
}

TEST(LibraryNodeFit, FilesWithoutASizeOrAtANonPositiveSizeStayAsTheyAre) {
    Json unsized = kScript;
    unsized.erase("size");
    Json zero = kScript;
    zero["size"] = 0;
    for (const Json& file : {unsized, zero}) {
        // No "size" is added to the unsized file and the 0 is kept, although 40 was asked for.
        EXPECT_EQ(definitionOf(libraryNodeParamsJson(entryOf(file), 40.0)), file);
    }
    // A script file keeps its size of 20 here, unlike the compound at size 0 further down, which
    // records the size asked for.
    EXPECT_EQ(definitionOf(libraryNodeParamsJson(entryOf(kScript), 0.0)), kScript);
    EXPECT_EQ(definitionOf(libraryNodeParamsJson(entryOf(kScript), -5.0)), kScript);
}

// The inner value and the exposed default are set apart from each other, so a test can make them
// disagree and see which one wins.
Json compoundWith(double innerRadius, double exposedDefault) {
    Json file = Json::parse(R"({"qvnode": 1, "id": "t.node", "size": 20, "graph": {
        "nodes": [{"name": "clump1", "type": "Clump", "params": {}}], "output": "clump1"},
        "params": [{"name": "radius", "target": "clump1.lockRadius", "softMin": 0.25, "softMax": 2}]})");
    file["graph"]["nodes"][0]["params"]["lockRadius"] = innerRadius;
    file["params"][0]["default"] = exposedDefault;
    return file;
}

TEST(LibraryNodeFit, CompoundParamsFollowTheirFittedInnerValues) {
    // The inner 0.5 becomes 1.0, twice the exposed default of 0.5, so the bounds double as well:
    // 0.25 to 0.5 and 2 to 4.0.
    const Json doubled = definitionOf(libraryNodeParamsJson(entryOf(compoundWith(0.5, 0.5)), 40.0));
    EXPECT_EQ(doubled["graph"]["nodes"][0]["params"]["lockRadius"].dump(), "1.0");
    EXPECT_EQ(doubled["params"][0]["default"].dump(), "1.0");
    EXPECT_EQ(doubled["params"][0]["softMax"].dump(), "4.0");
    EXPECT_EQ(doubled["params"][0]["softMin"].dump(), "0.5");
    EXPECT_EQ(doubled["size"].dump(), "40.0");

    // A zero default keeps its bounds and only takes the inner value.
    const Json fromZero = definitionOf(libraryNodeParamsJson(entryOf(compoundWith(0.5, 0.0)), 40.0));
    EXPECT_EQ(fromZero["params"][0]["default"].dump(), "1.0");
    // "2" without ".0" shows that the bound was not touched.
    EXPECT_EQ(fromZero["params"][0]["softMax"].dump(), "2");

    // An inner value of the other sign: no ratio, the bounds stay.
    const Json negative = definitionOf(libraryNodeParamsJson(entryOf(compoundWith(-0.5, 0.5)), 40.0));
    EXPECT_EQ(negative["params"][0]["default"].dump(), "-1.0");
    EXPECT_EQ(negative["params"][0]["softMax"].dump(), "2");

    // At size 0 nothing scales, but the default still follows and the size is recorded.
    const Json unscaled = definitionOf(libraryNodeParamsJson(entryOf(compoundWith(0.5, 0.3)), 0.0));
    // 0.3 differs from the inner 0.5, so taking over the inner value shows even with no scaling.
    EXPECT_EQ(unscaled["params"][0]["default"].dump(), "0.5");
    EXPECT_EQ(unscaled["size"].dump(), "0.0");
}

TEST(LibraryNodeFit, AnEntryThatDidNotLoadIsRefusedWithItsError) {
    LibraryNodeInfo broken;
    broken.id = "x.y";
    broken.error = "the node file is not JSON";
    try {
        libraryNodeParamsJson(broken, 20.0);
        // Reached when nothing was thrown. An exception of another type passes the catch below and
        // fails the test as well.
        FAIL() << "no error";
    } catch (const GraphError& error) {
        EXPECT_STREQ(error.what(), "library node 'x.y': the node file is not JSON");
    }
}

}  // namespace
}  // namespace quorvane
