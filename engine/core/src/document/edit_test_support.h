/*
 * Adds node types that cover the port kinds links are checked for, and reads back the outcome of
 * an edit. The readers work on the JSON an edit writes out, so tests compare what a saved graph
 * would show, and errors are compared as text.
 */
#pragma once

// Shared by the edit tests: the document test types plus a few more, and
// small readers of an edit's JSON.

#include <quorvane/nodes/graph_edit.h>
#include <quorvane/graph/graph_error.h>

#include "document_test_types.h"

#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

#include <functional>
#include <string>

namespace quorvane::testing {

// The document types have a guard of their own, so calling them outside this static is harmless on
// repeated calls.
inline void registerEditTestTypes() {
    registerDocumentTestTypes();
    static const bool done = [] {
        registerTestType(strandsType("SeedTest", {ParamSpec("seed", int64_t{1}), ParamSpec("amount", 1.0)}));
        TestType fieldSource;
        fieldSource.type = "FieldSource";
        fieldSource.outputs = {port("field", PortType::Field)};
        registerTestType(fieldSource);
        TestType values;
        values.type = "ValueSource";
        // The number output stands first because a link that names no output uses the first one.
        values.outputs = {port("value", PortType::Value, false, ValueKind::Number),
                          port("label", PortType::Value, false, ValueKind::Text),
                          port("vector", PortType::Value, false, ValueKind::Vec3)};
        registerTestType(values);
        TestType sink;
        sink.type = "ValueSink";
        sink.inputs = {port("x", PortType::Value, true),
                       port("n", PortType::Value, true, ValueKind::Number),
                       port("v", PortType::Value, true, ValueKind::Vec3),
                       port("f", PortType::Field, true),
                       port("c", PortType::Curves, true),
                       port("s", PortType::Strands, true)};
        registerTestType(sink);
        TestType twoOut = strandsType("TwoOut");
        twoOut.outputs = {port("out"), port("guides", PortType::Guides)};
        registerTestType(twoOut);
        TestType curves;
        curves.type = "CurvesPass";
        // The order matters: a walk up the graph follows "strands", the first Curves input, and
        // leaves "more" alone.
        curves.inputs = {port("strands", PortType::Curves), port("more", PortType::Curves, true)};
        curves.outputs = {port("out", PortType::Curves)};
        registerTestType(curves);
        return true;
    }();
    (void)done;
}

// Catches GraphError and the JSON library's errors alike; the text "no error" stands for a run
// that threw nothing.
inline std::string errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

inline nlohmann::json graphOf(const GraphEdit& edit) { return quorvane::platform::parseJsonC(edit.toJson()); }

inline nlohmann::json nodeOf(const GraphEdit& edit, const std::string& name) {
    const nlohmann::json graph = graphOf(edit);
    for (const nlohmann::json& node : graph.at("nodes"))
        if (node.is_object() && node.value("name", std::string()) == name) return node;
    // A missing node gives a JSON null, on which a following at() throws, so a wrong name cannot
    // pass unnoticed.
    return nullptr;
}

}  // namespace quorvane::testing
