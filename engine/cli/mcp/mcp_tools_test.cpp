/*
 * Checks how the MCP tools turn a typed path into one inside the root folder, and what they answer
 * when it leads elsewhere. RootRules builds a root with an outside folder beside it and asks the
 * tools' Impl directly, comparing exact messages. StoredPaths reuses that layout for paths held
 * inside a groom, where the check applies while a StoredPathGuard lives. Those tests first show
 * that the same groom opens or evaluates without the guard, so a failure under it comes from the
 * path check.
 */
#include "cli_test_support.h"
#include "mcp_tools.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/foundation/strand_set.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;

// root and outside are siblings in the scratch folder, so "../outside" is a real place one step
// out of the root. root_ holds the path as resolveRoot returns it, and expected results are built
// by appending to it.
class RootRules : public testing::CliScratch {
protected:
    void SetUp() override {
        CliScratch::SetUp();
        fs::create_directories(folder_ / "root" / "sub");
        fs::create_directories(folder_ / "outside");
        ASSERT_TRUE(resolveRoot(path("root"), &root_));
        tools_ = std::make_unique<McpTools>(root_, "");
        // Gives HOME a value if it has none, so the "$HOME" cases name a variable that is set.
        if (!std::getenv("HOME")) ::setenv("HOME", "/tmp", 1);
    }
    // Returns the refusal text, or "(accepted)" when nothing is thrown. An exception that is not a
    // ToolError passes through and fails the test.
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
    // Leaves the root and comes back by name: the place where the path ends decides, not the ".."
    // in it.
    EXPECT_EQ(impl.resolvePath("../root/c.abc"), root_ + "/c.abc");
    EXPECT_EQ(impl.displayPath("/elsewhere/x"), "/elsewhere/x");
}

TEST_F(RootRules, PathsOutsideAreRefused) {
    // Four links: to an existing outside folder, to a missing outside target, to a missing one
    // through a relative target, and one that stays inside. The relative target counts from the
    // link's own folder, so "../../outside/none" climbs from root/sub to the scratch folder.
    fs::create_symlink(folder_ / "outside", folder_ / "root" / "link");
    fs::create_symlink(folder_ / "outside" / "missing", folder_ / "root" / "dangling");
    fs::create_symlink("../../outside/none", folder_ / "root" / "sub" / "relative");
    fs::create_symlink("sub", folder_ / "root" / "inner");
    for (const std::string p :
         {"../x", "a/../../x", "/tmp/x", "link/x", "link", "dangling", "dangling/deeper", "sub/relative"})
        EXPECT_EQ(errorOf(p), outside(p)) << p;
    EXPECT_EQ(errorOf(path("outside/y")), outside(path("outside/y")));
    EXPECT_EQ(errorOf("inner/z"), "(accepted)");
    // The result names the link's target, sub, rather than the link.
    EXPECT_EQ(tools_->impl().resolvePath("inner/z"), root_ + "/sub/z");

    const std::string variable =
        "' holds an environment variable: use a path inside the folder this server may "
        "read and write (" +
        root_ + ")";
    for (const std::string p : {"$HOME/x", "${HOME}/x", "%HOME%/x"}) EXPECT_EQ(errorOf(p), "'" + p + variable) << p;
    EXPECT_EQ(errorOf(""), "no path given");
    // The length 7 is passed because a plain C string would end at the NUL, leaving "sub/a". The
    // message has to show the NUL as the two characters \0.
    EXPECT_EQ(errorOf(std::string("sub/a\0b", 7)), "'sub/a\\0b' holds a NUL character");
}

// A link inside the root that leads outside makes every path through it
// outside, ".." after it included: "sub/up/.." is the outside folder's
// parent, not "sub".
TEST_F(RootRules, DotDotAfterALinkIsTakenWhereTheLinkLeads) {
    fs::create_directories(folder_ / "outside" / "deep");
    writeText(path("outside/secret.groom"), "{}");
    fs::create_symlink(folder_ / "outside" / "deep", folder_ / "root" / "sub" / "up");
    // hop hides the link and the ".." in its own target, so the typed path "hop/secret.groom"
    // contains neither.
    fs::create_symlink("sub/up/..", folder_ / "root" / "hop");
    for (const std::string& p :
         std::vector<std::string>{"sub/up/../secret.groom", "sub/up/../../outside/secret.groom", "hop/secret.groom",
                                  root_ + "/sub/up/../secret.groom", "sub/up/../made/x.abc"})
        EXPECT_EQ(errorOf(p), outside(p)) << p;
    // resolveOutputPath makes missing parent folders, so the refusal has to come before that step.
    // The check after this block confirms that outside/made does not exist.
    try {
        tools_->impl().resolveOutputPath("sub/up/../made/x.abc");
        ADD_FAILURE() << "an output through the link was accepted";
    } catch (const ToolError& e) {
        EXPECT_EQ(std::string(e.what()), outside("sub/up/../made/x.abc"));
    }
    EXPECT_FALSE(fs::exists(folder_ / "outside" / "made"));
    // Through the link and back into the root by name is inside again.
    EXPECT_EQ(tools_->impl().resolvePath("sub/up/../../root/sub/a.groom"), root_ + "/sub/a.groom");
    // Display follows the link as well: up/.. is outside, the next ".." is the scratch folder, and
    // root/b.groom is inside again. The line after ends outside, so its path is shown unchanged
    // although its text starts with the root.
    EXPECT_EQ(tools_->impl().displayPath(root_ + "/sub/up/../../root/b.groom"), "b.groom");
    EXPECT_EQ(tools_->impl().displayPath(root_ + "/sub/up/../secret.groom"), root_ + "/sub/up/../secret.groom");
}

TEST_F(RootRules, ABackslashIsShownAsPartOfTheName) {
    // The backslash is an ordinary character of a file name here and is not turned into a
    // separator.
    EXPECT_EQ(tools_->impl().displayPath(root_ + "/sub/a\\b.groom"), "sub/a\\b.groom");
    EXPECT_EQ(tools_->impl().resolvePath("a\\b.groom"), root_ + "/a\\b.groom");
}

TEST_F(RootRules, OutputPathsMakeTheirFoldersAndRefuseFolders) {
    McpTools::Impl& impl = tools_->impl();
    EXPECT_EQ(impl.resolveOutputPath("new/deep/out.abc"), root_ + "/new/deep/out.abc");
    EXPECT_TRUE(fs::is_directory(root_ + "/new/deep"));
    // Both name existing folders, the root itself and one below it.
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
    // Given bin as the second argument, the tools find meshes inside it, but presets and
    // docs/pages beside it.
    McpTools beside(root_, path("bin"));
    EXPECT_EQ(beside.impl().presetsDir, fs::weakly_canonical(folder_ / "presets").string());
    EXPECT_EQ(beside.impl().meshesDir, fs::weakly_canonical(folder_ / "bin" / "meshes").string());
    EXPECT_EQ(beside.impl().docsDir, fs::weakly_canonical(folder_ / "docs" / "pages").string());
    // Empty and missing entries are skipped and the first existing folder is returned; with none
    // left the result is an empty string.
    EXPECT_EQ(firstFolder({"", path("none"), path("bin")}), fs::weakly_canonical(folder_ / "bin").string());
    EXPECT_EQ(firstFolder({path("none")}), "");

    EXPECT_TRUE(tools_->has("export"));
    EXPECT_FALSE(tools_->has("exports"));
    // An unknown tool comes back as an error result, not an exception. Its text is itself JSON
    // inside a JSON string, hence the doubled escapes.
    const ToolResult unknown = tools_->call("exports", nlohmann::json::object());
    EXPECT_TRUE(unknown.isError);
    EXPECT_EQ(unknown.contentJson, "[{\"text\":\"{\\\"error\\\":\\\"unknown tool 'exports'\\\"}\",\"type\":\"text\"}]");
}

TEST_F(RootRules, ResolveRootNeedsAFolder) {
    std::string root;
    EXPECT_FALSE(resolveRoot(path("missing"), &root));
    writeText(path("file"), "x");
    EXPECT_FALSE(resolveRoot(path("file"), &root));
    EXPECT_TRUE(resolveRoot(path("root/sub/.."), &root));
    EXPECT_EQ(root, root_);
    // An empty argument means the current folder.
    EXPECT_TRUE(resolveRoot("", &root));
    EXPECT_EQ(root, fs::weakly_canonical(fs::current_path()).string());
}

}  // namespace
}  // namespace quorvane::cli

namespace quorvane::cli {
namespace {

// Here the path comes from the groom's contents instead of a tool's argument.
class StoredPaths : public RootRules {
protected:
    // A groom in the root whose scalp cache is the stored text.
    std::string groomWithCache(const std::string& stored) {
        GroomFile groom;
        groom.data.scalp = std::make_shared<const ScalpMesh>(ScalpMesh({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}}));
        std::string text = groomFileToJson(groom);
        const std::string target = root_ + "/cache.groom";
        nlohmann::json doc = nlohmann::json::parse(text);
        // Patched in after the groom is serialised, so the stored text reaches the file exactly as
        // the test gives it.
        doc["scalpCache"] = {{"file", stored}, {"object", ""}};
        writeText(target, doc.dump());
        return target;
    }
    static std::string openError(const std::string& groom) {
        try {
            readGroomFile(groom);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(opened)";
    }
};

TEST_F(StoredPaths, GroomPathsOutsideTheRootFailOnlyUnderTheGuard) {
    ::setenv("QV_CLI_TEST_OUT", path("outside").c_str(), 1);
    // None of these cache files is created, yet the groom opens without the guard, so a missing
    // cache alone is no error.
    for (const std::string stored : {"../c.abc", "/tmp/c.abc", "$QV_CLI_TEST_OUT/c.abc"}) {
        const std::string groom = groomWithCache(stored);
        ASSERT_EQ(openError(groom), "(opened)") << stored;
        {
            const StoredPathGuard guard(tools_->impl());
            EXPECT_NE(openError(groom).find("is outside the folder this server may read and write (" + root_ + ")"),
                      std::string::npos)
                << stored << ": " << openError(groom);
        }
        // The guard ended with the block above, and the same groom opens again.
        EXPECT_EQ(openError(groom), "(opened)") << stored;
    }
    {
        const StoredPathGuard guard(tools_->impl());
        EXPECT_EQ(openError(groomWithCache("sub/c.abc")), "(opened)");
        // This is the free resolvePath, not the Impl method. It throws ToolError for outside paths
        // while the guard lives and returns them unchanged afterwards.
        EXPECT_EQ(resolvePath(root_ + "/sub/x.png"), root_ + "/sub/x.png");
        EXPECT_THROW(resolvePath(path("outside/x.png")), ToolError);
    }
    EXPECT_EQ(resolvePath(path("outside/x.png")), path("outside/x.png"));
}

TEST_F(StoredPaths, AStoredPathThroughALinkAndDotDotIsOutside) {
    fs::create_directories(folder_ / "outside" / "deep");
    fs::create_symlink(folder_ / "outside" / "deep", folder_ / "root" / "sub" / "up");
    // An absolute stored path is opened as written, so the kernel takes the
    // ".." after the link.
    const std::string groom = groomWithCache(root_ + "/sub/up/../c.abc");
    ASSERT_EQ(openError(groom), "(opened)");
    const StoredPathGuard guard(tools_->impl());
    EXPECT_NE(openError(groom).find(outside(root_ + "/sub/up/../c.abc")), std::string::npos) << openError(groom);
    EXPECT_THROW(resolvePath(root_ + "/sub/up/../x.png"), ToolError);
}

TEST_F(StoredPaths, ImportCurvesOutsideTheRootFailsUnderTheGuard) {
    const std::string curves = path("outside/guides.abc");
    {
        // The curves file really exists, so the unguarded evaluation can succeed. It is closed
        // before a scene reads it.
        AlembicCurvesWriter writer(curves, "guides", 0.0, 1.0 / 24.0);
        StrandSet set;
        set.addStrand(1, {{0, 0, 0}, {0, 1, 0}}, {0.1f, 0.1f});
        writer.writeFrame(set);
        writer.close();
    }
    // Comes before the first evaluation, because the graph names the ImportCurves type.
    registerAlembicOperators(OperatorRegistry::builtin());
    GroomFile groom;
    groom.data.graphJson =
        "{\"version\": 1, \"nodes\": [{\"name\": \"imp\", \"type\": \"ImportCurves\", \"params\": "
        "{\"path\": \"" +
        curves + "\"}}], \"connections\": [], \"output\": \"imp\"}";
    // Builds a new scene on each call, so the guarded run cannot reuse strands from the unguarded
    // one.
    const auto evaluate = [&]() -> std::string {
        try {
            GroomScene scene(groom);
            scene.strandsAt(0.0, 1.0f);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(evaluated)";
    };
    EXPECT_EQ(evaluate(), "(evaluated)");
    const StoredPathGuard guard(tools_->impl());
    EXPECT_NE(evaluate().find(outside(curves)), std::string::npos) << evaluate();
}

}  // namespace
}  // namespace quorvane::cli
