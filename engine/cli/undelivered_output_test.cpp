// Output nobody takes: a stdout on a full disk, a pipe whose reader has
// gone, a descriptor opened for reading or one the caller closed fails the
// command that writes to it, saying why, and ends the MCP server before it
// runs what its client can no longer learn of. A non-blocking stdout whose
// reader is slow gets every byte, each server answer whole on its line, and
// the server waits for a slow client's requests on a non-blocking stdin.
#include "cli_test_support.h"
#include "console_child.h"

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ChildRun;
using testing::linesOf;

const std::string kExample = std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom";
const std::string kArchive = std::string(QUORVANE_EXAMPLES_DIR) + "/../testdata/alembic/curves_animated.abc";

// Where the child's stdout goes.
enum class Stdout { Pipe, FullDisk, ReaderGone, ReadOnly, Closed, SlowNonBlockingPipe };

struct Kind {
    Stdout stdout_;
    const char* name;
    const char* reason;  // what the failed write says
};

const Kind kUndelivered[] = {
    {Stdout::FullDisk, "a full disk", "No space left on device"},
    {Stdout::ReaderGone, "a pipe whose reader has gone", "Broken pipe"},
    {Stdout::ReadOnly, "a descriptor opened for reading", "Bad file descriptor"},
    {Stdout::Closed, "closed", "Bad file descriptor"},
};

void standOn(int fd, const char* path, int flags) {
    const int opened = ::open(path, flags);
    ::dup2(opened, fd);
    ::close(opened);
}

// The child's pipe at its smallest, made non-blocking and already full, so
// that the program's first write finds no room; the test reads it only
// once the program has had time to write.
void fillNonBlockingPipe() {
    ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 4096);
    ::fcntl(STDOUT_FILENO, F_SETFL, ::fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    const std::string filler(4096, '#');
    while (::write(STDOUT_FILENO, filler.data(), filler.size()) > 0) {
    }
}

// slowReaderMs: how long the test leaves a non-blocking pipe unread.
ChildRun runWith(const std::vector<std::string>& args, const std::string& input, Stdout target,
                 int slowReaderMs = 300) {
    const auto inChild = [target] {
        if (target == Stdout::FullDisk) standOn(STDOUT_FILENO, "/dev/full", O_WRONLY);
        if (target == Stdout::ReadOnly) standOn(STDOUT_FILENO, "/dev/null", O_RDONLY);
        if (target == Stdout::Closed) ::close(STDOUT_FILENO);
        if (target == Stdout::SlowNonBlockingPipe) fillNonBlockingPipe();
    };
    testing::Pauses pauses;
    if (target == Stdout::SlowNonBlockingPipe) pauses.stdoutReadAfterMs = slowReaderMs;
    ChildRun run = testing::runConsoleChild(args, input, inChild, target == Stdout::ReaderGone, pauses);
    if (target == Stdout::SlowNonBlockingPipe) run.out.erase(0, run.out.find_first_not_of('#'));
    return run;
}

std::string describe(const ChildRun& run) {
    if (WIFSIGNALED(run.status)) return "killed by signal " + std::to_string(WTERMSIG(run.status)) + "; " + run.err;
    return "status " + std::to_string(WEXITSTATUS(run.status)) + "; " + run.err;
}

// A run's report with its times taken out: two runs of one command match.
std::string timeless(const std::string& report) {
    return std::regex_replace(report, std::regex(" in [0-9]+ ms"), " in - ms");
}

class UndeliveredOutput : public testing::CliScratch {
protected:
    // The example with a Scales node before its output: a groom to bake.
    std::string scaledGroom() {
        json groom = json::parse(readText(kExample));
        json& graph = groom["graph"];
        graph["nodes"].push_back({{"name", "sc"}, {"type", "Scales"}, {"params", json::object()}});
        json connections = json::array({{{"from", "width"}, {"input", "strands"}, {"to", "sc"}},
                                        {{"from", "sc"}, {"input", "strands"}, {"to", "output"}}});
        for (const json& c : graph["connections"])
            if (c["to"] != "output") connections.push_back(c);
        graph["connections"] = connections;
        writeText(path("scaled.groom"), groom.dump());
        return path("scaled.groom");
    }

    struct Command {
        std::vector<std::string> args;
        std::vector<std::string> files;  // what it writes besides its report
    };

    // Every console command that reports on stdout.
    std::vector<Command> commands() {
        return {
            {{"--version"}, {}},
            {{"--list-operators"}, {}},
            {{"info", kExample}, {}},
            {{"abc-info", kArchive}, {}},
            {{"hash", kArchive}, {}},
            {{"eval", kExample, "-o", path("out.abc"), "--density", "0.05"}, {path("out.abc")}},
            {{"bake-scales", scaledGroom(), "-o", path("maps_"), "--resolution", "16"},
             {path("maps_ScaleNormal.png"), path("maps_ScaleHeight.png"), path("maps_ScaleColor.png")}},
        };
    }
};

TEST_F(UndeliveredOutput, EveryConsoleReportThatCannotBeWrittenFailsItsCommandAfterItsWork) {
    for (const Command& command : commands()) {
        SCOPED_TRACE(command.args[0]);
        const ChildRun normal = runWith(command.args, "", Stdout::Pipe);
        ASSERT_TRUE(WIFEXITED(normal.status) && WEXITSTATUS(normal.status) == 0) << describe(normal);
        std::vector<std::string> written;
        for (const std::string& file : command.files) written.push_back(readText(file));
        for (const Kind& kind : kUndelivered) {
            SCOPED_TRACE(std::string("stdout ") + kind.name);
            for (const std::string& file : command.files) fs::remove(file);
            const ChildRun run = runWith(command.args, "", kind.stdout_);
            ASSERT_TRUE(WIFEXITED(run.status)) << describe(run);
            EXPECT_EQ(WEXITSTATUS(run.status), 1) << describe(run);
            EXPECT_NE(run.err.find(std::string("error: cannot write to standard output: ") + kind.reason + "\n"),
                      std::string::npos)
                << run.err;
            // The work is done all the same: only its report went nowhere.
            for (std::size_t i = 0; i < command.files.size(); ++i)
                EXPECT_TRUE(fs::exists(command.files[i]) && readText(command.files[i]) == written[i])
                    << command.files[i];
        }
    }
}

TEST_F(UndeliveredOutput, ANonBlockingStdoutReadSlowlyGetsEveryConsoleReportWhole) {
    for (const Command& command : commands()) {
        SCOPED_TRACE(command.args[0]);
        const auto start = std::chrono::steady_clock::now();
        const ChildRun normal = runWith(command.args, "", Stdout::Pipe);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        ASSERT_TRUE(WIFEXITED(normal.status) && WEXITSTATUS(normal.status) == 0) << describe(normal);
        // Unread for longer than the command takes: each of its writes
        // finds the pipe full.
        const ChildRun slow =
            runWith(command.args, "", Stdout::SlowNonBlockingPipe, 200 + 2 * static_cast<int>(took.count()));
        ASSERT_TRUE(WIFEXITED(slow.status)) << describe(slow);
        EXPECT_EQ(WEXITSTATUS(slow.status), 0) << describe(slow);
        EXPECT_EQ(timeless(slow.out), timeless(normal.out));
    }
}

std::string requestLine(int id, const std::string& method, const json& params) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
}

const json kInitialize = {{"protocolVersion", "2025-06-18"},
                          {"capabilities", json::object()},
                          {"clientInfo", {{"name", "test"}, {"version", "1"}}}};

TEST_F(UndeliveredOutput, ServerAnswersLargerThanThePipeReachASlowNonBlockingReaderWholeEachOnItsLine) {
    const std::string input = requestLine(1, "initialize", kInitialize) + requestLine(2, "tools/list", json::object()) +
                              requestLine(3, "tools/list", json::object()) + requestLine(4, "ping", json::object());
    const ChildRun run = runWith({"mcp", "--root", folder_.string()}, input, Stdout::SlowNonBlockingPipe);
    ASSERT_TRUE(WIFEXITED(run.status)) << describe(run);
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << describe(run);
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out.substr(0, 200);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const json answer = json::parse(lines[i], nullptr, false);
        ASSERT_FALSE(answer.is_discarded()) << "answer " << i + 1 << " is cut: " << lines[i].substr(0, 80);
        EXPECT_EQ(answer["id"], i + 1);
        EXPECT_TRUE(answer.contains("result")) << lines[i].substr(0, 200);
    }
    EXPECT_GT(lines[1].size(), 4096u) << "the answer fits the pipe";
}

// The other end of a shared non-blocking descriptor: requests that come
// late are waited for, not taken for the input's end.
TEST_F(UndeliveredOutput, AServerWaitsForRequestsOnANonBlockingStdin) {
    const std::string input = requestLine(1, "ping", json::object()) + requestLine(2, "tools/list", json::object());
    testing::Pauses pauses;
    pauses.stdinWriteAfterMs = 300;
    const ChildRun run = testing::runConsoleChild(
        {"mcp", "--root", folder_.string()}, input,
        [] { ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK); }, false, pauses);
    ASSERT_TRUE(WIFEXITED(run.status)) << describe(run);
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << describe(run);
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out.substr(0, 200);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(json::parse(lines[i])["id"], i + 1);
}

TEST_F(UndeliveredOutput, AServerWhoseAnswersCannotBeDeliveredEndsBeforeTheToolsAfterThem) {
    fs::copy_file(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/scalp.obj", folder_ / "scalp.obj");
    const std::string input =
        requestLine(1, "initialize", kInitialize) +
        requestLine(2, "tools/call", {{"name", "new_groom"}, {"arguments", {{"name", "g"}, {"mesh", "scalp.obj"}}}}) +
        requestLine(3, "tools/call", {{"name", "save_groom"}, {"arguments", {{"path", "g.groom"}}}});
    for (const Kind& kind : kUndelivered) {
        SCOPED_TRACE(std::string("stdout ") + kind.name);
        const ChildRun run = runWith({"mcp", "--root", folder_.string()}, input, kind.stdout_);
        ASSERT_TRUE(WIFEXITED(run.status)) << describe(run);
        EXPECT_EQ(WEXITSTATUS(run.status), 1) << describe(run);
        // A stdout closed, or open for reading only, is refused before any
        // request is read.
        const bool refused = kind.stdout_ == Stdout::Closed || kind.stdout_ == Stdout::ReadOnly;
        const std::string said = refused
                                     ? std::string("quorvane-cli mcp: cannot take stdout for the protocol\n")
                                     : std::string("quorvane-cli mcp: cannot deliver an answer: ") + kind.reason + "\n";
        EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(path("g.groom")));
    }
}

}  // namespace
}  // namespace quorvane::cli
