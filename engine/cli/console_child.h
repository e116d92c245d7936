#pragma once

// The console program started as a child of a test, its stdin fed from a
// pipe and its stdout and stderr read through pipes at once (a child that
// fills one while the test reads the other never waits), as a shell starts
// it. `inChild` runs in the child before the program starts: a stream to
// close, a limit, a signal's disposition.

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::cli::testing {

struct ChildRun {
    int status = 0;            // as waitpid gives it
    std::size_t written = 0;   // of the input, before the child stopped reading
    std::string out, err;
};

// A test that is slow at its ends of the pipes, as a client busy elsewhere:
// it writes nothing to stdin, or reads nothing of stdout, until the child
// has ended or this long has passed (0: at once).
struct Pauses {
    int stdinWriteAfterMs = 0;
    int stdoutReadAfterMs = 0;
};

// Up to `ms` milliseconds while the child runs; its end is left to be waited for.
inline void pauseWhileRunning(pid_t child, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        siginfo_t ended{};
        if (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == child)
            return;
        ::usleep(10000);
    }
}

// stdoutReaderGone: stdout is a pipe whose reader has already gone.
inline ChildRun runConsoleChild(const std::vector<std::string>& args, const std::string& input,
                                const std::function<void()>& inChild = {}, bool stdoutReaderGone = false,
                                const Pauses& pauses = {}) {
    int in[2], out[2], err[2];
    ChildRun run;
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) {
        run.status = -1;
        return run;
    }
    // The reader goes before the child is made: closed after the fork, a
    // parent descheduled on a loaded machine let a quick command's report
    // into the pipe while it still had a reader.
    if (stdoutReaderGone) {
        ::close(out[0]);
        out[0] = -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            if (fd >= 0) ::close(fd);
        if (inChild) inChild();
        std::vector<char*> argv{const_cast<char*>(QUORVANE_CLI_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(QUORVANE_CLI_PATH, argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The input is small: it fits the pipe, so writing it all first cannot
    // wait for the child to read. A child that has gone reads none, and its
    // end must fail the test, not end the test's process.
    pauseWhileRunning(child, pauses.stdinWriteAfterMs);
    void (*const previousPipeHandler)(int) = std::signal(SIGPIPE, SIG_IGN);
    while (run.written < input.size()) {
        pollfd writable{in[1], POLLOUT, 0};
        if (::poll(&writable, 1, 60000) != 1 || (writable.revents & (POLLERR | POLLHUP))) break;
        const ssize_t n = ::write(in[1], input.data() + run.written, input.size() - run.written);
        if (n <= 0) break;
        run.written += static_cast<std::size_t>(n);
    }
    std::signal(SIGPIPE, previousPipeHandler);
    ::close(in[1]);
    pauseWhileRunning(child, pauses.stdoutReadAfterMs);
    std::vector<pollfd> open;
    if (out[0] >= 0) open.push_back({out[0], POLLIN, 0});
    open.push_back({err[0], POLLIN, 0});
    while (!open.empty()) {
        if (::poll(open.data(), open.size(), 120000) <= 0) break;
        for (std::size_t i = 0; i < open.size();) {
            if (!open[i].revents) {
                ++i;
                continue;
            }
            char chunk[65536];
            const ssize_t n = ::read(open[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                (open[i].fd == out[0] ? run.out : run.err).append(chunk, static_cast<std::size_t>(n));
                ++i;
            } else {
                ::close(open[i].fd);
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    for (const pollfd& left : open) ::close(left.fd);
    ::waitpid(child, &run.status, 0);
    return run;
}

// Starts the console program with its standard streams on the null device
// and the ending signals at their defaults (`ignored`, when given, ignored,
// as under nohup); the caller waits for it.
inline pid_t startConsole(const std::vector<std::string>& args, int ignored = 0) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::signal(signal, signal == ignored ? SIG_IGN : SIG_DFL);
        std::vector<char*> argv{const_cast<char*>("quorvane-cli")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(QUORVANE_CLI_PATH, argv.data());
        ::_exit(127);
    }
    return child;
}

// The child's status once it has ended.
inline int statusOnceEnded(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

}  // namespace quorvane::cli::testing
