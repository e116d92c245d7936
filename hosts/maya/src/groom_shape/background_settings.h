#pragma once

// The four environment settings of background evaluation. Each is read
// once per process, on first use, and kept for the life of the process.

#include <cstdint>

namespace quorvane::maya {

// An environment switch: on unless the text is exactly "0"; unset (null)
// and empty texts are on.
bool switchOn(const char* text);

// The arena size of a background job from QUORVANE_ASYNC_THREADS' text:
// unset (null) gives n - floor(n / 4) for n hardware threads (n below 2
// counts as 1); a set text is its leading unsigned decimal number (leading
// blanks skipped, stops at the first non-digit, no digits give 0; beyond
// 2^32 - 1 it stays there). 0 means no arena of its own.
uint64_t asyncThreadsFromText(const char* text, unsigned hardwareThreads);

// QUORVANE_ASYNC_THREADS with this machine's hardware thread count.
uint64_t asyncThreadCount();
// QUORVANE_ASYNC_COMMIT's switch; background commits also need the GPU
// preview switched on, asked on every call.
bool asyncCommitEnabled(bool gpuPreviewOn);
// QUORVANE_ASYNC_WARM: off makes the brush target's warm-up synchronous.
bool asyncWarmEnabled();
// QUORVANE_STROKE_WARMUP: off switches the warm-up after strokes off.
bool strokeWarmupEnabled();

}  // namespace quorvane::maya
