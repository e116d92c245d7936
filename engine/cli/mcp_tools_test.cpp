/*
 * Checks how the tool server keeps file paths inside one root folder, how it finds its data
 * folders and what it answers while its tool table is empty. Before each test the fixture lays out
 * a root folder with a neighbour beside it, so a path can leave the root and still name something
 * real. Refusals are compared by their full text, which makes the wording part of what is tested.
 */
#include "cli_test_support.h"
#include "mcp_tools.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;

class RootRules : public testing::CliScratch {
protected:
    void SetUp() override {
        CliScratch::SetUp();
        fs::create_directories(folder_ / "root" / "sub");
        fs::create_directories(folder_ / "outside");
        // The expected paths in the tests start from the root_ filled in here, not from folder_. A
        // failed assertion ends SetUp and the test body is then not run, so tools_ is set wherever
        // it is used.
        ASSERT_TRUE(resolveRoot(path("root"), &root_));
        tools_ = std::make_unique<McpTools>(root_, "");
        if (!std::getenv("HOME")) ::setenv("HOME", "/tmp", 1);
    }
    // Gives the refusal's text, or a marker that no refusal uses, so one comparison covers both
    // outcomes.
    std::string errorOf(const std::string& p) {
        try {
            tools_->impl().resolvePath(p);
        } catch (const ToolError& e) {
            return e.what();
        }
        return "(accepted)";
    }
    std::string outside(const std::string& p) const { return outsideRootMessage(p, root_); }
    std::string root_;
    std::unique_ptr<McpTools> tools_;
};

TEST_F(RootRules, PathsInsideAreResolvedAndShownRelative) {
    const McpTools::Impl& impl = tools_->impl();
    EXPECT_EQ(impl.resolvePath("."), root_);
    EXPECT_EQ(impl.displayPath(impl.resolvePath(".")), ".");
    EXPECT_EQ(impl.resolvePath("sub/a.groom"), root_ + "/sub/a.groom");
    EXPECT_EQ(impl.displayPath(root_ + "/sub/a.groom"), "sub/a.groom");
    EXPECT_EQ(impl.resolvePath(root_ + "/sub/../b.abc"), root_ + "/b.abc");
    // Leaving the root and coming back is allowed: what counts is where the path ends, not the
    // steps on the way.
    EXPECT_EQ(impl.resolvePath("../root/c.abc"), root_ + "/c.abc");
    EXPECT_EQ(impl.displayPath("/elsewhere/x"), "/elsewhere/x");
}

TEST_F(RootRules, PathsOutsideAreRefused) {
    fs::create_symlink(folder_ / "outside", folder_ / "root" / "link");
    // The target does not exist, yet the link must be refused: writing through it would create a
    // file outside the root.
    fs::create_symlink(folder_ / "outside" / "missing", folder_ / "root" / "dangling");
    // Relative to root/sub the target climbs two folders and lands in the neighbour folder.
    fs::create_symlink("../../outside/none", folder_ / "root" / "sub" / "relative");
    fs::create_symlink("sub", folder_ / "root" / "inner");
    for (const std::string p :
         {"../x", "a/../../x", "/tmp/x", "link/x", "link", "dangling", "dangling/deeper", "sub/relative"})
        EXPECT_EQ(errorOf(p), outside(p)) << p;
    EXPECT_EQ(errorOf(path("outside/y")), outside(path("outside/y")));
    EXPECT_EQ(errorOf("inner/z"), "(accepted)");
    EXPECT_EQ(tools_->impl().resolvePath("inner/z"), root_ + "/sub/z");

    const std::string variable =
        "' holds an environment variable: use a path inside the folder this server may "
        "read and write (" +
        root_ + ")";
    for (const std::string p : {"$HOME/x", "${HOME}/x", "%HOME%/x"}) EXPECT_EQ(errorOf(p), "'" + p + variable) << p;
    EXPECT_EQ(errorOf(""), "no path given");
    // The explicit length 7 keeps the NUL and the 'b' after it; without it the string would end at
    // "sub/a".
    EXPECT_EQ(errorOf(std::string("sub/a\0b", 7)), "the path holds a NUL character");
}

TEST_F(RootRules, OutputPathsMakeTheirFoldersAndRefuseFolders) {
    const McpTools::Impl& impl = tools_->impl();
    EXPECT_EQ(impl.resolveOutputPath("new/deep/out.abc"), root_ + "/new/deep/out.abc");
    EXPECT_TRUE(fs::is_directory(root_ + "/new/deep"));
    for (const std::string p : {".", "sub"}) {
        try {
            impl.resolveOutputPath(p);
            ADD_FAILURE() << p;
        } catch (const ToolError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + p + "' is a folder: give a file name");
        }
    }
}

TEST_F(RootRules, DataFoldersAndTheToolTable) {
    EXPECT_EQ(tools_->impl().presetsDir, "");
    fs::create_directories(folder_ / "bin");
    fs::create_directories(folder_ / "presets");
    fs::create_directories(folder_ / "bin" / "meshes");
    fs::create_directories(folder_ / "docs" / "pages");
    // With bin as the second argument, presets and docs/pages are found beside that folder and
    // meshes inside it.
    McpTools beside(root_, path("bin"));
    EXPECT_EQ(beside.impl().presetsDir, fs::weakly_canonical(folder_ / "presets").string());
    EXPECT_EQ(beside.impl().meshesDir, fs::weakly_canonical(folder_ / "bin" / "meshes").string());
    EXPECT_EQ(beside.impl().docsDir, fs::weakly_canonical(folder_ / "docs" / "pages").string());
    EXPECT_EQ(firstFolder({"", path("none"), path("bin")}), fs::weakly_canonical(folder_ / "bin").string());
    EXPECT_EQ(firstFolder({path("none")}), "");

    EXPECT_EQ(tools_->tools(), "[]");
    EXPECT_FALSE(tools_->has("export"));
    const ToolResult unknown = tools_->call("export", nlohmann::json::object());
    EXPECT_TRUE(unknown.isError);
    // The text item holds JSON as a string, so its quotes are escaped once for JSON and again for
    // C++.
    EXPECT_EQ(unknown.contentJson, "[{\"text\":\"{\\\"error\\\":\\\"unknown tool 'export'\\\"}\",\"type\":\"text\"}]");
}

TEST_F(RootRules, ResolveRootNeedsAFolder) {
    std::string root;
    EXPECT_FALSE(resolveRoot(path("missing"), &root));
    writeText(path("file"), "x");
    EXPECT_FALSE(resolveRoot(path("file"), &root));
    EXPECT_TRUE(resolveRoot(path("root/sub/.."), &root));
    EXPECT_EQ(root, root_);
    EXPECT_TRUE(resolveRoot("", &root));
    EXPECT_EQ(root, fs::weakly_canonical(fs::current_path()).string());
}

}  // namespace
}  // namespace quorvane::cli
