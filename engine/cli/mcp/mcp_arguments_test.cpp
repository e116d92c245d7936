/*
 * Tests the argument check through McpTools::call and directly on a small schema, then the turning
 * of handler exceptions into error results. Messages are mostly compared whole, which also pins
 * the order of the checks and the wording a client sees. No groom is opened here, so a call that
 * passes the check ends in the handler's kNoGroom message, and that message is the proof that the
 * handler was reached.
 */
#include "mcp_arguments.h"
#include "mcp_server.h"
#include "mcp_tools.h"

#include <quorvane/alembic/error.h>
#include <quorvane/graph/graph_error.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace quorvane::cli {
namespace {

using nlohmann::json;

// An error result holds JSON inside JSON: the first content item's text is itself an object with
// an error member, hence the two parses. A successful result comes back with a prefix, so it fails
// the comparison and shows its content.
std::string errorText(const ToolResult& result) {
    const json content = json::parse(result.contentJson);
    if (!result.isError) return "(no error) " + result.contentJson;
    return json::parse(content.at(0).at("text").get<std::string>()).at("error").get<std::string>();
}

const char* const kNoGroom = "no groom is open: make one with new_groom or open one with open_groom";

TEST(ToolArguments, CheckedAgainstTheToolsSchemaBeforeTheHandler) {
    McpTools tools("/", "");
    struct Case {
        std::string tool, arguments, message;
    };
    // Names are reported in key order: with zeta sent before alpha, alpha is the one refused. The
    // expected texts follow the tools' real schemas, so renaming or adding an argument of
    // get_graph or new_groom changes them.
    const Case cases[] = {
        {"list_grooms", R"({"zeta":1,"alpha":2})", "unknown argument 'alpha' (this tool takes: nothing)"},
        {"get_graph", R"({"node":"x"})", "unknown argument 'node' (this tool takes: full, groom)"},
        {"new_groom", R"({"name":null})", "missing argument 'name'"},
        {"new_groom", R"({"name":"a"})", "missing argument 'mesh'"},
        {"connect", R"({"input":"a"})", "missing argument 'from'"},
        {"undo", R"({"steps":4.5})", "'steps' must be a integer, not 4.5"},
        {"undo", R"({"steps":"2"})", "'steps' must be a integer, not \"2\""},
        {"render_preview", R"({"size":64.9})", "'size' must be a integer, not 64.9"},
        {"export", R"({"path":"a.abc","frames":true})", R"('frames' must be a ["string","number"], not true)"},
        {"apply_preset", R"({"preset":"p","mode":"merge"})",
         R"('mode' must be one of ["replace","insert"], not "merge")"},
        {"get_graph", R"({"full":1})", "'full' must be a boolean, not 1"},
        {"add_node", R"({"type":"Curl","params":[]})", "'params' must be a object, not []"},
        {"set_tube", R"({"guides":{}})", "'guides' must be a array, not {}"},
        // Unknown before missing before mistyped; types in name order.
        {"undo", R"({"steps":0.5,"groom":7})", "'groom' must be a string, not 7"},
        {"new_groom", R"({"bogus":1})", "unknown argument 'bogus' (this tool takes: mesh, name, object, preset)"},
        // Passing the check reaches the handler.
        {"undo", R"({"steps":4})", kNoGroom},
        {"undo", R"({"steps":4.0,"groom":null})", kNoGroom},
        {"export", R"({"path":"a.abc","frames":"1-24","scales":"both"})", kNoGroom},
        {"export", R"({"path":"a.abc","frames":12})", kNoGroom},
        {"set_tube", R"({"width":[1,2],"aspect":0.5})", kNoGroom},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorText(tools.call(c.tool, json::parse(c.arguments))), c.message) << c.tool << " " << c.arguments;
}

TEST(ToolArguments, NullsDropEnumsCompareAsJsonAndUntypedGoUnchecked) {
    // The schema has one member for each rule: n has a type and choices, free has choices but no
    // type, and list describes its items.
    const json schema = json::parse(R"({"properties":{"n":{"type":"integer","enum":[1,2]},"free":{"enum":[1]},
        "list":{"type":"array","items":{"type":"string"}}},"required":["n"],"type":"object"})");
    // n passes as 1.0 because a whole float is an integer and equals the choice 1. free keeps "x"
    // since a property without a type is not checked against its enum, and the 3 in list passes
    // since items are not looked at. gone is not in the schema, yet as a null it is dropped before
    // unknown names are refused.
    EXPECT_EQ(checkArguments(schema, json::parse(R"({"n":1.0,"free":"x","list":[3],"gone":null})")),
              json::parse(R"({"n":1.0,"free":"x","list":[3]})"));
    // EXPECT_THROW would not show the text, so the exception is caught here and its message
    // compared.
    try {
        checkArguments(schema, json::parse(R"({"n":3})"));
        ADD_FAILURE() << "3 is not in the enum";
    } catch (const ToolError& e) {
        EXPECT_STREQ(e.what(), "'n' must be one of [1,2], not 3");
    }
    // A schema with no properties takes nothing.
    EXPECT_THROW(checkArguments(json::parse(R"({"type":"object"})"), json::parse(R"({"a":1})")), ToolError);
}

TEST(ToolArguments, AMistypedValueThatIsNotUtf8FailsAsBadJson) {
    McpTools tools("/", "");
    // The lone byte 0xff is a string where an integer is due. Building the refusal dumps the
    // value, which throws on invalid UTF-8, so the json error is reported and not the usual type
    // message.
    const std::string message = errorText(tools.call("undo", json{{"steps", "\xff"}}));
    EXPECT_EQ(message.rfind("bad JSON: ", 0), 0u) << message;
}

// Each failure a handler can throw becomes its error result, and the server goes on.
TEST(ToolArguments, HandlerFailuresBecomeErrorResults) {
    McpTools tools("/", "");
    struct Row {
        std::function<void()> fail;
        std::string message;
    };
    // An empty message marks the row whose parse error is compared by its beginning only.
    const Row rows[] = {
        {[] { throw ToolError("no groom is open"); }, "no groom is open"},
        {[] { throw GraphError("a cycle"); }, "graph: a cycle"},
        {[] { throw AlembicError("truncated"); }, "alembic: truncated"},
        {[] { (void)json::parse("{").dump(); }, ""},
        {[] { (void)json("text").get<double>(); },
         "bad JSON: [json.exception.type_error.302] type must be number, but is string"},
        // A bare shortage is answered with what could not be done.
        {[] { throw std::bad_alloc(); }, "cannot run failing: out of memory"},
        {[] { throw std::out_of_range("too far"); }, "too far"},
    };
    for (const Row& row : rows) {
        // The tool is added for one row and popped at the end of the pass, so the captured
        // reference to row does not outlive it and the name failing is free again for the next.
        tools.impl().tools.push_back({"failing", "Failing", "Throws.", R"({"properties":{},"type":"object"})",
                                      [&row](McpTools&, const json&) -> ToolResult {
                                          row.fail();
                                          return ToolResult::fromJson(json::object());
                                      }});
        const std::string message = errorText(tools.call("failing", json::object()));
        if (row.message.empty())
            EXPECT_EQ(message.rfind("bad JSON: [json.exception.parse_error", 0), 0u) << message;
        else
            EXPECT_EQ(message, row.message);
        tools.impl().tools.pop_back();
    }

    tools.impl().tools.push_back({"hungry", "Hungry", "Runs out.", R"({"properties":{},"type":"object"})",
                                  [](McpTools&, const json&) -> ToolResult { throw std::bad_alloc(); }});
    // The same shortage sent as a protocol line without arguments: it is answered as a result with
    // isError set, under the request's id. The ping after it shows that the server still answers.
    const json answer =
        answerLine(tools, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"hungry"}})");
    EXPECT_EQ(answer["result"]["content"][0]["text"], "{\"error\":\"cannot run hungry: out of memory\"}");
    EXPECT_EQ(answer["result"]["isError"], true);
    EXPECT_EQ(answerLine(tools, R"({"jsonrpc":"2.0","id":2,"method":"ping"})").dump(),
              "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}");
}

}  // namespace
}  // namespace quorvane::cli
