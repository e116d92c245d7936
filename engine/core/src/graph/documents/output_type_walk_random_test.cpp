// Random graphs against the walk: every answer of OutputTypeWalk is
// Graph::outputType's on the wiring as it is then, however it was rewired
// since the walk began; connectAll takes or refuses a batch of links as
// connect takes them one by one; and a failure inside the walk leaves the
// graph as it was.

#include "output_type_walk.h"

#include "core_test_operators.h"

#include <quorvane/graph/graph.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace quorvane {
// Named, not anonymous: the tests of this folder build as one unit.
namespace output_type_walk_random_testing {

using coretest::errorOf;
using coretest::HookOp;
using coretest::port;

// Ports as given, a Curves output resolved as known says (per output), and
// outputs() that throws bad_alloc on the call numbered failAt (from 1) of
// those counted in calls, as an allocation inside the walk that finds no
// room.
class RandomOp : public HookOp {
public:
    RandomOp(std::vector<PortSpec> in, std::vector<PortSpec> out,
             std::function<std::optional<CurvesOutput>(std::size_t)> known = nullptr)
        : HookOp("Random", std::move(in), std::move(out),
                 {ParamSpec("amount", ParamValue{0.5}, "How much (mappable)"), ParamSpec("count", ParamValue{int64_t(2)})}),
          known_(std::move(known)) {}
    std::optional<CurvesOutput> curvesOutput(std::size_t output) const override {
        return known_ ? known_(output) : std::nullopt;
    }
    std::vector<PortSpec> outputs() const override {
        if (calls && ++*calls == failAt) throw std::bad_alloc();
        return HookOp::outputs();
    }
    uint64_t* calls = nullptr;
    uint64_t failAt = 0;

private:
    std::function<std::optional<CurvesOutput>(std::size_t)> known_;
};

constexpr int kKinds = 14;

// Every way an output's type is found: declared, known (a type, an input
// handed on, one past the inputs, nothing), the first Curves input, several
// outputs, no inputs at all.
std::unique_ptr<RandomOp> makeKind(int kind) {
    const PortSpec curves = port("in", PortType::Curves);
    const PortSpec strands = port("s", PortType::Strands);
    const auto out = [](PortType type) { return std::vector<PortSpec>{port("out", type)}; };
    switch (kind) {
        case 0: return std::make_unique<RandomOp>(std::vector<PortSpec>{}, out(PortType::Guides));
        case 1: return std::make_unique<RandomOp>(std::vector<PortSpec>{curves}, out(PortType::Curves));
        case 2:
            return std::make_unique<RandomOp>(std::vector<PortSpec>{strands, curves},
                                              std::vector<PortSpec>{port("a", PortType::Curves), port("b", PortType::Guides)});
        case 3:
            return std::make_unique<RandomOp>(std::vector<PortSpec>{curves},
                                              std::vector<PortSpec>{port("a", PortType::Curves), port("b", PortType::Curves),
                                                                    port("c", PortType::Curves)});
        case 4:
            return std::make_unique<RandomOp>(std::vector<PortSpec>{curves}, out(PortType::Curves), [](std::size_t) {
                return std::optional<CurvesOutput>(CurvesOutput{PortType::Guides, std::nullopt});
            });
        case 5:
            // As a Compound whose inner output hands its second input on.
            return std::make_unique<RandomOp>(std::vector<PortSpec>{strands, curves}, out(PortType::Curves),
                                              [](std::size_t) {
                                                  return std::optional<CurvesOutput>(CurvesOutput{PortType::Curves, 1});
                                              });
        case 6:
            return std::make_unique<RandomOp>(std::vector<PortSpec>{curves}, out(PortType::Curves), [](std::size_t) {
                return std::optional<CurvesOutput>(CurvesOutput{PortType::Curves, 7});
            });
        case 7:
            return std::make_unique<RandomOp>(std::vector<PortSpec>{curves}, out(PortType::Curves), [](std::size_t) {
                return std::optional<CurvesOutput>(CurvesOutput{PortType::Curves, std::nullopt});
            });
        case 8: return std::make_unique<RandomOp>(std::vector<PortSpec>{}, out(PortType::Curves));
        case 9: return std::make_unique<RandomOp>(std::vector<PortSpec>{strands}, out(PortType::Strands));
        case 10: return std::make_unique<RandomOp>(std::vector<PortSpec>{port("g", PortType::Guides)}, out(PortType::Guides));
        case 11: return std::make_unique<RandomOp>(std::vector<PortSpec>{}, out(PortType::Field));
        case 12:
            // Known per output: the first hands its input on, the second is Strands.
            return std::make_unique<RandomOp>(
                std::vector<PortSpec>{curves}, std::vector<PortSpec>{port("a", PortType::Curves), port("b", PortType::Curves)},
                [](std::size_t output) {
                    return std::optional<CurvesOutput>(output == 0 ? CurvesOutput{PortType::Curves, 0}
                                                                   : CurvesOutput{PortType::Strands, std::nullopt});
                });
        default: return std::make_unique<RandomOp>(std::vector<PortSpec>{port("m", PortType::Mesh)}, out(PortType::Strands));
    }
}

// A graph made from a plan, so that two graphs of one plan are alike: a head
// and a backbone of pass-through nodes (its length about the hops
// outputType takes, now and then), then nodes of random kinds, some with
// param inputs.
struct Plan {
    int head = 0;
    std::size_t backbone = 0;
    std::vector<int> kinds;
    std::vector<bool> paramInputs;
};

Plan randomPlan(std::mt19937& rng) {
    Plan plan;
    plan.head = static_cast<int>(rng() % kKinds);
    const std::size_t lengths[] = {0, 2, 6, 998, 999, 1000, 1001};
    plan.backbone = rng() % 4 == 0 ? lengths[3 + rng() % 4] : lengths[rng() % 3];
    const std::size_t extra = 3 + rng() % 20;
    for (std::size_t i = 0; i < extra; ++i) {
        plan.kinds.push_back(static_cast<int>(rng() % kKinds));
        plan.paramInputs.push_back(rng() % 5 == 0);
    }
    return plan;
}

std::vector<uint32_t> build(Graph& g, const Plan& plan) {
    std::vector<uint32_t> ids{g.addNode(makeKind(plan.head))};
    for (std::size_t i = 0; i < plan.backbone; ++i) ids.push_back(g.addNode(makeKind(1)));
    for (std::size_t i = 0; i < plan.kinds.size(); ++i) {
        ids.push_back(g.addNode(makeKind(plan.kinds[i])));
        if (plan.paramInputs[i]) g.setParamInputs(ids.back(), {"amount", "count"});
    }
    return ids;
}

std::string answerOf(const std::function<PortType()>& ask) {
    try {
        return portTypeName(ask());
    } catch (const GraphError& e) {
        return std::string("error: ") + e.what();
    }
}

std::map<uint32_t, std::pair<std::vector<uint32_t>, std::vector<uint64_t>>> wiringOf(const Graph& g) {
    std::map<uint32_t, std::pair<std::vector<uint32_t>, std::vector<uint64_t>>> wiring;
    for (uint32_t id : g.nodeIds()) wiring[id] = {g.node(id).inputSources, g.node(id).inputOutputs};
    return wiring;
}

// The walk told of each rewiring as connectAll tells it: wiring set straight
// (loops, self-loops, unknown sources, outputs the source lacks, param
// slots), answers asked in random order between, each against outputType.
TEST(OutputTypeWalkRandom, AnswersAsOutputTypeThroughAnyRewiring) {
    std::mt19937 rng(20270102);
    for (int trial = 0; trial < 4 * kKinds + 30; ++trial) {
        // Each head below a backbone on each side of the hops first, then
        // random ones.
        Plan plan = randomPlan(rng);
        if (trial < 4 * kKinds) {
            plan.head = trial % kKinds;
            plan.backbone = 998 + static_cast<std::size_t>(trial / kKinds);
        }
        Graph g;
        const std::vector<uint32_t> ids = build(g, plan);
        const auto anyNode = [&] { return ids[rng() % ids.size()]; };
        const auto extraNode = [&] { return ids[plan.backbone + 1 + rng() % plan.kinds.size()]; };
        const auto rewire = [&](uint32_t id) {
            GraphNode& node = g.node(id);
            const std::size_t slots = g.inputSpecs(id).size();
            if (slots == 0) return;
            node.inputSources.resize(slots, 0);
            node.inputOutputs.resize(slots, 0);
            const std::size_t slot = rng() % slots;
            const uint32_t choices[] = {0, anyNode(), extraNode(), extraNode(), id, 999999};
            node.inputSources[slot] = choices[rng() % 6];
            node.inputOutputs[slot] = rng() % 8 == 0 ? 3 : rng() % 2;
        };
        // The backbone's link into its i-th node as it was made.
        const auto mend = [&](std::size_t i) {
            g.node(ids[i]).inputSources = {ids[i - 1]};
            g.node(ids[i]).inputOutputs = {0};
        };
        for (std::size_t i = 1; i <= plan.backbone; ++i) mend(i);
        for (int i = 0; i < 10; ++i) rewire(extraNode());
        OutputTypeWalk walk(g);
        for (int round = 0; round < 20; ++round) {
            for (int ask = 0; ask < 30; ++ask) {
                // Now and then the backbone's far end, whose walk is the longest.
                const uint32_t id = rng() % 3 == 0 ? ids[plan.backbone] : rng() % 50 == 0 ? 424242 : anyNode();
                const std::size_t output = rng() % 6 == 0 ? 1 : rng() % 12 == 0 ? 2 : 0;
                const std::string alone = answerOf([&] { return g.outputType(id, output); });
                const std::string walked = answerOf([&] { return walk.typeOf(id, output); });
                ASSERT_EQ(walked, alone) << "trial " << trial << " round " << round << ", node " << id << " output "
                                         << output << ", backbone " << plan.backbone;
            }
            // Mostly a node off the backbone; now and then a backbone link
            // broken, or one mended.
            const int what = static_cast<int>(rng() % 10);
            const std::size_t along = 1 + rng() % std::max<std::size_t>(plan.backbone, 1);
            uint32_t changed = extraNode();
            if (what < 6 || plan.backbone == 0)
                rewire(changed);
            else if (what < 8)
                rewire(changed = ids[along]);
            else
                mend(along), changed = ids[along];
            walk.wiringChanged(changed);
        }
    }
}

// Batches of links from lower ranks to higher (no cycle, so connect's own
// check never refuses one), the backbone's among them, in random order, some
// into param inputs, from outputs the source lacks, to slots past the node's,
// from and to unknown nodes, the same slot twice, and probes from the
// backbone into a Strands and a Guides input (each taken or refused by what
// the batch has wired above it so far): connectAll refuses the link connect
// first refuses, with its words, and otherwise wires the graph as connect
// does; refused, it leaves the graph as it was.
TEST(OutputTypeWalkRandom, ConnectAllTakesAndRefusesAsConnectOneByOne) {
    std::mt19937 rng(7489);
    int refused = 0, taken = 0;
    for (int trial = 0; trial < 150; ++trial) {
        Plan plan = randomPlan(rng);
        plan.kinds.insert(plan.kinds.end(), {9, 10});
        plan.paramInputs.insert(plan.paramInputs.end(), {false, false});
        Graph shape;
        const std::vector<uint32_t> ids = build(shape, plan);
        const std::size_t strandsSink = ids.size() - 2, guidesSink = ids.size() - 1;
        std::vector<std::size_t> rank(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) rank[i] = i <= plan.backbone ? i * 4 : rng() % (plan.backbone * 4 + 8);
        rank[strandsSink] = rank[guidesSink] = plan.backbone * 4 + 8;
        const auto randomLink = [&]() -> Graph::Link {
            std::size_t a = rng() % ids.size(), b = a;
            while (b == a) b = rng() % ids.size();
            if (std::make_pair(rank[a], a) > std::make_pair(rank[b], b)) std::swap(a, b);
            Graph::Link link{ids[a], ids[b], 0, 0};
            const std::size_t slots = shape.inputSpecs(link.to).size();
            link.slot = slots == 0 || rng() % 80 == 0 ? slots : rng() % slots;
            link.outputIndex = rng() % 60 == 0 ? 4 : rng() % 4 == 0 ? 1 : 0;
            if (rng() % 400 == 0) link.from = 777777;
            if (rng() % 400 == 0) link.to = 888888;
            return link;
        };
        // Some wiring first, the same in every graph of the trial.
        std::vector<Graph::Link> first;
        for (int i = 0; i < 6; ++i) first.push_back(randomLink());
        const auto fresh = [&](Graph& g) {
            build(g, plan);
            for (const Graph::Link& link : first) errorOf([&] { g.connect(link.from, link.to, link.slot, link.outputIndex); });
        };
        std::vector<Graph::Link> links;
        for (std::size_t i = 1; i <= plan.backbone; ++i) links.push_back({ids[i - 1], ids[i], 0, 0});
        const std::size_t extra = rng() % 12;
        for (std::size_t i = 0; i < extra; ++i) links.push_back(randomLink());
        const std::size_t probes = rng() % 10;
        for (std::size_t i = 0; i < probes; ++i)
            links.push_back({ids[rng() % (plan.backbone + 1)], ids[rng() % 2 ? strandsSink : guidesSink], 0, 0});
        for (int i = 0; i < 3 && !links.empty(); ++i) links.push_back(links[rng() % links.size()]);
        if (rng() % 3 != 0) std::shuffle(links.begin(), links.end(), rng);

        // Connect's first refusal and its words.
        Graph oneByOne;
        fresh(oneByOne);
        std::size_t refusedAt = links.size();
        std::string single = "no error";
        for (std::size_t i = 0; i < links.size() && refusedAt == links.size(); ++i) {
            const Graph::Link& link = links[i];
            single = errorOf([&] { oneByOne.connect(link.from, link.to, link.slot, link.outputIndex); });
            if (single != "no error") refusedAt = i;
        }
        // connectAll's: the longest run of the batch's first links it takes.
        const auto batchOf = [&](std::size_t count, Graph& g) {
            return errorOf([&] { g.connectAll(std::vector<Graph::Link>(links.begin(), links.begin() + count)); });
        };
        std::size_t takenUpTo = 0, refusedFrom = links.size() + 1;
        while (takenUpTo + 1 < refusedFrom) {
            const std::size_t middle = (takenUpTo + refusedFrom) / 2;
            Graph g;
            fresh(g);
            (batchOf(middle, g) == "no error" ? takenUpTo : refusedFrom) = middle;
        }
        ASSERT_EQ(takenUpTo, refusedAt) << "trial " << trial << ", backbone " << plan.backbone << ", " << links.size()
                                        << " links";
        Graph together;
        fresh(together);
        const auto before = wiringOf(together);
        const std::string batch = batchOf(links.size(), together);
        ASSERT_EQ(batch, single) << "trial " << trial;
        if (batch == "no error") {
            ++taken;
            EXPECT_EQ(wiringOf(together), wiringOf(oneByOne)) << "trial " << trial;
        } else {
            ++refused;
            EXPECT_EQ(wiringOf(together), before) << "trial " << trial;
        }
    }
    // Both outcomes are met, or the batches say little.
    EXPECT_GT(refused, 10);
    EXPECT_GT(taken, 10);
}

// A chain below a Guides source, its upper half wired, a node that names an
// output its source lacks, and the links that wire the rest from the far end
// up (each a step of the walk or two), then the chain's end into a Strands
// input, which is refused.
struct HalfWired {
    Graph g;
    uint64_t calls = 0;
    std::vector<RandomOp*> counted;
    std::vector<Graph::Link> links;
    uint32_t stale = 0, other = 0;
    HalfWired() {
        std::vector<uint32_t> chain{g.addNode(makeKind(0))};
        for (int i = 0; i < 40; ++i) {
            auto op = makeKind(1);
            op->calls = &calls;
            counted.push_back(op.get());
            chain.push_back(g.addNode(std::move(op)));
        }
        const uint32_t sink = g.addNode(makeKind(9));
        other = g.addNode(makeKind(1));
        for (int i = 1; i <= 20; ++i) g.connect(chain[i - 1], chain[i], 0);
        stale = g.addNode(makeKind(1));
        g.node(stale).inputSources = {chain[3]};
        g.node(stale).inputOutputs = {2};
        for (int i = 40; i > 20; --i) links.push_back({chain[i - 1], chain[i], 0, 0});
        links.push_back({chain[40], other, 0, 0});
        links.push_back({chain[40], sink, 0, 0});
    }
    void failAt(uint64_t call) {
        calls = 0;
        for (RandomOp* op : counted) op->failAt = call;
    }
};

// A failure inside the walk, partway through a batch (an output the stored
// wiring names and its source lacks, an allocation that finds no room in any
// step the walk takes): connectAll gives it and leaves every node's wiring
// as it was.
TEST(OutputTypeWalkRandom, AFailureInsideTheWalkLeavesTheGraphAsItWas) {
    HalfWired fixture;
    Graph& g = fixture.g;
    const auto before = wiringOf(g);
    EXPECT_EQ(errorOf([&] { g.connectAll(fixture.links); }), "type mismatch: Guides -> Strands");
    EXPECT_EQ(wiringOf(g), before);

    std::vector<Graph::Link> throughStale = fixture.links;
    throughStale.insert(throughStale.begin() + 5, Graph::Link{fixture.stale, fixture.other, 0, 0});
    EXPECT_EQ(errorOf([&] { g.connectAll(throughStale); }), "Random has no output 2");
    EXPECT_EQ(wiringOf(g), before);

    // Every call of the walk's steps (and of connect's own checks) in turn
    // runs out of room.
    std::vector<Graph::Link> taken = fixture.links;
    taken.pop_back();
    uint64_t all = 0;
    {
        HalfWired counting;
        counting.failAt(0);
        counting.g.connectAll(taken);
        all = counting.calls;
    }
    ASSERT_GT(all, 40u);
    for (uint64_t call = 1; call <= all; ++call) {
        fixture.failAt(call);
        bool ranOut = false;
        try {
            g.connectAll(taken);
        } catch (const std::bad_alloc&) {
            ranOut = true;
        }
        fixture.failAt(0);
        ASSERT_TRUE(ranOut) << "call " << call;
        ASSERT_EQ(wiringOf(g), before) << "call " << call;
    }
}

}  // namespace output_type_walk_random_testing
}  // namespace quorvane
