#include "output_type_walk.h"

#include "core_test_operators.h"

#include <quorvane/graph/graph.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

namespace quorvane {
// Named, not anonymous: the tests of this folder build as one unit, where
// another's helpers share these names.
namespace output_type_walk_testing {

using coretest::errorOf;
using coretest::HookOp;
using coretest::port;

std::unique_ptr<Operator> passOn() {
    return std::make_unique<HookOp>("Pass", std::vector<PortSpec>{port("in", PortType::Curves)},
                                    std::vector<PortSpec>{port("out", PortType::Curves)});
}

// A Curves output whose type the node knows without its input (as a Compound
// knows its inner output's), or none at all.
class KnownCurvesOp : public HookOp {
public:
    explicit KnownCurvesOp(std::optional<CurvesOutput> known)
        : HookOp("Known", {port("in", PortType::Curves)}, {port("out", PortType::Curves)}), known_(known) {}
    std::optional<CurvesOutput> curvesOutput(std::size_t) const override { return known_; }

private:
    std::optional<CurvesOutput> known_;
};

std::string answerOf(const std::function<PortType()>& ask) {
    try {
        return portTypeName(ask());
    } catch (const GraphError& e) {
        return std::string("error: ") + e.what();
    }
}

// Every node's output as the walk answers it, asked in an order that reaches
// the chain's ends first, its middle first and its start first, against
// outputType asked alone.
void expectTheWalkAnswersAsOutputType(const Graph& g, const std::string& shape) {
    std::vector<uint32_t> ids = g.nodeIds();
    std::map<std::pair<uint32_t, std::size_t>, std::string> alone;
    for (uint32_t id : ids) {
        for (std::size_t output : {std::size_t{0}, std::size_t{1}})
            alone[{id, output}] = answerOf([&] { return g.outputType(id, output); });
    }
    std::vector<std::vector<uint32_t>> orders{ids, std::vector<uint32_t>(ids.rbegin(), ids.rend())};
    std::mt19937 shuffle(7);
    orders.push_back(ids);
    std::shuffle(orders.back().begin(), orders.back().end(), shuffle);
    for (std::size_t order = 0; order < orders.size(); ++order) {
        OutputTypeWalk walk(g);
        for (uint32_t id : orders[order]) {
            for (std::size_t output : {std::size_t{0}, std::size_t{1}}) {
                const std::string answer = answerOf([&] { return walk.typeOf(id, output); });
                if (answer == alone[{id, output}]) continue;
                ADD_FAILURE() << shape << ", order " << order << ", node " << id << " output " << output << ": "
                              << answer << ", alone " << alone[{id, output}];
                return;
            }
        }
    }
}

// A chain of n pass-on nodes below a head; returns the ids, head first.
std::vector<uint32_t> chainBelow(Graph& g, std::unique_ptr<Operator> head, std::size_t n) {
    std::vector<uint32_t> ids{g.addNode(std::move(head))};
    for (std::size_t i = 0; i < n; ++i) {
        ids.push_back(g.addNode(passOn()));
        g.connect(ids[ids.size() - 2], ids.back(), 0);
    }
    return ids;
}

// Chains to just past the hops outputType takes, for each way a walk ends: a
// declared type (which holds at the last hop), a type the node knows, a node
// that hands nothing on, a Curves input fed by nothing, a loop, and a node
// with no such output; each node's output, with the walk's answers kept.
TEST(OutputTypeWalk, AnswersAsOutputTypeForEveryEndAndLengthAboutItsHops) {
    struct Head {
        const char* name;
        std::function<std::unique_ptr<Operator>()> make;
    };
    const std::vector<Head> heads{
        {"declared Guides", [] { return coretest::guidesSource(1); }},
        {"known Guides", [] { return std::make_unique<KnownCurvesOp>(CurvesOutput{PortType::Guides, std::nullopt}); }},
        {"known Curves, nothing handed on",
         [] { return std::make_unique<KnownCurvesOp>(CurvesOutput{PortType::Curves, std::nullopt}); }},
        {"an unfed Curves input", [] { return passOn(); }},
        {"no Curves input", [] {
             return std::make_unique<HookOp>("Bare", std::vector<PortSpec>{},
                                             std::vector<PortSpec>{port("out", PortType::Curves)});
         }},
    };
    for (const Head& head : heads) {
        // The k-th node below the head is k hops from it: one chain past the
        // hops has each side of them.
        for (std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{1003}}) {
            Graph g;
            chainBelow(g, head.make(), length);
            expectTheWalkAnswersAsOutputType(g, std::string(head.name) + " over " + std::to_string(length));
        }
    }
    // A loop, with a chain leading into it and one leading out.
    for (std::size_t loop : {std::size_t{1}, std::size_t{5}, std::size_t{1200}}) {
        Graph g;
        std::vector<uint32_t> ring;
        for (std::size_t i = 0; i < loop; ++i) ring.push_back(g.addNode(passOn()));
        std::vector<Graph::Link> links;
        for (std::size_t i = 0; i < loop; ++i) links.push_back({ring[i], ring[(i + 1) % loop], 0, 0});
        for (const Graph::Link& link : links) g.node(link.to).inputSources = {link.from};
        const std::vector<uint32_t> tail = chainBelow(g, passOn(), 4);
        g.node(tail.front()).inputSources = {ring.back()};
        expectTheWalkAnswersAsOutputType(g, "a loop of " + std::to_string(loop));
    }
    // A link from an output the source lacks, below and above the hops.
    for (std::size_t length : {std::size_t{10}, std::size_t{1000}, std::size_t{1001}}) {
        Graph g;
        const std::vector<uint32_t> ids = chainBelow(g, coretest::guidesSource(1), length);
        g.node(ids[1]).inputOutputs = {3};
        expectTheWalkAnswersAsOutputType(g, "an output it lacks over " + std::to_string(length));
    }
    const Graph empty;
    OutputTypeWalk walk(empty);
    EXPECT_EQ(answerOf([&] { return walk.typeOf(9, 0); }), "error: unknown node 9");
}

// A stored graph's links in any order are checked as connect checks each,
// the links before it in: a chain of Curves from Guides reaching a Strands
// input is refused however its links come, and one just past the hops is
// taken as connect takes it.
TEST(OutputTypeWalk, ConnectAllChecksEachLinkAsConnectWouldInAnyOrder) {
    for (std::size_t length : {std::size_t{5}, std::size_t{999}, std::size_t{1000}, std::size_t{1001}}) {
        Graph shape;
        std::vector<uint32_t> ids{shape.addNode(coretest::guidesSource(1))};
        for (std::size_t i = 0; i < length; ++i) ids.push_back(shape.addNode(passOn()));
        ids.push_back(shape.addNode(std::make_unique<HookOp>("Strandy",
                                                             std::vector<PortSpec>{port("in", PortType::Strands)},
                                                             std::vector<PortSpec>{port("out", PortType::Strands)})));
        std::vector<Graph::Link> links;
        for (std::size_t i = 0; i + 1 < ids.size(); ++i) links.push_back({ids[i], ids[i + 1], 0, 0});
        std::vector<std::vector<Graph::Link>> orders{links, std::vector<Graph::Link>(links.rbegin(), links.rend())};
        std::mt19937 shuffle(11);
        for (int round = 0; round < 3; ++round) {
            orders.push_back(links);
            std::shuffle(orders.back().begin(), orders.back().end(), shuffle);
        }
        for (std::size_t order = 0; order < orders.size(); ++order) {
            auto build = [&](Graph& g) {
                g.addNode(coretest::guidesSource(1));
                for (std::size_t i = 0; i < length; ++i) g.addNode(passOn());
                g.addNode(std::make_unique<HookOp>("Strandy", std::vector<PortSpec>{port("in", PortType::Strands)},
                                                   std::vector<PortSpec>{port("out", PortType::Strands)}));
            };
            Graph together, oneByOne;
            build(together);
            build(oneByOne);
            const std::string batch = errorOf([&] { together.connectAll(orders[order]); });
            std::string single = "no error";
            for (const Graph::Link& link : orders[order]) {
                single = errorOf([&] { oneByOne.connect(link.from, link.to, link.slot, link.outputIndex); });
                if (single != "no error") break;
            }
            EXPECT_EQ(batch, single) << length << " links, order " << order;
        }
    }
}

}  // namespace output_type_walk_testing
}  // namespace quorvane
