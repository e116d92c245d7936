// The MCP server's tool calls as an assistant makes them: one child
// `quorvane-cli mcp` over pipes, one request line and one answer line per
// call. The anchor, BM_PingRoundTrip, is the same round trip for ping, so
// the ratio of a tool to it is the tool's own work over the transport.
//
// The groom is the default graph on the example's scalp with Scatter's
// density set for about 10,000 or 100,000 strands (the "strands" counter
// gives the count reached). set_params alternates Noise's amplitude, so each
// call is one edit and one evaluation; render_preview draws at 512 pixels.
#include <quorvane/platform/json.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The default graph grows about 33,769 strands on the example scalp at density 320.
constexpr double kStrandsPerDensity = 33769.0 / 320.0;

class ServerChild {
public:
    explicit ServerChild(const std::string& root) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 2);
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            std::string rootArg = root;
            char* argv[] = {const_cast<char*>(QUORVANE_CLI_PATH), const_cast<char*>("mcp"), const_cast<char*>("--root"),
                            rootArg.data(), nullptr};
            ::execv(QUORVANE_CLI_PATH, argv);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~ServerChild() {
        ::close(in_);
        ::close(out_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::string roundTrip(const std::string& line) {
        if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("write");
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string answer = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return answer;
            }
            char chunk[1 << 16];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("the server closed its output");
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    static std::string callLine(const std::string& tool, const json& arguments) {
        return json{{"jsonrpc", "2.0"},
                    {"id", 1},
                    {"method", "tools/call"},
                    {"params", {{"name", tool}, {"arguments", arguments}}}}
                   .dump() +
               "\n";
    }
    json call(const std::string& tool, const json& arguments) {
        const json answer = json::parse(roundTrip(callLine(tool, arguments)));
        const json& result = answer.at("result");
        if (result.value("isError", false)) throw std::runtime_error(tool + ": " + result.dump());
        return json::parse(result.at("content").back().at("text").get<std::string>());
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
};

struct Server {
    std::unique_ptr<ServerChild> child;
    int64_t strands = 0;
};

// One server per strand count, with the groom "g" made, kept for the run.
Server& serverWith(int64_t strands) {
    static std::map<int64_t, Server> servers;
    Server& server = servers[strands];
    if (server.child) return server;
    const fs::path root = fs::temp_directory_path() / ("qv_mcp_bench_" + std::to_string(::getpid()));
    fs::create_directories(root);
    fs::copy_file(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/scalp.obj", root / "scalp.obj",
                  fs::copy_options::overwrite_existing);
    server.child = std::make_unique<ServerChild>(root.string());
    server.child->call("new_groom", {{"name", "g"}, {"mesh", "scalp.obj"}});
    const json set = server.child->call(
        "set_params",
        {{"node", "scatter"}, {"params", {{"density", static_cast<double>(strands) / kStrandsPerDensity}}}});
    server.strands = set["summary"]["strands"].get<int64_t>();
    return server;
}

void BM_PingRoundTrip(benchmark::State& state) {
    Server& server = serverWith(10000);
    const std::string line = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
    for (auto _ : state) benchmark::DoNotOptimize(server.child->roundTrip(line));
}
BENCHMARK(BM_PingRoundTrip)->Unit(benchmark::kMicrosecond);

// The ping right after each refused call (the call itself is not timed):
// a refusal leaves the server as quick to answer as before it. "slowestMs"
// is the slowest of those pings.
void BM_PingAfterRefusedCall(benchmark::State& state) {
    Server& server = serverWith(10000);
    const std::string refused[] = {
        ServerChild::callLine("evaluate", {{"node", "x"}}),
        ServerChild::callLine("add_node", {{"type", "Length"}, {"params", {{"keep", -5}}}}),
        ServerChild::callLine("open_groom", {{"path", "../outside.groom"}}),
        ServerChild::callLine("set_params", {{"node", "noise"}, {"params", {{"profile", "$HOME/x.png"}}}}),
        ServerChild::callLine("undo", {{"steps", 0}}),
    };
    const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
    double slowest = 0.0;
    std::size_t k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        benchmark::DoNotOptimize(server.child->roundTrip(refused[k++ % 5]));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(server.child->roundTrip(ping));
        slowest = std::max(slowest,
                           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["slowestMs"] = slowest;
}
BENCHMARK(BM_PingAfterRefusedCall)->Unit(benchmark::kMicrosecond);

void BM_ListGrooms(benchmark::State& state) {
    Server& server = serverWith(10000);
    const std::string line = ServerChild::callLine("list_grooms", json::object());
    for (auto _ : state) benchmark::DoNotOptimize(server.child->roundTrip(line));
}
BENCHMARK(BM_ListGrooms)->Unit(benchmark::kMicrosecond);

void BM_GetGraph(benchmark::State& state) {
    Server& server = serverWith(state.range(0));
    const std::string line = ServerChild::callLine("get_graph", json::object());
    for (auto _ : state) benchmark::DoNotOptimize(server.child->roundTrip(line));
    state.counters["strands"] = static_cast<double>(server.strands);
}
BENCHMARK(BM_GetGraph)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_SetParams(benchmark::State& state) {
    Server& server = serverWith(state.range(0));
    const std::string lines[2] = {
        ServerChild::callLine("set_params", {{"node", "noise"}, {"params", {{"amplitude", 0.11}}}}),
        ServerChild::callLine("set_params", {{"node", "noise"}, {"params", {{"amplitude", 0.1}}}})};
    int k = 0;
    for (auto _ : state) benchmark::DoNotOptimize(server.child->roundTrip(lines[k++ & 1]));
    state.counters["strands"] = static_cast<double>(server.strands);
}
BENCHMARK(BM_SetParams)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_RenderPreview512(benchmark::State& state) {
    Server& server = serverWith(100000);
    const std::string line = ServerChild::callLine("render_preview", {{"size", 512}});
    size_t bytes = 0;
    for (auto _ : state) bytes = server.child->roundTrip(line).size();
    state.counters["strands"] = static_cast<double>(server.strands);
    state.counters["answerBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderPreview512)->Unit(benchmark::kMillisecond);

}  // namespace
