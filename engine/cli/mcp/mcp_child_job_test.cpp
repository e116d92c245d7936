// A whole job through a child `quorvane-cli mcp` over pipes, a line at a
// time, as an assistant drives it: every file it writes reads back, and the
// server answers a ping after each call that fails.

#include "cli_test_support.h"
#include "mcp_child_server.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/image/texture.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::cli {
namespace {

using nlohmann::json;
using testing::ServerChild;
namespace fs = std::filesystem;

// The server is started on the scratch folder, so the relative paths in the calls and path() in
// the checks mean the same files.
class ChildJob : public testing::CliScratch {};

TEST_F(ChildJob, AssistantJobOnTheExampleScalp) {
    fs::copy_file(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/scalp.obj", folder_ / "scalp.obj");
    ServerChild server(folder_.u8string());
    ASSERT_TRUE(server.initializes());

    // A failure is recorded but does not stop the job; the value is returned so that the caller
    // can check its members.
    const auto ok = [&](const std::string& tool, const json& arguments) {
        const json value = server.call(tool, arguments);
        EXPECT_EQ(value["isError"], false) << tool << " " << value.dump();
        return value;
    };
    // The ping comes right after the refused call, so a server that died is reported with the tool
    // that ended it.
    const auto bad = [&](const std::string& tool, const json& arguments) {
        const json value = server.call(tool, arguments);
        EXPECT_EQ(value["isError"], true) << tool << " " << value.dump();
        EXPECT_TRUE(server.pings()) << "after " << tool;
        return value.value("error", std::string());
    };

    EXPECT_EQ(ok("new_groom", {{"name", "job"}, {"mesh", "scalp.obj"}})["scalp"]["points"], 169);
    ok("set_params", {{"node", "scatter"}, {"params", {{"density", 5}}}});
    // The new node's name is checked because the next call addresses it by that name.
    EXPECT_EQ(ok("add_node", {{"type", "Curl"}, {"after", "noise"}})["node"], "curl");
    ok("set_params", {{"node", "curl"}, {"params", {{"radius", 0.2}}}});
    const json roots = ok("sample_scalp", {{"count", 6}});
    json guides = json::array();
    // Each sampled point becomes the root of one guide, so the count of 6 must come back from
    // add_guides, from evaluate and from the saved groom when it is opened again.
    for (const json& point : roots["points"]) guides.push_back({{"root", point["p"]}, {"length", 3}, {"droop", 0.5}});
    EXPECT_EQ(ok("add_guides", {{"guides", guides}})["ids"].size(), 6u);
    const json evaluated = ok("evaluate", {{"frame", 1}});
    EXPECT_EQ(evaluated["guides"], 6);
    EXPECT_GT(evaluated["strands"].get<int64_t>(), 0);

    const json preview = ok("render_preview", {{"size", 128}, {"save_to", "shots/job.png"}});
    EXPECT_EQ(preview["contentItems"], 2);
    // Decoding the saved picture shows that the file is whole, not merely present.
    const std::unique_ptr<Texture::Image> image = decodeImage(path("shots/job.png"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 128);

    EXPECT_GT(ok("save_groom", {{"path", "job.groom"}})["bytes"].get<int64_t>(), 0);
    const GroomFile reread = readGroomFile(path("job.groom"));
    EXPECT_NE(reread.data.graphJson.find("\"curl\""), std::string::npos);
    // This leaves two grooms open, job and again, so the calls below that work on a groom name it.
    EXPECT_EQ(ok("open_groom", {{"path", "job.groom"}, {"name", "again"}})["summary"]["guides"], 6);

    // A frame range includes both ends, so 1-3 gives three frames.
    EXPECT_EQ(ok("export", {{"groom", "job"}, {"path", "job.abc"}, {"frames", "1-3"}})["frames"], 3);
    // The sample at time 0 must hold as many strands as evaluate counted at frame 1.
    const StrandSet curves = readAlembicCurvesAt(path("job.abc"), 0.0, "");
    EXPECT_EQ(static_cast<int64_t>(curves.strandCount()), evaluated["strands"].get<int64_t>());

    // Undone steps are listed newest first. Sampling, evaluating, previewing, saving and exporting
    // came in between or after and left no steps of their own.
    EXPECT_EQ(ok("undo", {{"groom", "job"}, {"steps", 2}})["undone"], json::parse(R"(["add guides","set curl"])"));

    // Failures come back as results and the server stays up.
    EXPECT_EQ(server.call("nope", json::object())["isError"], true);
    EXPECT_TRUE(server.pings());
    EXPECT_EQ(bad("undo", {{"groom", "job"}, {"steps", 4.5}}), "'steps' must be a integer, not 4.5");
    EXPECT_EQ(bad("new_groom", {{"name", "x"}}), "missing argument 'mesh'");
    // Only the beginning of the message is compared.
    EXPECT_EQ(
        bad("save_groom", {{"groom", "job"}, {"path", "../x.groom"}}).rfind("'../x.groom' is outside the folder", 0),
        0u);
    EXPECT_EQ(bad("add_node", {{"groom", "job"}, {"type", "Clump"}, {"after", "none"}}),
              "no node 'none' to insert after");
    // 1-1001 is 1001 frames, one more than the limit.
    EXPECT_EQ(bad("export", {{"groom", "job"}, {"path", "a.abc"}, {"frames", "1-1001"}}),
              "at most 1000 frames in one export");
    EXPECT_TRUE(server.pings());
}

TEST_F(ChildJob, AWriteCutShortLeavesTheOldFile) {
    fs::copy_file(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/scalp.obj", folder_ / "scalp.obj");
    // The old content is one repeated letter, so a partly replaced file could not pass for it.
    const std::string old(20000, 'o');
    for (const char* name : {"shot.png", "node.qvnode", "job.groom"}) writeText(path(name), old);
    // The new files have to grow past the 4096 given to the child: the picture through its size of
    // 1024, the node and the groom through the description of 8000 characters below.
    ServerChild server(folder_.u8string(), 4096);
    const auto failed = [&](const std::string& tool, const json& arguments) {
        const json value = server.call(tool, arguments);
        EXPECT_EQ(value["isError"], true) << tool << value.dump();
        EXPECT_TRUE(server.pings());
        return value.value("error", std::string());
    };
    ASSERT_EQ(server.call("new_groom", {{"name", "job"}, {"mesh", "scalp.obj"}})["isError"], false);
    server.call("set_params", {{"node", "scatter"}, {"params", {{"density", 5}}}});
    server.call("add_script_node", {{"script", "per point { P = P; }"}, {"description", std::string(8000, 'd')}});
    EXPECT_EQ(failed("render_preview", {{"size", 1024}, {"save_to", "shot.png"}}).rfind("cannot write '", 0), 0u);
    EXPECT_EQ(failed("save_node", {{"node", "myScript"}, {"path", "node.qvnode"}}).rfind("cannot write '", 0), 0u);
    // For the groom only the failure is checked, not the wording.
    failed("save_groom", {{"path", "job.groom"}});
    for (const char* name : {"shot.png", "node.qvnode", "job.groom"}) {
        // The failed writes must leave the old bytes in place and no temporary file beside them.
        EXPECT_EQ(readText(path(name)), old) << name;
        EXPECT_FALSE(fs::exists(path(std::string(name) + ".tmp"))) << name;
    }
}

}  // namespace
}  // namespace quorvane::cli
