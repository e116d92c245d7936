// Every tool that writes a file, walked: a file it replaces keeps the
// permission bits its owner gave it (a private groom stays private), a new
// one gets the umask's, and an empty path or a folder at the path is refused
// before anything is made.

#include "mcp_test_support.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace quorvane::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct WritingTool {
    const char* tool;
    json arguments;  // the path argument is added
    const char* pathArgument;
    const char* file;
};

std::vector<WritingTool> writingTools() {
    return {
        {"save_groom", json::object(), "path", "g.groom"},
        {"export", json::object(), "path", "g.abc"},
        {"export", json::object(), "path", "g.usda"},
        {"export", json::object(), "path", "g.vrscene"},
        {"render_preview", {{"size", 64}}, "save_to", "shot.png"},
        {"save_node", {{"node", "myScript"}}, "path", "node.qvnode"},
    };
}

mode_t permissionsOf(const fs::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 07777;
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

class WrittenFiles : public testing::ToolScratch {
protected:
    void SetUp() override {
        testing::ToolScratch::SetUp();
        newGroom();
        ASSERT_FALSE(call("add_script_node", {{"script", "per point { P = P; }"}}).contains("error"));
    }
    json callWith(const WritingTool& tool, const std::string& path) {
        json arguments = tool.arguments;
        arguments[tool.pathArgument] = path;
        return call(tool.tool, arguments);
    }
};

TEST_F(WrittenFiles, AReplacedFileKeepsItsOwnersPermissionBits) {
    for (const WritingTool& tool : writingTools()) {
        const fs::path file = folder_ / tool.file;
        ASSERT_FALSE(callWith(tool, tool.file).contains("error")) << tool.tool << " " << tool.file;
        EXPECT_EQ(permissionsOf(file), 0666 & ~currentUmask()) << tool.file;
        for (const mode_t mode : {0600, 0640}) {
            ASSERT_EQ(::chmod(file.c_str(), mode), 0);
            ASSERT_FALSE(callWith(tool, tool.file).contains("error")) << tool.tool;
            EXPECT_EQ(permissionsOf(file), mode) << tool.tool << " " << tool.file << " " << std::oct << mode;
        }
    }
}

TEST_F(WrittenFiles, AnEmptyPathIsRefusedBeforeAnythingIsMade) {
    std::set<std::string> before;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_))
        before.insert(entry.path().u8string());
    for (const WritingTool& tool : writingTools())
        EXPECT_EQ(callWith(tool, "").value("error", std::string()), "no path given") << tool.tool;
    std::set<std::string> after;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_))
        after.insert(entry.path().u8string());
    EXPECT_EQ(after, before);
}

// A folder at the path, with a user's file at its temporary's name: the
// tool names the path it was given, and the folder and the user's file are
// as they were.
TEST_F(WrittenFiles, AFolderAtThePathIsRefusedBeforeAnythingIsMade) {
    for (const WritingTool& tool : writingTools()) {
        SCOPED_TRACE(std::string(tool.tool) + " " + tool.file);
        const fs::path within = folder_ / (std::string("at_") + tool.file);
        const fs::path target = within / tool.file;
        fs::create_directories(target);
        writeText((target / "shot.txt").string(), "inside");
        writeText(target.string() + ".tmp", "the user's");
        const std::string named = (fs::path(within.filename()) / tool.file).string();
        EXPECT_EQ(callWith(tool, named).value("error", std::string()), "'" + named + "' is a folder: give a file name");
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(within)) names.insert(entry.path().filename());
        EXPECT_EQ(names, (std::set<std::string>{tool.file, std::string(tool.file) + ".tmp"}));
        EXPECT_EQ(readText(target.string() + ".tmp"), "the user's");
        EXPECT_EQ(readText((target / "shot.txt").string()), "inside");
    }
}

}  // namespace
}  // namespace quorvane::cli
