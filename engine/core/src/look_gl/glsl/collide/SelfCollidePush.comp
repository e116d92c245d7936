#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gOut2 rw
#buffer gOut3 rw
#buffer gRamps
#buffer gFields
#buffer gAux0
#buffer gAux1
#include "common.glsl"
#include "hair_grid.glsl"

// SelfCollidePush gives every point of a strand its move, down the pressure
// and away from the sheets around it, at most a cell a pass, and tells the
// next pass that something moved.

vec3 collideMove(GridHead head, uint i, uint n, vec3 p, float amount, float own)
{
    precise float along = amount * clampf(rampAlong(i, n), 0.0, 1.0);
    if (!(along > 0.0)) return vec3(0.0);
    float h = Look_0.gValue_0.y;
    ivec3 cell;
    vec3 f;
    if (!cellOfGrid(p, head.origin, cell, f)) return vec3(0.0);
    precise vec3 move = vec3(0.0);
    bool any = false;
    for (uint d = 0u; d < 8u; ++d) {
        uint o = gridNode(head, cell + cornerOf(d));
        if (o == kNoNode) continue;
        uint r = o * 12u;
        vec3 gn = vec3(uintBitsToFloat(gAux0_0._data[r + 9u]), uintBitsToFloat(gAux0_0._data[r + 10u]),
                       uintBitsToFloat(gAux0_0._data[r + 11u]));
        float spread = uintBitsToFloat(gAux0_0._data[r + 8u]);
        bool pushed = gn.x != 0.0 || gn.y != 0.0 || gn.z != 0.0;
        if (!pushed && !(spread > 0.0)) continue;
        float w = cornerWeight(f, d);
        if (pushed) move = move - gn * w;
        if (spread > 0.0) {
            vec3 axis = vec3(uintBitsToFloat(gAux0_0._data[r + 2u]), uintBitsToFloat(gAux0_0._data[r + 3u]),
                             uintBitsToFloat(gAux0_0._data[r + 4u]));
            vec3 origin = vec3(uintBitsToFloat(gAux0_0._data[r + 5u]), uintBitsToFloat(gAux0_0._data[r + 6u]),
                               uintBitsToFloat(gAux0_0._data[r + 7u]));
            precise float s = (spread * (vdot(axis, p - origin) + own)) * w;
            move = move + axis * s;
        }
        any = true;
    }
    if (!any) return vec3(0.0);
    move = move * along;
    float len = sqrtExact(vdot(move, move));
    if (!(len > 0.0)) return vec3(0.0);
    // No point moves more than one cell in one pass.
    if (len > h) move = move * divExact(h, len);
    return move;
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    if (Look_0.gFlag_0.w == 0u) copyStrand(begin, n);
    if (n == 0u) return;
    uint fromWord = 3u * begin;
    gOut2_0._data[fromWord] = n;
    if (n < 2u) return;
    float amount = clampf(fieldAt(0, Look_0.gValue_0.x, s, 0u), 0.0, 1.0);
    if (!(amount > 0.0)) return;
    GridHead head = gridHead();
    if (head.count == 0u) return;
    for (uint i = 0u; i < n; ++i)
        if (!finitePoint(loadOut(begin + i))) return;
    precise float own = strandData(s).x * Look_0.gValue_0.y;
    uint from = n;
    for (uint i = 1u; i < n; ++i) {
        vec3 move = collideMove(head, i, n, loadOut(begin + i), amount, own);
        if (from == n && (move.x != 0.0 || move.y != 0.0 || move.z != 0.0)) from = i;
        if (from != n) {
            uint m = 3u * (begin + i);
            gOut2_0._data[m] = floatBitsToUint(move.x);
            gOut2_0._data[m + 1u] = floatBitsToUint(move.y);
            gOut2_0._data[m + 2u] = floatBitsToUint(move.z);
        }
    }
    gOut2_0._data[fromWord] = from;
    if (from != n && gOut3_0._data.length() > 0) gOut3_0._data[0] = Look_0.gFlag_0.w + 1u;
}
