#pragma once

// The five functions RenderMan calls in the procedural's library, by their
// undecorated names. The older interface hands one data string to
// ConvertParameters and the settings it returns to Subdivide and Free; the
// newer one hands an Ri parameter list to Bound and Subdivide2.

#include <ri.h>

#if defined(_WIN32)
#define QUORVANE_RENDERMAN_EXPORT extern "C" __declspec(dllexport)
#else
#define QUORVANE_RENDERMAN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// New settings (a ProceduralData) from the data string; null counts as empty.
QUORVANE_RENDERMAN_EXPORT RtPointer ConvertParameters(RtString data);
// The curves of the settings; nothing for null settings.
QUORVANE_RENDERMAN_EXPORT RtVoid Subdivide(RtPointer data, RtFloat detail);
// Deletes what ConvertParameters made; null is ignored.
QUORVANE_RENDERMAN_EXPORT RtVoid Free(RtPointer data);
// The curves' box as x min, x max, y min, y max, z min, z max (all 0 after
// an error); the evaluation is kept for the matching Subdivide2.
QUORVANE_RENDERMAN_EXPORT RtVoid Bound(RtInt count, RtToken const tokens[], RtPointer const values[], RtBound bound);
QUORVANE_RENDERMAN_EXPORT RtVoid Subdivide2(RtContextHandle context, RtFloat detail, RtInt count,
                                            RtToken const tokens[], RtPointer const values[]);
