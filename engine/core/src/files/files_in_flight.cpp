#include "files_in_flight.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <pthread.h>
#include <unistd.h>

namespace quorvane::detail {
namespace {

// Enough for every file a few writers at once keep open (an export's
// temporary and its side files, a groom save, a bake's set); a file past
// them is still written, only not removed by a signal.
constexpr std::size_t kSlots = 256;
constexpr std::size_t kPathBytes = 4096;

enum : uint64_t { kFree = 0, kFilling = 1, kReady = 2, kPhase = 3 };

// A slot's state is its sequence number and phase in one word: a handler
// that read a slot checks the word again, and a slot freed and filled for
// another file meanwhile shows a new sequence.
struct Slot {
    std::atomic<uint64_t> state{0};
    pid_t owner = 0;
    dev_t device = 0;
    ino_t inode = 0;
    bool note = false;
    char path[kPathBytes] = {};
};

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the table is read from a signal handler");

Slot slots[kSlots];
std::atomic<uint64_t> lastSequence{0};
// Set once the process is ending by a signal: a thread that makes a file
// while the handler runs on another removes it itself, so that nothing made
// after the handler's look outlives the process.
std::atomic<bool> ending{false};
std::atomic<std::size_t> used{0};
// Threads between making a file and counting it: a handler on another
// thread would not find the file yet, and the process it ends at once would
// leave it. The handler waits for them (a while at most), and each removes
// its own file once it sees the mark.
std::atomic<int> counting{0};
// How long a handler waits for files being counted: a thread that stalls
// longer (a folder swept on a slow disk) leaves its file to the next writer.
constexpr int kCountingWaitMilliseconds = 2000;

// The name made whole, so that a removal finds it from any working folder;
// false when it does not fit.
bool putPath(char* out, const std::filesystem::path& path) {
    const std::string& name = path.native();
    std::size_t at = 0;
    if (!path.is_absolute()) {
        // Deeper than the longest whole name: kept as given (the console
        // never changes its working folder).
        if (::getcwd(out, kPathBytes) != nullptr) {
            at = std::strlen(out);
            if (at + 1 + name.size() < kPathBytes) {
                out[at++] = '/';
            } else {
                at = 0;
            }
        }
    }
    if (at + name.size() >= kPathBytes) return false;
    std::memcpy(out + at, name.data(), name.size());
    out[at + name.size()] = '\0';
    return true;
}

void removeIfStill(const char* path, dev_t device, ino_t inode) {
    struct stat named;
    if (::lstat(path, &named) == 0 && S_ISREG(named.st_mode) && named.st_dev == device && named.st_ino == inode)
        ::unlink(path);
}

}  // namespace

InFlight enterInFlight(const std::filesystem::path& path, const struct stat& opened, bool note) noexcept {
    const uint64_t sequence = lastSequence.fetch_add(1, std::memory_order_relaxed) + 1;
    for (std::size_t n = 0; n < kSlots; ++n) {
        const std::size_t index = (sequence + n) % kSlots;
        Slot& slot = slots[index];
        uint64_t state = slot.state.load(std::memory_order_relaxed);
        if ((state & kPhase) != kFree) continue;
        if (!slot.state.compare_exchange_strong(state, sequence << 2 | kFilling, std::memory_order_acquire))
            continue;
        if (!putPath(slot.path, path)) {
            slot.state.store(sequence << 2 | kFree, std::memory_order_release);
            return InFlight();
        }
        slot.owner = ::getpid();
        slot.device = opened.st_dev;
        slot.inode = opened.st_ino;
        slot.note = note;
        // Both sides order by the one total order: either the handler's look
        // finds this slot ready, or this sees the handler's mark.
        slot.state.store(sequence << 2 | kReady, std::memory_order_seq_cst);
        used.fetch_add(1, std::memory_order_relaxed);
        if (ending.load(std::memory_order_seq_cst)) removeIfStill(slot.path, slot.device, slot.inode);
        return InFlight{static_cast<uint32_t>(index + 1), sequence};
    }
    return InFlight();
}

void leaveInFlight(InFlight entry) noexcept {
    if (entry.slot == 0 || entry.slot > kSlots) return;
    uint64_t ready = entry.sequence << 2 | kReady;
    if (slots[entry.slot - 1].state.compare_exchange_strong(ready, entry.sequence << 2 | kFree,
                                                            std::memory_order_release))
        used.fetch_sub(1, std::memory_order_relaxed);
}

void removeFilesInFlight() noexcept {
    ending.store(true, std::memory_order_seq_cst);
    for (int waited = 0; waited < kCountingWaitMilliseconds && counting.load(std::memory_order_seq_cst) > 0;
         ++waited) {
        struct timespec pause = {0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    const pid_t self = ::getpid();
    // The files first, then the notes that list them: a kill in between
    // leaves a note whose files the next writer into the folder removes.
    for (const bool notes : {false, true}) {
        for (Slot& slot : slots) {
            const uint64_t state = slot.state.load(std::memory_order_seq_cst);
            if ((state & kPhase) != kReady) continue;
            char path[kPathBytes];
            std::memcpy(path, slot.path, kPathBytes);
            path[kPathBytes - 1] = '\0';
            const pid_t owner = slot.owner;
            const dev_t device = slot.device;
            const ino_t inode = slot.inode;
            const bool note = slot.note;
            std::atomic_thread_fence(std::memory_order_acquire);
            // Emptied or taken for another file while it was read.
            if (slot.state.load(std::memory_order_relaxed) != state) continue;
            // A forked child's copy of the table names its parent's files.
            if (note != notes || owner != self) continue;
            removeIfStill(path, device, inode);
            // A note stands in the notes' folder, which goes with the last
            // (refused while another writer's note stands in it).
            if (note) {
                if (char* cut = std::strrchr(path, '/')) {
                    *cut = '\0';
                    ::rmdir(path);
                }
            }
        }
    }
}

EndingSignalsHeldOff::EndingSignalsHeldOff() noexcept {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, signal);
    ::pthread_sigmask(SIG_BLOCK, &ending, &before_);
    counting.fetch_add(1, std::memory_order_seq_cst);
}

EndingSignalsHeldOff::~EndingSignalsHeldOff() {
    const int error = errno;
    counting.fetch_sub(1, std::memory_order_seq_cst);
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    errno = error;
}

std::size_t inFlightCount() noexcept { return used.load(std::memory_order_relaxed); }

}  // namespace quorvane::detail
