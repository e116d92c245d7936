#include "held_temporaries.h"

#include <atomic>
#include <map>
#include <mutex>
#include <system_error>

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
};

struct Registry {
    std::mutex mutex;
    std::map<uint64_t, Holding> holdings;
    uint64_t last = 0;
};

// Never destroyed: writers closed by static destructors still leave it.
Registry& registry() {
    static Registry* const held = new Registry;
    return *held;
}

}  // namespace

std::string heldName(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::canonical(folder, error);
    if (error) resolved = std::filesystem::absolute(folder, error).lexically_normal();
    return (resolved / path.filename()).native();
}

uint64_t enterHeld(const std::string& name) {
    const uint64_t thread = thisThread();
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    const uint64_t holding = ++r.last;
    r.holdings.emplace(holding, Holding{name, thread});
    return holding;
}

void leaveHeld(uint64_t holding) {
    if (holding == 0) return;
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.holdings.erase(holding);
}

bool heldByThisThread(const std::string& name) {
    const uint64_t thread = thisThread();
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& entry : r.holdings) {
        if (entry.second.thread == thread && entry.second.name == name) return true;
    }
    return false;
}

std::size_t heldCount() {
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    return r.holdings.size();
}

}  // namespace quorvane::detail
