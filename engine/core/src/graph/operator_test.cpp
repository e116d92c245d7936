/*
 * Checks the operator base class, the affect mix, field and node values, the registry and the node
 * catalog through their public calls. Small operators from the shared test header stand in for
 * real ones, and TableField supplies affect values chosen by hand so that each mixed result can be
 * worked out on paper. Most tests build their own operators and sets and can run in any order. The
 * exceptions reach the process-wide builtin registry, and one of them adds a type to it that stays
 * there for the tests that follow.
 */
#include "core_test_operators.h"

#include <quorvane/graph/field_value.h>
#include <quorvane/graph/node_catalog.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <thread>

namespace quorvane {
namespace {

using coretest::HookOp;
using coretest::OffsetOp;
using coretest::port;

// Keeps the order of the specs, so comparing the result also pins that an operator's own
// parameters come before the common one.
std::vector<std::string> namesOf(const std::vector<ParamSpec>& specs) {
    std::vector<std::string> names;
    for (const ParamSpec& s : specs) names.push_back(s.name);
    return names;
}

// The common parameter needs strands in and exactly one strands output, since the mix pairs each
// output strand with the input strand of the same index. Two outputs or guide ports rule it out.
TEST(OperatorTest, AffectIsCommonOnlyWhereTheResultCanBeMixed) {
    OffsetOp offset;
    EXPECT_EQ(namesOf(offset.allParamSpecs()), (std::vector<std::string>{"amount", "affect"}));
    // Takes and gives strands just as OffsetOp does, yet gets no common parameter, so the ports
    // alone do not decide it.
    HookOp output("Output", {port("in", PortType::Strands)}, {port("out", PortType::Strands)});
    EXPECT_TRUE(output.allParamSpecs().empty());
    HookOp twoOutputs("Two", {port("in", PortType::Strands)},
                      {port("a", PortType::Strands), port("b", PortType::Strands)});
    EXPECT_FALSE(twoOutputs.supportsAffect());
    HookOp guidesIn("G", {port("in", PortType::Guides)}, {port("out", PortType::Guides)});
    EXPECT_FALSE(guidesIn.supportsAffect());
    // An operator that declares its own "affect" keeps it: there is one spec, not two, and its
    // default is still the text "mine" rather than the common number.
    HookOp own("Own", {port("in", PortType::Strands)}, {port("out", PortType::Strands)},
               {ParamSpec("affect", std::string("mine"))});
    const std::vector<ParamSpec> specs = own.allParamSpecs();
    ASSERT_EQ(specs.size(), 1u);
    EXPECT_EQ(std::get<std::string>(specs[0].defaultValue), "mine");
}

// A stored number is clamped to 0..1 before the choice: -2 becomes 0 and gives Off, 7 becomes 1
// and gives Full, 0.3 stays between and gives Mix. Text cannot be read as an amount and counts as
// Full. A map or a connected field is Mix whatever number is stored beside it.
TEST(OperatorTest, AffectModeFromStoredValueOrField) {
    struct Case {
        const char* what;
        std::optional<ParamValue> stored;
        bool field;
        AffectMode expected;
    } cases[] = {
        {"absent", std::nullopt, false, AffectMode::Full},
        {"one", ParamValue{1.0}, false, AffectMode::Full},
        {"zero", ParamValue{0.0}, false, AffectMode::Off},
        {"part", ParamValue{0.3}, false, AffectMode::Mix},
        {"negative clamps", ParamValue{int64_t(-2)}, false, AffectMode::Off},
        {"seven clamps", ParamValue{int64_t(7)}, false, AffectMode::Full},
        {"text", ParamValue{std::string("x")}, false, AffectMode::Full},
        {"map", ParamValue{MapRef{}}, false, AffectMode::Mix},
        {"field", ParamValue{1.0}, true, AffectMode::Mix},
        {"field without value", std::nullopt, true, AffectMode::Mix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OffsetOp op;
        op.applyDefaults();
        // applyDefaults has just filled in "affect", so without this the two cases with no stored
        // value would test the default instead.
        op.params().erase("affect");
        if (c.stored) op.params().set("affect", *c.stored);
        // The connected field wins over the stored value: the "field" case stores 1.0, which alone
        // would give Full, and still expects Mix.
        if (c.field) op.params().setFieldInput("affect", constantField(0.5f));
        EXPECT_EQ(op.affectMode(), c.expected);
    }
}

// The writes are worked out from the current parameter values at each call. The same operator
// therefore goes from no write to one as its channel name changes, with no second applyDefaults.
TEST(OperatorTest, ChannelWritesSkipEmptyAndPrivateNames) {
    ParamSpec writes("channel", std::string());
    // Marks the parameter's value as the name of a channel the operator writes; channelWrites
    // reports parameters by this mark.
    writes.channel = ChannelUse::Writes;
    HookOp op("W", {port("in", PortType::Strands)}, {port("out", PortType::Strands)}, {writes});
    op.applyDefaults();
    EXPECT_TRUE(op.channelWrites().empty());
    op.params().set("channel", std::string("_hidden"));
    EXPECT_TRUE(op.channelWrites().empty());
    op.params().set("channel", std::string("clumpId"));
    const std::vector<ChannelWrite> w = op.channelWrites();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].name, "clumpId");
    // The write also carries the name of the parameter it came from, so a caller can lead a
    // message about the channel back to the setting.
    EXPECT_EQ(w[0].param, "channel");
    EXPECT_FALSE(w[0].extends);
}

// Pins what the hooks answer for an operator as plain as OffsetOp. Callers lean on these answers
// for each type that does not override them, so changing a default here changes many operators at
// once.
TEST(OperatorTest, BaseDefaults) {
    OffsetOp op;
    op.applyDefaults();
    op.params().set("amount", 2.0);
    op.setLabel("offset");
    op.setVersion(1);

    const std::vector<PortSpec> outputs = op.outputs();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].name, "out");
    EXPECT_EQ(outputs[0].type, PortType::Strands);
    EXPECT_FALSE(outputs[0].optional);
    EXPECT_EQ(outputs[0].valueKind, ValueKind::Any);
    EXPECT_EQ(op.output().name, "out");
    EXPECT_TRUE(op.inputRequired(0));
    EXPECT_FALSE(op.inputRequired(1));
    // Index 7 lies far past the one value this operator is given below and is still active, so the
    // answer says nothing about how many inputs exist.
    for (std::size_t i : {0u, 1u, 7u}) EXPECT_TRUE(op.inputActive(i)) << i;
    int visits = 0;
    // The visitor would answer false, but the count shows it is not called: a walk with nothing to
    // visit reports true.
    EXPECT_TRUE(op.forEachInnerNode("", [&visits](const std::string&, const Operator&) {
        ++visits;
        return false;
    }));
    EXPECT_EQ(visits, 0);
    EXPECT_EQ(op.cacheSalt(), 0u);
    EXPECT_EQ(op.contextHash(EvalContext()), 0u);
    EXPECT_FALSE(op.providesScalp());
    EXPECT_FALSE(op.holdsPlacement());
    EXPECT_TRUE(op.note(EvalContext()).empty());
    EXPECT_TRUE(op.externalInputs().empty());
    EXPECT_TRUE(op.dynamicParamSpecs().empty());

    auto strands = std::make_shared<StrandSet>();
    // Both points start at x 0 and the amount is 2, so the first point must come out at x 2.
    strands->addStrand(1, {{0, 0, 0}, {0, 1, 0}});
    const std::vector<NodeValue> in{NodeValue{std::shared_ptr<const StrandSet>(strands)}};
    const std::vector<NodeValue> all = op.evaluateOutputs(EvalContext(), in);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(strandsFromValue(&all[0])->positions()[0].x, 2.0f);
    IncrementalInputs incremental;
    NodeValue one;
    StrandChanges record;
    // Valid pointers are passed and both calls still answer false, so the refusal comes from the
    // operator having no incremental path and not from a missing argument.
    EXPECT_FALSE(op.evaluateIncremental(EvalContext(), in, &incremental, one, record));
    std::vector<NodeValue> many;
    std::vector<StrandChanges> records;
    EXPECT_FALSE(op.evaluateOutputsIncremental(EvalContext(), in, &incremental, many, records));

    // Neither cache hand-over touches the node or the sets.
    OffsetOp previous;
    previous.applyDefaults();
    // Amount and label differ from those of op (5 against 2, "previous" against "offset"), so a
    // copy in either direction would show in the checks below.
    previous.params().set("amount", 5.0);
    previous.setLabel("previous");
    op.adoptCache(previous);
    const std::shared_ptr<const StrandSet> output = strandsFromValue(&all[0]);
    // A copy, not a reference: a reference would be compared with itself after reuseCache and
    // could not show a change.
    const std::vector<Vec3f> before = output->positions();
    op.reuseCache(output, strands);
    EXPECT_EQ(op.params().getNumber("amount", 0), 2.0);
    EXPECT_EQ(op.label(), "offset");
    EXPECT_EQ(op.effectiveVersion(), 1);
    EXPECT_EQ(output->positions(), before);
    EXPECT_EQ(previous.params().getNumber("amount", 0), 5.0);
}

// Gives the type a version of 2, so that a test can tell the type's version from a stored one.
class VersionedOp : public OffsetOp {
public:
    int32_t version() const override { return 2; }
};

// Zero and negative stored versions count as not set and give the type's 2. A stored 3 is kept
// although it is above the type's own, so nothing is clamped down to the version in the code.
TEST(OperatorTest, StoredVersionAboveZeroWinsElseTheTypes) {
    const struct {
        int32_t stored;
        int32_t effective;
    } cases[] = {{0, 2}, {1, 1}, {3, 3}, {-3, 2}};
    for (const auto& c : cases) {
        VersionedOp op;
        op.setVersion(c.stored);
        EXPECT_EQ(op.effectiveVersion(), c.effective) << c.stored;
    }
}

TEST(OperatorTest, EffectiveVersionAndEvaluationWords) {
    VersionedOp op;
    EXPECT_EQ(op.effectiveVersion(), 2);
    op.setVersion(1);
    EXPECT_EQ(op.effectiveVersion(), 1);
    EXPECT_EQ(evaluationFromName("renderOnly"), Evaluation::RenderOnly);
    // A value outside the enum falls back to a usable word instead of failing.
    EXPECT_STREQ(evaluationName(static_cast<Evaluation>(9)), "always");
    try {
        evaluationFromName("sometimes");
        // Reached only if nothing was thrown. FAIL() records the failure and returns from the
        // test; it does not throw, so the handler below cannot swallow it.
        FAIL();
    } catch (const GraphError& e) {
        EXPECT_STREQ(e.what(), "unknown evaluation 'sometimes' (always, viewportOnly or renderOnly)");
    }
    EXPECT_TRUE(isIdChannel("clumpId"));
    // The bare ending is not enough to make an id channel. This matters to applyAffect, which
    // switches id channels from one value to the other but blends the rest.
    EXPECT_FALSE(isIdChannel("Id"));
}

// The values are set before applyDefaults on purpose: it may only fill gaps. The amount stays 5, a
// parameter without a spec survives, and the missing "affect" arrives as 1.
TEST(OperatorTest, ApplyDefaultsKeepsValuesAndBuildsLimits) {
    OffsetOp op;
    op.params().set("amount", 5.0);
    op.params().set("stray", std::string("kept"));
    op.applyDefaults();
    EXPECT_EQ(op.params().getNumber("amount", 0), 5.0);
    EXPECT_EQ(op.params().getNumber("affect", 0), 1.0);
    EXPECT_TRUE(op.params().has("stray"));
    // Has to stop the test when it fails, since the next lines dereference the limits.
    ASSERT_TRUE(op.params().limits());
    EXPECT_EQ(op.params().limits()->count("affect"), 1u);
    EXPECT_EQ(op.params().limits()->count("amount"), 0u);
    // A value filled in by applyDefaults does not count as authored, while one that was set does,
    // so the two stay distinguishable even when they are equal.
    EXPECT_FALSE(op.params().isAuthored("affect"));
    EXPECT_TRUE(op.params().isAuthored("amount"));
}

// A field giving per strand the value a strand index maps to.
class TableField : public FieldValue {
public:
    // An empty perPoint table makes the field constant along each strand. A filled one must hold a
    // value for each point of the set, in the order of the set's point array.
    explicit TableField(std::vector<float> perStrand, std::vector<float> perPoint = {})
        : perStrand_(std::move(perStrand)), perPoint_(std::move(perPoint)) {}
    // A root on the surface carries no strand index to look up, so this has no table value to
    // give.
    float atSurfacePoint(const StrandRoot&) const override { return 0.0f; }
    float at(const StrandSet&, std::size_t i) const override { return perStrand_[i]; }
    // For a strand whose points begin at 3, point 1 of that strand reads perPoint_[4].
    float atPoint(const StrandSet& s, std::size_t i, std::size_t j) const override {
        return perPoint_.empty() ? perStrand_[i] : perPoint_[s.strandBegin(i) + j];
    }
    bool variesAlongStrand() const override { return !perPoint_.empty(); }
    float upperBound() const override { return 1.0f; }

private:
    std::vector<float> perStrand_;
    std::vector<float> perPoint_;
};

// Wraps a field the way an operator's "affect" parameter would hold it. The scalp and guides may
// be null because TableField reads neither.
ScalarField affectField(std::shared_ptr<const FieldValue> field) {
    ParamSet params;
    params.setFieldInput("affect", std::move(field));
    params.set("affect", MapRef{});  // scale 1
    return ScalarField(params, "affect", nullptr, nullptr);
}

// The two strands sit on either side of one half. At 0.4 the id keeps the input's 1, at 0.6 it
// takes the output's 5, and neither gets a blend such as 2.6, which would name no clump. The width
// channel goes from 0 to 1 and so shows the affect values themselves.
TEST(ApplyAffectTest, MixesStrandChannelsAndSwitchesIds) {
    auto in = coretest::makeStrands(2);
    in->addStrandChannel("clumpId", 1.0f);
    in->addStrandChannel("width", 0.0f);
    // Copied after the channels are added, so both sets have them. The mutable calls below then
    // give the copy storage of its own, while the widths, left untouched, stay shared with the
    // input.
    auto out = std::make_shared<StrandSet>(*in);
    for (Vec3f& p : out->mutablePositions()) p.x += 10.0f;
    (*out->mutableStrandChannel("clumpId")) = {5.0f, 5.0f};
    (*out->mutableStrandChannel("width")) = {1.0f, 1.0f};
    ScalarField field = affectField(std::make_shared<TableField>(std::vector<float>{0.4f, 0.6f}));
    std::shared_ptr<StrandSet> mixed = applyAffect(in, out, field);
    ASSERT_TRUE(mixed);
    EXPECT_EQ((*mixed->strandChannel("clumpId"))[0], 1.0f);
    EXPECT_EQ((*mixed->strandChannel("clumpId"))[1], 5.0f);
    EXPECT_FLOAT_EQ((*mixed->strandChannel("width"))[0], 0.4f);
    EXPECT_FLOAT_EQ((*mixed->strandChannel("width"))[1], 0.6f);
    EXPECT_FLOAT_EQ(mixed->positions()[0].x, 4.0f);
    // Point 3 belongs to the second strand and starts at x 1. The output has it at 11, and 0.6 of
    // the way from 1 to 11 is 7.
    EXPECT_FLOAT_EQ(mixed->positions()[3].x, 1.0f + 6.0f);
    EXPECT_EQ(out->positions()[0].x, 10.0f);                 // the operator's own output is left as it was
    EXPECT_EQ(mixed->widths().data(), in->widths().data());  // widths it shared stay shared
}

// The strand's own value is 1, which would let applyAffect skip the strand if the field did not
// vary along it. The point values 0, 0.5 and 1 must still pull x back to 0 and 5 and leave 10.
TEST(ApplyAffectTest, PerPointValuesMixEvenWhereTheStrandIsWhole) {
    auto in = coretest::makeStrands(1, 3);
    auto out = std::make_shared<StrandSet>(*in);
    for (Vec3f& p : out->mutablePositions()) p.x += 10.0f;
    ScalarField field =
        affectField(std::make_shared<TableField>(std::vector<float>{1.0f}, std::vector<float>{0.0f, 0.5f, 1.0f}));
    std::shared_ptr<StrandSet> mixed = applyAffect(in, out, field);
    ASSERT_TRUE(mixed);
    EXPECT_FLOAT_EQ(mixed->positions()[0].x, 0.0f);
    EXPECT_FLOAT_EQ(mixed->positions()[1].x, 5.0f);
    EXPECT_FLOAT_EQ(mixed->positions()[2].x, 10.0f);
}

// Two strands against three cannot be paired by index, so the answer is null. The table covers the
// larger set, so its length is not what causes the refusal.
TEST(ApplyAffectTest, RefusesAnotherShape) {
    auto in = coretest::makeStrands(2);
    auto out = coretest::makeStrands(3);
    ScalarField field = affectField(std::make_shared<TableField>(std::vector<float>{0.5f, 0.5f, 0.5f}));
    EXPECT_FALSE(applyAffect(in, out, field));
}

// The set is empty and strand 4 is still answered, so a constant field must not look at the
// strands it is handed.
TEST(FieldValueTest, ConstantFieldsFromValues) {
    StrandSet strands;
    const ParamValue number{2.5};
    EXPECT_EQ(constantFieldFromValue(&number)->at(strands, 4), 2.5f);
    const ParamValue yes{true};
    EXPECT_EQ(constantFieldFromValue(&yes)->at(strands, 0), 1.0f);
    const ParamValue colour{Vec3f{0.2f, 0.4f, 0.9f}};
    auto field = constantFieldFromValue(&colour);
    EXPECT_TRUE(field->hasColor());
    EXPECT_TRUE(field->isUniform());
    EXPECT_FALSE(field->readsStrands());
    EXPECT_EQ(field->colorAt(strands, 0).z, 0.9f);
    // As a number the colour is the mean of its parts, (0.2 + 0.4 + 0.9) / 3 = 0.5, while its
    // upper bound is the largest part, 0.9, and so covers each part as well.
    EXPECT_FLOAT_EQ(field->at(strands, 0), 0.5f);
    EXPECT_EQ(field->upperBound(), 0.9f);
    // Text, a ramp and a map reference have no single value to hold, so the result is null, as it
    // is for a null pointer.
    for (const ParamValue& none : {ParamValue{std::string("t")}, ParamValue{Ramp()}, ParamValue{MapRef{}}})
        EXPECT_FALSE(constantFieldFromValue(&none));
    EXPECT_FALSE(constantFieldFromValue(nullptr));
    TableField base({0.3f});
    auto s = coretest::makeStrands(1);
    EXPECT_EQ(base.atPoint(*s, 0, 2), 0.3f);
    // A field without colour of its own repeats its number in the colour parts. The checks after
    // it pin the cautious base answers: it reads strands and is not uniform unless a type says
    // otherwise.
    EXPECT_EQ(base.colorAt(*s, 0).y, 0.3f);
    EXPECT_EQ(base.scaleHint(), -1.0f);
    EXPECT_TRUE(base.readsStrands());
    EXPECT_FALSE(base.isUniform());
}

// A getter gives null in four cases: no value at all, an empty value, a null pointer of the right
// type, and a value of another type. Callers can test the result alone.
TEST(NodeValueTest, GettersTestTheAlternativeAndCompareByIdentity) {
    const NodeValue empty;
    EXPECT_FALSE(strandsFromValue(&empty));
    EXPECT_FALSE(strandsFromValue(nullptr));
    const NodeValue nullStrands = std::shared_ptr<const StrandSet>();
    EXPECT_FALSE(strandsFromValue(&nullStrands));
    const NodeValue guides = std::shared_ptr<const GuideSet>(std::make_shared<GuideSet>());
    EXPECT_FALSE(strandsFromValue(&guides));
    EXPECT_STREQ(nodeValueWord(guides), "guides");
    auto set = std::shared_ptr<const StrandSet>(coretest::makeStrands(1));
    EXPECT_TRUE(sameValue(NodeValue{set}, NodeValue{set}));
    // Both sets are built alike, yet they are different objects and so not the same value.
    // Contents are not compared.
    EXPECT_FALSE(sameValue(NodeValue{set}, NodeValue{std::shared_ptr<const StrandSet>(coretest::makeStrands(1))}));
    EXPECT_TRUE(sameValue(NodeValue{}, NodeValue{}));
    auto uniform = std::make_shared<const UniformValue>(UniformValue{ParamValue{3.0}, false});
    const NodeValue u{uniform};
    EXPECT_TRUE(uniformFromValue(&u));
    // A uniform is not turned into a field on the way out; the caller has to ask for each kind.
    EXPECT_FALSE(fieldFromValue(&u));
}

// "Wind" is added twice and listed once, with the second description, so a later add replaces the
// earlier one. The names come back sorted, not in the order they were added.
TEST(OperatorRegistryTest, CreatesWithDefaultsReplacesAndRefusesUnknown) {
    OperatorRegistry registry;
    registry.add("Wind", {"motion", "first", "", "", false}, [] { return std::make_unique<OffsetOp>(); });
    registry.add("Wet", {}, [] { return std::make_unique<OffsetOp>(); });
    registry.add("Wind", {"motion", "second", "", "", false}, [] { return std::make_unique<OffsetOp>(); });
    EXPECT_EQ(registry.typeNames(), (std::vector<std::string>{"Wet", "Wind"}));
    EXPECT_EQ(registry.info("Wind")->description, "second");
    EXPECT_FALSE(registry.info("Nope"));
    std::unique_ptr<Operator> op = registry.create("Wind");
    // The factory only constructs the operator. The value 1 is there because create calls
    // applyDefaults before handing it over.
    EXPECT_EQ(op->params().getNumber("affect", 0), 1.0);
    EXPECT_TRUE(op->params().has("amount"));
    try {
        registry.create("Nope");
        FAIL();
    } catch (const GraphError& e) {
        EXPECT_STREQ(e.what(), "unknown operator type 'Nope'");
    }
}

TEST(OperatorRegistryTest, BuiltinIsMadeOnceAcrossThreads) {
    OperatorRegistry* seen[4] = {};
    std::vector<std::thread> threads;
    // Each thread writes a slot of its own and is joined before the slots are read, so plain
    // pointers need no lock.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&seen, i] { seen[i] = &OperatorRegistry::builtin(); });
    for (std::thread& t : threads) t.join();
    for (OperatorRegistry* r : seen) EXPECT_EQ(r, seen[0]);
}

TEST(NodeCatalogTest, CategoriesMenuOrderAndLabels) {
    EXPECT_EQ(nodeCategories().size(), 13u);
    EXPECT_EQ(nodeCategoryIndex("field"), 10);
    // An unknown key gives the number of categories, 13, one past the last valid index. Here the
    // key is a display title, which is not accepted. The menu index does the same below: 68 is the
    // last entry and an unlisted type gets 69.
    EXPECT_EQ(nodeCategoryIndex("Fields & Curves"), 13);
    EXPECT_EQ(nodeMenuOrder().size(), 69u);
    EXPECT_EQ(nodeMenuIndex("Scalp"), 0);
    EXPECT_EQ(nodeMenuIndex("ImportCurves"), 3);
    EXPECT_EQ(nodeMenuIndex("Cards"), 68);
    EXPECT_EQ(nodeMenuIndex("CoreSource"), 69);
    EXPECT_EQ(nodeTypeLabel("HairColor"), "Hair Color");
    EXPECT_EQ(nodeTypeLabel("SelfCollide"), "Self Collide");
    // Only a capital that follows a small letter starts a new word here, so the run of capitals
    // stays in one piece.
    EXPECT_EQ(nodeTypeLabel("UVMap"), "UVMap");
    // Goes into the registry shared by the whole process and is not taken out again, so the name
    // must not clash with a real type. The label given at registration wins over one made from the
    // type name.
    OperatorRegistry::builtin().add("CoreLabelled", {"utility", "", "", "Linked Groom", false},
                                    [] { return std::make_unique<OffsetOp>(); });
    EXPECT_EQ(nodeTypeLabel("CoreLabelled"), "Linked Groom");
}

}  // namespace
}  // namespace quorvane
