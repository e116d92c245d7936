#include <quorvane/foundation/kept_results.h>

#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/fork_guard.h>

#include "../heap_in_use.h"
#include "../threads/machine_memory.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane {

namespace detail {

// Worked on by its owner, parked (anyone may let its results go), or being
// let go of by one thread. Only a release moves it out of parked without
// the owner, so the owner's unpark waits at most for that one release.
enum KeptMode : int { kWorking = 0, kParked = 1, kReleasing = 2 };

struct KeptState {
    std::function<void()> release;
    std::function<uint64_t()> bytes;
    std::atomic<int> mode{kWorking};
    std::atomic<uint64_t> lastWorked{0};
    std::atomic<bool> gated{false};
};

}  // namespace detail

namespace {

using detail::KeptState;

struct KeptRegistry {
    std::mutex mutex;
    std::vector<std::shared_ptr<KeptState>> entries;
};

std::atomic<uint64_t> workTick{0};
thread_local int gateOpenHere = 0;

// Never destroyed: work may still be parked as statics die at exit.
KeptRegistry& registry() {
    static BuiltOnce<KeptRegistry> instance;
    return instance.getAllocated([] {
        auto* made = new KeptRegistry;
        detail::keepAcrossFork(made->mutex);
        return made;
    });
}

// The parked work, least recently worked on first; run outside the lock, so
// a release may free what takes other locks. Ordered by each one's turn as
// listed: an owner may unpark and park its work again meanwhile, and a turn
// read afresh while sorting would give the sort no one order to keep (it
// runs past the list's ends).
std::vector<std::shared_ptr<KeptState>> parkedOldestFirst() {
    std::vector<std::pair<uint64_t, std::shared_ptr<KeptState>>> turns;
    {
        KeptRegistry& r = registry();
        const std::lock_guard<std::mutex> lock(r.mutex);
        for (const auto& state : r.entries) {
            if (state->mode.load(std::memory_order_acquire) != detail::kParked) continue;
            if (state->gated.load(std::memory_order_relaxed) && gateOpenHere == 0) continue;
            turns.emplace_back(state->lastWorked.load(std::memory_order_relaxed), state);
        }
    }
    std::sort(turns.begin(), turns.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::shared_ptr<KeptState>> parked;
    parked.reserve(turns.size());
    for (auto& turn : turns) parked.push_back(std::move(turn.second));
    return parked;
}

// Runs `step` on the work if it is still parked, holding it meanwhile. One
// work's letting go (or weighing) is whole across a fork: a child forked
// meanwhile would find its graph half emptied, or a lock of it held by a
// thread it does not have, and its owner's unpark waiting for a release
// that never ends. A release of many works stops between them for a fork.
template <typename Step>
bool whileHeld(KeptState& state, Step&& step) {
    const detail::ForkWholeStep whole;
    int parked = detail::kParked;
    if (!state.mode.compare_exchange_strong(parked, detail::kReleasing, std::memory_order_acq_rel)) return false;
    try {
        step();
    } catch (...) {
        // Work whose results could not be weighed or dropped keeps them.
    }
    state.mode.store(detail::kParked, std::memory_order_release);
    return true;
}

uint64_t heapGivenBack(uint64_t before) {
    const uint64_t after = testing::heapInUse();
    return before > after ? before - after : 0;
}

}  // namespace

KeptResults::KeptResults(std::function<void()> release, std::function<uint64_t()> bytes)
    : state_(std::make_shared<KeptState>()) {
    state_->release = std::move(release);
    state_->bytes = std::move(bytes);
    state_->lastWorked.store(workTick.fetch_add(1) + 1);
    KeptRegistry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.entries.push_back(state_);
}

KeptResults::~KeptResults() {
    unpark();
    KeptRegistry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    const auto found = std::find(r.entries.begin(), r.entries.end(), state_);
    if (found != r.entries.end()) {
        *found = std::move(r.entries.back());
        r.entries.pop_back();
    }
}

void KeptResults::park() noexcept {
    // Parked already (and maybe being let go of): its turn stays where it was.
    if (state_->mode.load(std::memory_order_acquire) != detail::kWorking) return;
    state_->gated.store(false, std::memory_order_relaxed);
    state_->lastWorked.store(workTick.fetch_add(1) + 1, std::memory_order_relaxed);
    state_->mode.store(detail::kParked, std::memory_order_release);
}

void KeptResults::parkBehindGate() noexcept {
    if (state_->mode.load(std::memory_order_acquire) != detail::kWorking) return;
    state_->gated.store(true, std::memory_order_relaxed);
    state_->lastWorked.store(workTick.fetch_add(1) + 1, std::memory_order_relaxed);
    state_->mode.store(detail::kParked, std::memory_order_release);
}

KeptResultsGateOpen::KeptResultsGateOpen() noexcept { ++gateOpenHere; }

KeptResultsGateOpen::~KeptResultsGateOpen() { --gateOpenHere; }

void KeptResults::unpark() noexcept {
    for (;;) {
        int mode = state_->mode.load(std::memory_order_acquire);
        if (mode == detail::kWorking) return;
        if (mode == detail::kParked &&
            state_->mode.compare_exchange_weak(mode, detail::kWorking, std::memory_order_acq_rel))
            return;
        if (mode == detail::kReleasing) std::this_thread::yield();
    }
}

bool KeptResults::parked() const noexcept { return state_->mode.load(std::memory_order_acquire) != detail::kWorking; }

uint64_t releaseParkedResults(uint64_t wanted) noexcept {
    uint64_t freed = 0;
    try {
        for (const auto& state : parkedOldestFirst()) {
            if (freed >= wanted) break;
            const uint64_t before = testing::heapInUse();
            // Where the allocator says nothing of its heap (a sanitizer's in
            // its place), what went is what the work weighed.
            uint64_t weight = 0;
            const auto weighAndRelease = [&] {
                if (!QV_PLAIN_MALLOC && state->bytes) weight = state->bytes();
                state->release();
            };
            if (whileHeld(*state, weighAndRelease)) freed += QV_PLAIN_MALLOC ? heapGivenBack(before) : weight;
        }
    } catch (...) {
        // No room to list the parked work: what went so far counts.
    }
    return freed;
}

uint64_t parkedResultBytes() noexcept {
    uint64_t total = 0;
    try {
        for (const auto& state : parkedOldestFirst())
            whileHeld(*state, [&] { total += state->bytes ? state->bytes() : 0; });
    } catch (...) {
        // No room to list the parked work: what was weighed so far counts.
    }
    return total;
}

uint64_t keptResultsRoom() { return detail::machineMemoryBytes() / 4; }

void boundKeptResults() noexcept {
    try {
        const uint64_t room = keptResultsRoom();
        const uint64_t lowRoom = detail::machineMemoryBytes() / 8;
        std::vector<std::shared_ptr<KeptState>> parked = parkedOldestFirst();
        std::vector<uint64_t> weights(parked.size(), 0);
        uint64_t total = 0;
        for (std::size_t i = 0; i < parked.size(); ++i) {
            KeptState& state = *parked[i];
            whileHeld(state, [&] { weights[i] = state.bytes ? state.bytes() : 0; });
            total += weights[i];
        }
        for (std::size_t i = 0; i < parked.size(); ++i) {
            if (total <= room && (total == 0 || detail::availableMemoryBytes(0) >= lowRoom)) break;
            if (weights[i] == 0) continue;
            KeptState& state = *parked[i];
            if (whileHeld(state, [&] { state.release(); })) total -= weights[i];
        }
    } catch (...) {
        // No room to weigh the parked work: it stays until a shortage lets it go.
    }
}

}  // namespace quorvane
