#pragma once

// The viewport's redraw once playback stops, for grooms whose drawing skipped
// work while it played (their density grids), counting its calls.

namespace quorvane::maya {

void refreshAfterPlayback();
int refreshAfterPlaybackCalls();

}  // namespace quorvane::maya
