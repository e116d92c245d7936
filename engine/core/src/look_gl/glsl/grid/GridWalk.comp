#buffer gOffsets
#buffer gIn
#buffer gOut rw
#buffer gAux0
#buffer gAux1
#buffer gAux2
#include "common.glsl"
#include "hair_grid.glsl"
#include "clearance_push.glsl"

// GridWalk applies the moves the push kernels left, strand by strand from
// root to tip, so that every segment keeps its rest length and no point
// sinks into the scalp: a cheap wall-table test screens points well above
// the floor, the rest are lifted by the scalp's field tables. The floor
// through the host (switch 8) is the CPU engine's: here it leaves q as is.

vec3 keepLength(vec3 prev, vec3 p, float wanted)
{
    precise vec3 d = p - prev;
    float len = sqrtExact(vdot(d, d));
    if (!(len > 0.0)) return p;
    precise vec3 r = prev + d * divExact(wanted, len);
    return r;
}

// False only when the floor, as the wall table gives it around p's cell, is
// at least `margin` below p; a cell with a missing corner node may touch.
bool gridMayTouchScalp(GridHead head, vec3 p, float margin)
{
    ivec3 cell;
    vec3 f;
    if (!cellOfGrid(p, head.origin, cell, f)) return true;
    float assumed = uintBitsToFloat(Look_0.gOctaveSeeds_0[2].w);
    precise float sum = 0.0;
    for (uint d = 0u; d < 8u; ++d) {
        ivec3 local = cell + cornerOf(d);
        if (gridNode(head, local) == kNoNode) return true;
        ivec3 world = local + head.origin;
        float w = cornerWeight(f, d);
        Wall wall = gridWall(world);
        if (!wall.found)
            sum = sum + w * assumed;
        else
            sum = sum + w * (wall.height + vdot(wall.normal, p - gridPosition(world)));
    }
    return sum < margin;
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    if (n < 2u) return;
    uint from = gAux0_0._data[3u * begin];
    if (from == 0u || from >= n) return;
    GridHead head = gridHead();
    uint flags = Look_0.gFlag_0.x;
    bool tables = (flags & 12u) == 4u;
    FieldTables t;
    if (tables) t = fieldTables(0u);
    float offset = uintBitsToFloat(Look_0.gOctaveSeeds_0[1].x);
    float maxDepth = uintBitsToFloat(Look_0.gOctaveSeeds_0[1].y);
    float searchRadius = uintBitsToFloat(Look_0.gOctaveSeeds_0[1].z);
    precise float margin = 0.25 * Look_0.gValue_0.y + offset;
    vec3 previous = loadOut(begin + from - 1u);
    for (uint i = from; i < n; ++i) {
        uint at = begin + i;
        precise vec3 p = loadOut(at) + vec3(uintBitsToFloat(gAux0_0._data[3u * at]),
                                            uintBitsToFloat(gAux0_0._data[3u * at + 1u]),
                                            uintBitsToFloat(gAux0_0._data[3u * at + 2u]));
        precise vec3 rest = loadPoint(at) - loadPoint(at - 1u);
        float wanted = sqrtExact(vdot(rest, rest));
        vec3 q = keepLength(previous, p, wanted);
        if (tables && gridMayTouchScalp(head, q, margin)) {
            for (int k = 0; k < 2; ++k) {
                Probe probe;
                learnt(probe, -infinityF(), 0.0);
                vec3 delta;
                if (clearancePush(0u, false, t, q, offset, maxDepth, searchRadius, probe, delta) != 1u) break;
                precise vec3 lifted = q + delta;
                q = lifted;
                if (k == 0) q = keepLength(previous, q, wanted);
            }
        }
        storePoint(at, q);
        previous = q;
    }
}
