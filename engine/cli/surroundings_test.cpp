// The console program and the MCP server as their users' machines start
// them: a cron job or daemon with stdin, stdout or stderr closed, a farm
// queue's file-size limit, a reader of stdout that stops early, a client
// that closes or never reads the server's log. None of it ends the process,
// puts a stray byte into a file it writes, or into the protocol's stream.
#include "cli_test_support.h"
#include "console_child.h"
#include "mcp/mcp_child_server.h"

#include <quorvane/foundation/file_replace.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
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
using testing::ServerChild;
using testing::ServerLog;

const std::string kExample = std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom";

// How the child's standard streams are laid out.
struct Streams {
    int closed = -1;                // the one started closed, -1: none
    bool stdoutReaderGone = false;  // stdout a pipe whose reader has already gone
    rlim_t fileSizeLimit = 0;       // RLIMIT_FSIZE in bytes, 0: none
};

using testing::ChildRun;

// quorvane-cli with `args`, `input` on its stdin; SIGXFSZ and SIGPIPE at
// their defaults, as a shell or a farm queue starts a program.
ChildRun runConsole(const std::vector<std::string>& args, const std::string& input, const Streams& streams) {
    return testing::runConsoleChild(
        args, input,
        [&streams] {
            if (streams.closed >= 0) ::close(streams.closed);
            ::signal(SIGXFSZ, SIG_DFL);
            ::signal(SIGPIPE, SIG_DFL);
            if (streams.fileSizeLimit > 0) {
                const rlimit limit{streams.fileSizeLimit, streams.fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
        },
        streams.stdoutReaderGone);
}

std::string describe(const ChildRun& run) {
    if (WIFSIGNALED(run.status)) return "killed by signal " + std::to_string(WTERMSIG(run.status)) + "; " + run.err;
    return "status " + std::to_string(WEXITSTATUS(run.status)) + "; " + run.err;
}

const char* const kFormats[] = {"usda", "vrscene", "abc"};

std::vector<std::string> evalArgs(const std::string& target) {
    return {"eval", kExample, "-o", target, "--density", "0.05"};
}

class Surroundings : public testing::CliScratch {};

TEST_F(Surroundings, EveryConsoleWriterWithAStandardStreamClosedWritesTheBytesOfANormalRun) {
    for (const char* format : kFormats) {
        const std::string target = path(std::string("o.") + format);
        const ChildRun normal = runConsole(evalArgs(target), "", Streams());
        ASSERT_TRUE(WIFEXITED(normal.status) && WEXITSTATUS(normal.status) == 0) << describe(normal);
        const std::string bytes = readText(target);
        for (const int closed : {0, 1, 2}) {
            SCOPED_TRACE(std::string(format) + ", descriptor " + std::to_string(closed) + " closed");
            fs::remove(target);
            Streams streams;
            streams.closed = closed;
            const ChildRun run = runConsole(evalArgs(target), "", streams);
            // The archive is written all the same; a report to a closed
            // stdout reached nobody, and the run says so.
            ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == (closed == 1 ? 1 : 0)) << describe(run);
            EXPECT_TRUE(readText(target) == bytes) << "the output differs from a normal run's";
            EXPECT_FALSE(fs::exists(temporaryPath(target)));
        }
    }
}

TEST_F(Surroundings, AFileSizeLimitFailsTheConsoleWriteAndKeepsTheOldFile) {
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        const std::string target = path(std::string("limited.") + format);
        writeText(target, "the old file");
        Streams streams;
        streams.fileSizeLimit = 4096;
        const ChildRun run = runConsole(evalArgs(target), "", streams);
        ASSERT_TRUE(WIFEXITED(run.status)) << describe(run);
        EXPECT_NE(WEXITSTATUS(run.status), 0);
        EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
        EXPECT_TRUE(readText(target) == "the old file");
        for (const fs::directory_entry& entry : fs::directory_iterator(folder_))
            EXPECT_EQ(entry.path().filename().string().find("limited." + std::string(format) + "."), std::string::npos)
                << entry.path();
    }
}

// `quorvane-cli eval ... | head -1`: the reader has gone by the time the
// program reports its frames, and the work is finished all the same.
TEST_F(Surroundings, AStdoutReaderThatWentAwayLosesNoWork) {
    const std::string target = path("piped.usda");
    const ChildRun normal = runConsole(evalArgs(target), "", Streams());
    ASSERT_TRUE(WIFEXITED(normal.status) && WEXITSTATUS(normal.status) == 0) << describe(normal);
    const std::string bytes = readText(target);
    fs::remove(target);
    Streams streams;
    streams.stdoutReaderGone = true;
    const ChildRun run = runConsole(evalArgs(target), "", streams);
    EXPECT_TRUE(WIFEXITED(run.status)) << describe(run);
    EXPECT_TRUE(fs::exists(target) && readText(target) == bytes);
    const std::string archive = std::string(QUORVANE_EXAMPLES_DIR) + "/../testdata/alembic/curves_static.abc";
    const ChildRun info = runConsole({"abc-info", archive}, "", streams);
    EXPECT_TRUE(WIFEXITED(info.status)) << describe(info);
}

// One session's requests: a groom made, saved, exported in each format and
// previewed into a file.
const std::vector<std::pair<std::string, json>> kSession = {
    {"new_groom", {{"name", "g"}, {"mesh", "scalp.obj"}}},
    {"set_params", {{"node", "scatter"}, {"params", {{"density", 5}}}}},
    {"save_groom", {{"path", "g.groom"}}},
    {"export", {{"path", "g.usda"}}},
    {"export", {{"path", "g.vrscene"}}},
    {"export", {{"path", "g.abc"}}},
    {"render_preview", {{"size", 512}, {"save_to", "shot.png"}}},
};
const char* const kSessionFiles[] = {"g.groom", "g.usda", "g.vrscene", "g.abc", "shot.png"};

std::string sessionInput() {
    std::string lines = json{{"jsonrpc", "2.0"},
                             {"id", 0},
                             {"method", "initialize"},
                             {"params",
                              {{"protocolVersion", "2025-06-18"},
                               {"capabilities", json::object()},
                               {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}}
                            .dump() +
                        "\n";
    int id = 1;
    for (const auto& [tool, arguments] : kSession)
        lines += json{{"jsonrpc", "2.0"},
                      {"id", id++},
                      {"method", "tools/call"},
                      {"params", {{"name", tool}, {"arguments", arguments}}}}
                     .dump() +
                 "\n";
    return lines;
}

// Each line of the protocol's stream is a JSON-RPC answer, none an error.
std::string protocolProblem(const std::string& stream) {
    std::size_t answers = 0;
    std::size_t begin = 0;
    while (begin < stream.size()) {
        const std::size_t end = stream.find('\n', begin);
        const std::string line = stream.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        begin = end == std::string::npos ? stream.size() : end + 1;
        json answer;
        try {
            answer = json::parse(line);
        } catch (const std::exception&) {
            return "not JSON on the protocol's stream: \"" + line.substr(0, 80) + "\"";
        }
        if (!answer.contains("result") || answer["result"].value("isError", false))
            return "a failed answer: " + line.substr(0, 200);
        ++answers;
    }
    return answers == kSession.size() + 1 ? "" : std::to_string(answers) + " answers";
}

TEST_F(Surroundings, EveryMcpWriterWithStderrClosedWritesTheBytesOfANormalRun) {
    fs::copy_file(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/scalp.obj", folder_ / "scalp.obj");
    const std::vector<std::string> args{"mcp", "--root", folder_.string()};
    const ChildRun normal = runConsole(args, sessionInput(), Streams());
    ASSERT_TRUE(WIFEXITED(normal.status) && WEXITSTATUS(normal.status) == 0) << describe(normal);
    ASSERT_EQ(protocolProblem(normal.out), "");
    std::map<std::string, std::string> bytes;
    for (const char* file : kSessionFiles) bytes[file] = readText(path(file));
    // Without stdin the session is empty, and without stdout nobody would
    // learn of it; stderr closed leaves the requests to be answered.
    for (const char* file : kSessionFiles) fs::remove(path(file));
    Streams streams;
    streams.closed = 2;
    const ChildRun run = runConsole(args, sessionInput(), streams);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << describe(run);
    EXPECT_EQ(protocolProblem(run.out), "");
    for (const char* file : kSessionFiles)
        EXPECT_TRUE(fs::exists(path(file)) && readText(path(file)) == bytes[file]) << file;
}

// A farm queue's file-size limit: each write past it fails as a refused
// call, the old file stays, and the server keeps its grooms and their undo
// history.
TEST_F(Surroundings, AFileSizeLimitFailsTheServersWritesAndTheServerServesOn) {
    fs::copy_file(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/scalp.obj", folder_ / "scalp.obj");
    for (const char* file : kSessionFiles) writeText(path(file), std::string(20000, 'o'));
    ServerChild server(folder_.u8string(), 4096);
    ASSERT_TRUE(server.initializes());
    for (std::size_t i = 0; i < 2; ++i) ASSERT_EQ(server.call(kSession[i].first, kSession[i].second)["isError"], false);
    for (std::size_t i = 2; i < kSession.size(); ++i) {
        SCOPED_TRACE(kSession[i].first + " " + kSession[i].second.dump());
        const json value = server.call(kSession[i].first, kSession[i].second);
        EXPECT_EQ(value["isError"], true) << value.dump();
        EXPECT_NE(value.value("error", std::string()).find("File too large"), std::string::npos) << value.dump();
        ASSERT_TRUE(server.pings());
    }
    for (const char* file : kSessionFiles) {
        EXPECT_TRUE(readText(path(file)) == std::string(20000, 'o')) << file;
        EXPECT_FALSE(fs::exists(temporaryPath(path(file)))) << file;
    }
    // The groom and its history are still there.
    EXPECT_EQ(server.call("undo", json::object())["isError"], false);
    EXPECT_TRUE(WIFEXITED(server.finish()));
}

// The log is the server's own business: a client that closed its end of it
// or one that never reads it neither ends nor stalls the server.
TEST_F(Surroundings, AServersLogThatCannotBeWrittenNeverEndsOrStallsIt) {
    fs::copy_file(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/scalp.obj", folder_ / "scalp.obj");
    {
        SCOPED_TRACE("the log's reader closed");
        ServerChild server(folder_.u8string(), 0, {}, ServerLog::Pipe);
        server.closeLogPipe();
        ASSERT_TRUE(server.initializes());
        EXPECT_EQ(server.call("new_groom", {{"name", "g"}, {"mesh", "scalp.obj"}})["isError"], false);
        EXPECT_TRUE(server.pings());
        const int status = server.finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    {
        SCOPED_TRACE("the log never read");
        ServerChild server(folder_.u8string(), 0, {}, ServerLog::Pipe);
        // The smallest pipe the system gives: it fills after a few dozen lines.
        ::fcntl(server.logPipe(), F_SETPIPE_SZ, 4096);
        ASSERT_TRUE(server.initializes());
        for (int call = 0; call < 400; ++call) {
            const json value = server.call("list_presets", json::object());
            ASSERT_EQ(value["isError"], false) << "call " << call << ": " << value.dump();
        }
        const int status = server.finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

}  // namespace
}  // namespace quorvane::cli
