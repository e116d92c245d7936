#pragma once

// The node library's one process-wide record: the shipped folder and the
// cache of the last scan, all under one plain mutex.

#include <quorvane/platform/keyed_hash.h>
#include <quorvane/nodes/node_library.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvane {

struct NodeLibraryState {
    std::mutex mutex;
    std::string shippedDir;
    std::string signature;
    std::vector<std::string> dirs;
    std::vector<LibraryNodeInfo> entries;
    int64_t lastCheck = 0;
    bool valid = false;
    // Valid records by id, into entries (an id holds at most one record).
    std::unordered_map<std::string, std::size_t, platform::KeyedStringHash> validById;
};

// Made on first use and never destroyed, so a look during process exit
// still finds it.
NodeLibraryState& nodeLibraryState();

namespace detail {

// Nanoseconds of the monotonic clock, through the hook when one is set.
int64_t nodeLibraryClock();
// Tests step time through the one-second window with this; empty restores
// the steady clock.
void setNodeLibraryClock(std::function<int64_t()> clock);

}  // namespace detail

}  // namespace quorvane
