/*
 * Counts refresh calls in an atomic, so concurrent calls lose no increment.
 */
#include "playback_refresh.h"

#include <atomic>

namespace quorvane::maya {

namespace {
std::atomic<int> calls{0};
}

void refreshAfterPlayback() { ++calls; }
int refreshAfterPlaybackCalls() { return calls.load(); }

}  // namespace quorvane::maya
