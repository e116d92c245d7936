// The log's lines never hold up the process: a pipe on stderr that nobody
// reads fills, and then every line is dropped, whichever threads write them
// and however many at once.

#include "foundation/text/diagnostic_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::detail {
namespace {

using namespace std::chrono_literals;

// How a child that writes `lines` lines of `length` bytes from `threads`
// threads into a pipe nobody reads ended: "exited 0", or "hung" when it did
// not end within the bound (then killed).
std::string endOfLinesIntoAFullPipe(int threads, int lines, std::size_t length) {
    int ends[2];
    if (::pipe(ends) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(ends[1], STDERR_FILENO);
        ::close(ends[1]);
        const std::string line(length, 'x');
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([&] {
                for (int i = 0; i < lines; ++i) writeDiagnosticLine(line);
            });
        for (std::thread& writer : writers) writer.join();
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string end = "hung";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            end = WIFEXITED(status) ? "exited " + std::to_string(WEXITSTATUS(status))
                                    : "ended by signal " + std::to_string(WTERMSIG(status));
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    if (end == "hung") {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ::close(ends[0]);
    return end;
}

TEST(DiagnosticLine, LinesIntoAPipeNobodyReadsNeverHoldUpTheWriters) {
    struct Case {
        int threads;
        int lines;
        std::size_t length;
    };
    // One thread, short lines; many threads with lines near the pipe's atomic
    // size, where two of them can find room for one line together.
    const Case cases[] = {{1, 20000, 80}, {16, 4000, 3000}, {32, 2000, PIPE_BUF - 1}};
    for (const Case& c : cases)
        EXPECT_EQ(endOfLinesIntoAFullPipe(c.threads, c.lines, c.length), "exited 0")
            << c.threads << " threads of " << c.lines << " lines of " << c.length << " bytes";
}

}  // namespace
}  // namespace quorvane::detail
