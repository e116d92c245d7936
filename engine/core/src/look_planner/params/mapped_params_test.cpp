/*
 * Tests the two checks that keep params off the GPU, comparing each refusal with its full message.
 * The dragged-param test changes one graph step by step, so its later cases rely on the inputs
 * linked earlier. The chain tests use a small rig that fills stages and slots by hand, which lets
 * them set modes and flags directly without reading any maps.
 */
#include "quorvane/look/mapped_params.h"

#include <gtest/gtest.h>

#include "look_planner_test_graph.h"
#include "quorvane/look/field_program.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_stage.h"
#include "quorvane/look/stage_maps.h"

namespace quorvane {
namespace {

using plannertest::TestDoc;

// Expects a refusal and hands back its reason, so callers can compare the message in one line.
std::string draggedWhy(const TestDoc& t, const DraggedParams& dragged) {
    std::string why;
    EXPECT_FALSE(checkDraggedParams(t.doc, dragged, why));
    return why;
}

TEST(MappedParams, DraggedKindsAndOwners) {
    TestDoc t;
    const uint32_t clump = t.real("clump1", "Clump");
    t.real("noise1", "Noise");
    Ramp ramp = Ramp::constant(0.5f);

    std::string why;
    EXPECT_TRUE(checkDraggedParams(t.doc, {{"clump1", {{"strength", 0.5}, {"volumizeProfile", ramp}}}}, why)) << why;
    EXPECT_EQ(draggedWhy(t, {{"clump1", {{"strength", ramp}}}}), "clump1.strength takes a number");
    EXPECT_EQ(draggedWhy(t, {{"clump1", {{"volumizeProfile", 0.5}}}}), "clump1.volumizeProfile takes a ramp");
    EXPECT_EQ(draggedWhy(t, {{"clump1", {{"clumps", 4.0}}}}), "clump1.clumps is the CPU's");
    EXPECT_EQ(draggedWhy(t, {{"x", {{"strength", 1.0}}}}), "no node 'x'");

    // An affect of 0 with nothing plugged in means that the node works nowhere, so the drag is
    // refused. Once the mask is linked below, the same drag passes.
    t.params(clump).set("affect", 0.0);
    EXPECT_EQ(draggedWhy(t, {{"clump1", {{"affect", 0.5}}}}), "clump1 works nowhere at its own affect (the CPU's)");
    t.doc.graph.setParamInputs(clump, {"affect"});
    const uint32_t mask = t.named("mask", coretest::fieldSource(0.5f));
    // Param inputs come after the operator's own, so affect, the first of them, sits at
    // inputs().size().
    t.link(mask, clump, t.doc.graph.operatorOf(clump).inputs().size());
    EXPECT_TRUE(checkDraggedParams(t.doc, {{"clump1", {{"affect", 0.5}}}}, why)) << why;
    EXPECT_TRUE(affectDriven(t.doc.graph, clump));
    // The mask drives affect, but it is not a Control node.
    EXPECT_FALSE(paramFedByControl(t.doc.graph, clump, "affect"));

    // A param a Value node drives is not the drag's.
    const uint32_t value = t.named("v", coretest::valueSource(0.3, ValueKind::Number));
    t.doc.graph.setParamInputs(clump, {"affect", "seed"});
    // The seed is second in the list of param inputs, hence the + 1. Affect is listed first again
    // so that the mask's link keeps its place.
    t.link(value, clump, t.doc.graph.operatorOf(clump).inputs().size() + 1);
    EXPECT_EQ(draggedWhy(t, {{"clump1", {{"seed", 5.0}}}}), "clump1.seed is set by a Value input (the CPU's)");
}

struct ChainRig {
    TestDoc t;
    LookChain chain;
    std::vector<gpu::StageMappedValues> fields;
    // Adds a stage and its empty slots together, so the two lists keep the same length, as
    // checkMappedParams requires.
    void stage(const std::string& name, const std::string& type, int32_t kind) {
        const uint32_t id = t.hook(name, type);
        chain.stages.push_back(LookStage{kind, id, -1, -1, -1, 0});
        fields.emplace_back();
    }
    // Take this reference after the last call to stage(), because growing the list can move the
    // slots.
    gpu::MappedValues& slot(std::size_t stage, int i) { return fields[stage].slots[i]; }
    bool check(std::string& why) { return checkMappedParams(t.doc, chain, fields, why); }
};

TEST(MappedParams, FieldsAfterStagesThatChangeThem) {
    ChainRig rig;
    rig.stage("interp", "Interpolate", 0);
    rig.stage("gravity1", "Gravity", 7);
    // Mode 1 with no flags stands for plain values, which go stale once Interpolate has made new
    // strands.
    rig.slot(1, 0).mode = 1;
    std::string why;
    EXPECT_FALSE(rig.check(why));
    EXPECT_EQ(why, "gravity1.strength reads what Interpolate makes (the CPU's while Interpolate runs)");
    rig.slot(1, 0).flags[kFieldBlendedByInterpolate] = 1;
    EXPECT_TRUE(rig.check(why));

    // On the first stage of the run the same map passes.
    ChainRig first;
    first.stage("gravity1", "Gravity", 7);
    first.slot(0, 0).mode = 1;
    // Reading the points is allowed here because no stage has run before this one.
    first.slot(0, 0).readsStrands = 1;
    EXPECT_TRUE(first.check(why)) << why;

    ChainRig flyaway;
    flyaway.stage("fly", "Flyaway", 8);
    flyaway.stage("clump1", "Clump", 2);
    flyaway.slot(1, 2).mode = 1;
    EXPECT_FALSE(flyaway.check(why));
    EXPECT_EQ(why, "clump1.affect reads what a Flyaway or Blend before it writes (the CPU's)");
    // A program is accepted after a Flyaway, even with readsStrands set.
    flyaway.slot(1, 2).program = std::make_shared<gpu::FieldProgram>();
    flyaway.slot(1, 2).readsStrands = 1;
    EXPECT_TRUE(flyaway.check(why)) << why;
    flyaway.slot(1, 2).program.reset();
    // The fixed flag gets past the Flyaway rule, but readsStrands is still 1 and this is the
    // second stage, so the points rule refuses it.
    flyaway.slot(1, 2).flags[kFieldFixed] = 1;
    EXPECT_FALSE(flyaway.check(why));
    EXPECT_EQ(why, "clump1.affect reads the points, which the run moves before it");

    // Leaves two stages with one entry of fields, which is refused before any slot is read.
    flyaway.fields.pop_back();
    EXPECT_FALSE(flyaway.check(why));
    EXPECT_EQ(why, "the mapped params were read for another chain");
}

TEST(MappedParams, CurlWidthsAfterAWidth) {
    ChainRig rig;
    rig.stage("width1", "Width", 5);
    rig.stage("curl1", "Curl", 4);
    rig.slot(1, 0).mode = 1;
    rig.slot(1, 0).flags[kFieldStrandWidths] = 1;
    std::string why;
    // Widths after a Width stage pass as long as the curl's coherence is not "clump".
    EXPECT_TRUE(rig.check(why)) << why;
    rig.t.params(rig.chain.stages[1].node).set("coherence", std::string("clump"));
    EXPECT_FALSE(rig.check(why));
    EXPECT_EQ(why, "curl1 coils each clump by widths a Width before it makes (the CPU's)");
    EXPECT_EQ(mappedSlotName(2, 1), "volumize");
    // Kind 29 lies past the table's last row, 24, and gives an empty name.
    EXPECT_EQ(mappedSlotName(29, 0), "");
}

}  // namespace
}  // namespace quorvane
