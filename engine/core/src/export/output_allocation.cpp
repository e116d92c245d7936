#include <quorvane/export/output_allocation.h>

#include <quorvane/foundation/fork_guard.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

namespace quorvane {
namespace {

// Read on every call: a flag, so that no place takes the lock unwatched.
std::atomic<bool> watched{false};
std::mutex placeMutex;
std::string failingPlace;
std::vector<std::string> reached;
// A forked child keeps the watch; the lock is held only over the two lists.
const bool placeKept = (detail::keepAcrossFork(placeMutex), true);

}  // namespace

void outputAllocation(const char* place) {
    if (!watched.load(std::memory_order_acquire) || place == nullptr) return;
    std::lock_guard<std::mutex> lock(placeMutex);
    if (std::find(reached.begin(), reached.end(), place) == reached.end()) reached.emplace_back(place);
    if (failingPlace == place) throw std::bad_alloc();
}

void failOutputAllocationsAt(const char* place) {
    std::lock_guard<std::mutex> lock(placeMutex);
    failingPlace = place == nullptr ? "" : place;
    if (place == nullptr) reached.clear();
    watched.store(place != nullptr, std::memory_order_release);
}

std::vector<std::string> reachedOutputAllocations() {
    std::lock_guard<std::mutex> lock(placeMutex);
    return reached;
}

}  // namespace quorvane
