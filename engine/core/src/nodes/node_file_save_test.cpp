/*
 * Saves and imports node files in real temporary folders, then compares the returned path, the
 * bytes on disk or the GraphError text. Tests that change the environment, set a file-size limit
 * or could block on a pipe run in a child process. Their check returns an empty string on success
 * and a description of the problem otherwise.
 */
#include <quorvane/graph/graph_error.h>
#include <quorvane/nodes/node_file_save.h>
#include <quorvane/nodes/node_library.h>

#include "node_folder_fixture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::compoundNodeFile;
using testing::ShippedNodeFolder;

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Only a GraphError turns into text; another exception type passes through and fails the test.
// When nothing is thrown the answer is "no error", so a comparison with an expected message fails
// then too.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const GraphError& e) {
        return e.what();
    }
    return "no error";
}

TEST(NodeFileSave, WritesUnderTheIdWithAFinalLineFeed) {
    const ShippedNodeFolder folder;
    const std::string text = compoundNodeFile("yourname.soft_frizz");
    const fs::path target = folder.path() / "deep" / "er" / "yourname.soft_frizz.qvnode";
    EXPECT_EQ(saveNodeFile(text, (folder.path() / "deep/er").string()), target.string());
    EXPECT_EQ(contentOf(target), text + "\n");
    // This text already ends in a line feed, so the save adds none: both forms give the same
    // bytes, and the second save replaces the first file.
    EXPECT_EQ(saveNodeFile(text + "\n", (folder.path() / "deep/er").string()), target.string());
    EXPECT_EQ(contentOf(target), text + "\n");
    EXPECT_FALSE(fs::exists(target.string() + ".tmp"));

    // Listed at the next look, without a refresh by the caller.
    if (!ShippedNodeFolder::othersHoldNodeFiles()) {
        // Looked up before the save, so that the hit below has to come from a scan made after it.
        // The folder is searched because the fixture set it as the shipped one.
        ASSERT_FALSE(findLibraryEntry("me.saved"));
        saveNodeFile(compoundNodeFile("me.saved", 3), folder.text());
        ASSERT_TRUE(findLibraryEntry("me.saved"));
        EXPECT_EQ(findLibraryEntry("me.saved")->version, 3);
    }

    EXPECT_EQ(errorOf([&] { saveNodeFile("{}", folder.text()); }),
              "not a node file: it has no \"qvnode\" format number");
    // A plain file stands where the folder should be. The save ignores the error from making the
    // folder, so the failure surfaces at the write, with the full target path in its message.
    std::ofstream(folder.path() / "plain") << "a file";
    EXPECT_EQ(errorOf([&] { saveNodeFile(text, (folder.path() / "plain").string()); }),
              "cannot write " + (folder.path() / "plain" / "yourname.soft_frizz.qvnode").string());
}

TEST(NodeFileSave, ImportsUnderTheFilesOwnId) {
    const ShippedNodeFolder from, to;
    const fs::path picked = from.write("frizz_v2.qvnode", compoundNodeFile("yourname.soft_frizz"));
    // The picked name "frizz_v2" is dropped: the id inside the text names the saved file.
    EXPECT_EQ(importNodeFile(picked.string(), to.text()), (to.path() / "yourname.soft_frizz.qvnode").string());
    EXPECT_EQ(contentOf(to.path() / "yourname.soft_frizz.qvnode"), contentOf(picked) + "\n");
    const fs::path broken = from.write("frizz_v3.qvnode", compoundNodeFile("Bad.id"));
    // The import checks the text before it saves, so it can put the picked file's name in front of
    // the checker's message.
    EXPECT_EQ(errorOf([&] { importNodeFile(broken.string(), to.text()); }),
              "frizz_v3.qvnode: the id 'Bad.id' may hold only a-z, 0-9, _ and - between dots");
    const fs::path nameless = from.write(
        "nameless.qvnode", R"({"qvnode": 1, "id": "a.b", "version": 1, "label": "x", "inputs": [{}], "graph": {}})");
    EXPECT_EQ(errorOf([&] { importNodeFile(nameless.string(), to.text()); }),
              "nameless.qvnode: inputs[0]: needs a \"name\"");
    // Reading happens before the import's try block, so this message carries the full path and no
    // file-name prefix.
    EXPECT_EQ(errorOf([&] { importNodeFile((from.path() / "none.qvnode").string(), to.text()); }),
              "cannot read " + (from.path() / "none.qvnode").string());
}

TEST(NodeFileSave, TheUsersFolderOrNone) {
    QV_EXPECT_IN_CHILD([] {
        unsetenv("QUORVANE_USER_NODES");
        unsetenv("HOME");
        unsetenv("USERPROFILE");
        // With no folder argument the save asks nodeUserDir(), which finds neither the variable
        // nor a profile and answers empty.
        const std::string none = errorOf([] { saveNodeFile(compoundNodeFile("a.b")); });
        if (none != "no folder to save the node in (set QUORVANE_USER_NODES)") return "without a folder: " + none;
        const ShippedNodeFolder home;
        setenv("HOME", home.text().c_str(), 1);
        // None of Documents, Quorvane and nodes exists under the new home yet; the save makes the
        // whole chain.
        const std::string written = saveNodeFile(compoundNodeFile("yourname.soft_frizz"));
        const std::string want = home.text() + "/Documents/Quorvane/nodes/yourname.soft_frizz.qvnode";
        if (written != want || !fs::exists(want)) return "wrote " + written;
        return std::string();
    });
}

TEST(NodeFileSave, AFailedWriteKeepsTheOldFile) {
    QV_EXPECT_IN_CHILD([] {
        const ShippedNodeFolder folder;
        const std::string old = compoundNodeFile("me.big", 1);
        const std::string path = saveNodeFile(old, folder.text());
        // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // lets the write fail with an error that the save can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both lowered, so the process cannot be sure of raising them
        // again; this is why the test needs a child of its own.
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no file-size limit");
        std::string big = compoundNodeFile("me.big", 2);
        // Inserted right after the opening brace, so the text stays valid and passes the check.
        // Its 100000 bytes exceed the 4096 allowed, so the failure comes from the write.
        big.insert(1, "\"description\": \"" + std::string(100000, 'x') + "\", ");
        const std::string error = errorOf([&] { saveNodeFile(big, folder.text()); });
        if (error != "cannot write " + path) return "the write answered: " + error;
        // The new bytes go to a temporary file and reach the target only on commit, so a write
        // that fails earlier must leave version 1 whole.
        if (contentOf(path) != old + "\n") return std::string("the old file lost its bytes");
        if (fs::exists(path + ".tmp")) return std::string("the temporary file stayed");
        return std::string();
    });
}

// Whatever was planted at the temporary's name, the save writes neither
// through it nor waits on it.
TEST(NodeFileSave, ALinkOrAPipeAtTheTemporaryIsNotFollowed) {
    QV_EXPECT_IN_CHILD([] {
        ::alarm(20);  // a save that blocks on the pipe ends the child
        const ShippedNodeFolder folder, outside;
        const fs::path victim = outside.write("victim.txt", "outside");
        const std::string text = compoundNodeFile("me.linked");
        const fs::path target = folder.path() / "me.linked.qvnode";
        // The link is planted at the exact name the temporary takes; a save that opened it as it
        // stands would overwrite the victim in the other folder.
        fs::create_symlink(victim, target.string() + ".tmp");
        if (saveNodeFile(text, folder.text()) != target.string()) return std::string("saved elsewhere");
        if (contentOf(victim) != "outside") return "the link's target now holds " + contentOf(victim);
        // Content alone would not settle it: a planted link moved into place could still read back
        // the right bytes through its target.
        if (fs::is_symlink(target) || contentOf(target) != text + "\n") return std::string("the node file is wrong");
        // Opening a pipe for writing waits until a reader opens it, and there is none here. A save
        // that did so would hang until the alarm ends the child, which then counts as a failure.
        if (::mkfifo((target.string() + ".tmp").c_str(), 0600) != 0) return std::string("no pipe");
        saveNodeFile(compoundNodeFile("me.linked", 2), folder.text());
        if (contentOf(target) != compoundNodeFile("me.linked", 2) + "\n")
            return std::string("the pipe's save is wrong");
        // symlink_status looks at the name itself, so even a link that points nowhere would count
        // as left over.
        if (fs::exists(fs::symlink_status(target.string() + ".tmp"))) return std::string("the temporary stayed");
        return std::string();
    });
}

}  // namespace
}  // namespace quorvane
