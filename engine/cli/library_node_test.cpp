/*
 * Checks that a Compound saved as a node file and then named by id alone evaluates to the same
 * strands as the groom it was cut from, in this process and in a separately executed console
 * program. The fixture regroups the example's graph, writes it into a groom file and evaluates
 * grooms through runCli to an Alembic file that is read back. The shipped node folder is state of
 * the whole process: tests set it and TearDown clears it. A second test checks how constructing
 * McpTools sets that folder.
 */
#include "cli_test_support.h"
#include "commands.h"
#include "mcp_tools.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/nodes/node_file_from_compound.h>
#include <quorvane/nodes/node_file_save.h>
#include <quorvane/nodes/node_folders.h>
#include <quorvane/foundation/strand_set.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kExample = std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom";

class LibraryNodeGroom : public testing::CliScratch {
protected:
    // The folder would otherwise stay set for the next test in this process, also when an ASSERT
    // left the test body early.
    void TearDown() override {
        setShippedNodeDir(std::string());
        testing::CliScratch::TearDown();
    }

    // The example with its length and width nodes grouped in a Compound.
    static json groupedGraph(const json& graph) {
        json inner = json::object();
        // The inner Input node carries the same name, strands, as the input in the Compound's
        // definition below; that name ties the outer link to the inner graph.
        inner["nodes"] = json::array({json{{"name", "in"}, {"type", "Input"}, {"params", {{"name", "strands"}}}}});
        json outer = graph;
        outer["nodes"] = json::array();
        for (const json& node : graph["nodes"]) {
            const std::string name = node["name"];
            (name == "length" || name == "width" ? inner["nodes"] : outer["nodes"]).push_back(node);
        }
        inner["connections"] = json::parse(R"([{"from": "in", "to": "length", "input": "strands"},
            {"from": "length", "to": "width", "input": "strands"}])");
        inner["output"] = "width";
        json compound = {{"name", "lw"}, {"type", "Compound"}};
        compound["params"]["definition"] = {{"inputs", json::parse(R"([{"name": "strands"}])")}, {"graph", inner}};
        outer["nodes"].push_back(compound);
        outer["connections"] = json::array();
        // Links are moved to the Compound's boundary: X to length becomes X to lw, and width to Y
        // becomes lw to Y. The link from length to width still ends at width, so it is dropped
        // here; the inner connections above already hold it.
        for (const json& c : graph["connections"]) {
            json link = c;
            if (link["to"] == "length") link["to"] = "lw";
            if (link["from"] == "width") link["from"] = "lw";
            if (link["to"] != "width") outer["connections"].push_back(link);
        }
        return outer;
    }

    // Only the graph differs from the example; the rest of the groom is what readGroomFile
    // returned.
    std::string writeVariant(const std::string& name, const std::string& graphJson) {
        GroomFile groom = readGroomFile(kExample);
        groom.data.graphJson = graphJson;
        const std::string target = path(name);
        writeGroomFile(target, groom);
        return target;
    }

    // A failed evaluation is recorded without stopping the caller. With no frames the result is an
    // empty set, which expectSameStrands refuses by its strand count.
    static StrandSet evalToCurves(const std::string& groom, const std::string& out) {
        std::ostringstream so, se;
        EXPECT_EQ(runCli({"eval", groom, "-o", out}, so, se), 0) << se.str();
        const std::vector<AlembicCurvesFrame> frames = readAlembicCurves(out, "groom");
        EXPECT_EQ(frames.size(), 1u);
        return frames.empty() ? StrandSet() : frames[0].strands;
    }
};

// Compares positions and widths bit for bit, with no tolerance. The floor of 1000 strands keeps
// two empty results from passing as equal, and the point counts are asserted first because memcmp
// reads that many elements from both sides.
void expectSameStrands(const StrandSet& a, const StrandSet& b) {
    ASSERT_GT(a.strandCount(), 1000u);
    ASSERT_EQ(a.strandCount(), b.strandCount());
    ASSERT_EQ(a.pointCount(), b.pointCount());
    EXPECT_EQ(a.ids(), b.ids());
    EXPECT_EQ(std::memcmp(a.positions().data(), b.positions().data(), a.pointCount() * sizeof(Vec3f)), 0);
    EXPECT_EQ(std::memcmp(a.widths().data(), b.widths().data(), a.pointCount() * sizeof(float)), 0);
}

// Runs the real program in a fresh process, so the folder set by setShippedNodeDir here does not
// reach it and userNodes has to. Returns the exit status, 127 if the program could not be
// executed, or -1 if it did not exit normally.
int runCliChild(const std::vector<std::string>& args, const std::string& userNodes) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QUORVANE_USER_NODES", userNodes.c_str(), 1);
        ::unsetenv("QUORVANE_NODE_PATH");
        std::vector<char*> argv{const_cast<char*>(QUORVANE_CLI_PATH)};
        // The pointers refer to the strings in args, which stay alive until execv replaces the
        // process; execv needs the closing null.
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execv(QUORVANE_CLI_PATH, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(LibraryNodeGroom, ASavedCompoundAddedBackByIdGivesTheSameStrands) {
    const json grouped = groupedGraph(json::parse(readGroomFile(kExample).data.graphJson));
    const StrandSet original = evalToCurves(kExample, path("original.abc"));

    const std::string folder = path("nodes");
    const std::string text = nodeFileFromCompound(grouped.dump(), "lw", R"({"id": "me.length_width"})", 20.0);
    EXPECT_EQ(saveNodeFile(text, folder), folder + "/me.length_width.qvnode");

    // The groom names the node by id only: written as text, since the groom
    // writer would embed the definition.
    json file = json::parse(readText(writeVariant("by_id.groom", grouped.dump())));
    // Replacing the whole node drops its embedded definition, while keeping the name lw leaves the
    // graph's connections valid.
    for (json& node : file["graph"]["nodes"])
        if (node["name"] == "lw") node = {{"name", "lw"}, {"type", "node:me.length_width"}};
    const std::string groom = path("by_id.groom");
    writeText(groom, file.dump());

    setShippedNodeDir(folder);
    expectSameStrands(original, evalToCurves(groom, path("by_id.abc")));
    setShippedNodeDir(std::string());

    // The console program, finding the node in the user's folder.
    ASSERT_EQ(runCliChild({"eval", groom, "-o", path("child.abc")}, folder), 0);
    const std::vector<AlembicCurvesFrame> frames = readAlembicCurves(path("child.abc"), "groom");
    ASSERT_EQ(frames.size(), 1u);
    expectSameStrands(original, frames[0].strands);
    // Without the node the groom still evaluates: the placeholder hands its strands on.
    ASSERT_EQ(runCliChild({"eval", groom, "-o", path("missing.abc")}, path("none")), 0);
}

TEST_F(LibraryNodeGroom, TheMcpServerHandsItsShippedNodeFolderToTheLibrary) {
    // A value set beforehand shows that the constructor replaces the folder even when it finds
    // none: bin and nodes do not exist yet, and the result is empty.
    setShippedNodeDir("/stale");
    {
        const McpTools alone(path(""), path("bin"));
        EXPECT_EQ(shippedNodeDir(), "");
    }
    fs::create_directories(path("bin"));
    fs::create_directories(path("nodes"));
    // Now nodes lies beside bin, and its canonical path is expected.
    const McpTools beside(path(""), path("bin"));
    EXPECT_EQ(shippedNodeDir(), fs::weakly_canonical(path("nodes")).string());
}

}  // namespace
}  // namespace quorvane::cli
