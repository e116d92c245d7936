#include "held_temporaries.h"

#include "files_in_flight.h"
#include "writer_notes.h"

#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <string>
#include <system_error>

#include <pthread.h>
#include <unistd.h>
#include <sys/stat.h>

namespace quorvane::detail {
namespace {

// Threads are told apart by a number of their own, never reused: a thread
// id or a descriptor number can come back for another holder once its first
// owner is gone.
std::atomic<uint64_t> lastThread{0};

uint64_t thisThread() {
    thread_local const uint64_t self = lastThread.fetch_add(1, std::memory_order_relaxed) + 1;
    return self;
}

struct Holding {
    std::string name;
    uint64_t thread;
    std::string folder;    // the note's key: the folder part of the name
    std::string fileName;  // its name in its folder
    uint64_t device = 0;
    uint64_t inode = 0;
    InFlight place;
    bool made = false;  // false: only meant so far
};

struct Registry {
    std::mutex mutex;
    std::map<uint64_t, Holding> holdings;
    uint64_t last = 0;
    // This process's note in each folder it has files in flight in.
    std::map<std::string, WriterNote> notes;
};

// Across fork() (this library sits below the engine's own fork handling):
// the forking thread takes the lock first, so that the child copies the
// holdings whole. The child keeps only the forking thread's, the one thread
// it has: another thread's writer is the parent's now, and a writer of the
// child that finds its file waits for the parent to finish it, as for any
// other process's. The lock is a leaf, held only over the map.
std::atomic<Registry*> forkedRegistry{nullptr};

void lockBeforeFork() {
    if (Registry* r = forkedRegistry.load()) r->mutex.lock();
}

void unlockInParent() {
    if (Registry* r = forkedRegistry.load()) r->mutex.unlock();
}

void keepOwnHoldingsInChild() {
    Registry* r = forkedRegistry.load();
    if (!r) return;
    const uint64_t self = thisThread();
    for (auto it = r->holdings.begin(); it != r->holdings.end();)
        it = it->second.thread == self ? std::next(it) : r->holdings.erase(it);
    // The notes are the parent's: it lists its files and removes them. The
    // child's copies of their descriptors go (closed, not unlocked, which
    // would unlock the parent's), so that a parent killed while the child
    // lives is seen as dead; the child's own writes make notes of its own.
    for (auto& entry : r->notes) {
        if (entry.second.fd >= 0) ::close(entry.second.fd);
    }
    r->notes.clear();
    // The holdings kept are counted in no note of the child's.
    for (auto& entry : r->holdings) entry.second.folder.clear();
    // Built afresh, not unlocked: the lock names the parent's thread.
    new (&r->mutex) std::mutex();
}

// Never destroyed: writers closed by static destructors still leave it.
Registry& registry() {
    // In static storage, never destroyed: made as the library loads, when
    // no failed allocation could be answered (its maps allocate only when
    // filled).
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* const held = [] {
        auto* made = new (storage) Registry;
        forkedRegistry.store(made);
        pthread_atfork(lockBeforeFork, unlockInParent, keepOwnHoldingsInChild);
        return made;
    }();
    return *held;
}

// Made as the library loads, before any thread of the host can fork: a
// first call under way is a guard its thread holds (and pthread_atfork waits
// for a fork under way while it holds it), and a child forked meanwhile
// would wait on that guard at its first write for ever.
const bool gRegistryMade = (registry(), true);

}  // namespace

std::string heldName(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    // The folder by its device and inode, looked at by the name given as the
    // write reaches it: from a working folder deeper than the system's
    // longest path no whole name resolves, and a folder mounted twice
    // resolves to two.
    struct stat info;
    if (::stat(folder.c_str(), &info) == 0)
        return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "/" + path.filename().native();
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::canonical(folder, error);
    if (error) resolved = std::filesystem::absolute(folder, error).lexically_normal();
    return (resolved / path.filename()).native();
}

uint64_t meanToMake(const std::string& name, const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    Holding held;
    held.name = name;
    held.thread = thisThread();
    held.folder = name.substr(0, name.rfind('/'));
    held.fileName = path.filename().native();
    Registry& r = registry();
    uint64_t holding = 0;
    bool firstInFolder = false;
    {
        const std::lock_guard<std::mutex> lock(r.mutex);
        auto note = r.notes.find(held.folder);
        if (note == r.notes.end()) {
            note = r.notes.emplace(held.folder, WriterNote()).first;
            firstInFolder = true;
        }
        try {
            if (firstInFolder) makeWriterNote(folder, note->second);
            holding = ++r.last;
            const auto placed = r.holdings.emplace(holding, std::move(held)).first;
            noteFileMeant(note->second, placed->second.fileName);
        } catch (...) {
            // Out of memory before anything was made.
            if (note->second.files == 0) {
                removeWriterNote(note->second);
                r.notes.erase(note);
            }
            throw;
        }
        ++note->second.files;
    }
    // Beside the one file the next writer of its name would remove, what a
    // writer killed in this folder left at every other name.
    if (firstInFolder) removeDeadWritersFiles(folder);
    return holding;
}

void enterHeld(uint64_t holding, const std::filesystem::path& path, const struct stat& opened,
               bool leftWithTheProcess) noexcept {
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    const auto held = r.holdings.find(holding);
    if (held == r.holdings.end()) return;
    Holding& h = held->second;
    h.device = static_cast<uint64_t>(opened.st_dev);
    h.inode = static_cast<uint64_t>(opened.st_ino);
    h.made = true;
    const auto note = r.notes.find(h.folder);
    if (note != r.notes.end()) noteFileMade(note->second, h.fileName, opened, !leftWithTheProcess);
    if (!leftWithTheProcess) h.place = enterInFlight(path, opened, false);
}

namespace {

// Takes a holding's count off its folder's note, the note going with its
// last; under the registry's lock.
void leaveNote(Registry& r, const Holding& held) noexcept {
    const auto note = r.notes.find(held.folder);
    if (note == r.notes.end()) return;
    if (held.made)
        // Marked even as the note goes: a note that cannot be removed (its
        // folder renamed) lists nothing still wanted.
        noteFileDone(note->second, held.device, held.inode);
    else
        noteFileNotMade(note->second, held.fileName);
    if (--note->second.files == 0) {
        removeWriterNote(note->second);
        r.notes.erase(note);
    }
}

}  // namespace

void notMade(uint64_t holding) noexcept {
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    const auto held = r.holdings.find(holding);
    if (held == r.holdings.end()) return;
    leaveNote(r, held->second);
    r.holdings.erase(held);
}

void leaveHeld(uint64_t holding) {
    if (holding == 0) return;
    Registry& r = registry();
    InFlight place;
    {
        const std::lock_guard<std::mutex> lock(r.mutex);
        const auto held = r.holdings.find(holding);
        if (held == r.holdings.end()) return;
        place = held->second.place;
        leaveNote(r, held->second);
        r.holdings.erase(held);
    }
    leaveInFlight(place);
}

bool heldByThisThread(const std::string& name) {
    const uint64_t thread = thisThread();
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& entry : r.holdings) {
        if (entry.second.made && entry.second.thread == thread && entry.second.name == name) return true;
    }
    return false;
}

std::size_t heldCount() {
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    return r.holdings.size();
}

}  // namespace quorvane::detail
