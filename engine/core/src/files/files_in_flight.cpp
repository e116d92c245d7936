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
constexpr std::size_t kPathWords = kPathBytes / sizeof(uint64_t);

enum : uint64_t { kFree = 0, kFilling = 1, kReady = 2, kPhase = 3 };

// A slot's state is its sequence number and phase in one word: a handler
// that read a slot checks the word again, and a slot freed and filled for
// another file meanwhile shows a new sequence. The payload is read and
// written as relaxed atomic words, so that a handler's copy races with no
// writer's fill, and the fences order it against the state: a copy that saw
// any of a new fill sees the new state on its recheck, on any processor.
struct Slot {
    std::atomic<uint64_t> state{0};
    std::atomic<pid_t> owner{0};
    std::atomic<dev_t> device{0};
    std::atomic<ino_t> inode{0};
    std::atomic<bool> note{false};
    std::atomic<uint64_t> path[kPathWords] = {};
};

static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free &&
                  std::atomic<dev_t>::is_always_lock_free && std::atomic<ino_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the table is read from a signal handler");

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
// How long a writer that finds the process ending waits for its end before
// it makes its file after all (the handler stalled past its own wait and
// the sweep of the table): longer than both.
constexpr int kEndingWaitMilliseconds = 10000;

void pauseMillisecond() {
    struct timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
}

void storePath(Slot& slot, const char* text) {
    for (std::size_t word = 0; word < kPathWords; ++word) {
        uint64_t bytes;
        std::memcpy(&bytes, text + word * sizeof bytes, sizeof bytes);
        slot.path[word].store(bytes, std::memory_order_relaxed);
        // The rest of the slot's old name is never read.
        if (std::memchr(text + word * sizeof bytes, '\0', sizeof bytes) != nullptr) break;
    }
}

void loadPath(const Slot& slot, char* text) {
    for (std::size_t word = 0; word < kPathWords; ++word) {
        const uint64_t bytes = slot.path[word].load(std::memory_order_relaxed);
        std::memcpy(text + word * sizeof bytes, &bytes, sizeof bytes);
        if (std::memchr(text + word * sizeof bytes, '\0', sizeof bytes) != nullptr) return;
    }
    text[kPathBytes - 1] = '\0';
}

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
    // The name is made whole before a slot is taken: a handler then never
    // waits on a slot whose filling asks the file system.
    char whole[kPathBytes] = {};
    if (!putPath(whole, path)) return InFlight();
    const uint64_t sequence = lastSequence.fetch_add(1, std::memory_order_relaxed) + 1;
    for (std::size_t n = 0; n < kSlots; ++n) {
        const std::size_t index = (sequence + n) % kSlots;
        Slot& slot = slots[index];
        uint64_t state = slot.state.load(std::memory_order_relaxed);
        if ((state & kPhase) != kFree) continue;
        if (!slot.state.compare_exchange_strong(state, sequence << 2 | kFilling, std::memory_order_relaxed))
            continue;
        // The filling state is seen before any of the payload below.
        std::atomic_thread_fence(std::memory_order_release);
        storePath(slot, whole);
        slot.owner.store(::getpid(), std::memory_order_relaxed);
        slot.device.store(opened.st_dev, std::memory_order_relaxed);
        slot.inode.store(opened.st_ino, std::memory_order_relaxed);
        slot.note.store(note, std::memory_order_relaxed);
        // Both sides order by the one total order: either the handler's look
        // finds this slot ready, or this sees the handler's mark.
        slot.state.store(sequence << 2 | kReady, std::memory_order_seq_cst);
        used.fetch_add(1, std::memory_order_relaxed);
        if (ending.load(std::memory_order_seq_cst)) removeIfStill(whole, opened.st_dev, opened.st_ino);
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
        pauseMillisecond();
    }
    const pid_t self = ::getpid();
    // The files first, then the notes that list them: a kill in between
    // leaves a note whose files the next writer into the folder removes.
    for (const bool notes : {false, true}) {
        for (Slot& slot : slots) {
            const uint64_t state = slot.state.load(std::memory_order_seq_cst);
            if ((state & kPhase) != kReady) continue;
            char path[kPathBytes];
            loadPath(slot, path);
            const pid_t owner = slot.owner.load(std::memory_order_relaxed);
            const dev_t device = slot.device.load(std::memory_order_relaxed);
            const ino_t inode = slot.inode.load(std::memory_order_relaxed);
            const bool note = slot.note.load(std::memory_order_relaxed);
            // Any of a new fill seen above makes the recheck see its state.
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
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
    ::pthread_sigmask(SIG_BLOCK, &signals, &before_);
    counting.fetch_add(1, std::memory_order_seq_cst);
    // Either the handler's wait sees this thread counting, or this sees the
    // handler's mark: then the file this writer is about to make could come
    // after the handler's sweep, in the moment before the process ends, and
    // outlive it. The writer waits for the end instead, not counted.
    if (!ending.load(std::memory_order_seq_cst)) return;
    counting.fetch_sub(1, std::memory_order_seq_cst);
    for (int waited = 0; waited < kEndingWaitMilliseconds; ++waited) pauseMillisecond();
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
