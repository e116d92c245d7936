/*
 * Checks the Instance and Scales operators by evaluating them directly, without building a graph
 * around them. Input strands come from strands(), operators with their defaults from make(), and
 * run() or incremental() evaluates them. Outputs come back as shared pointers, so the tests
 * compare object identity to prove reuse and record hashes to prove equal content. An operator can
 * hand back the instance set of its earlier run, so a test that needs an independent result makes
 * a new operator. The random draws depend on strand id and seed, so the fixed ids from strands()
 * make results repeatable, including the golden hashes at the end.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "scalp/scalp_test_meshes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Turns a thrown std::exception into its message so that error texts can be compared with
// EXPECT_EQ. A call that succeeds gives "no error", which tests also use as an expected value.
// Exceptions not derived from std::exception pass through.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Holds just the two operators under test. The function-local static is built on the first call
// and shared by later ones, so make() doesn't repeat the registration.
const OperatorRegistry& registry() {
    static const OperatorRegistry r = [] {
        OperatorRegistry out;
        registerInstanceOperator(out);
        registerScalesOperator(out);
        return out;
    }();
    return r;
}

// The defaults are applied here because the tests set just the parameters they care about and rely
// on the default values for the rest.
std::unique_ptr<Operator> make(const std::string& type) {
    std::unique_ptr<Operator> op = registry().create(type);
    op->applyDefaults();
    return op;
}

// Strands of 4 points standing up from a unit quad at z 0, rooted on it.
std::shared_ptr<StrandSet> strands(std::size_t count, uint64_t firstId = 10) {
    auto set = std::make_shared<StrandSet>();
    // Ids step by 3, so an id never equals its index by accident of counting from zero:
    // strands(30) gives 10, 13, up to 97 for index 29. Positions repeat after 35 strands, since x
    // cycles through 7 values and y through 5, so strands must be told apart by id and not by
    // place.
    for (std::size_t i = 0; i < count; ++i) {
        const float x = 0.1f + 0.8f * float(i % 7) / 7.0f, y = 0.1f + 0.8f * float(i % 5) / 5.0f;
        std::vector<Vec3f> line;
        for (int j = 0; j < 4; ++j) line.emplace_back(x, y, 0.1f * float(j));
        StrandRoot root;
        root.face = 0;
        root.u = 0.2f;
        root.v = 0.1f;
        set->addStrand(firstId + 3 * i, line, {}, root);
    }
    // The channel is added after the strands so that it has one value for each. Odd indices get 1
    // and even ones 0, which lets a probability mapped to "weight" switch whole strands on or off.
    std::vector<float>& weight = set->addStrandChannel("weight", 0.0f);
    for (std::size_t i = 0; i < count; ++i) weight[i] = float(i % 2);
    return set;
}

// Evaluates with the strands as the single input. The default context carries no externals, so a
// test that needs a scalp has to pass its own. The result is a shared pointer and stays valid
// after the local value is gone.
std::shared_ptr<const StrandSet> run(Operator& op, const std::shared_ptr<const StrandSet>& in,
                                     const EvalContext& context = EvalContext()) {
    const NodeValue value = op.evaluate(context, {NodeValue{in}});
    return strandsFromValue(&value);
}

// Refers to a strand channel by name. The 0 to 1 range matches the values that strands() writes to
// "weight".
MapRef attribute(const std::string& name) {
    MapRef ref;
    ref.source = MapRef::Source::Attribute;
    ref.name = name;
    ref.min = 0.0f;
    ref.max = 1.0f;
    return ref;
}

// The result points into specs, so the list must outlive it. A name that isn't listed gives
// nullptr, and the tests dereference the result directly, so they must ask for names the operator
// declares.
const ParamSpec* specOf(const std::vector<ParamSpec>& specs, const std::string& name) {
    for (const ParamSpec& s : specs)
        if (s.name == name) return &s;
    return nullptr;
}

TEST(InstanceNodes, TypesAndParamLists) {
    const auto instance = make("Instance");
    const auto scales = make("Scales");
    EXPECT_EQ(instance->typeName(), "Instance");
    EXPECT_EQ(scales->typeName(), "Scales");
    const std::vector<ParamSpec> a = instance->paramSpecs(), b = scales->paramSpecs();
    // The sizes are asserted, not just expected, because back() below needs a list that isn't
    // empty. Adding or removing a parameter means updating these counts.
    ASSERT_EQ(a.size(), 20u);
    ASSERT_EQ(b.size(), 18u);
    EXPECT_EQ(a.back().name, "seed");
    EXPECT_EQ(b.back().name, "seed");
    std::vector<std::string> mappableA, mappableB;
    for (const ParamSpec& s : a)
        if (s.mappable()) mappableA.push_back(s.name);
    for (const ParamSpec& s : b)
        if (s.mappable()) mappableB.push_back(s.name);
    // The names are compared as ordered vectors, so the order in which the operators declare their
    // parameters is pinned too.
    EXPECT_EQ(mappableA, (std::vector<std::string>{"variant", "probability", "scale", "fitScale", "aspect"}));
    EXPECT_EQ(mappableB, (std::vector<std::string>{"variant", "size", "aspect"}));
    for (const char* name : {"count", "probability", "deformAxis", "seed"})
        EXPECT_FALSE(specOf(a, name)->animatable) << name;
    EXPECT_TRUE(specOf(a, "seed")->advanced);
    EXPECT_TRUE(specOf(b, "preview")->advanced);
    EXPECT_EQ(specOf(b, "aim")->showWhen.param, "follow");
    // An empty showWhen.param means no condition. Instance shows "scale" and "aspect" in different
    // size modes, while the "aspect" of Scales has no such condition.
    EXPECT_EQ(specOf(a, "scale")->showWhen.in, std::vector<std::string>{"fixed"});
    EXPECT_EQ(specOf(a, "aspect")->showWhen.in, std::vector<std::string>{"fitStrand"});
    EXPECT_TRUE(specOf(b, "aspect")->showWhen.param.empty());
    EXPECT_EQ(specOf(a, "deformAxis")->showWhen.param, "deform");
    EXPECT_EQ(specOf(a, "variant")->showWhen.param, "variantBy");
    EXPECT_EQ(instance->externalInputs(), std::vector<std::string>{"scalp"});
    EXPECT_EQ(instance->role(), "look");
}

TEST(InstanceNodes, ScalesPutOnePlateAtEveryRoot) {
    const auto scalp = std::shared_ptr<const ScalpMesh>(std::make_shared<ScalpMesh>(scalp_testing::quadMesh()));
    ExternalInputs externals;
    externals.set("scalp", NodeValue{scalp}, 1);
    EvalContext context;
    // The context refers to externals by address, so externals must stay alive until run() has
    // returned.
    context.externals = &externals;
    const auto in = strands(9);
    const auto op = make("Scales");
    const auto out = run(*op, in, context);
    ASSERT_TRUE(out && out->instances());
    const InstanceSet& set = *out->instances();
    ASSERT_EQ(set.instances.size(), 9u);
    EXPECT_EQ(set.prototypes, std::vector<std::string>{"quorvane:scale"});
    EXPECT_TRUE(set.hideStrands);
    for (std::size_t i = 0; i < 9; ++i) {
        const InstanceSet::Instance& r = set.instances[i];
        // One plate per strand, in input order, tied to the strand by its id and not by its index.
        EXPECT_EQ(r.strand, in->ids()[i]);
        EXPECT_EQ(r.t, 0.0f);
        EXPECT_TRUE(r.onSkin);
        EXPECT_TRUE(r.conform);
        EXPECT_FALSE(r.deform);
        // The scalp is a flat quad at z 0, so a plate that follows its surface points along +Z.
        EXPECT_EQ(r.direction.z, 1.0f);
        EXPECT_EQ(r.material, -1);
        EXPECT_EQ(r.spin, 0.0f);  // spinRandom 0
        EXPECT_GE(r.scale, 0.9f);
        EXPECT_LT(r.scale, 1.1f);
        EXPECT_FLOAT_EQ(r.aspect, 0.1f);
    }
    // The strands pass through sharing their arrays.
    EXPECT_EQ(out->positions().data(), in->positions().data());
    // Without a scalp every plate faces +Y.
    const auto bare = run(*make("Scales"), in);
    for (const InstanceSet::Instance& r : bare->instances()->instances) EXPECT_EQ(r.direction.y, 1.0f);
}

TEST(InstanceNodes, CountsProbabilityAndPlacesAlongTheStrand) {
    const auto in = strands(40);
    auto none = make("Instance");
    // A count of 0 still attaches an instance set, just one without records, so downstream code
    // can tell it from strands that were never instanced.
    none->params().set("count", ParamValue{int64_t(0)});
    const auto empty = run(*none, in);
    ASSERT_TRUE(empty->instances());
    EXPECT_TRUE(empty->instances()->instances.empty());

    auto all = make("Instance");
    all->params().set("count", ParamValue{int64_t(3)});
    all->params().set("probability", ParamValue{1.0});
    // The range is reversed on purpose: with tMin 0.7 above tMax 0.2, each record lands at tMin
    // instead of somewhere between the two.
    all->params().set("tMin", ParamValue{0.7});
    all->params().set("tMax", ParamValue{0.2});
    const auto full = run(*all, in);
    // 40 strands times 3 instances at probability 1 gives 120 records, and the id set below must
    // reach the same size, so no two records share an id.
    ASSERT_EQ(full->instances()->instances.size(), 120u);
    std::set<uint64_t> ids;
    for (const InstanceSet::Instance& r : full->instances()->instances) {
        EXPECT_FLOAT_EQ(r.t, 0.7f);
        EXPECT_FALSE(r.onSkin);
        ids.insert(r.id);
    }
    EXPECT_EQ(ids.size(), 120u);

    // About a tenth kept at the default probability; a later node appends.
    auto some = make("Instance");
    // 40 strands times 8 makes 320 candidates, of which about 32 should survive. The limit of 80
    // leaves wide room for chance while still failing if the probability were ignored.
    some->params().set("count", ParamValue{int64_t(8)});
    const auto chained = run(*some, full);
    const auto& both = chained->instances()->instances;
    ASSERT_GT(both.size(), 120u);
    EXPECT_LT(both.size(), 120u + 80u);
    // The records of the earlier node must stay in front, in their old order and with unchanged
    // content.
    for (std::size_t i = 0; i < 120; ++i)
        EXPECT_EQ(hashInstance(0, both[i]), hashInstance(0, full->instances()->instances[i]));
}

TEST(InstanceNodes, DrawsDependOnTheStrandIdAndSeedOnly) {
    const auto in = strands(30);
    auto op = make("Instance");
    op->params().set("count", ParamValue{int64_t(4)});
    op->params().set("probability", ParamValue{0.5});
    const auto a = run(*op, in);
    // The same strands in another order and among others.
    auto mixed = std::make_shared<StrandSet>(in->subset({29, 3, 7}));
    mixed->append(*strands(5, 100000));
    // A new operator, so that nothing kept from the run on the first input can influence this one.
    auto reordered = make("Instance");
    reordered->params().set("count", ParamValue{int64_t(4)});
    reordered->params().set("probability", ParamValue{0.5});
    const auto c = run(*reordered, mixed);
    std::vector<uint64_t> expected, got;
    for (const InstanceSet::Instance& r : a->instances()->instances)
        if (r.strand == in->ids()[29] || r.strand == in->ids()[3] || r.strand == in->ids()[7])
            expected.push_back(hashInstance(0, r));
    for (const InstanceSet::Instance& r : c->instances()->instances)
        if (r.strand < 100000) got.push_back(hashInstance(0, r));
    // Records follow the order of the strands, which differs between the two inputs, so both lists
    // are sorted before they are compared.
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(expected, got);
    // Without this check the comparison above would also pass if neither run had placed anything
    // on the three strands.
    EXPECT_FALSE(expected.empty());

    op->params().set("seed", ParamValue{int64_t(9)});
    const auto seeded = run(*op, in);
    EXPECT_NE(seeded->instances()->contentHash(), a->instances()->contentHash());
}

TEST(InstanceNodes, VariantTableKeepsRepeatsAndARerunKeepsTheSet) {
    const auto in = strands(50);
    auto op = make("Instance");
    // Commas and blanks both separate names, so this text holds three: a, b and a again. The
    // variant counts names with repeats, the prototype counts distinct ones: variants 0 and 2 both
    // use prototype 0, variant 1 uses prototype 1.
    op->params().set("prototype", ParamValue{std::string("a, b  a")});
    op->params().set("probability", ParamValue{1.0});
    op->params().set("count", ParamValue{int64_t(2)});
    const auto out = run(*op, in);
    const InstanceSet& set = *out->instances();
    EXPECT_EQ(set.prototypes, (std::vector<std::string>{"a", "b"}));
    std::set<uint16_t> variants;
    for (const InstanceSet::Instance& r : set.instances) {
        variants.insert(r.variant);
        EXPECT_EQ(r.prototype, r.variant == 1 ? 1u : 0u);
    }
    EXPECT_EQ(variants, (std::set<uint16_t>{0, 1, 2}));
    const auto again = run(*op, in);
    // A rerun with the same input and parameters returns a new strand set that carries the very
    // same instance set object.
    EXPECT_EQ(again->instances(), out->instances());
    EXPECT_NE(again, out);

    // variantBy map with a value of 1 takes the last name.
    op->params().set("variantBy", ParamValue{std::string("map")});
    // With three names, the map value 1 must give index 2 and not run past the end of the table.
    op->params().set("variant", ParamValue{1.0});
    for (const InstanceSet::Instance& r : run(*op, in)->instances()->instances) EXPECT_EQ(r.variant, 2u);
}

TEST(InstanceNodes, APrototypeTextWithoutNamesPlacesNothing) {
    const auto in = strands(20);
    for (const char* text : {"", " , "}) {
        for (const char* type : {"Instance", "Scales"}) {
            auto op = make(type);
            op->params().set("prototype", ParamValue{std::string(text)});
            // With probability 1, an empty result for Instance can't come from candidates being
            // dropped by chance.
            op->params().set("probability", ParamValue{1.0});
            const auto out = run(*op, in);
            ASSERT_TRUE(out->instances()) << type;
            EXPECT_TRUE(out->instances()->instances.empty()) << type << " '" << text << "'";
        }
    }
}

TEST(InstanceNodes, ChoiceMessagesComeInCheckOrder) {
    const auto in = strands(3);
    struct Step {
        const char* type;
        const char* param;
        const char* message;
    };
    // Within one operator type the rows stand in the order in which the operator checks its
    // parameters. The test depends on that order, so a new choice parameter has to be inserted at
    // the matching place.
    const Step steps[] = {
        {"Instance", "sizeMode", "Instance: sizeMode must be fixed or fitStrand"},
        {"Instance", "variantBy", "Instance: variantBy must be random or map"},
        {"Instance", "orient", "Instance: orient must be strand, up, root or random"},
        {"Instance", "deform", "Instance: deform must be none or alongStrand"},
        {"Instance", "deformAxis", "Instance: deformAxis must be x, y or z"},
        {"Scales", "variantBy", "Scales: variantBy must be random or map"},
        {"Scales", "preview", "Scales: preview must be auto, meshes or quads"},
        {"Scales", "follow", "Scales: follow must be skin or strand"},
        {"Scales", "aim", "Scales: aim must be tip or root"},
    };
    for (const char* type : {"Instance", "Scales"}) {
        auto op = make(type);
        // Every listed choice starts out wrong, and the loop below repairs one at a time. While
        // several are still wrong, the message shows which is checked first: once sizeMode is
        // repaired, the error must move on to variantBy.
        for (const Step& step : steps)
            if (std::string(step.type) == type) op->params().set(step.param, ParamValue{std::string("Wrong")});
        for (const Step& step : steps) {
            if (std::string(step.type) != type) continue;
            EXPECT_EQ(errorOf([&] { run(*op, in); }), step.message);
            // The default is copied into a string within this statement, so the pointer from
            // specOf() isn't used after the parameter list it points into.
            const std::string good = op->paramSpecs().empty()
                                         ? ""
                                         : std::get<std::string>(specOf(op->paramSpecs(), step.param)->defaultValue);
            op->params().set(step.param, ParamValue{good});
        }
        EXPECT_EQ(errorOf([&] { run(*op, in); }), "no error");
    }
    EXPECT_EQ(errorOf([&] { make("Scales")->evaluate(EvalContext(), {NodeValue{}}); }),
              "Scales: strands input not connected");
}

TEST(InstanceNodes, IncrementalShortcuts) {
    const auto in = strands(12);
    auto op = make("Instance");
    op->params().set("probability", ParamValue{1.0});
    const auto first = run(*op, in);

    // No strand listed, plain numbers: the previous output itself.
    IncrementalInputs inputs;
    inputs.previous = NodeValue{first};
    inputs.hasPrevious = true;
    // One record per input. An empty record means that nothing changed, unlike a missing one,
    // which makes the operator decline further down.
    inputs.inputChanges = {std::make_shared<StrandChanges>()};
    NodeValue out;
    StrandChanges changes;
    ASSERT_TRUE(op->evaluateIncremental(EvalContext(), {NodeValue{in}}, &inputs, out, changes));
    EXPECT_EQ(strandsFromValue(&out), first);

    // Some strands' channels changed: a copy of the input with the same set.
    auto edited = std::make_shared<StrandSet>(*in);
    (*edited->mutableStrandChannel("weight"))[2] = 0.5f;
    auto record = std::make_shared<StrandChanges>();
    record->strands = {2};
    record->pointsKept = true;
    inputs.inputChanges = {record};
    ASSERT_TRUE(op->evaluateIncremental(EvalContext(), {NodeValue{edited}}, &inputs, out, changes));
    const auto patched = strandsFromValue(&out);
    EXPECT_NE(patched, first);
    EXPECT_EQ(patched->instances(), first->instances());
    EXPECT_EQ(changes.strands, std::vector<uint32_t>{2});
    EXPECT_FALSE(changes.instancesChanged);

    // An all-changed or missing record, or a previous output of other counts, declines.
    auto all = std::make_shared<StrandChanges>();
    all->all = true;
    inputs.inputChanges = {all};
    EXPECT_FALSE(op->evaluateIncremental(EvalContext(), {NodeValue{in}}, &inputs, out, changes));
    inputs.inputChanges.clear();
    EXPECT_FALSE(op->evaluateIncremental(EvalContext(), {NodeValue{in}}, &inputs, out, changes));
    inputs.inputChanges = {record};
    // The previous output has 12 strands and this input 5, so the records can't be matched up
    // strand by strand.
    EXPECT_FALSE(op->evaluateIncremental(EvalContext(), {NodeValue{strands(5)}}, &inputs, out, changes));
}

// An incremental run of op on `in` after `previous`, with the listed strands changed.
bool incremental(Operator& op, const std::shared_ptr<const StrandSet>& in,
                 const std::shared_ptr<const StrandSet>& previous, std::vector<uint32_t> listed, NodeValue& out,
                 StrandChanges& changes) {
    // Builds the record with the listed indices alone and leaves its other fields at their
    // defaults. The return value is false when the operator declines, and the caller would then
    // need a full evaluation.
    IncrementalInputs inputs;
    inputs.previous = NodeValue{previous};
    inputs.hasPrevious = true;
    auto record = std::make_shared<StrandChanges>();
    record->strands = std::move(listed);
    inputs.inputChanges = {record};
    return op.evaluateIncremental(EvalContext(), {NodeValue{in}}, &inputs, out, changes);
}

TEST(InstanceNodes, AMappedProbabilityRegeneratesOnlyTheChangedStrands) {
    const auto in = strands(600);
    auto op = make("Instance");
    op->params().set("count", ParamValue{int64_t(6)});
    op->params().set("probability", ParamValue{attribute("weight")});
    const auto first = run(*op, in);
    const auto& before = first->instances()->instances;

    // Strands 1 and 401 lose their instances (weight 0), strand 300 gains some.
    auto edited = std::make_shared<StrandSet>(*in);
    std::vector<float>& weight = *edited->mutableStrandChannel("weight");
    // Odd strands start at weight 1 and even ones at 0, so strands 1 and 401 had 6 instances each
    // and strand 300 had none.
    weight[1] = 0.0f;
    weight[300] = 1.0f;
    weight[401] = 0.0f;
    NodeValue out;
    StrandChanges changes;
    ASSERT_TRUE(incremental(*op, edited, first, {1, 300, 401}, out, changes));
    const auto patched = strandsFromValue(&out);
    EXPECT_TRUE(changes.instancesChanged);
    EXPECT_EQ(changes.strands, (std::vector<uint32_t>{1, 300, 401}));
    EXPECT_NE(patched->instances(), first->instances());

    // The same as a full evaluation, record for record.
    auto fresh = make("Instance");
    fresh->params().set("count", ParamValue{int64_t(6)});
    fresh->params().set("probability", ParamValue{attribute("weight")});
    const auto expected = run(*fresh, edited);
    const auto& after = patched->instances()->instances;
    ASSERT_EQ(after.size(), expected->instances()->instances.size());
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(hashInstance(0, after[i]), hashInstance(0, expected->instances()->instances[i])) << i;
    // Strands not listed keep their records bit for bit.
    std::size_t kept = 0;
    for (const InstanceSet::Instance& r : before)
        if (r.strand != in->ids()[1] && r.strand != in->ids()[401]) ++kept;
    std::size_t gained = 0;
    for (const InstanceSet::Instance& r : after)
        if (r.strand == in->ids()[300]) ++gained;
    EXPECT_EQ(
        after.size(), kept + gained - [&] {
            std::size_t had = 0;
            for (const InstanceSet::Instance& r : before)
                if (r.strand == in->ids()[300]) ++had;
            return had;
        }());

    // A listed strand whose instances come out the same keeps the set object.
    NodeValue again;
    StrandChanges same;
    // Strands 5 and 7 are listed although their weights did not change. The operator has to
    // compare the regenerated records with the old ones, not report a change just because strands
    // were listed.
    ASSERT_TRUE(incremental(*op, edited, patched, {5, 7}, again, same));
    EXPECT_EQ(strandsFromValue(&again)->instances(), patched->instances());
    EXPECT_FALSE(same.instancesChanged);
}

TEST(InstanceNodes, InstancedInputNeverTakesThePartialRegeneration) {
    const auto in = strands(40);
    auto upstream = make("Instance");
    upstream->params().set("probability", ParamValue{1.0});
    // This input already carries instances, so the output of the second operator mixes upstream
    // records with its own. Apart from that the setup is like the mapped test above, where the
    // partial path is accepted.
    const auto instanced = run(*upstream, in);
    auto op = make("Instance");
    op->params().set("probability", ParamValue{attribute("weight")});
    const auto first = run(*op, instanced);
    NodeValue out;
    StrandChanges changes;
    EXPECT_FALSE(incremental(*op, instanced, first, {3}, out, changes));
}

TEST(InstanceNodes, SameInstancesAtOneThreadAndAll) {
    const auto in = strands(3000);
    const auto runWith = [&](std::size_t threads) {
        // The operator is made inside the lambda so that the second run can't reuse the set of the
        // first. The hash is taken before the thread count goes back to 0, the setting the rest of
        // the tests run with.
        setThreadCount(threads);
        auto op = make("Instance");
        op->params().set("count", ParamValue{int64_t(4)});
        op->params().set("orient", ParamValue{std::string("random")});
        op->params().set("probability", ParamValue{attribute("weight")});
        const uint64_t h = run(*op, in)->instances()->contentHash();
        setThreadCount(0);
        return h;
    };
    EXPECT_EQ(runWith(1), runWith(0));
}

// Every draw is pinned to the bit: the records' hashes of a fixed input.
TEST(InstanceNodes, RecordsAreGolden) {
    // The hashes also cover what this test doesn't set: the default parameters, the seed, and the
    // ids and shapes from strands(). Changing one of these can change the expected values even
    // when the drawing code stays the same. Scales runs without a scalp here, so its plates face
    // +Y.
    const auto in = strands(9);
    auto instance = make("Instance");
    instance->params().set("count", ParamValue{int64_t(4)});
    instance->params().set("probability", ParamValue{0.5});
    instance->params().set("orient", ParamValue{std::string("random")});
    EXPECT_EQ(run(*instance, in)->instances()->contentHash(), 0xa21d90e95a802fa7ull);
    EXPECT_EQ(run(*make("Scales"), in)->instances()->contentHash(), 0xa15b76823cf79d0cull);
}

}  // namespace
}  // namespace quorvane
