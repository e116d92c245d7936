#pragma once

// RenderMan's C interface (Ri), only the part the procedural calls: the
// types, three token constants, the current context and the attribute,
// motion and curves calls.
// A build against RenderMan uses libprman's own ri.h instead.

#ifdef __cplusplus
extern "C" {
#endif

typedef void RtVoid;
typedef int RtInt;
typedef float RtFloat;
typedef char const* RtToken;
typedef void* RtPointer;
typedef char const* RtString;
typedef RtFloat RtBound[6];
typedef void* RtContextHandle;

extern RtToken RI_IDENTIFIER;
extern RtToken RI_LINEAR;
extern RtToken RI_NONPERIODIC;

// The Ri context of the render being described and rendered: a render's
// Bound and Subdivide2 calls run under one, another render under another.
RtContextHandle RiGetContext(void);

RtVoid RiAttributeBegin(void);
RtVoid RiAttributeEnd(void);
// Each token is a name with an optional inline declaration before it
// ("vertex point P"); each value points at the token's values.
RtVoid RiAttributeV(RtToken name, RtInt n, RtToken const tokens[], RtPointer const values[]);
RtVoid RiMotionBeginV(RtInt n, RtFloat const times[]);
RtVoid RiMotionEnd(void);
RtVoid RiCurvesV(RtToken type, RtInt ncurves, RtInt const nvertices[], RtToken wrap, RtInt n, RtToken const tokens[],
                 RtPointer const values[]);

#ifdef __cplusplus
}
#endif
