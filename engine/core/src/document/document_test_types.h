/*
 * Registers a fixed set of node types that graph documents in tests can name. Most are plain
 * tables of ports and params, while the Script and Value operators work out part of their shape
 * from the params they hold at the moment of the call. Nothing is cached between calls, so a
 * changed param shows in the next answer. Call registerDocumentTestTypes before a graph that uses
 * these types is read.
 */
#pragma once

// Node types the document tests register under the names their graphs use.
// They describe ports and params and compute nothing.

#include <quorvane/graph/operator_registry.h>

#include "graph/documents/graph_json_test_operators.h"

#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

namespace quorvane::testing {

// A Script whose declared params are the definition's "params" entries
// ({"name", "default": number}); a "script" of "!" does not compile.
class TestScriptOperator : public TestOperator {
public:
    TestScriptOperator() : TestOperator(scriptType()) {}
    static TestType scriptType() {
        TestType type;
        type.type = "Script";
        type.inputs = {port("strands")};
        type.params = {ParamSpec("definition", std::string()), ParamSpec("seed", int64_t{0})};
        return type;
    }
    std::vector<PortSpec> inputs() const override {
        std::vector<PortSpec> ports = {port("strands")};
        // The guides input exists only while the definition holds "guides": true, so an edit of
        // that param changes the node's ports.
        if (definition().value("guides", false)) ports.push_back(port("guides", PortType::Guides, true));
        return ports;
    }
    std::vector<ParamSpec> dynamicParamSpecs() const override {
        const nlohmann::json def = definition();
        // Thrown before any spec is built, so a script that fails yields no partial list.
        if (def.value("script", std::string()) == "!") throw GraphError("script: does not compile");
        std::vector<ParamSpec> specs;
        for (const nlohmann::json& entry : def.value("params", nlohmann::json::array())) {
            ParamSpec spec;
            // An entry without a name throws here, while one without a default gets 0.0. For
            // example, {"name": "amount", "default": 2} gives a param amount with the double 2.0.
            spec.name = entry.at("name").get<std::string>();
            spec.defaultValue = entry.value("default", 0.0);
            specs.push_back(std::move(spec));
        }
        return specs;
    }

private:
    nlohmann::json definition() const {
        // Malformed text and JSON that is not an object both become an empty object. The callers
        // use value(), which throws on anything but an object, so they rely on this.
        const nlohmann::json parsed = quorvane::platform::parseJsonC(params().getText("definition", "{}"), nullptr, false);
        return parsed.is_object() ? parsed : nlohmann::json::object();
    }
};

// A Value node whose output kind follows its "kind" param.
class TestValueOperator : public TestOperator {
public:
    TestValueOperator() : TestOperator(valueType()) {}
    static TestType valueType() {
        TestType type;
        type.type = "Value";
        type.outputs = {port("value", PortType::Value, false, ValueKind::Number)};
        ParamSpec kind("kind", std::string("float"));
        kind.choices = {"float", "vec3"};
        type.params = {kind, ParamSpec("value", 0.0)};
        return type;
    }
    PortSpec output() const override {
        // Only the exact text "vec3" gives a vector output; other text gives a number, the kind
        // the type's own table lists.
        const bool vector = params().getText("kind", "float") == "vec3";
        return port("value", PortType::Value, false, vector ? ValueKind::Vec3 : ValueKind::Number);
    }
};

inline void registerDocumentTestTypes() {
    // The static runs the lambda once per process, so each test may call this function without
    // registering a type twice.
    static const bool done = [] {
        TestType clump = strandsType("TestClump", {ParamSpec("amount", 0.5).range(0.0, 1.0),
                                                   ParamSpec("count", int64_t{5}).changedSince(2, int64_t{3})});
        // The count param records a change at version 2, so the type is put at that version too.
        clump.version = 2;
        registerTestType(clump);

        ParamSpec tint("tint", Vec3f{1.0f, 0.5f, 0.0f});
        tint.colorField = true;
        ParamSpec mode("mode", std::string("soft"));
        mode.choices = {"soft", "hard"};
        // The mode param starts as "soft", so edge starts out inactive on a new node.
        ParamSpec edge = ParamSpec("edge", 0.2).activeWhen("mode", {"hard"});
        registerTestType(strandsType(
            "TestCurl", {ParamSpec("radius", 1.0), tint, mode, edge, ParamSpec("profile", Ramp::linear(0.0f, 1.0f))}));

        TestType input;
        input.type = "Input";
        input.params = {ParamSpec("type", std::string("Strands"))};
        registerTestType(input);

        TestType compound;
        compound.type = "Compound";
        compound.inputs = {port("strands")};
        compound.outputs = {port("result")};
        compound.params = {ParamSpec("definition", std::string()), ParamSpec("repeat", int64_t{1})};
        registerTestType(compound);

        TestType guidesOut;
        guidesOut.type = "GuideSource";
        guidesOut.outputs = {port("guides", PortType::Guides)};
        registerTestType(guidesOut);

        // These two are added with their own factories because their answers come from overridden
        // methods, which a TestType table cannot carry.
        OperatorRegistry::builtin().add("Script", {}, [] { return std::make_unique<TestScriptOperator>(); });
        OperatorRegistry::builtin().add("Value", {}, [] { return std::make_unique<TestValueOperator>(); });
        return true;
    }();
    (void)done;
}

}  // namespace quorvane::testing
