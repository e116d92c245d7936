// What the tools answer on a groom built from nothing, as an assistant builds
// one: relative paths from the root, errors that stay reported, params
// checked where they are given, causes named.

#include "commands.h"
#include "mcp_test_support.h"
#include "open_grooms.h"

#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/graph/operator_registry.h>

#include <filesystem>
#include <sstream>

#include <sys/stat.h>

namespace quorvane::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Hands its strands on, or runs out of memory when told to.
class TestHungryOp : public Operator {
public:
    // The same text as the key it is registered under in SetUp. The out-of-memory messages show it
    // in brackets after the node's name, as in "hungry (TestHungry)".
    std::string typeName() const override { return "TestHungry"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any}};
    }
    // Off by default, so a test can put the node into a working graph first and make it fail later
    // with a single set_params, which is also a single step to undo.
    std::vector<ParamSpec> paramSpecs() const override { return {ParamSpec("starve", ParamValue{false})}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& in) override {
        // Throws before the input is touched, standing in for a real allocation failure without
        // using up any memory. The second default covers params that do not hold "starve".
        if (params().getBool("starve", false)) throw std::bad_alloc();
        return in[0];
    }
};

// Starts each test with one open groom, the test operator and the Alembic operators registered,
// and a path guard in place. Tests drive it through call() and error(), and look at groom()
// directly for the graph text and the undo list.
class GroomAnswers : public testing::ToolScratch {
protected:
    // The order counts: the base sets up tools_, which the guard is built from, and the operator
    // types are registered before a groom is made whose graph may name them.
    void SetUp() override {
        ToolScratch::SetUp();
        registerAlembicOperators(OperatorRegistry::builtin());
        OperatorRegistry::builtin().add("TestHungry", OperatorInfo{},
                                        [] { return std::unique_ptr<Operator>(new TestHungryOp); });
        guard_ = std::make_unique<StoredPathGuard>(tools_->impl());
        newGroom();
    }
    void TearDown() override {
        // The guard was built from tools_->impl(), so it goes first, before the base takes its own
        // set-up down.
        guard_.reset();
        ToolScratch::TearDown();
    }
    // Curves in the root, exported from a small groom: guides to import.
    void writeGuides(const std::string& name) {
        // Runs the console program's eval inside this process, on a groom written for the purpose,
        // and so leaves the groom under test alone. A failed ASSERT here returns from this helper
        // but not from the test that called it.
        std::ostringstream out, err;
        ASSERT_EQ(runCli({"eval", writeGroom("source.groom", testing::sourceGraph(6)), "-o", path(name)}, out, err), 0)
            << err.str();
    }
    // An answer without a summary gives an empty object, so reading "errors" from it yields null.
    // That differs from an empty array too, and the check fails with the answer printed.
    json summary(const json& result) { return result.value("summary", json::object()); }

    std::unique_ptr<StoredPathGuard> guard_;
};

// The test runs in the build folder, not in the root: a relative path counts
// from the root all the same.
TEST_F(GroomAnswers, RelativeParamPathsOfANewGroomCountFromTheRoot) {
    // Were the working folder the root, "guides.abc" would resolve to the same file from either,
    // and the test would prove nothing.
    ASSERT_NE(fs::current_path(), folder_);
    writeGuides("guides.abc");
    const json added = call("add_node", {{"type", "ImportCurves"},
                                         {"name", "imported"},
                                         {"params", {{"path", "guides.abc"}}},
                                         {"inputs", {{"scalp", "scalp"}}}});
    ASSERT_FALSE(added.contains("error")) << added.dump();
    // Until this link the import feeds nothing that the output depends on. With it, interpolate
    // takes its guides from the imported file, so the evaluation below has to find that file.
    const json linked = call("connect", {{"from", "imported"}, {"to", "interpolate"}, {"input", "guides"}});
    ASSERT_FALSE(linked.contains("error")) << linked.dump();
    const json evaluated = call("evaluate", json::object());
    EXPECT_EQ(evaluated["errors"], json::array()) << evaluated.dump();
    EXPECT_GT(evaluated["strands"].get<int64_t>(), 0);

    // Saved into a folder of its own, it reads from that folder, as it will
    // when opened: its path is written from there, so it reads the same file.
    ASSERT_FALSE(call("save_groom", {{"path", "sub/g.groom"}}).contains("error"));
    // From <root>/sub, the file <root>/guides.abc is "../guides.abc". The quotes are part of the
    // search, so the whole param value has to match, not just its end.
    EXPECT_NE(graphJsonOf(groom()).find("\"../guides.abc\""), std::string::npos);
    const json moved = call("evaluate", json::object());
    EXPECT_EQ(moved["errors"], json::array()) << moved.dump();
    EXPECT_EQ(moved["strands"], evaluated["strands"]);
    // Opened under another name beside the groom still in memory, so this strand count comes from
    // the file as written, not from the graph evaluated above.
    const json reopened = call("open_groom", {{"path", "sub/g.groom"}, {"name", "again"}});
    ASSERT_FALSE(reopened.contains("error")) << reopened.dump().substr(0, 400);
    EXPECT_EQ(reopened["summary"]["strands"], evaluated["strands"]);
}

TEST_F(GroomAnswers, AnUnconnectedNodeWithARefusedPathLeavesTheOutputEvaluating) {
    const json before = call("evaluate", json::object());
    ASSERT_EQ(before["errors"], json::array()) << before.dump();
    writeGuides("guides.abc");
    // Neither "after" nor a connect call is given, so nothing takes this node's result. The path
    // is accepted here because it is still a plain file inside the root.
    ASSERT_FALSE(call("add_node", {{"type", "ImportCurves"}, {"name", "stray"}, {"params", {{"path", "guides.abc"}}}})
                     .contains("error"));
    // Now the file is a link out of the root, and a change elsewhere makes
    // the graph evaluate again.
    const fs::path outside = folder_.parent_path() / (folder_.filename().string() + "_outside.abc");
    fs::rename(path("guides.abc"), outside);
    fs::create_symlink(outside, path("guides.abc"));
    // The change is to another node and the param text of 'stray' stays as it was, so the refusal
    // has to come from looking at the path again during evaluation. A new seed leaves the strand
    // count alone, which lets it be compared with the first one.
    const json changed = call("set_params", {{"node", "length"}, {"params", {{"seed", 3}}}});
    const json after = call("evaluate", json::object());
    // Removed once both calls have answered: until then the link must lead to a real file, so that
    // the refusal is about where the file lies and not about a missing one.
    fs::remove(outside);
    EXPECT_EQ(summary(changed)["strands"], before["strands"]) << changed.dump();
    const std::string refused = "node 'stray': " + outsideRootMessage(path("guides.abc"), folder_.u8string());
    // Compared as a whole array: the refusal is there once, and no other error beside it.
    EXPECT_EQ(summary(changed)["errors"], json::array({refused})) << changed.dump();
    EXPECT_EQ(after["errors"], json::array({refused}));
    EXPECT_EQ(after["strands"], before["strands"]) << after.dump();
    EXPECT_EQ(after["points"], before["points"]);
}

// The same refusal said for a node inside an unconnected Compound, whatever
// form its definition comes in, under the name of the graph's node.
TEST_F(GroomAnswers, ARefusedPathInsideAnUnconnectedCompoundIsSaid) {
    const json before = call("evaluate", json::object());
    writeGuides("guides.abc");
    const fs::path outside = folder_.parent_path() / (folder_.filename().string() + "_outside.abc");
    fs::rename(path("guides.abc"), outside);
    fs::create_symlink(outside, path("guides.abc"));
    const std::string refused = "node 'stray': " + outsideRootMessage(path("guides.abc"), folder_.u8string());
    const json import{{"name", "curves"}, {"type", "ImportCurves"}, {"params", {{"path", "guides.abc"}}}};
    const json object{{"graph", {{"nodes", json::array({import})}, {"output", "curves"}}}};
    // Each pass starts again from this text. Building on the graph of the pass before would leave
    // two nodes named 'stray'.
    const std::string original = graphJsonOf(groom());
    // The definition is given once as a JSON object and once as a string holding the same JSON.
    for (const json& definition : {object, json(object.dump())}) {
        SCOPED_TRACE(definition.dump());
        json graph = json::parse(original);
        graph["nodes"].push_back({{"name", "stray"}, {"type", "Compound"}, {"params", {{"definition", definition}}}});
        // Set on the session itself, going round add_node and set_params and the checks they make
        // on params, so the refusal must come from the evaluation.
        groom().scene->session->setGraphJson(graph.dump());
        const json after = call("evaluate", json::object());
        EXPECT_EQ(after["errors"], json::array({refused})) << after.dump();
        EXPECT_EQ(after["strands"], before["strands"]);
    }
    fs::remove(outside);
}

TEST_F(GroomAnswers, StrandsThatAreNotNumbersAreSaidEveryTimeAndNeverExported) {
    const json added = call("add_node", {{"type", "TestShape"}, {"name", "bad"}, {"after", "resample"}});
    ASSERT_FALSE(added.contains("error")) << added.dump();
    const json poisoned = call("set_params", {{"node", "bad"}, {"params", {{"poison", true}}}});
    const std::string message = "node 'bad' makes the strands have points that are not numbers (NaN or infinite)";
    EXPECT_EQ(summary(poisoned)["errors"], json::array({message})) << poisoned.dump();
    // Asked twice with no change between, so an answer that reuses an earlier result must carry
    // the error as well.
    for (int k = 0; k < 2; ++k) EXPECT_EQ(call("evaluate", json::object())["errors"], json::array({message})) << k;
    EXPECT_EQ(call("render_preview", {{"size", 64}})["errors"], json::array({message}));
    for (const char* target : {"nan.abc", "nan.usda", "nan.vrscene"}) {
        EXPECT_EQ(error("export", {{"path", target}}), message + "; nothing written") << target;
        EXPECT_FALSE(fs::exists(path(target))) << target;
    }
    // Evaluating, previewing and the refused exports left no undo step, so the last one is still
    // the poison change. Undoing it keeps the node 'bad' but clears the error.
    EXPECT_EQ(call("undo", json::object())["summary"]["errors"], json::array());
}

TEST_F(GroomAnswers, AViewedNodeMustBeInTheGraphAndMakeStrands) {
    const std::string missing = "no node 'x' in the graph (get_graph lists them)";
    EXPECT_EQ(error("evaluate", {{"node", "x"}}), missing);
    EXPECT_EQ(error("render_preview", {{"node", "x"}, {"size", 64}}), missing);
    // This node does exist, so it gets a different message from the missing one: the caller learns
    // that the name is right and the kind of result is wrong.
    const std::string guides = "node 'guides' makes no strands: name one that does (get_graph lists them)";
    EXPECT_EQ(error("evaluate", {{"node", "guides"}}), guides);
    EXPECT_EQ(error("render_preview", {{"node", "guides"}, {"size", 64}}), guides);
    EXPECT_EQ(call("evaluate", {{"node", "scatter"}})["node"], "scatter");
}

TEST_F(GroomAnswers, AddNodeChecksItsParamsAsSetParamsDoes) {
    const std::size_t steps = groom().undo.size();
    const std::string before = graphJsonOf(groom());
    struct Row {
        json params;
        std::string message;
    };
    // One row for each way a param can be wrong: a name the node does not have (misspelt on
    // purpose), a value of the wrong type, and a number out of range.
    const Row rows[] = {
        {{{"fractoin", 0.5}}, "no param"},
        {{{"fraction", "half"}}, "takes a float"},
        {{{"keep", -5.0}}, "must be within ["},
    };
    for (const Row& row : rows) {
        const std::string added = error("add_node", {{"type", "Length"}, {"name", "l2"}, {"params", row.params}});
        const std::string set = error("set_params", {{"node", "length"}, {"params", row.params}});
        EXPECT_NE(added.find(row.message), std::string::npos) << added;
        // The same words, for the node's own name.
        std::string expected = set;
        // Finds the node's name and swaps its six characters for "l2". The search is
        // case-sensitive, so the type name "Length" is not mistaken for it.
        const std::size_t at = expected.find("length");
        ASSERT_NE(at, std::string::npos) << set;
        expected.replace(at, 6, "l2");
        EXPECT_EQ(added, expected);
    }
    EXPECT_EQ(groom().undo.size(), steps);
    EXPECT_EQ(graphJsonOf(groom()), before);
    // The three refusals above left the name 'l2' free, so a valid call can still take it.
    EXPECT_EQ(call("add_node", {{"type", "Length"}, {"name", "l2"}, {"params", {{"fraction", 0.5}}}})["node"], "l2");
}

TEST_F(GroomAnswers, ParamTextsHoldingEnvironmentVariablesAreRefused) {
    ::setenv("QUORVANE_TEST_OUTSIDE", "/etc", 1);
    for (const std::string text :
         {"$QUORVANE_TEST_OUTSIDE/x.abc", "${QUORVANE_TEST_OUTSIDE}/x.abc", "$QUORVANE_TEST_OUTSIDE"}) {
        // The message quotes the text as it was sent, with the variable's name and not its value.
        const std::string message = "'" + text +
                                    "' holds an environment variable: use a path inside the folder this server may "
                                    "read and write (" +
                                    folder_.u8string() + ")";
        EXPECT_EQ(error("add_node", {{"type", "ImportCurves"}, {"params", {{"path", text}}}}), message);
        EXPECT_EQ(error("set_params", {{"node", "noise"}, {"params", {{"profile", text}}}}), message);
    }
    ::unsetenv("QUORVANE_TEST_OUTSIDE");
    // A dollar that names nothing set is text like any other.
    EXPECT_FALSE(call("add_node", {{"type", "ImportCurves"}, {"params", {{"path", "$QUORVANE_NOT_SET/x.abc"}}}})
                     .contains("error"));
}

TEST_F(GroomAnswers, MessagesNameTheFieldAndTheRealCause) {
    EXPECT_EQ(error("add_guides", {{"guides", {{{"root", {0, 0, 0}}, {"length", 1.0}, {"segments", "8"}}}}}),
              "guides[0].segments must be a number, not \"8\"");
    EXPECT_EQ(error("add_guides", {{"guides", {{{"root", {0, 0, 0}}, {"length", 1.0}, {"droop", true}}}}}),
              "guides[0].droop must be a number, not true");
    // Opening a FIFO to read waits until something writes to it. A tool that opened the file
    // before checking its kind would hang here instead of answering.
    ASSERT_EQ(::mkfifo(path("pipe.groom").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(path("pipe.obj").c_str(), 0600), 0);
    EXPECT_EQ(error("open_groom", {{"path", "pipe.groom"}}),
              "cannot read '" + path("pipe.groom") + "': not a regular file");
    EXPECT_EQ(error("new_groom", {{"name", "p"}, {"mesh", "pipe.obj"}}),
              "cannot read '" + path("pipe.obj") + "': not a regular file");
    EXPECT_EQ(error("open_groom", {{"path", "none.groom"}}), "cannot read '" + path("none.groom") + "': no such file");
}

// The call's own out-of-memory answer, not a summary error "std::bad_alloc".
TEST_F(GroomAnswers, AnEvaluationOutOfMemoryFailsTheCall) {
    ASSERT_FALSE(
        call("add_node", {{"type", "TestHungry"}, {"name", "hungry"}, {"after", "resample"}}).contains("error"));
    // Still an out-of-memory failure, now with the node that ran out.
    const std::string starved =
        "out of memory: hungry (TestHungry): not enough memory to evaluate this node: fewer strands or points, or "
        "more memory";
    // A change is kept and says what ran out among its summary's errors;
    // the calls that only evaluate fail.
    EXPECT_EQ(summary(call("set_params", {{"node", "hungry"}, {"params", {{"starve", true}}}}))["errors"],
              json::array({starved}));
    EXPECT_EQ(error("evaluate", json::object()), starved);
    EXPECT_EQ(error("render_preview", {{"size", 64}}), starved);
    EXPECT_EQ(error("export", {{"path", "x.abc"}}), starved);
    EXPECT_FALSE(fs::exists(path("x.abc")));

    // The console program says the same node.
    ASSERT_FALSE(call("save_groom", {{"path", "hungry.groom"}}).contains("error"));
    std::ostringstream out, err;
    // runCli works in this process, so the TestHungry type registered in SetUp is known to it. The
    // saved file holds starve set to true, so the same node fails; the text then starts with
    // "error: " where the tools say "out of memory: ".
    EXPECT_EQ(runCli({"eval", path("hungry.groom"), "-o", path("y.abc")}, out, err), 1);
    EXPECT_NE(err.str().find("error: hungry (TestHungry): not enough memory to evaluate this node"), std::string::npos)
        << err.str();
    EXPECT_FALSE(fs::exists(path("y.abc")));

    EXPECT_EQ(call("undo", json::object())["summary"]["errors"], json::array());
}

// Every tool that changes a groom and then evaluates it: a change whose
// evaluation runs out of memory is made, recorded for undo and reported,
// never answered as a failure while it stays.
TEST_F(GroomAnswers, AChangeWhoseEvaluationRunsOutOfMemoryIsKeptAndSaysSo) {
    ASSERT_FALSE(
        call("add_node", {{"type", "TestHungry"}, {"name", "hungry"}, {"after", "resample"}}).contains("error"));
    const json roots = call("sample_scalp", {{"count", 3}});
    json guides = json::array();
    // The roots are points sampled on the scalp itself, so the three guides are ones add_guides
    // accepts.
    for (const json& point : roots["points"]) guides.push_back({{"root", point["p"]}, {"length", 3}});
    const json starved = json::array(
        {"out of memory: hungry (TestHungry): not enough memory to evaluate this node: fewer strands or points, or "
         "more memory"});

    // The rows run in order on one groom and lean on each other. The first turns the starving on
    // for all that follow, 'extra' is added before it is changed and removed, connect restores
    // what disconnect took away, and undo comes last, when there are steps to take back.
    const struct Case {
        std::string tool;
        json arguments;
        int steps;  // what the call adds to the undo list
    } cases[] = {
        {"set_params", {{"node", "hungry"}, {"params", {{"starve", true}}}}, 1},
        {"add_node", {{"type", "Curl"}, {"name", "extra"}, {"after", "noise"}}, 1},
        {"set_params", {{"node", "extra"}, {"params", {{"radius", 0.2}}}}, 1},
        {"disconnect", {{"to", "interpolate"}, {"input", "guides"}}, 1},
        {"connect", {{"from", "guides"}, {"to", "interpolate"}, {"input", "guides"}}, 1},
        {"remove_node", {{"node", "extra"}}, 1},
        {"add_guides", {{"guides", guides}}, 1},
        {"set_tube", {{"width", 0.5}}, 1},
        {"add_script_node", {{"script", "per point { P = P; }"}}, 1},
        {"apply_preset", {{"preset", "starving"}}, 1},
        {"undo", json::object(), -1},
    };
    for (const Case& c : cases) {
        if (c.tool == "apply_preset") {
            // The groom's own graph, with one change.
            json graph = json::parse(graphJsonOf(groom()));
            // The copied graph includes the hungry node with starve on, so applying the preset
            // runs out of memory too. The new fraction makes it differ from the graph it replaces.
            for (json& node : graph["nodes"])
                if (node["name"] == "length") node["params"]["fraction"] = 0.8;
            writeText(path("presets/starving.json"), graph.dump());
        }
        const std::size_t before = groom().undo.size();
        const json answer = call(c.tool, c.arguments);
        ASSERT_FALSE(answer.contains("error")) << c.tool << " " << answer.dump();
        EXPECT_EQ(summary(answer)["errors"], starved) << c.tool;
        // Both sizes are cast before subtracting: for undo the list shrinks, say from 5 to 4, and
        // the unsigned difference would wrap to a huge number instead of -1.
        EXPECT_EQ(static_cast<int>(groom().undo.size()) - static_cast<int>(before), c.steps) << c.tool;
    }

    // A groom made or opened so is open, and says so.
    ASSERT_FALSE(call("save_groom", {{"path", "starving.groom"}}).contains("error"));
    for (const auto& [tool, arguments] :
         {std::pair<std::string, json>{"open_groom", {{"path", "starving.groom"}, {"name", "opened"}}},
          std::pair<std::string, json>{"new_groom", {{"name", "made"}, {"mesh", "cap"}, {"preset", "starving"}}}}) {
        const json answer = call(tool, arguments);
        ASSERT_FALSE(answer.contains("error")) << tool << " " << answer.dump();
        EXPECT_EQ(summary(answer)["errors"], starved) << tool;
        // Looks in the table of open grooms itself, since an answer without an error does not
        // prove that the groom stayed open.
        EXPECT_EQ(tools_->impl().grooms.count(arguments["name"].get<std::string>()), 1u) << tool;
    }
}

}  // namespace
}  // namespace quorvane::cli
