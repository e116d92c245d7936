/*
 * Runs the Simulate node on small handmade guide sets, with no solver involved. The fixture labels
 * the node "Sim", so a set stored through simulated lands under the key the node looks up on its
 * next run. With nothing stored, the input comes back as the same object or gains a dry "wetness"
 * layer. With a set stored, guides are matched one by one by id and point count.
 */
#include <quorvane/graph/eval_context.h>
#include <quorvane/guides/guide.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/motion/sim_cache.h>
#include <quorvane/motion/sim_settings.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quorvane {
namespace {

// Builds upright guides with ids from 100 and one unit apart in x. The x offset tells input from
// simulated guides: guide 1 stands at x = 1 in the input and at x = 6 in a set made with offset 5.
// The "curl" layer is there to show what happens to the input's own attributes.
std::shared_ptr<GuideSet> guides(int count, std::size_t points, float x) {
    auto set = std::make_shared<GuideSet>();
    for (int g = 0; g < count; ++g) {
        std::vector<Vec3f> p;
        for (std::size_t j = 0; j < points; ++j) p.emplace_back(x + static_cast<float>(g), static_cast<float>(j), 0.0f);
        Guide& guide = set->addGuide(100 + static_cast<uint64_t>(g), p);
        guide.pointAttributes["curl"].assign(points, 0.25f);
    }
    return set;
}

class SimulateOpTest : public ::testing::Test {
protected:
    // externals is already constructed when the body runs, so the context may point at it. The
    // label must be set before a test evaluates, as the key is made from it.
    SimulateOpTest() : op(OperatorRegistry::builtin().create("Simulate")) {
        op->applyDefaults();
        op->setLabel("Sim");
        context.externals = &externals;
    }

    // The three values follow the port order, with the collider and water left unconnected.
    std::shared_ptr<const GuideSet> run(const std::shared_ptr<const GuideSet>& input) {
        const NodeValue out = op->evaluate(context, {NodeValue{input}, NodeValue{}, NodeValue{}});
        return guidesFromValue(&out);
    }

    void simulated(std::shared_ptr<const GuideSet> sim) { externals.set("sim:Sim", NodeValue{std::move(sim)}, 7); }

    std::unique_ptr<Operator> op;
    ExternalInputs externals;
    EvalContext context;
};

TEST_F(SimulateOpTest, RegistrationPortsAndParams) {
    const OperatorInfo* info = OperatorRegistry::builtin().info("Simulate");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "motion");
    EXPECT_EQ(info->keywords, "simulation dynamics physics");
    EXPECT_EQ(op->role(), "motion");
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"sim:Sim"});
    const auto in = op->inputs();
    ASSERT_EQ(in.size(), 3u);
    EXPECT_EQ(in[0].type, PortType::Guides);
    EXPECT_FALSE(in[0].optional);
    EXPECT_TRUE(in[1].optional && in[1].type == PortType::Mesh && in[1].name == "collider");
    EXPECT_TRUE(in[2].optional && in[2].type == PortType::Mesh && in[2].name == "water");
    EXPECT_EQ(op->output().type, PortType::Guides);

    const auto specs = op->paramSpecs();
    // Adding or removing a param means updating this count, and the two checks below if it goes at
    // either end.
    ASSERT_EQ(specs.size(), 38u);
    EXPECT_EQ(specs.front().name, "stretchStiffness");
    EXPECT_EQ(specs.back().name, "rain");
    // The defaults of the node's params are the solver's defaults: the stamp
    // of a fresh node is the stamp of default settings.
    EXPECT_EQ(readSimSettings(op->params()).hash(), SimSettings().hash());
    for (const ParamSpec& definition : specs) {
        if (definition.name == "waterLevel" || definition.name == "currentDirection") {
            EXPECT_EQ(definition.showWhen.param, "water") << definition.name;
        }
        if (definition.name == "cacheMode") {
            EXPECT_EQ(definition.choices, (std::vector<std::string>{"live", "cached"}));
            EXPECT_FALSE(definition.animatable);
        }
    }
}

TEST_F(SimulateOpTest, NoSimulatedFrame) {
    const auto input = guides(2, 4, 0.0f);
    EXPECT_EQ(run(input), input);  // the very same object
    const NodeValue none = op->evaluate(context, {});
    // With no inputs at all the result is still typed as guides and only holds a null pointer.
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const GuideSet>>(none));
    EXPECT_EQ(guidesFromValue(&none), nullptr);

    op->params().set("rain", ParamValue{0.1});
    const auto wet = run(input);
    ASSERT_NE(wet, input);
    for (const Guide& g : wet->guides) EXPECT_EQ(g.pointAttributes.at("wetness"), std::vector<float>(4, 0.0f));
    // The layer must go onto a copy, never onto the shared input.
    EXPECT_FALSE(input->guides[0].pointAttributes.count("wetness"));

    // Rain goes back to 0 so that water alone has to bring the layer.
    op->params().set("rain", ParamValue{0.0});
    op->params().set("water", ParamValue{true});
    EXPECT_EQ(run(input)->guides[1].pointAttributes.at("wetness").size(), 4u);
}

TEST_F(SimulateOpTest, LaysSimulatedGuidesGuideByGuide) {
    const auto input = guides(3, 4, 0.0f);
    auto sim = guides(3, 4, 5.0f);
    sim->guides.pop_back();                                    // one guide fewer
    sim->guides[1].points.push_back(Vec3f(9.0f, 9.0f, 9.0f));  // one point more
    sim->guides[0].pointAttributes.clear();
    sim->guides[0].pointAttributes["wetness"] = {0.1f, 0.2f, 0.3f, 0.4f};
    Guide repeated = sim->guides[0];
    // The copy keeps id 100 and the matching 4 points, so only the rule for repeated ids can
    // reject it.
    repeated.points.assign(4, Vec3f(-1.0f, -1.0f, -1.0f));
    sim->guides.push_back(repeated);  // a second guide of id 100: the first counts
    simulated(sim);

    const auto out = run(input);
    ASSERT_EQ(out->guides.size(), 3u);
    EXPECT_EQ(out->guides[0].points, sim->guides[0].points);
    EXPECT_EQ(out->guides[0].pointAttributes.at("wetness"), sim->guides[0].pointAttributes.at("wetness"));
    // The simulated guide has no "curl", so these values can only come from the input.
    EXPECT_EQ(out->guides[0].pointAttributes.at("curl"), std::vector<float>(4, 0.25f));
    EXPECT_EQ(out->guides[1].points, input->guides[1].points);
    EXPECT_EQ(out->guides[2].points, input->guides[2].points);

    // Simulated guides without "wetness" leave the input's layers alone.
    auto dry = guides(3, 4, 7.0f);
    for (Guide& g : dry->guides) g.pointAttributes.clear();
    simulated(dry);
    const auto kept = run(input);
    EXPECT_EQ(kept->guides[2].points, dry->guides[2].points);
    // Comparing the whole map also shows that no empty "wetness" entry was added.
    EXPECT_EQ(kept->guides[2].pointAttributes, input->guides[2].pointAttributes);

    // An empty simulated set counts as no frame.
    simulated(std::make_shared<GuideSet>());
    EXPECT_EQ(run(input), input);
}

}  // namespace
}  // namespace quorvane
