#pragma once

// A child `quorvane-cli mcp` over pipes, driven a line at a time as an
// assistant drives it.

#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::cli::testing {

// Where the server's stderr, its log, goes.
enum class ServerLog {
    Discarded,  // the null device: the log lines would only clutter the test's output
    Closed,     // started with descriptor 2 closed, as a daemon may start it
    Pipe,       // a pipe whose reading end the test holds (logPipe)
};

class ServerChild {
public:
    using json = nlohmann::json;

    // fileSizeLimit: the most bytes the child may write to one file (0: no
    // limit), with the signal such a limit sends left as the caller left it.
    // environment: NAME=value texts set in the child before it starts.
    explicit ServerChild(const std::string& root, rlim_t fileSizeLimit = 0,
                         const std::vector<std::string>& environment = {}, ServerLog log = ServerLog::Discarded) {
        int in[2], out[2], err[2] = {-1, -1};
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        if (log == ServerLog::Pipe) {
            EXPECT_EQ(::pipe(err), 0);
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (log == ServerLog::Pipe) {
                ::dup2(err[1], 2);
            } else {
                const int quiet = ::open("/dev/null", O_WRONLY);
                ::dup2(quiet, 2);
                ::close(quiet);
            }
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
                if (fd > 2) ::close(fd);
            if (log == ServerLog::Closed) ::close(2);
            for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
            // As a farm queue starts it: SIGXFSZ at its default, which ends
            // the process unless the program sees to it.
            ::signal(SIGXFSZ, SIG_DFL);
            if (fileSizeLimit > 0) {
                const rlimit limit{fileSizeLimit, fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            std::vector<char*> argv{const_cast<char*>(QUORVANE_CLI_PATH), const_cast<char*>("mcp"),
                                    const_cast<char*>("--root"), const_cast<char*>(root.c_str()), nullptr};
            ::execv(QUORVANE_CLI_PATH, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        if (err[1] >= 0) ::close(err[1]);
        in_ = in[1];
        out_ = out[0];
        log_ = err[0];
    }
    ~ServerChild() { finish(); }
    // Ends the input and waits for the server: its wait status.
    int finish() {
        if (pid_ > 0) {
            ::close(in_);
            ::close(out_);
            if (log_ >= 0) ::close(log_);
            ::waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        return status_;
    }
    // The reading end of the log's pipe (ServerLog::Pipe), -1 when closed.
    int logPipe() const { return log_; }
    void closeLogPipe() {
        if (log_ >= 0) ::close(log_);
        log_ = -1;
    }
    // One request line, one answer line.
    json request(const std::string& method, const json& params) {
        const std::string line =
            json{{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", params}}.dump() + "\n";
        EXPECT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        std::string answer;
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                answer = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                break;
            }
            // A server that stalls fails the test instead of hanging it.
            pollfd ready{out_, POLLIN, 0};
            if (::poll(&ready, 1, 120000) != 1) return json{{"closed", true}, {"stalled", true}};
            char chunk[65536];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return json{{"closed", true}};
            buffer_.append(chunk, static_cast<size_t>(n));
        }
        return quorvane::platform::parseJsonC(answer);
    }
    // One request line whose answer is not waited for.
    void send(const std::string& method, const json& params) {
        const std::string line =
            json{{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", params}}.dump() + "\n";
        EXPECT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // The tool's result: isError and the parsed text item, plus the raw content.
    json call(const std::string& tool, const json& arguments) {
        const json answer = request("tools/call", {{"name", tool}, {"arguments", arguments}});
        if (answer.contains("error")) return json{{"isError", true}, {"protocolError", answer["error"]}};
        // A server that ended or stalled answers nothing.
        if (!answer.contains("result")) return json{{"isError", true}, {"noAnswer", answer}};
        const json& content = answer["result"]["content"];
        json value = quorvane::platform::parseJsonC(content.back()["text"].get<std::string>());
        value["isError"] = answer["result"]["isError"];
        value["contentItems"] = content.size();
        return value;
    }
    // The protocol's handshake, as a client opens it.
    bool initializes() {
        return request("initialize", {{"protocolVersion", "2025-06-18"},
                                      {"capabilities", json::object()},
                                      {"clientInfo", {{"name", "test"}, {"version", "1"}}}})
            .contains("result");
    }
    bool pings() { return request("ping", json::object()).contains("result"); }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, log_ = -1;
    int status_ = 0;
    int id_ = 0;
    std::string buffer_;
};

}  // namespace quorvane::cli::testing
