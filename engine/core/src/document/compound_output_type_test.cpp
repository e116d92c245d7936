// A Compound's output resolves as its inner output does, in the document's
// walk and in the graph's alike.

#include <quorvane/graph/graph_json.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/nodes/graph_edit.h>

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <string>

namespace quorvane {
namespace {

using nlohmann::json;

// Other tests of this program put stand-ins for Compound and Input in the
// registry, once, for every test after them; these need the engine's own
// (the graph reads its ports from the registry alone), and give the
// stand-ins back after.
class CompoundOutputType : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = OperatorRegistry::builtin();
        registerBuiltinOperators(OperatorRegistry::builtin());
    }
    void TearDown() override { OperatorRegistry::builtin() = saved_; }

private:
    OperatorRegistry saved_;
};

json inputNode(const std::string& name, const std::string& type) {
    return {{"name", name}, {"type", "Input"}, {"params", {{"name", name}, {"type", type}}}};
}

// A Compound whose inner graph is nodes, ending at output, with the inputs
// given as (name, type).
json compound(const std::string& name, const json& inputs, const json& nodes, const json& links,
              const std::string& output) {
    json declared = json::array();
    for (const json& input : inputs) declared.push_back({{"name", input[0]}, {"type", input[1]}});
    return {{"name", name},
            {"type", "Compound"},
            {"params",
             {{"definition",
               {{"inputs", declared},
                {"graph", {{"version", 1}, {"nodes", nodes}, {"connections", links}, {"output", output}}}}}}}};
}

json link(const std::string& from, const std::string& to, const std::string& input) {
    return {{"from", from}, {"to", to}, {"input", input}};
}

// The Compound takes strands and ends in Noise (Curves in, Curves out).
json noiseLook(const std::string& name) {
    return compound(name, json::array({json::array({"strands", "Strands"})}),
                    json::array({inputNode("strands", "Strands"), {{"name", "noise"}, {"type", "Noise"}}}),
                    json::array({link("strands", "noise", "strands")}), "noise");
}

// The Compound's inputs are Curves; its Noise reads the one named feed.
json curvesLook(const std::string& name, const std::string& feed) {
    return compound(name, json::array({json::array({"strands", "Curves"}), json::array({"centers", "Curves"})}),
                    json::array({inputNode("strands", "Curves"), inputNode("centers", "Curves"),
                                 {{"name", "noise"}, {"type", "Noise"}}}),
                    json::array({link(feed, "noise", "strands")}), "noise");
}

// The noise look held in Compounds levels deep, each handing its strands in.
json nestedLook(const std::string& name, int levels) {
    json look = noiseLook(name);
    for (int level = 0; level < levels; ++level) {
        look["name"] = "in";
        look = compound(name, json::array({json::array({"strands", "Strands"})}),
                        json::array({inputNode("strands", "Strands"), look}), json::array({link("strands", "in", "strands")}),
                        "in");
    }
    return look;
}

TEST_F(CompoundOutputType, ResolvesAsTheInnerOutputResolves) {
    const json scatter = {{"name", "scatter"}, {"type", "Scatter"}};
    const json guides = {{"name", "guides"}, {"type", "Guides"}};
    // A pass-through: the inner output is the Curves input itself.
    const json passing = compound("passing", json::array({json::array({"strands", "Curves"})}),
                                  json::array({inputNode("strands", "Curves")}), json::array(), "strands");
    // A Compound holding the noise look, fed strands.
    const json nested = compound("nested", json::array({json::array({"strands", "Strands"})}),
                                 json::array({inputNode("strands", "Strands"), noiseLook("inner")}),
                                 json::array({link("strands", "inner", "strands")}), "inner");
    // Curves inside that meet a Guides node: guides, whatever feeds it.
    const json ownGuides = compound("own", json::array({json::array({"strands", "Curves"})}),
                                    json::array({inputNode("strands", "Curves"), {{"name", "g"}, {"type", "Guides"}},
                                                 {{"name", "noise"}, {"type", "Noise"}}}),
                                    json::array({link("g", "noise", "strands")}), "noise");
    struct Case {
        const char* what;
        json nodes;
        json links;
        std::string node;
        std::string type;
    } cases[] = {
        {"noise after strands", json::array({scatter, {{"name", "noise"}, {"type", "Noise"}}}),
         json::array({link("scatter", "noise", "strands")}), "noise", "Strands"},
        {"a look ending in Noise, fed strands", json::array({scatter, noiseLook("look")}),
         json::array({link("scatter", "look", "strands")}), "look", "Strands"},
        {"two such looks in a row", json::array({scatter, noiseLook("look"), noiseLook("look1")}),
         json::array({link("scatter", "look", "strands"), link("look", "look1", "strands")}), "look1", "Strands"},
        {"a look held in a look", json::array({scatter, nested}), json::array({link("scatter", "nested", "strands")}),
         "nested", "Strands"},
        {"a look on Curves, fed guides", json::array({guides, curvesLook("look", "strands")}),
         json::array({link("guides", "look", "strands")}), "look", "Guides"},
        {"its Noise reads the second input", json::array({scatter, guides, curvesLook("look", "centers")}),
         json::array({link("scatter", "look", "strands"), link("guides", "look", "centers")}), "look", "Guides"},
        {"the input its Noise reads is unfed", json::array({scatter, curvesLook("look", "centers")}),
         json::array({link("scatter", "look", "strands")}), "look", "Curves"},
        {"a pass-through fed strands", json::array({scatter, passing}),
         json::array({link("scatter", "passing", "strands")}), "passing", "Strands"},
        {"Noise after a pass-through fed guides",
         json::array({guides, passing, {{"name", "noise"}, {"type", "Noise"}}}),
         json::array({link("guides", "passing", "strands"), link("passing", "noise", "strands")}), "noise",
         "Guides"},
        {"inner guides, fed strands", json::array({scatter, ownGuides}), json::array({link("scatter", "own", "strands")}),
         "own", "Guides"},
        // As deep as a graph loads Compounds, the document's walk goes too.
        {"a look held 16 levels deep", json::array({scatter, nestedLook("deep", 16)}),
         json::array({link("scatter", "deep", "strands")}), "deep", "Strands"},
        {"a look held 30 levels deep", json::array({scatter, nestedLook("deep", 30)}),
         json::array({link("scatter", "deep", "strands")}), "deep", "Strands"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const json graph = {{"version", 1}, {"nodes", c.nodes}, {"connections", c.links}, {"output", c.node}};
        EXPECT_EQ(GraphEdit(graph.dump()).outputType(c.node), c.type);
        const GraphDocument document = loadGraphJson(graph.dump());
        EXPECT_EQ(portTypeName(document.graph.outputType(document.nodeId(c.node), 0)), c.type);
    }
}

// An inner graph whose links or Input nodes are not the objects and texts a
// graph holds is not asked: the Compound's output stays as its port says, and
// it still connects, instead of a JSON library error naming nothing.
TEST_F(CompoundOutputType, AnInnerGraphThatDoesNotReadStaysAsItsPortSays) {
    const json noise = {{"name", "noise"}, {"type", "Noise"}};
    const json curvesIn = inputNode("strands", "Curves");
    const struct Case {
        const char* what;
        json nodes;
        json links;
    } cases[] = {
        {"links that are not objects", json::array({curvesIn, noise}), json::array({5, "x"})},
        {"a link from a number", json::array({curvesIn, noise}),
         json::array({{{"from", 3}, {"to", "noise"}, {"input", "strands"}}})},
        {"an Input whose params are a number",
         json::array({{{"name", "strands"}, {"type", "Input"}, {"params", 5}}, noise}),
         json::array({link("strands", "noise", "strands")})},
        {"an Input named by a number",
         json::array({{{"name", "strands"}, {"type", "Input"}, {"params", {{"name", 7}, {"type", "Curves"}}}}, noise}),
         json::array({link("strands", "noise", "strands")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const json look = compound("look", json::array({json::array({"strands", "Curves"})}), c.nodes, c.links, "noise");
        const json graph = {{"version", 1},
                            {"nodes", json::array({{{"name", "scatter"}, {"type", "Scatter"}}, look, noise})},
                            {"connections", json::array({link("scatter", "look", "strands")})},
                            {"output", "look"}};
        GraphEdit edit(graph.dump());
        EXPECT_EQ(edit.outputType("look"), "Strands");
        EXPECT_NO_THROW(edit.connect("look", "noise", "strands"));
    }
}

}  // namespace
}  // namespace quorvane
