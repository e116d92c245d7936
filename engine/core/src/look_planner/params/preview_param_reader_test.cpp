/*
 * Checks which value the reader gives for a parameter when the stored set, the node's limits, a
 * map and a live drag compete for it. A small rig holds one Clump node and the drag map, and hands
 * out readers that point into both. Tests change the map or the node before or after taking a
 * reader, then compare the typed reads and the refusals of scale.
 */
#include "preview_param_reader.h"

#include <gtest/gtest.h>

#include "look_planner_test_graph.h"

namespace quorvane {
namespace {

using plannertest::TestDoc;

// The rig must outlive its readers, which point at its document and its drag map. Strength has
// limits 0 to 1 and radius has none, so the same dragged value can be tried with and without
// clamping.
struct ReaderRig {
    TestDoc t;
    uint32_t node = 0;
    DraggedParams dragged;
    ReaderRig() {
        node = t.hook("clump1", "Clump");
        auto limits = std::make_shared<ParamSet::LimitMap>();
        (*limits)["strength"] = ParamSet::Limits{0.0, 1.0};
        t.params(node).setDefaults(nullptr, limits);
        t.params(node).set("strength", 0.5);
        t.params(node).set("radius", 2.0);
    }
    PreviewParamReader reader() const { return PreviewParamReader(t.doc, dragged, node, t.doc.graph.operatorOf(node).params()); }
};

MapRef expressionMap(const std::string& text) {
    MapRef map;
    map.source = MapRef::Source::Expression;
    map.name = text;
    return map;
}

TEST(PreviewParamReader, NothingDraggedReadsTheStoredParams) {
    ReaderRig rig;
    const PreviewParamReader reader = rig.reader();
    EXPECT_EQ(reader.nodeName, "clump1");
    EXPECT_EQ(reader.time, 0.0);
    EXPECT_EQ(reader.framesPerSecond, 24.0);
    EXPECT_EQ(reader.number("strength"), 0.5);
    EXPECT_EQ(reader.number("missing"), 0.0);
    // An unset ramp reads as the constant 1, which is a single key at position 0.
    const Ramp unset = reader.ramp("profile");
    ASSERT_EQ(unset.keys.size(), 1u);
    EXPECT_EQ(unset.keys[0].first, 0.0f);
    EXPECT_EQ(unset.keys[0].second, 1.0f);
    float scale = -1.0f;
    std::string why;
    EXPECT_TRUE(reader.scale("strength", scale, why));
    EXPECT_EQ(scale, 0.5f);
}

TEST(PreviewParamReader, DraggedNumbersAreClampedToTheLimits) {
    ReaderRig rig;
    rig.dragged["clump1"]["strength"] = -3.0;
    rig.dragged["clump1"]["radius"] = -3.0;
    // A drag under another node's name must not reach clump1, though the parameter name is the
    // same.
    rig.dragged["other"]["strength"] = 0.9;
    const PreviewParamReader reader = rig.reader();
    EXPECT_EQ(reader.number("strength"), 0.0);
    EXPECT_EQ(reader.number("radius"), -3.0);  // no limits kept: as dragged
    // The reader already exists here; it sees the new 7 through its pointer and clamps it to 1.
    rig.dragged["clump1"]["strength"] = 7.0;
    EXPECT_EQ(reader.number("strength"), 1.0);
    float scale = 0.0f;
    std::string why;
    EXPECT_TRUE(reader.scale("strength", scale, why));
    EXPECT_EQ(scale, 1.0f);

    // A copy reads the same drag.
    PreviewParamReader copy(reader);
    // The time belongs to the copy alone and has no part in reading a number.
    copy.time = 2.0;
    EXPECT_EQ(copy.number("strength"), 1.0);
    EXPECT_EQ(copy.nodeName, "clump1");
}

TEST(PreviewParamReader, NumbersOverMapsAreTheCpus) {
    ReaderRig rig;
    rig.t.params(rig.node).set("strength", expressionMap("$u"));
    float scale = -1.0f;
    std::string why;
    {
        const PreviewParamReader reader = rig.reader();
        EXPECT_TRUE(reader.scale("strength", scale, why));
        // With a map held and no drag, the scale is a neutral 1 in place of a stored number.
        EXPECT_EQ(scale, 1.0f);
    }
    rig.dragged["clump1"]["strength"] = 0.25;
    const PreviewParamReader reader = rig.reader();
    // The plain number read still answers with the drag; scale is the call that refuses it.
    EXPECT_EQ(reader.number("strength"), 0.25);
    // Reset to a value scale would not produce, to show that a refusal leaves the output alone.
    scale = -1.0f;
    EXPECT_FALSE(reader.scale("strength", scale, why));
    EXPECT_EQ(scale, -1.0f);
    EXPECT_EQ(why, "clump1.strength holds a map: a number dragged over it is the CPU's");
}

TEST(PreviewParamReader, DraggedValuesOfAnotherKindAreIgnored) {
    ReaderRig rig;
    Ramp ramp;
    ramp.keys = {{0.0f, 0.2f}, {1.0f, 0.8f}};
    rig.dragged["clump1"]["strength"] = ramp;
    rig.dragged["clump1"]["profile"] = ramp;
    // The vector is of no use to a number read or a ramp read, so radius falls back to its stored
    // 2 for one and to the constant ramp for the other.
    rig.dragged["clump1"]["radius"] = Vec3f(1.0f, 2.0f, 3.0f);
    const PreviewParamReader reader = rig.reader();
    EXPECT_EQ(reader.number("strength"), 0.5);
    EXPECT_EQ(reader.number("radius"), 2.0);
    EXPECT_EQ(reader.ramp("profile").keys, ramp.keys);
    EXPECT_EQ(reader.ramp("radius").keys.size(), 1u);
}

TEST(PreviewParamReader, VectorsAndFields) {
    ReaderRig rig;
    rig.t.params(rig.node).set("direction", Vec3f(0.0f, 1.0f, 0.0f));
    rig.t.params(rig.node).set("driven", expressionMap("$u"));
    {
        const PreviewParamReader reader = rig.reader();
        Vec3f out(9.0f, 9.0f, 9.0f);
        EXPECT_TRUE(reader.field("direction", out));
        EXPECT_EQ(out.y, 1.0f);
        EXPECT_EQ(reader.vector("direction").y, 1.0f);
        // The stored expression makes field report false; the drag below is returned before the
        // expression is looked at.
        EXPECT_FALSE(reader.field("driven", out));
    }
    rig.dragged["clump1"]["driven"] = Vec3f(0.0f, 0.0f, 2.0f);
    const PreviewParamReader reader = rig.reader();
    Vec3f out;
    EXPECT_TRUE(reader.field("driven", out));
    EXPECT_EQ(out.z, 2.0f);
    EXPECT_EQ(reader.vector("driven").z, 2.0f);
}

TEST(PreviewParamReader, FindDraggedValuesByNodeName) {
    ReaderRig rig;
    rig.dragged["clump1"]["strength"] = 0.3;
    rig.dragged["clump1"]["profile"] = Ramp::constant(0.5f);
    const double* number = findDraggedNumber(rig.dragged, rig.t.doc, rig.node, "strength");
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(*number, 0.3);
    // The ramp is found by the untyped lookup but is no number, so the typed one gives null.
    EXPECT_EQ(findDraggedNumber(rig.dragged, rig.t.doc, rig.node, "profile"), nullptr);
    EXPECT_NE(findDraggedValue(rig.dragged, rig.t.doc, rig.node, "profile"), nullptr);
    EXPECT_EQ(findDraggedValue(rig.dragged, rig.t.doc, rig.node, "radius"), nullptr);
    EXPECT_EQ(findDraggedValue(rig.dragged, "nobody", "strength"), nullptr);
}

}  // namespace
}  // namespace quorvane
