/*
 * Builds the GLSL text of nine compute kernels by joining string fragments: the prelude, the
 * buffer declarations, the helpers and one main. GLSL needs a name declared before its use, so the
 * order of the fragments matters. Kernels 0 to 5 work on strand points, one thread a point.
 * Kernels 6 to 8 work on a grid of counters and are meant to run in the order clear, splat,
 * resolve. A hook, when set, supplies the text for builds in place of the built-in one.
 */
#include "line_frames/gl_line_kernels.h"

#include "kernel_texts.h"

#include <atomic>

namespace quorvane::gpu {

namespace {

// Every kernel: 256 threads a group, the 256-byte Look block at uniform
// binding 0. Vector arithmetic is written out in the CPU's order and kept
// precise so that results agree with the host's to rounding.
const char* const kPrelude = R"(#version 450
layout(row_major) uniform;
layout(row_major) buffer;
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
layout(std140, binding = 0) uniform Look
{
    uint gStrandCount;
    uint gUniformCount;
    uint gPointCount;
    uint gDataBlock;
    vec4 gValue;
    uvec4 gFlag;
    uvec4 gOctaveSeeds[4];
    uvec4 gRamp;
    uvec4 gTable;
    uvec4 gField;
    uvec4 gAux;
    uvec4 gDispatch;
    vec4 gValue2;
    uvec4 gFlag2;
    uvec4 gRamp2;
    uvec4 gTable2;
};
)";

// Beside the shared vector helpers: whether no component is infinite or NaN.
const char* const kFinite = R"(
bool finite3(vec3 v)
{
    uvec3 b = floatBitsToUint(v) & uvec3(0x7f800000u);
    return b.x != 0x7f800000u && b.y != 0x7f800000u && b.z != 0x7f800000u;
}
)";

// Flattens a two-dimensional dispatch into a point index, with gFlag.x as the threads in one row.
// With gFlag.x = 512, thread (3, 2) handles point 3 + 2 * 512 = 1027. The stride must equal the
// real row length, or points are skipped or handled twice. Groups are whole blocks of 256 threads,
// so each main drops indices from gPointCount on.
const char* const kLinePoint = R"(
uint linePoint()
{
    return gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * gFlag.x;
}
)";

// The table has two layouts: begin and end pairs when gTable2.w is set, else a running list in
// which a strand ends where the next begins. The search needs begins that never decrease and a
// first begin no greater than p. It settles on the last strand that begins at or before p, which
// steps over empty strands: with offsets 0, 4, 4, 9 and p = 4 it goes to strand 1, then 2, giving
// begin 4 and n = 5. Uniform strands never read the table.
const char* const kStrandOf = R"(
uint strandBegin(uint s)
{
    return gTable2.w != 0u ? gOffsets[2u * s] : gOffsets[s];
}

uint strandEnd(uint s)
{
    return gTable2.w != 0u ? gOffsets[2u * s + 1u] : gOffsets[s + 1u];
}

// The strand of point p: one division for uniform strands, else a binary
// search of the strand table.
void strandOf(uint p, out uint s, out uint begin, out uint n)
{
    if (gUniformCount > 0u) {
        n = gUniformCount;
        s = p / n;
        begin = s * n;
        return;
    }
    uint lo = 0u;
    uint hi = gStrandCount;
    while (hi - lo > 1u) {
        uint mid = lo + (hi - lo) / 2u;
        if (strandBegin(mid) <= p)
            lo = mid;
        else
            hi = mid;
    }
    s = lo;
    begin = strandBegin(s);
    n = strandEnd(s) - begin;
}
)";

// Points are packed as three words each. The buffer is a uint array because a vec3 array under
// std430 would have a stride of four words.
const char* const kLoadPoint = R"(
vec3 loadPoint(uint i)
{
    return vec3(uintBitsToFloat(gIn[3u * i]), uintBitsToFloat(gIn[3u * i + 1u]), uintBitsToFloat(gIn[3u * i + 2u]));
}
)";

// The tangent runs from the previous point to the next, and the clamps make it one-sided at the
// ends: with n = 4, k = 0 uses points 1 and 0, k = 3 uses points 3 and 2. When up is nearly
// parallel to the tangent the cross product vanishes, so another perpendicular is taken. The
// normal is not square to the tangent: up (0, 1, 0) with t (0.6, 0.8, 0) gives h = 0.4 and (-0.24,
// 0.68, 0) before normalizing. A lone point has no direction and takes up as its tangent.
const char* const kLineFrame = R"(
vec3 rootNormal(uint s)
{
    return vec3(uintBitsToFloat(gStrandData[4u * s]), uintBitsToFloat(gStrandData[4u * s + 1u]),
                uintBitsToFloat(gStrandData[4u * s + 2u]));
}

// The frame of point k of a strand of n points from `begin`: half of the
// up vector's part along the tangent is taken out of the normal.
void lineFrame(uint begin, uint k, uint n, vec3 up, out vec3 t, out vec3 nrm, out vec3 side)
{
    if (n > 1u) {
        vec3 a = loadPoint(begin + min(k + 1u, n - 1u));
        vec3 b = loadPoint(begin + (k > 0u ? k - 1u : 0u));
        precise vec3 d = a - b;
        t = vnormalized(d);
        vec3 c = vcross(t, up);
        if (vlength(c) < 1e-4)
            c = anyPerpendicular(t);
        side = vnormalized(c);
        precise float h = vdot(up, t) * 0.5;
        precise vec3 nn = vec3(up.x - t.x * h, up.y - t.y * h, up.z - t.z * h);
        nrm = vlength(nn) > 1e-4 ? vnormalized(nn) : up;
    } else {
        t = up;
        nrm = vnormalized(anyPerpendicular(up));
        side = vcross(t, nrm);
    }
}
)";

// Here at counts words, not vectors, so callers multiply by three themselves. The floats are
// stored by their bits because the buffers are declared as uint.
const char* const kStore = R"(
void store3(uint at, vec3 v)
{
    gOut[at] = floatBitsToUint(v.x);
    gOut[at + 1u] = floatBitsToUint(v.y);
    gOut[at + 2u] = floatBitsToUint(v.z);
}
)";

// Normals go to gOut and tangents to gOut2, three words a point. The side vector is dropped, since
// it can be had again from the other inputs.
const char* const kFramesMain = R"(
void main()
{
    uint p = linePoint();
    if (p >= gPointCount) return;
    uint s, begin, n;
    strandOf(p, s, begin, n);
    vec3 t, nrm, side;
    lineFrame(begin, p - begin, n, rootNormal(s), t, nrm, side);
    store3(3u * p, nrm);
    gOut2[3u * p] = floatBitsToUint(t.x);
    gOut2[3u * p + 1u] = floatBitsToUint(t.y);
    gOut2[3u * p + 2u] = floatBitsToUint(t.z);
}
)";

// Fills only the odd word of each pair and leaves the even one as it was: point 3 writes gOut[7]
// and not gOut[6]. The ribbon kernels read pairs of this shape from gAux1, with the width in the
// odd word.
const char* const kWidthsMain = R"(
void main()
{
    uint p = linePoint();
    if (p >= gPointCount) return;
    gOut[2u * p + 1u] = gIn[p];
}
)";

// Each point becomes two vertices, 2p and 2p + 1, pushed apart along side by the half width. A
// negative width counts as 0.01, so gValue.x = 2 gives a half width of 0.01. When facing is on,
// side turns square to the view, unless the strand points almost at the viewer and the cross
// product is too short to trust. The minimum half width grows with distance, so far ribbons don't
// thin out. With gFlag.y zero, normals and tangents are written; otherwise gOut2 takes colours,
// shaded between 0.35 and 1 unless bit 4 of gFlag.z is set.
const char* const kRibbonsMain = R"(
void put3(uint which, uint at, vec3 v)
{
    uint a = floatBitsToUint(v.x), b = floatBitsToUint(v.y), c = floatBitsToUint(v.z);
    if (which == 2u) {
        gOut2[at] = a; gOut2[at + 1u] = b; gOut2[at + 2u] = c;
    } else {
        gOut3[at] = a; gOut3[at + 1u] = b; gOut3[at + 2u] = c;
    }
}

void main()
{
    uint p = linePoint();
    if (p >= gPointCount) return;
    uint s, begin, n;
    strandOf(p, s, begin, n);
    vec3 t, nrm, side;
    lineFrame(begin, p - begin, n, rootNormal(s), t, nrm, side);
    float w = uintBitsToFloat(gAux1[2u * p + 1u]);
    precise float h0 = 0.5 * gValue.x * (w < 0.0 ? 0.01 : w);
    vec3 q = loadPoint(p);
    precise float h = h0;
    uint facing = gFlag.z & 3u;
    if (facing != 0u) {
        bool ortho = facing == 2u;
        precise vec3 toViewer = ortho ? gValue2.xyz : vec3(gValue2.x - q.x, gValue2.y - q.y, gValue2.z - q.z);
        float d = ortho ? 1.0 : vlength(toViewer);
        vec3 across = vcross(t, toViewer);
        precise float floorLength = 1e-6 * max(d, 1e-6);
        if (vlength(across) > floorLength)
            side = vnormalized(across);
        precise float least = gValue2.w * d;
        h = max(h0, least);
    }
    precise vec3 lo = vec3(q.x - side.x * h, q.y - side.y * h, q.z - side.z * h);
    precise vec3 hi = vec3(q.x + side.x * h, q.y + side.y * h, q.z + side.z * h);
    store3(6u * p, lo);
    store3(6u * p + 3u, hi);
    if (gFlag.y == 0u) {
        put3(2u, 6u * p, nrm);
        put3(2u, 6u * p + 3u, nrm);
        put3(3u, 6u * p, t);
        put3(3u, 6u * p + 3u, t);
        return;
    }
    precise float shade = 1.0;
    if ((gFlag.z & 4u) == 0u) {
        vec3 sn = vnormalized(vcross(side, t));
        shade = abs(vdot(sn, gValue.yzw)) * 0.65 + 0.35;
    }
    vec3 c = vec3(uintBitsToFloat(gAux0[4u * s]), uintBitsToFloat(gAux0[4u * s + 1u]),
                  uintBitsToFloat(gAux0[4u * s + 2u]));
    precise vec3 shaded = vec3(c.x * shade, c.y * shade, c.z * shade);
    for (uint v = 0u; v < 2u; ++v) {
        uint at = 8u * p + 4u * v;
        gOut2[at] = floatBitsToUint(shaded.x);
        gOut2[at + 1u] = floatBitsToUint(shaded.y);
        gOut2[at + 2u] = floatBitsToUint(shaded.z);
        gOut2[at + 3u] = floatBitsToUint(1.0);
    }
}
)";

// Every point owns six indices, so threads write without coordinating. Point 3 of a longer strand
// gives 6, 7, 8, 7, 9, 8, joining its two vertices to those of point 4. The last point of a strand
// repeats one index, which makes triangles of no area. Mode 4 draws a segment either as a quad,
// when its wider end reaches gValue.y, or as a line in gOut2, and collapses the other form. Mode 3
// only copies each gAux1 pair to both vertices. Mode 1 derives u from the place in the strand: k =
// 1 of n = 5 gives 0.25, and a lone point gives 0.
const char* const kRibbonLayoutMain = R"(
float widthAt(uint i)
{
    float w = uintBitsToFloat(gAux1[2u * i + 1u]);
    return w < 0.0 ? 0.01 : w;
}

float pixelsAt(uint i)
{
    vec3 q = loadPoint(i);
    precise vec3 e = vec3(gValue2.x - q.x, gValue2.y - q.y, gValue2.z - q.z);
    float d = gFlag.z == 2u ? 1.0 : vlength(e);
    precise float r = gValue.x * widthAt(i) / max(gValue.z * d, 1e-12);
    return r;
}

void putQuad(uint p, bool quad)
{
    uint a = 2u * p;
    uint at = 6u * p;
    if (quad) {
        gOut[at] = a;
        gOut[at + 1u] = a + 1u;
        gOut[at + 2u] = a + 2u;
        gOut[at + 3u] = a + 1u;
        gOut[at + 4u] = a + 3u;
        gOut[at + 5u] = a + 2u;
    } else {
        for (uint j = 0u; j < 6u; ++j) gOut[at + j] = a;
    }
}

void main()
{
    uint p = linePoint();
    if (p >= gPointCount) return;
    uint mode = gFlag.y;
    if (mode == 3u) {
        uint u = gAux1[2u * p], w = gAux1[2u * p + 1u];
        gOut2[4u * p] = u;
        gOut2[4u * p + 1u] = w;
        gOut2[4u * p + 2u] = u;
        gOut2[4u * p + 3u] = w;
        return;
    }
    uint s, begin, n;
    strandOf(p, s, begin, n);
    uint k = p - begin;
    bool segment = k + 1u < n;
    uint a = 2u * p;
    if (mode == 4u) {
        bool wide = segment && max(pixelsAt(p), pixelsAt(p + 1u)) >= gValue.y;
        putQuad(p, wide);
        gOut2[2u * p] = a;
        gOut2[2u * p + 1u] = segment && !wide ? a + 2u : a;
        return;
    }
    putQuad(p, segment);
    if (mode == 1u || mode == 2u) {
        float u = 0.0;
        if (mode == 2u) {
            u = uintBitsToFloat(gAux1[2u * p]);
        } else if (n > 1u) {
            precise float r = float(k) / float(n - 1u);
            u = r;
        }
        gOut2[4u * p] = floatBitsToUint(u);
        gOut2[4u * p + 1u] = floatBitsToUint(0.5);
        gOut2[4u * p + 2u] = floatBitsToUint(u);
        gOut2[4u * p + 3u] = floatBitsToUint(0.5);
    }
}
)";

// Both vertices of a point get the same four words, copied as bits without conversion. Point 2
// reads gAux0[8] to gAux0[11] and writes gOut[16] to gOut[23].
const char* const kRibbonColorsMain = R"(
void main()
{
    uint p = linePoint();
    if (p >= gPointCount) return;
    for (uint j = 0u; j < 4u; ++j) {
        uint c = gAux0[4u * p + j];
        gOut[8u * p + j] = c;
        gOut[8u * p + 4u + j] = c;
    }
}
)";

// Carries each strand rigidly with its root triangle. A point is measured in the root frame on the
// gAux0 scalp and rebuilt in the one on gAux1, so local coordinates (1, 2, 0) land at co + cx + 2
// * cy. Both scalp buffers hold positions first and normals from vector gFlag.z on. A strand whose
// edge number is above 2 is copied unmoved, as is one with an unusable frame. Equal frames also
// copy, which keeps the points exact to the bit. Only the strand's first point writes the root
// normal, so no two threads write the same entry.
const char* const kFollowMain = R"(
vec3 scalpAt(bool current, uint i)
{
    if (current)
        return vec3(uintBitsToFloat(gAux1[3u * i]), uintBitsToFloat(gAux1[3u * i + 1u]),
                    uintBitsToFloat(gAux1[3u * i + 2u]));
    return vec3(uintBitsToFloat(gAux0[3u * i]), uintBitsToFloat(gAux0[3u * i + 1u]),
                uintBitsToFloat(gAux0[3u * i + 2u]));
}

// The root frame on one scalp: false when it is not usable.
bool rootFrame(bool current, uvec3 tri, uint e, float u, float v, out vec3 origin, out vec3 x, out vec3 y, out vec3 z)
{
    uint normals = gFlag.z;
    precise float w = 1.0 - u - v;
    vec3 pa = scalpAt(current, tri.x), pb = scalpAt(current, tri.y), pc = scalpAt(current, tri.z);
    vec3 na = scalpAt(current, normals + tri.x), nb = scalpAt(current, normals + tri.y),
         nc = scalpAt(current, normals + tri.z);
    precise vec3 o = vec3((pa.x * w + pb.x * u) + pc.x * v, (pa.y * w + pb.y * u) + pc.y * v,
                          (pa.z * w + pb.z * u) + pc.z * v);
    precise vec3 nsum = vec3((na.x * w + nb.x * u) + nc.x * v, (na.y * w + nb.y * u) + nc.y * v,
                             (na.z * w + nb.z * u) + nc.z * v);
    vec3 nrm = vnormalized(nsum);
    uint from = e == 0u ? tri.x : (e == 1u ? tri.y : tri.z);
    uint to = e == 0u ? tri.y : (e == 1u ? tri.z : tri.x);
    vec3 pf = scalpAt(current, from), pt = scalpAt(current, to);
    precise vec3 edge = vec3(pt.x - pf.x, pt.y - pf.y, pt.z - pf.z);
    precise float along = vdot(edge, nrm);
    precise vec3 flat_ = vec3(edge.x - nrm.x * along, edge.y - nrm.y * along, edge.z - nrm.z * along);
    origin = o;
    x = vlength(flat_) > 1e-9 ? vnormalized(flat_) : anyPerpendicular(nrm);
    y = nrm;
    z = vcross(x, y);
    return finite3(origin) && finite3(x) && finite3(nrm) && finite3(z) && vlength(nrm) > 0.5;
}

void main()
{
    uint p = linePoint();
    if (p >= gPointCount) return;
    uint s, begin, n;
    strandOf(p, s, begin, n);
    uint r = 8u * s;
    uvec3 tri = uvec3(gStrandData[r], gStrandData[r + 1u], gStrandData[r + 2u]);
    uint e = gStrandData[r + 3u];
    float u = uintBitsToFloat(gStrandData[r + 4u]);
    float v = uintBitsToFloat(gStrandData[r + 5u]);
    vec3 q = loadPoint(p);
    if (e > 2u) {
        store3(3u * p, q);
        if (p == begin) {
            gOut2[4u * s] = floatBitsToUint(0.0);
            gOut2[4u * s + 1u] = floatBitsToUint(1.0);
            gOut2[4u * s + 2u] = floatBitsToUint(0.0);
            gOut2[4u * s + 3u] = 0u;
        }
        return;
    }
    vec3 ro, rx, ry, rz, co, cx, cy, cz;
    bool restValid = rootFrame(false, tri, e, u, v, ro, rx, ry, rz);
    bool currentValid = rootFrame(true, tri, e, u, v, co, cx, cy, cz);
    if (p == begin) {
        gOut2[4u * s] = floatBitsToUint(cy.x);
        gOut2[4u * s + 1u] = floatBitsToUint(cy.y);
        gOut2[4u * s + 2u] = floatBitsToUint(cy.z);
        gOut2[4u * s + 3u] = 0u;
    }
    bool same = ro == co && rx == cx && ry == cy && rz == cz;
    if (!restValid || !currentValid || same) {
        store3(3u * p, q);
        return;
    }
    precise vec3 dl = vec3(q.x - ro.x, q.y - ro.y, q.z - ro.z);
    precise float a = vdot(dl, rx);
    precise float b = vdot(dl, ry);
    precise float c = vdot(dl, rz);
    precise vec3 moved = vec3(((a * cx.x + co.x) + b * cy.x) + c * cz.x, ((a * cx.y + co.y) + b * cy.y) + c * cz.y,
                              ((a * cx.z + co.z) + b * cy.z) + c * cz.z);
    store3(3u * p, moved);
}
)";

// Works like linePoint but takes the row length from gDispatch.x, because gFlag.x is the grid's
// width in the density kernels.
const char* const kDensityIndex = R"(
uint densityIndex()
{
    return gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * gDispatch.x;
}
)";

// Must run before the splat, which only adds to the counters. A grid of 4 by 3 by 2 has 24
// counters, so threads 24 to 255 of its group return at once.
const char* const kDensityClearMain = R"(
void main()
{
    uint v = densityIndex();
    if (v >= gFlag.x * gFlag.y * gFlag.z) return;
    gOut[v] = 0u;
}
)";

// Spreads each point over the eight nearest cells in fixed point, 65536 units to 1.0. Cell centres
// lie at half steps, so g.x = 2.25 gives cell 2 three quarters and cell 3 one quarter. Deposits
// first gather in a table shared by the group, which spares atomics on gOut; after eight taken
// slots one goes straight to the grid. The shift by 21 leaves 11 bits, matching the 2048 slots.
// The barriers keep clearing, adding and flushing apart, and every thread must reach them, so
// threads without a point still run to the end.
const char* const kDensitySplatMain = R"(
shared uint sCell[2048];
shared uint sSum[2048];

// Counters stop at their largest value instead of wrapping round to nearly
// empty. An add that carries past the top raises the counter to the top
// after it; every later add to a full counter carries too, so whatever the
// order of the adds a counter ends at min(sum, 0xffffffff).
#define SATURATING_ADD(counter, amount) \
    if (atomicAdd(counter, amount) > 0xffffffffu - (amount)) atomicOr(counter, 0xffffffffu)

void deposit(uint cell, uint amount)
{
    uint h = (cell * 2654435761u) >> 21;
    for (uint probe = 0u; probe < 8u; ++probe) {
        uint was = atomicCompSwap(sCell[h], 0xffffffffu, cell);
        if (was == 0xffffffffu || was == cell) {
            SATURATING_ADD(sSum[h], amount);
            return;
        }
        h = (h + 1u) & 2047u;
    }
    SATURATING_ADD(gOut[cell], amount);
}

void main()
{
    uint lid = gl_LocalInvocationID.x;
    for (uint j = 0u; j < 8u; ++j) {
        sCell[lid + 256u * j] = 0xffffffffu;
        sSum[lid + 256u * j] = 0u;
    }
    memoryBarrierShared();
    barrier();
    uint p = densityIndex();
    if (p < gFlag.w) {
        vec3 q = loadPoint(p);
        float width = uintBitsToFloat(gAux1[2u * p + 1u]);
        if (!(width >= 0.0)) width = gValue2.y;
        precise float amount = width * gValue2.x * 65536.0;
        // A point that is not finite adds nothing.
        if (amount > 0.0 && finite3(q)) {
            precise vec3 g = vec3((q.x - gValue.x) / gValue.w - 0.5, (q.y - gValue.y) / gValue.w - 0.5,
                                  (q.z - gValue.z) / gValue.w - 0.5);
            vec3 lo = floor(g);
            precise vec3 f = g - lo;
            vec3 size = vec3(gFlag.xyz);
            for (uint corner = 0u; corner < 8u; ++corner) {
                vec3 o = vec3(float(corner & 1u), float((corner >> 1) & 1u), float((corner >> 2) & 1u));
                precise vec3 c = lo + o;
                // Inside is judged in float, so a point far away never
                // reaches an integer conversion out of range.
                if (!(c.x >= 0.0 && c.y >= 0.0 && c.z >= 0.0 && c.x < size.x && c.y < size.y && c.z < size.z))
                    continue;
                precise float wx = o.x != 0.0 ? f.x : 1.0 - f.x;
                precise float wy = o.y != 0.0 ? f.y : 1.0 - f.y;
                precise float wz = o.z != 0.0 ? f.z : 1.0 - f.z;
                precise float add = amount * wx * wy * wz + 0.5;
                uint units = add >= 4294967295.0 ? 0xffffffffu : uint(add);
                if (units == 0u) continue;
                uvec3 m = uvec3(c);
                deposit(m.x + gFlag.x * (m.y + gFlag.y * m.z), units);
            }
        }
    }
    memoryBarrierShared();
    barrier();
    for (uint j = 0u; j < 8u; ++j) {
        uint slot = lid + 256u * j;
        uint cell = sCell[slot];
        uint sum = sSum[slot];
        if (cell != 0xffffffffu && sum != 0u) SATURATING_ADD(gOut[cell], sum);
    }
}
)";

// Turns counters back into density, in red, and an estimate of open visibility, in green.
// Visibility averages exp(-tau * gValue.w) over six axis directions, with the cell's own density
// counted half. A cell of density 2 among empty ones, with gValue.w = 0.5, has tau = 1 and
// visibility of about 0.61; an empty cell in an empty grid has 1. Rows run x first: in a 4 by 3 by
// 2 grid v = 17 is cell (1, 1, 1). The image shares number 0 with Look without conflict, as OpenGL
// numbers image units and uniform blocks separately.
const char* const kDensityResolveMain = R"(
layout(rg32f, binding = 0) writeonly uniform image3D gVolume;

float sigmaAt(ivec3 m)
{
    uint v = uint(m.x) + gFlag.x * (uint(m.y) + gFlag.y * uint(m.z));
    precise float r = float(gOut[v]) / 65536.0;
    return r;
}

void main()
{
    uint v = densityIndex();
    if (v >= gFlag.x * gFlag.y * gFlag.z) return;
    ivec3 size = ivec3(gFlag.xyz);
    ivec3 m = ivec3(int(v % gFlag.x), int((v / gFlag.x) % gFlag.y), int(v / (gFlag.x * gFlag.y)));
    float sigma = sigmaAt(m);
    // The march ends at the grid's face, so no more steps than its extent.
    int longest = max(size.x, max(size.y, size.z));
    int steps = gValue2.z >= 1.0 ? int(min(gValue2.z, float(longest))) : 0;
    const ivec3 dirs[6] = ivec3[6](ivec3(1, 0, 0), ivec3(-1, 0, 0), ivec3(0, 1, 0), ivec3(0, -1, 0), ivec3(0, 0, 1),
                                   ivec3(0, 0, -1));
    precise float total = 0.0;
    for (int d = 0; d < 6; ++d) {
        precise float tau = 0.5 * sigma;
        for (int k = 1; k <= steps; ++k) {
            ivec3 c = m + dirs[d] * k;
            if (any(lessThan(c, ivec3(0))) || any(greaterThanEqual(c, size))) break;
            tau += sigmaAt(c);
        }
        precise float t = exp(-tau * gValue.w);
        total += t;
    }
    precise float visibility = total / 6.0;
    imageStore(gVolume, m, vec4(sigma, visibility, 0.0, 0.0));
}
)";

// One storage buffer as a kernel sees it. The name serves for the array and, with a prefix, for
// its block, so it may appear only once in a kernel.
struct BufferDecl {
    const char* name;
    int binding;
    bool write;
};

// Writes one declaration line a buffer, in which gIn becomes a readonly block named Block_gIn at
// binding 3. All arrays are uint, and the kernels reinterpret the bits where they hold floats.
std::string declare(std::initializer_list<BufferDecl> buffers) {
    std::string s;
    for (const BufferDecl& b : buffers) {
        s += "layout(std430, binding = " + std::to_string(b.binding) + ") " + (b.write ? "" : "readonly ") +
             "buffer Block_" + b.name + " { uint " + b.name + "[]; };\n";
    }
    return s;
}

// Each name keeps the same binding in every kernel that declares it. The numbers must agree with
// the slots the host binds; 7 and 8 are not taken here.
constexpr BufferDecl kOffsets{"gOffsets", 1, false};
constexpr BufferDecl kStrandData{"gStrandData", 2, false};
constexpr BufferDecl kIn{"gIn", 3, false};
// Writable also means readable: the splat does atomic adds on gOut, and the resolve only reads it.
constexpr BufferDecl kOut{"gOut", 4, true};
constexpr BufferDecl kOut2{"gOut2", 5, true};
constexpr BufferDecl kOut3{"gOut3", 6, true};
constexpr BufferDecl kAux0{"gAux0", 9, false};
constexpr BufferDecl kAux1{"gAux1", 10, false};

// The order must follow the switch in lineKernelSource, since one index picks both name and text.
const char* const kNames[kGlLineProgramCount] = {"FramesCS",       "WidthsCS",       "RibbonsCS",
                                                 "RibbonLayoutCS", "RibbonColorsCS", "FollowCS",
                                                 "DensityClearCS", "DensitySplatCS", "DensityResolveCS"};

// Atomic, so one thread may change the hook while another builds. Null selects the built-in text.
std::atomic<LineKernelSourceHook> sourceHook{nullptr};

}  // namespace

// An index out of range gives an empty string and not null, so the result can be streamed or
// turned into a std::string unchecked.
const char* lineKernelName(int index) { return index >= 0 && index < kGlLineProgramCount ? kNames[index] : ""; }

// The prelude goes first because a #version line must precede all other code. Declarations follow,
// as helpers such as loadPoint name the buffers directly. A kernel has to declare every buffer its
// fragments mention, even in a helper it does not call.
std::string lineKernelSource(int index) {
    std::string s = kPrelude;
    const std::string lines = std::string(quorvane::gl::embeddedVectorsText()) + kFinite + kLinePoint;
    switch (index) {
        case 0:
            return s + declare({kOffsets, kStrandData, kIn, kOut, kOut2}) + lines + kStrandOf + kLoadPoint +
                   kLineFrame + kStore + kFramesMain;
        // Copies words without vector arithmetic, so it needs only the point index.
        case 1:
            return s + declare({kIn, kOut}) + kLinePoint + kWidthsMain;
        case 2:
            return s + declare({kOffsets, kStrandData, kIn, kOut, kOut2, kOut3, kAux0, kAux1}) + lines + kStrandOf +
                   kLoadPoint + kLineFrame + kStore + kRibbonsMain;
        // Writes gOut and gOut2 by hand and needs no lineFrame, so gStrandData and kStore are left
        // out.
        case 3:
            return s + declare({kOffsets, kIn, kOut, kOut2, kAux1}) + lines + kStrandOf + kLoadPoint +
                   kRibbonLayoutMain;
        case 4:
            return s + declare({kOut, kAux0}) + kLinePoint + kRibbonColorsMain;
        case 5:
            return s + declare({kOffsets, kStrandData, kIn, kOut, kOut2, kAux0, kAux1}) + lines + kStrandOf +
                   kLoadPoint + kStore + kFollowMain;
        case 6:
            return s + declare({kOut}) + kDensityIndex + kDensityClearMain;
        // Takes kDensityIndex in place of kLinePoint, so the shared lines text is not used whole
        // here.
        case 7:
            return s + declare({kIn, kOut, kAux1}) + quorvane::gl::embeddedVectorsText() + kFinite + kLoadPoint +
                   kDensityIndex + kDensitySplatMain;
        case 8:
            return s + declare({kOut}) + kDensityIndex + kDensityResolveMain;
        // An unknown index gives an empty text, which callers can test for.
        default:
            return std::string();
    }
}

// Affects only texts asked for afterwards. Passing null goes back to the built-in ones.
void setLineKernelSourceHook(LineKernelSourceHook hook) { sourceHook.store(hook); }

// The hook is read once into a local, so the test and the call see the same pointer even if
// another thread clears it in between. Its result is returned as it is, and it receives the index
// unchecked.
std::string lineKernelSourceForBuild(int index) {
    const LineKernelSourceHook hook = sourceHook.load();
    return hook ? hook(index) : lineKernelSource(index);
}

}  // namespace quorvane::gpu
