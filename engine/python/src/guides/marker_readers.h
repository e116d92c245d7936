#pragma once

// The marker editor's loose arguments: a side as a MarkerSide or a word, a
// point as a MarkerPoint or a bare position. None raises the empty-reference
// error (the call matches no signature: TypeError); any other object that
// does not convert, the cast error (RuntimeError).

#include <quorvane/scalp/marker_editor.h>

#include <pybind11/pybind11.h>

namespace quorvane::py_bind {

// "old"/"left" or "new"/"right", exactly; another text is a ValueError.
MarkerSide readMarkerSide(pybind11::handle object);
// A bare position has no root (face -1) and group 0.
MarkerPoint readMarkerPoint(pybind11::handle object);

}  // namespace quorvane::py_bind
