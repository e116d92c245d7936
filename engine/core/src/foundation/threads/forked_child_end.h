#pragma once

// How a test's forked child ended, for tests of what crosses fork().

#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

namespace quorvane::testing {

// The child's exit code, 128 for one a signal ended, or -1 for one that did
// not end within 30 s (then killed): a child left waiting for a thread it
// does not have.
inline int forkedChildEnd(pid_t child) {
    for (int i = 0; i < 3000; ++i) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

}  // namespace quorvane::testing
