// A console export or an MCP server ended by its host (SIGTERM from an MCP
// client's close, SIGINT from Ctrl-C, SIGHUP from a closed terminal) leaves
// none of the files it had in flight and ends with the signal's status; one
// killed outright leaves them to the next writer into the folder. The
// user's own files that merely look like temporaries stay.
#include "cli_test_support.h"
#include "console_child.h"
#include "mcp_child_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kExampleFolder = std::string(QUORVANE_EXAMPLES_DIR) + "/patch";

// The example groom in a wind: every frame differs, so a V-Ray export has
// side files and every writer takes a while.
std::string windyExample(const fs::path& folder) {
    std::ifstream in(kExampleFolder + "/patch.groom");
    json groom = json::parse(in);
    json& graph = groom["graph"];
    for (json& connection : graph["connections"])
        if (connection["to"] == "output") connection["to"] = "wind";
    graph["connections"].push_back({{"from", "wind"}, {"input", "strands"}, {"to", "output"}});
    graph["nodes"].push_back({{"name", "wind"}, {"type", "Wind"}, {"params", json::object()}});
    const fs::path path = folder / "windy.groom";
    std::ofstream(path) << groom.dump();
    return path.native();
}

class EndingSignals : public testing::CliScratch {
protected:
    void SetUp() override {
        testing::CliScratch::SetUp();
        // Files of the user's that end as temporaries do: no writer made them.
        for (const char* mine : {"notes.tmp", "x.usda.tmp", "x.usda.spool0"}) writeText(path(mine), "mine");
    }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename());
        return names;
    }
    // Everything but the user's files and the groom's own.
    std::set<std::string> leftovers(const std::set<std::string>& expected) const {
        std::set<std::string> names = entries();
        for (const char* kept : {"notes.tmp", "x.usda.tmp", "x.usda.spool0", "windy.groom"})
            names.erase(kept);
        for (const std::string& name : expected) names.erase(name);
        return names;
    }
    void expectUsersFilesKept() const {
        for (const char* mine : {"notes.tmp", "x.usda.tmp", "x.usda.spool0"})
            EXPECT_EQ(readText(path(mine)), "mine") << mine;
    }
    // Waits until a file whose name begins with `prefix` stands in the
    // folder (the writer is under way), with bytes in it when `written`.
    bool waitFor(const std::string& prefix, pid_t child, bool written = false) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string& name : entries()) {
                std::error_code error;
                if (name.rfind(prefix, 0) == 0 && (!written || fs::file_size(folder_ / name, error) > 0)) return true;
            }
            int status;
            if (::waitpid(child, &status, WNOHANG) == child) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

// quorvane-cli with its output going nowhere, `ignored` ignored from the
// start as nohup leaves SIGHUP.
std::string describe(int status) {
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "exited with " + std::to_string(WEXITSTATUS(status));
}

// The file that shows each writer under way: the spools (side files of
// the writer's own names, ".qv<mark>-<n>.side") hold most of a USD or V-Ray
// export, the archive its temporary.
std::string underWay(const std::string& target) {
    return fs::path(target).extension() == ".abc" ? target + ".tmp" : ".qv";
}

std::vector<std::string> evalArgs(const std::string& groom, const std::string& target) {
    return {"eval", groom, "-o", target, "-f", "1-300", "--density", "0.3"};
}

TEST_F(EndingSignals, ConsoleEvalRemovesWhatItHadInFlight) {
    const std::string groom = windyExample(folder_);
    for (const std::string target : {"out.abc", "out.usda", "out.vrscene"}) {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(target + " ended by signal " + std::to_string(signal));
            const pid_t child = testing::startConsole(evalArgs(groom, path(target)));
            const bool underWayNow = waitFor(underWay(target), child);
            ::kill(child, underWayNow ? signal : SIGKILL);
            ASSERT_TRUE(underWayNow);
            const int status = testing::statusOnceEnded(child);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << describe(status);
            EXPECT_EQ(leftovers({}), std::set<std::string>());
            expectUsersFilesKept();
            for (const std::string& name : entries())
                if (name.rfind("out.", 0) == 0) fs::remove(folder_ / name);
        }
    }
    // SIGHUP ignored from the start (nohup): the export runs to its end.
    const pid_t child = testing::startConsole(evalArgs(groom, path("out.usda")), SIGHUP);
    EXPECT_TRUE(waitFor(underWay("out.usda"), child));
    ::kill(child, SIGHUP);
    const int status = testing::statusOnceEnded(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
    EXPECT_EQ(leftovers({"out.usda"}), std::set<std::string>());
}

TEST_F(EndingSignals, ServerEndedDuringAnExportRemovesWhatItHadInFlight) {
    windyExample(folder_);
    for (const std::string target : {"out.usda", "out.abc", "out.vrscene"}) {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(target + " ended by signal " + std::to_string(signal));
            testing::ServerChild server(folder_.u8string());
            ASSERT_TRUE(server.initializes());
            ASSERT_EQ(server.call("open_groom", {{"path", "windy.groom"}, {"name", "patch"}})["isError"], false);
            // The answer never comes: the host ends the server first.
            server.send("tools/call", {{"name", "export"},
                                       {"arguments",
                                        {{"groom", "patch"}, {"path", target}, {"frames", "1-300"}, {"density", 0.3}}}});
            const bool underWayNow = waitFor(underWay(target), server.pid());
            ::kill(server.pid(), underWayNow ? signal : SIGKILL);
            ASSERT_TRUE(underWayNow);
            const int status = server.finish();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << describe(status);
            EXPECT_EQ(leftovers({}), std::set<std::string>());
            expectUsersFilesKept();
        }
    }
}

// A writer killed outright removes nothing; the next writer into the
// folder, of any name, removes what it had in flight there.
TEST_F(EndingSignals, KilledWritersFilesGoWithTheNextWriterIntoTheFolder) {
    const std::string groom = windyExample(folder_);
    for (const std::string target : {"out.abc", "out.usda", "out.vrscene"}) {
        SCOPED_TRACE(target);
        const pid_t child = testing::startConsole(evalArgs(groom, path(target)));
        const bool underWayNow = waitFor(underWay(target), child, true);
        ::kill(child, SIGKILL);
        ASSERT_TRUE(underWayNow);
        ASSERT_EQ(WTERMSIG(testing::statusOnceEnded(child)), SIGKILL);
        ASSERT_NE(leftovers({}), std::set<std::string>());
        ASSERT_EQ(testing::statusOnceEnded(testing::startConsole({"eval", groom, "-o", path("next.abc"), "-f", "1", "--density", "0.1"})), 0);
        EXPECT_EQ(leftovers({"next.abc"}), std::set<std::string>());
        expectUsersFilesKept();
    }
}

}  // namespace
}  // namespace quorvane::cli
