#include "foundation/text/diagnostic_line.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace quorvane::detail {

namespace {

// Whether stderr takes a write now. A pipe that polls writable has a free
// buffer of at least PIPE_BUF bytes, so a write that long does not wait.
bool writableNow() {
    pollfd target{STDERR_FILENO, POLLOUT, 0};
    int ready;
    while ((ready = ::poll(&target, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready == 1 && (target.revents & POLLOUT) && !(target.revents & (POLLERR | POLLHUP | POLLNVAL));
}

// The write with SIGPIPE held back on this thread: a host that did not
// ignore it (an application embedding the engine) is not ended by a closed
// log, and a SIGPIPE this write raised is taken off again.
void writeHoldingPipeSignal(const char* bytes, std::size_t size) {
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    if (pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous) != 0) return;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t written;
    while ((written = ::write(STDERR_FILENO, bytes, size)) < 0 && errno == EINTR) {
    }
    if (written < 0 && errno == EPIPE && !alreadyPending) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// One line on its way at a time: two threads that both found room for one
// line in a pipe would each write one, and the second would wait for a
// reader. A line that finds another on its way is dropped, as one that
// finds no room is. Not a lock, so a fork never leaves a child waiting; a
// child forked during a write has no such write, and starts with none.
std::atomic<bool> gWriting{false};

void noWriteInChild() { gWriting.store(false, std::memory_order_relaxed); }

const int gWritingForgotten = pthread_atfork(nullptr, nullptr, noWriteInChild);

}  // namespace

void writeDiagnosticLine(std::string_view line) {
    (void)gWritingForgotten;
    const int error = errno;
    char text[PIPE_BUF];
    const std::size_t size = line.size() < sizeof text - 1 ? line.size() : sizeof text - 1;
    std::memcpy(text, line.data(), size);
    text[size] = '\n';
    if (!gWriting.exchange(true, std::memory_order_acquire)) {
        if (writableNow()) writeHoldingPipeSignal(text, size + 1);
        gWriting.store(false, std::memory_order_release);
    }
    errno = error;
}

}  // namespace quorvane::detail
