/*
 * Checks which params are exposed and what they are called, both for the automatic choice and for
 * a preset's own list. Results are flattened to "name=node.param" texts, so one comparison covers
 * choice, order and naming. Later cases cover the error texts for members of the wrong kind, and
 * the naming function by itself.
 */
#include <quorvane/presets/preset_exposed.h>

#include "presets/preset_json.h"
#include "presets/preset_test_types.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <string>
#include <vector>

namespace quorvane {
namespace {

// Names that are in use before the first param is exposed; "repeat" is asked for again in the list
// test below.
const std::set<std::string> kTaken = {"definition", "repeat", "strands"};

std::vector<std::string> describe(const std::vector<ExposedParam>& params) {
    std::vector<std::string> out;
    for (const ExposedParam& p : params) out.push_back(p.name + "=" + p.node + "." + p.param);
    return out;
}

// Nodes are numbered from 1 and set no params, so each one offers its type's first number,
// "amount".
PresetJson knobs(int count, const std::string& prefix = "k") {
    PresetJson nodes = PresetJson::array();
    for (int i = 1; i <= count; ++i)
        nodes.push_back({{"name", prefix + std::to_string(i)}, {"type", "PresetTestKnob"}});
    return nodes;
}

TEST(ExposedParams, AutomaticChoiceFavoursThePriorityTypes) {
    // The nodes stand in the reverse of their priority, so node order alone would fail the check.
    const PresetJson nodes = PresetJson::parse(R"([{"name": "len", "type": "Length"}, {"name": "noi", "type": "Noise"},
                                                   {"name": "clu", "type": "Clump"}])");
    std::vector<std::string> order;
    for (const ExposedParam& p : presetExposedParams(PresetJson::object(), nodes, kTaken)) order.push_back(p.node);
    EXPECT_EQ(order, (std::vector<std::string>{"clu", "noi", "len"}));
}

TEST(ExposedParams, AtMostSixOneANode) {
    // k1 gets the bare name "amount"; for the others it is taken, so the node's name goes in
    // front. k7 and k8 fall beyond the limit of six.
    EXPECT_EQ(describe(presetExposedParams(PresetJson::object(), knobs(8), kTaken)),
              (std::vector<std::string>{"amount=k1.amount", "k2Amount=k2.amount", "k3Amount=k3.amount",
                                        "k4Amount=k4.amount", "k5Amount=k5.amount", "k6Amount=k6.amount"}));
    // "exposed" that is no array chooses too; an empty one exposes nothing.
    for (const char* exposed : {R"({"exposed": {}})", R"({"exposed": "all"})"})
        EXPECT_EQ(presetExposedParams(PresetJson::parse(exposed), knobs(2), kTaken).size(), 2u) << exposed;
    EXPECT_TRUE(presetExposedParams(PresetJson::parse(R"({"exposed": []})"), knobs(2), kTaken).empty());
}

TEST(ExposedParams, AutomaticChoicePassesOverParamsAUserCannotSet) {
    // The first four nodes are passed over whole. "flagged" and "fed" lose amount, by a switch
    // value and an input, and fall back to count; "driven" has both under controls and offers
    // nothing.
    const PresetJson nodes = PresetJson::parse(R"([
        {"name": "input", "type": "Input"}, {"name": "group", "type": "Compound"}, {"name": "f", "type": "PresetTestField"},
        {"name": "unknown", "type": "NoSuchType"},
        {"name": "flagged", "type": "PresetTestKnob", "params": {"amount": true}},
        {"name": "fed", "type": "PresetTestKnob", "paramInputs": ["amount"]},
        {"name": "driven", "type": "PresetTestKnob", "paramControls": {"amount": "a", "count": "c"}},
        {"name": "plain", "type": "PresetTestKnob", "params": {"amount": 2}}])");
    // "count" is taken from the start, which gives flaggedCount and fedCount, while "amount" is
    // still free when plain is reached.
    EXPECT_EQ(describe(presetExposedParams(PresetJson::object(), nodes, {"count"})),
              (std::vector<std::string>{"flaggedCount=flagged.count", "fedCount=fed.count", "amount=plain.amount"}));
}

TEST(ExposedParams, ThePresetsListNamesThemWithUniqueNames) {
    // "repeat" is taken, so the first entry becomes k1Amount, and the second repeats its param and
    // is dropped. The next four name a missing node, an Input, an undeclared param and no object.
    // The name 3 falls back to "amount", the empty one yields k3Amount, and both requests for
    // k1Amount come too late.
    const PresetJson preset = PresetJson::parse(R"({"exposed": [
        {"node": "k1", "param": "amount", "name": "repeat"},
        {"node": "k1", "param": "amount", "name": "again"},
        {"node": "missing", "param": "amount"}, {"node": "strands", "param": "name"},
        {"node": "k2", "param": "undeclared"}, 7,
        {"node": "k2", "param": "amount", "name": 3},
        {"node": "k3", "param": "amount", "name": ""},
        {"node": "f", "param": "count", "name": "k1Amount"},
        {"node": "f", "param": "amount", "name": "k1Amount"}]})");
    PresetJson nodes = knobs(3);
    // A field node can be listed by the preset although the automatic choice passes it over.
    nodes.push_back({{"name", "f"}, {"type", "PresetTestField"}});
    nodes.push_back({{"name", "strands"}, {"type", "Input"}});
    EXPECT_EQ(describe(presetExposedParams(preset, nodes, kTaken)),
              (std::vector<std::string>{"k1Amount=k1.amount", "amount=k2.amount", "k3Amount=k3.amount",
                                        "fCount=f.count", "fAmount=f.amount"}));
}

TEST(ExposedParams, NamesOfTheWrongKindNameTheirMember) {
    // Catches runtime_error only, so a JSON library type error would escape and fail the test.
    const auto errorOf = [](const PresetJson& preset, const PresetJson& nodes) {
        try {
            presetExposedParams(preset, nodes, kTaken);
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    const PresetJson nodes = PresetJson::parse(R"([{"name": "k", "type": "PresetTestKnob"}, {"name": 5, "type": "x"}])");
    EXPECT_EQ(errorOf(PresetJson::object(), nodes), "nodes[1]: \"name\" must be text");
    EXPECT_EQ(errorOf(PresetJson::object(), PresetJson::parse(R"([{"name": "k", "type": []}])")),
              "nodes[0]: \"type\" must be text");
    // The 7 is skipped but still counted, hence index 1 in the message.
    EXPECT_EQ(errorOf(PresetJson::parse(R"({"exposed": [7, {"node": 1, "param": "a"}]})"), knobs(1)),
              "exposed[1]: \"node\" must be text");
    EXPECT_EQ(errorOf(PresetJson::parse(R"({"exposed": [{"node": "k1", "param": null}]})"), knobs(1)),
              "exposed[0]: \"param\" must be text");
}

TEST(ExposedParams, UniqueNamesAndPriorityList) {
    // The calls share this set and depend on their order: the first "length" is free, and the
    // second finds it taken by the first.
    std::set<std::string> taken = {"width", "kWidth", "kWidth2"};
    EXPECT_EQ(uniqueExposedName("length", "k", "length", taken), "length");
    EXPECT_EQ(uniqueExposedName("length", "k", "length", taken), "kLength");
    EXPECT_EQ(uniqueExposedName("width", "k", "width", taken), "kWidth3");
    // With neither text nor param the node's name alone is the base, then numbered from 2.
    EXPECT_EQ(uniqueExposedName("", "k", "", taken), "k");
    EXPECT_EQ(uniqueExposedName("", "k", "", taken), "k2");
    EXPECT_TRUE(taken.count("kWidth3"));
    // The order is pinned as well as the content, since it decides which nodes are tried first.
    EXPECT_EQ(exposePriorityTypes(),
              (std::vector<std::string>{"Clump", "Wet", "Curl", "Noise", "Braid", "Tangle", "Flyaway", "Gravity",
                                        "Bend", "Length", "HairColor", "Width"}));
    EXPECT_EQ(nodeRole("PresetTestField"), "field");
    // An unknown type has an empty role, so the role test in the automatic choice does not stop
    // it; the lookup of its spec does.
    EXPECT_EQ(nodeRole("NoSuchType"), "");
}

}  // namespace
}  // namespace quorvane
