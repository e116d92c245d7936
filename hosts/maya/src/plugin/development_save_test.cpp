/*
 * Runs the rewrite of a just-saved scene against real files, then checks the text of the selection
 * key. Each scene test gets its own fresh folder, writes a scene byte for byte, calls
 * rewriteDevelopmentSave and compares the file afterwards. The file has to be read back because
 * the returned text is empty both for a rewritten scene and for one left alone. The cases that
 * lower a process limit or might block run in a forked child, which leaves the test process itself
 * untouched.
 */
#include "plugin/development_save.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::maya {
namespace {

namespace fs = std::filesystem;

class DevelopmentSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run side by side apart; the removal
        // below clears what an earlier process with the same id may have left.
        folder_ = fs::temp_directory_path() / ("qv_devsave_" + std::to_string(getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string write(const std::string& name, const std::string& text) const {
        const fs::path path = folder_ / name;
        // The unnamed stream closes at the end of this statement, so the bytes are in the file
        // before the caller rewrites it or forks.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path folder_;
};

// The quoted name stands before any createNode line, so a .ma scene that starts with this header
// qualifies for the rewrite.
const char* kHeader =
    "//Maya ASCII 2024 scene\nrequires \"QuorvaneDev\" \"1.0\";\nrequires \"stereoCamera\" \"10.0\";\n";

TEST_F(DevelopmentSaveTest, BinaryScenesGiveTheWarning) {
    const std::string warning =
        "Quorvane: this scene requires the plugin as \"QuorvaneDev\" (a development build): save it as Maya "
        "ASCII, or with Quorvane.mll loaded, for it to open anywhere";
    for (const char* name : {"a.mb", "a.MB"}) {
        const std::string path = write(name, kHeader);
        EXPECT_EQ(rewriteDevelopmentSave(path, "QuorvaneDev"), warning) << name;
        // The content would qualify as a .ma scene, so finding it unchanged shows that the ending
        // of the path alone decides.
        EXPECT_EQ(read(path), kHeader);
    }
}

TEST_F(DevelopmentSaveTest, TheFirstQuotedNameBeforeTheFirstNodeIsRewritten) {
    // With the header and the line added below, the scene holds the quoted name three times; only
    // the one in the requires line may change.
    const std::string body = "createNode transform -n \"QuorvaneDev\";\n";
    const std::string path = write("a.ma", std::string(kHeader) + "\"QuorvaneDev\" again;\n" + body);
    EXPECT_EQ(rewriteDevelopmentSave(path, "QuorvaneDev"), "");
    EXPECT_EQ(read(path),
              "//Maya ASCII 2024 scene\nrequires \"Quorvane\" \"1.0\";\nrequires \"stereoCamera\" \"10.0\";\n"
              "\"QuorvaneDev\" again;\n" +
                  body);
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    // Here the only quoted name comes after the first "\ncreateNode ", where it is a node's name
    // and not a requirement.
    const std::string late = "//Maya ASCII\nrequires \"maya\" \"2024\";\ncreateNode x -n \"QuorvaneDev\";\n";
    const std::string latePath = write("late.ma", late);
    EXPECT_EQ(rewriteDevelopmentSave(latePath, "QuorvaneDev"), "");
    EXPECT_EQ(read(latePath), late);

    // The search includes the quotes, so a bare name does not match.
    const std::string unquoted = "requires QuorvaneDev;\n";
    const std::string unquotedPath = write("plain.ma", unquoted);
    rewriteDevelopmentSave(unquotedPath, "QuorvaneDev");
    EXPECT_EQ(read(unquotedPath), unquoted);
}

// A scene saved through a link (a shot's "current" link, say) is rewritten
// where the link points, directly or through a second link; the links stay.
TEST_F(DevelopmentSaveTest, ASceneReachedThroughALinkIsRewrittenWhereItPoints) {
    const std::string scene = std::string(kHeader) + "createNode transform;\n";
    const std::string rewritten =
        "//Maya ASCII 2024 scene\nrequires \"Quorvane\" \"1.0\";\nrequires \"stereoCamera\" \"10.0\";\n"
        "createNode transform;\n";
    const std::string real = write("real.ma", scene);
    // One link is relative and the other absolute, and latest.ma reaches the scene only through
    // current.ma, so both links have to be resolved.
    fs::create_symlink("real.ma", folder_ / "current.ma");
    fs::create_symlink(folder_ / "current.ma", folder_ / "latest.ma");
    for (const char* link : {"current.ma", "latest.ma"}) {
        // The first round leaves the scene rewritten, so it is put back before the second link is
        // tried.
        std::ofstream(real, std::ios::binary) << scene;
        const fs::path path = folder_ / link;
        EXPECT_EQ(rewriteDevelopmentSave(path.string(), "QuorvaneDev"), "") << link;
        EXPECT_EQ(read(real), rewritten) << link;
        EXPECT_TRUE(fs::is_symlink(path)) << link;
        // symlink_status looks at the name itself, so even a leftover link that points nowhere
        // would be found.
        EXPECT_FALSE(fs::exists(fs::symlink_status(path.string() + ".tmp"))) << link;
        EXPECT_FALSE(fs::exists(real + ".tmp")) << link;
    }
    EXPECT_EQ(fs::read_symlink(folder_ / "current.ma"), fs::path("real.ma"));
    // A link that leads nowhere changes nothing.
    fs::create_symlink("gone.ma", folder_ / "dangling.ma");
    // The target cannot be resolved, so the function returns before it writes, and no file may
    // appear at the link's target.
    EXPECT_EQ(rewriteDevelopmentSave((folder_ / "dangling.ma").string(), "QuorvaneDev"), "");
    EXPECT_FALSE(fs::exists(folder_ / "gone.ma"));
}

TEST_F(DevelopmentSaveTest, ShortPathsAndUnreadableFilesChangeNothing) {
    // Two characters are too few for the three-character ending: the size is unsigned, so 2 - 3
    // would wrap round and substr would throw.
    EXPECT_EQ(rewriteDevelopmentSave("ab", "QuorvaneDev"), "");
    EXPECT_EQ(rewriteDevelopmentSave((folder_ / "missing.ma").string(), "QuorvaneDev"), "");
    EXPECT_FALSE(fs::exists(folder_ / "missing.ma"));
}

TEST_F(DevelopmentSaveTest, AFailedWriteLeavesTheScene) {
    // A scene larger than the file-size limit of the child that rewrites it.
    std::string scene = kHeader;
    scene += std::string(200000, 'x');
    const std::string path = write("big.ma", scene);
    const pid_t pid = fork();
    if (pid == 0) {
        // By default this signal ends the process. Ignored, it lets the write past 4096 bytes fail
        // with an error, which is the path under test.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        rewriteDevelopmentSave(path, "QuorvaneDev");
        // _exit skips the exit handlers and stream flushing that the child inherited from the test
        // program.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(read(path), scene);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// A link planted at the temporary's name is replaced, not written through,
// and a pipe there is not waited on (a child with an alarm runs the save).
TEST_F(DevelopmentSaveTest, ALinkOrAPipeAtTheTemporaryIsNotFollowed) {
    const std::string scene = std::string(kHeader) + "createNode transform;\n";
    const std::string rewritten =
        "//Maya ASCII 2024 scene\nrequires \"Quorvane\" \"1.0\";\nrequires \"stereoCamera\" \"10.0\";\n"
        "createNode transform;\n";
    const std::string victim = write("victim.txt", "outside");
    for (const bool pipe : {false, true}) {
        const std::string path = write(pipe ? "piped.ma" : "linked.ma", scene);
        if (pipe)
            ASSERT_EQ(::mkfifo((path + ".tmp").c_str(), 0600), 0);
        else
            fs::create_symlink(victim, path + ".tmp");
        const pid_t pid = fork();
        if (pid == 0) {
            ::alarm(20);
            rewriteDevelopmentSave(path, "QuorvaneDev");
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A save stuck on opening the pipe would be ended by the alarm's signal after 20 seconds,
        // and the child would then not count as exited.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pipe;
        EXPECT_EQ(read(path), rewritten) << pipe;
        // Had the planted link itself been renamed over the scene, the scene's path would now be a
        // link.
        EXPECT_FALSE(fs::is_symlink(path)) << pipe;
        EXPECT_FALSE(fs::exists(fs::symlink_status(path + ".tmp"))) << pipe;
    }
    EXPECT_EQ(read(victim), "outside");
}

TEST(SelectionKey, SortedUniqueSpaceJoined) {
    EXPECT_EQ(selectionKey({}), "");
    EXPECT_EQ(selectionKey({"C-2", "A-1", "C-2", "B-9"}), "A-1 B-9 C-2");
    // Sorting is by byte value, so "B" (66) comes before "b" (98), and the two count as different.
    EXPECT_EQ(selectionKey({"b", "B"}), "B b");
}

}  // namespace
}  // namespace quorvane::maya
