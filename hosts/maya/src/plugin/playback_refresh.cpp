#include "playback_refresh.h"

#include "hair_grid.h"

#include <atomic>

namespace quorvane::maya {

namespace {
std::atomic<int> calls{0};
}

void refreshAfterPlayback() {
    ++calls;
    redrawDeferredGrids();
}
int refreshAfterPlaybackCalls() { return calls.load(); }

}  // namespace quorvane::maya
