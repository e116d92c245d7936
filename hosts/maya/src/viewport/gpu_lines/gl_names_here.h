#pragma once

// OpenGL names mean objects of the context they were made in (and of the
// contexts sharing with it). A context that shares nothing counts its own
// names from 1 as well, so a name written, bound or deleted there reaches an
// object of that context instead: every write by name asks first.

#include "line_frames/line_frames.h"

namespace quorvane::maya {

struct ItemState;

// The text the CPU takes the work with when the names are another context's.
extern const char* const kNamesOfAnotherContext;

// Whether names made with `madeIn` current (null: not known) mean the same
// objects now: Viewport 2.0 draws with another interface, the same context
// is current, or one sharing with it, as line frames made there see.
bool glNamesMeanHere(const void* madeIn, const gpu::LineFrames* frames);
// Throws kNamesOfAnotherContext unless they do.
void requireGlNamesHere(const void* madeIn, const gpu::LineFrames* frames);

// The context an item's streams were made in: its OpenGL ribbon payload's,
// else the one current when its positions were made (null: not known).
const void* namesContextOf(const ItemState& state);

}  // namespace quorvane::maya
