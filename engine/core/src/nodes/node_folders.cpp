#include <quorvane/nodes/node_folders.h>
#include <quorvane/foundation/built_once.h>

#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/nodes/script_node.h>

#include "foundation/text/path_text.h"
#include "node_library_state.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace quorvane {

namespace {

std::mutex& clockMutex() {
    static BuiltOnce<std::mutex> mutex;
    return mutex.getAllocated([] {
        auto* made = new std::mutex;
        // A forked child keeps the hook; the lock is held only over the pointer.
        detail::keepAcrossFork(*made);
        return made;
    });
}

// In a forked child: the lock is held through a whole scan and while a
// reader looks at the result, so a thread of the parent may have been
// changing the record. The last scan is let go of unread and the next look
// scans again; the shipped folder, set by the host before any scan, stays.
void forgetScanInChild(void* record) {
    NodeLibraryState& state = *static_cast<NodeLibraryState*>(record);
    detail::remakeInPlace(state.signature);
    detail::remakeInPlace(state.dirs);
    detail::remakeInPlace(state.entries);
    detail::remakeInPlace(state.validById);
    state.lastCheck = 0;
    state.valid = false;
    detail::remakeInPlace(state.mutex);
}

std::shared_ptr<const std::function<int64_t()>>& clockHook() {
    static BuiltOnce<std::shared_ptr<const std::function<int64_t()>>> hook;
    return hook.get([] { return std::shared_ptr<const std::function<int64_t()>>(); });
}

}  // namespace

NodeLibraryState& nodeLibraryState() {
    static BuiltOnce<NodeLibraryState> state;
    return state.getAllocated([] {
        auto* made = new NodeLibraryState();
        detail::forgetInForkedChild(forgetScanInChild, made);
        return made;
    });
}

namespace detail {

int64_t nodeLibraryClock() {
    std::shared_ptr<const std::function<int64_t()>> hook;
    {
        const std::lock_guard<std::mutex> lock(clockMutex());
        hook = clockHook();
    }
    if (hook) return (*hook)();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void setNodeLibraryClock(std::function<int64_t()> clock) {
    std::shared_ptr<const std::function<int64_t()>> next;
    if (clock) next = std::make_shared<const std::function<int64_t()>>(std::move(clock));
    const std::lock_guard<std::mutex> lock(clockMutex());
    clockHook() = std::move(next);
}

}  // namespace detail

std::string nodeUserDir() {
    const std::optional<std::string> user = environmentVariable("QUORVANE_USER_NODES");
    if (user && !user->empty()) return *user;
    const std::optional<std::string> profile = profileFolder();
    if (!profile || profile->empty()) return std::string();
    std::string text = detail::toSlashText(detail::toPlatformPath(*profile) / "Documents" / "Quorvane" / "nodes");
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::vector<std::string> nodeSearchDirs() {
    std::vector<std::string> dirs;
    if (const std::optional<std::string> path = environmentVariable("QUORVANE_NODE_PATH")) {
        std::size_t start = 0;
        while (start <= path->size()) {
            const std::size_t end = std::min(path->find(';', start), path->size());
            const std::string piece = trimSpace(path->substr(start, end - start));
            if (!piece.empty()) dirs.push_back(piece);
            start = end + 1;
        }
    }
    const std::string user = nodeUserDir();
    if (!user.empty()) dirs.push_back(user);
    const std::string shipped = shippedNodeDir();
    if (!shipped.empty()) dirs.push_back(shipped);
    return dirs;
}

void setShippedNodeDir(const std::string& dir) {
    NodeLibraryState& state = nodeLibraryState();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.shippedDir = dir;
    state.valid = false;
}

std::string shippedNodeDir() {
    NodeLibraryState& state = nodeLibraryState();
    const std::lock_guard<std::mutex> lock(state.mutex);
    return state.shippedDir;
}

void refreshNodeLibrary() {
    NodeLibraryState& state = nodeLibraryState();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.valid = false;
}

}  // namespace quorvane
