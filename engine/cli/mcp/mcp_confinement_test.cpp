// Every path a call reaches stays inside the root (or the shipped data
// folders): the tools' own checks and the guard the server keeps over the
// engine's stored paths. The folder outside holds FIFOs, so a call that
// opened one would hang instead of passing.

#include "mcp_test_support.h"
#include "open_grooms.h"

#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/image/png.h>
#include <quorvane/nodes/script_node_file.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <filesystem>
#include <set>

#include <sys/stat.h>

namespace quorvane::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class Confinement : public testing::ToolScratch {
protected:
    void SetUp() override {
        ToolScratch::SetUp();
        registerAlembicOperators(OperatorRegistry::builtin());
        root_ = folder_ / "root";
        outside_ = folder_ / "outside";
        fs::create_directories(root_);
        fs::create_directories(outside_);
        for (const char* name : {"g.groom", "scalp.abc", "guides.abc", "h.obj", "f.png"})
            ASSERT_EQ(::mkfifo((outside_ / name).c_str(), 0600), 0);
        fs::create_directory_symlink(outside_, root_ / "out");
        fs::create_symlink(outside_ / "none.png", root_ / "dangling.png");
        fs::copy_file(folder_ / "meshes" / "cap.obj", root_ / "cap.obj");
        // The data folders lie beside the program, outside the root.
        tools_ = std::make_unique<McpTools>(root_.u8string(), (folder_ / "bin").u8string());
        guard_ = std::make_unique<StoredPathGuard>(tools_->impl());
    }
    void TearDown() override {
        guard_.reset();
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(outside_)) {
            names.insert(entry.path().filename().string());
            EXPECT_TRUE(entry.is_fifo()) << entry.path();
        }
        EXPECT_EQ(names, (std::set<std::string>{"f.png", "g.groom", "guides.abc", "h.obj", "scalp.abc"}));
        ToolScratch::TearDown();
    }
    std::string outside(const std::string& argument) { return outsideRootMessage(argument, root_.u8string()); }
    std::string paramOutside(const std::string& text) {
        return "the file '" + text + "' is outside the folder this server may use (" + root_.u8string() +
               "): copy it into that folder, or start the server with a --root that holds it";
    }
    void writeGroomIn(const fs::path& target, const std::string& graph, const std::string& scalpCache,
                      const std::vector<std::string>& searchPaths = {}) {
        GroomFile file;
        file.data.scalp = std::make_shared<const ScalpMesh>(
            ScalpMesh({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 2}, {0, 2, 3}}));
        file.data.graphJson = graph;
        file.scalpCache.file = scalpCache;
        file.searchPaths = searchPaths;
        writeGroomFile(target.u8string(), file);
    }
    static std::string importGraph(const std::string& path) {
        return json{{"nodes",
                     {{{"name", "src"}, {"type", "TestSource"}, {"params", {{"count", 3}}}},
                      {{"name", "curves"}, {"type", "ImportCurves"}, {"params", {{"path", path}}}}}},
                    {"output", "curves"}}
            .dump();
    }
    static std::string summaryErrors(const json& result) {
        return result.contains("summary") ? result["summary"].value("errors", json()).dump() : result.dump();
    }

    fs::path root_, outside_;
    std::unique_ptr<StoredPathGuard> guard_;
};

// Every tool that writes a file, with the arguments it needs besides the
// file's (groom "g" with a script node "softWave").
struct Write {
    std::string tool;
    json arguments;
    std::string key;   // the argument naming the file
    std::string name;  // the file's name
    std::string format;
};

std::vector<Write> writingTools() {
    return {
        {"save_groom", json::object(), "path", "g.groom", ""},
        {"export", json::object(), "path", "x.abc", "alembic"},
        {"export", json::object(), "path", "x.usda", "usd"},
        {"export", json::object(), "path", "x.vrscene", "vrscene"},
        {"render_preview", {{"size", 64}}, "save_to", "p.png", ""},
        {"save_node", {{"node", "softWave"}}, "path", "n.qvnode", ""},
    };
}

TEST_F(Confinement, PathArgumentsStayInsideTheRoot) {
    EXPECT_EQ(error("open_groom", {{"path", "../outside/g.groom"}}), outside("../outside/g.groom"));
    EXPECT_EQ(error("new_groom", {{"name", "h"}, {"mesh", "../outside/h.obj"}}), outside("../outside/h.obj"));
    EXPECT_EQ(error("new_groom", {{"name", "h"}, {"mesh", "out/h.obj"}}), outside("out/h.obj"));
    ASSERT_FALSE(call("new_groom", {{"name", "g"}, {"mesh", "cap.obj"}}).contains("error"));
    call("set_params", {{"node", "scatter"}, {"params", {{"density", 2}}}});
    EXPECT_EQ(error("save_groom", {{"path", "/tmp/x.groom"}}), outside("/tmp/x.groom"));
    EXPECT_EQ(error("save_groom", {{"path", "out/g.groom"}}), outside("out/g.groom"));
    EXPECT_EQ(error("export", {{"path", "out/g.abc"}}), outside("out/g.abc"));
    // A link at the name is replaced, not followed: the picture stays in the root.
    EXPECT_EQ(call("render_preview", {{"size", 64}, {"save_to", "dangling.png"}})["saved"], "dangling.png");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root_ / "dangling.png")));
    EXPECT_EQ(error("apply_preset", {{"preset", "out/p.json"}}), outside("out/p.json"));
    EXPECT_EQ(error("set_params", {{"node", "noise"}, {"params", {{"profile", "../f.png"}}}}),
              paramOutside("../f.png"));
    EXPECT_EQ(
        error("add_node", {{"type", "ImportCurves"}, {"params", {{"path", (outside_ / "guides.abc").u8string()}}}}),
        paramOutside((outside_ / "guides.abc").u8string()));
    // A long text is no way around the check.
    const std::string longPath = "../" + std::string(1100, 'a') + "/x";
    EXPECT_EQ(error("set_params", {{"node", "noise"}, {"params", {{"profile", longPath}}}}), paramOutside(longPath));

    // The same calls inside the root work.
    EXPECT_EQ(call("save_groom", {{"path", "saved/g.groom"}})["path"], "saved/g.groom");
    EXPECT_EQ(call("export", {{"path", "saved/g.abc"}})["frames"], 1);
    EXPECT_EQ(call("render_preview", {{"size", 64}, {"save_to", "saved/g.png"}})["saved"], "saved/g.png");
    EXPECT_EQ(call("open_groom", {{"path", "saved/g.groom"}, {"name", "again"}})["groom"], "again");
}

TEST_F(Confinement, WhatAGroomFileNamesStaysInsideToo) {
    writeGroomIn(root_ / "cached.groom", testing::sourceGraph(3), (outside_ / "scalp.abc").u8string());
    const std::string cached = error("open_groom", {{"path", "cached.groom"}});
    EXPECT_NE(cached.find(outside((outside_ / "scalp.abc").u8string())), std::string::npos) << cached;

    fs::create_directories(folder_ / "meshes");
    writeGroomIn(root_ / "shipped.groom", testing::sourceGraph(3), (folder_ / "meshes" / "scalp.abc").u8string());
    EXPECT_EQ(error("open_groom", {{"path", "shipped.groom"}}), "the groom reads '" +
                                                                    (folder_ / "meshes" / "scalp.abc").u8string() +
                                                                    "', outside the folder this server may use");

    writeGroomIn(root_ / "imports.groom", importGraph((outside_ / "guides.abc").u8string()), "");
    EXPECT_EQ(error("open_groom", {{"path", "imports.groom"}}), paramOutside((outside_ / "guides.abc").u8string()));

    // A bare name found through a search path outside: the engine's guard refuses it.
    writeGroomIn(root_ / "searched.groom", importGraph("guides.abc"), "", {outside_.u8string()});
    const json searched = call("open_groom", {{"path", "searched.groom"}});
    EXPECT_NE(summaryErrors(searched).find("is outside the folder this server may read and write"), std::string::npos)
        << searched.dump();
    EXPECT_TRUE(tools_->impl().grooms.count("searched"));
}

// A tile of a set linked out of the root is never read, and the call says
// so: the map alone would only sample it as zeros.
TEST_F(Confinement, ATileRefusedByTheGuardIsInTheErrors) {
    ASSERT_FALSE(call("new_groom", {{"name", "g"}, {"mesh", "cap.obj"}}).contains("error"));
    writePngFile((root_ / "skin.1002.png").string(), 2, 2, 4, std::vector<uint8_t>(16, 200));
    fs::create_symlink(outside_ / "f.png", root_ / "skin.1001.png");
    const json mapped =
        call("set_params", {{"node", "length"}, {"params", {{"keep", {{"texture", "skin.<UDIM>.png"}}}}}});
    EXPECT_NE(summaryErrors(mapped).find(outside((root_ / "skin.1001.png").u8string())), std::string::npos)
        << mapped.dump().substr(0, 600);
    // Asked again, with nothing evaluated anew, the call still says it.
    const json again = call("evaluate", json::object());
    EXPECT_NE(again.value("errors", json()).dump().find(outside((root_ / "skin.1001.png").u8string())),
              std::string::npos)
        << again.dump().substr(0, 600);
}

TEST_F(Confinement, PresetGraphsAreFencedByTheGuard) {
    ASSERT_FALSE(call("new_groom", {{"name", "g"}, {"mesh", "cap.obj"}}).contains("error"));
    fs::create_directories(folder_ / "presets");
    writeText((folder_ / "presets" / "reach.json").string(), importGraph((outside_ / "guides.abc").u8string()));
    // The presets folder is found when the tools start: ask a fresh layer.
    guard_.reset();  // one guard at a time
    tools_ = std::make_unique<McpTools>(root_.u8string(), (folder_ / "bin").u8string());
    guard_ = std::make_unique<StoredPathGuard>(tools_->impl());
    ASSERT_FALSE(call("new_groom", {{"name", "g"}, {"mesh", "cap.obj"}}).contains("error"));
    // Refused at the tool, as set_params refuses the same text, before the
    // guard would have to.
    EXPECT_EQ(error("apply_preset", {{"preset", "reach"}}), paramOutside((outside_ / "guides.abc").u8string()));
}

// A link at the name a call writes is replaced by the file, as every
// writer's rename replaces what stands at its target: the file is in the
// format its name says, and nothing is made where the link leads.
TEST_F(Confinement, AWriteAtALinkWritesAtTheNameGiven) {
    ASSERT_FALSE(call("new_groom", {{"name", "g"}, {"mesh", "cap.obj"}}).contains("error"));
    const json script = json::parse(scriptNodeTemplate());
    ASSERT_FALSE(call("add_script_node", {{"label", "Soft Wave"}, {"script", script["script"]}, {"params", script["params"]}})
                     .contains("error"));
    const std::vector<Write> writes = writingTools();
    fs::create_directories(root_ / "kept");
    int round = 0;
    for (const Write& write : writes) {
        const std::string dir = "w" + std::to_string(round++);
        SCOPED_TRACE(write.tool + " " + write.name);
        fs::create_directories(root_ / dir);
        // A file of the root whose name says another format, a folder that
        // does not exist, and nothing outside the root.
        const fs::path pointed = root_ / "kept" / (dir + ".usda");
        writeText(pointed.string(), "kept");
        const std::vector<std::pair<std::string, fs::path>> links = {
            {"a-" + write.name, pointed},
            {"b-" + write.name, root_ / "made" / dir / "x"},
            {"c-" + write.name, outside_ / (dir + "-none")}};
        // A separator or a "." after the name still names the file by its text.
        for (const std::string tail : {"", "/", "/.", "//./"})
            for (const auto& [name, to] : links) {
                SCOPED_TRACE(name + tail);
                fs::remove(root_ / dir / name);
                fs::create_symlink(to, root_ / dir / name);
                json arguments = write.arguments;
                arguments[write.key] = dir + "/" + name + tail;
                const json answer = call(write.tool, arguments);
                ASSERT_FALSE(answer.contains("error")) << answer.dump().substr(0, 400);
                if (!write.format.empty()) EXPECT_EQ(answer.value("format", ""), write.format);
                EXPECT_EQ(answer.value(write.key == "path" ? "path" : "saved", ""), dir + "/" + name);
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root_ / dir / name)));
                if (write.format == "alembic") EXPECT_NE(readText((root_ / dir / name).string()).substr(0, 5), "#usda");
            }
        EXPECT_EQ(readText(pointed.string()), "kept");
        EXPECT_FALSE(fs::exists(root_ / "made"));
    }
}

// The missing folders of a written file are made where its way resolves,
// links on it followed, as long as that lies inside the root; a way that
// leads outside is refused and makes nothing there. A link at the file's own
// name is still replaced by the file.
TEST_F(Confinement, MissingFoldersAreMadeWhereTheWayResolvesInsideTheRoot) {
    ASSERT_FALSE(call("new_groom", {{"name", "g"}, {"mesh", "cap.obj"}}).contains("error"));
    const json script = json::parse(scriptNodeTemplate());
    ASSERT_FALSE(call("add_script_node", {{"label", "Soft Wave"}, {"script", script["script"]}, {"params", script["params"]}})
                     .contains("error"));
    fs::create_directories(root_ / "real");
    fs::create_directories(root_ / "kept");
    fs::create_directory_symlink(root_ / "real", root_ / "abs");
    fs::create_directory_symlink("real", root_ / "rel");
    fs::create_directory_symlink("abs", root_ / "chain");
    fs::create_directory_symlink(outside_ / "missing", root_ / "outgone");
    fs::create_directory_symlink("out", root_ / "outchain");
    fs::create_directory_symlink("loop2", root_ / "loop1");
    fs::create_directory_symlink("loop1", root_ / "loop2");
    int round = 0;
    for (const Write& write : writingTools()) {
        const std::string i = std::to_string(round++), name = write.name;
        SCOPED_TRACE(write.tool + " " + name);
        // Links inside the root to folders not made yet, and one at the name.
        fs::create_directory_symlink(root_ / ("none" + i), root_ / ("gone" + i));
        fs::create_directory_symlink("none" + i + "b", root_ / ("gone" + i + "b"));
        const fs::path pointed = root_ / "kept" / ("at" + i + ".usda");
        writeText(pointed.string(), "kept");
        fs::create_symlink(pointed, root_ / "real" / ("at-" + name));
        // The path given, and where the file lands (empty: refused).
        const std::vector<std::pair<std::string, std::string>> layouts = {
            {"abs/a" + i + "/" + name, "real/a" + i + "/" + name},
            {"rel/b" + i + "/deeper/" + name, "real/b" + i + "/deeper/" + name},
            {"chain/c" + i + "/" + name, "real/c" + i + "/" + name},
            {"abs/../real/e" + i + "/" + name, "real/e" + i + "/" + name},
            {"gone" + i + "/" + name, "none" + i + "/" + name},
            {"gone" + i + "b/d/" + name, "none" + i + "b/d/" + name},
            {"abs/at-" + name, "real/at-" + name},
            {"out/f" + i + "/" + name, ""},
            {"outgone/g" + i + "/" + name, ""},
            {"outchain/h" + i + "/" + name, ""},
            {"loop1/k" + i + "/" + name, ""},
        };
        for (const auto& [given, lands] : layouts) {
            SCOPED_TRACE(given);
            json arguments = write.arguments;
            arguments[write.key] = given;
            const json answer = call(write.tool, arguments);
            if (lands.empty()) {
                EXPECT_EQ(answer.value("error", ""), outside(given));
                continue;
            }
            ASSERT_FALSE(answer.contains("error")) << answer.dump().substr(0, 400);
            if (!write.format.empty()) EXPECT_EQ(answer.value("format", ""), write.format);
            EXPECT_EQ(answer.value(write.key == "path" ? "path" : "saved", ""), lands);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root_ / lands)));
        }
        EXPECT_EQ(readText(pointed.string()), "kept");
    }
    // Nothing was made outside (the fixture's end checks the folder itself).
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside_ / "missing")));
}

}  // namespace
}  // namespace quorvane::cli
