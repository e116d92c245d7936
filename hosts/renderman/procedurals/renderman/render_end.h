#pragma once

// The end of a render, as RenderMan tells it to a procedural: data kept in
// the renderer's global storage (RixStorage) with a cleanup function, which
// the renderer runs when the render completes.

#include <cstdint>

namespace quorvane::renderman {

using RenderEnded = void (*)(uint64_t render) noexcept;

// Asks the renderer to call `ended` (render) when the render whose calls run
// on this thread completes. False when it offers no context or no global
// storage, or the request could not be made: then nothing tells that
// render's end. A cleanup run twice tells the end once. Calls into the
// renderer, which takes its storage's lock around the cleanups: not to be
// called under a lock that `ended` takes.
bool askRenderEnd(uint64_t render, RenderEnded ended) noexcept;

}  // namespace quorvane::renderman
