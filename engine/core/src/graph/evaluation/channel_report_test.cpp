/*
 * Checks the JSON text that graphChannels makes for a graph: for each reported node, which strand
 * channels arrive, which it reads, writes and overwrites, and which node wrote them. The fixture
 * registers small operator types whose parameters and fixed writes declare channel use, and the
 * tests wire them into graphs given as raw JSON. The expected values pin how channels flow along
 * connections: through chains, several inputs, bypassed nodes, cycles, guides and compounds. The
 * remaining tests pin the answers to blank, malformed and wrongly typed graphs.
 */
#include <quorvane/graph/channel_report.h>

#include "graph_json_test_operators.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

using nlohmann::json;
using testing::port;
using testing::registerTestType;
using testing::strandsType;
using testing::TestType;

// Registers the operator types anew before each test. The graphs below name these types as
// strings, so renaming a type or a parameter here changes what those graphs mean without a compile
// error.
class ChannelReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::registerDefaultGraphTypes();
        TestType root;
        root.type = "Root";
        // The fixed write has no parameter behind it, so the report gives its "param" as an empty
        // string. The last field comes back as "extends".
        root.fixedWrites = {{"rootCh", "", false}};
        registerTestType(root);

        // The channel name is the parameter's value and is empty by default. Graphs use a Writer
        // without parameters as a plain downstream node that shows what arrives.
        ParamSpec writes("channel", ParamValue(std::string()));
        writes.channel = ChannelUse::Writes;
        registerTestType(strandsType("Writer", {writes}));

        TestType extender = strandsType("Extender");
        // Extends the channel Root writes. The chain test relies on this to tell extending from
        // overwriting.
        extender.fixedWrites = {{"rootCh", "", true}};
        registerTestType(extender);

        ParamSpec reads("reads", ParamValue(std::string("clumpId")));
        reads.channel = ChannelUse::Reads;
        reads.channelOptional = true;
        // This read counts only while mode is "off". The default mode below is "on", so a plain
        // Reader reports no read of hiddenCh.
        ParamSpec hidden = ParamSpec("hidden", ParamValue(std::string("hiddenCh"))).activeWhen("mode", {"off"});
        hidden.channel = ChannelUse::Reads;
        registerTestType(strandsType("Reader", {reads, ParamSpec("mode", ParamValue(std::string("on"))), hidden,
                                                ParamSpec("amount", ParamValue(1.0))}));

        TestType two;
        two.type = "Two";
        two.inputs = {port("a"), port("b", PortType::Strands, true)};
        registerTestType(two);
        // Differs from Two only in its required flags, so differing results for the two types come
        // from those flags.
        TestType both = two;
        both.type = "TwoRequired";
        both.required = {true, true};
        registerTestType(both);

        TestType input;
        input.type = "Input";
        input.inputs = {port("strands", PortType::Strands, true)};
        input.params = {ParamSpec("name", ParamValue(std::string()))};
        registerTestType(input);

        TestType compound = strandsType("Compound", {ParamSpec("definition", ParamValue(std::string("{}")))});
        // Serves as a marker: "deep" shows up in a report when a compound stands for itself, and
        // is absent when its inner graph was expanded.
        compound.fixedWrites = {{"deep", "", false}};
        registerTestType(compound);
    }

    // Parses the text so that the checks compare JSON values, not spacing or key order. The tests
    // hold the result as const, and operator[] on a const json needs an existing key, so a node
    // name used in a check must be in the report.
    static json report(const std::string& graph, const std::vector<std::string>& guideMaps = {}) {
        return json::parse(graphChannels(graph, guideMaps));
    }
};

// The entry of a node that has nothing to report: all four lists are present and empty, rather
// than left out.
const json kEmpty = json::parse(R"({"incoming": [], "overwrites": [], "reads": [], "writes": []})");

TEST_F(ChannelReportTest, BlankTextsAndGraphsWithoutNodesGiveAnEmptyReport) {
    EXPECT_EQ(graphChannels("", {}), "{}");
    EXPECT_EQ(graphChannels(" \n\t", {}), "{}");
    EXPECT_EQ(graphChannels(R"({"output": "x"})", {}), "{}");
    // The first text is valid JSON but an array, the other two do not parse. All three must end in
    // the same GraphError with the same message, so a parser exception must not get through here.
    for (const std::string text : {"[1]", "nope", "{"}) {
        SCOPED_TRACE(text);
        try {
            graphChannels(text, {});
            ADD_FAILURE();
        } catch (const GraphError& error) {
            EXPECT_STREQ(error.what(), "the graph is not a JSON object");
        }
    }
}

// Follows two channels down one chain. Each writer replaces the one before it as the source:
// clumpId comes from w, then from w2, and r sees w2.
TEST_F(ChannelReportTest, WritesReadsAndOverwritesAlongAChain) {
    const json r = report(R"({"nodes": [
        {"name": "root", "type": "Root"},
        {"name": "w", "type": "Writer", "params": {"channel": "clumpId"}},
        {"name": "w2", "type": "Writer", "params": {"channel": "clumpId"}},
        {"name": "ext", "type": "Extender"},
        {"name": "hide", "type": "Writer", "params": {"channel": "_scratch"}},
        {"name": "r", "type": "Reader", "params": {"amount": {"attribute": "rootCh"}}}],
      "connections": [{"from": "root", "to": "w", "input": "strands"}, {"from": "w", "to": "w2", "input": "strands"},
                      {"from": "w2", "to": "ext", "input": "strands"}, {"from": "ext", "to": "hide", "input": "strands"},
                      {"from": "hide", "to": "r", "input": "strands"}]})");
    EXPECT_EQ(r["root"]["writes"], json::parse(R"([{"extends": false, "name": "rootCh", "param": ""}])"));
    // An overwrite names the node whose values are lost and the parameter of w2 that causes it.
    EXPECT_EQ(r["w2"]["overwrites"], json::parse(R"([{"name": "clumpId", "node": "w", "param": "channel"}])"));
    EXPECT_EQ(r["ext"]["writes"], json::parse(R"([{"extends": true, "name": "rootCh", "param": ""}])"));
    // Extending is not overwriting, though ext still becomes the node that rootCh is said to come
    // from further down.
    EXPECT_TRUE(r["ext"]["overwrites"].empty());
    // The channel "_scratch" starts with an underscore, so it is missing from the writes of hide
    // and from what reaches r.
    EXPECT_EQ(r["hide"],
              json::parse(R"({"incoming": [{"name": "clumpId", "node": "w2"}, {"name": "rootCh", "node": "ext"}],
        "overwrites": [], "reads": [], "writes": []})"));
    EXPECT_EQ(r["r"]["incoming"],
              json::parse(R"([{"name": "clumpId", "node": "w2"}, {"name": "rootCh", "node": "ext"}])"));
    // The second read comes from a parameter mapped to an attribute: amount is a number, but
    // {"attribute": "rootCh"} makes it read that channel. Such a read is not optional.
    EXPECT_EQ(r["r"]["reads"], json::parse(R"([
        {"name": "clumpId", "node": "w2", "optional": true, "param": "reads", "reaches": true},
        {"name": "rootCh", "node": "ext", "optional": false, "param": "amount", "reaches": true}])"));
}

// With mode "off" the hidden parameter becomes active and its default hiddenCh is reported.
// Nothing is wired to r, so both reads have an empty node and reaches is false. The texture on
// amount adds no read. The reads parameter is declared optional, yet its entry is optional only in
// the chain test, where it keeps its default clumpId, and not here, where the graph names another
// channel.
TEST_F(ChannelReportTest, ReadsFollowShowWhenAndReportChannelsThatDoNotReach) {
    const json r = report(R"({"nodes": [{"name": "r", "type": "Reader",
        "params": {"mode": "off", "reads": "guideInfluence", "amount": {"texture": "t.png"}}}]})");
    EXPECT_EQ(r["r"]["reads"], json::parse(R"([
        {"name": "guideInfluence", "node": "", "optional": false, "param": "reads", "reaches": false},
        {"name": "hiddenCh", "node": "", "optional": false, "param": "hidden", "reaches": false}])"));
}

// Puts one case per node into a single graph, covering which inputs hand their channels on.
TEST_F(ChannelReportTest, InputsThatCarryChannels) {
    const json r = report(R"({"nodes": [
        {"name": "a", "type": "Writer", "params": {"channel": "fromA"}},
        {"name": "b", "type": "Writer", "params": {"channel": "fromB"}},
        {"name": "shared1", "type": "Writer", "params": {"channel": "same"}},
        {"name": "shared2", "type": "Writer", "params": {"channel": "same"}},
        {"name": "opt", "type": "Two"},
        {"name": "req", "type": "TwoRequired"},
        {"name": "byp", "type": "TwoRequired", "bypass": true, "params": {}},
        {"name": "bypReader", "type": "Reader", "bypass": true},
        {"name": "bypOpt", "type": "Two", "bypass": true},
        {"name": "unknown", "type": "NoSuchType"},
        {"name": "after", "type": "Writer"}],
      "connections": [{"from": "a", "to": "opt", "input": "a"}, {"from": "b", "to": "opt", "input": "b"},
                      {"from": "shared1", "to": "req", "input": "a"}, {"from": "shared2", "to": "req", "input": "b"},
                      {"from": "a", "to": "byp", "input": "a"}, {"from": "b", "to": "byp", "input": "b"},
                      {"from": "b", "to": "bypOpt", "input": "b"},
                      {"from": "a", "to": "unknown", "input": "strands"}, {"from": "unknown", "to": "after", "input": "strands"},
                      {"from": "a", "to": "bypReader", "input": "strands"}]})");
    // Both inputs are wired, but only the channel from input a arrives.
    EXPECT_EQ(r["opt"]["incoming"], json::parse(R"([{"name": "fromA", "node": "a"}])"));
    // Both inputs bring "same". It is listed once, with the writer behind the first input.
    EXPECT_EQ(r["req"]["incoming"], json::parse(R"([{"name": "same", "node": "shared1"}])"));
    // The type requires both inputs, but a bypassed node hands on its first input alone, so fromB
    // is missing.
    EXPECT_EQ(r["byp"]["incoming"], json::parse(R"([{"name": "fromA", "node": "a"}])"));
    EXPECT_EQ(r["bypReader"]["incoming"], json::parse(R"([{"name": "fromA", "node": "a"}])"));
    // A bypassed node still shows what arrives, but its own parameters read nothing.
    EXPECT_TRUE(r["bypReader"]["reads"].empty());
    EXPECT_TRUE(r["bypOpt"]["incoming"].empty());  // only the first input flows, and it is not wired
    // An unregistered type is no error. Its entry is empty although a is wired to it, and it also
    // stops the flow, so the node after it receives nothing.
    EXPECT_EQ(r["unknown"], kEmpty);
    EXPECT_TRUE(r["after"]["incoming"].empty());
}

TEST_F(ChannelReportTest, NodeNamesAndCycles) {
    const json r = report(R"({"nodes": [
        {"name": 5, "type": "Root"}, {"type": "Root"},
        {"name": "dup", "type": "Root"}, {"name": "dup", "type": "Writer", "params": {"channel": "later"}},
        {"name": "a", "type": "Writer", "params": {"channel": "ca"}},
        {"name": "b", "type": "Writer", "params": {"channel": "cb"}}],
      "connections": [{"from": "a", "to": "b", "input": "strands"}, {"from": "b", "to": "a", "input": "strands"},
                      {"from": "5", "to": "dup", "input": "strands"}]})");
    // Six nodes give three entries: the one with a numeric name and the one without a name are
    // left out, and the two called "dup" share one entry.
    EXPECT_EQ(r.size(), 3u);
    // The later node of that name wins, so the entry shows the Writer and not the Root.
    EXPECT_EQ(r["dup"]["writes"], json::parse(R"([{"extends": false, "name": "later", "param": "channel"}])"));
    // The connection from "5" finds no node, because the number 5 is not taken as the string "5".
    EXPECT_TRUE(r["dup"]["incoming"].empty());
    // The walk has to end although a and b feed each other.
    EXPECT_EQ(r["a"]["incoming"], json::parse(R"([{"name": "cb", "node": "b"}])"));
    EXPECT_TRUE(r["b"]["incoming"].empty());  // entered second on the path from a
}

// The guide maps passed beside the graph appear as writes of the Guides node. The empty name and
// the one with a leading underscore are dropped. The repeated name stays twice in the writes but
// arrives once at w.
TEST_F(ChannelReportTest, GuidesWriteTheGuideMaps) {
    const json r = report(R"({"nodes": [{"name": "g", "type": "Guides"}, {"name": "w", "type": "Writer"}],
                              "connections": [{"from": "g", "to": "w", "input": "strands"}]})",
                          {"ordinary", "", "_private", "ordinary"});
    EXPECT_EQ(r["g"]["writes"], json::parse(R"([{"extends": false, "name": "ordinary", "param": ""},
                                                 {"extends": false, "name": "ordinary", "param": ""}])"));
    EXPECT_EQ(r["w"]["incoming"], json::parse(R"([{"name": "ordinary", "node": "g"}])"));
}

// Compares one inner graph given as an object (c) and as a JSON string (s), next to a definition
// that does not parse (bad).
TEST_F(ChannelReportTest, CompoundsWriteWhatTheirInnerGraphWrites) {
    const std::string inner = R"({"inputs": [{"name": "strands"}, {"name": "mesh", "type": "Mesh"}],
        "graph": {"nodes": [{"name": "in", "type": "Input", "params": {"name": "strands"}},
                            {"name": "m", "type": "Input", "params": {"name": "mesh"}},
                            {"name": "iw", "type": "Writer", "params": {"channel": "outer"}},
                            {"name": "ic", "type": "Writer", "params": {"channel": "clumpId"}}],
                  "connections": [{"from": "in", "to": "iw", "input": "strands"},
                                  {"from": "iw", "to": "ic", "input": "strands"}],
                  "output": "ic"}})";
    const std::string graph = R"({"nodes": [
        {"name": "o", "type": "Writer", "params": {"channel": "outer"}},
        {"name": "keep", "type": "Writer", "params": {"channel": "kept"}},
        {"name": "c", "type": "Compound", "params": {"definition": )" +
                              inner + R"(}},
        {"name": "s", "type": "Compound", "params": {"definition": )" +
                              json(inner).dump() + R"(}},
        {"name": "bad", "type": "Compound", "params": {"definition": "{not json"}},
        {"name": "after", "type": "Writer"}],
      "connections": [{"from": "keep", "to": "o", "input": "strands"},
                      {"from": "o", "to": "c", "input": "strands"}, {"from": "o", "to": "c", "input": "mesh"},
                      {"from": "o", "to": "s", "input": "strands"},
                      {"from": "o", "to": "bad", "input": "strands"},
                      {"from": "c", "to": "after", "input": "strands"}]})";
    const json r = report(graph);
    // Sorted by name, not in the order of the inner chain, where iw writes outer before ic writes
    // clumpId. The param is empty because no parameter of the compound itself names these
    // channels.
    const json writes = json::parse(R"([{"extends": false, "name": "clumpId", "param": ""},
                                         {"extends": false, "name": "outer", "param": ""}])");
    EXPECT_EQ(r["c"]["writes"], writes);
    // The parameter is a path into the compound: inner node iw, its parameter channel. Only outer
    // is listed, since no node before c writes clumpId.
    EXPECT_EQ(r["c"]["overwrites"], json::parse(R"([{"name": "outer", "node": "o", "param": "iw.channel"}])"));
    EXPECT_TRUE(r["c"]["reads"].empty());
    EXPECT_EQ(r["s"]["writes"], writes);  // a definition held as a JSON string reads the same
    EXPECT_EQ(r["bad"], json::parse(R"({"incoming": [], "overwrites": [], "reads": [], "writes": []})"));
    // The channel kept was written before the compound and passes through it with its source
    // unchanged, while outer now comes from c.
    EXPECT_EQ(r["after"]["incoming"],
              json::parse(R"([{"name": "clumpId", "node": "c"}, {"name": "kept", "node": "keep"},
                                                      {"name": "outer", "node": "c"}])"));
}

// Outside a compound there is no outer input to bind to, so the Input node acts as a pass-through
// and w stays the source.
TEST_F(ChannelReportTest, ATopLevelInputPassesOnWhatItsOwnInputBrings) {
    const json r = report(R"({"nodes": [{"name": "w", "type": "Writer", "params": {"channel": "c"}},
        {"name": "in", "type": "Input", "params": {"name": "strands"}}, {"name": "next", "type": "Writer"}],
      "connections": [{"from": "w", "to": "in", "input": "strands"}, {"from": "in", "to": "next", "input": "strands"}]})");
    EXPECT_EQ(r["next"]["incoming"], json::parse(R"([{"name": "c", "node": "w"}])"));
    EXPECT_TRUE(r["in"]["writes"].empty());
}

// Builds the graph from the inside out: level 0 wraps an empty graph in c0, level 1 wraps that in
// c1, and so on. nested(2) gives top, which holds c1, which holds c0.
std::string nested(int depth) {
    std::string definition = R"({"graph": {}})";
    for (int level = 0; level < depth; ++level) {
        definition = R"({"inputs": [{"name": "strands"}], "graph": {"nodes": [{"name": "c)" + std::to_string(level) +
                     R"(", "type": "Compound", "params": {"definition": )" + definition + R"(}}], "output": "c)" +
                     std::to_string(level) + R"("}})";
    }
    return R"({"nodes": [{"name": "top", "type": "Compound", "params": {"definition": )" + definition + "}}]}";
}

TEST_F(ChannelReportTest, CompoundsDeeperThanSixteenLevelsAreNotExpanded) {
    // 16 nested inside "top": the innermost sits at depth 16 and writes its own fixed channel.
    EXPECT_EQ(report(nested(16))["top"]["writes"], json::parse(R"([{"extends": false, "name": "deep", "param": ""}])"));
    // One level less and the innermost compound is still expanded. Its graph is empty, so no write
    // is left to report.
    EXPECT_TRUE(report(nested(15))["top"]["writes"].empty());
}

// In contrast to text that is no JSON object, a field of the wrong type is not turned into a
// GraphError: the type_error of nlohmann::json reaches the caller. The cases cover node fields,
// connection fields and the inside of a compound's definition.
TEST_F(ChannelReportTest, FieldsOfTheWrongTypeAreTheLibrarysErrors) {
    for (const std::string text :
         {R"({"nodes": [{"name": "a", "type": 5}]})", R"({"nodes": [{"name": "a", "type": "Root", "bypass": "yes"}]})",
          R"({"nodes": [], "connections": [{"to": 1, "input": "x"}]})",
          R"({"nodes": [{"name": "c", "type": "Compound", "params": {"definition": {"inputs": [3]}}}]})",
          R"({"nodes": [{"name": "c", "type": "Compound", "params": {"definition": {"graph": []}}}]})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(graphChannels(text, {}), json::type_error);
    }
}

}  // namespace
}  // namespace quorvane
