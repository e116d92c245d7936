#include "quorvane/foundation/standard_streams.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

namespace {

bool isClosed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// One holder at a time: a second one would see the first one's null device
// as the caller's stream, and could open while the first takes it away. (A
// holder inside another one finds all three open and takes nothing.)
std::recursive_mutex& holdersMutex() {
    // In static storage, never destroyed: made as the library loads, when
    // no failed allocation could be answered.
    alignas(std::recursive_mutex) static unsigned char storage[sizeof(std::recursive_mutex)];
    static std::recursive_mutex* const mutex = new (storage) std::recursive_mutex();
    return *mutex;
}

// A child forked while another thread held the lock (over one open) has no
// such thread: the lock is built afresh there. The null devices that thread
// stood on the closed streams stay in the child, where nothing takes them
// away; the streams were closed, and write nowhere still. Not taken before
// the fork: an open under the lock may wait for a lock the fork takes.
void remakeHoldersInChild() { new (&holdersMutex()) std::recursive_mutex(); }

// Made as the library loads, before any thread can fork, so that no child
// meets a first call's guard half done.
const int gHoldersKept = (holdersMutex(), pthread_atfork(nullptr, nullptr, remakeHoldersInChild));

// Set for good once a holder found a stream closed. While a holder's null
// device stands there the stream looks open, yet it is closed again under
// another thread's open that did not wait for the holder, which could then
// take the stream's number. Set before the holder opens anything, so a
// thread that finds a stream open only by a holder's null device finds it
// set, and waits its turn from then on.
std::atomic<bool> gStreamSeenClosed{false};

// Set once, by a program's main before any thread starts.
bool gClosedAtStart[kFirstOwnDescriptor] = {};

}  // namespace

int aboveStandardStreams(int fd) {
    if (fd < 0 || fd >= kFirstOwnDescriptor) return fd;
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstOwnDescriptor);
    const int error = errno;
    ::close(fd);
    errno = error;
    return copy;
}

StandardStreamsHeld::StandardStreamsHeld() {
    (void)gHoldersKept;
    const int error = errno;
    if (!isClosed(0) && !isClosed(1) && !isClosed(2) && !gStreamSeenClosed.load()) return;
    holdersMutex().lock();
    locked_ = true;
    gStreamSeenClosed.store(true);
    for (int fd = 0; fd < kFirstOwnDescriptor; ++fd) {
        if (!isClosed(fd)) continue;
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null == fd) {
            held_[fd] = true;
        } else if (null >= 0) {
            // Another thread of the host opened one meanwhile: that one is
            // its, and this one is not needed.
            ::close(null);
        }
    }
    errno = error;
}

StandardStreamsHeld::~StandardStreamsHeld() {
    if (!locked_) return;
    const int error = errno;
    for (int fd = 0; fd < kFirstOwnDescriptor; ++fd)
        if (held_[fd]) ::close(fd);
    holdersMutex().unlock();
    errno = error;
}

std::FILE* readAboveStandardStreams(const char* path) {
    const int fd = openAboveStandardStreams([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "r");
    if (!file) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

bool fillClosedStandardStreams() {
    for (int fd = 0; fd < kFirstOwnDescriptor; ++fd) {
        if (!isClosed(fd)) continue;
        gClosedAtStart[fd] = true;
        // Not close-on-exec: a child the program starts gets the same
        // harmless streams.
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) return false;
        if (null == fd) continue;
        // The lower streams are open, so this cannot happen unless another
        // thread raced us; put the null device where it belongs anyway.
        const bool placed = ::dup2(null, fd) == fd;
        ::close(null);
        if (!placed) return false;
    }
    return true;
}

bool standardStreamWasClosed(int fd) { return fd >= 0 && fd < kFirstOwnDescriptor && gClosedAtStart[fd]; }

}  // namespace quorvane
