#include "quorvane/foundation/ending_signals.h"

#include "files_in_flight.h"

#include <cerrno>
#include <csignal>

#include <pthread.h>

namespace quorvane {
namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Only async-signal-safe calls: the table is read without a lock, and the
// process ends by the same signal, now at its default.
void onEndingSignal(int signal) {
    const int error = errno;
    detail::removeFilesInFlight();
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    errno = error;
}

}  // namespace

void removeWritesInFlightAtEnd() noexcept { detail::removeFilesInFlight(); }

void removeWritesInFlightOnEndingSignals() {
    for (const int signal : kEndingSignals) {
        struct sigaction now = {};
        if (::sigaction(signal, nullptr, &now) != 0) continue;
        if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) continue;
        struct sigaction ending = {};
        ending.sa_handler = onEndingSignal;
        // A second ending signal waits for the first one's removals; the
        // process then ends by the first.
        sigemptyset(&ending.sa_mask);
        for (const int other : kEndingSignals) sigaddset(&ending.sa_mask, other);
        ending.sa_flags = SA_RESTART;
        ::sigaction(signal, &ending, nullptr);
    }
}

}  // namespace quorvane
