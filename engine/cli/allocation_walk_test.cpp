// One allocation failing at any point: the console's commands and the MCP
// server run under a preloaded allocator that fails their n-th allocation
// (counted from main) once, for every n over the first ones and then at a
// stride to the run's end. Two shortages are walked. One the reserve
// answers (the allocation is tried again in the room it gave back): the run
// goes on as if nothing had failed. One past the reserve (the allocation
// fails with the reserve given up): the run ends by itself with the
// command's error or answers every request with its id, the user's old file
// is whole or the new one is, and the same command or call then works.

#include "cli_test_support.h"
#include "mcp_server.h"
#include "foundation/address_sanitizer.h"
#include "foundation/text/test_files.h"

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

enum class Shortage {
    ReserveAnswers,  // the allocation is tried again once the reserve is given up, and succeeds
    PastReserve,     // it fails with the reserve given up
    Lasting,         // it and every one after it fail: the heap is spent
};

// One command or server session of the walk. In `args`, a leading "@" stands
// for the run's own folder; `target` is a file there that holds the user's old
// bytes before the run (empty: none); a server reads `requests` on stdin.
struct Scenario {
    std::string name;
    std::vector<std::string> args;
    std::string target;
    std::vector<json> requests;
};

struct ChildEnd {
    int status = 0;
    std::string out;
    std::string err;
};

const char kOldBytes[] = "the user's old file\n";

json call(int id, const std::string& tool, json arguments) {
    return {{"jsonrpc", "2.0"},
            {"id", id},
            {"method", "tools/call"},
            {"params", {{"name", tool}, {"arguments", std::move(arguments)}}}};
}

// A server's session: a groom opened, read, evaluated, exported and saved,
// then the same calls again, twice: the pair a failure did not fall in
// works whatever failed before.
std::vector<json> serverSession() {
    return {
        {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"protocolVersion", "2025-06-18"}}}},
        {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
        call(2, "open_groom", {{"path", "patch.groom"}, {"name", "g"}}),
        call(3, "get_graph", {{"groom", "g"}}),
        call(4, "evaluate", {{"groom", "g"}}),
        call(5, "export", {{"groom", "g"}, {"path", "g.usda"}}),
        call(6, "save_groom", {{"groom", "g"}, {"path", "saved.groom"}}),
        call(7, "open_groom", {{"path", "patch.groom"}, {"name", "h"}}),
        call(8, "save_groom", {{"groom", "h"}, {"path", "saved.groom"}}),
        call(9, "open_groom", {{"path", "patch.groom"}, {"name", "k"}}),
        call(10, "save_groom", {{"groom", "k"}, {"path", "saved.groom"}}),
        {{"jsonrpc", "2.0"}, {"id", "last"}, {"method", "ping"}},
    };
}

class AllocationWalk : public testing::CliScratch {
protected:
    // Sets up the run's folder: the example, and the old bytes at the
    // targets a run replaces.
    fs::path prepare(const std::string& name) {
        const fs::path folder = folder_ / name;
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::copy_file(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom", folder / "patch.groom");
        for (const char* old : {"o.abc", "o.usda", "o.vrscene", "g.usda", "saved.groom"})
            quorvane::testing::writeTestFile(folder / old, kOldBytes);
        return folder;
    }

    // Starts the scenario in `folder` under the preloaded allocator; 0 as
    // failAt fails nothing and writes the count of allocations to `count`.
    pid_t start(const Scenario& s, const fs::path& folder, unsigned long failAt, Shortage shortage) {
        std::string lines;
        for (const json& request : s.requests) lines += request.dump() + "\n";
        quorvane::testing::writeTestFile(folder / "requests", lines);
        std::vector<std::string> args{QUORVANE_CLI_PATH};
        for (const std::string& arg : s.args)
            args.push_back(arg.rfind("@", 0) == 0 ? folder.string() + arg.substr(1) : arg);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry)
            if (std::string(*entry).rfind("QV_", 0) != 0 && std::string(*entry).rfind("LD_PRELOAD=", 0) != 0)
                environment.emplace_back(*entry);
        environment.push_back(std::string("LD_PRELOAD=") + QUORVANE_FAILING_ALLOCATOR);
        if (failAt == 0) {
            environment.push_back("QV_ALLOCATION_COUNT_FILE=" + (folder / "count").string());
            environment.push_back("QV_ALLOCATIONS_BEFORE_MAIN_FILE=" + (folder / "before main").string());
        } else
            environment.push_back("QV_FAIL_ALLOCATION=" + std::to_string(failAt));
        if (shortage == Shortage::ReserveAnswers) environment.push_back("QV_FAIL_ALLOCATION_RETRY=1");
        if (shortage == Shortage::Lasting) {
            environment.push_back("QV_FAIL_ALLOCATION_LASTING=1");
            // Where a run that aborts was, to tell a library's thread start
            // from the program's own frames.
            environment.push_back("QV_ALLOCATION_BACKTRACE=1");
        }
        std::vector<char*> argv, envp;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const std::string in = (folder / "requests").string(), out = (folder / "stdout").string(),
                          err = (folder / "stderr").string();
        const pid_t child = ::fork();
        if (child == 0) {
            const int input = ::open(in.c_str(), O_RDONLY);
            const int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int errors = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(input, 0);
            ::dup2(output, 1);
            ::dup2(errors, 2);
            // A run that hangs ends by a signal, and the walk says so.
            ::alarm(60);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        return child;
    }

    // Runs the scenario failing at each point, eight children at a time, and
    // hands each run's end to `check` with its point and folder.
    template <class Check>
    void runAt(const Scenario& s, const std::vector<unsigned long>& points, Shortage shortage, Check check) {
        for (std::size_t batch = 0; batch < points.size(); batch += 8) {
            std::vector<std::pair<unsigned long, pid_t>> children;
            for (std::size_t i = batch; i < std::min(points.size(), batch + 8); ++i) {
                const fs::path folder = prepare(s.name + "-" + std::to_string(i - batch));
                children.emplace_back(points[i], start(s, folder, points[i], shortage));
            }
            for (std::size_t c = 0; c < children.size(); ++c) {
                const fs::path folder = folder_ / (s.name + "-" + std::to_string(c));
                check(children[c].first, folder, finish(children[c].second, folder));
            }
        }
    }

    // The console's commands the example needs no scales for, and a server
    // session. The Alembic reports read the archive the first scenario's
    // clean run writes.
    std::vector<Scenario> everyCommand() const {
        const std::string archive = (folder_ / "eval-abc-reference" / "o.abc").string();
        return {
            {"info", {"info", "@/patch.groom"}, "", {}},
            {"eval-abc", {"eval", "@/patch.groom", "-o", "@/o.abc"}, "o.abc", {}},
            {"eval-usda", {"eval", "@/patch.groom", "-o", "@/o.usda"}, "o.usda", {}},
            {"eval-vrscene", {"eval", "@/patch.groom", "-o", "@/o.vrscene"}, "o.vrscene", {}},
            {"abc-info", {"abc-info", archive}, "", {}},
            {"hash", {"hash", archive}, "", {}},
            {"mcp", {"mcp", "--root", "@"}, "g.usda", serverSession()},
        };
    }

    ChildEnd finish(pid_t child, const fs::path& folder) {
        ChildEnd run;
        EXPECT_EQ(::waitpid(child, &run.status, 0), child);
        run.out = quorvane::testing::readTestFile(folder / "stdout");
        run.err = quorvane::testing::readTestFile(folder / "stderr");
        return run;
    }
};

// The answers of a server's run by their ids; an answer's text.
std::vector<json> answersOf(const std::string& out) {
    std::vector<json> answers;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) answers.push_back(json::parse(line, nullptr, false));
    return answers;
}


bool isErrorAnswer(const json& answer) {
    return answer.contains("error") || (answer.contains("result") && answer["result"].value("isError", false));
}

// The id a server out of memory answers with, read from the line as it
// came (or the part of it that was had) without allocating.
// A batch's short answers: one for each member whose id can be read, in
// one array on one line, as the batch's answer would have been.
TEST(RequestId, ABatchOutOfMemoryIsAnsweredForEachMemberWithAnId) {
    const std::string error = R"(,"error":{"code":-32603,"message":"cannot answer the request: out of memory"}})";
    const auto answer = [&](const std::string& id) { return R"({"jsonrpc":"2.0","id":)" + id + error; };
    const struct {
        const char* line;
        std::string written;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", answer("7") + "\n"},
        {R"(not JSON)", answer("null") + "\n"},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}, {"jsonrpc":"2.0","method":"note"},)"
         R"( {"jsonrpc":"2.0","id":"b","method":"tools/call","params":{"id":9}}])",
         "[" + answer("1") + "," + answer("\"b\"") + "]\n"},
        {R"( [ {"id":2,"method":"ping"} , {"id":3,"params":{"text":"cut sh)", "[" + answer("2") + "]\n"},
        {R"([{"jsonrpc":"2.0","method":"note"}])", ""},  // notifications only: no answer
        {R"([])", ""},
    };
    for (const auto& c : cases) {
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(writeOutOfMemoryAnswer(out, c.line), 0) << c.line;
        std::rewind(out);
        std::string written;
        for (int ch; (ch = std::fgetc(out)) != EOF;) written.push_back(static_cast<char>(ch));
        std::fclose(out);
        EXPECT_EQ(written, c.written) << c.line;
    }
}

TEST(RequestId, IsFoundAtTheTopOfTheRequestOnly) {
    const struct {
        const char* line;
        const char* id;  // null: none to be found
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", "7"},
        {R"({"method":"tools/call","params":{"id":3,"arguments":{"id":"x"}},"id":"a\"b"})", R"("a\"b")"},
        {R"(  { "id" : -12 , "method":"ping"})", "-12"},
        {R"({"params":["id",{"id":1}],"id":"last"})", R"("last")"},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", nullptr},  // not an id the dispatch takes
        {R"({"jsonrpc":"2.0","method":"ping","params":{"id":4}})", nullptr},
        {R"({"jsonrpc":"2.0","id":42,"params":{"text":"cut sh)", "42"},  // the line cut short after the id
        {R"({"jsonrpc":"2.0","params":{"text":"cut sh)", nullptr},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", nullptr},  // a batch's ids are its members'
        {"not JSON", nullptr},
    };
    for (const auto& c : cases) {
        std::size_t begin = 0, end = 0;
        const std::string line = c.line;
        const bool found = findRequestId(line, &begin, &end);
        EXPECT_EQ(found, c.id != nullptr) << c.line;
        if (found && c.id) {
            EXPECT_EQ(line.substr(begin, end - begin), c.id) << c.line;
        }
    }
}

TEST_F(AllocationWalk, OneFailedAllocationAnywhereEndsNoCommandAndLosesNoFile) {
#ifdef QV_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's allocator cannot be replaced by a preloaded one";
#endif
    const std::vector<Scenario> scenarios = everyCommand();
    int swept = 0, bySignal = 0, answered = 0, roomNeeded = 0;
    std::vector<std::string> signalled;
    for (const Scenario& s : scenarios) {
        // The run that fails nothing: its count and its outputs.
        const fs::path reference = prepare(s.name + "-reference");
        const ChildEnd clean = finish(start(s, reference, 0, Shortage::PastReserve), reference);
        // The static initialisers' allocations, before main, could fail
        // where nothing can answer: there are none.
        EXPECT_EQ(quorvane::testing::readTestFile(reference / "before main"), "0\n") << s.name;
        ASSERT_TRUE(WIFEXITED(clean.status) && WEXITSTATUS(clean.status) == 0) << s.name << ": " << clean.err;
        const unsigned long count = std::stoul(quorvane::testing::readTestFile(reference / "count"));
        ASSERT_GT(count, 150u) << s.name;
        const std::string newBytes = s.target.empty() ? "" : quorvane::testing::readTestFile(reference / s.target);
        const std::string savedBytes =
            s.requests.empty() ? "" : quorvane::testing::readTestFile(reference / "saved.groom");
        ASSERT_NE(newBytes, kOldBytes) << s.name;
        // A server's first allocations are its start's: the walk goes on
        // through the first ones after its first line arrives (counted from
        // a start that reads no line, less its ending).
        unsigned long dense = 0;
        if (!s.requests.empty()) {
            Scenario idle = s;
            idle.requests.clear();
            const fs::path started = prepare(s.name + "-start");
            ASSERT_EQ(finish(start(idle, started, 0, Shortage::PastReserve), started).status, 0);
            dense = std::stoul(quorvane::testing::readTestFile(started / "count"));
            dense = dense > 20 ? dense - 20 : 0;
        }
        for (const Shortage shortage : {Shortage::ReserveAnswers, Shortage::PastReserve}) {
            // Past the reserve, every one of the first allocations and then
            // a stride to the end; the reserve's answer at fewer of the
            // first, where the paths are the same.
            const unsigned long first = shortage == Shortage::PastReserve ? 150 : 40;
            std::vector<unsigned long> points;
            for (unsigned long n = 1; n <= first; ++n) points.push_back(n);
            if (dense > first)
                for (unsigned long n = dense; n < dense + std::min<unsigned long>(first, 60); ++n) points.push_back(n);
            const unsigned long stride = std::max<unsigned long>(1, (count - first) / 40);
            for (unsigned long n = first + stride; n <= count; n += stride) points.push_back(n);
            const char* shortageName = shortage == Shortage::ReserveAnswers ? "reserve answers" : "past the reserve";
            runAt(s, points, shortage, [&](unsigned long n, const fs::path& folder, const ChildEnd& run) {
                ++swept;
                const std::string where = s.name + " (" + shortageName + ") failing allocation " + std::to_string(n) +
                                          " of " + std::to_string(count) + ": " + run.err;
                // The user's file is the old one or the new one, whole.
                if (!s.target.empty()) {
                    const std::string now = quorvane::testing::readTestFile(folder / s.target);
                    EXPECT_TRUE(now == kOldBytes || now == newBytes) << where << " left a torn " << s.target;
                }
                if (!WIFEXITED(run.status) && shortage == Shortage::PastReserve) {
                    // A failure inside a destructor or a library's own
                    // thread, which may not throw, has only the
                    // reserve's room: the reserve must answer it.
                    const fs::path again = prepare(s.name + "-again");
                    const ChildEnd retried = finish(start(s, again, n, Shortage::ReserveAnswers), again);
                    if (WIFEXITED(retried.status) && WEXITSTATUS(retried.status) == 0) {
                        ++roomNeeded;
                        signalled.push_back(s.name + "@" + std::to_string(n) + " (answered by the reserve)");
                        return;
                    }
                }
                if (!WIFEXITED(run.status)) {
                    ++bySignal;
                    signalled.push_back(s.name + "@" + std::to_string(n));
                    ADD_FAILURE() << where << " ended by signal " << WTERMSIG(run.status);
                    return;
                }
                const int status = WEXITSTATUS(run.status);
                EXPECT_EQ(run.err.find("bad_alloc"), std::string::npos) << where;
                if (s.requests.empty()) {
                    if (shortage == Shortage::ReserveAnswers) {
                        // The room given back was enough: nothing failed.
                        EXPECT_EQ(status, 0) << where;
                        if (s.name != "eval-abc" && s.name != "eval-usda" && s.name != "eval-vrscene") {
                            EXPECT_EQ(run.out, clean.out) << where;
                        }
                    } else if (status != 0) {
                        EXPECT_EQ(status, 1) << where;
                        EXPECT_NE(run.err.find("memory"), std::string::npos) << where;
                        EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << where;
                    }
                    // Nothing of the run's own is left beside the target,
                    // past the reserve too: a writer that runs out removes
                    // what it made.
                    std::vector<std::string> left;
                    for (const auto& entry : fs::directory_iterator(folder)) {
                        const std::string name = entry.path().filename().string();
                        if (name != "patch.groom" && name != "requests" && name != "stdout" && name != "stderr" &&
                            name != "o.abc" && name != "o.usda" && name != "o.vrscene" && name != "g.usda" &&
                            name != "saved.groom")
                            left.push_back(name);
                    }
                    for (const std::string& name : left) ADD_FAILURE() << where << " left " << name;
                    return;
                }
                // The server: ended at its start with the error, or every
                // request answered once, with its id.
                if (status != 0) {
                    EXPECT_EQ(status, 1) << where;
                    EXPECT_TRUE(run.out.empty()) << where << ": " << run.out;
                    EXPECT_NE(run.err.find("out of memory"), std::string::npos) << where;
                    return;
                }
                std::multiset<std::string> ids;
                for (const json& answer : answersOf(run.out)) {
                    ASSERT_FALSE(answer.is_discarded()) << where << ": " << run.out;
                    ids.insert(answer.value("id", json()).dump());
                    if (shortage == Shortage::ReserveAnswers) {
                        EXPECT_FALSE(isErrorAnswer(answer)) << where << ": " << answer;
                    }
                }
                for (const json& request : s.requests) {
                    if (request.contains("id")) {
                        EXPECT_EQ(ids.count(request["id"].dump()), 1u)
                            << where << ": " << request["id"] << " in " << run.out;
                    }
                }
                ++answered;
                // The same calls then work: one of the last two pairs.
                std::set<int> failed;
                for (const json& answer : answersOf(run.out))
                    if (answer.value("id", json()).is_number_integer() && isErrorAnswer(answer))
                        failed.insert(answer["id"].get<int>());
                EXPECT_TRUE((!failed.count(7) && !failed.count(8)) || (!failed.count(9) && !failed.count(10)))
                    << where << ": " << run.out;
                EXPECT_EQ(quorvane::testing::readTestFile(folder / "saved.groom"), savedBytes) << where;
            });
        }
    }
    std::cout << "allocation walk: " << swept << " points swept, " << bySignal << " ended by signal, " << roomNeeded
              << " answered only by the reserve, " << answered << " server sessions answered in full\n";
    for (const std::string& point : signalled) std::cout << "  by signal: " << point << '\n';
}

}  // namespace
}  // namespace quorvane::cli

namespace quorvane::cli {
namespace {

// A call whose file was written is answered as done, whatever then runs
// short: the save's or export's report, the answer made of it, its text;
// a console command's error then says its output is written. The walk goes
// densely over the run's last allocations, where the write's move and its
// report fall, past the reserve (with the reserve's room nothing fails). A
// run ended by a signal there is a destructor's shortage, which only the
// reserve answers (the main walk's concern).
TEST_F(AllocationWalk, AWriteThatWentThroughIsAnsweredAsDone) {
#ifdef QV_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's allocator cannot be replaced by a preloaded one";
#endif
    const json opening[] = {
        {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"protocolVersion", "2025-06-18"}}}},
        {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
        call(2, "open_groom", {{"path", "patch.groom"}, {"name", "g"}}),
    };
    struct Write {
        const char* target;
        json request;  // null: the console's eval
    };
    const Write writes[] = {
        {"saved.groom", call(3, "save_groom", {{"groom", "g"}, {"path", "saved.groom"}})},
        {"g.usda", call(3, "export", {{"groom", "g"}, {"path", "g.usda"}, {"density", 0.05}})},
        // In a batch: the member that wrote is answered as done.
        {"saved.groom", json::array({call(3, "save_groom", {{"groom", "g"}, {"path", "saved.groom"}}),
                                     {{"jsonrpc", "2.0"}, {"id", 4}, {"method", "ping"}}})},
        {"o.usda", nullptr},
        {"o.abc", nullptr},
    };
    int written = 0;
    for (const Write& w : writes) {
        Scenario s{w.target, {"mcp", "--root", "@"}, w.target, {}};
        if (w.request.is_null()) {
            s.args = {"eval", "@/patch.groom", "-o", std::string("@/") + w.target, "--density", "0.05", "--stats"};
        } else {
            s.requests.assign(std::begin(opening), std::end(opening));
            s.requests.push_back(w.request);
            s.requests.push_back({{"jsonrpc", "2.0"}, {"id", "last"}, {"method", "ping"}});
        }
        const fs::path reference = prepare(s.name + "-reference");
        ASSERT_EQ(finish(start(s, reference, 0, Shortage::PastReserve), reference).status, 0) << s.name;
        const unsigned long count = std::stoul(quorvane::testing::readTestFile(reference / "count"));
        std::vector<unsigned long> points;
        for (unsigned long n = count > 3000 ? count - 3000 : 1; n <= count; n += 5) points.push_back(n);
        runAt(s, points, Shortage::PastReserve, [&](unsigned long n, const fs::path& folder, const ChildEnd& run) {
            if (!WIFEXITED(run.status)) return;
            if (quorvane::testing::readTestFile(folder / s.target) == kOldBytes) return;
            ++written;
            const std::string where =
                s.name + " failing allocation " + std::to_string(n) + " of " + std::to_string(count);
            if (w.request.is_null()) {
                if (WEXITSTATUS(run.status) != 0) {
                    EXPECT_NE(run.err.find("the output is written"), std::string::npos)
                        << where << " wrote " << s.target << ": " << run.err;
                }
                return;
            }
            bool answered = false;
            for (const json& line : answersOf(run.out)) {
                ASSERT_FALSE(line.is_discarded()) << where << ": " << run.out;
                for (const json& answer : line.is_array() ? line : json::array({line})) {
                    if (answer.value("id", json()) != 3) continue;
                    answered = true;
                    EXPECT_FALSE(isErrorAnswer(answer)) << where << " wrote " << s.target << ": " << answer;
                }
            }
            EXPECT_TRUE(answered) << where << ": " << run.out;
        });
    }
    EXPECT_GT(written, 0);
}

}  // namespace
}  // namespace quorvane::cli

namespace quorvane::cli {
namespace {

// Whether an abort's backtrace (the preloaded allocator's, on stderr) is
// of a thread the thread library started, with none of the program's own
// frames in it.
bool endedInThreadStart(const std::string& err) {
    const std::string program = fs::path(QUORVANE_CLI_PATH).filename().string() + "(";
    return err.find("libtbb") != std::string::npos && err.find(program) == std::string::npos;
}

// A shortage that lasts: from the n-th allocation on every one fails, as
// when the heap is spent and the reserve, once given up, cannot be had
// again. Nothing that runs while the error unwinds may allocate (a JSON
// document dropped, a writer's temporary removed): the command ends by
// itself with its error, and leaves nothing of its own beside the target.
TEST_F(AllocationWalk, AShortageThatLastsEndsTheCommandByItsOwnError) {
#ifdef QV_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's allocator cannot be replaced by a preloaded one";
#endif
    const std::vector<Scenario> scenarios = everyCommand();
    int swept = 0, inThreadStart = 0, answered = 0;
    for (const Scenario& s : scenarios) {
        const fs::path reference = prepare(s.name + "-reference");
        ASSERT_EQ(finish(start(s, reference, 0, Shortage::PastReserve), reference).status, 0) << s.name;
        const unsigned long count = std::stoul(quorvane::testing::readTestFile(reference / "count"));
        const std::string newBytes = s.target.empty() ? "" : quorvane::testing::readTestFile(reference / s.target);
        std::vector<unsigned long> points;
        for (unsigned long n = 1; n <= std::min<unsigned long>(count, 100); ++n) points.push_back(n);
        if (!s.requests.empty()) {
            // A server's first allocations are its start's: densely too over
            // the first ones after its first line arrives.
            Scenario idle = s;
            idle.requests.clear();
            const fs::path started = prepare(s.name + "-start");
            ASSERT_EQ(finish(start(idle, started, 0, Shortage::PastReserve), started).status, 0);
            const unsigned long dense = std::stoul(quorvane::testing::readTestFile(started / "count"));
            for (unsigned long n = std::max<unsigned long>(101, dense > 20 ? dense - 20 : 0); n < dense + 100; ++n)
                points.push_back(n);
        }
        const unsigned long stride = std::max<unsigned long>(1, count / 120);
        for (unsigned long n = points.back() + stride; n <= count; n += stride) points.push_back(n);
        runAt(s, points, Shortage::Lasting, [&](unsigned long n, const fs::path& folder, const ChildEnd& run) {
            ++swept;
            const std::string where = s.name + " failing every allocation from " + std::to_string(n) + " of " +
                                      std::to_string(count) + ": " + run.err;
            if (!WIFEXITED(run.status)) {
                // A worker the thread library starts, whose start fails
                // before any of the program's code runs, has nobody to
                // answer it: the only end by signal a spent heap may have.
                if (WTERMSIG(run.status) == SIGABRT && endedInThreadStart(run.err)) {
                    ++inThreadStart;
                    return;
                }
                ADD_FAILURE() << where << " ended by signal " << WTERMSIG(run.status);
                return;
            }
            const int status = WEXITSTATUS(run.status);
            EXPECT_TRUE(status == 0 || status == 1) << where;
            if (!s.requests.empty()) {
                // The server: ended at its start with the error, or every
                // request answered once, with its id; the files it writes
                // old or new, whole.
                for (const char* target : {"g.usda", "saved.groom"}) {
                    const std::string now = quorvane::testing::readTestFile(folder / target);
                    EXPECT_TRUE(now == kOldBytes || now == quorvane::testing::readTestFile(reference / target))
                        << where << " left a torn " << target;
                }
                if (status != 0) {
                    EXPECT_TRUE(run.out.empty()) << where << ": " << run.out;
                    EXPECT_NE(run.err.find("out of memory"), std::string::npos) << where;
                } else {
                    std::multiset<std::string> ids;
                    for (const json& answer : answersOf(run.out)) {
                        ASSERT_FALSE(answer.is_discarded()) << where << ": " << run.out;
                        ids.insert(answer.value("id", json()).dump());
                    }
                    for (const json& request : s.requests)
                        if (request.contains("id")) {
                            EXPECT_EQ(ids.count(request["id"].dump()), 1u)
                                << where << ": " << request["id"] << " in " << run.out;
                        }
                    ++answered;
                }
            } else if (!s.target.empty()) {
                // The user's file is the old one or the new one, whole; a run
                // that failed past the move says its output is written.
                const std::string now = quorvane::testing::readTestFile(folder / s.target);
                EXPECT_TRUE(now == kOldBytes || now == newBytes) << where << " left a torn " << s.target;
                if (status == 1 && now == newBytes) {
                    EXPECT_NE(run.err.find("the output is written"), std::string::npos) << where;
                }
            }
            if (status == 1 && s.requests.empty()) {
                EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << where;
                EXPECT_NE(run.err.find("memory"), std::string::npos) << where;
            }
            // Nothing of the run's own is left beside its files: no
            // temporary, no note of a write in flight.
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                EXPECT_EQ(name.find(".tmp"), std::string::npos) << where << " left " << name;
                EXPECT_EQ(name.find(".quorvane-writes-"), std::string::npos) << where << " left " << name;
            }
        });
    }
    std::cout << "lasting allocation walk: " << swept << " points swept, " << inThreadStart
              << " ended in a thread library's worker start, " << answered << " server sessions answered in full\n";
}

}  // namespace
}  // namespace quorvane::cli
