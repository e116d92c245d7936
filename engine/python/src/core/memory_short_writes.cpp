#include "core/memory_short_writes.h"

#include "core/unlocked_waits.h"

#include <quorvane/foundation/kept_results.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/session/groom_session.h>

#include <atomic>
#include <cstring>

namespace quorvane::py_bind {

namespace {

std::atomic<uint64_t> gShortagesRaised{0};

}  // namespace

void noteShortageRaised() noexcept { gShortagesRaised.fetch_add(1, std::memory_order_relaxed); }
uint64_t shortagesRaised() noexcept { return gShortagesRaised.load(std::memory_order_relaxed); }

std::string cannotWriteText(const std::string& path) { return "cannot write '" + path + "': out of memory"; }

void releaseCachesForMemory(GroomSession* session) noexcept {
    try {
        // The sessions Python parked go too, while the lock held keeps
        // their other calls away.
        if (!interpreterEnding() && lockHeldHere()) {
            const KeptResultsGateOpen open;
            releaseParkedResults();
        }
        LockReleasedIfHeld unlocked;
        if (session) session->releaseEvaluationCaches();
        releaseCachesAfterShortage();
    } catch (...) {
        // Caches that could not be emptied leave the refusal as it was.
    }
}

void refuseWrite(std::string refusal, const std::string& path, const std::bad_alloc& caught) {
    const auto* named = dynamic_cast<const OutOfMemoryError*>(&caught);
    if (!named) throw WriteShortage(std::move(refusal));
    std::string text;
    try {
        const bool saysPath = !path.empty() && std::strstr(named->what(), path.c_str()) != nullptr;
        text = saysPath ? std::string(named->what()) : refusal + ": " + named->what();
    } catch (const std::bad_alloc&) {
        text = std::move(refusal);  // made before the write: the bare refusal still says what
    }
    throw WriteShortage(std::move(text));
}

}  // namespace quorvane::py_bind
