/*
 * Checks the Attribute, Noise, Switch and ToGuides operators, from their registered texts to the
 * values they output. The behavior tests make an operator by its type name, set parameters,
 * evaluate small strand sets from the shared test helpers and compare channels, positions, guides
 * or error texts. The incremental tests hand over a previous output with a list of changed
 * strands, then expect either the result of a full run or a decline, which sends the graph back to
 * full evaluation. Help texts and the hash behind the guide choice are spelled out here, so a
 * change to either must be made on both sides.
 */
#include "clump_ops_test_support.h"

#include <quorvane/graph/field_value.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/param.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace quorvane {
namespace {

using namespace clump_test;

// A per-strand value: 0.1 per strand index, uniform or not as asked.
class PerStrandField : public FieldValue {
public:
    // The flag stands for whether a strand's value can be computed apart from the rest of the set;
    // the Attribute node patches incrementally with true and declines with false.
    explicit PerStrandField(bool uniform) : uniform_(uniform) {}
    float atSurfacePoint(const StrandRoot&) const override { return 0.0f; }
    // The value depends on the strand index alone, so a recomputed strand must match the full run
    // exactly: strand 3 gives 0.3 each time.
    float at(const StrandSet&, std::size_t strand) const override {
        ++calls;
        return 0.1f * static_cast<float>(strand);
    }
    float upperBound() const override { return 10.0f; }
    bool isUniform() const override { return uniform_; }
    float scaleHint() const override { return uniform_ ? -1.0f : 2.0f; }
    // Mutable because at() is const. It is a plain integer, so the exact count a test expects
    // needs calls from one thread at a time.
    mutable std::size_t calls = 0;

private:
    bool uniform_;
};

// Builds the inputs for a node with one input: a previous output and one change record. An empty
// list says that no strand changed, which differs from having no record at all.
IncrementalInputs incrementalWith(std::shared_ptr<const StrandSet> previous, std::vector<uint32_t> changed) {
    IncrementalInputs inc;
    inc.previous = NodeValue{std::move(previous)};
    inc.hasPrevious = true;
    auto record = std::make_shared<StrandChanges>();
    record->strands = std::move(changed);
    inc.inputChanges = {record};
    return inc;
}

// Category, description and keywords come from the registry entry, while role, version and
// parameters are asked of a made operator, so the two sources are checked against one table.
TEST(ClumpFamilyTypes, RegistrationAndPorts) {
    struct Row {
        const char* type;
        const char* category;
        const char* description;
        const char* keywords;
        const char* role;
        int32_t version;
        std::size_t params;
    };
    // The last two numbers of a row are the operator's version and its parameter count. Adding a
    // parameter fails the row until its count is raised.
    const Row rows[] = {
        {"Attribute", "utility",
         "Writes a per-strand channel for later nodes or the shader: a number, a map or an expression.",
         "channel primvar data", "utility", 1, 2},
        {"Noise", "look", "Random displacement; on a fraction of the strands at a high frequency, frizz.",
         "frizz random jitter", "look", 2, 8},
        {"Switch", "utility", "Picks one of two inputs: look variants.", "variant choose pick", "utility", 1, 1},
        {"ToGuides", "convert", "Strands become guides, for nodes that follow guides.", "strands to guides", "grow", 1,
         4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        const OperatorInfo* info = registry().info(row.type);
        // Stops the test here, since the checks below read through the pointer.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->category, row.category);
        EXPECT_EQ(info->description, row.description);
        EXPECT_EQ(info->keywords, row.keywords);
        std::unique_ptr<Operator> op = make(row.type);
        EXPECT_EQ(op->typeName(), row.type);
        EXPECT_EQ(op->role(), row.role);
        EXPECT_EQ(op->version(), row.version);
        EXPECT_EQ(op->paramSpecs().size(), row.params);
    }
    EXPECT_EQ(make("Attribute")->externalInputs(), std::vector<std::string>{"scalp"});
    EXPECT_EQ(make("Noise")->inputs()[0].type, PortType::Curves);
    EXPECT_EQ(make("Noise")->output().type, PortType::Curves);
    EXPECT_EQ(make("ToGuides")->output().name, "guides");
    EXPECT_EQ(make("ToGuides")->output().type, PortType::Guides);
    const std::vector<PortSpec> ab = make("Switch")->inputs();
    // The size is settled first because the next lines index both entries.
    ASSERT_EQ(ab.size(), 2u);
    EXPECT_EQ(ab[0].name, "a");
    EXPECT_EQ(ab[1].name, "b");
    // Both ports are optional because which one is needed depends on the index parameter; the
    // Switch tests check that the chosen one is still demanded at evaluation.
    EXPECT_TRUE(ab[0].optional && ab[1].optional);
}

// Compares the help text, unit and flags of each parameter word for word, so an edit to a spec has
// to be repeated in this table.
TEST(ClumpFamilyTypes, ParamHelpTexts) {
    struct Row {
        const char* type;
        const char* name;
        const char* description;
        const char* unit;
        bool animatable;
        bool advanced;
    };
    const Row rows[] = {
        {"Attribute", "name",
         "The attribute's name: the per-strand channel this node writes (an attribute map, an expression, a renderer "
         "reads it by name; a name made upstream is overwritten)",
         "", true, false},
        {"Attribute", "value",
         "The value per strand (mappable: a number, a map, or an expression such as fit(rand, 0.2, 0.8) for a random "
         "value per strand)",
         "", true, false},
        {"Noise", "amplitude", "Displacement size, scene units (mappable, per point)", "length", true, false},
        {"Noise", "frequency", "Features per scene unit (world) or per strand length (strand)", "perLength", true,
         false},
        {"Noise", "octaves", "Fractal octaves", "", true, true},
        {"Noise", "profile", "Amplitude along the length, root to tip", "", true, false},
        {"Noise", "space", "strand: independent per strand; world: coherent across strands", "", true, false},
        {"Noise", "fraction", "Share of the strands that get it, 0-1 (mappable): a few, at a high frequency, for frizz",
         "fraction", true, false},
        {"Noise", "seed", "Random seed", "", false, true},
        {"Noise", "mode",
         "smooth: waves; kinky: sharp kinks, straight between random offsets frequency apart (scraggle, frizz)", "",
         true, false},
        {"Switch", "index", "0: pass a, 1: pass b", "", true, false},
        {"ToGuides", "fraction",
         "Fraction of the strands that become guides, chosen by ID (stable), of those every preview holds (all of a "
         "small or unthinned set)",
         "fraction", false, false},
        {"ToGuides", "seed", "Random seed for the choice", "", false, true},
        {"ToGuides", "channels", "Carry strand channels over as guide attributes (point channels as per-point layers)",
         "", true, false},
        {"ToGuides", "color",
         "The color these guides draw in when they are shown as guides (a Sculpt node after this one), linear RGB",
         "color", true, true},
    };
    for (const Row& row : rows) {
        // Names the node and parameter, as in Noise.seed, in a failure message; without it a
        // failed row could not be told from the others.
        SCOPED_TRACE(std::string(row.type) + "." + row.name);
        const std::vector<ParamSpec> specs = make(row.type)->paramSpecs();
        // Found by name, so the rows of this table do not depend on parameter order. A renamed or
        // removed parameter leaves the pointer null and fails the assertion below.
        const ParamSpec* definition = nullptr;
        for (const ParamSpec& s : specs)
            if (s.name == row.name) definition = &s;
        ASSERT_NE(definition, nullptr);
        EXPECT_EQ(definition->description, row.description);
        EXPECT_EQ(definition->unit, row.unit);
        EXPECT_EQ(definition->animatable, row.animatable);
        EXPECT_EQ(definition->advanced, row.advanced);
    }
    // The order the tables list them in.
    const std::vector<ParamSpec> noise = make("Noise")->paramSpecs();
    // The checks after the loop index by this order: entry 1 must be frequency and entry 2
    // octaves.
    const char* order[] = {"amplitude", "frequency", "octaves", "profile", "space", "fraction", "seed", "mode"};
    for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(noise[k].name, order[k]);
    // The per-length unit of frequency holds only while space is world; in strand space the number
    // counts features per strand.
    EXPECT_EQ(noise[1].unitWhen.param, "space");
    EXPECT_EQ(noise[1].unitWhen.in, std::vector<std::string>{"world"});
    // octaves carries the version it belongs to and a former default of 2 beside the present 1.
    // std::get throws when the stored type is not int64_t, so the type is checked along with the
    // value.
    EXPECT_EQ(noise[2].since, 2);
    EXPECT_EQ(std::get<int64_t>(noise[2].formerDefault), 2);
    EXPECT_EQ(std::get<int64_t>(noise[2].defaultValue), 1);
    EXPECT_EQ(make("Attribute")->paramSpecs()[0].channel, ChannelUse::Writes);
    EXPECT_TRUE(make("Attribute")->paramSpecs()[1].mappable());
    // No lower limit is declared, which fits the Switch test below, where an index of -1 reaches
    // the node and picks b.
    EXPECT_FALSE(make("Switch")->paramSpecs()[0].min.has_value());
}

// Covers the choice of input, which inputs the node reports as needed, and the error when the
// chosen one is missing.
TEST(SwitchNode, PassesTheChosenInputItself) {
    const std::shared_ptr<const StrandSet> a = rising(3, 4);
    const std::shared_ptr<const StrandSet> b = rising(2, 5);
    struct Case {
        int64_t index;
        std::size_t picked;
    };
    // Only 0 picks a; 1, 5 and -1 all pick b. Since picked is 0 or 1, 1 - picked is always the
    // other input.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{5, 1}, Case{-1, 1}}) {
        SCOPED_TRACE(c.index);
        std::unique_ptr<Operator> op = make("Switch");
        op->params().set("index", ParamValue{c.index});
        EXPECT_EQ(op->inputActive(c.picked), true);
        EXPECT_EQ(op->inputActive(1 - c.picked), false);
        EXPECT_EQ(op->inputRequired(c.picked), true);
        EXPECT_EQ(op->inputRequired(1 - c.picked), false);
        // Compares pointers, so an equal copy of the input would fail: the node has to pass the
        // set on as it is.
        EXPECT_EQ(outOf(op->evaluate(EvalContext{}, {NodeValue{a}, NodeValue{b}})), c.picked == 0 ? a : b);
    }
    // A new operator has index 0, so the empty first input is the chosen one and the error names
    // a.
    std::unique_ptr<Operator> op = make("Switch");
    EXPECT_EQ(errorOf([&] {
                  op->evaluate(EvalContext{}, {NodeValue{}, NodeValue{b}});
              }),
              "Switch: input a not connected");
    // The same missing input a does no harm once the index picks b. Turning the inputs round then
    // gives the error for b.
    op->params().set("index", ParamValue{int64_t(1)});
    EXPECT_EQ(outOf(op->evaluate(EvalContext{}, {NodeValue{}, NodeValue{b}})), b);
    EXPECT_EQ(errorOf([&] {
                  op->evaluate(EvalContext{}, {NodeValue{a}, NodeValue{}});
              }),
              "Switch: input b not connected");
}

// The two records differ in every field checked below, so forwarding the wrong one, or merging
// both, shows up at once.
TEST(SwitchNode, IncrementalCopiesTheChosenRecord) {
    const std::shared_ptr<const StrandSet> a = rising(3, 4);
    const std::shared_ptr<const StrandSet> b = rising(9, 4);
    std::unique_ptr<Operator> op = make("Switch");
    // An index of 5 also tests that the incremental path maps out-of-range values to b, as the
    // full one does.
    op->params().set("index", ParamValue{int64_t(5)});
    IncrementalInputs inc;
    auto recordA = std::make_shared<StrandChanges>();
    recordA->all = true;
    auto recordB = std::make_shared<StrandChanges>();
    recordB->strands = {2, 7};
    recordB->pointsKept = true;
    inc.inputChanges = {recordA, recordB};
    NodeValue out;
    StrandChanges changes;
    // Asserted, because out and changes mean something only when the call returns true.
    ASSERT_TRUE(op->evaluateIncremental(EvalContext{}, {NodeValue{a}, NodeValue{b}}, &inc, out, changes));
    EXPECT_EQ(outOf(out), b);
    EXPECT_FALSE(changes.all);
    EXPECT_EQ(changes.strands, (std::vector<uint32_t>{2, 7}));
    EXPECT_TRUE(changes.pointsKept);
    // No record for the chosen input: the graph evaluates it in full.
    inc.inputChanges = {recordA};
    // The list now holds one record while the index picks the second input, so the node must
    // decline instead of using the record of a.
    EXPECT_FALSE(op->evaluateIncremental(EvalContext{}, {NodeValue{a}, NodeValue{b}}, &inc, out, changes));
}

// Covers overwriting an existing channel, a set without strands, and the two error texts.
TEST(AttributeNode, WritesTheValueOnEveryStrand) {
    std::unique_ptr<Operator> op = make("Attribute");
    op->params().set("value", ParamValue{0.5});
    auto input = rising(4, 3);
    // The channel exists beforehand with another value, so the test can tell that the output is
    // overwritten while the input keeps its 7.
    input->addStrandChannel("attr", 7.0f);
    const std::shared_ptr<const StrandSet> in = input;
    const std::shared_ptr<const StrandSet> out = outOf(op->evaluate(EvalContext{}, {NodeValue{in}}));
    ASSERT_NE(out, in);
    EXPECT_EQ(*out->strandChannel("attr"), std::vector<float>(4, 0.5f));
    // The channel's default follows the value too. The fallback of -1 makes a missing default fail
    // the comparison.
    EXPECT_EQ(out->strandChannelDefault("attr").value_or(-1.0f), 0.5f);
    EXPECT_EQ(*in->strandChannel("attr"), std::vector<float>(4, 7.0f));
    // Equal data pointers show that the new set shares the point buffer with its input; only the
    // channel is written anew.
    EXPECT_EQ(out->positions().data(), in->positions().data());

    // With no strands the channel must still be there, empty, so that later nodes can look it up
    // by name.
    const std::shared_ptr<const StrandSet> none = outOf(op->evaluate(EvalContext{}, {NodeValue{rising(0, 3)}}));
    ASSERT_NE(none->strandChannel("attr"), nullptr);
    EXPECT_TRUE(none->strandChannel("attr")->empty());

    op->params().set("name", ParamValue{std::string("")});
    EXPECT_EQ(errorOf([&] { op->evaluate(EvalContext{}, {NodeValue{in}}); }), "Attribute: channel name is empty");
    // Uses a new operator because the one above now has an empty name, which has an error of its
    // own.
    EXPECT_EQ(errorOf([&] { make("Attribute")->evaluate(EvalContext{}, {}); }),
              "Attribute: strands input not connected");
}

// Walks through the patch, the empty list and the two reasons to decline, all against one full
// run.
TEST(AttributeNode, IncrementalRecomputesOnlyTheListed) {
    const std::shared_ptr<const StrandSet> in = rising(6, 3);
    auto field = std::make_shared<PerStrandField>(true);
    std::unique_ptr<Operator> op = make("Attribute");
    op->params().setFieldInput("value", field);
    const std::shared_ptr<const StrandSet> full = outOf(op->evaluate(EvalContext{}, {NodeValue{in}}));
    const std::vector<float> expected = *full->strandChannel("attr");
    EXPECT_FLOAT_EQ(expected[3], 0.3f);

    // A previous output whose strands 1 and 4 carry stale values.
    auto stale = std::make_shared<StrandSet>(*full);
    (*stale->mutableStrandChannel("attr"))[1] = -1.0f;
    (*stale->mutableStrandChannel("attr"))[4] = -1.0f;
    // Strands 1 and 4 hold -1 in the previous output and are the ones listed, so a node that
    // skipped them would leave -1 in the result.
    IncrementalInputs inc = incrementalWith(stale, {1, 4});
    NodeValue out;
    StrandChanges changes;
    // The full run above also called the field, so the count starts over here.
    field->calls = 0;
    ASSERT_TRUE(op->evaluateIncremental(EvalContext{}, {NodeValue{in}}, &inc, out, changes));
    // One call for each listed strand and none for the other four, whose values come from the
    // previous output.
    EXPECT_EQ(field->calls, 2u);
    // The whole channel is compared: strands 1 and 4 are back at 0.1 and 0.4, and the rest are
    // unchanged.
    EXPECT_EQ(*outOf(out)->strandChannel("attr"), expected);
    EXPECT_EQ(changes.strands, (std::vector<uint32_t>{1, 4}));

    // Nothing listed: the previous output itself.
    inc = incrementalWith(stale, {});
    ASSERT_TRUE(op->evaluateIncremental(EvalContext{}, {NodeValue{in}}, &inc, out, changes));
    // The same object comes back with its -1 values still in it: with nothing listed, the node
    // does not look at the old values again.
    EXPECT_EQ(outOf(out), stale);

    // A previous output without the channel declines.
    inc = incrementalWith(in, {2});
    // The plain input serves as the previous output here. It never had the channel, so there are
    // no old values to patch.
    EXPECT_FALSE(op->evaluateIncremental(EvalContext{}, {NodeValue{in}}, &inc, out, changes));

    // A value of the whole set always declines.
    op->params().setFieldInput("value", std::make_shared<PerStrandField>(false));
    inc = incrementalWith(stale, {1});
    EXPECT_FALSE(op->evaluateIncremental(EvalContext{}, {NodeValue{in}}, &inc, out, changes));
    // Even an empty list must decline with this field, although the uniform field above returned
    // the previous output for the same list.
    inc = incrementalWith(stale, {});
    EXPECT_FALSE(op->evaluateIncremental(EvalContext{}, {NodeValue{in}}, &inc, out, changes));
}

// Follows the guides from the full set through the seeded half, the empty choice, the run without
// channels and the empty input.
TEST(ToGuidesNode, ChoosesByIdAndCarriesChannels) {
    auto input = rising(40, 4);
    input->addStrandChannel("clumpId", 3.0f);
    // The marks are written through this reference before another channel is added, so nothing
    // here relies on it staying valid afterwards.
    std::vector<float>& preview = input->addStrandChannel("_preview", 1.0f);
    preview[5] = 0.0f;
    // A NaN mark must drop the strand just as the 0 on strand 5 does.
    preview[6] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float>& lift = input->addPointChannel("lift", 0.0f);
    // Each point holds its own index in the flat array, so a slice taken from the wrong place
    // shows in the numbers: strand 7 must give 28 to 31.
    for (std::size_t p = 0; p < lift.size(); ++p) lift[p] = static_cast<float>(p);
    const std::shared_ptr<const StrandSet> in = input;

    std::unique_ptr<Operator> op = make("ToGuides");
    // Captures the operator by reference, so parameters set later count in the next call. The cast
    // gives the temporary result an address; it lives to the end of the statement, and the
    // returned shared pointer keeps the guides after that.
    auto guidesOf = [&] {
        return guidesFromValue(&static_cast<const NodeValue&>(op->evaluate(EvalContext{}, {NodeValue{in}})));
    };
    std::shared_ptr<const GuideSet> all = guidesOf();
    // Of 40 strands, the two marked 0 and NaN drop out.
    ASSERT_EQ(all->guides.size(), 38u);
    EXPECT_TRUE(all->hasColor);
    EXPECT_EQ(all->color, Vec3f(0.25f, 0.85f, 0.55f));
    const Guide& g = all->guides[5];  // strand 7: 5 and 6 are not preview-held
    EXPECT_EQ(g.id, in->ids()[7]);
    EXPECT_EQ(g.points, std::vector<Vec3f>(in->strandPoints(7), in->strandPoints(7) + 4));
    // Only clumpId is left; a second entry would mean that the preview mark was carried over.
    EXPECT_EQ(g.attributes.size(), 1u);
    EXPECT_EQ(g.attributes.at("clumpId"), 3.0f);
    EXPECT_EQ(g.pointAttributes.at("lift"), (std::vector<float>{28.0f, 29.0f, 30.0f, 31.0f}));

    // The choice, written out: a strand goes when its draw is below the fraction.
    op->params().set("fraction", ParamValue{0.5});
    op->params().set("seed", ParamValue{int64_t(9)});
    std::vector<uint64_t> expected;
    for (std::size_t i = 0; i < in->strandCount(); ++i) {
        // The mark outranks the draw, so these two are left out whatever their hash says.
        if (i == 5 || i == 6) continue;
        const uint64_t id = in->ids()[i];
        // Repeats the mix by hand instead of calling the helper, so a change inside the helper
        // that would pick other strands fails here.
        const uint64_t h = id ^ ((uint64_t(9) ^ 0x70c0) + 0x9e3779b97f4a7c15ull + (id << 6) + (id >> 2));
        // The shift by 40 keeps the top 24 bits, which a float holds exactly, and the factor
        // scales them to 0 up to just under 1. Kept bits of 2^23 give exactly 0.5, which is not
        // below the fraction.
        if (static_cast<float>(hash64(h) >> 40) * 0x1p-24f < 0.5f) expected.push_back(id);
    }
    std::shared_ptr<const GuideSet> half = guidesOf();
    std::vector<uint64_t> got;
    for (const Guide& guide : half->guides) got.push_back(guide.id);
    // Compares order as well as content, so the guides must come out in strand order whichever
    // thread filled them.
    EXPECT_EQ(got, expected);
    // Wide bounds around the expected 19 of 38. They catch a formula that, though equal on both
    // sides, lets nearly all or nearly none through.
    EXPECT_GT(got.size(), 8u);
    EXPECT_LT(got.size(), 30u);

    op->params().set("fraction", ParamValue{0.0});
    EXPECT_TRUE(guidesOf()->guides.empty());
    op->params().set("fraction", ParamValue{1.0});
    op->params().set("channels", ParamValue{false});
    std::shared_ptr<const GuideSet> bare = guidesOf();
    // Indexing the first guide is fine because the fraction is back at 1, which gives 38 guides.
    EXPECT_TRUE(bare->guides[0].attributes.empty());
    EXPECT_TRUE(bare->guides[0].pointAttributes.empty());

    std::unique_ptr<Operator> empty = make("ToGuides");
    const NodeValue nothing = empty->evaluate(EvalContext{}, {NodeValue{rising(0, 2)}});
    std::shared_ptr<const GuideSet> none = guidesFromValue(&nothing);
    EXPECT_TRUE(none->guides.empty());
    // The color is set before any strand is looked at, so an empty set has it too.
    EXPECT_EQ(none->color, Vec3f(0.25f, 0.85f, 0.55f));
}

// The note appears only when a smooth, strand-space noise is too fine for the points to show.
TEST(NoiseNode, SamplingNote) {
    struct Case {
        std::size_t points;
        double frequency;
        const char* space;
        const char* mode;
        bool noted;
    };
    // Strands of 11 points have 10 segments. A frequency of 10 is noted and 4.99 is not; the last
    // two rows change only space or mode from the first, and each silences the note.
    const Case cases[] = {
        {11, 10.0, "strand", "smooth", true},
        {11, 4.99, "strand", "smooth", false},
        {11, 10.0, "world", "smooth", false},
        {11, 10.0, "strand", "kinky", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frequency);
        std::unique_ptr<Operator> op = make("Noise");
        op->params().set("frequency", ParamValue{c.frequency});
        op->params().set("space", ParamValue{std::string(c.space)});
        op->params().set("mode", ParamValue{std::string(c.mode)});
        NotesSink sink;
        EvalContext context;
        // The context holds only a pointer, so the sink is declared before it and read after the
        // evaluation.
        context.notesSink = &sink;
        op->evaluate(context, {NodeValue{std::shared_ptr<const StrandSet>(rising(3, c.points))}});
        if (c.noted)
            EXPECT_EQ(sink.texts,
                      std::vector<std::string>{
                          "frequency 10.000000 is finer than the strands' 10 segments draw: the noise fades "
                          "out; raise Resample's segments or lower the frequency"});
        else
            EXPECT_TRUE(sink.texts.empty());
    }
    // Differing point counts never get it.
    auto mixed = rising(2, 11);
    // The 5-point strand beside two of 11 leaves the set without one segment count to name. The
    // frequency of 50 is far above the noted 10, so the silence comes from the mixed counts.
    mixed->addStrand(7, std::vector<Vec3f>(5, Vec3f(0.0f, 0.0f, 0.0f)));
    std::unique_ptr<Operator> op = make("Noise");
    op->params().set("frequency", ParamValue{50.0});
    NotesSink sink;
    EvalContext context;
    context.notesSink = &sink;
    op->evaluate(context, {NodeValue{std::shared_ptr<const StrandSet>(mixed)}});
    EXPECT_TRUE(sink.texts.empty());
}

// Counts moved strands to check the fraction, and checks on every run that the first point of each
// strand stays put.
TEST(NoiseNode, FractionAmplitudeAndRoots) {
    const std::shared_ptr<const StrandSet> in = rising(30, 8);
    // Makes a new operator for each run, so no setting carries over from the one before.
    auto run = [&](double fraction, double amplitude) {
        std::unique_ptr<Operator> op = make("Noise");
        op->params().set("fraction", ParamValue{fraction});
        op->params().set("amplitude", ParamValue{amplitude});
        return outOf(op->evaluate(EvalContext{}, {NodeValue{in}}));
    };
    auto movedCount = [&](const StrandSet& out) {
        std::size_t moved = 0;
        for (std::size_t i = 0; i < in->strandCount(); ++i) {
            // Exact equality, not a tolerance: the root must not be touched at all.
            EXPECT_EQ(out.strandPoints(i)[0], in->strandPoints(i)[0]);
            if (!sameStrandPositions(out, i, *in, i)) ++moved;
        }
        return moved;
    };
    EXPECT_EQ(movedCount(*run(1.0, 0.2)), 30u);
    EXPECT_EQ(movedCount(*run(0.0, 0.2)), 0u);
    // About 15 of 30 are expected; the bounds leave room for the chance in the draw.
    const std::size_t some = movedCount(*run(0.5, 0.2));
    EXPECT_GT(some, 5u);
    EXPECT_LT(some, 25u);
    const std::shared_ptr<const StrandSet> still = run(1.0, 0.0);
    // An amplitude of 0 still gives a new set, with the same positions; the node does not hand its
    // input back.
    EXPECT_NE(still, in);
    EXPECT_TRUE(samePositions(*still, *in));
    std::unique_ptr<Operator> op = make("Noise");
    const std::shared_ptr<const StrandSet> single = rising(3, 1);
    // A strand of one point has nothing but its root, so nothing moves.
    EXPECT_TRUE(samePositions(*outOf(op->evaluate(EvalContext{}, {NodeValue{single}})), *single));
}

// Patches two strands of a previous output and compares the result with a full run on the edited
// input.
TEST(NoiseNode, IncrementalMatchesAFullRun) {
    auto base = rising(20, 6);
    const std::shared_ptr<const StrandSet> before = base;
    std::unique_ptr<Operator> op = make("Noise");
    const std::shared_ptr<const StrandSet> first = outOf(op->evaluate(EvalContext{}, {NodeValue{before}}));
    // Strands 3 and 11 move on the input.
    auto edited = std::make_shared<StrandSet>(*before);
    // Starts at point 1 to leave the roots alone. With 6 points per strand, strand 3 begins at 18,
    // so points 19 to 23 move.
    for (uint32_t s : {3u, 11u}) {
        Vec3f* p = edited->mutablePositions().data() + edited->strandBegin(s);
        for (std::size_t j = 1; j < 6; ++j) p[j].x += 0.25f;
    }
    const std::shared_ptr<const StrandSet> after = edited;
    // Runs on a new operator, so the reference result cannot depend on anything the tested one has
    // kept.
    const std::shared_ptr<const StrandSet> full = outOf(make("Noise")->evaluate(EvalContext{}, {NodeValue{after}}));

    // A host still holding the first output keeps its points.
    const std::vector<Vec3f> held = first->positions();
    IncrementalInputs inc = incrementalWith(first, {3, 11});
    NodeValue out;
    StrandChanges changes;
    ASSERT_TRUE(op->evaluateIncremental(EvalContext{}, {NodeValue{after}}, &inc, out, changes));
    EXPECT_TRUE(samePositions(*outOf(out), *full));
    // The test still holds the first output, so the node has to write into other storage; patching
    // in place would change these points.
    EXPECT_EQ(first->positions(), held);
    EXPECT_EQ(changes.strands, (std::vector<uint32_t>{3, 11}));

    // Nothing listed: the previous output itself; all changed: declined.
    const std::shared_ptr<const StrandSet> second = outOf(out);
    inc = incrementalWith(second, {});
    ASSERT_TRUE(op->evaluateIncremental(EvalContext{}, {NodeValue{after}}, &inc, out, changes));
    EXPECT_EQ(outOf(out), second);
    inc = incrementalWith(second, {});
    // The list is empty in both calls and only the all flag differs, so the flag has to be looked
    // at before an empty list is taken as no change.
    inc.inputChanges[0] = std::make_shared<StrandChanges>(StrandChanges{true, {}, false, false});
    EXPECT_FALSE(op->evaluateIncremental(EvalContext{}, {NodeValue{after}}, &inc, out, changes));
}

// A host's view reading the last output on its own thread while the node
// patches it: the view's points never change.
TEST(NoiseNode, AnotherThreadsViewKeepsItsPoints) {
    // The input stays the same in every round, so a patch in place would end with the right points
    // again. Only a reader running at the same time can see the values in between.
    const std::shared_ptr<const StrandSet> in = rising(400, 12);
    std::unique_ptr<Operator> op = make("Noise");
    std::shared_ptr<const StrandSet> last = outOf(op->evaluate(EvalContext{}, {NodeValue{in}}));
    const std::vector<Vec3f> snapshot = last->positions();
    std::shared_ptr<const StrandSet> view = last;
    // Both flags cross threads, so they are atomic: done goes to the reader and changed comes back
    // from it.
    std::atomic<bool> done{false};
    std::atomic<bool> changed{false};
    std::thread reader([&] {
        while (!done.load())
            if (view->positions() != snapshot) changed.store(true);
    });
    for (int round = 0; round < 20; ++round) {
        // In round 0 the previous output is the very set the view holds; later rounds patch the
        // output of the round before. Each lists two strands, such as 7 and 300.
        IncrementalInputs inc = incrementalWith(last, {static_cast<uint32_t>(round), 300});
        NodeValue out;
        StrandChanges changes;
        ASSERT_TRUE(op->evaluateIncremental(EvalContext{}, {NodeValue{in}}, &inc, out, changes));
        last = outOf(out);
    }
    // The reader loops until this is set, so it has to come before the join, and the results are
    // read after it.
    done.store(true);
    reader.join();
    EXPECT_FALSE(changed.load());
    EXPECT_EQ(view->positions(), snapshot);
}

}  // namespace
}  // namespace quorvane
