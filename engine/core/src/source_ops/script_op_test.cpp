/*
 * Runs the Script operator on JSON definitions over a set of two short strands and checks the
 * strands, notes and errors that come back. Each test sets a definition on a fresh operator,
 * evaluates it through a small harness that keeps the notes, and compares the result with values
 * worked out by hand. The incremental tests first make a full run, then offer its output as the
 * previous result together with a record of what changed. There the operator either updates that
 * result or declines by returning false.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/graph/param.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Turns a thrown GraphError into its text so a test can compare it. Without a throw the result is
// "no error", which makes a comparison with an expected message fail readably; other exception
// types pass through.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const GraphError& e) {
        return e.what();
    }
    return "no error";
}

// Positions lie in one flat array: the first strand owns points 0 and 1, the second 2 and 3. So
// positions()[1] and positions()[3] are the two tips, both at y = 1. The ids are 1 and 2, while
// change lists count strands from 0.
std::shared_ptr<const StrandSet> twoStrands() {
    auto set = std::make_shared<StrandSet>();
    set->addStrand(1, {Vec3f{0, 0, 0}, Vec3f{0, 1, 0}});
    set->addStrand(2, {Vec3f{1, 0, 0}, Vec3f{1, 1, 0}});
    return set;
}

// The defaults go in before the definition, because applying them afterwards could overwrite it.
// The sink belongs to the harness and not to the context of one run, so notes add up over repeated
// runs.
struct ScriptRun {
    explicit ScriptRun(const std::string& definition) {
        op = OperatorRegistry::builtin().create("Script");
        op->applyDefaults();
        op->params().set("definition", ParamValue{definition});
    }
    NodeValue run(const std::vector<NodeValue>& inputs) {
        EvalContext context;
        context.notesSink = &notes;
        return op->evaluate(context, inputs);
    }
    std::unique_ptr<Operator> op;
    NotesSink notes;
};

const std::string kPrefix = "Error: script node '";
const std::string kNoScript = "its definition holds no script";

// A definition that cannot run must not break the groom: the node warns and returns its input. The
// name in the warning is the label, then the id if the label is empty, then "Script". The row with
// format 2 and no script reports the missing script, so that complaint comes before the one about
// the format.
TEST(ScriptNode, DefinitionsThatDoNotReadWarnAndHandTheStrandsOn) {
    struct Case {
        std::string definition;
        std::string warning;
    } cases[] = {
        {"{}", kPrefix + "Script' cannot run and hands its strands on: its definition holds no script"},
        {"nope", kPrefix + "Script' cannot run and hands its strands on: its definition holds no script"},
        {R"({"label": "Lift", "id": "x"})",
         kPrefix + "Lift' cannot run and hands its strands on: its definition holds no script"},
        {R"({"label": "", "id": "lift.v2", "qvnode": 2})",
         kPrefix + "lift.v2' cannot run and hands its strands on: its definition holds no script"},
        {R"({"qvnode": 2, "script": "per point { }"})",
         kPrefix + "Script' cannot run and hands its strands on: it is of node file format 2, newer than this Quorvane "
                   "reads: update Quorvane"},
        {R"({"label": 3, "script": "per point { }", "writes": "P"})",
         kPrefix +
             R"(Script' cannot run and hands its strands on: "writes" must be a list: "P", "width", "color", "channel.name")"},
        {R"({"label": "Bad", "script": "per point { P = ; }", "writes": ["P"]})",
         kPrefix + "Bad' cannot run and hands its strands on: "},
    };
    auto strands = twoStrands();
    for (const Case& c : cases) {
        ScriptRun script(c.definition);
        NodeValue out = script.run({NodeValue{strands}});
        // Comparing pointers proves that the very same strand set is handed on, not an equal copy.
        EXPECT_EQ(strandsFromValue(&out).get(), strands.get()) << c.definition;
        ASSERT_EQ(script.notes.texts.size(), 1u) << c.definition;
        // rfind from position 0 is a prefix test. The "Bad" row needs it, since its compiler
        // message follows the expected text.
        EXPECT_EQ(script.notes.texts[0].rfind(c.warning, 0), 0u) << script.notes.texts[0];
    }
    // A compile error ends with its place in the script.
    ScriptRun bad(cases[6].definition);
    // Index 6 is the "Bad" row, the one with a compile error, so rows added before it shift this
    // number.
    bad.run({NodeValue{strands}});
    EXPECT_TRUE(std::regex_search(bad.notes.texts[0], std::regex(" \\(line 1, column [0-9]+\\)$")))
        << bad.notes.texts[0];

    // With a broken definition a missing input gives an empty value and the usual warning. A
    // definition that works throws in the same situation, as the next test shows.
    ScriptRun unconnected("{}");
    EXPECT_TRUE(isEmptyValue(unconnected.run({})));
    EXPECT_EQ(unconnected.notes.texts.size(), 1u);

    // An empty text after the default one is read, and holds no script.
    ScriptRun empty("");
    empty.run({NodeValue{strands}});
    EXPECT_EQ(empty.notes.texts.at(0), kPrefix + "Script' cannot run and hands its strands on: " + kNoScript);
}

// With its defaults, raise lifts points by 0.5 and tuft becomes 1 + 1 = 2, because the enum reads
// as its index and "b" is index 1.
const char* const kLift = R"({"label": "Lift", "writes": ["P", "channel.tuft"],
    "script": "per strand { channel.tuft = count + (mode == 1); } per point { P = P + [0, raise, 0]; }",
    "params": [{"name": "raise", "default": 0.5}, {"name": "count", "type": "int", "max": 3, "default": 1},
               {"name": "mode", "type": "enum", "choices": ["a", "b"], "default": "b"}]})";

TEST(ScriptNode, RunsWithItsParamsAndReportsItsWrites) {
    ScriptRun script(kLift);
    const std::vector<ParamSpec> params = script.op->dynamicParamSpecs();
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[0].name, "raise");
    const std::vector<ChannelWrite> writes = script.op->channelWrites();
    // The definition lists two writes, but P is a built-in attribute and is not reported. The
    // channel appears without its "channel." prefix.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].name, "tuft");

    auto strands = twoStrands();
    NodeValue out = script.run({NodeValue{strands}});
    auto result = strandsFromValue(&out);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->positions()[1].y, 1.5f);
    EXPECT_EQ(result->strandChannel("tuft")->at(0), 2.0f);
    EXPECT_EQ(strands->positions()[1].y, 1.0f);  // the input is left as it was

    script.op->params().set("count", ParamValue{int64_t(9)});         // clamped to the declared max
    script.op->params().set("mode", ParamValue{std::string("zzz")});  // no choice: index 0
    out = script.run({NodeValue{strands}});
    // count 9 is cut to 3 and mode falls back to index 0, so tuft is 3 + 0 = 3. The next check
    // shows that both corrections happen without a note.
    EXPECT_EQ(strandsFromValue(&out)->strandChannel("tuft")->at(0), 3.0f);
    EXPECT_TRUE(script.notes.texts.empty());

    EXPECT_EQ(errorOf([&] { script.run({}); }), "Lift: strands input not connected");
}

TEST(ScriptNode, ReadingAMissingChannelWarnsOnce) {
    ScriptRun script(R"({"script": "per point { P = P + [0, channel.lift, 0]; }", "writes": ["P"], "id": "up"})");
    auto strands = twoStrands();
    script.run({NodeValue{strands}});
    script.run({NodeValue{strands}});
    // Both runs wrote to the same sink, so a repeated warning would show up as a second text.
    ASSERT_EQ(script.notes.texts.size(), 1u);
    EXPECT_EQ(script.notes.texts[0],
              "up reads 'lift', which is no input, param or channel of the strands coming in (it reads 0)");
    // The channel goes on a copy, and its presence alone must silence the warning. It is a strand
    // channel, yet code that runs per point can read it.
    auto withChannel = std::make_shared<StrandSet>(*strands);
    withChannel->addStrandChannel("lift", 1.0f);
    ScriptRun quiet(R"({"script": "per point { P = P + [0, channel.lift, 0]; }", "writes": ["P"]})");
    quiet.run({NodeValue{std::shared_ptr<const StrandSet>(withChannel)}});
    EXPECT_TRUE(quiet.notes.texts.empty());
}

TEST(ScriptNode, IncrementalRuns) {
    ScriptRun script(kLift);
    auto strands = twoStrands();
    NodeValue first = script.run({NodeValue{strands}});
    EvalContext context;

    // Nothing changed: the previous output object comes back.
    IncrementalInputs incremental;
    incremental.previous = first;
    incremental.hasPrevious = true;
    // There is one change record for each input, and a default one says that nothing changed.
    incremental.inputChanges = {std::make_shared<StrandChanges>()};
    NodeValue out;
    StrandChanges changes;
    ASSERT_TRUE(script.op->evaluateIncremental(context, {NodeValue{strands}}, &incremental, out, changes));
    EXPECT_EQ(strandsFromValue(&out).get(), strandsFromValue(&first).get());
    EXPECT_TRUE(changes.nothingChanged());

    // One strand changed: only it runs again, the other keeps its last result.
    auto moved = std::make_shared<StrandSet>(*strands);
    // Point 3 is the tip of the strand at index 1, the index listed as changed below.
    moved->mutablePositions()[3].y = 5.0f;
    auto one = std::make_shared<StrandChanges>();
    one->strands = {1};
    incremental.inputChanges = {one};
    ASSERT_TRUE(script.op->evaluateIncremental(context, {NodeValue{std::shared_ptr<const StrandSet>(moved)}},
                                               &incremental, out, changes));
    // The moved tip gives 5 + 0.5 = 5.5, while the untouched strand keeps 1 + 0.5 = 1.5 from the
    // previous output.
    EXPECT_EQ(strandsFromValue(&out)->positions()[3].y, 5.5f);
    EXPECT_EQ(strandsFromValue(&out)->positions()[1].y, 1.5f);
    EXPECT_EQ(changes.strands, (std::vector<uint32_t>{1}));

    // Everything changed, or no definition: declined.
    auto all = std::make_shared<StrandChanges>();
    all->all = true;
    incremental.inputChanges = {all};
    EXPECT_FALSE(script.op->evaluateIncremental(context, {NodeValue{strands}}, &incremental, out, changes));
    ScriptRun none("{}");
    // The change record is empty again, so the refusal comes from the definition and not from the
    // "all" flag set above.
    incremental.inputChanges = {std::make_shared<StrandChanges>()};
    EXPECT_FALSE(none.op->evaluateIncremental(context, {NodeValue{strands}}, &incremental, out, changes));
}

// Each case runs in full once, then again incrementally with strand 1 changed.
TEST(ScriptNode, IncrementalRunsDeclineWhatTheChangedStrandsCannotTell) {
    MapRef byIndex;
    byIndex.source = MapRef::Source::Expression;
    byIndex.name = "$index * 0.25";
    // The table separates scripts whose result for a strand depends on that strand alone from
    // those that need more. $longest can shift for the whole set when one strand changes, and a
    // mapped param takes its values from an expression. Colour needs its channels in the previous
    // output, or the unchanged strands would have none to keep.
    struct Case {
        const char* name;
        std::string definition;
        std::function<void(Operator&)> setUp;
        bool previousIsTheInput;  // a previous output without what the first run wrote
        bool declines;
    } cases[] = {
        {"reads $longest", R"({"writes": ["P"], "script": "per point { P = P + [0, $longest, 0]; }"})", nullptr, false,
         true},
        {"a mappable param held as a constant",
         R"({"writes": ["P"], "script": "per point { P = P + [0, raise, 0]; }",
             "params": [{"name": "raise", "default": 0.5, "mappable": true}]})",
         nullptr, false, false},
        {"a mappable param driven by a map",
         R"({"writes": ["P"], "script": "per point { P = P + [0, raise, 0]; }",
             "params": [{"name": "raise", "default": 0.5, "mappable": true}]})",
         [&](Operator& op) { op.params().set("raise", ParamValue{byIndex}); }, false, true},
        {"writes colour, the previous output has the colour channels",
         R"({"writes": ["color"], "script": "per point { color = [1, 0, 0]; }"})", nullptr, false, false},
        {"writes colour, the previous output lacks the colour channels",
         R"({"writes": ["color"], "script": "per point { color = [1, 0, 0]; }"})", nullptr, true, true},
    };
    auto strands = twoStrands();
    for (const Case& c : cases) {
        ScriptRun script(c.definition);
        // Rows without a set-up hold an empty std::function, and calling that would throw.
        if (c.setUp) c.setUp(*script.op);
        const NodeValue first = script.run({NodeValue{strands}});
        // A warning here would mean the script never ran, and the incremental answer would then
        // prove nothing. The streamed texts.at(0) is evaluated only when the assertion fails, so
        // an empty list does no harm.
        ASSERT_TRUE(script.notes.texts.empty()) << c.name << ": " << script.notes.texts.at(0);
        IncrementalInputs incremental;
        incremental.previous = c.previousIsTheInput ? NodeValue{strands} : first;
        incremental.hasPrevious = true;
        auto one = std::make_shared<StrandChanges>();
        one->strands = {1};
        incremental.inputChanges = {one};
        NodeValue out;
        StrandChanges changes;
        // The strand marked as changed has the same data as before; what counts here is whether
        // the call accepts or declines.
        EXPECT_EQ(script.op->evaluateIncremental(EvalContext{}, {NodeValue{strands}}, &incremental, out, changes),
                  !c.declines)
            << c.name;
    }
}

}  // namespace
}  // namespace quorvane
