// Memory that runs out under an address-space limit (set on the child, never
// on this process): the server answers every call, says what it could not do
// and why, gives its caches back and serves on; the console's commands say
// the same and end with their own status, never abort.

#include "cli_test_support.h"
#include "foundation/text/test_files.h"
#include "foundation/address_sanitizer.h"
#include "mcp_child_server.h"

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The child's address space now, in bytes (0 when unreadable).
uint64_t addressSpaceOf(pid_t pid) {
    std::istringstream status(quorvane::testing::readTestFile("/proc/" + std::to_string(pid) + "/status", 1 << 20));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

void limitAddressSpace(pid_t pid, rlim_t bytes) {
    rlimit limit{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, nullptr, &limit), 0);
    limit.rlim_cur = bytes;
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &limit, nullptr), 0);
}

class OutOfMemory : public testing::CliScratch {};

TEST_F(OutOfMemory, TheServerAnswersEveryCallAndServesOnOnceMemoryIsBack) {
#ifdef QV_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory leaves no room for an address limit";
#endif
    const fs::path root = folder_ / "root";
    fs::create_directories(root);
    fs::copy_file(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom", root / "patch.groom");
    testing::ServerChild server(root.string());
    ASSERT_TRUE(server.initializes());
    ASSERT_FALSE(server.call("open_groom", {{"path", "patch.groom"}, {"name", "g"}})["isError"]);
    // A denser groom whose evaluation caches hold most of what the child uses.
    ASSERT_FALSE(server.call("set_params", {{"groom", "g"}, {"node", "scatter"}, {"params", {{"density", 1500}}}})
                     ["isError"]);
    const uint64_t used = addressSpaceOf(server.pid());
    ASSERT_GT(used, 0u);
    // No new mapping fits: only what is freed inside the child can be had.
    limitAddressSpace(server.pid(), used - (uint64_t(1) << 20));
    const struct {
        const char* tool;
        json arguments;
    } calls[] = {
        {"save_groom", {{"groom", "g"}, {"path", "saved.groom"}}},
        {"get_graph", {{"groom", "g"}}},
        {"evaluate", {{"groom", "g"}}},
        {"render_preview", {{"groom", "g"}, {"size", 256}}},
        {"export", {{"groom", "g"}, {"path", "g.usda"}}},
        {"set_params", {{"groom", "g"}, {"node", "scatter"}, {"params", {{"density", 3000}}}}},
        {"add_node", {{"groom", "g"}, {"type", "Curl"}}},
        {"undo", {{"groom", "g"}}},
        {"list_grooms", json::object()},
        {"save_groom", {{"groom", "g"}, {"path", "saved.groom"}}},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : calls) {
            const json answer = server.call(c.tool, c.arguments);
            ASSERT_FALSE(answer.contains("closed")) << c.tool << ": the server ended";
            if (!answer.value("isError", false)) continue;
            const std::string error = answer.contains("protocolError") ? answer["protocolError"].dump()
                                                                        : answer.value("error", answer.dump());
            if (error.find("memory") == std::string::npos) continue;  // another refusal, said its own way
            // "cannot <what>: out of memory", the node or step that ran out, or
            // the memory rule's refusal of a step before it took its memory
            // ("<node>: <what> needs 16.3 MB of memory, more than the 9.6 MB
            // this process can take").
            const bool saysWhat = (error.rfind("cannot ", 0) == 0 && error.find(": out of memory") != std::string::npos) ||
                                  (error.rfind("out of memory: ", 0) == 0 && error.size() > 20) ||
                                  (error.find(" of memory, more than the ") != std::string::npos &&
                                   error.find(" this process can take") != std::string::npos);
            EXPECT_TRUE(saysWhat) << c.tool << ": " << error;
            EXPECT_EQ(error.find("bad_alloc"), std::string::npos) << c.tool << ": " << error;
        }
    }
    limitAddressSpace(server.pid(), RLIM_INFINITY);
    const json saved = server.call("save_groom", {{"groom", "g"}, {"path", "saved.groom"}});
    EXPECT_FALSE(saved["isError"]) << saved.dump();
    EXPECT_FALSE(server.call("evaluate", {{"groom", "g"}})["isError"]);
    EXPECT_TRUE(server.pings());
}

// The patch with a Scales node at its end, so that a bake has scales.
std::string scaledPatch(const std::string& target) {
    json groom = json::parse(quorvane::testing::readTestFile(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom"));
    json& graph = groom["graph"];
    for (json& connection : graph["connections"])
        if (connection["to"] == "output") connection["to"] = "sc";
    graph["nodes"].push_back({{"name", "sc"}, {"type", "Scales"}, {"params", {{"size", 0.5}}}});
    graph["connections"].push_back({{"from", "sc"}, {"to", "output"}, {"input", "strands"}});
    quorvane::testing::writeTestFile(target, groom.dump());
    return target;
}

// The console program in a child under a sweep of limits: each run ends with
// its own status and a memory failure says what could not be done. The
// loops' workers each take a stack and a malloc arena of the address space,
// and one that cannot start another throws out of its own thread: the pool
// is held to what the limit leaves.
TEST_F(OutOfMemory, ConsoleCommandsEndWithTheirOwnStatusUnderAnyLimit) {
#ifdef QV_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory leaves no room for an address limit";
#endif
    const std::string groom = std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom";
    const std::string scaled = scaledPatch(path("scaled.groom"));
    const struct {
        const char* command;
        std::vector<std::string> args;
    } commands[] = {
        {"eval", {"eval", groom, "-o", path("o.abc")}},
        {"eval to USD", {"eval", groom, "-o", path("o.usda")}},
        {"bake-scales", {"bake-scales", scaled, "-o", path("maps"), "--resolution", "2048"}},
    };
    for (const auto& c : commands) {
        for (rlim_t megabytes = 160; megabytes <= 640; megabytes += 40) {
            const std::string errors = path("err.txt");
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::dup2(err, 2);
                const rlimit limit{megabytes << 20, RLIM_INFINITY};
                ::setrlimit(RLIMIT_AS, &limit);
                std::vector<char*> argv{const_cast<char*>(QUORVANE_CLI_PATH)};
                for (const std::string& arg : c.args) argv.push_back(const_cast<char*>(arg.c_str()));
                argv.push_back(nullptr);
                ::execv(QUORVANE_CLI_PATH, argv.data());
                ::_exit(127);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            const std::string said = quorvane::testing::readTestFile(errors);
            const std::string context = std::string(c.command) + " under " + std::to_string(megabytes) + " MB";
            EXPECT_TRUE(WIFEXITED(status)) << context << " ended by signal " << WTERMSIG(status) << ": " << said;
            if (!WIFEXITED(status)) continue;
            // 1 for a failed command, 2 for a size the memory rule refuses up front.
            EXPECT_LE(WEXITSTATUS(status), 2) << context << ": " << said;
            for (const char* bare : {"std::bad_alloc", "terminate", "Fatal"})
                EXPECT_EQ(said.find(bare), std::string::npos) << context << ": " << said;
            if (WEXITSTATUS(status) != 0)
                EXPECT_NE(said.find("memory"), std::string::npos) << context << ": " << said;
        }
    }
}

}  // namespace
}  // namespace quorvane::cli
