/*
 * Tests the nodes that produce fields, single values and curves, both as bare field value objects
 * and as operators created by name from a registry. Helpers at the top build that registry,
 * straight test strands and a catcher that turns a thrown exception into text, so refusals are
 * checked word for word. Operator tests set parameters, evaluate, then unwrap the resulting node
 * value into a field, uniform or ramp before sampling it. A field that depends on strands is
 * sampled through a copy prepared for one strand set, while uniform and surface fields are read
 * directly. Inputs from the host reach operators through an evaluation context that points at a
 * table of named, stamped externals.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/expr/expression_environment.h>
#include <quorvane/ops/field_values.h>
#include <quorvane/graph/graph.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/graph/map_catalog.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "scalp/scalp_test_meshes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Returns the exception's message, or "no error" when f finishes, so a call that wrongly succeeds
// shows up as a plain string mismatch. Anything not derived from std::exception passes through.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Builds the registry once, on the first call, and keeps it apart from the built-in one, so the
// tests that use make() see just the operators listed here.
const OperatorRegistry& fieldRegistry() {
    static const OperatorRegistry registry = [] {
        OperatorRegistry r;
        // The braced list deduces one type for fn, so each register function in it must have the
        // same signature.
        for (auto fn : {&registerMapOperator, &registerValueOperator, &registerControlOperator,
                        &registerExpressionOperator, &registerFieldNoiseOperator, &registerFieldRemapOperator,
                        &registerFieldCombineOperator, &registerCurveOperator})
            fn(r);
        return r;
    }();
    return registry;
}

std::unique_ptr<Operator> make(const std::string& type) { return fieldRegistry().create(type); }

// Strand i stands at x = i and rises straight along y, so its two points are exactly lengths[i]
// apart. Ids start at 1 while indices start at 0: index 2 has id 3.
std::shared_ptr<const StrandSet> strandsOfLengths(const std::vector<float>& lengths) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < lengths.size(); ++i)
        set->addStrand(i + 1, {Vec3f{float(i), 0, 0}, Vec3f{float(i), lengths[i], 0}});
    return set;
}

// Uses EXPECT because a gtest ASSERT cannot return out of a function that has a result. A null
// field is therefore still returned after the failure is recorded. The pointer to value is needed
// just for this call, so passing a temporary is fine.
std::shared_ptr<const FieldValue> fieldOf(const NodeValue& value) {
    std::shared_ptr<const FieldValue> field = fieldFromValue(&value);
    EXPECT_TRUE(field);
    return field;
}

Ramp straightLine() {
    Ramp r = Ramp::linear(0.0f, 1.0f);
    r.straight = true;
    return r;
}

TEST(FieldValues, AnswersAtTheEdges) {
    auto a = constantField(0.75f);
    // With both input ends at 0.5 there is no width to divide by, so the remap acts as a step:
    // below 0.5 takes the curve's start, 0.5 and above takes its end.
    const RemapFieldValue step(a, 0.5f, 0.5f, straightLine(), 0.0f, 1.0f);
    Ramp stepCurve;
    stepCurve.keys = {{0.0f, 0.2f}, {1.0f, 0.9f}};
    const RemapFieldValue flat(a, 0.5f, 0.5f, stepCurve, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(flat.remap(0.4f), 0.2f);  // curve(0)
    EXPECT_FLOAT_EQ(flat.remap(0.5f), 0.9f);  // curve(1)
    EXPECT_FLOAT_EQ(step.remap(0.6f), 1.0f);
    const RemapFieldValue flipped(a, 1.0f, 0.0f, straightLine(), 0.0f, 1.0f);
    // Input ends given high to low reverse the map: (0.25 - 1) / (0 - 1) = 0.75.
    EXPECT_FLOAT_EQ(flipped.remap(0.25f), 0.75f);
    // The ends are exact, not min + (max - min) * 1.
    const RemapFieldValue tenfold(a, 0.0f, 1.0f, straightLine(), 0.1f, 10.0f);
    EXPECT_EQ(tenfold.upperBound(), 10.0f);

    const struct {
        const char* what;
        std::shared_ptr<const FieldValue> b;
        float bValue;
        int32_t mode;
        float fraction;
        float at;
        float bound;
    } cases[] = {
        {"subtract, no b", nullptr, 0.25f, CombineFieldValue::Subtract, 0.5f, 0.5f, 0.5f},
        {"subtract, b bounded by 2", constantField(2.0f), 0.25f, CombineFieldValue::Subtract, 0.5f, -1.25f, 0.75f},
        {"add, no b", nullptr, 0.25f, CombineFieldValue::Add, 0.5f, 1.0f, 1.0f},
        {"mix at 0 gives a", constantField(2.0f), 0.0f, CombineFieldValue::Mix, 0.0f, 0.75f, 2.0f},
        {"mix at 1 gives b", constantField(2.0f), 0.0f, CombineFieldValue::Mix, 1.0f, 2.0f, 2.0f},
        {"an unknown mode gives a", constantField(2.0f), 0.0f, 9, 0.5f, 0.75f, 0.75f},
    };
    const StrandSet none;
    // With a = 0.75, bValue counts only when b is null: 0.75 - 0.25 = 0.5, but a connected b of 2
    // gives 0.75 - 2 = -1.25. The bound must hold over the whole field, so subtracting a connected
    // b leaves a's 0.75, since knowing b's upper bound says nothing of how low b goes. Mix takes
    // the larger input bound, 2, even at fraction 0. Add and subtract ignore the fraction.
    for (const auto& c : cases) {
        const CombineFieldValue combined(a, c.b, c.bValue, c.mode, c.fraction);
        // A default root will do, since a uniform field gives the same answer anywhere on the
        // surface.
        EXPECT_FLOAT_EQ(combined.atSurfacePoint(StrandRoot()), c.at) << c.what;
        EXPECT_FLOAT_EQ(combined.upperBound(), c.bound) << c.what;
        EXPECT_TRUE(combined.isUniform()) << c.what;
        EXPECT_EQ(combined.scaleHint(), -1.0f) << c.what;  // two uniform inputs give none
    }

    auto scalp = std::make_shared<const ScalpMesh>(scalp_testing::bumpyGrid(6));
    // The last two arguments are the output range, given here from 3 down to 1. The upper bound
    // must be the larger end whichever comes first, or a consumer relying on it would be told 1
    // while samples reach above that.
    const NoiseFieldValue inverted(scalp, 3.0f, Vec3f{0.1f, 0.2f, 0.3f}, 7, 3, 3.0f, 1.0f);
    EXPECT_EQ(inverted.upperBound(), 3.0f);
    for (int32_t f = 0; f < 20; ++f) {
        const float v = inverted.atSurfacePoint(StrandRoot{f, 0.25f, 0.25f});
        EXPECT_GE(v, 1.0f);
        EXPECT_LE(v, 3.0f);
    }
    EXPECT_FALSE(inverted.readsStrands());
    auto c = constantField(2.5f);
    // The strand set is empty, so index 0 names no strand; a constant answers without looking at
    // it.
    EXPECT_EQ(c->at(none, 0), 2.5f);
    EXPECT_EQ(c->upperBound(), 2.5f);
    EXPECT_TRUE(c->isUniform());
    EXPECT_FALSE(c->readsStrands());
}

// A shared map is never bound: two consumers on different strands, sampled
// at once, each see their own longest strand.
TEST(FieldValues, EachConsumerBindsItsOwnCopy) {
    // Left at its default parameters, the expression gives each strand's length over the longest
    // in the set, which makes the result depend on the strands it was prepared for.
    std::unique_ptr<Operator> expression = make("Expression");
    const std::shared_ptr<const FieldValue> shared = fieldOf(expression->evaluate(EvalContext{}, {}));
    const std::shared_ptr<const StrandSet> sets[2] = {strandsOfLengths({1, 2, 3, 4}),
                                                      strandsOfLengths({1, 2, 8, 1, 1, 2})};
    // Builds a consumer the way an operator would: the shared field is wired into a parameter,
    // then prepare() binds it to these strands. params ends with the lambda, so the returned field
    // must not need it afterwards.
    auto consumer = [&](const StrandSet& strands) {
        ParamSet params;
        params.set("amount", ParamValue{1.0});
        params.setFieldInput("amount", shared);
        ScalarField field(params, "amount", nullptr, nullptr);
        field.prepare(strands);
        return field;
    };
    std::vector<float> serial[2];
    for (int k = 0; k < 2; ++k) {
        ScalarField field = consumer(*sets[k]);
        for (std::size_t i = 0; i < sets[k]->strandCount(); ++i) serial[k].push_back(field.at(*sets[k], i));
    }
    // Length 2 of a longest 4 gives 0.5. In the other set the third strand is itself the longest,
    // 8 / 8 = 1. A binding leaked from one set to the other would change these numbers.
    EXPECT_FLOAT_EQ(serial[0][1], 0.5f);
    EXPECT_FLOAT_EQ(serial[1][2], 1.0f);
    // Sized up front to the strand counts, so each task writes into slots of its own vector and
    // nothing reallocates while both run.
    std::vector<float> parallel[2] = {std::vector<float>(4), std::vector<float>(6)};
    parallelRange(
        0, 2,
        [&](std::size_t k) {
            // The consumer is made inside the task so that preparing, not just sampling, can
            // overlap with the other set's. The repeated rounds give the two more time to collide.
            ScalarField field = consumer(*sets[k]);
            for (int round = 0; round < 200; ++round)
                for (std::size_t i = 0; i < sets[k]->strandCount(); ++i) parallel[k][i] = field.at(*sets[k], i);
        },
        1);
    // Exact comparison: the same inputs go through the same arithmetic, so running in parallel may
    // not alter even the last bit.
    EXPECT_EQ(parallel[0], serial[0]);
    EXPECT_EQ(parallel[1], serial[1]);
    // The shared value itself stays unbound.
    EXPECT_EQ(shared->scalarField()->preparedStrands, nullptr);
}

// Holds a Map operator and the externals it reads. The context points at this object's own
// externals, so a copied or moved fixture would still point at the old one; each test builds its
// fixture in place.
struct MapFixture {
    ExternalInputs externals;
    EvalContext context;
    std::unique_ptr<Operator> op = make("Map");

    MapFixture() { context.externals = &externals; }
    void name(const std::string& n) { op->params().set("name", ParamValue{n}); }
    // Publishes a fresh catalogue with one entry, replacing any earlier one. A second call thus
    // changes the kind of "m" rather than adding to it, under the same stamp 5.
    void catalog(const std::string& n, const std::string& kind, const std::string& path) {
        auto value = std::make_shared<MapCatalogValue>();
        value->entries[n] = MapCatalogEntry{kind, path, 1};
        externals.set("maps", std::shared_ptr<const MapCatalogValue>(std::move(value)), 5);
    }
    std::string error() {
        return errorOf([&] { op->evaluateOutputs(context, {}); });
    }
};

TEST(MapNode, RefusesWhatItCannotRead) {
    {
        MapFixture f;
        f.name("");
        f.catalog("m", "texture", "");
        EXPECT_EQ(f.error(), "Map: name the map (Groom Tools > Paint)");
    }
    {
        MapFixture f;
        f.name("m");
        f.catalog("m", "texture", "");
        EXPECT_EQ(f.error(), "Map 'm': the texture map has no image file yet (paint it in Groom Tools > Paint)");
        // A texture entry without a file has no content to key on, and asking for its hash gives 0
        // instead of throwing.
        EXPECT_EQ(f.op->contextHash(f.context), 0u);
    }
    {
        MapFixture f;
        f.name("x.exr");
        EXPECT_EQ(f.error(), "Map: no map or image named 'x.exr' (Groom Tools > Paint > New... makes a map)");
    }
    {
        // Read as an image: it then needs a scalp with UVs.
        MapFixture f;
        // No catalogue entry exists here either, yet the tile pattern gets past the name lookup,
        // and the refusal comes from the missing scalp.
        f.name("skin.<UDIM>.png");
        EXPECT_EQ(f.error(), "param 'map': a texture map needs a scalp with UVs");
    }
    {
        MapFixture f;
        f.name("m");
        f.catalog("m", "vertices", "");
        EXPECT_EQ(f.error(),
                  "Map 'm': the vertex map does not fit this scalp (paint it again, or convert it, in Groom Tools > "
                  "Paint)");
        f.catalog("m", "guides", "");
        EXPECT_EQ(f.error(), "Map 'm': no guide carries the layer (paint it in Groom Tools > Paint)");
    }
}

TEST(MapNode, ColourSetBeatsAGuideLayerOfTheSameName) {
    MapFixture f;
    ScalpMesh mesh = scalp_testing::quadMesh();
    // One colour per triangle corner, hence three times the triangle count.
    mesh.setColorSet("m", std::vector<Rgba>(3 * mesh.triangles.size(), Rgba{0.25f, 0.25f, 0.25f, 1.0f}));
    auto scalp = std::make_shared<const ScalpMesh>(std::move(mesh));
    f.externals.set("scalp", scalp, 1);
    auto guides = std::make_shared<GuideSet>();
    Guide guide;
    guide.points = {Vec3f{0, 0, 0}, Vec3f{0, 1, 0}};
    // A different value from the colour set's, so the result shows which source won: with the
    // range inverted below, 0.9 would come out as 0.1 and the colour's 0.25 as 0.75.
    guide.attributes["m"] = 0.9f;
    guides->guides.push_back(guide);
    f.externals.set("guides", std::shared_ptr<const GuideSet>(guides), 2);
    f.name("m");
    f.op->params().set("min", ParamValue{1.0});
    f.op->params().set("max", ParamValue{0.0});
    const std::vector<NodeValue> out = f.op->evaluateOutputs(f.context, {});
    ASSERT_EQ(out.size(), 6u);
    const StrandRoot root{0, 0.2f, 0.3f};
    // The colour is an opaque grey, so the first four outputs agree: 1 + (0 - 1) * 0.25 = 0.75.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(fieldOf(out[k])->atSurfacePoint(root), 0.75f) << k;
    EXPECT_FLOAT_EQ(fieldOf(out[4])->atSurfacePoint(root), 0.0f);  // alpha 1, inverted
    EXPECT_TRUE(fieldOf(out[5])->hasColor());
    // The cache key is the colour set's own hash, so it follows the painted colours.
    EXPECT_EQ(f.op->contextHash(f.context), scalp->colorSetHash("m"));
}

TEST(MapNode, GuideLayerFoundOnlyOnTheHierarchy) {
    MapFixture f;
    auto guides = std::make_shared<GuideSet>();
    // The plain guide set carries only an unrelated layer, which forces the lookup for "m" to go
    // on to the hierarchy.
    guides->addGuide(1, {Vec3f{0, 0, 0}, Vec3f{0, 1, 0}}).attributes["other"] = 0.1f;
    f.externals.set("guides", std::shared_ptr<const GuideSet>(guides), 2);
    GuideHierarchy hierarchy;
    const int32_t group = hierarchy.addGroup("g", 0);
    GuideSet carried;
    carried.addGuide(1, {Vec3f{0, 0, 0}, Vec3f{0, 1, 0}}).attributes["m"] = 0.6f;
    hierarchy.addGuides(group, carried, TubeProfile());
    const auto shared = std::make_shared<const GuideHierarchy>(hierarchy);
    f.externals.set("hierarchy", shared, 7);
    f.name("m");
    f.catalog("m", "guides", "");
    const std::vector<NodeValue> out = f.op->evaluateOutputs(f.context, {});
    ASSERT_EQ(out.size(), 6u);
    const StrandSet strands = *strandsOfLengths({1});
    // A guide layer is read per strand, so the field is first prepared for this set. The one guide
    // carries 0.6, and the strand stands at its root.
    EXPECT_FLOAT_EQ(fieldOf(out[0])->prepared(strands)->at(strands, 0), 0.6f);
    // A new hierarchy stamp is a new cache key.
    const uint64_t before = f.op->contextHash(f.context);
    // The same hierarchy object goes in again and only the stamp moves from 7 to 8, so the hash
    // must take in the stamp, not just the pointer or contents.
    f.externals.set("hierarchy", shared, 8);
    EXPECT_NE(f.op->contextHash(f.context), before);
}

TEST(ValueAndControl, GiveTheirValues) {
    std::unique_ptr<Operator> value = make("Value");
    // A kind the node does not know is treated as a number.
    value->params().set("kind", ParamValue{std::string("x")});
    value->params().set("number", ParamValue{0.5});
    EXPECT_EQ(value->output().valueKind, ValueKind::Number);
    const NodeValue number = value->evaluate(EvalContext{}, {});
    const auto uniform = uniformFromValue(&number);
    ASSERT_TRUE(uniform);
    EXPECT_EQ(std::get<double>(uniform->value), 0.5);
    EXPECT_FALSE(uniform->timeVarying);
    value->params().set("kind", ParamValue{std::string("color")});
    // The output kind follows the parameter straight away, before any evaluation, so connections
    // can be checked against it.
    EXPECT_EQ(value->output().valueKind, ValueKind::Vec3);
    value->params().set("kind", ParamValue{std::string("bool")});
    value->params().set("on", ParamValue{true});
    const NodeValue on = value->evaluate(EvalContext{}, {});
    // std::get throws if the variant holds another type, so this also proves the value is a real
    // bool and not a number.
    EXPECT_EQ(std::get<bool>(uniformFromValue(&on)->value), true);

    std::unique_ptr<Operator> control = make("Control");
    control->params().set("default", ParamValue{0.25});
    const StrandSet strands = *strandsOfLengths({1, 2});
    // With no externals in the context, the control falls back to its default as a constant, the
    // same on each strand.
    EXPECT_EQ(fieldOf(control->evaluate(EvalContext{}, {}))->at(strands, 1), 0.25f);
    // The external's key is "control:" followed by the control's name, which is "control" when
    // left unset.
    EXPECT_EQ(control->externalInputs(), std::vector<std::string>{"control:control"});
    ExternalInputs externals;
    auto hosted = constantField(0.8f);
    externals.set("control:control", hosted, 3);
    EvalContext context;
    context.externals = &externals;
    // Compares pointers: the host's field is handed on as it is, not wrapped or copied.
    EXPECT_EQ(fieldOf(control->evaluate(context, {})).get(), hosted.get());
}

TEST(ExpressionNode, ValueModeReadsOnlyTheFrameAndItsVariables) {
    ExpressionEnvironment env;
    env.frame = 12.0;
    // Expressions take the frame from the environment swapped in here, so 2 * $frame becomes 2 *
    // 12 = 24.
    const ExpressionEnvironment* previous = swapExpressionEnvironment(&env);
    std::unique_ptr<Operator> op = make("Expression");
    op->params().set("output", ParamValue{std::string("value")});
    const struct {
        const char* text;
        double value;
        bool varying;
    } good[] = {{"2 * $frame", 24.0, true}, {"3", 3.0, false}, {"$a + 1", 1.5, false}};
    op->params().set("variables", ParamValue{std::string("{\"a\": 0.5}")});
    // Only an expression that reads the frame is marked as varying. $a + 1 is fixed at 0.5 + 1 =
    // 1.5, because the variable is a stored number.
    for (const auto& c : good) {
        op->params().set("expression", ParamValue{std::string(c.text)});
        const NodeValue v = op->evaluate(EvalContext{}, {});
        const auto uniform = uniformFromValue(&v);
        ASSERT_TRUE(uniform) << c.text;
        EXPECT_EQ(std::get<double>(uniform->value), c.value) << c.text;
        EXPECT_EQ(uniform->timeVarying, c.varying) << c.text;
    }
    // Each of these needs a strand, a point or a map, and a single value has none to offer. They
    // are refused with one shared message instead of being given a made-up value.
    for (const char* text : {"$length", "rand()", "rand(0, 1)", "map(\"m\")", "clumpId"}) {
        op->params().set("expression", ParamValue{std::string(text)});
        EXPECT_EQ(errorOf([&] { op->evaluate(EvalContext{}, {}); }),
                  "Expression: set to give one value, it reads only frame, time and its own variables (no strand, "
                  "point, channel, map or rand: those are per strand; set it to give a field)")
            << text;
    }
    op->params().set("expression", ParamValue{std::string()});
    EXPECT_EQ(errorOf([&] { op->evaluate(EvalContext{}, {}); }), "Expression: the expression is empty");
    // Port type and external inputs come from the parameters alone. Value mode asks for no
    // externals; field mode adds the scalp, since it may be sampled on the surface.
    EXPECT_EQ(op->output().type, PortType::Value);
    EXPECT_TRUE(op->externalInputs().empty());
    op->params().set("output", ParamValue{std::string("field")});
    EXPECT_EQ(op->output().type, PortType::Field);
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"scalp"});
    restoreExpressionEnvironment(previous);
}

TEST(ExpressionNode, AControlBoundVariableTakesTheHostsValue) {
    std::unique_ptr<Operator> op = make("Expression");
    op->params().set("output", ParamValue{std::string("value")});
    op->params().set("expression", ParamValue{std::string("$a")});
    // A variable can be a bare number or, as here, an object: "value" is used until the host
    // supplies the control named by "control".
    op->params().set("variables", ParamValue{std::string("{\"a\": {\"value\": 0.5, \"control\": \"k\"}}")});
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"control:k"});
    ExternalInputs externals;
    EvalContext context;
    context.externals = &externals;
    const struct {
        const char* what;
        bool hosted;
        double value;
    } cases[] = {{"no control", false, 0.5}, {"hosted control", true, 0.8}};
    // Order matters: externals keeps the hosted field once set, so the case without a control must
    // come first. The field-mode check after the loop relies on it still being there.
    for (const auto& c : cases) {
        if (c.hosted) externals.set("control:k", constantField(0.8f), 4);
        const NodeValue v = op->evaluate(context, {});
        const auto uniform = uniformFromValue(&v);
        ASSERT_TRUE(uniform) << c.what;
        // Both sides are narrowed to float because the hosted 0.8f, widened to double, is not
        // equal to the double 0.8.
        EXPECT_FLOAT_EQ(static_cast<float>(std::get<double>(uniform->value)), static_cast<float>(c.value)) << c.what;
        // Bound to a control, the value may change with the host's.
        EXPECT_TRUE(uniform->timeVarying) << c.what;
    }
    op->params().set("output", ParamValue{std::string("field")});
    EXPECT_EQ(op->externalInputs(), (std::vector<std::string>{"scalp", "control:k"}));
    const StrandSet strands = *strandsOfLengths({1});
    EXPECT_FLOAT_EQ(fieldOf(op->evaluate(context, {}))->prepared(strands)->at(strands, 0), 0.8f);
}

TEST(FieldNodes, RefusalsAndCurves) {
    std::unique_ptr<Operator> combine = make("FieldCombine");
    // Mode names are case-sensitive, and the node refuses an unknown one, unlike
    // CombineFieldValue, which quietly gives a. The input is connected so that the mode is the
    // only thing to object to.
    combine->params().set("mode", ParamValue{std::string("Add")});
    EXPECT_EQ(errorOf([&] { combine->evaluate(EvalContext{}, {NodeValue{constantField(1.0f)}}); }),
              "FieldCombine: unknown mode 'Add'");
    combine->params().set("mode", ParamValue{std::string("add")});
    EXPECT_EQ(errorOf([&] { combine->evaluate(EvalContext{}, {}); }), "FieldCombine: connect a field to 'a'");
    // With no second input connected, the parameter b stands in for it: 1 + 0.25 = 1.25.
    combine->params().set("b", ParamValue{0.25});
    const NodeValue added = combine->evaluate(EvalContext{}, {NodeValue{constantField(1.0f)}});
    EXPECT_FLOAT_EQ(fieldOf(added)->atSurfacePoint(StrandRoot()), 1.25f);
    std::unique_ptr<Operator> remap = make("FieldRemap");
    EXPECT_EQ(errorOf([&] { remap->evaluate(EvalContext{}, {}); }), "FieldRemap: connect a field to 'in'");

    std::unique_ptr<Operator> curve = make("Curve");
    Ramp keys;
    keys.keys = {{0.0f, 0.2f}, {1.0f, 0.8f}};
    curve->params().set("curve", ParamValue{keys});
    curve->params().set("flip", ParamValue{true});
    curve->params().set("min", ParamValue{10.0});
    curve->params().set("max", ParamValue{20.0});
    NodeValue v = curve->evaluate(EvalContext{}, {});
    // Flipping mirrors the positions, so the keys become 0.8 at 0 and 0.2 at 1. Scaling to 10..20
    // then gives 10 + 0.8 * 10 = 18 and 10 + 0.2 * 10 = 12, with the keys still in rising order.
    std::shared_ptr<const Ramp> flipped = rampFromValue(&v);
    ASSERT_TRUE(flipped);
    ASSERT_EQ(flipped->keys.size(), 2u);
    EXPECT_FLOAT_EQ(flipped->keys[0].first, 0.0f);
    EXPECT_FLOAT_EQ(flipped->keys[0].second, 18.0f);
    EXPECT_FLOAT_EQ(flipped->keys[1].first, 1.0f);
    EXPECT_FLOAT_EQ(flipped->keys[1].second, 12.0f);
    curve->params().set("interpolation", ParamValue{std::string("ease")});
    curve->params().set("flip", ParamValue{false});
    v = curve->evaluate(EvalContext{}, {});
    std::shared_ptr<const Ramp> eased = rampFromValue(&v);
    // Easing is baked into 65 evenly spaced keys, that is 64 steps, so key 32 sits at 32 / 64 =
    // 0.5. The size is asserted first because the indices below depend on it. Unflipped, the curve
    // runs from 12 to 18; a straight line would rise 6 / 64, about 0.094, in its first step.
    ASSERT_EQ(eased->keys.size(), 65u);
    EXPECT_FLOAT_EQ(eased->keys[32].first, 0.5f);
    EXPECT_FLOAT_EQ(eased->keys[32].second, 15.0f);  // halfway between the keys
    EXPECT_FLOAT_EQ(eased->keys[64].second, 18.0f);
    // Flat at each key: the first step is far smaller than a straight line's.
    EXPECT_LT(eased->keys[1].second - eased->keys[0].second, 0.01f);
}

TEST(FieldNodes, NoiseSavedAtVersionOneKeepsTwoOctaves) {
    // loadGraphJson is given no registry, so the node type has to be in the built-in one, not just
    // in the one used by make().
    registerFieldNoiseOperator(OperatorRegistry::builtin());
    // Loads a one-node graph and reads back its octaves. The version text goes inside the node and
    // is separate from the document's own version at the front. The fallback of 0 matches neither
    // expected count, so a missing parameter fails the test.
    const auto octavesOf = [](const std::string& version) {
        const GraphDocument document =
            loadGraphJson("{\"version\": 1, \"output\": \"n\", \"nodes\": [{\"name\": \"n\", \"type\": \"FieldNoise\"" +
                          version + "}]}");
        return document.graph.operatorOf(document.names.at("n")).params().getInt("octaves", 0);
    };
    // A node saved at version 1 is given 2 octaves on loading, keeping its old look. One with no
    // version counts as current and, like version 2, gets the default of 1.
    EXPECT_EQ(octavesOf(", \"version\": 1"), 2);
    EXPECT_EQ(octavesOf(""), 1);
    EXPECT_EQ(octavesOf(", \"version\": 2"), 1);
}

}  // namespace
}  // namespace quorvane
