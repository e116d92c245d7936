/*
 * Checks how a stage's map is resolved, on a small graph whose middle node writes "density" and
 * whose last node holds the mappable "strength". MapRig builds the graph and a matching two-stage
 * chain by hand; a test then evaluates, sets a map and resolves stage 1, the one that has an
 * earlier writer. Evaluation has to come before resolving a map, because the strands entering the
 * node are looked up in the graph's cache. Some tests also call checkChannelWriters directly to
 * see the reads behind the flags.
 */
#include "quorvane/look/stage_maps.h"

#include <gtest/gtest.h>

#include "look_planner_test_graph.h"
#include "quorvane/look/field_program.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_stage.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

using plannertest::TestDoc;

// src -> first (writes "density") -> node (the stage whose map is read).
struct MapRig {
    TestDoc t;
    uint32_t src = 0, first = 0, node = 0;
    LookChain chain;

    // The type name goes to the operator and the kind to the LookStage. Nothing ties the two
    // together, so a caller has to pass a matching pair, such as "Blend" with 11.
    MapRig(const std::string& firstType, int32_t firstKind, bool pointChannel = false) {
        src = t.source("src");
        first = t.hook("first", firstType, [pointChannel](const EvalContext&, const std::vector<NodeValue>& in,
                                                         Operator&) -> NodeValue {
            // The input is copied before the channel is added, so "density" is on the output but
            // not on the input; that difference is what checkChannelWriters looks for.
            auto out = std::make_shared<StrandSet>(*strandsFromValue(&in[0]));
            if (pointChannel)
                out->addPointChannel("density", 0.5f);
            else
                out->addStrandChannel("density", 0.5f);
            return std::shared_ptr<const StrandSet>(out);
        });
        // Built by hand because the node needs a "strength" ParamSpec to hold the map. Its
        // function passes on a copy of the strands it was given.
        node = t.named("clump1", std::make_unique<coretest::HookOp>(
                                     "Clump", std::vector<PortSpec>{coretest::port("in", PortType::Strands)},
                                     std::vector<PortSpec>{coretest::port("out", PortType::Strands)},
                                     std::vector<ParamSpec>{ParamSpec("strength", ParamValue{1.0}, "How strong (mappable)")},
                                     [](const EvalContext&, const std::vector<NodeValue>& in, Operator&) -> NodeValue {
                                         return std::shared_ptr<const StrandSet>(
                                             std::make_shared<StrandSet>(*strandsFromValue(&in[0])));
                                     }));
        t.link(src, first);
        t.link(first, node);
        chain.source = src;
        chain.output = node;
        // The third value is the stage's input: -1 for the stage fed by the chain's source, 0 for
        // the one fed by stage 0.
        chain.stages = {LookStage{firstKind, first, -1, -1, -1, 0}, LookStage{2, node, 0, -1, -1, 0}};
    }
    // Caching is turned on before evaluating, as the strands made by first are needed afterwards
    // and it isn't the node asked for.
    void evaluate() {
        t.doc.graph.setCacheIntermediates(true);
        t.evaluate(node);
    }
    // May be called after evaluate(): resolving reads the strands that enter the node, not the
    // node's own result.
    void map(MapRef::Source source, const std::string& text) {
        MapRef map;
        map.source = source;
        map.name = text;
        t.params(node).set("strength", map);
    }
    bool resolve(std::size_t stage, gpu::MappedValues& record, std::string& why) {
        return resolveStageMap(t.doc, chain, stage, nullptr, "strength", false, record, why);
    }
};

// A plain number returns true before any strands are looked up, so the 7 and "untouched" survive
// though nothing was evaluated. Once a map is set, the missing strands are the first thing to
// fail.
TEST(StageMaps, UnmappedAndUnevaluated) {
    MapRig rig("Noise", 3);
    rig.t.params(rig.node).set("strength", 0.5);
    gpu::MappedValues record;
    record.mode = 7;
    std::string why = "untouched";
    EXPECT_TRUE(rig.resolve(1, record, why));
    EXPECT_EQ(record.mode, 7u);
    EXPECT_EQ(why, "untouched");

    rig.map(MapRef::Source::Expression, "$length");
    EXPECT_FALSE(rig.resolve(1, record, why));
    EXPECT_EQ(why, "not evaluated");
}

TEST(StageMaps, TimeReadingExpressionsAreTheCpus) {
    MapRig rig("Noise", 3);
    // Without this the answer would be "not evaluated", since the strands are checked before the
    // expression.
    rig.evaluate();
    rig.map(MapRef::Source::Expression, "$time * 2");
    gpu::MappedValues record;
    std::string why;
    EXPECT_FALSE(rig.resolve(1, record, why));
    EXPECT_EQ(why, "clump1.strength reads the time or a map (the CPU's)");
}

// The expression reads the shape of the strands and not "density", so the program comes from
// readsStrands and the stage's index, not from what the first stage wrote.
TEST(StageMaps, StrandReadingMapsGetAProgramPastTheFirstStage) {
    MapRig rig("Noise", 3);
    rig.evaluate();
    rig.map(MapRef::Source::Expression, "$length / $longest");
    gpu::MappedValues record;
    std::string why;
    ASSERT_TRUE(rig.resolve(1, record, why)) << why;
    EXPECT_EQ(record.mode, 1u);
    EXPECT_EQ(record.values.size(), 3u);
    EXPECT_EQ(record.readsStrands, 1);
    ASSERT_TRUE(record.program);
    const auto* program = static_cast<const gpu::FieldProgram*>(record.program.get());
    EXPECT_EQ(program->readsLongest, 1);

    // The first stage of a chain keeps its samples.
    rig.chain.stages.erase(rig.chain.stages.begin());
    // The Clump now leads the chain, so its input has to name the chain's source instead of a
    // stage.
    rig.chain.stages[0].input = -1;
    gpu::MappedValues first;
    ASSERT_TRUE(rig.resolve(0, first, why)) << why;
    EXPECT_EQ(first.mode, 1u);
    EXPECT_FALSE(first.program);
    EXPECT_EQ(first.flags[kFieldFixed], 0);  // it reads the strands
}

TEST(StageMaps, ChannelsEarlierStagesWrite) {
    {
        // Kind 11 is refused for any change to the channel, here one per strand. The map still
        // resolves, but it isn't followed, so it gets neither a program nor the fixed flag.
        MapRig rig("Blend", 11);
        rig.evaluate();
        rig.map(MapRef::Source::Attribute, "density");
        gpu::MappedValues record;
        std::string why;
        ASSERT_TRUE(rig.resolve(1, record, why)) << why;
        EXPECT_EQ(record.mode, 1u);
        EXPECT_FALSE(record.program);
        EXPECT_EQ(record.flags[kFieldFixed], 0);
        FieldReads reads;
        checkChannelWriters(rig.t.doc.graph, rig.chain, 1, "density", reads);
        EXPECT_TRUE(reads.refused);
        EXPECT_TRUE(reads.unreadable);
    }
    {
        // Kind 0 with a change per strand only: the map is followed and marked as blended by the
        // Interpolate.
        MapRig rig("Interpolate", 0);
        rig.evaluate();
        rig.map(MapRef::Source::Attribute, "density");
        gpu::MappedValues record;
        std::string why;
        ASSERT_TRUE(rig.resolve(1, record, why)) << why;
        EXPECT_EQ(record.flags[kFieldBlendedByInterpolate], 1);
        FieldReads reads;
        checkChannelWriters(rig.t.doc.graph, rig.chain, 1, "density", reads);
        EXPECT_TRUE(reads.readsInterpolatedChannel);
        // Set after the evaluation on purpose: the cached strands stay the same and only the name
        // comparison changes, which moves the answer from readsInterpolatedChannel to
        // readsInfluence.
        rig.t.params(rig.first).set("influenceChannel", std::string("density"));
        FieldReads influence;
        checkChannelWriters(rig.t.doc.graph, rig.chain, 1, "density", influence);
        EXPECT_TRUE(influence.readsInfluence);
        EXPECT_EQ(influence.influenceChannel, "density");
        EXPECT_FALSE(influence.readsInterpolatedChannel);
    }
    {
        // Both parts are needed: a point channel, chosen by true, and a pass of 0 or more. With
        // the rig's pass of -1, kind 2 would add no flag and the map would resolve.
        MapRig rig("Wet", 2, true);
        rig.chain.stages[0].pass = 0;
        rig.evaluate();
        rig.map(MapRef::Source::Attribute, "density");
        gpu::MappedValues record;
        std::string why;
        EXPECT_FALSE(rig.resolve(1, record, why));
        EXPECT_EQ(why, "clump1.strength reads the wetness a Wet before it writes (the CPU's)");
    }
}

// The type name "Control" is what resolveStageMap looks for in the node feeding the param, so the
// hook has to carry it.
TEST(StageMaps, ControlFedParamsAreFixed) {
    MapRig rig("Noise", 3);
    const uint32_t control = rig.t.named("ctl", std::make_unique<coretest::HookOp>(
                                                    "Control", std::vector<PortSpec>{},
                                                    std::vector<PortSpec>{coretest::port("field", PortType::Field)},
                                                    std::vector<ParamSpec>{},
                                                    [](const EvalContext&, const std::vector<NodeValue>&, Operator&) {
                                                        return NodeValue{constantField(0.25f)};
                                                    }));
    // The param input is declared before the link, which goes to the number just after the Clump's
    // own input: 1, as it has one.
    rig.t.doc.graph.setParamInputs(rig.node, {"strength"});
    rig.t.link(control, rig.node, rig.t.doc.graph.operatorOf(rig.node).inputs().size());
    rig.evaluate();
    // The field arrives as a shared value laid over the stored 1.0, which is why resolving goes on
    // although the param holds no MapRef.
    const ParamSet params = nodeParams(rig.t.doc.graph, rig.node);
    EXPECT_TRUE(params.findShared("strength"));
    gpu::MappedValues record;
    std::string why;
    ASSERT_TRUE(rig.resolve(1, record, why)) << why;
    // Fed by a Control, the param is fixed whichever case its field falls into.
    EXPECT_EQ(record.flags[kFieldFixed], 1);
    EXPECT_EQ(record.mode, 1u);
    ASSERT_EQ(record.values.size(), 3u);
    EXPECT_FLOAT_EQ(record.values[0], 0.25f);
}

}  // namespace
}  // namespace quorvane
