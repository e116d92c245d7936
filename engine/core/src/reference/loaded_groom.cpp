#include "loaded_groom.h"

#include <quorvane/foundation/engine_tables.h>
#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/held_folder.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/image/texture.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/paths.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <list>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvane {

namespace {

constexpr std::size_t kCapacity = 8;

struct GroomList {
    CacheLock mutex;
    std::list<std::shared_ptr<LoadedGroom>> entries;  // most recently used first
    // Every record loaded since the last clear that may still be alive, by
    // resolved path: one that left the list but is kept by a node is found
    // here instead of being read again.
    std::multimap<std::string, std::weak_ptr<LoadedGroom>> live;
};

std::atomic<uint64_t> fileReads{0};

bool clearGrooms(GroomList& list, bool wait) {
    std::list<std::shared_ptr<LoadedGroom>> old;  // released after unlocking
    {
        const std::unique_lock<CacheLock> lock = clearingLock(list.mutex, wait);
        if (!lock.owns_lock()) return false;
        old.swap(list.entries);
        // Cleared, the cache loads every file again, kept or not. Giving way
        // to a block that does not fit, it keeps finding the records a node
        // still holds: forgetting them frees nothing, and the next open of
        // such a file would read a second copy of it just as room is short.
        if (wait) list.live.clear();
    }
    while (!old.empty()) old.pop_front();
    return true;
}

// Puts the record at the front of the list and drops what passes the
// capacity into `dropped`. The list mutex is held.
void enterList(GroomList& list, std::shared_ptr<LoadedGroom> record, std::list<std::shared_ptr<LoadedGroom>>& dropped) {
    list.entries.push_front(std::move(record));
    while (list.entries.size() > kCapacity) dropped.splice(dropped.end(), list.entries, std::prev(list.entries.end()));
}

// Never destroyed: statics may still release it while the process exits. A
// forked child begins it empty: a thread of the parent may hold a record's
// lock for the length of a load, and no thread of the child would let go.
GroomList& groomList() {
    static BuiltOnce<GroomList> list;
    return list.getAllocated([] {
        auto* made = new GroomList();
        registerNamedCacheGivingWay(
            "referenced grooms", [made](bool wait) { return clearGrooms(*made, wait); }, nullptr);
        detail::forgetInForkedChild([](void* l) { detail::remakeInPlace(*static_cast<GroomList*>(l)); }, made);
        return made;
    });
}

// Which thread holds each locked record and which record each blocked
// thread waits for: the edges of the wait-for graph.
struct LockWaits {
    std::mutex mutex;
    std::map<const LoadedGroom*, std::thread::id> holders;
    std::map<std::thread::id, const LoadedGroom*> waiting;
};

// Never destroyed, like the list; begun afresh in a forked child, whose one
// thread holds no record the list still hands out.
LockWaits& lockWaits() {
    static BuiltOnce<LockWaits> waits;
    return waits.getAllocated([] {
        auto* made = new LockWaits();
        detail::forgetInForkedChild([](void* w) { detail::remakeInPlace(*static_cast<LockWaits*>(w)); }, made);
        return made;
    });
}

}  // namespace

LoadedGroomLock::LoadedGroomLock(LoadedGroom& groom, const std::string& shownPath) : groom_(groom) {
    LockWaits& waits = lockWaits();
    const std::thread::id self = std::this_thread::get_id();
    if (!groom.mutex.try_lock()) {
        {
            const std::lock_guard<std::mutex> lock(waits.mutex);
            // Follow holder -> the record it waits for -> its holder ...; the
            // thread adding the last edge of a loop finds itself.
            const LoadedGroom* wanted = &groom;
            for (std::size_t steps = 0; steps <= waits.waiting.size(); ++steps) {
                const auto holder = waits.holders.find(wanted);
                if (holder == waits.holders.end()) break;
                if (holder->second == self) throw GraphError("Reference: '" + shownPath + "' references itself");
                const auto next = waits.waiting.find(holder->second);
                if (next == waits.waiting.end()) break;
                wanted = next->second;
            }
            waits.waiting[self] = &groom;
        }
        groom.mutex.lock();
        const std::lock_guard<std::mutex> lock(waits.mutex);
        waits.waiting.erase(self);
        waits.holders[&groom] = self;
        return;
    }
    const std::lock_guard<std::mutex> lock(waits.mutex);
    waits.holders[&groom] = self;
}

LoadedGroomLock::~LoadedGroomLock() {
    {
        LockWaits& waits = lockWaits();
        const std::lock_guard<std::mutex> lock(waits.mutex);
        waits.holders.erase(&groom_);
    }
    groom_.mutex.unlock();
}

ReferenceChainEntry::ReferenceChainEntry(std::vector<std::string>& chain, std::string key) : chain_(chain) {
    chain_.push_back(std::move(key));
}

ReferenceChainEntry::~ReferenceChainEntry() { chain_.pop_back(); }

std::string referencePathKey(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path key = fs::weakly_canonical(fs::u8path(path), error);
    if (error) key = fs::u8path(path).lexically_normal();
    std::string text = key.u8string();
#ifdef _WIN32
    std::replace(text.begin(), text.end(), '\\', '/');
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
    return text;
}

std::vector<std::string> referencedGroomPaths() {
    GroomList& list = groomList();
    const std::lock_guard<CacheLock> lock(list.mutex);
    std::vector<std::string> paths;
    for (const auto& entry : list.entries) paths.push_back(entry->path);
    return paths;
}

std::shared_ptr<LoadedGroom> loadedGroom(const std::string& resolvedPath, uint64_t stamp,
                                         const std::string& shownPath) {
    GroomList& list = groomList();
    // Found again by the folder it is in, as held: another open of the same
    // version, through another descriptor, shares it; another version never.
    const std::string identity = heldPathIdentity(resolvedPath);
    // The caller's stamp is of the path's text as well: the same file named
    // through a held folder and by its folder's name has two.
    const uint64_t content = contentStamp(resolvedPath);
    {
        std::list<std::shared_ptr<LoadedGroom>> dropped;  // released after unlocking
        std::shared_ptr<LoadedGroom> kept;
        const std::lock_guard<CacheLock> lock(list.mutex);
        for (auto it = list.entries.begin(); it != list.entries.end(); ++it) {
            if ((*it)->key != identity || (*it)->contentStamp != content) continue;
            list.entries.splice(list.entries.begin(), list.entries, it);
            return list.entries.front();
        }
        const auto range = list.live.equal_range(identity);
        for (auto it = range.first; it != range.second && !kept; ++it) {
            std::shared_ptr<LoadedGroom> alive = it->second.lock();
            if (alive && alive->contentStamp == content) kept = std::move(alive);
        }
        if (kept) {
            enterList(list, kept, dropped);
            return kept;
        }
    }

    std::vector<std::string>& loading = groomsBeingLoaded();
    std::string key = referencePathKey(resolvedPath);
    if (std::find(loading.begin(), loading.end(), key) != loading.end())
        throw GraphError("Reference: '" + shownPath + "' references itself");
    const ReferenceChainEntry entry(loading, std::move(key));

    auto record = std::make_shared<LoadedGroom>();
    record->path = resolvedPath;
    record->key = identity;
    record->stamp = stamp;
    record->contentStamp = content;
    try {
        ++fileReads;
        // Named by a bare name, its relative names count from the working
        // folder of this load, whatever it is at a later evaluation.
        auto file = std::make_shared<const GroomFile>(openGroomFile(resolvedPath));
        // Kept under the folder it was read from, which a publish may have
        // changed since the look above.
        if (file->heldFolder) {
            const std::string held =
                heldPathIdentity(file->heldFolder->folder, std::filesystem::u8path(resolvedPath).filename().u8string());
            if (!held.empty()) record->key = held;
        }
        record->session = std::make_unique<GroomSession>(file->data);
        record->session->setFramesPerSecond(file->framesPerSecond);
        // Relative names in the referenced groom resolve against its own
        // folder and search paths, not the referencing groom's.
        record->session->setPathResolver(groomReadResolver(*file));
        record->session->setInputNote(kHeldFolderNote, file->heldFolderNote);
    } catch (const std::exception& error) {
        throw GraphError("Reference: '" + shownPath + "' does not read as a groom file (" + error.what() + ")");
    }

    std::list<std::shared_ptr<LoadedGroom>> dropped;  // released after unlocking
    {
        const std::lock_guard<CacheLock> lock(list.mutex);
        for (auto it = list.entries.begin(); it != list.entries.end();) {
            auto next = std::next(it);
            if ((*it)->key == record->key) dropped.splice(dropped.end(), list.entries, it);
            it = next;
        }
        enterList(list, record, dropped);
        // Older versions of the path are never asked for again; the others
        // leave once nothing keeps them.
        for (auto it = list.live.begin(); it != list.live.end();)
            it = it->first == record->key || it->second.expired() ? list.live.erase(it) : std::next(it);
        list.live.emplace(record->key, record);
    }
    return record;
}

uint64_t referencedGroomFileReads() { return fileReads.load(); }

}  // namespace quorvane
