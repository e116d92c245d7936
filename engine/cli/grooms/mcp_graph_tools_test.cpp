/*
 * Runs the graph tools by name against a fresh default groom and checks their answers, the links
 * they leave and the exact wording of refusals. The fixture makes the groom and lowers its
 * density, so each test starts with one step on the undo list. Tests of refusals take state()
 * first and compare it after the failing calls, which shows that neither the texts nor the undo
 * list moved. Several expectations depend on the default chain, in which length, noise, color and
 * width follow one another and resample feeds output.
 */
#include "mcp_test_support.h"
#include "open_grooms.h"

#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>

namespace quorvane::cli {
namespace {

using nlohmann::json;

class GraphTools : public testing::ToolScratch {
protected:
    // The density call is an edit like any other: it adds an undo step and makes density a changed
    // param in get_graph.
    void SetUp() override {
        ToolScratch::SetUp();
        newGroom();
        // Few strands keep every summary quick.
        ASSERT_EQ(call("set_params", {{"node", "scatter"}, {"params", {{"density", 2}}}})["set"],
                  json::array({"density"}));
    }
    json links() { return json::parse(graphJsonOf(groom()))["connections"]; }
    // Reads the stored graph afresh on each call, so it sees the links as the last tool call left
    // them.
    bool linked(const std::string& from, const std::string& to, const std::string& input) {
        for (const json& link : links())
            if (link["from"] == from && link["to"] == to && link["input"] == input) return true;
        return false;
    }
    // The groom's texts and undo list, to compare after a failing call.
    std::string state() {
        // An undo step adds its label, its whole graph text and the byte count of its hierarchy,
        // so an extra, dropped or relabelled step shows up as a difference.
        std::string text = graphJsonOf(groom()) + "|" + hierarchyJsonOf(groom()) + "|";
        for (const UndoStep& step : groom().undo)
            text += step.label + "," + *step.graphJson + "," + std::to_string(step.hierarchy.bytes());
        return text;
    }
};

TEST_F(GraphTools, GetGraphShowsChangedParamsAndInputs) {
    const json graph = call("get_graph", json::object());
    EXPECT_EQ(graph["output"], "output");
    EXPECT_EQ(graph["nodes"].size(), 10u);
    // Density is here because SetUp changed it, and length because the groom's 0.5 is not the
    // node's default. The scalp below has nothing to show, so its "params" and "inputs" are absent
    // rather than empty.
    EXPECT_EQ(graph["nodes"][2], json::parse(R"({"inputs":{"scalp":"scalp"},"name":"scatter",
        "params":{"density":2,"length":0.5},"type":"Scatter"})"));
    EXPECT_EQ(graph["nodes"][0], json::parse(R"({"name":"scalp","type":"Scalp"})"));
    const json full = call("get_graph", {{"full", true}});
    EXPECT_EQ(full, json::parse(graphJsonOf(groom())));

    // A value equal to the default in another number form is left out.
    call("set_params", {{"node", "noise"}, {"params", {{"frequency", 3}}}});
    EXPECT_FALSE(call("get_graph", json::object())["nodes"][5]["params"].contains("frequency"));
}

TEST_F(GraphTools, AddNodeIsPlacedAfterBeforeOrAtTheEnd) {
    json added = call("add_node", {{"type", "Curl"}});
    EXPECT_EQ(added["node"], "curl");
    EXPECT_EQ(added["placed"], "before output (the end of the chain)");
    // The old link resample -> output has become resample -> curl -> output.
    EXPECT_TRUE(linked("resample", "curl", "strands"));
    EXPECT_TRUE(linked("curl", "output", "strands"));

    // With both places given, "after" is the one used: the curl lands between noise and color, and
    // width keeps its feed.
    added = call("add_node", {{"type", "Curl"}, {"after", "noise"}, {"before", "width"}});
    EXPECT_EQ(added["node"], "curl1");
    EXPECT_EQ(added["placed"], "after noise");
    EXPECT_TRUE(linked("noise", "curl1", "strands"));
    EXPECT_TRUE(linked("curl1", "color", "strands"));

    added = call("add_node", {{"type", "Clump"}, {"name", "tuft"}, {"before", "width"}});
    EXPECT_EQ(added["placed"], "before width");
    EXPECT_TRUE(linked("color", "tuft", "strands"));
    EXPECT_TRUE(linked("tuft", "width", "strands"));

    // A source has no input to take the chain: it stays unconnected.
    EXPECT_EQ(call("add_node", {{"type", "Scalp"}})["placed"], "not connected (connect it with connect)");
    // An empty "inputs" leaves the node unlinked on purpose, without the attempt to put it before
    // the output.
    EXPECT_EQ(call("add_node", {{"type", "Curl"}, {"inputs", json::object()}})["placed"], "inputs connected");
    EXPECT_EQ(groom().undo.size(), 6u);  // the density, then five nodes

    // Every refusal from here on must leave this state, including those raised after the node was
    // added to the working document.
    const std::string before = state();
    EXPECT_EQ(error("add_node", {{"type", "Script"}}), "add a script node with add_script_node");
    EXPECT_EQ(error("add_node", {{"type", "Curl"}, {"after", "nowhere"}}), "no node 'nowhere' to insert after");
    EXPECT_EQ(error("add_node", {{"type", "Curl"}, {"before", "scalp"}}), "'scalp' has no input to insert before");
    EXPECT_EQ(error("add_node", {{"type", "Curl"}, {"before", "gone"}}), "no node 'gone' to insert before");
    EXPECT_EQ(error("add_node", {{"type", "Curl"}, {"inputs", {{"strands", 3}}}}),
              "inputs map an input name to \"node\" or \"node.output\"");
    EXPECT_EQ(error("add_node", {{"type", "Curl"}, {"name", "tuft"}}), "graph: a node named 'tuft' exists");
    EXPECT_EQ(error("add_node", {{"type", "Curl"}, {"name", "a/b"}}),
              "a node's name 'a/b' may hold only letters, digits, _, - and .");
    EXPECT_EQ(error("add_node", {{"type", "Nope"}}), "graph: unknown operator type 'Nope'");
    // The automatic names curl, curl1 and curl2 are taken by the calls above, so the node that is
    // refused here would have been curl3. It is named in the message though it is never stored.
    EXPECT_EQ(error("add_node", {{"type", "Curl"}, {"after", "scalp"}}),
              "'curl3' has no input that takes what 'scalp' gives (Mesh)");
    // rfind from position 0 matches only at the start, so this checks how the message begins and
    // leaves the rest open.
    EXPECT_EQ(error("add_node", {{"type", "Curl"}, {"params", {{"map", "../f.png"}}}})
                  .rfind("the file '../f.png' is outside", 0),
              0u);
    EXPECT_EQ(state(), before);
}

TEST_F(GraphTools, RemoveConnectDisconnect) {
    // length -> noise -> color closes up to length -> color. Removing color without reconnecting
    // then leaves width with no feed, which the connect below relies on.
    json removed = call("remove_node", {{"node", "noise"}});
    EXPECT_EQ(removed["reconnected"], json::array({"color.strands"}));
    EXPECT_TRUE(linked("length", "color", "strands"));
    removed = call("remove_node", {{"node", "color"}, {"reconnect", false}});
    EXPECT_EQ(removed["reconnected"], json::array());
    EXPECT_FALSE(linked("length", "width", "strands"));

    // The empty "output" overrides the ".x" in "from", so the link comes from length's unnamed
    // output and the answer shows no suffix.
    EXPECT_EQ(
        call("connect", {{"from", "length.x"}, {"output", ""}, {"to", "width"}, {"input", "strands"}})["connected"],
        "length -> width.strands");
    EXPECT_TRUE(linked("length", "width", "strands"));
    EXPECT_EQ(call("disconnect", {{"to", "width"}, {"input", "strands"}})["disconnected"], "width.strands");

    const std::string before = state();
    EXPECT_EQ(error("disconnect", {{"to", "width"}, {"input", "strands"}}), "nothing feeds width.strands");
    EXPECT_EQ(error("remove_node", {{"node", "output"}}), "'output' is the graph's output: it cannot be removed");
    EXPECT_EQ(error("remove_node", {{"node", "zz"}}), "no node 'zz' in the graph");
    EXPECT_EQ(error("connect", {{"from", "scalp"}, {"to", "width"}, {"input", "strands"}})
                  .rfind("graph: cannot connect scalp", 0),
              0u);
    EXPECT_EQ(state(), before);

    // Four edits succeeded, and the refused ones in between added no step. They come back newest
    // first, and the density step from SetUp stays. The label of a connect names the two nodes but
    // not the input, unlike that of a disconnect.
    const json undone = call("undo", {{"steps", 4}});
    EXPECT_EQ(undone["undone"], json::parse(R"(["disconnect width.strands","connect length -> width","remove color",
        "remove noise"])"));
}

// A node or input name holding a NUL is named whole where the graph refuses
// it, as the server's own refusals name it: read as a C string the message
// ended at the NUL, naming another node.
TEST_F(GraphTools, ANodeNameHoldingANulIsShownWholeWhereTheGraphRefusesIt) {
    const std::string before = state();
    // Joined from pieces because a literal with the NUL inside would be cut there on its way into
    // std::string. The expected text shows the NUL as a backslash and a zero.
    const std::string node = std::string("len") + '\0' + "gth";
    EXPECT_EQ(error("connect", {{"from", node}, {"to", "width"}, {"input", "strands"}}),
              "graph: no node named 'len\\0gth'");
    const std::string input = std::string("strands") + '\0' + "x";
    EXPECT_NE(error("connect", {{"from", "length"}, {"to", "width"}, {"input", input}}).find("strands\\0x"),
              std::string::npos);
    EXPECT_EQ(state(), before);
}

TEST_F(GraphTools, SetParamsChecksEveryValueFirst) {
    const std::string before = state();
    EXPECT_EQ(error("set_params", {{"node", "noise"}, {"params", json::object()}}), "no params given");
    EXPECT_EQ(error("set_params", {{"node", "nope"}, {"params", {{"a", 1}}}}),
              "no node 'nope' in the graph (get_graph lists them)");
    // The key alone is refused, although noise is not a script node.
    EXPECT_EQ(error("set_params", {{"node", "noise"}, {"params", {{"definition", 1}}}}),
              "change a script node's script with add_script_node and \"node\"");
    EXPECT_EQ(
        error("set_params", {{"node", "noise"}, {"params", {{"bogus", 1}}}}),
        "'noise' has no param 'bogus' (its params: amplitude, frequency, octaves, profile, space, fraction, seed, "
        "mode, affect)");
    // The first param is fine, the second fails: neither is stored.
    EXPECT_EQ(error("set_params", {{"node", "noise"}, {"params", {{"amplitude", 0.3}, {"octaves", 2.0}}}}),
              "noise.octaves takes a int, not 2.0");
    // Not every number takes a map object: frequency refuses one, while the message for amplitude
    // below offers it.
    EXPECT_EQ(error("set_params", {{"node", "noise"}, {"params", {{"frequency", {{"vertexMap", "d"}}}}}}),
              "noise.frequency takes a float, not {\"vertexMap\":\"d\"}");
    EXPECT_EQ(error("set_params", {{"node", "noise"}, {"params", {{"amplitude", "x"}}}}),
              "noise.amplitude takes a float (or a map object), not \"x\"");
    EXPECT_EQ(error("set_params", {{"node", "noise"}, {"params", {{"space", "galaxy"}}}}),
              "noise.space is one of [\"strand\",\"world\"], not \"galaxy\"");
    // 9 is past the upper end; the 8 set further down is accepted, so the range includes its ends.
    EXPECT_EQ(error("set_params", {{"node", "noise"}, {"params", {{"octaves", 9}}}}),
              "noise.octaves must be within [1.0, 8.0], not 9");
    EXPECT_EQ(error("set_params", {{"node", "noise"}, {"params", {{"affect", -0.5}}}}),
              "noise.affect must be within [0.0, 1.0], not -0.5");
    EXPECT_EQ(state(), before);

    // The answer lists the params in name order, not in the order they were given.
    const json set =
        call("set_params", {{"node", "noise"}, {"params", {{"octaves", 8}, {"amplitude", 2}, {"space", "world"}}}});
    EXPECT_EQ(set["set"], json::parse(R"(["amplitude","octaves","space"])"));
    // A ramp takes any value here; one it cannot read is named in the
    // node's notes in the words of the refusals above, and only then.
    const struct {
        json value;
        std::string note;
    } ramps[] = {
        {"zzz", "noise.profile takes a ramp, not \"zzz\""},
        {json::parse("[0, 1, 0.5]"), "noise.profile takes a ramp, not [0.0,1.0,0.5]"},
        {true, "noise.profile takes a ramp, not true"},
        {0.5, ""},
        {json::parse("[[0, 1], [1, 0.5]]"), ""},
    };
    // Each value is stored and reported as set, readable or not. An empty note stands for no entry
    // at all, so the 0.5 after three bad ramps also shows that the note goes away once the value
    // can be read.
    for (const auto& ramp : ramps) {
        const json answer = call("set_params", {{"node", "noise"}, {"params", {{"profile", ramp.value}}}});
        EXPECT_EQ(answer["set"], json::array({"profile"})) << ramp.value.dump();
        EXPECT_EQ(answer["summary"].value("notes", json::object()).value("noise", std::string()), ramp.note)
            << ramp.value.dump();
    }
    // Index 5 is noise in the default graph. Amplitude is a float param, yet the integer 2 it was
    // given is stored as it was written.
    const json params = json::parse(graphJsonOf(groom()))["nodes"][5]["params"];
    EXPECT_TRUE(params["amplitude"].is_number_integer());
    EXPECT_EQ(params["octaves"], 8);
}

// A graph that holds params its nodes cannot read, from a preset: the
// summary names them as set_params would refuse them, after every later
// change that reuses those nodes' results too.
TEST_F(GraphTools, StoredParamProblemsAreNamedWhileTheGraphHoldsThem) {
    // The bad values are written into a preset file because set_params would refuse "galaxy"
    // before storing it.
    json graph = json::parse(graphJsonOf(groom()));
    for (json& node : graph["nodes"]) {
        if (node["name"] == "noise") node["params"]["space"] = "galaxy";
        if (node["name"] == "width") node["params"]["profile"] = "zzz";
    }
    writeText(path("presets/odd.json"), graph.dump());
    const json notes = {{"noise", "noise.space is one of [\"strand\",\"world\"], not \"galaxy\""},
                        {"width", "width.profile takes a ramp, not \"zzz\""}};
    const auto named = [&](const json& summary) {
        for (const auto& [node, note] : notes.items()) EXPECT_EQ(summary["notes"][node], note) << node;
    };
    const json applied = call("apply_preset", {{"preset", "odd"}});
    ASSERT_FALSE(applied.contains("error")) << applied.dump();
    named(applied["summary"]);
    // Resample comes after both: their results are reused.
    const json set = call("set_params", {{"node", "resample"}, {"params", {{"segments", 6}}}});
    ASSERT_FALSE(set.contains("error")) << set.dump();
    named(set["summary"]);
    named(call("evaluate", json::object()));
}

// The default graph's look ends in Resample, typed Curves: inserted as a
// preset, each look goes after the one before.
TEST_F(GraphTools, ALookEndingInCurvesIsInsertedAfterItself) {
    // The preset is the groom's own graph, saved before anything is inserted. The first copy goes
    // between resample and output and the second between the first and output, so the links at the
    // end read resample -> look -> look1 -> output.
    writeText(path("presets/look.json"), graphJsonOf(groom()));
    for (const char* name : {"look", "look1"}) {
        const json inserted = call("apply_preset", {{"preset", "look"}, {"mode", "insert"}, {"after", ""}});
        ASSERT_FALSE(inserted.contains("error")) << inserted.dump();
        EXPECT_EQ(inserted["node"], name);
        EXPECT_EQ(inserted["summary"]["errors"], json::array());
        EXPECT_GT(inserted["summary"]["strands"].get<int64_t>(), 0);
    }
    EXPECT_TRUE(linked("resample", "look", "strands"));
    EXPECT_TRUE(linked("look", "look1", "strands"));
    EXPECT_TRUE(linked("look1", "output", "strands"));
}

}  // namespace
}  // namespace quorvane::cli
