/*
 * Tests the Compound node, which evaluates an inner graph given as JSON text in its "definition"
 * param, and the Input nodes that bring values into that graph. BumpOp serves as a probe inside
 * those graphs: it moves the strands by a known amount and logs what it was handed, so a test can
 * tell from the log's length and pointers whether inner nodes ran again or a cached result was
 * used. CompoundRun wraps a graph with a single Compound and evaluates its operator directly with
 * positional inputs. The log, the operator registry and the library resolver are shared by the
 * whole process, so tests clear the log before counting and put the resolver back after use.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/field_value.h>
#include <quorvane/graph/graph.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/graph/graph_json_library.h>
#include <quorvane/guides/guide.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>
#include <unistd.h>
#include <quorvane/platform/json.h>

#include <quorvane/foundation/parallel.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Only GraphError is turned into text; another exception type passes through and fails the calling
// test. The literal "no error" stands for a normal return, so a comparison with an expected
// message also fails when nothing was thrown.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const GraphError& e) {
        return e.what();
    }
    return "no error";
}

// One entry per BumpOp evaluation. The pointers are kept for identity checks only: they own
// nothing and may dangle once the test's values are released, so they are compared and not
// dereferenced. An iteration of -1 means no field reached the node, since passes count from 0.
struct Seen {
    float iteration = -1.0f;
    const GuideSet* guides = nullptr;
    const StrandSet* strands = nullptr;
};
// A single log for all BumpOp instances, because the inner operators are made by the registry and
// a test has no handle on them. It has no lock, so BumpOp belongs in graphs evaluated from one
// thread at a time.
std::vector<Seen>& seen() {
    static std::vector<Seen> log;
    return log;
}

// Moves its strands by 1 along x and records what it was handed.
class BumpOp : public Operator {
public:
    std::string typeName() const override { return "CompoundTestBump"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any},
                PortSpec{"guides", PortType::Guides, true, ValueKind::Any},
                PortSpec{"iteration", PortType::Field, true, ValueKind::Any}};
    }
    std::vector<ParamSpec> paramSpecs() const override { return {ParamSpec("amount", ParamValue{1.0})}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& inputs) override {
        // A missing strands input throws here, before anything is logged;
        // InnerErrorsCarryTheCompoundPath relies on such a failure.
        auto in = requireStrands(inputs, label());
        Seen s;
        // The address of the input itself is logged, not that of the copy made below, so a test
        // can see whether the caller's object or an earlier pass's output came in.
        s.strands = in.get();
        s.guides = guidesFromValue(&inputs[1]).get();
        if (auto field = fieldFromValue(&inputs[2])) s.iteration = field->at(*in, 0);
        seen().push_back(s);
        // Inputs are shared and const, and may also sit in caches, so the shift is applied to a
        // copy.
        auto out = std::make_shared<StrandSet>(*in);
        const float amount = static_cast<float>(params().getNumber("amount", 1.0));
        for (Vec3f& p : out->mutablePositions()) p.x += amount;
        return NodeValue{std::shared_ptr<const StrandSet>(std::move(out))};
    }
};

// The static initialiser runs once per process, so the operator is added to the shared registry a
// single time however many CompoundRun objects call this.
void registerBump() {
    static const bool done = [] {
        OperatorRegistry::builtin().add("CompoundTestBump", {}, [] { return std::make_unique<BumpOp>(); });
        return true;
    }();
    (void)done;
}

// The declared inputs fix the port order: guides is input 0 and hair is input 1, which is why the
// tests pass the guides first. The "iteration" Input is not declared under "inputs"; the Compound
// itself supplies it with the number of the pass. "expose" makes the inner bump.amount settable as
// "step" on the Compound.
const char* const kLoopDefinition = R"({
  "inputs": [{"name": "guides", "type": "Guides"}, {"name": "hair"}],
  "expose": {"step": "bump.amount"},
  "graph": {"nodes": [
      {"name": "hair", "type": "Input", "params": {"name": "hair"}},
      {"name": "guides", "type": "Input", "params": {"name": "guides", "type": "Guides"}},
      {"name": "pass", "type": "Input", "params": {"name": "iteration", "type": "Field"}},
      {"name": "bump", "type": "CompoundTestBump"}],
    "connections": [{"from": "hair", "to": "bump", "input": "strands"},
                    {"from": "guides", "to": "bump", "input": "guides"},
                    {"from": "pass", "to": "bump", "input": "iteration"}],
    "output": "bump"}})";

// Each call returns a new object with the same points, root at the origin and tip at y = 1. Two
// calls therefore give equal contents at different addresses, which the cache tests need.
std::shared_ptr<const StrandSet> oneStrand() {
    auto set = std::make_shared<StrandSet>();
    set->addStrand(1, {Vec3f{0, 0, 0}, Vec3f{0, 1, 0}});
    return set;
}

struct CompoundRun {
    // The bump operator is registered first, so that the type name is known by the time the
    // definition's graph is built. A broken definition does not throw here; the failure comes out
    // of run().
    explicit CompoundRun(const std::string& definition) {
        registerBump();
        id = graph.addNode("Compound");
        op().params().set("definition", ParamValue{definition});
    }
    Operator& op() { return graph.operatorOf(id); }
    // Calls the operator rather than evaluating the graph, so inputs can be handed over by
    // position with no nodes connected to them. The context is new on each call, while the notes
    // gather in the member across calls.
    NodeValue run(const std::vector<NodeValue>& inputs) {
        EvalContext context;
        context.notesSink = &notes;
        return op().evaluate(context, inputs);
    }
    Graph graph;
    uint32_t id = 0;
    NotesSink notes;
};

// With repeat at 3, the output strands of one pass become the hair of the next while the guides
// stay the same object. The default amount of 1.0 takes the root from x = 0 to 1, 2 and then 3.
TEST(CompoundNode, RepeatFeedsTheStrandsBackAndKeepsTheGuides) {
    CompoundRun compound(kLoopDefinition);
    ASSERT_EQ(compound.op().inputs().size(), 2u);
    EXPECT_EQ(compound.op().inputs()[0].type, PortType::Guides);
    EXPECT_EQ(compound.op().output().type, PortType::Strands);
    compound.op().params().set("repeat", ParamValue{int64_t(3)});
    auto guides = std::make_shared<const GuideSet>();
    auto hair = oneStrand();
    seen().clear();
    NodeValue out = compound.run({NodeValue{guides}, NodeValue{hair}});
    // Asserted rather than expected, because the loop below indexes three entries.
    ASSERT_EQ(seen().size(), 3u);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(seen()[p].iteration, float(p));
        EXPECT_EQ(seen()[p].guides, guides.get());
    }
    // The first pass gets the caller's own object; the second gets the set made by the first.
    EXPECT_EQ(seen()[0].strands, hair.get());
    EXPECT_NE(seen()[1].strands, hair.get());
    EXPECT_EQ(strandsFromValue(&out)->positions()[0].x, 3.0f);

    // An exposed value reaches the inner node.
    compound.op().params().set("step", ParamValue{0.5});
    // The repeat count of 3 is still set, so three passes of 0.5 give 1.5.
    out = compound.run({NodeValue{guides}, NodeValue{hair}});
    EXPECT_EQ(strandsFromValue(&out)->positions()[0].x, 1.5f);
}

// The length of the log is the number of times the inner node really ran, so a cache hit shows as
// a count that stays the same.
TEST(CompoundNode, UnchangedInputsHitTheInnerCachesAndNewValuesRerun) {
    CompoundRun compound(kLoopDefinition);
    auto guides = std::make_shared<const GuideSet>();
    auto hair = oneStrand();
    seen().clear();
    compound.run({NodeValue{guides}, NodeValue{hair}});
    compound.run({NodeValue{guides}, NodeValue{hair}});
    EXPECT_EQ(seen().size(), 1u);  // same shared objects: all hits

    // The bound values stay alive in the definition, so their addresses are
    // not handed to a new value while inner keys made from them survive.
    std::weak_ptr<const StrandSet> watched;
    {
        auto temporary = oneStrand();
        watched = temporary;
        compound.run({NodeValue{guides}, NodeValue{temporary}});
    }
    // The local pointer is gone by now, so the set is alive only because the Compound still holds
    // the values bound in its last run.
    EXPECT_FALSE(watched.expired());
    EXPECT_EQ(seen().size(), 2u);
    // This strand has the same points as the ones before, yet the node must run again: inner
    // results are matched by the identity of the bound object, not by its contents.
    compound.run({NodeValue{guides}, NodeValue{oneStrand()}});
    EXPECT_EQ(seen().size(), 3u);    // a new value re-runs the inner nodes
    EXPECT_TRUE(watched.expired());  // released at the next evaluation
}

// Runs the same steps with and without adoptCache. The second case is the control: it shows that
// two instances do not share results on their own, so the single evaluation in the first case
// comes from the hand-over.
TEST(CompoundNode, ANewInstanceTakesOverTheInnerResultsOfTheOldOne) {
    auto guides = std::make_shared<const GuideSet>();
    auto hair = oneStrand();
    for (const bool adopt : {true, false}) {
        CompoundRun old(kLoopDefinition);
        seen().clear();
        const NodeValue first = old.run({NodeValue{guides}, NodeValue{hair}});
        ASSERT_EQ(seen().size(), 1u);

        CompoundRun replacement(kLoopDefinition);
        // Has to happen before the replacement's first run, which would otherwise compute the
        // result itself.
        if (adopt) replacement.op().adoptCache(old.op());
        const NodeValue again = replacement.run({NodeValue{guides}, NodeValue{hair}});
        EXPECT_EQ(seen().size(), adopt ? 1u : 2u) << (adopt ? "taken over" : "a fresh instance");
        if (adopt) {
            // The same pointer, not just equal strands: the cached object itself was passed on.
            EXPECT_EQ(strandsFromValue(&again).get(), strandsFromValue(&first).get());
        }
    }
}

// A unit square with UVs, the strands grown on it, widened inside or
// outside a Compound by a Width whose width is given by `width`.
GraphDocument widenedOnSquare(const nlohmann::json& width, bool wrapped) {
    const nlohmann::json widthNode = {{"name", "w"}, {"type", "Width"}, {"params", {{"width", width}}}};
    nlohmann::json nodes = {{{"name", "scalp"}, {"type", "Scalp"}},
                            {{"name", "scatter"}, {"type", "Scatter"}, {"params", {{"density", 20.0}}}}};
    // The extra pair of braces matters: in nlohmann's syntax a list of pairs that start with a
    // string becomes an object, and the outer braces make this an array of one connection that
    // push_back can extend.
    nlohmann::json connections = {{{"from", "scalp"}, {"to", "scatter"}, {"input", "scalp"}}};
    if (wrapped) {
        // The inner graph is built as JSON and stored with dump(), since the definition param
        // holds text and not a nested object. Its Input is named after the declared port
        // "strands", which ties the two together.
        const nlohmann::json definition = {
            {"inputs", {{{"name", "strands"}, {"type", "Strands"}}}},
            {"graph",
             {{"nodes", {{{"name", "in"}, {"type", "Input"}, {"params", {{"name", "strands"}}}}, widthNode}},
              {"connections", {{{"from", "in"}, {"to", "w"}, {"input", "strands"}}}},
              {"output", "w"}}}};
        nodes.push_back({{"name", "c"}, {"type", "Compound"}, {"params", {{"definition", definition.dump()}}}});
        connections.push_back({{"from", "scatter"}, {"to", "c"}, {"input", "strands"}});
    } else {
        nodes.push_back(widthNode);
        // The plain Width takes the name the Compound would have, so the connection and the output
        // "c" are the same in both forms.
        nodes.back()["name"] = "c";
        connections.push_back({{"from", "scatter"}, {"to", "c"}, {"input", "strands"}});
    }
    return loadGraphJson(nlohmann::json{{"nodes", nodes}, {"connections", connections}, {"output", "c"}}.dump());
}

std::shared_ptr<const ScalpMesh> uvSquare() {
    auto mesh = std::make_shared<ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                            std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    // Three UVs per triangle, in the order of the triangle's corners. Each equals its point's x
    // and y, so the texture covers the square exactly once.
    mesh->setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
    return mesh;
}

// A grey image of one value, dated `seconds` into the last day, so that two
// saves within the same second still read as two versions.
void writeGrey(const std::filesystem::path& path, unsigned char value, int seconds) {
    static const auto dayAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    {
        // A binary greymap of 4 by 4 pixels, one byte each. The stream lives in its own block so
        // that it is flushed and closed before the date is set; a later write would replace that
        // date.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "P5\n4 4\n255\n" << std::string(16, static_cast<char>(value));
    }
    std::filesystem::last_write_time(path, dayAgo + std::chrono::seconds(seconds));
}

// Evaluates one loaded document twice, changing only the time or the image file in between, so
// nothing in the graph's own params tells the caches to drop their results. The Compound has to
// notice the change through the params of its inner Width, just as a plain Width does.
TEST(CompoundNode, FollowsWhatItsInnerParamsReadAsAPlainNodeDoes) {
    // The process id keeps test processes running side by side from writing to each other's image.
    const std::filesystem::path image =
        std::filesystem::temp_directory_path() / ("qv_compound_width_" + std::to_string(::getpid()) + ".pgm");
    struct Case {
        const char* name;
        nlohmann::json width;
        double timeBefore, timeAfter;
        bool resave;
    } cases[] = {
        {"an expression of $frame", {{"expression", "$frame * 0.01 + 0.01"}}, 1.0 / 24.0, 5.0 / 24.0, false},
        {"a texture saved again", {{"texture", image.string()}}, 0.0, 0.0, true},
    };
    ExternalInputs externals;
    externals.set("scalp", NodeValue{uvSquare()}, 17);
    for (const Case& c : cases) {
        std::vector<float> seenWidths[2][2];
        for (const bool wrapped : {false, true}) {
            // Rewritten for each document, because the resaving case leaves the darker image
            // behind after its second step.
            writeGrey(image, 255, 100);
            GraphDocument document = widenedOnSquare(c.width, wrapped);
            for (int step = 0; step < 2; ++step) {
                // Grey 40 instead of 255, dated 500 seconds later than the first save, so both
                // content and date differ.
                if (step == 1 && c.resave) writeGrey(image, 40, 600);
                EvalContext context;
                context.externals = &externals;
                context.time = step == 0 ? c.timeBefore : c.timeAfter;
                const NodeValue out = document.graph.evaluate(document.output, context);
                const auto strands = strandsFromValue(&out);
                ASSERT_TRUE(strands) << c.name;
                ASSERT_FALSE(strands->widths().empty()) << c.name;
                seenWidths[wrapped][step] = strands->widths();
            }
        }
        // Without this check the two equalities below could pass with both forms stuck on their
        // old widths.
        EXPECT_NE(seenWidths[0][0], seenWidths[0][1]) << c.name << ": the plain node follows";
        EXPECT_EQ(seenWidths[1][0], seenWidths[0][0]) << c.name;
        EXPECT_EQ(seenWidths[1][1], seenWidths[0][1]) << c.name << ": the Compound follows too";
    }
    std::filesystem::remove(image);
}

TEST(CompoundNode, DefinitionFailures) {
    struct Case {
        const char* definition;
        const char* error;
    } cases[] = {
        {"{}", "Compound: the definition has no graph"},
        {"", "Compound: no definition"},
        {"[1]", "Compound: the definition is not a JSON object"},
        {"not json", "Compound: the definition is not a JSON object"},
        {R"({"graph": {"nodes": [{"name": "i", "type": "Input"}], "output": "i"}, "expose": {"w": "i"}})",
         "Compound: exposed param 'w' must name node.param"},
        {R"({"graph": {"nodes": [{"name": "i", "type": "Input"}], "output": "i"}, "expose": {"w": "nosuch.x"}})",
         "Compound: unknown node 'nosuch'"},
        {R"({"graph": {"nodes": [{"name": "i", "type": "Input"}], "output": "i"}, "expose": {"w": 3}})",
         "Compound: exposed param 'w' must name node.param"},
    };
    // Reading the ports of a broken definition must not throw: the node shows no inputs and a
    // Strands output, and the error appears only on evaluation. An exposed target without a dot
    // and one that is not text give the same message, while "nosuch.x" is well formed and fails at
    // the node lookup.
    for (const Case& c : cases) {
        CompoundRun compound(c.definition);
        EXPECT_EQ(errorOf([&] { compound.run({}); }), c.error) << c.definition;
        EXPECT_TRUE(compound.op().inputs().empty());
        EXPECT_EQ(compound.op().output().type, PortType::Strands);
    }

    // A valid definition without a Strands input: one pass works and hands the guides object
    // straight through, but a second pass would have nothing to feed back, so repeat 2 is an
    // error.
    const std::string noStrands =
        R"({"inputs": [{"name": "g", "type": "Guides"}],
            "graph": {"nodes": [{"name": "i", "type": "Input", "params": {"name": "g", "type": "Guides"}}],
                      "output": "i"}})";
    CompoundRun compound(noStrands);
    auto guides = std::make_shared<const GuideSet>();
    NodeValue out = compound.run({NodeValue{guides}});
    EXPECT_EQ(guidesFromValue(&out).get(), guides.get());
    compound.op().params().set("repeat", ParamValue{int64_t(2)});
    EXPECT_EQ(errorOf([&] { compound.run({NodeValue{guides}}); }),
              "Compound: repeat needs a Strands input to feed back");
}

TEST(CompoundNode, AMissingLibraryNodeWarnsAndHandsItsInputOn) {
    // No library installed: the graph reader makes the placeholder definition.
    GraphDocument document = loadGraphJson(R"({"nodes": [{"name": "lib", "type": "node:missing"}], "output": "lib"})");
    Operator& op = document.graph.operatorOf(document.output);
    EXPECT_EQ(op.typeName(), "Compound");
    ASSERT_EQ(op.inputs().size(), 1u);
    EXPECT_EQ(op.inputs()[0].name, "strands");
    NotesSink notes;
    EvalContext context;
    context.notesSink = &notes;
    auto hair = oneStrand();
    NodeValue out = op.evaluate(context, {NodeValue{hair}});
    // The very same object comes back, so a groom with a missing node keeps its strands instead of
    // failing. The loss is reported through the single note checked next.
    EXPECT_EQ(strandsFromValue(&out).get(), hair.get());
    ASSERT_EQ(notes.texts.size(), 1u);
    EXPECT_EQ(notes.texts[0],
              "Error: library node 'missing' cannot run and hands its input on: this groom holds no copy of it and the "
              "library has none: install the node, then Update it");

    // This definition has an id but no graph, so only its ports can be read. The output takes the
    // type of the declared input, which lets Guides pass through the stub as Guides.
    CompoundRun guidesStub(R"({"qvnode": 1, "id": "braid", "inputs": [{"name": "hair", "type": "Guides"}]})");
    ASSERT_EQ(guidesStub.op().inputs().size(), 1u);
    EXPECT_EQ(guidesStub.op().inputs()[0].type, PortType::Guides);
    EXPECT_EQ(guidesStub.op().output().type, PortType::Guides);
}

TEST(CompoundNode, ExposedParamsAndHints) {
    // The hints are partly malformed on purpose: "softMax" is text and the second entry is a bare
    // number. Both are ignored without an error, while the usable "min" and "description" still
    // apply.
    const std::string definition = R"({"qvnode": 1, "id": "x",
        "params": [{"name": "b", "min": 0, "softMax": "big", "description": "How far"}, 7],
        "expose": {"b": "bump.amount", "a": "bump.affect"},
        "graph": {"nodes": [{"name": "bump", "type": "CompoundTestBump", "params": {"amount": 2.5}}],
                  "output": "bump"}})";
    CompoundRun compound(definition);
    const std::vector<ParamSpec> specs = compound.op().dynamicParamSpecs();
    ASSERT_EQ(specs.size(), 2u);
    // The specs come in name order, not in the order the definition lists them.
    EXPECT_EQ(specs[0].name, "a");
    EXPECT_EQ(specs[1].name, "b");
    EXPECT_EQ(specs[1].description, "How far");
    EXPECT_EQ(specs[1].min, 0.0);
    EXPECT_FALSE(specs[1].softMax.has_value());
    // The default is the value set on the inner node, 2.5, rather than the 1.0 that BumpOp
    // declares.
    EXPECT_EQ(std::get<double>(specs[1].defaultValue), 2.5);
    EXPECT_EQ(specs[1].port, ParamPort::Value);
}

TEST(CompoundNode, InnerErrorsCarryTheCompoundPath) {
    // The inner bump has nothing connected to its required strands input, so evaluating it fails.
    const std::string inner =
        R"({"graph": {"nodes": [{"name": "bump", "type": "CompoundTestBump"}], "output": "bump"}})";
    CompoundRun compound(inner);
    compound.op().setLabel("look");
    const std::string message = errorOf([&] { compound.run({}); });
    // Searching backwards from position 0 can match only at the start, so this tests the prefix:
    // the Compound's label, a slash, then the inner node's name.
    EXPECT_EQ(message.rfind("look/bump", 0), 0u) << message;
}

// A library of nodes n1 .. n<depth>, each holding the next (handing its
// "hair" input on); the last bumps the strands.
LibraryNodeResolver nestedLibrary(int depth) {
    // The depth is captured by value, as the resolver outlives this call. With depth 2, "nest.1"
    // resolves to a Compound holding "node:nest.2", which holds a CompoundTestBump. Ids without
    // the "nest." prefix go to the placeholder resolver.
    return [depth](const std::string& id, const std::string& paramsText, std::string& typeName) {
        if (id.compare(0, 5, "nest.") != 0) return placeholderLibraryNode(id, paramsText, typeName);
        const int level = std::stoi(id.substr(5));
        typeName = "Compound";
        const bool last = level == depth;
        const std::string inner = last ? "CompoundTestBump" : "node:nest." + std::to_string(level + 1);
        const nlohmann::json definition = {
            {"qvnode", 1},
            {"id", id},
            {"inputs", {{{"name", "hair"}}}},
            {"graph",
             {{"nodes", {{{"name", "in"}, {"type", "Input"}, {"params", {{"name", "hair"}}}},
                         {{"name", "c"}, {"type", inner}}}},
              {"connections", {{{"from", "in"}, {"to", "c"}, {"input", last ? "strands" : "hair"}}}},
              {"output", "c"}}}};
        return nlohmann::json{{"definition", definition.dump()}}.dump();
    };
}

TEST(CompoundNode, LibraryNodesNestedPastTheLimitReportTheLimit) {
    registerBump();
    auto hair = oneStrand();
    // Both sides of the limit: 32 levels must still evaluate, 33 must fail.
    for (int depth : {32, 33}) {
        setLibraryNodeResolver(nestedLibrary(depth));
        // Loading stays outside the try block, so even the graph that is too deep has to load; the
        // limit is reported on evaluation.
        GraphDocument document = loadGraphJson(R"({"nodes": [{"name": "top", "type": "node:nest.1"}], "output": "top"})");
        Operator& op = document.graph.operatorOf(document.output);
        NotesSink notes;
        EvalContext context;
        context.notesSink = &notes;
        std::string error = "no error";
        try {
            NodeValue out = op.evaluate(context, {NodeValue{hair}});
            // Only the innermost node moves the strands, so x is 1 whatever the depth.
            EXPECT_EQ(strandsFromValue(&out)->positions()[0].x, 1.0f) << depth;
        } catch (const GraphError& e) {
            error = e.what();
        }
        if (depth == 32) {
            EXPECT_EQ(error, "no error");
        } else {
            // Searched for rather than compared whole, so text around the message, such as the
            // path of the nested nodes, does not matter.
            EXPECT_NE(error.find("Compound: compounds nest deeper than 32 levels (a library node that holds itself?)"),
                      std::string::npos)
                << error;
        }
        EXPECT_TRUE(notes.texts.empty());
    }
    // The resolver is global, and the missing-node test expects that no library is installed.
    setLibraryNodeResolver({});
}

TEST(InputNode, OutsideACompoundGivesNothing) {
    Graph graph;
    const uint32_t id = graph.addNode("Input");
    // "Hair" is not a port type, so the output falls back to Strands.
    graph.operatorOf(id).params().set("type", ParamValue{std::string("Hair")});
    EXPECT_EQ(graph.operatorOf(id).output().type, PortType::Strands);
    EvalContext context;
    EXPECT_TRUE(isEmptyValue(graph.evaluate(id, context)));
    // With no name set, the Input reads the external value for "strands", under a key with the
    // prefix "__input:". No context here holds that key, hence the empty result above.
    EXPECT_EQ(graph.operatorOf(id).externalInputs(), (std::vector<std::string>{"__input:strands"}));
}

TEST(CompoundNode, EvaluationsFromParallelWorkersEndWhileTheDefinitionIsLocked) {
    // Inner Group nodes run their own parallel loops while each evaluation
    // holds the definition's lock; a worker waiting for that lock must not
    // take over a task that needs it.
    const std::string definition = R"({"inputs": [{"name": "strands"}], "graph": {"nodes": [
        {"name": "in", "type": "Input"}, {"name": "g", "type": "Group", "params": {"falloff": 0.5}}],
        "connections": [{"from": "in", "to": "g", "input": "strands"}], "output": "g"}})";
    auto op = OperatorRegistry::builtin().create("Compound");
    op->applyDefaults();
    op->params().set("definition", ParamValue{definition});
    std::vector<std::shared_ptr<const StrandSet>> inputs;
    for (int i = 0; i < 8; ++i) {
        auto set = std::make_shared<StrandSet>();
        // With 4000 strands, well over the Group node's grain of 256, its inner loops are really
        // split among workers.
        for (int j = 0; j < 4000; ++j) set->addStrand(j + 1, {Vec3f{j * 0.001f, 0, 0}, Vec3f{j * 0.001f, 1, 0}});
        inputs.push_back(set);
    }
    std::vector<float> sums(inputs.size(), 0.0f);
    // Runs on a thread of its own so that this one can wait with a time limit and report a hang.
    // The grain of 1 lets each of the eight evaluations of the one shared operator be a separate
    // task, and each writes only its own slot in sums.
    auto done = std::async(std::launch::async, [&] {
        parallelRange(
            0, inputs.size(),
            [&](std::size_t i) {
                EvalContext context;
                NodeValue out = op->evaluate(context, {NodeValue{inputs[i]}});
                sums[i] = strandsFromValue(&out)->strandChannel("group1")->at(0);
            },
            1);
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "deadlock";
    // The first strand of each set has its root at the origin, the centre of the default sphere,
    // so its weight is 1.
    for (float v : sums) EXPECT_EQ(v, 1.0f);
}

}  // namespace
}  // namespace quorvane
