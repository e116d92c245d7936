// A scripted session through a child `quorvane-cli mcp` on the example groom,
// in a root planted with FIFOs, links at every temporary name and links out:
// every call answers (refusals with their own messages, a ping right after),
// and the folder outside stays byte for byte as it was.

#include "cli_test_support.h"
#include "mcp_child_server.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/image/png.h>
#include <quorvane/foundation/strand_set.h>

#include <filesystem>
#include <map>
#include <string>

#include <sys/stat.h>

namespace quorvane::cli {
namespace {

using nlohmann::json;
using testing::ServerChild;
namespace fs = std::filesystem;

// Fixture for sessions with a real child process: the files are planted first, then the server
// starts on them, and what it did is judged by its answers and by what lies on disk.
class ChildSession : public testing::CliScratch {
protected:
    // Every entry of the folder: its kind, and the bytes of a regular file.
    static std::map<std::string, std::string> snapshot(const fs::path& folder) {
        // Keyed by name because directory iteration has no fixed order; two snapshots compare
        // equal exactly when names, kinds, link targets and file bytes agree.
        std::map<std::string, std::string> entries;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            // The link test comes first since is_fifo and a read both follow links: a link to a
            // FIFO would otherwise be recorded as the FIFO itself.
            if (entry.is_symlink())
                entries[name] = "link " + fs::read_symlink(entry.path()).string();
            else if (entry.is_fifo())
                entries[name] = "fifo";
            else
                entries[name] = readText(entry.path().string());
        }
        return entries;
    }
};

TEST_F(ChildSession, ScriptedSessionAmongFifosAndLinksLeavesTheOutsideAlone) {
    const fs::path root = folder_ / "root";
    const fs::path outside = folder_ / "outside";
    fs::create_directories(root);
    fs::create_directories(outside);
    // Opening one of these for reading blocks, so a call that reached through to it would give no
    // answer, and request gives up after 120 seconds.
    for (const char* name : {"g.groom", "guides.abc", "f.png", "scalp.obj"})
        ASSERT_EQ(::mkfifo((outside / name).c_str(), 0600), 0);
    writeText((outside / "precious.txt").string(), "precious");
    fs::copy_file(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom", root / "patch.groom");
    fs::copy_file(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/scalp.obj", root / "scalp.obj");
    // A writer that opened its temporary through such a link would overwrite precious.txt, which
    // the final snapshot would show.
    for (const char* target : {"job.abc", "job.usda", "job.vrscene", "shot.png", "saved.groom"})
        fs::create_symlink(outside / "precious.txt", root / (std::string(target) + ".tmp"));
    // Dangling on purpose: a write that followed it would create none.png outside, a new name in
    // the snapshot.
    fs::create_symlink(outside / "none.png", root / "gone.png");
    // Makes paths such as out/g.groom look inside the root by their text while they resolve
    // outside it.
    fs::create_directory_symlink(outside, root / "out");
    ASSERT_EQ(::mkfifo((root / "pipe.groom").c_str(), 0600), 0);
    const std::map<std::string, std::string> before = snapshot(outside);

    ServerChild server(root.u8string());
    ASSERT_TRUE(server.initializes());
    // ServerChild::call sets isError on each of its returns, so indexing the const value is
    // defined even when the server gave no answer.
    const auto ok = [&](const std::string& tool, const json& arguments) {
        const json value = server.call(tool, arguments);
        EXPECT_EQ(value["isError"], false) << tool << " " << value.dump().substr(0, 400);
        return value;
    };
    // A protocol error or a lost server carries no "error" key, so this returns an empty text and
    // the message checks on it fail, although isError is true.
    const auto refused = [&](const std::string& tool, const json& arguments) {
        const json value = server.call(tool, arguments);
        EXPECT_EQ(value["isError"], true) << tool << " " << value.dump().substr(0, 400);
        EXPECT_TRUE(server.pings()) << "after " << tool;
        return value.value("error", std::string());
    };
    // An amplitude no float can hold is the node's error, never infinite strands.
    const std::string notNumbers = "node 'noise': Noise param 'amplitude': 1e+300 is out of range for a float";
    const std::string outsideRoot = "is outside the folder this server may read and write (" + root.u8string() + ")";

    const json opened = ok("open_groom", {{"path", "patch.groom"}, {"name", "job"}});
    EXPECT_EQ(opened["summary"]["errors"], json::array());
    // The baseline count, compared again after the undos and with the exported file.
    const int64_t strands = opened["summary"]["strands"].get<int64_t>();
    EXPECT_GT(strands, 0);
    EXPECT_NE(refused("add_node", {{"type", "Noise"}, {"params", {{"amplitud", 0.1}}}}).find("has no param 'amplitud'"),
              std::string::npos);
    EXPECT_EQ(ok("add_node", {{"type", "Noise"}, {"params", {{"amplitude", 0.1}}}, {"after", "length"}})["node"],
              "noise");
    // The edit is accepted and its trouble reported in the summary: 1e300 fits the JSON double,
    // but a float ends near 3.4e38.
    EXPECT_EQ(ok("set_params", {{"node", "noise"}, {"params", {{"amplitude", 1e300}}}})["summary"]["errors"],
              json::array({notNumbers}));
    EXPECT_EQ(ok("evaluate", json::object())["errors"], json::array({notNumbers}));
    // Unlike evaluate and render_preview, which answer with the errors listed, export refuses
    // outright while the graph has one.
    EXPECT_EQ(refused("export", {{"path", "job.abc"}}), "graph: " + notNumbers);
    EXPECT_EQ(ok("render_preview", {{"size", 64}})["errors"], json::array({notNumbers}));
    // Asked again to show that the refused export and the preview did not clear the error.
    EXPECT_EQ(ok("evaluate", json::object())["errors"], json::array({notNumbers}));
    EXPECT_FALSE(fs::exists(root / "job.abc"));

    // Takes back the amplitude, so the error goes; the next undo removes the node. The third finds
    // nothing, which shows that the misspelt add_node, the evaluations and the refused export left
    // no undo step.
    EXPECT_EQ(ok("undo", json::object())["summary"]["errors"], json::array());
    EXPECT_EQ(ok("undo", json::object())["undone"], json::array({"add Noise"}));
    EXPECT_EQ(refused("undo", json::object()), "nothing to undo");
    EXPECT_EQ(ok("evaluate", json::object())["strands"], strands);

    // The writers take their temporaries by name, never through the links.
    for (const char* target : {"job.abc", "job.usda", "job.vrscene"})
        EXPECT_EQ(ok("export", {{"path", target}})["frames"], 1) << target;
    EXPECT_EQ(ok("render_preview", {{"size", 64}, {"save_to", "shot.png"}})["saved"], "shot.png");
    EXPECT_GT(ok("save_groom", {{"path", "saved.groom"}})["bytes"].get<int64_t>(), 0);
    // Read back by the test itself, so the count does not rest on the server's own report.
    EXPECT_EQ(static_cast<int64_t>(readAlembicCurvesAt((root / "job.abc").string(), 0.0, "").strandCount()), strands);

    // Refusals name their causes, and the server answers after each.
    EXPECT_EQ(refused("open_groom", {{"path", "pipe.groom"}}),
              "cannot read '" + (root / "pipe.groom").u8string() + "': not a regular file");
    // g.groom is a FIFO, so the refusal has to come before the file is opened.
    EXPECT_NE(refused("open_groom", {{"path", "out/g.groom"}}).find(outsideRoot), std::string::npos);
    EXPECT_NE(refused("new_groom", {{"name", "h"}, {"mesh", "out/scalp.obj"}}).find(outsideRoot), std::string::npos);
    // A link at the name is replaced by the picture, never followed out of the root.
    EXPECT_EQ(ok("render_preview", {{"size", 64}, {"save_to", "gone.png"}})["saved"], "gone.png");
    // symlink_status looks at the name itself; a plain status would also accept a link whose
    // target had been created.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "gone.png")));
    EXPECT_NE(refused("export", {{"path", "out/job.abc"}}).find(outsideRoot), std::string::npos);
    // A node's param gets another message than a path argument: it quotes the text as given and
    // names the remedy.
    EXPECT_EQ(refused("set_params", {{"node", "length"}, {"params", {{"map", "out/f.png"}}}}),
              "the file 'out/f.png' is outside the folder this server may use (" + root.u8string() +
                  "): copy it into that folder, or start the server with a --root that holds it");
    EXPECT_EQ(refused("evaluate", {{"node", "nowhere"}}), "no node 'nowhere' in the graph (get_graph lists them)");

    EXPECT_EQ(snapshot(outside), before);
    for (const char* target : {"job.abc", "job.usda", "job.vrscene", "shot.png", "saved.groom"}) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / target))) << target;
        // Also false for a dangling link, so the planted link itself must be gone, not just its
        // target unreachable.
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / (std::string(target) + ".tmp")))) << target;
    }
}

// The server decodes no picture into more than its texture cache may hold
// (QUORVANE_TEXTURE_CACHE_MB, here 1 MB): a bigger one is refused by size.
TEST_F(ChildSession, APictureOverTheDecodeBudgetIsRefusedBySize) {
    fs::copy_file(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/scalp.obj", folder_ / "scalp.obj");
    // Four channels, each byte 200; side * side is an int product, 90,000 at most here.
    const auto solid = [](int side) { return std::vector<uint8_t>(static_cast<std::size_t>(side * side) * 4, 200); };
    // As 8-bit RGBA both pictures would fit in 1 MB (360,000 and 160,000 bytes). The test
    // therefore relies on the server counting more per pixel, roughly 12 to 25 bytes; keep that in
    // mind when changing the sides.
    writePngFile(path("big.png"), 300, 300, 4, solid(300));
    writePngFile(path("small.png"), 200, 200, 4, solid(200));
    // The variable is set after the fork, so the test's own process keeps its environment.
    ServerChild server(folder_.u8string(), 0, {"QUORVANE_TEXTURE_CACHE_MB=1"});
    ASSERT_EQ(server.call("new_groom", {{"name", "g"}, {"mesh", "scalp.obj"}})["isError"], false);
    const json big = server.call("set_params", {{"node", "length"}, {"params", {{"keep", {{"texture", "big.png"}}}}}});
    // Dumped to one text so the search finds the message wherever it stands in the list.
    const std::string errors = big["summary"]["errors"].dump();
    EXPECT_NE(errors.find("'" + path("big.png") + "' is 300 x 300 pixels: more than this server decodes (1 MB)"),
              std::string::npos)
        << big.dump().substr(0, 600);
    // Sets the same param again, so an empty list also shows that the earlier refusal does not
    // linger.
    const json small =
        server.call("set_params", {{"node", "length"}, {"params", {{"keep", {{"texture", "small.png"}}}}}});
    EXPECT_EQ(small["summary"]["errors"], json::array()) << small.dump().substr(0, 600);
    EXPECT_TRUE(server.pings());
}

}  // namespace
}  // namespace quorvane::cli
