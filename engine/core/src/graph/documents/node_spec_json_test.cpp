/*
 * Checks the node description at each level: the decimals of a number, the object of a param, the
 * object of a port, then the whole list with two types registered for the purpose. Some
 * expectations compare the exact text, which also fixes the order of members and shows that no
 * others are written. The rest parse the text first and compare values, so member order does not
 * matter there. The list test must register its types before it calls nodeSpecJson, which reads
 * the registry at that moment.
 */
#include <quorvane/graph/node_spec_json.h>

#include <quorvane/graph/node_catalog.h>

#include "graph_json_test_operators.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <algorithm>

#include <string>
#include <vector>

namespace quorvane {
namespace {

using nlohmann::json;
using testing::port;

// Taking a double makes number(200) a float param, not an int one, so decimalsFor can estimate a
// span from its default.
ParamSpec number(double value) { return ParamSpec("x", ParamValue(value)); }

// Units are given defaults or ranges that would lead to another answer, so a case fails if the
// range is looked at first.
TEST(NodeSpecJson, DecimalsFollowUnitThenRange) {
    // One bound makes no range, so the default decides: 2 * 0.5 = 1, which gives 3 decimals.
    ParamSpec onlyMin = number(0.5);
    onlyMin.min = 0.0;
    ParamSpec hardRange = number(0.5).range(0, 100);
    // The two ranges disagree on purpose: 0.05 gives 4 decimals, where the hard 1000 would give 1.
    ParamSpec softOverHard = number(0.5).range(0, 1000).softRange(0, 0.05);
    struct Case {
        std::string what;
        ParamSpec spec;
        std::string kind;
        int decimals;
    };
    // Worked cases: a default of 200 spans 400 and gets 1 decimal, 0.01 spans 0.02 and gets 4. The
    // int's range of 0.01 would give 4, yet its kind makes it 0; the fraction's default of 500
    // would give 1, yet its unit makes it 3.
    const std::vector<Case> cases = {
        {"soft 0-1", number(0.5).softRange(0, 1), "float", 3},
        {"soft 0-100", number(0.5).softRange(0, 100), "float", 1},
        {"soft 0-50", number(0.5).softRange(0, 50), "float", 2},
        {"soft 0-0.05", number(0.5).softRange(0, 0.05), "float", 4},
        {"hard 0-100", hardRange, "float", 1},
        {"soft before hard", softOverHard, "float", 4},
        {"reversed range", number(0.5).softRange(1, 0), "float", 3},
        {"only a minimum, default 0.5", onlyMin, "float", 3},
        {"no range, default 0.5", number(0.5), "float", 3},
        {"no range, default 200", number(200), "float", 1},
        {"no range, default -7", number(-7), "float", 2},
        {"no range, default 0", number(0), "float", 3},
        {"no range, default 0.01", number(0.01), "float", 4},
        {"vec3 without range", ParamSpec("v", ParamValue(Vec3f{1, 2, 3})), "vec3", 3},
        {"int", ParamSpec("n", ParamValue(int64_t(5))).softRange(0, 0.01), "int", 0},
        {"pixels", ParamSpec("x", ParamValue(0.5), "", "pixels"), "float", 0},
        {"angle", ParamSpec("x", ParamValue(0.5), "", "angle").softRange(0, 0.01), "float", 1},
        {"fraction", ParamSpec("x", ParamValue(500.0), "", "fraction"), "float", 3},
        {"color", ParamSpec("x", ParamValue(500.0), "", "color"), "float", 3},
        {"turns", ParamSpec("x", ParamValue(500.0), "", "turns"), "float", 2},
        {"seconds", ParamSpec("x", ParamValue(500.0), "", "seconds"), "float", 2},
    };
    for (const Case& c : cases) {
        // Names the failing case, since every case shares the one expectation below.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decimalsFor(c.spec, c.kind), c.decimals);
    }
}

TEST(NodeSpecJson, ParamObjectWritesItsOptionalMembersOnlyWhenSet) {
    ParamSpec plain("flag", ParamValue(true), "A switch");
    // With no port the "port" member is left out, as the exact text below expects.
    plain.port = ParamPort::None;
    // Compared as text, so a new member that is written unconditionally must be added here, in its
    // sorted place.
    EXPECT_EQ(paramSpecJson(plain),
              R"({"advanced":false,"animatable":true,"channel":"","choices":[],"colorField":false,"default":true,)"
              R"("description":"A switch","group":"","kind":"bool","mappable":false,"name":"flag","unit":"",)"
              R"("vectorExpression":false,"worldDirection":false})");

    // Sets a minimum but no maximum, so both sides of the bound fallback show in one object.
    ParamSpec rich = ParamSpec("amount", ParamValue(0.5), "How much (mappable, per point)", "fraction")
                         .minimum(0)
                         .inGroup("Shape")
                         .activeWhen("mode", {"a", "b"})
                         .unitOnlyWhen("mode", {"a"})
                         .changedSince(2, ParamValue(0.25));
    rich.channelOptional = true;
    const json object = json::parse(paramSpecJson(rich));
    EXPECT_EQ(object["kind"], "float");
    // From the unit "fraction", before any range is considered.
    EXPECT_EQ(object["decimals"], 3);
    EXPECT_EQ(object["mappable"], true);
    EXPECT_EQ(object["min"], json(0.0));
    // No soft minimum was set; this is the hard one handed on.
    EXPECT_EQ(object["softMin"], json(0.0));
    EXPECT_FALSE(object.contains("max"));
    EXPECT_FALSE(object.contains("softMax"));
    EXPECT_EQ(object["showWhen"], json::parse(R"({"param": "mode", "in": ["a", "b"]})"));
    EXPECT_EQ(object["unitWhen"], json::parse(R"({"param": "mode", "in": ["a"]})"));
    EXPECT_EQ(object["formerDefault"], json::parse(R"({"since": 2, "value": 0.25})"));
    EXPECT_EQ(object["channelOptional"], true);
    EXPECT_EQ(object["group"], "Shape");
    // This mappable param takes a Field, where the plain number further down takes a Value of kind
    // "number".
    EXPECT_EQ(object["port"], json::parse(R"({"type": "Field"})"));

    // A soft range does not become a hard one: "min" stays out.
    const json soft = json::parse(paramSpecJson(number(1).softRange(0, 2)));
    EXPECT_FALSE(soft.contains("min"));
    EXPECT_EQ(soft["softMin"], json(0.0));
    EXPECT_EQ(json::parse(paramSpecJson(number(1)))["port"],
              json::parse(R"({"type": "Value", "valueKind": "number"})"));

    // A string param with choices: its port is a Value of kind "choice", and having no number it
    // gets no decimals.
    ParamSpec reads("channel", ParamValue(std::string("clumpId")));
    reads.channel = ChannelUse::Reads;
    reads.choices = {"clumpId", "other"};
    const json readsObject = json::parse(paramSpecJson(reads));
    EXPECT_EQ(readsObject["channel"], "reads");
    EXPECT_EQ(readsObject["choices"], json::parse(R"(["clumpId", "other"])"));
    EXPECT_FALSE(readsObject.contains("decimals"));
    EXPECT_EQ(readsObject["port"], json::parse(R"({"type": "Value", "valueKind": "choice"})"));

    // A map's default is written out as an object, with each member given even when the MapRef is
    // untouched.
    ParamSpec map("where", ParamValue(MapRef{}));
    EXPECT_EQ(json::parse(paramSpecJson(map))["default"],
              json::parse(R"({"texture": "", "component": "r", "min": 0.0, "max": 1.0})"));
    EXPECT_FALSE(json::parse(paramSpecJson(map)).contains("decimals"));
}

TEST(NodeSpecJson, Ports) {
    EXPECT_EQ(portSpecJson(port("v", PortType::Value, true, ValueKind::Integer), true).dump(),
              R"({"name":"v","optional":true,"type":"Value","valueKind":"integer"})");
    // The value kind is passed here too, but is dropped because the port is not a Value.
    EXPECT_EQ(portSpecJson(port("s", PortType::Strands, true, ValueKind::Integer), true).dump(),
              R"({"name":"s","optional":true,"type":"Strands"})");
    EXPECT_EQ(portSpecJson(port("s"), false).dump(), R"({"name":"s","type":"Strands"})");
    // 42 is no PortType of the enum; the name falls back to "Unknown" instead of failing.
    EXPECT_EQ(portSpecJson(port("u", static_cast<PortType>(42)), false).dump(), R"({"name":"u","type":"Unknown"})");
}

TEST(NodeSpecJson, DescribesEveryRegisteredType) {
    // The info registered below leaves category and label empty, so both must come from elsewhere:
    // the role and the type's name.
    testing::TestType type = testing::strandsType("HTMLSpecNode", {ParamSpec("channel", ParamValue(std::string("")))});
    type.params[0].channel = ChannelUse::Writes;
    type.inputs.push_back(port("amount", PortType::Value, true, ValueKind::Number));
    type.role = "field";
    type.version = 3;
    // The empty second member is the param's name, which makes "flyaway" a fixed channel.
    type.fixedWrites = {{"flyaway", "", true}};
    testing::registerTestType(type, OperatorInfo{"", "Does things.", "do things", "", true});
    testing::TestType labelled = testing::strandsType("LabelledSpecNode");
    // The opposite case: its own label, and a category the catalogue does not list.
    testing::registerTestType(labelled, OperatorInfo{"nowhere", "", "", "Custom Label", false});

    const json specs = json::parse(nodeSpecJson());
    std::vector<std::string> names;
    for (const json& spec : specs) names.push_back(spec["type"]);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    // Gives a null value when the type is not in the list.
    const auto find = [&](const std::string& name) {
        for (const json& spec : specs)
            if (spec["type"] == name) return spec;
        return json();
    };
    const json node = find("HTMLSpecNode");
    // Stops here if the type was not found, since indexing a const json by a missing key is
    // undefined.
    ASSERT_TRUE(node.is_object());
    EXPECT_EQ(node["category"], "field");  // the role stands in for an empty category
    EXPECT_EQ(node["categoryTitle"], "Fields & Curves");
    // Tied to the catalogue's order: a category added or moved ahead of this one changes the
    // number.
    EXPECT_EQ(node["categoryOrder"], 10);
    EXPECT_EQ(node["order"], nodeMenuIndex("HTMLSpecNode"));
    EXPECT_EQ(node["role"], "field");
    // Made from the type's name: the run of capitals stays whole, and a space goes in before
    // "Node".
    EXPECT_EQ(node["label"], "HTMLSpec Node");
    EXPECT_EQ(node["keywords"], "do things");
    EXPECT_EQ(node["hidden"], true);
    EXPECT_EQ(node["description"], "Does things.");
    EXPECT_EQ(node["version"], 3);
    EXPECT_EQ(node["fixedChannels"], json::parse(R"(["flyaway"])"));
    EXPECT_EQ(node["inputs"], json::parse(R"([{"name": "strands", "optional": false, "type": "Strands"},
        {"name": "amount", "optional": true, "type": "Value", "valueKind": "number"}])"));
    EXPECT_EQ(node["output"], json::parse(R"({"name": "out", "type": "Strands"})"));
    EXPECT_EQ(node["outputs"], json::parse(R"([{"name": "out", "type": "Strands"}])"));
    // At least one, not exactly one, since the operator may list params beyond those given; the
    // given one comes first.
    ASSERT_GE(node["params"].size(), 1u);
    EXPECT_EQ(node["params"][0]["name"], "channel");
    EXPECT_EQ(node["params"][0]["channel"], "writes");

    const json other = find("LabelledSpecNode");
    EXPECT_EQ(other["label"], "Custom Label");
    EXPECT_EQ(other["category"], "nowhere");
    EXPECT_EQ(other["categoryTitle"], "nowhere");
    // An unknown category gets the index just past the last known one, and so sorts after them
    // all.
    EXPECT_EQ(other["categoryOrder"], static_cast<int>(nodeCategories().size()));
    EXPECT_EQ(other["hidden"], false);
}

}  // namespace
}  // namespace quorvane
