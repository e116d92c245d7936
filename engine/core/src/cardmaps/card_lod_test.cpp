/*
 * Checks the preset numbers and error texts, and then how a node's kind is read from a graph. The
 * preset tests turn each parameter list into strings, so one comparison covers order, type and
 * value. The graph tests register small operator types in the shared built-in registry and build
 * JSON text with node, link and graph. registerKindTypes must run before a graph is walked,
 * because the walk asks the registry for port types.
 */
#include <quorvane/cardmaps/card_lod.h>
#include <quorvane/graph/operator_registry.h>

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace quorvane {
namespace {

// Returns the message of the refusal, or "" when the call succeeds. Another exception type is not
// caught and fails the test.
std::string lodError(const std::string& lod, const std::string& kind) {
    try {
        cardPresetParams(lod, kind, std::nullopt);
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "";
}

// Each pair as "name=kind:value", so whole lists compare with their types.
std::vector<std::string> show(const std::vector<std::pair<std::string, ParamValue>>& params) {
    std::vector<std::string> out;
    for (const auto& p : params) {
        // The prefix keeps an integer 1 apart from a double 1. A value of another kind leaves the
        // text empty and shows as "name=".
        std::string value;
        if (const auto* b = std::get_if<bool>(&p.second)) value = std::string("b:") + (*b ? "true" : "false");
        if (const auto* i = std::get_if<int64_t>(&p.second)) value = "i:" + std::to_string(*i);
        if (const auto* d = std::get_if<double>(&p.second)) {
            std::ostringstream text;
            // The stream's default format drops trailing zeros, so 1.0 reads "d:1".
            text << "d:" << *d;
            value = text.str();
        }
        out.push_back(p.first + "=" + value);
    }
    return out;
}

// Relies on cardPresetParams putting maxCards at the end of each list.
std::string last(const std::string& lod, const std::string& kind, std::optional<int32_t> budget) {
    return show(cardPresetParams(lod, kind, budget)).back();
}

// Covers the complete hair list in order. The limit is 50000 / (10 * 3 * 2) = 833, rounded down.
TEST(CardLod, HeroHairWithoutBudget) {
    EXPECT_EQ(show(cardPresetParams("hero", "hair", std::nullopt)),
              (std::vector<std::string>{"widthScale=d:1", "cardsPerClump=i:6", "layers=i:2", "flyawayCards=i:200",
                                        "ruffle=d:0.3", "segments=i:10", "widthSegments=i:3", "curvature=d:0.35",
                                        "variations=i:32", "atlasSize=i:4096", "maxCards=i:833"}));
}

TEST(CardLod, BudgetsAndKinds) {
    // A low feather has one segment with a spine, so it costs 4 triangles, and 10 / 4 gives 2
    // cards.
    EXPECT_EQ(show(cardPresetParams("low", "feathers", 10)),
              (std::vector<std::string>{"featherSegments=i:1", "featherSpine=b:true", "featherMinLength=d:0.35",
                                        "variations=i:6", "atlasSize=i:1024", "maxCards=i:2"}));
    const std::vector<std::string> mid = show(cardPresetParams("mid", "both", 3200));
    // Ten hair settings, three feather settings and maxCards make 14. ASSERT stops the test here
    // if the size differs, since the next lines index into the list.
    ASSERT_EQ(mid.size(), 14u);
    // The atlas size and the variations come from the hair preset even when feathers are carded
    // too.
    EXPECT_EQ(mid[9], "atlasSize=i:2048");
    EXPECT_EQ((std::vector<std::string>(mid.begin() + 10, mid.end())),
              (std::vector<std::string>{"featherSegments=i:3", "featherSpine=b:true", "featherMinLength=d:0.15",
                                        "maxCards=i:766"}));
    // One hero card costs 60 triangles, so 59 pays for none and the count is raised to 1. A
    // negative budget ends the same way.
    EXPECT_EQ(last("hero", "hair", 59), "maxCards=i:1");
    EXPECT_EQ(last("hero", "hair", -5), "maxCards=i:1");
    struct Count {
        std::string lod, kind;
        int64_t cards;
    };
    // The "both" rows are the sums of the separate counts: 833 + 1250 = 2083, 468 + 666 = 1134 and
    // 400 + 500 = 900.
    for (const Count& c : {Count{"mid", "hair", 468}, Count{"low", "hair", 400}, Count{"hero", "feathers", 1250},
                           Count{"mid", "feathers", 666}, Count{"low", "feathers", 500}, Count{"hero", "both", 2083},
                           Count{"mid", "both", 1134}, Count{"low", "both", 900}})
        EXPECT_EQ(last(c.lod, c.kind, std::nullopt), "maxCards=i:" + std::to_string(c.cards)) << c.lod << " " << c.kind;
    EXPECT_EQ(lodError("Hero", "hair"), "lod must be one of hero, low, mid, not 'Hero'");
    // Tier and kind are both wrong here, and the tier is the one reported.
    EXPECT_EQ(lodError("ultra", "Fur"), "lod must be one of hero, low, mid, not 'ultra'");
    EXPECT_EQ(lodError("hero", "Hair"), "a Cards node cards hair, feathers or both, not 'Hair'");
    EXPECT_EQ(featherCardTriangles(5, true), 20);
    EXPECT_EQ(featherCardTriangles(5, false), 10);
    EXPECT_EQ(featherCardTriangles(0, true), 0);
    EXPECT_FALSE(findCardLodPreset("Hero"));
    EXPECT_EQ(findFeatherCardLodPreset("mid")->triangles, 8000);
}

// Stand-ins for node types with the port layouts the walk reads.
class KindOp : public Operator {
public:
    KindOp(std::string type, std::vector<PortSpec> ports, bool cards)
        : type_(std::move(type)), ports_(std::move(ports)), cards_(cards) {}
    std::string typeName() const override { return type_; }
    std::vector<PortSpec> inputs() const override { return ports_; }
    std::vector<ParamSpec> paramSpecs() const override {
        // Just the card type declares featherMode. Its default "auto" is not a mode that settles
        // the kind, so cardNodeKind goes on to walk the graph.
        if (!cards_) return {};
        return {ParamSpec("featherMode", ParamValue(std::string("auto")))};
    }
    // The walk reads ports and parameter specs and evaluates nothing, so an empty value is enough.
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override { return NodeValue(); }

private:
    std::string type_;
    std::vector<PortSpec> ports_;
    bool cards_;
};

// Each graph test calls this, so that it can run alone. The static initialiser makes the
// registration happen once per process, however many tests call it.
void registerKindTypes() {
    static const bool done = [] {
        OperatorRegistry& registry = OperatorRegistry::builtin();
        auto add = [&](const std::string& type, std::vector<PortSpec> ports, bool cards) {
            // The factory copies type, ports and cards, because it is called after add has
            // returned and its arguments are gone.
            registry.add(type, OperatorInfo{}, [=] { return std::make_unique<KindOp>(type, ports, cards); });
        };
        PortSpec strands{"in", PortType::Strands};
        // A second port on KindChain that is neither Strands nor Curves, for the case where a link
        // must not be followed.
        PortSpec guides{"guides", PortType::Guides};
        add("KindSource", {}, false);
        add("KindChain", {strands, guides}, false);
        add("KindMerge", {{"a", PortType::Strands}, {"b", PortType::Curves}}, false);
        add("KindCards", {strands}, true);
        return true;
    }();
    (void)done;
}

// The text is pasted in without escaping, so names must not hold quotes and params must itself be
// valid JSON.
std::string node(const std::string& name, const std::string& type, const std::string& params = "{}") {
    return R"({"name": ")" + name + R"(", "type": ")" + type + R"(", "params": )" + params + "}";
}

// The default port "in" exists on KindChain and KindCards. KindMerge needs "a" or "b" to be named.
std::string link(const std::string& from, const std::string& to, const std::string& input = "in") {
    return R"({"from": ")" + from + R"(", "to": ")" + to + R"(", "input": ")" + input + R"("})";
}

std::string graph(const std::vector<std::string>& nodes, const std::vector<std::string>& links) {
    std::string out = R"({"nodes": [)";
    for (std::size_t i = 0; i < nodes.size(); ++i) out += (i ? "," : "") + nodes[i];
    out += R"(], "connections": [)";
    for (std::size_t i = 0; i < links.size(); ++i) out += (i ? "," : "") + links[i];
    return out + "]}";
}

TEST(CardKind, WalksStrandInputsUpstream) {
    registerKindTypes();
    const std::string chain = graph({node("src", "KindSource"), node("mid", "KindChain"), node("cards", "KindCards")},
                                    {link("src", "mid"), link("mid", "cards")});
    EXPECT_EQ(strandsReaching(chain, "cards"), std::make_pair(false, true));
    EXPECT_EQ(cardNodeKind(chain, "cards"), "hair");

    // The walk stops at Propagate and does not reach src, so hair stays false although a source
    // feeds the chain. Propagate is recognised by its type name before its ports are looked up.
    const std::string feathered =
        graph({node("src", "KindSource"), node("prop", "Propagate"), node("cards", "KindCards")},
              {link("src", "prop"), link("prop", "cards")});
    EXPECT_EQ(strandsReaching(feathered, "cards"), std::make_pair(true, false));
    EXPECT_EQ(cardNodeKind(feathered, "cards"), "feathers");

    // The merge splits the walk: port a leads to Propagate and port b straight to the source,
    // which sets both flags. Port b is of type Curves, so this also covers the second type that is
    // followed.
    const std::string both = graph(
        {node("src", "KindSource"), node("prop", "Propagate"), node("merge", "KindMerge"), node("cards", "KindCards")},
        {link("src", "prop"), link("prop", "merge", "a"), link("src", "merge", "b"), link("merge", "cards")});
    EXPECT_EQ(strandsReaching(both, "cards"), std::make_pair(true, true));
    EXPECT_EQ(cardNodeKind(both, "cards"), "both");
    // The mode settles it without a walk.
    const std::string perVane =
        graph({node("prop", "Propagate"), node("cards", "KindCards", R"({"featherMode": "perVane"})")},
              {link("prop", "cards")});
    EXPECT_EQ(cardNodeKind(perVane, "cards"), "hair");
    // The reverse case, where a walk would find only the source and answer "hair".
    const std::string perFeather =
        graph({node("src", "KindSource"), node("cards", "KindCards", R"({"featherMode": "perFeather"})")},
              {link("src", "cards")});
    EXPECT_EQ(cardNodeKind(perFeather, "cards"), "feathers");

    // Guides are not followed: the chain node then gets no strands and counts as a source.
    const std::string guidesOnly =
        graph({node("prop", "Propagate"), node("mid", "KindChain"), node("cards", "KindCards")},
              {link("prop", "mid", "guides"), link("mid", "cards")});
    EXPECT_EQ(strandsReaching(guidesOnly, "cards"), std::make_pair(false, true));
    // A cycle ends: every node is visited once.
    const std::string cycle = graph({node("src", "KindSource"), node("mid", "KindChain"), node("cards", "KindCards")},
                                    {link("src", "mid"), link("mid", "cards"), link("cards", "mid")});
    EXPECT_EQ(strandsReaching(cycle, "cards"), std::make_pair(false, true));
    // A node without strand inputs, asked about directly.
    EXPECT_EQ(strandsReaching(chain, "src"), std::make_pair(false, false));
    // Neither flag is set, and KindSource declares no featherMode, so the answer falls back to
    // "hair".
    EXPECT_EQ(cardNodeKind(chain, "src"), "hair");
}

TEST(CardKind, CompoundsAndRefusals) {
    registerKindTypes();
    // Propagate sits two definitions deep, inside compound c of the outer compound, so finding it
    // needs the recursive search.
    const std::string inner =
        R"({"inputs": [{"name": "in", "type": "Strands"}], "graph": {"nodes": [)" +
        node("c", "Compound", R"({"definition": {"graph": {"nodes": [{"type": "Propagate"}]}}})") + "]}}";
    const std::string compound =
        graph({node("src", "KindSource"), node("grow", "Compound", R"({"definition": )" + inner + "}"),
               node("cards", "KindCards")},
              {link("src", "grow"), link("grow", "cards")});
    EXPECT_EQ(cardNodeKind(compound, "cards"), "feathers");
    // Stored as text, the definition is not searched for Propagate nodes, but
    // its inputs still count as strand inputs.
    const std::string asText = graph(
        {node("src", "KindSource"),
         node(
             "grow", "Compound",
             R"({"definition": "{\"inputs\": [{\"name\": \"in\", \"type\": \"Strands\"}], \"graph\": {\"nodes\": [{\"type\": \"Propagate\"}]}}"})"),
         node("cards", "KindCards")},
        {link("src", "grow"), link("grow", "cards")});
    // The walk therefore passes through the compound to src and reports hair, not feathers.
    EXPECT_EQ(strandsReaching(asText, "cards"), std::make_pair(false, true));

    // Returns the error text of cardNodeKind, or "" if it accepts the graph.
    auto refusal = [](const std::string& text, const std::string& name) {
        try {
            cardNodeKind(text, name);
        } catch (const std::invalid_argument& error) {
            return std::string(error.what());
        }
        return std::string();
    };
    EXPECT_EQ(refusal("[]", "x"), "the graph is not a JSON object");
    EXPECT_EQ(refusal("{nodes", "x"), "the graph is not a JSON object");
    // The brackets balance, so depth is what sets this text apart from "[]". It must end in the
    // ordinary message and not exhaust the stack.
    EXPECT_EQ(refusal(std::string(5000, '[') + std::string(5000, ']'), "x"), "the graph is not a JSON object");
    EXPECT_EQ(refusal(graph({node("a", "KindSource")}, {}), "b"), "the graph has no node 'b'");
}

}  // namespace
}  // namespace quorvane
