#pragma once

// The viewport's redraw once playback stops, for grooms whose drawing skipped
// work while it played. The viewport drawing fills it in; until then it only
// counts its calls.

namespace quorvane::maya {

void refreshAfterPlayback();
int refreshAfterPlaybackCalls();

}  // namespace quorvane::maya
