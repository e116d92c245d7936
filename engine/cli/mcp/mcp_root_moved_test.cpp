// The server reads and writes through the root it holds from the start, and
// checks and looks up files by the root's path. Once someone renames the
// root's folder and makes an empty one at its name, the two lead to two
// folders: every call is refused by name instead of saving into one and then
// finding "no such file" in the other.

#include "mcp_test_support.h"

#include <quorvane/foundation/out_of_memory_error.h>

#include <functional>
#include <vector>

namespace quorvane::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class RootMoved : public testing::ToolScratch {
protected:
    void SetUp() override {
        ToolScratch::SetUp();
        root_ = folder_ / "R";
        moved_ = folder_ / "R2";
        fs::create_directories(root_);
        tools_ = std::make_unique<McpTools>(root_.u8string(), (folder_ / "bin").u8string());
    }
    // The root's folder renamed, an empty folder made at its name.
    void moveRoot() {
        fs::rename(root_, moved_);
        fs::create_directory(root_);
    }
    void putRootBack() {
        fs::remove(root_);
        fs::rename(moved_, root_);
    }
    // A tool of the test's own that runs the server's tool of that name with
    // the step before or after it.
    void addTool(const std::string& name, const std::string& runs, const std::function<void()>& before,
                 const std::function<void()>& after) {
        McpTools::Impl& context = tools_->impl();
        McpTools::Tool tool;
        for (const McpTools::Tool& known : context.tools)
            if (known.name == runs) tool = known;
        ASSERT_TRUE(tool.handler) << runs;
        const McpTools::ToolHandler handler = tool.handler;
        tool.name = name;
        tool.handler = [handler, before, after](McpTools& tools, const json& arguments) {
            if (before) before();
            ToolResult result = handler(tools, arguments);
            if (after) after();
            return result;
        };
        context.tools.push_back(std::move(tool));
    }
    std::string movedMessage() const {
        return "the folder this server may read and write (" + root_.u8string() +
               ") was moved or replaced (it is now " + moved_.u8string() + ")";
    }

    fs::path root_, moved_;
};

TEST_F(RootMoved, EveryCallIsRefusedByNameWhileTheRootsPathLeadsElsewhere) {
    newGroom("g");
    const json saved = call("save_groom", {{"groom", "g"}, {"path", "saved.groom"}});
    ASSERT_FALSE(saved.contains("error")) << saved.dump();
    const std::string before = readText((root_ / "saved.groom").string());

    moveRoot();
    const std::vector<std::pair<std::string, json>> calls = {
        {"save_groom", {{"groom", "g"}, {"path", "saved.groom"}}},
        {"save_groom", {{"groom", "g"}, {"path", "other.groom"}}},
        {"open_groom", {{"path", "saved.groom"}}},
        {"list_grooms", json::object()},
        {"evaluate", {{"groom", "g"}}},
        {"export", {{"groom", "g"}, {"path", "g.abc"}}},
        {"new_groom", {{"name", "h"}, {"mesh", "cap"}}},
    };
    for (const auto& [tool, arguments] : calls) {
        const std::string message = error(tool, arguments);
        EXPECT_EQ(message.rfind(movedMessage(), 0), 0u) << tool << ": " << message;
        EXPECT_NE(message.find("start the server again with --root"), std::string::npos) << message;
    }
    // Nothing went into either folder, and no groom was opened or made.
    EXPECT_TRUE(fs::is_empty(root_));
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(moved_), fs::directory_iterator()),
              std::vector<fs::path>{moved_ / "saved.groom"});
    EXPECT_EQ(readText((moved_ / "saved.groom").string()), before);
    EXPECT_EQ(tools_->impl().grooms.size(), 1u);

    // The path leads to the held folder again: the server works as before.
    putRootBack();
    const json opened = call("open_groom", {{"path", "saved.groom"}, {"name", "again"}});
    EXPECT_FALSE(opened.contains("error")) << opened.dump();
}

// A move that falls inside one call: what the call met after it (a file
// missing from the new empty folder) is not its answer, and a call that
// wrote before the move says where its files went.
TEST_F(RootMoved, ACallTheMoveFallsInAnswersTheMove) {
    newGroom("g");
    ASSERT_FALSE(call("save_groom", {{"groom", "g"}, {"path", "saved.groom"}}).contains("error"));
    addTool(
        "open_after_move", "open_groom", [this] { moveRoot(); }, nullptr);
    addTool("save_before_move", "save_groom", nullptr, [this] { moveRoot(); });

    const std::string open = error("open_after_move", {{"path", "saved.groom"}, {"name", "again"}});
    EXPECT_EQ(open.rfind(movedMessage() + ": start the server again", 0), 0u) << open;
    EXPECT_EQ(tools_->impl().grooms.count("again"), 0u);
    putRootBack();

    const std::string save = error("save_before_move", {{"groom", "g"}, {"path", "late.groom"}});
    EXPECT_EQ(save.rfind(movedMessage() + " while the call ran, which wrote its files into that folder", 0), 0u)
        << save;
    EXPECT_TRUE(fs::is_regular_file(moved_ / "late.groom"));
    EXPECT_TRUE(fs::is_empty(root_));
}

// Each tool that changes an open groom in memory and then reaches the root
// (its evaluation, its preset, its file): a move that falls after the
// change answers the move with what the call did, which stands, so that the
// change is not taken for refused and made again over itself.
TEST_F(RootMoved, ACallWhoseChangeStoodWhileTheRootMovedSaysTheChangeWasMade) {
    newGroom("g");
    ASSERT_FALSE(call("save_groom", {{"groom", "g"}, {"path", "saved.groom"}}).contains("error"));
    writeText((root_ / "look.json").string(), graphJsonOf(tools_->impl().grooms.at("g")));
    const std::string edit = " while the call ran, which made its change to the groom 'g' (it stands: undo takes it back)";
    struct Case {
        const char* tool;
        json arguments;
        std::string said;  // after the move's words
        std::function<bool()> stood;
    };
    const auto steps = [this] { return tools_->impl().grooms.at("g").undo.size(); };
    std::size_t before = 0;
    const std::vector<Case> cases = {
        {"set_params", {{"groom", "g"}, {"node", "scatter"}, {"params", {{"density", 3}}}}, edit,
         [&] { return steps() == before + 1; }},
        {"add_node", {{"groom", "g"}, {"type", "Curl"}}, edit, [&] { return steps() == before + 1; }},
        {"remove_node", {{"groom", "g"}, {"node", "noise"}}, edit, [&] { return steps() == before + 1; }},
        {"apply_preset", {{"groom", "g"}, {"preset", "look.json"}}, edit, [&] { return steps() == before + 1; }},
        {"add_guides", {{"groom", "g"}, {"guides", {{{0, 20, 0}, {0, 21, 0}}, {{1, 20, 0}, {1, 21, 0}}}}}, edit,
         [&] { return steps() == before + 1; }},
        {"set_tube", {{"groom", "g"}, {"width", {0.2, 0.1}}}, edit, [&] { return steps() == before + 1; }},
        {"disconnect", {{"groom", "g"}, {"to", "width"}, {"input", "strands"}}, edit,
         [&] { return steps() == before + 1; }},
        {"undo", {{"groom", "g"}}, " while the call ran, which undid steps of the groom 'g' (they stay undone)",
         [&] { return steps() + 1 == before; }},
        {"new_groom", {{"name", "made"}, {"mesh", "cap"}},
         " while the call ran, which opened the groom 'made' (it stays open)",
         [&] { return tools_->impl().grooms.count("made") == 1; }},
        {"open_groom", {{"path", "saved.groom"}, {"name", "opened"}},
         " while the call ran, which opened the groom 'opened' (it stays open)",
         [&] { return tools_->impl().grooms.count("opened") == 1; }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.tool);
        const std::string name = std::string(each.tool) + "_then_move";
        addTool(name, each.tool, nullptr, [this] { moveRoot(); });
        before = steps();
        const std::string message = error(name, each.arguments);
        EXPECT_EQ(message, movedMessage() + each.said +
                               ": start the server again with --root naming the folder to use");
        EXPECT_TRUE(each.stood());
        putRootBack();
    }
    // A call that also wrote says both: an edit made as the save began.
    McpTools::ToolHandler setParams;
    for (const McpTools::Tool& known : tools_->impl().tools)
        if (known.name == "set_params") setParams = known.handler;
    addTool(
        "edit_save_then_move", "save_groom",
        [&] { setParams(*tools_, {{"groom", "g"}, {"node", "scatter"}, {"params", {{"density", 4}}}}); },
        [this] { moveRoot(); });
    const std::string both = error("edit_save_then_move", {{"groom", "g"}, {"path", "both.groom"}});
    EXPECT_EQ(both.rfind(movedMessage() + " while the call ran, which wrote its files into that folder and made its "
                                          "change to the groom 'g' (it stands: undo takes it back)",
                         0),
              0u)
        << both;
}

// A call that ran out of memory after the root moved, its change or its
// files standing, or that changed the groom's frame before its evaluation
// met the move: the answer is the move's, with what stands, never "out of
// memory" alone, a call done without a word, or a run again that forgets.
TEST_F(RootMoved, ACallThatRanShortOrMovedTheFrameAfterTheMoveSaysWhatStands) {
    newGroom("g");
    const std::string tail = ": start the server again with --root naming the folder to use";
    const auto steps = [this] { return tools_->impl().grooms.at("g").undo.size(); };
    const std::function<void()> short1 = [this] {
        moveRoot();
        throw std::bad_alloc();
    };
    const std::function<void()> short2 = [this] {
        moveRoot();
        throw OutOfMemoryError("the scatter node's strands");
    };
    int density = 3;
    for (const std::function<void()>& shortage : {short1, short2}) {
        const std::size_t before = steps();
        ++density;
        addTool("set_params_short", "set_params", nullptr, shortage);
        EXPECT_EQ(error("set_params_short", {{"groom", "g"}, {"node", "scatter"}, {"params", {{"density", density}}}}),
                  movedMessage() +
                      " while the call ran, which made its change to the groom 'g' (it stands: undo takes it back)" +
                      tail);
        EXPECT_EQ(steps(), before + 1);
        putRootBack();
        tools_->impl().tools.pop_back();
        // save_groom runs again after a shortage: the run again must not
        // answer the move without the files the first run wrote. (The last
        // tool of a name is the one called.)
        addTool("save_groom", "save_groom", nullptr, shortage);
        EXPECT_EQ(error("save_groom", {{"groom", "g"}, {"path", "short.groom"}}),
                  movedMessage() + " while the call ran, which wrote its files into that folder" + tail);
        putRootBack();
        tools_->impl().tools.pop_back();
    }
    addTool("evaluate_then_move", "evaluate", nullptr, [this] { moveRoot(); });
    EXPECT_EQ(error("evaluate_then_move", {{"groom", "g"}, {"frame", 12}}),
              movedMessage() + " while the call ran, which put the groom 'g' at frame 12.0 (it stays there)" + tail);
    EXPECT_EQ(tools_->impl().grooms.at("g").frame, 12.0);
    putRootBack();
    // Asked at the frame it is at, it changed nothing.
    addTool("evaluate_again_then_move", "evaluate", nullptr, [this] { moveRoot(); });
    EXPECT_EQ(error("evaluate_again_then_move", {{"groom", "g"}, {"frame", 12}}), movedMessage() + tail);
    putRootBack();
}

// A root replaced in place by another folder of the same name (removed and
// made again) is no longer the folder held either.
TEST_F(RootMoved, ARootRemovedAndMadeAgainIsRefused) {
    newGroom("g");
    fs::remove(root_);
    fs::create_directory(root_);
    const std::string message = error("save_groom", {{"groom", "g"}, {"path", "saved.groom"}});
    EXPECT_EQ(message, "the folder this server may read and write (" + root_.u8string() +
                           ") was moved or replaced: start the server again with --root naming the folder to use");
    EXPECT_TRUE(fs::is_empty(root_));
}

}  // namespace
}  // namespace quorvane::cli
